// The bound on reading compressed object streams again, on streams whose objects lie far into
// their inflated data: what reading such a file costs, also when it is opened anew as the
// document compiler does every so many pages.
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "imaging/tests/nvImaging_objstreampdfs.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// What reading every page of a file through one PDF object cost, opened and then opened anew.
struct SkipReading {
    uint64_t Bytes[2] = {0, 0}; // the object streams' readings, at each opening
};

// Reads every page of Path twice over (opened anew between), each page's text expected, each
// page named as lacking objects exactly when Damaged.
SkipReading readTwice(const std::string &Path, int Pages, bool Damaged) {
    SkipReading r;
    auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
    for (uint64_t &bytes : r.Bytes) {
        const uint64_t before = sdk::detail::ObjectStreamBytesRead();
        EXPECT_EQ(doc->LoadFromFile(W(Path), false), GdPictureStatus::OK);
        EXPECT_EQ(doc->GetPageCount(), Pages);
        for (int p = 1; p <= Pages; ++p) {
            EXPECT_EQ(doc->SelectPage(p), GdPictureStatus::OK);
            EXPECT_NE(StringToUtf8(doc->GetPageText()).find("page " + std::to_string(p)),
                      std::string::npos)
                << p;
            String lost;
            EXPECT_EQ(doc->GetPageMissingObjects(lost) > 0, Damaged) << p;
        }
        bytes = sdk::detail::ObjectStreamBytesRead() - before;
    }
    return r;
}

// A damaged stream whose objects lie far behind its header inflates all of that at every
// reading; every page asks for an object behind the damage. It costs about what the same file
// undamaged does (one reading an opening): its readings again draw on one allowance of the
// file (1 MB), also across openings: what the streams inflate is counted, not timed (16 MB
// behind the header: 100 pages would inflate 1.6 GB without the bound), and all pages keep their
// text and are named. bench_imaging_objstreams times it.
TEST(ImagingSdkObjectStreams, DamagedStreamFarIntoItsInflatedDataCostsAboutOneReading) {
    constexpr uint64_t kAllowance = uint64_t(1) << 20;
    const struct {
        size_t Pad;
        int Pages;
    } cases[] = {{size_t(16) << 20, 100}, {size_t(64) << 10, 30}};
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.Pad) + " bytes behind the header");
        SkipReading reading[2];
        for (const bool damaged : {false, true}) {
            const std::string path = dir / (std::to_string(c.Pad) + (damaged ? "d" : "h") + ".pdf");
            const std::string pdf = SkipObjectStreamPdf(1, c.Pad, c.Pages, damaged);
            WriteBytes(path, std::vector<uint8_t>(pdf.begin(), pdf.end()));
            reading[damaged] = readTwice(path, c.Pages, damaged);
        }
        const SkipReading &healthy = reading[0], &damaged = reading[1];
        EXPECT_GE(healthy.Bytes[0], c.Pad);
        EXPECT_LE(damaged.Bytes[0], 2 * healthy.Bytes[0] + kAllowance);
        EXPECT_LE(damaged.Bytes[1], 2 * healthy.Bytes[1]);
    }
}

} // namespace
} // namespace nv
