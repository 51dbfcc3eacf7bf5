// The image store and warning capture of the real SDK.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "foundation/nvUnicode.h"

#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace nv::sdk {

namespace detail {

// Hands out integer ids for shared image records, and decodes a lazy record when Find first needs
// its pixels; size and depth queries answer from whichever form the record holds. Messages from
// libtiff and Leptonica pass through AddWarning to the current WarningScope of the calling thread,
// and are dropped when it has none. Page events take the same route but are also numbered, so a
// caller can take a mark and later ask what came after it.
void PixDeleter::operator()(Pix *p) const noexcept {
    if (p)
        pixDestroy(&p);
}

namespace {
ProcessSlot<ImageStore> g_imageStores;
} // namespace

ImageStore &ImageStore::Instance() {
    return g_imageStores.Get();
}

std::shared_ptr<ImageStore> SetImageStore(std::shared_ptr<ImageStore> Store) noexcept {
    return g_imageStores.Exchange(std::move(Store));
}

int32_t ImageStore::Add(std::shared_ptr<ImageRecord> Record) {
    std::lock_guard<std::mutex> g(lock_);
    // Checked before the increment, so next_ cannot overflow; 0 tells the caller that no id was
    // given.
    if (next_ == INT32_MAX)
        return 0; // identifiers are never reused: the store is exhausted
    int32_t id = next_++;
    images_.emplace(id, std::move(Record));
    return id;
}

std::shared_ptr<ImageRecord> ImageStore::Peek(int32_t Id) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = images_.find(Id);
    return it == images_.end() ? nullptr : it->second;
}

// Decodes after Peek has released lock_, so a slow page does not hold up other ids. A failed
// decode looks the same to the caller as an unknown id.
std::shared_ptr<ImageRecord> ImageStore::Find(int32_t Id) {
    auto r = Peek(Id);
    GdPictureStatus st;
    return r && Materialize(*r, st) ? r : nullptr;
}

bool Materialize(ImageRecord &R, GdPictureStatus &Status) {
    Status = GdPictureStatus::OK;
    // A record with neither pixels nor a decoder returns false with Status left at OK.
    if (R.Pixels || !R.Lazy)
        return R.Pixels != nullptr;
    PixPtr p = R.Lazy->Decode(Status);
    if (!p) {
        if (Status == GdPictureStatus::OK)
            Status = GdPictureStatus::GenericError;
        return false;
    }
    // Only a successful decode drops Lazy, so a failed one can be tried again. Once it is gone,
    // TiffWriteRecord has to encode the pixels instead of copying coded strips.
    R.Pixels = std::move(p);
    R.Lazy.reset();
    return true;
}

int32_t RecordWidth(const ImageRecord &R) noexcept {
    return R.Pixels ? pixGetWidth(R.Pixels.get()) : R.Lazy ? R.Lazy->Width() : 0;
}
int32_t RecordHeight(const ImageRecord &R) noexcept {
    return R.Pixels ? pixGetHeight(R.Pixels.get()) : R.Lazy ? R.Lazy->Height() : 0;
}
int32_t RecordBitDepth(const ImageRecord &R) noexcept {
    if (R.Pixels || !R.Lazy)
        return BitDepthOf(R.Pixels.get());
    const int d = R.Lazy->Depth();
    // Same rule as BitDepthOf, so the answer does not change on decoding: depth 32 with 3 samples
    // reports 24, with 4 samples 32.
    return d == 32 ? (R.Lazy->Spp() == 4 ? 32 : 24) : d;
}
uint32_t RecordPixelFormat(const ImageRecord &R) noexcept {
    switch (RecordBitDepth(R)) {
    case 1:
        return PixelFormat::Format1bppIndexed;
    case 8:
        return PixelFormat::Format8bppIndexed;
    case 24:
        return PixelFormat::Format24bppRgb;
    case 32:
        return PixelFormat::Format32bppArgb;
    default:
        return R.Pixels ? PixelFormatOf(R.Pixels.get()) : 0;
    }
}

