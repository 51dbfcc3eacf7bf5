// The OCR object of the real SDK over Tesseract: text of an image and page orientation.
// Tesseract's own messages go to /dev/null; a recognition folder without the language's data
// falls back to the system's Tesseract data. Initialised engines are pooled per thread, data
// folder and languages: loading the recognition data costs more than reading a short page.
#include "imaging/sdk/nvImagingSdkPlaces.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "foundation/nvUnicode.h"

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <cmath>
#include <list>
#include <map>
#include <omp.h>
#include <unistd.h>

namespace nv::sdk::detail {

const std::vector<std::pair<const char *, const char *>> &OcrEngineSettings() {
    static const std::vector<std::pair<const char *, const char *>> settings = {
        // Files: the engine's messages, its settings, its dictionary's ambiguities, the words
        // of a page, adapted templates, images of its steps (tessinput.tif, _debug.pdf,
        // vhlinefinding.pdf, junknoisemask.png in the current folder) and the outputs of its
        // command-line program.
        {"debug_file", "/dev/null"},
        {"tessedit_write_params_to_file", ""},
        {"output_ambig_words_file", ""},
        {"save_doc_words", "0"},
        {"classify_save_adapted_templates", "0"},
        {"tessedit_write_images", "0"},
        {"tessedit_dump_pageseg_images", "0"},
        {"tessedit_dump_choices", "0"},
        {"equationdetect_save_bi_image", "0"},
        {"equationdetect_save_spt_image", "0"},
        {"equationdetect_save_seed_image", "0"},
        {"equationdetect_save_merged_image", "0"},
        {"devanagari_split_debugimage", "0"},
        {"devanagari_split_debuglevel", "0"},
        {"thresholding_debug", "0"},
        {"tessedit_write_unlv", "0"},
        {"tessedit_write_block_separators", "0"},
        {"tessedit_write_rep_codes", "0"},
        {"tessedit_create_txt", "0"},
        {"tessedit_create_hocr", "0"},
        {"tessedit_create_alto", "0"},
        {"tessedit_create_lstmbox", "0"},
        {"tessedit_create_tsv", "0"},
        {"tessedit_create_wordstrbox", "0"},
        {"tessedit_create_pdf", "0"},
        {"tessedit_create_boxfile", "0"},
        // Windows of the engine's viewer: each starts "sh -c java ..." from the search path,
        // connects to a port on this machine that any user may listen on, and waits for it
        // without end.
        {"interactive_display_mode", "0"},
        {"tessedit_display_outwords", "0"},
        {"textord_debug_tabfind", "0"},
        {"textord_tabfind_show_vlines", "0"},
        {"textord_tabfind_show_images", "0"},
        {"textord_tabfind_show_strokewidths", "0"},
        {"textord_tabfind_show_partitions", "0"},
        {"textord_tabfind_show_initial_partitions", "0"},
        {"textord_tabfind_show_reject_blobs", "0"},
        {"textord_tabfind_show_columns", "0"},
        {"textord_tabfind_show_blocks", "0"},
        {"textord_tabfind_show_initialtabs", "0"},
        {"textord_tabfind_show_finaltabs", "0"},
        {"textord_show_tables", "0"},
        {"textord_tablefind_show_mark", "0"},
        {"textord_tablefind_show_stats", "0"},
        {"textord_show_fixed_cuts", "0"},
        {"textord_show_initial_rows", "0"},
        {"textord_show_parallel_rows", "0"},
        {"textord_show_expanded_rows", "0"},
        {"textord_show_final_rows", "0"},
        {"textord_show_final_blobs", "0"},
        {"textord_show_row_cuts", "0"},
        {"textord_show_page_cuts", "0"},
        {"textord_show_initial_words", "0"},
        {"textord_show_blobs", "0"},
        {"textord_show_boxes", "0"},
        {"wordrec_display_all_blobs", "0"},
        {"wordrec_display_splits", "0"},
        {"wordrec_display_segmentations", "0"},
        {"wordrec_blob_pause", "0"},
        {"classify_debug_level", "0"},
        {"classify_debug_character_fragments", "0"},
        {"classify_enable_adaptive_debugger", "0"},
        {"matcher_debug_separate_windows", "0"},
        {"matcher_debug_flags", "0"},
        {"matcher_debug_level", "0"},
        // Training and box modes, which need files a page does not come with (and end the
        // process without them), and steps this program does not take.
        {"tessedit_train_from_boxes", "0"},
        {"tessedit_train_line_recognizer", "0"},
        {"tessedit_ambigs_training", "0"},
        {"tessedit_make_boxes_from_boxes", "0"},
        {"tessedit_resegment_from_boxes", "0"},
        {"tessedit_resegment_from_line_boxes", "0"},
        {"tessedit_init_config_only", "0"},
        {"textord_equation_detect", "0"},
    };
    return settings;
}

namespace {

bool hasData(const std::string &folder, const std::string &lang) {
    return !folder.empty() && ::access((folder + "/" + lang + ".traineddata").c_str(), R_OK) == 0;
}

struct TessApi {
    TessApi() {
        // The engine's worker threads follow the machine's load: on a busy server they would
        // spin waiting for cores that other work holds.
        omp_set_dynamic(1);
        Api = TessBaseAPICreate();
    }
    TessBaseAPI *Api = nullptr;
    ~TessApi() {
        if (Api) {
            TessBaseAPIEnd(Api);
            TessBaseAPIDelete(Api);
        }
    }
    // Languages joined by "+"; the messages of the engine are discarded. The settings of
    // OcrEngineSettings are given last, after the language data's own: recognition writes no
    // file, starts no program and opens no window, whatever the data folder's files ask for.
    bool Init(const std::string &folder, const std::string &langs) {
        if (!Api)
            return false;
        const std::vector<std::pair<const char *, const char *>> &settings = OcrEngineSettings();
        std::vector<char *> names, values;
        for (const auto &[name, value] : settings) {
            names.push_back(const_cast<char *>(name));
            values.push_back(const_cast<char *>(value));
        }
        return TessBaseAPIInit4(Api, folder.c_str(), langs.c_str(), tesseract::OEM_DEFAULT, nullptr,
                                0, names.data(), values.data(), settings.size(), 0) == 0;
    }
};

// The engines of this thread, most recently used first; a few are kept so that a batch that
// alternates between text and orientation (or two languages) does not reload its data.
class TessPool {
public:
    static constexpr size_t MaxEngines = 4;
    // An engine initialised for folder and langs, or nullptr when the data does not load.
    static TessBaseAPI *Get(const std::string &folder, const std::string &langs) {
        thread_local TessPool pool;
        return pool.get(folder, langs);
    }

private:
    struct Entry {
        std::string Key;
        std::unique_ptr<TessApi> Engine;
    };
    TessBaseAPI *get(const std::string &folder, const std::string &langs) {
        const std::string key = folder + '\n' + langs;
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->Key == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().Engine->Api;
            }
        auto engine = std::make_unique<TessApi>();
        if (!engine->Init(folder, langs))
            return nullptr;
        entries_.push_front(Entry{key, std::move(engine)});
        if (entries_.size() > MaxEngines)
            entries_.pop_back();
        return entries_.front().Engine->Api;
    }
    std::list<Entry> entries_;
};

// Leaves a pooled engine without the page it read (its results and image are freed).
struct EngineUse {
    TessBaseAPI *Api;
    ~EngineUse() {
        if (Api)
            TessBaseAPIClear(Api);
    }
};

class RealOCR final : public IGdPictureOCR, private CallState {
public:
    RealOCR() { InstallMessageHandlers(); }
    void Dispose() override {
        image_.reset();
        results_.clear();
    }
    GdPictureStatus GetStat() override { return stat_; }
    std::vector<std::string> LastWarnings() override { return warnings_; }

