// The program's script interface: global functions served by areas above scripting.
#include "app/tests/nvAutomationBatch_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

class RegisteredFunctions : public batch_testing::BatchNodeRun {
protected:
    RegisteredFunctions() : BatchNodeRun("nvbatch_registered") {}
};

TEST_F(RegisteredFunctions, JpegIconOfAFileType) {
    const std::string jpg = (root_ / "icon.jpg").string();
    std::ofstream(root_ / "job.nva")
        << "WriteLog('icon ' + BoolToStr(GetJpegIconFromFile('missing.pdf', '" << jpg
        << "', 64, True)));\n";
    const Result r = run("--Script0=job.nva");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: icon True")) << r.log;
    std::ifstream in(jpg, std::ios::binary);
    unsigned char magic[2] = {0, 0};
    in.read(reinterpret_cast<char *>(magic), 2);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
}

} // namespace
} // namespace nv
