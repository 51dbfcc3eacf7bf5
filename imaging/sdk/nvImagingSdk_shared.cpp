// The parts of the SDK layer that the imaging area also uses in its own process while the
// SDK's libraries are not loaded (see ondemand/): the pixel budget and the work files.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace nv::sdk {

namespace {
// An A0 page (841 x 1189 mm) at 600 dpi: about 550 million pixels.
std::atomic<uint64_t> g_budget{uint64_t(19866) * 28087};
// The budget in force: this copy's, or the one of the process that loaded this code as a
// module, so that a process has one budget.
std::atomic<std::atomic<uint64_t> *> g_cell{&g_budget};
} // namespace

uint64_t PixelBudget() noexcept {
    return g_cell.load(std::memory_order_relaxed)->load(std::memory_order_relaxed);
}
uint64_t SetPixelBudget(uint64_t Pixels) noexcept {
    return g_cell.load(std::memory_order_relaxed)->exchange(Pixels, std::memory_order_relaxed);
}

namespace detail {

std::atomic<uint64_t> &PixelBudgetCell() noexcept {
    return *g_cell.load(std::memory_order_relaxed);
}
void SharePixelBudget(std::atomic<uint64_t> &Cell) noexcept {
    g_cell.store(&Cell, std::memory_order_relaxed);
}

WorkFile::WorkFile(std::string Target) : target_(std::move(Target)) {}

WorkFile::~WorkFile() = default; // an uncommitted work file goes with work_

bool WorkFile::Open() {
    const platform::PathParts place = platform::split_path(target_);
    work_ = platform::begin_replace(platform::hold_folder(place.folder), place.name,
                                    {.mode = 0666, .sync = true, .sync_folder = false});
    if (work_.failed())
        return false;
    name_ = work_.file_path();
    inFolder_ = work_.path_in_folder();
    return true;
}

void WorkFile::ReleaseFd() noexcept {
    (void)work_.release_fd();
}

bool WorkFile::Commit(bool AlreadySynced) {
    if (work_.failed())
        return false;
    if (CommitBatch *batch = CommitBatch::Current()) {
        if (work_.fd() >= 0) {
            StartWriteback(work_.fd());
            if (work_.close_file().failed())
                return false;
        }
        if (batch->Add(work_))
            return true;       // the batch renames or removes it
        AlreadySynced = false; // only its writing was started
    }
    return work_.finish(AlreadySynced).done();
}

namespace {
thread_local CommitBatch *t_commitBatch = nullptr;
CommitBatch *&localCommitBatch() noexcept {
    return t_commitBatch;
}
std::atomic<CommitBatchSlot *> g_commitBatchSlot{&localCommitBatch};
constexpr size_t kMaxBatchedCommits = 64;
} // namespace

CommitBatchSlot &LocalCommitBatchSlot() noexcept {
    return localCommitBatch;
}
void ShareCommitBatches(CommitBatchSlot *Slot) noexcept {
    g_commitBatchSlot.store(Slot, std::memory_order_relaxed);
}

void StartWriteback(int Fd) noexcept {
    (void)::sync_file_range(Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

CommitBatch::CommitBatch() {
    CommitBatch *&slot = g_commitBatchSlot.load(std::memory_order_relaxed)();
    if (!slot) {
        slot = this;
        active_ = true;
    }
}

CommitBatch::~CommitBatch() {
    (void)Finish();
    if (active_)
        g_commitBatchSlot.load(std::memory_order_relaxed)() = nullptr;
}

CommitBatch *CommitBatch::Current() noexcept {
    return g_commitBatchSlot.load(std::memory_order_relaxed)();
}

bool CommitBatch::Add(platform::Replacement &Work) {
    if (!active_)
        return false;
    try {
        pending_.push_back(std::move(Work));
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (pending_.size() >= kMaxBatchedCommits && !Finish())
        failed_ = true; // reported by the Finish that ends the batch
    return true;
}

bool CommitBatch::Finish() {
    // Each file is flushed before it is renamed; the flushes mostly find the data written
    // already (each file's writing was started when it was committed).
    bool ok = !failed_;
    for (platform::Replacement &p : pending_)
        ok = p.finish().done() && ok; // a failed one's work file is removed
    pending_.clear();
    failed_ = false;
    return ok;
}

GdPictureStatus WriteFileSafely(const std::string &Path, const std::function<bool(int Fd)> &Write) {
    if (Path.empty())
        return GdPictureStatus::InvalidParameter;
    WorkFile wf(Path);
    if (!wf.Open())
        return GdPictureStatus::CanNotCreateFile;
    if (!Write(wf.Fd()))
        return GdPictureStatus::GenericError;
    return wf.Commit() ? GdPictureStatus::OK : GdPictureStatus::CanNotCreateFile;
}

} // namespace detail

} // namespace nv::sdk
