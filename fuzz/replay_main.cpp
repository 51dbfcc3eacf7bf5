// Replays a fuzz target's corpus: replay <target> <folder or file>...: every file below the
// folders (or the files) goes through the target once. A crash or sanitizer report fails the
// run; an unknown target or an empty corpus is an error, so a misnamed folder cannot pass
// unnoticed.
#include "fuzz/replay_targets.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool replay(const FuzzReplayTarget &target, const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A heap copy of exactly the input's size, so that reads past the end are caught.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    // Named before it runs, so that a crash report says which input it was.
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    target.run(data.data(), data.size());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const FuzzReplayTarget *target = kFuzzReplayTargets;
    while (target->name && (argc < 2 || std::strcmp(target->name, argv[1]) != 0))
        ++target;
    if (!target->name) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder or file>...; targets:\n", argv[0]);
        for (const FuzzReplayTarget *t = kFuzzReplayTargets; t->name; ++t)
            std::fprintf(stderr, "  %s\n", t->name);
        return 1;
    }
    size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path root(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_regular_file(root, ec)) {
            if (!replay(*target, root))
                return 1;
            ++count;
            continue;
        }
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            if (!replay(*target, it->path()))
                return 1;
            ++count;
        }
        if (ec) {
            std::fprintf(stderr, "cannot list %s: %s\n", argv[i], ec.message().c_str());
            return 1;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no corpus files\n");
        return 1;
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
