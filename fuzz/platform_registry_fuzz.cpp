// Registry files: any bytes parse or are refused with RegistryError; what parses writes out
// as text that parses to the same content.
#include "fuzz/fuzz_input.h"
#include "platform/nvRegistryStore.h"

using namespace nv::platform::registry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<Key> root;
    try {
        root = parse(bytes, Root::LocalMachine, "fuzz.reg");
    } catch (const RegistryError &) {
        return 0;
    }
    const std::string text = format(*root, Root::LocalMachine);
    std::unique_ptr<Key> again;
    try {
        again = parse(text, Root::LocalMachine, "formatted.reg");
    } catch (const RegistryError &) {
        nv::fuzz::fail("formatted registry text does not parse");
    }
    if (format(*again, Root::LocalMachine) != text)
        nv::fuzz::fail("formatted registry text reads back different");
    return 0;
}