    GdPictureStatus SetResourceFolder(const String &Folder) override {
        folder_ = PathOf(Folder);
        return ok();
    }
    GdPictureStatus AddLanguage(const String &Language) override {
        const std::string l = PathOf(Language);
        if (l.empty() || l.find_first_of("/+.") != std::string::npos)
            return set(GdPictureStatus::InvalidParameter);
        languages_.push_back(l);
        return ok();
    }
    GdPictureStatus SetImage(int32_t ImageID) override {
        auto rec = ImageStore::Instance().Find(ImageID);
        if (!rec || !rec->Pixels)
            return set(GdPictureStatus::InvalidParameter);
        image_.reset(pixCopy(nullptr, rec->Pixels.get()));
        if (!image_)
            return set(GdPictureStatus::OutOfMemory);
        dpi_ = int(std::lround(rec->YRes > 0 ? rec->YRes : DefaultResolution));
        return ok();
    }
    String RunOCR() override {
        WarningScope scope;
        String id;
        try {
            id = run();
        } catch (const std::exception &e) {
            AddWarning(e.what());
            stat_ = GdPictureStatus::OcrUnhandledException;
        }
        warnings_ = scope.Take();
        return id;
    }
    String GetOCRResultText(const String &ResultID) override {
        auto it = results_.find(ResultID);
        if (it == results_.end()) {
            stat_ = GdPictureStatus::InvalidParameter;
            return {};
        }
        ok();
        return it->second;
    }
    GdPictureStatus ReleaseOCRResults() override {
        results_.clear();
        return ok();
    }
    std::vector<SdkWord> RunOCRWords() override {
        WarningScope scope;
        std::vector<SdkWord> words;
        try {
            words = runWords();
        } catch (const std::exception &e) {
            AddWarning(e.what());
            stat_ = GdPictureStatus::OcrUnhandledException;
        }
        warnings_ = scope.Take();
        return words;
    }
    int32_t GetOrientation() override {
        try {
            return orientation();
        } catch (const std::exception &e) {
            warnings_ = {e.what()};
            stat_ = GdPictureStatus::OcrUnhandledException;
            return 0;
        }
    }

protected:
    GdPictureStatus Unhandled(const char *) override {
        return set(GdPictureStatus::NotImplemented);
    }

private:
    // The folder holding the data of lang: the resource folder, else the system's.
    std::string dataFolder(const std::string &lang) const {
        if (hasData(folder_, lang))
            return folder_;
        return hasData(kSystemTessdata, lang) ? kSystemTessdata : std::string();
    }

