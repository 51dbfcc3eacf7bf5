// A recording fake of the imaging SDK for toolbox tests: no pixels; every call is written to
// a shared call log with its arguments; answers and failures are scripted per call name or
// per call number; objects and image identifiers are counted so that a test can check that
// everything was released on every path.
#pragma once

#include "imaging/sdk/nvImagingSdk.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nv::sdk {

class TnvRecordingSdk : public IGdPictureFactory,
                        public std::enable_shared_from_this<TnvRecordingSdk> {
public:
    // The calls so far, each as "Name(arg,arg)"; objects log "Create<Kind>" when created
    // and "~<Kind>" when freed.
    std::vector<std::string> Calls();
    // Only the names of the calls, in order.
    std::vector<std::string> CallNames();
    void ClearCalls();

    // Call number K (from 1, counted over every object; object creation counts too) returns
    // Status: a status call returns it, an identifier call returns 0 with it in GetStat, a
    // creation throws EImagingSdkFailure.
    void FailCall(size_t K, GdPictureStatus Status);
    // Every call of Name returns Status.
    void FailOn(const std::string &Name, GdPictureStatus Status);
    // The value a value call returns (GetBitDepth, GetOrientation, TiffGetPageCount, ...).
    void SetAnswer(const std::string &Name, double Value);
    void SetTextAnswer(const std::string &Name, String Value);

    // Live objects and image identifiers (0 after a clean run).
    int LiveObjects();
    std::set<int32_t> LiveImages();
    // How many calls were made so far.
    size_t CallCount();

    std::unique_ptr<IGdPictureImaging> CreateImaging() override;
    std::unique_ptr<IGdPicturePDF> CreatePDF() override;
    std::unique_ptr<IGdPictureOCR> CreateOCR() override;
    std::unique_ptr<IGdPictureDocumentConverter> CreateDocumentConverter() override;
    std::unique_ptr<IGdPictureDocumentUtilities> CreateDocumentUtilities() override;

    // Used by the fake objects.
    GdPictureStatus Record(const std::string &Call, const std::string &Name);
    double Answer(const std::string &Name, double Default);
    String TextAnswer(const std::string &Name);
    int32_t NewImage();
    bool ReleaseImage(int32_t Id);
    void ObjectGone(const std::string &Kind);

private:
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::map<size_t, GdPictureStatus> failAt_;
    std::map<std::string, GdPictureStatus> failOn_;
    std::map<std::string, double> answers_;
    std::map<std::string, String> textAnswers_;
    std::set<int32_t> images_;
    int32_t nextImage_ = 1;
    int liveObjects_ = 0;
};

// Raised by the fake when an object creation is told to fail.
class EImagingSdkFailure : public std::exception {
public:
    const char *what() const noexcept override { return "imaging sdk object creation failed"; }
};

} // namespace nv::sdk
