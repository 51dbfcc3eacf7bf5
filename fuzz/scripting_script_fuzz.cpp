// Pascal scripts: compiled and run under a watchdog (see script_fuzz_common.h).
#include "fuzz/script_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return nv::fuzz::runScriptFuzzInput(data, size, nv::engine::ScriptLanguage::Pascal);
}
