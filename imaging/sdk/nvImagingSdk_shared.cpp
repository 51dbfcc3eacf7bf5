// The parts of the SDK layer that the imaging area also uses in its own process while the
// SDK's libraries are not loaded (see ondemand/): the pixel budget and the work files.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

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

WorkFile::~WorkFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !work_.empty())
        ::unlink(work_.c_str());
}

bool WorkFile::Open() {
    std::string dir, base;
    auto slash = target_.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        base = target_;
    } else {
        dir = target_.substr(0, slash);
        base = target_.substr(slash + 1);
        if (dir.empty())
            dir = "/";
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r)
            r = uint64_t(reinterpret_cast<uintptr_t>(this)) ^
                uint64_t(attempt) * 0x9E3779B97F4A7C15ull;
        char suffix[40];
        snprintf(suffix, sizeof suffix, ".%016llx~~~", static_cast<unsigned long long>(r));
        std::string name = dir + "/." + base + suffix;
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            work_ = std::move(name);
            // The mode of the file it replaces, never a set-user or set-group bit: that file
            // may be another user's, the work file is this process's (root's, in an
            // administrator's run).
            struct stat st;
            if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                (void)::fchmod(fd_, st.st_mode & 0777);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool WorkFile::Commit(bool AlreadySynced) {
    if (work_.empty())
        return false;
    if (CommitBatch *batch = CommitBatch::Current()) {
        if (fd_ >= 0) {
            StartWriteback(fd_);
            const int rc = ::close(fd_);
            fd_ = -1;
            if (rc != 0)
                return false;
        }
        if (batch->Add(work_, target_)) {
            committed_ = true; // the batch renames or removes it
            return true;
        }
        AlreadySynced = false; // only its writing was started
    }
    if (fd_ >= 0) {
        if (::fsync(fd_) != 0) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        if (::close(fd_) != 0) {
            fd_ = -1;
            return false;
        }
        fd_ = -1;
    } else if (!AlreadySynced) {
        // The library closed the descriptor: flush by name.
        int fd = ::open(work_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }
    if (::rename(work_.c_str(), target_.c_str()) != 0)
        return false;
    committed_ = true;
    return true;
}

namespace {
thread_local CommitBatch *t_commitBatch = nullptr;
CommitBatch *&localCommitBatch() noexcept {
    return t_commitBatch;
}
std::atomic<CommitBatchSlot *> g_commitBatchSlot{&localCommitBatch};
constexpr size_t kMaxBatchedCommits = 64;

// Flushes a file by name; false on failure.
bool syncByName(const std::string &Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}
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

bool CommitBatch::Add(const std::string &Work, const std::string &Target) {
    if (!active_)
        return false;
    try {
        pending_.push_back({Work, Target});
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
    for (const Pending &p : pending_) {
        if (syncByName(p.Work) && ::rename(p.Work.c_str(), p.Target.c_str()) == 0)
            continue;
        ::unlink(p.Work.c_str());
        ok = false;
    }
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