    // A pooled engine of the chosen languages with the loaded image set for a page run; null,
    // with the status set, without an image or without the languages' data.
    TessBaseAPI *startPage() {
        if (!image_) {
            stat_ = GdPictureStatus::WrongState;
            return nullptr;
        }
        std::string langs;
        for (const auto &l : languages_.empty() ? std::vector<std::string>{"eng"} : languages_)
            langs += (langs.empty() ? "" : "+") + l;
        const std::string folder = dataFolder(languages_.empty() ? "eng" : languages_.front());
        TessBaseAPI *api = folder.empty() ? nullptr : TessPool::Get(folder, langs);
        if (!api) {
            stat_ = GdPictureStatus::OcrDictionaryNotFound;
            return nullptr;
        }
        TessBaseAPISetPageSegMode(api, tesseract::PSM_AUTO);
        TessBaseAPISetImage2(api, image_.get());
        TessBaseAPISetSourceResolution(api, dpi_);
        return api;
    }

    String run() {
        EngineUse t{startPage()};
        if (!t.Api)
            return {};
        char *text = TessBaseAPIGetUTF8Text(t.Api);
        if (!text) {
            stat_ = GdPictureStatus::OcrUnhandledException;
            return {};
        }
        String id = Utf8ToString("R" + std::to_string(++lastResult_));
        results_[id] = Utf8ToString(text);
        TessDeleteText(text);
        ok();
        return id;
    }

    std::vector<SdkWord> runWords() {
        EngineUse t{startPage()};
        if (!t.Api)
            return {};
        char *tsv = TessBaseAPIGetTsvText(t.Api, 0);
        if (!tsv) {
            stat_ = GdPictureStatus::OcrUnhandledException;
            return {};
        }
        std::vector<SdkWord> words = ParseRecognitionTsv(tsv);
        TessDeleteText(tsv);
        ok();
        return words;
    }

    int32_t orientation() {
        if (!image_) {
            stat_ = GdPictureStatus::WrongState;
            return 0;
        }
        const std::string folder = dataFolder("osd");
        EngineUse t{folder.empty() ? nullptr : TessPool::Get(folder, "osd")};
        if (!t.Api) {
            stat_ = GdPictureStatus::OcrDictionaryNotFound;
            return 0;
        }
        TessBaseAPISetPageSegMode(t.Api, tesseract::PSM_OSD_ONLY);
        TessBaseAPISetImage2(t.Api, image_.get());
        TessBaseAPISetSourceResolution(t.Api, dpi_);
        int deg = 0;
        float conf = 0, scriptConf = 0;
        const char *script = nullptr;
        if (!TessBaseAPIDetectOrientationScript(t.Api, &deg, &conf, &script, &scriptConf)) {
            ok(); // nothing to go by: upright
            return 0;
        }
        ok();
        return deg;
    }

    std::string folder_;
    std::vector<std::string> languages_;
    PixPtr image_;
    int dpi_ = 96;
    std::map<String, String> results_;
    int lastResult_ = 0;
};

} // namespace

std::unique_ptr<IGdPictureOCR> CreateRealOCR() {
    return std::make_unique<RealOCR>();
}

} // namespace nv::sdk::detail