bool ImageStore::Remove(int32_t Id) {
    std::shared_ptr<ImageRecord> rec;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = images_.find(Id);
        if (it == images_.end())
            return false;
        // Callers that got the record from Peek or Find keep it alive through their own reference.
        rec = std::move(it->second);
        images_.erase(it);
    }
    return true; // rec (pixels, open files) is freed outside the lock
}

size_t ImageStore::Count() {
    std::lock_guard<std::mutex> g(lock_);
    return images_.size();
}

// ---- Warnings ----

namespace {
// Per thread, so work on another thread needs its own scope; codeG4 opens one there and
// WriteOldest passes its warnings on.
thread_local WarningScope *t_scope = nullptr;

void tiffHandler(const char *module, const char *fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    AddWarning((module ? std::string(module) + ": " : std::string()) + buf);
}

void leptHandler(const char *msg) {
    std::string s(msg ? msg : "");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    AddWarning(std::move(s));
}
} // namespace

void AddWarning(std::string Text) {
    if (t_scope)
        t_scope->Add(std::move(Text));
}

void AddPageEvent(PageEventKind Kind, std::string Text) {
    if (t_scope)
        t_scope->AddEvent(Kind, std::move(Text));
}

size_t PageEventMark() noexcept {
    return t_scope ? t_scope->Added() : 0;
}

bool PageEventSince(size_t Mark, PageEventKind Kind) noexcept {
    // An event's number is the count including itself: with 3 events at the mark, the next is
    // number 4, and 4 > 3.
    return t_scope && t_scope->LastOf(Kind) > Mark;
}

std::vector<PageEvent> PageEventsSince(size_t Mark) {
    std::vector<PageEvent> out;
    if (!t_scope || Mark >= t_scope->Added())
        return out;
    const std::vector<PageEvent> &events = t_scope->Events();
    // The kept events are the earliest ones in order, so the mark is also the index of the first
    // newer event.
    if (Mark < events.size())
        out.assign(events.begin() + std::ptrdiff_t(Mark), events.end());
    // Kinds added since the mark past the events kept, and none of them among those.
    for (size_t k = 0; k < size_t(PageEventKind::Count); ++k) {
        const auto kind = PageEventKind(k);
        if (t_scope->LastOf(kind) > std::max(Mark, events.size()) &&
            std::none_of(out.begin(), out.end(),
                         [&](const PageEvent &e) { return e.Kind == kind; }))
            out.push_back(PageEvent{kind, "more page events than are kept"});
    }
    return out;
}

void AddPageEvents(const std::vector<PageEvent> &Events, uint64_t Source) {
    // FirstFrom records Source as it tests it, so repeated use of one source reports its events
    // once per scope.
    if (!t_scope || !t_scope->FirstFrom(Source))
        return;
    for (const PageEvent &e : Events)
        t_scope->AddEvent(e.Kind, e.Text);
}

void InstallMessageHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(tiffHandler);
        TIFFSetErrorHandler(tiffHandler);
        leptSetStderrHandler(leptHandler);
    });
}

// Scopes nest as a stack: they must end in reverse order on the thread that made them, or t_scope
// is left pointing to a dead scope.
WarningScope::WarningScope() : previous_(t_scope) {
    t_scope = this;
}
WarningScope::~WarningScope() {
    t_scope = previous_;
}
std::vector<std::string> WarningScope::Take() {
    return std::move(own_);
}
void WarningScope::Add(std::string Text) {
    if (own_.size() < 100)
        own_.push_back(std::move(Text));
}
bool WarningScope::FirstFrom(uint64_t Source) {
    return sources_.insert(Source).second;
}
void WarningScope::AddEvent(PageEventKind Kind, std::string Text) {
    // Counted even when the event is not kept below, so marks and PageEventSince stay exact past
    // the limit.
    lastOf_[size_t(Kind)] = ++added_;
    if (events_.size() < kMaxEvents)
        events_.push_back(PageEvent{Kind, Text});
    else
        ++untold_[size_t(Kind)];
    Add(std::move(Text));
}

