// TnvImagingWorkFile: a file rewritten in place through a work file beside it.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nv {
namespace {

using namespace imaging_test;

TEST(TnvImagingWorkFile, ReplacesOnCommitAndCleansUpOtherwise) {
    TempDir dir;
    const std::string target = dir / "page.png";
    ASSERT_EQ(Shell("convert -size 30x20 xc:white " + target), 0);
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    auto img = sdk::CreateRealGdPictureSdk()->CreateImaging();
    int32_t id = img->CreateNewGdPictureImage(7, 5, 24, 0xFF000000);
    {
        TnvImagingWorkFile work(W(target));
        EXPECT_NE(work.FileName(), W(target));
        EXPECT_EQ(dir.Names().size(), 2u);
        ASSERT_EQ(img->SaveAsPNG(id, work.FileName()), sdk::GdPictureStatus::OK);
        std::string size;
        Shell("identify -format '%w' " + target, &size);
        EXPECT_EQ(size, "30"); // the original stays until the commit
        work.Commit();
    }
    std::string size;
    Shell("identify -format '%w' " + target, &size);
    EXPECT_EQ(size, "7");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(dir.Names().size(), 1u);

    { // An operation that fails before the commit leaves the target and no work file.
        TnvImagingWorkFile work(W(target));
        img->SaveAsPNG(id, work.FileName());
    }
    EXPECT_EQ(dir.Names().size(), 1u);
    EXPECT_THROW(TnvImagingWorkFile(W(dir / "missing/x.png")), EImagingError);
    img->ReleaseGdPictureImage(id);
}

} // namespace
} // namespace nv
