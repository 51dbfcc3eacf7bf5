// Shared pieces of the real SDK implementation: the image store, warning capture, safe file
// replacement and the codecs.
#pragma once

#include "imaging/sdk/nvImagingSdk.h"
#include "platform/nvHeldFolder.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct Pix;
struct tiff;
struct fz_context;
struct fz_stream;
struct fz_document;
struct fz_page;
struct fz_display_list;
struct pdf_document;
struct pdf_obj;

namespace nv::sdk::detail {

// Leptonica image owned by a unique pointer.
struct PixDeleter {
    void operator()(Pix *p) const noexcept;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// An open TIFF file being read page by page, or written page by page.
struct TiffHandle;

// Pixels not produced yet: a TIFF page not decoded, a PDF page not rendered. The store hands
// out decoded pixels (ImageStore::Find decodes on first use); the calls that can do without
// them (sizes, a threshold applied while rendering, a copy of the coded data of an unchanged
// page) look at the source through ImageStore::Peek. A record whose pixels were produced once
// never goes back to its source, so a changed page is never copied from its file.
class LazyPixels {
public:
    virtual ~LazyPixels() = default;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // Depth (1, 8 or 32) and samples per pixel of the pixels Decode will give.
    virtual int Depth() const = 0;
    virtual int Spp() const { return Depth() == 32 ? 3 : 1; }
    virtual PixPtr Decode(GdPictureStatus &Status) = 0;
    // Turns the source into its one-bit form, thresholded at 128 as BinarizeThreshold does,
    // without decoding; false when it has no such way (nothing changed then).
    virtual bool ToBitonal() { return false; }
    // Writes the page as the next directory of W from its coded data as it is; false when the
    // data cannot serve for this compression and resolution (nothing written then).
    virtual bool CopyCodedTiffPage(TiffHandle &, uint32_t, float, float) { return false; }
    // The page's CCITT Group 4 (T.6) data in one piece, first pixel in the highest bit of a
    // byte; BlackIs1 is set when a coded black pixel is a white one of the page (min-is-black).
    // False when the page is not held as such data (it is decoded then).
    virtual bool CodedG4(std::vector<uint8_t> &, bool &BlackIs1) {
        BlackIs1 = false;
        return false;
    }
    // The bytes of the baseline JPEG file the page is, or null.
    virtual const std::vector<uint8_t> *CodedJpeg() const { return nullptr; }
};

// One image of the store: the pixels of the current page and what the file said about them.
struct ImageRecord {
    // Null while Lazy holds the page.
    PixPtr Pixels;
    std::unique_ptr<LazyPixels> Lazy;
    // Resolution in dots per inch; 0 when the file stores none.
    float XRes = 0, YRes = 0;
    // TIFF compression of the page it was read from (0 when not from a TIFF).
    uint32_t Compression = 0;
    // Multipage TIFF being read: the file stays open while the image lives.
    std::shared_ptr<TiffHandle> Reader;
    int32_t PageCount = 1;
    int32_t CurrentPage = 1;
    // Multipage TIFF or JBIG2 file being written with this image as its handle.
    std::shared_ptr<TiffHandle> Writer;
    uint32_t WriterCompression = 0;
    int32_t WriterQuality = 75;
    std::shared_ptr<struct Jbig2Writer> Jbig2;
};

// A file as the system tells it apart: a file put in its place, or a write (or setting its
// times), changes its identity. What a loaded PDF remembers of its file (the allowance of its
// object streams, the pages of its page tree) is kept by it.
struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{}, Changed{};
    // The identity of a file as its stat tells it.
    static FileIdentity Of(const struct stat &St) noexcept;
    bool operator==(const FileIdentity &O) const noexcept;
};
struct FileIdentityHash {
    size_t operator()(const FileIdentity &F) const noexcept;
};

// A stdio stream closed at the end of its owner's scope.
struct FileCloser {
    void operator()(FILE *F) const noexcept { std::fclose(F); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The bytes of an open file as they were when it was opened: a descriptor of its own (closed
// with the reader), a position, and the file's size at that open, past which it finds the end
// of the file. A writer who keeps the file open and makes it grow meanwhile (a sparse terabyte
// added to a small document that passed the bound at its open) adds nothing to what is read.
class BoundedReader {
public:
    BoundedReader(int Fd, off_t Size) noexcept : fd_(Fd), size_(Size) {}
    ~BoundedReader();
    BoundedReader(const BoundedReader &) = delete;
    BoundedReader &operator=(const BoundedReader &) = delete;

    off_t Size() const noexcept { return size_; }
    off_t Position() const noexcept { return pos_; }
    // Up to Size bytes from Offset, none at or past the size (fewer on an error).
    size_t ReadAt(void *Data, size_t Size, off_t Offset) const noexcept;
    // Up to Size bytes from the position, which moves past them.
    size_t Read(void *Data, size_t Size) noexcept;
    // The position set as lseek sets it (SEEK_END: from the size); -1 with EINVAL for one
    // before the start.
    off_t Seek(off_t Offset, int Whence) noexcept;

private:
    int fd_;
    off_t size_;
    off_t pos_ = 0;
};

// A file the layer reads because a caller named it (a document or an image that another user may
// have put where the caller looks: an inbox, a hot folder, a shared temporary folder). It is
// opened once by the rule of platform/nvHeldFolder.h: O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC, a
// symbolic link followed only where no other user could have planted it (the link and its
// folder belong to root or to this process's user), only a regular file taken, so a FIFO or a
// device is refused without being opened and a read never waits for a writer, and one larger
// than a document may be (platform/nvFileIO.h) refused. The libraries then read it through its
// descriptor (a stream, a reader or its bytes), never by its name again, and only as many bytes
// as it had at its open.
class InputFile {
public:
    // Opens Path; when that fails, IsOpen() is false and Status() and Why() say why.
    explicit InputFile(const std::string &Path);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool IsOpen() const noexcept { return fd_ >= 0; }
    int Fd() const noexcept { return fd_; }
    const std::string &Path() const noexcept { return path_; }
    // The file's stat, taken through its descriptor at its open.
    const struct stat &Stat() const noexcept { return st_; }
    off_t Size() const noexcept { return st_.st_size; }
    // Why it could not be opened: FileNotFound when there is no such file, AccessDenied for a
    // file that is refused (a link not followed, a FIFO, a device, a folder) or not readable.
    GdPictureStatus Status() const noexcept { return status_; }
    // One line naming the file and why it is not read; empty when the file is simply missing.
    const std::string &Why() const noexcept { return why_; }

    // A reader of the file's Size() bytes over a second descriptor; null with errno on failure.
    std::unique_ptr<BoundedReader> OpenReader() const noexcept;
    // A stdio stream over such a reader, at the start of the file; null with errno on failure.
    FilePtr OpenStream() const noexcept;
    // Up to Size bytes from Offset (fewer at Size() or on an error).
    size_t ReadAt(void *Data, size_t Size, off_t Offset) const noexcept;
    // The whole file into Out when it holds at most Limit bytes; false otherwise.
    bool ReadAll(std::vector<uint8_t> &Out, size_t Limit) const;

private:
    std::string path_;
    int fd_ = -1;
    struct stat st_ {};
    GdPictureStatus status_ = GdPictureStatus::OK;
    std::string why_;
};

// A stream of the PDF library over the file (a reader of its own, closed with the stream).
// Raises as the library's calls do (inside fz_try).
fz_stream *OpenInputStream(fz_context *Ctx, const InputFile &File);
// The same over the descriptor Fd, as far as it reaches now; the stream takes Fd (closed with
// it, or when it cannot be made).
fz_stream *OpenFdStream(fz_context *Ctx, int Fd);

// The recognition engine's settings, by name and value, that the OCR object gives every engine
// it starts, after the language data's own: every setting that makes the engine write a file,
// open a window of its viewer (which starts a program and waits for it) or take a training
// step is off.
const std::vector<std::pair<const char *, const char *>> &OcrEngineSettings();

// The image store: identifiers start at First (1) and are never reused; past INT32_MAX - 1 the
// store is exhausted (Add gives 0). The process has one; a test may install a store of its own
// for a scope (ScopedImageStore), to start from an empty store or near the end of the range.
class ImageStore {
public:
    explicit ImageStore(int32_t First = 1) : next_(First) {}
    // The store in use.
    static ImageStore &Instance();
    int32_t Add(std::shared_ptr<ImageRecord> Record);
    // The image with its pixels (decoded first when lazy; nullptr when that fails).
    std::shared_ptr<ImageRecord> Find(int32_t Id);
    // The image as it is, pixels possibly not produced yet.
    std::shared_ptr<ImageRecord> Peek(int32_t Id);
    bool Remove(int32_t Id);
    size_t Count();

private:
    std::mutex lock_;
    int32_t next_;
    std::unordered_map<int32_t, std::shared_ptr<ImageRecord>> images_;
};
// Installs Store as the store in use (nullptr: the process's own); returns the one it replaced.
std::shared_ptr<ImageStore> SetImageStore(std::shared_ptr<ImageStore> Store) noexcept;
using ScopedImageStore = ScopedProcessState<std::shared_ptr<ImageStore>, &SetImageStore>;

// Produces the pixels of a lazy record; false (Status set) when that fails.
bool Materialize(ImageRecord &R, GdPictureStatus &Status);
// Size and depth of a record, from its pixels or from its lazy source.
int32_t RecordWidth(const ImageRecord &R) noexcept;
int32_t RecordHeight(const ImageRecord &R) noexcept;
int32_t RecordBitDepth(const ImageRecord &R) noexcept;
uint32_t RecordPixelFormat(const ImageRecord &R) noexcept;

// What reading a PDF page met of objects that did not come whole: an object that did not load
// (damaged, in a compressed object stream given up, or beyond the cross-reference table: the
// page is incomplete), an annotation the file never had (a stale /Annots entry beyond a table
// that covers the file: nothing drawn is missing), and an embedded font drawn with a built-in
// one as the page's fonts passed the page font bound.
enum class PageEventKind { Lost, Absent, FontFallback, Count };
struct PageEvent {
    PageEventKind Kind;
    std::string Text;
};

// Collects library warnings and errors of the calls on this thread.
class WarningScope {
public:
    WarningScope();
    ~WarningScope();
    std::vector<std::string> Take();
    // The page events of the calls during the scope (AddPageEvent), in order: the first
    // kMaxEvents are kept with their texts; every one is counted, by kind, also past that.
    static constexpr size_t kMaxEvents = 10000;
    const std::vector<PageEvent> &Events() const { return events_; }
    // The events added so far, kept or not; and the sequence number (from 1) of the last one
    // of Kind (0: none).
    size_t Added() const { return added_; }
    size_t LastOf(PageEventKind Kind) const { return lastOf_[size_t(Kind)]; }
    // Events of Kind that were not kept (past kMaxEvents).
    size_t Untold(PageEventKind Kind) const { return untold_[size_t(Kind)]; }

    void Add(std::string Text);
    void AddEvent(PageEventKind Kind, std::string Text);
    // Whether the events of Source (a serial number) are added for the first time in the
    // scope (they are the same each time: a resource used again and again adds them once).
    bool FirstFrom(uint64_t Source);

private:
    WarningScope *previous_;
    std::vector<std::string> own_;
    std::vector<PageEvent> events_;
    size_t added_ = 0;
    size_t lastOf_[size_t(PageEventKind::Count)] = {};
    size_t untold_[size_t(PageEventKind::Count)] = {};
    std::set<uint64_t> sources_;
};
// The distinct texts of one kind of page event (the first kMaxEvents), the first one met, and
// the events whose text was not kept (past either bound), which count all the same.
struct PageEventSet {
    std::set<std::string> Texts;
    std::string First;
    size_t Untold = 0;
    void Add(const std::string &Text) {
        if (Texts.size() >= WarningScope::kMaxEvents) {
            if (!Texts.count(Text))
                ++Untold;
            return;
        }
        if (Texts.insert(Text).second && First.empty())
            First = Text;
    }
    size_t Count() const { return Texts.size() + Untold; }
};
// Status and library warnings of the last call of an SDK object; the objects derive from it.
class CallState {
protected:
    // Collects the libraries' warnings of one call into its object.
    struct Call {
        explicit Call(CallState &o) : owner(o) { owner.fileError_.clear(); }
        ~Call() {
            owner.warnings_ = scope.Take();
            if (!CountEvents)
                return;
            for (const PageEvent &e : scope.Events())
                owner.pageEvents_[size_t(e.Kind)].Add(e.Text);
            for (size_t k = 0; k < size_t(PageEventKind::Count); ++k)
                owner.pageEvents_[k].Untold += scope.Untold(PageEventKind(k));
        }
        CallState &owner;
        WarningScope scope;
        bool CountEvents = true; // false: what the call met belongs to no page
    };

    GdPictureStatus set(GdPictureStatus s) { return stat_ = s; }
    // A file named by the caller that the call could not read: its status, and its line for
    // LastFileError.
    GdPictureStatus refuseFile(const InputFile &F) {
        fileError_ = F.Why();
        return stat_ = F.Status();
    }
    // A file that was read but is not what the call reads (not a PDF, an empty file).
    GdPictureStatus refuseFile(GdPictureStatus s, std::string Why) {
        fileError_ = std::move(Why);
        return stat_ = s;
    }
    GdPictureStatus ok() { return stat_ = GdPictureStatus::OK; }
    int32_t fail(GdPictureStatus s) {
        stat_ = s;
        return 0;
    }
    // The page events of the calls since an object cleared them (a PDF page's selection).
    void clearPageEvents() {
        for (PageEventSet &s : pageEvents_)
            s = PageEventSet{};
    }
    const PageEventSet &pageEvents(PageEventKind Kind) const { return pageEvents_[size_t(Kind)]; }

    GdPictureStatus stat_ = GdPictureStatus::OK;
    std::vector<std::string> warnings_;
    std::string fileError_; // why the last call could not read its file

private:
    PageEventSet pageEvents_[size_t(PageEventKind::Count)];
};

// Routes the libraries' messages into the active scope (installed once).
void InstallMessageHandlers();
void AddWarning(std::string Text);
// A page event (counted apart, also past the bound on the warnings kept; its text is a warning
// too).
void AddPageEvent(PageEventKind Kind, std::string Text);
// The page events of the calling thread's scope so far, kept or not (0 without a scope), and
// whether one of Kind was added since such a mark (also past the bound on the events kept).
size_t PageEventMark() noexcept;
bool PageEventSince(size_t Mark, PageEventKind Kind) noexcept;
// The page events added since a mark (for each kind added past the bound on the events kept,
// and not among those kept, one that says so), and the same added again (a resource that lost
// them handed from the store once more; Source, its serial number, adds them once a scope).
std::vector<PageEvent> PageEventsSince(size_t Mark);
void AddPageEvents(const std::vector<PageEvent> &Events, uint64_t Source);

// A resource the PDF library keeps in its store by its dictionary (nvImagingSdk_pdfresources.cpp).
enum class PdfResourceKind { Font, Image };
// The resource of Kind kept for Dict because its load added page events, with those events
// added again: a new reference, or null when none is kept.
void *FindLossyResource(fz_context *Ctx, pdf_obj *Dict, PdfResourceKind Kind);
// After Resource was loaded from Dict: when its load added page events since Mark, it is kept
// with them in place of the library's own store item, so that every later use adds them again.
void StoreLossyResource(fz_context *Ctx, pdf_obj *Dict, PdfResourceKind Kind, void *Resource,
                        size_t Mark);

// The objects a PDF file writes at or beyond the end of its cross-reference table (Numbers,
// sorted): top-level objects ("N G obj") and those its object streams' headers list
// (nvImagingSdk_pdfbeyond.cpp). Unknown when that could not be told (the file or an object
// stream not read, or too many): then any number may be one of them.
struct PdfObjectsBeyondTable {
    std::vector<int> Numbers;
    bool Unknown = true;
    bool Holds(int Num) const;
};
// Reads the loaded document's file for them.
PdfObjectsBeyondTable FindObjectsBeyondTable(fz_context *Ctx, pdf_document *Doc,
                                             const InputFile &File);

// Reads up to Size bytes from Fd into Data, retrying short reads; returns the bytes read (fewer
// at end of file or on an error).
size_t ReadFully(int Fd, void *Data, size_t Size);

// UTF-8 file name of a path.
std::string PathOf(const String &Path);

// Writes Path through a work file created exclusively beside it: Write gets the open
// descriptor and reports success; the work file is flushed, given the target's mode bits and
// renamed over the target. On failure the work file is removed and the target left as it was.
GdPictureStatus WriteFileSafely(const std::string &Path, const std::function<bool(int Fd)> &Write);

// A work file beside Target, Target's folder held: platform::begin_replace
// (platform/nvHeldFolder.h), so that the work file is made new in the folder held and renamed
// over Target within it, whatever is swapped for the folder's path meanwhile; the mode and owner
// of a regular file it replaces as replace_file gives them. Commit renames it over Target;
// without Commit it is removed.
class WorkFile {
public:
    explicit WorkFile(std::string Target);
    ~WorkFile();
    bool Open(); // creates the file exclusively; false on failure
    int Fd() const noexcept { return work_.fd(); }
    void ReleaseFd() noexcept; // the descriptor was handed to a library, which closes it
    // For a library that writes by name: the work file itself ("/proc/self/fd/" and Fd()),
    // whatever any name holds meanwhile. Good while Fd() is open.
    const std::string &Name() const noexcept { return name_; }
    // For a writer that works beside its target by name (the SDK's own writers, a copy): the
    // work file's name in the folder held; what that name holds at Commit is committed.
    const std::string &PathInFolder() const noexcept { return inFolder_; }
    // Flushes, sets the mode bits, renames; AlreadySynced: the caller synced the file through
    // the descriptor it handed to a library, so it is not synced again.
    bool Commit(bool AlreadySynced = false);

private:
    std::string target_, name_, inFolder_;
    platform::Replacement work_;
};

// Work files committed on this thread while a batch is open are flushed together and renamed
// over their targets when the batch finishes (at the latest every 64 files), not one by one:
// writing many page files then waits for the disk once instead of once a file. Each target
// is still replaced only by a complete, flushed file. A batch that ends without Finish (an
// exception) still finishes, so that what was written is kept as without a batch. Batches
// do not nest (an inner one stays idle).
class CommitBatch {
public:
    CommitBatch();
    ~CommitBatch();
    CommitBatch(const CommitBatch &) = delete;
    CommitBatch &operator=(const CommitBatch &) = delete;
    // Flushes and renames the files committed so far; false when one could not be flushed or
    // renamed (its target is left as it was; the others are renamed).
    bool Finish();

    // The batch open on this thread, or null. (A copy of this code loaded as a module asks
    // the loading process's, see ShareCommitBatches.)
    static CommitBatch *Current() noexcept;
    // Takes over a work file whose data was written (its descriptor closed); false when the
    // batch cannot hold it (the caller commits it itself then, Work left as it was).
    bool Add(platform::Replacement &Work);

private:
    std::vector<platform::Replacement> pending_;
    bool active_ = false, failed_ = false;
};
using CommitBatchSlot = CommitBatch *&() noexcept;
// This copy's slot of the batch open on the calling thread; ShareCommitBatches makes a copy
// loaded as a module use the slot of the process that loaded it.
CommitBatchSlot &LocalCommitBatchSlot() noexcept;
void ShareCommitBatches(CommitBatchSlot *Slot) noexcept;
// Starts writing a file's data to disk without waiting (a later flush then waits less).
void StartWriteback(int Fd) noexcept;

// Office documents: the office engine converts a copy of Source (made in a private scratch
// folder) to a PDF; Use gets the PDF's path there (the folder goes when it returns), or
// RunOfficeToPdf writes it to Target. NotImplemented when no engine is installed.
bool OfficeEngineAvailable();
GdPictureStatus RunOfficeEngine(const InputFile &Source,
                                const std::function<GdPictureStatus(const std::string &)> &Use);
GdPictureStatus RunOfficeToPdf(const InputFile &Source, const std::string &Target);

// Pixel budget check.
bool WithinBudget(uint64_t Width, uint64_t Height) noexcept;

// The pixel budget of this copy of the SDK layer; SharePixelBudget makes a copy loaded as a
// module use the budget of the process that loaded it.
std::atomic<uint64_t> &PixelBudgetCell() noexcept;
void SharePixelBudget(std::atomic<uint64_t> &Cell) noexcept;

// The fonts loaded for one page may use embedded font programs of a bounded number of bytes
// (256 MB, each program once a page and counted twice: its bytes and its face), however the PDF
// library loads them and whether programs are shared or not: a program is read no further than
// the page's room, and past it a font is drawn with a built-in program, a page event of the
// kind FontFallback. BeginPageFonts starts the count for a page loaded on the calling thread.
// Tests lower the bound (0: back to 256 MB); the setter returns the bound before.
void BeginPageFonts() noexcept;
uint64_t SetPageFontBytes(uint64_t Bytes) noexcept;
using ScopedPageFontBytes = ScopedProcessState<uint64_t, &SetPageFontBytes>;

// The fonts given a face already open since the start (see ShareBuiltinFontFaces).
uint64_t FontFaceShares() noexcept;
// The simple fonts given the font of their embedded program loaded before, and those given
// the face (and bytes) of such a font (see ShareEmbeddedFontPrograms).
uint64_t FontProgramShares() noexcept;
uint64_t FontProgramFaceShares() noexcept;

// The calls of the PDF library that the shared font faces wrap (imaging/CMakeLists.txt), and
// how often each wrap was entered on the calling thread: a test that reads a PDF sees whether
// every wrap still stands between the library and the call it wraps.
enum class FontFaceWrap {
    NewMemoryFace,
    DoneLibrary,
    GetAdvance,
    GetNameIndex,
    LoadFont,
    BoundGlyph,
    UnicodeFromGlyphName,
    LoadStream,
    Count
};
uint64_t FontFaceWrapCalls(FontFaceWrap Wrap) noexcept;
const char *FontFaceWrapName(FontFaceWrap Wrap) noexcept;
// The Unicode values of glyph names answered from the memo on the calling thread (only while
// faces are shared).
uint64_t GlyphNameMemoAnswers() noexcept;

// The nesting beyond which a loaded PDF document is saved without garbage collection (MuPDF's
// collection recurses once per level): 10,000 levels. Tests lower it (0: back to 10,000) to
// check the same on smaller documents, as the sanitizers' builds do; the setter returns the
// bound before.
int MaxCollectedDepth() noexcept;
int SetMaxCollectedDepth(int Depth) noexcept;
using ScopedMaxCollectedDepth = ScopedProcessState<int, &SetMaxCollectedDepth>;

// The PDF library's base context: the resource store the contexts cloned from it share (fonts,
// images, the records of shared embedded font programs) and their locks. Every PDF object
// clones the base in use when it makes its context, and keeps that base while it has it. The
// process has one, made at first use and never dropped; a test may install a base of its own
// (NewPdfBase: an empty store) for a scope (ScopedPdfBase), so that nothing another test left
// in the store counts.
class PdfBase {
public:
    PdfBase();
    ~PdfBase();
    PdfBase(const PdfBase &) = delete;
    PdfBase &operator=(const PdfBase &) = delete;
    fz_context *Context() const noexcept { return ctx_; } // null when it could not be made

private:
    fz_context *ctx_;
};
std::shared_ptr<PdfBase> NewPdfBase();
// The base in use.
std::shared_ptr<PdfBase> CurrentPdfBase() noexcept;
// Installs Base as the base in use (nullptr: the process's own); returns the one it replaced.
std::shared_ptr<PdfBase> SetPdfBase(std::shared_ptr<PdfBase> Base) noexcept;
using ScopedPdfBase = ScopedProcessState<std::shared_ptr<PdfBase>, &SetPdfBase>;

// The reading of a PDF document's compressed object streams is bounded
// (nvImagingSdk_objstreams.cpp): a damaged stream would be read again for every object behind
// the damage. An open of ours is framed by BeginDocumentOpen (the file's identity, null when
// unknown) and EndDocumentOpen (the document MuPDF opened, or nullptr) on its thread;
// ForgetObjectStreams goes before the document is dropped.
void BeginDocumentOpen(const FileIdentity *File) noexcept;
void EndDocumentOpen(fz_context *Ctx, fz_document *Doc) noexcept;
void ForgetObjectStreams(const pdf_document *Doc) noexcept;
// The object streams not read again since the start.
uint64_t ObjectStreamsGivenUp() noexcept;
// What the readings of object streams cost since the start: the bytes they passed on and
// those their seeks inflated (each reading at least 256).
uint64_t ObjectStreamBytesRead() noexcept;

// Draws a document icon (a page with a folded corner and a band in BandRgb labelled Label)
// into the box Left, Top, Width, Height of 32-bit xRGB pixels (Stride bytes a row). False
// when the drawing surface cannot be made.
bool DrawDocumentIcon(uint8_t *Pixels, int32_t PixelWidth, int32_t PixelHeight, int32_t Stride,
                      double Left, double Top, double Width, double Height,
                      const std::string &Label, const double BandRgb[3]);

// Bit depth and pixel format of a Leptonica image as the SDK reports them.
int32_t BitDepthOf(Pix *P) noexcept;
uint32_t PixelFormatOf(Pix *P) noexcept;
// Brings a decoded image to 1, 8 or 32 bits without colour map.
PixPtr Normalize(PixPtr P);

// ---- Codecs ----
// TIFF (libtiff): open for reading, count pages, decode a page.
std::shared_ptr<TiffHandle> TiffOpenRead(const InputFile &File, GdPictureStatus &Status);
int32_t TiffPageCount(TiffHandle &H);
PixPtr TiffReadPage(TiffHandle &H, int32_t Page, float &XRes, float &YRes, uint32_t &Compression,
                    GdPictureStatus &Status);
// A page of H decoded on first use; its coded data is copied as it is into a TIFF of the same
// compression while nothing changed the pixels.
std::unique_ptr<LazyPixels> TiffLazyPage(std::shared_ptr<TiffHandle> H, int32_t Page, float &XRes,
                                         float &YRes, uint32_t &Compression,
                                         GdPictureStatus &Status);
// Writes a one-bit page whose rows Row(y, line) packs (first pixel in the highest bit, 1 black;
// every byte of the line, which is not cleared before), coded as TiffWritePage codes a one-bit
// image. A failure marks H failed.
GdPictureStatus TiffWriteBitonalRows(TiffHandle &H, uint32_t Width, uint32_t Height, float XRes,
                                     float YRes, uint32_t Compression,
                                     const std::function<void(uint32_t, uint8_t *)> &Row);
// Writes one min-is-white page from CCITT Group 4 (T.6) data as it is, in one strip. A failure
// marks H failed.
void TiffWriteG4Strip(TiffHandle &H, uint32_t Width, uint32_t Height, const uint8_t *Data,
                      size_t Size, float XRes, float YRes);
// Writes a page through its lazy source's coded data when it can, else from its pixels.
GdPictureStatus TiffWriteRecord(TiffHandle &H, ImageRecord &R, uint32_t Compression,
                                int32_t JpegQuality);
// Writing: a file beside the target, one directory per page, renamed on close.
std::shared_ptr<TiffHandle> TiffOpenWrite(const std::string &Path, GdPictureStatus &Status);
GdPictureStatus TiffWritePage(TiffHandle &H, Pix *P, float XRes, float YRes, uint32_t Compression,
                              int32_t JpegQuality);
GdPictureStatus TiffCloseWrite(TiffHandle &H);
// Raw G4 (MMR) coding of a one-bit image, without the end-of-facsimile-block code.
bool EncodeMMR(Pix *P, std::vector<uint8_t> &Out);

// A baseline JPEG file (8-bit grey or three components) held as its bytes and decoded on first
// use of its pixels; null when the bytes are not such a file (it is decoded at once then).
std::unique_ptr<LazyPixels> JpegLazyPage(std::vector<uint8_t> Data, float &XRes, float &YRes);
// The same read from a file; null also when the file cannot be read.
std::unique_ptr<LazyPixels> JpegLazyFile(const InputFile &File, float &XRes, float &YRes);

// Other formats: load by content through Leptonica or our own TGA reader.
PixPtr LoadImageFile(const InputFile &File, float &XRes, float &YRes, GdPictureStatus &Status);
PixPtr ReadTGA(const uint8_t *Data, size_t Size, GdPictureStatus &Status);
// First page of a JBIG2 file (or of an embedded stream without file header).
PixPtr ReadJBIG2(const uint8_t *Data, size_t Size, GdPictureStatus &Status);
bool WriteTGA(Pix *P, std::vector<uint8_t> &Out);
// JBIG2 generic region pages (MMR coded) in a standalone file.
struct Jbig2Writer;
std::shared_ptr<Jbig2Writer> Jbig2Open(const std::string &Path, GdPictureStatus &Status);
GdPictureStatus Jbig2AddPage(Jbig2Writer &W, Pix *P, float XRes, float YRes);
GdPictureStatus Jbig2Close(Jbig2Writer &W);

// ---- Pages of PDF documents (nvImagingSdk_pdf.cpp) ----
// The page count of Doc; -1 when the library cannot count.
int countPages(fz_context *ctx, fz_document *doc);

// ---- Rendering of PDF pages ----
// Page of a document recorded now and drawn at Dpi on first use of its pixels (with form
// fields and annotations when Forms is set); nullptr (Status set) when it cannot be recorded.
// Recorded, when given, is the page with annotations and form fields recorded already (used
// with Forms only; the page keeps a reference).
std::unique_ptr<LazyPixels> PdfPageRender(fz_context *Ctx, fz_page *Page, float Dpi, bool Forms,
                                          GdPictureStatus &Status,
                                          fz_display_list *Recorded = nullptr);

// ---- Words of pages (nvImagingSdk_words.cpp) ----
// The words of a page's structured text (boxes in points from the top left, fonts from the
// characters' spans); false when the text cannot be read.
bool PdfPageWords(fz_context *Ctx, fz_page *Page, std::vector<SdkWord> &Words);
// The words of the recognition engine's tab-separated output (word rows only; a line number
// per block, paragraph and line).
std::vector<SdkWord> ParseRecognitionTsv(const char *Tsv);

// The real PDF object (the imaging object writes single-image PDFs through it).
std::unique_ptr<IGdPicturePDF> CreateRealPDF();

// ---- Binarisation (results are new 1-bit images) ----
PixPtr BinarizeThreshold(Pix *P, int Threshold);
PixPtr BinarizeFast(Pix *P);
PixPtr BinarizeBradley(Pix *P, int Threshold);
PixPtr BinarizeSauvola(Pix *P, float Factor);
PixPtr BinarizeOtsu(Pix *P);

// ---- Filters (results are new images) ----
PixPtr FilterSoften(Pix *P, int Strength);
PixPtr FilterSmooth(Pix *P);
PixPtr FilterSharpen(Pix *P, int HalfWidth, float Fraction);
PixPtr FilterDespeckle(Pix *P, int Strength);
PixPtr FilterRemoveLines(Pix *P, uint32_t Orientation);
PixPtr FilterCropBlackBorders(Pix *P);
PixPtr FilterSwapColor(Pix *P, uint32_t FromARGB, uint32_t ToARGB, float Threshold);
// Whether every pixel of P has the value of the first (colour images without alpha: the alpha
// byte aside).
bool PixIsOneColour(Pix *P);
// Whether P shows nothing to recognise: one colour, or marks (pixels that differ from the paper
// by more than kBlankContrast; of a one-bit image, those of the lesser colour) that are no more
// than kBlankSpeckShare of it, in parts (8-connected) no wider or higher than SpeckPixels that
// lie apart (grown by half of that each way, no part is wider or higher than four of them).
bool PixIsBlankPage(Pix *P, int SpeckPixels);
// Dark fraction of the inner part of an area (oval: of the inscribed ellipse) and the decision
// for a sensitivity; Confidence 0..100.
bool DetectMark(Pix *P, const SdkRectF &Area, bool Oval, double Sensitivity, int32_t &Confidence);
// Text: width in pixels, and a copy of P with Text drawn at (Left, Top) turned by AngleDeg
// counter-clockwise (Style bits: 1 bold, 2 italic; ARGB colour).
double TextWidthPixels(const String &Text, const String &FontName, double SizePx, uint32_t Style);
PixPtr DrawText(Pix *P, double AngleDeg, const String &Text, int Left, int Top, double SizePx,
                uint32_t Style, uint32_t ARGB, const String &FontName, bool AntiAlias);
// Scaled to fit Width x Height; Pad centres it on a canvas of that size in BackARGB.
PixPtr MakeThumbnail(Pix *P, int Width, int Height, bool Pad, uint32_t BackARGB);

// ---- Thumbnails ----
// A JPEG file decoded at the smallest scale (1, 1/2, 1/4, 1/8) that keeps it at least MinWidth
// wide; FullWidth and FullHeight get its size in the file. Null with UnknownImageFormat when
// the file is not a JPEG (another status for a JPEG that cannot be read).
PixPtr LoadJpegForWidth(const InputFile &File, int MinWidth, float &XRes, float &YRes,
                        int &FullWidth, int &FullHeight, GdPictureStatus &Status);
// ---- Page orientation and lossless JPEG turns ----
// The clockwise turn (0, 90, 180, 270) that makes most of the displayed text of the page
// upright; 0 for a page without text. Ok is false when the text could not be read.
int32_t GuessTextTurn(fz_context *Ctx, fz_page *Page, bool &Ok);
// Turns the JPEG file Source clockwise by a rotation code (1..3) into Target without decoding
// the pixels. NotImplemented when the image's size is not a whole number of coding blocks in
// the direction that would move its partial edge blocks to the top or left.
GdPictureStatus JpegRotateLossless(const InputFile &Source, const std::string &Target,
                                   uint32_t RotateFlipType);
// The same from and to memory.
GdPictureStatus JpegRotateBuffer(const uint8_t *Data, size_t Size, uint32_t RotateFlipType,
                                 std::vector<uint8_t> &Out);

} // namespace nv::sdk::detail