FileIdentity FileIdentity::Of(const struct stat &St) noexcept {
    return FileIdentity{St.st_dev, St.st_ino, St.st_size, St.st_mtim, St.st_ctim};
}

// Size and both times are compared besides the inode, so a file rewritten in place counts as a
// different one.
bool FileIdentity::operator==(const FileIdentity &O) const noexcept {
    return Device == O.Device && Inode == O.Inode && Size == O.Size &&
           Modified.tv_sec == O.Modified.tv_sec && Modified.tv_nsec == O.Modified.tv_nsec &&
           Changed.tv_sec == O.Changed.tv_sec && Changed.tv_nsec == O.Changed.tv_nsec;
}

// Mixes the same fields that operator== compares, so equal identities hash alike; a field added to
// one belongs in both.
size_t FileIdentityHash::operator()(const FileIdentity &F) const noexcept {
    uint64_t h = 1469598103934665603ull;
    for (const uint64_t v :
         {uint64_t(F.Device), uint64_t(F.Inode), uint64_t(F.Size), uint64_t(F.Modified.tv_sec),
          uint64_t(F.Modified.tv_nsec), uint64_t(F.Changed.tv_sec), uint64_t(F.Changed.tv_nsec)})
        h = (h ^ v) * 1099511628211ull;
    return size_t(h);
}

std::string PathOf(const String &Path) {
    return StringToUtf8(Path);
}

bool WithinBudget(uint64_t Width, uint64_t Height) noexcept {
    if (Width == 0 || Height == 0)
        return false;
    // With both sides within 32 bits, the product below cannot overflow 64 bits.
    if (Width > UINT32_MAX || Height > UINT32_MAX)
        return false;
    return Width * Height <= PixelBudget();
}

int32_t BitDepthOf(Pix *P) noexcept {
    if (!P)
        return 0;
    int d = pixGetDepth(P);
    if (d == 32)
        return pixGetSpp(P) == 4 ? 32 : 24;
    return d;
}

uint32_t PixelFormatOf(Pix *P) noexcept {
    switch (BitDepthOf(P)) {
    case 1:
        return PixelFormat::Format1bppIndexed;
    case 4:
        return PixelFormat::Format4bppIndexed;
    case 8:
        return PixelFormat::Format8bppIndexed;
    case 16:
        return PixelFormat::Format16bppRgb555;
    case 24:
        return PixelFormat::Format24bppRgb;
    case 32:
        return PixelFormat::Format32bppArgb;
    default:
        return 0;
    }
}

// Takes ownership and returns an image of depth 1, 8 or 32 without a colormap, or null on failure.
PixPtr Normalize(PixPtr P) {
    if (!P)
        return P;
    Pix *p = P.get();
    // The colormap goes first, since until then the pixels are palette indices and the depth says
    // nothing about the colours.
    if (pixGetColormap(p)) {
        Pix *n = pixRemoveColormap(p, pixGetDepth(p) == 1 ? REMOVE_CMAP_TO_BINARY
                                                          : REMOVE_CMAP_BASED_ON_SRC);
        if (!n)
            return nullptr;
        P.reset(n);
        p = n;
    }
    int d = pixGetDepth(p);
    if (d == 1 || d == 8 || d == 32)
        return P;
    // Depths such as 2, 4 and 16 become 8-bit grey.
    Pix *n = (d == 24) ? pixConvert24To32(p) : pixConvertTo8(p, 0);
    if (!n)
        return nullptr;
    // Must precede the return, where P frees the old image that p points to.
    pixCopyResolution(n, p);
    return PixPtr(n);
}

} // namespace detail
} // namespace nv::sdk
