// Office documents to PDF through the office engine run headless as a child process. Every
// call gets its own profile and output folder (so calls never share an engine instance), a
// time limit and an address-space limit; the whole process group is ended afterwards.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "platform/nvFileIO.h"
#include "platform/nvPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nv::sdk::detail {

namespace {

constexpr int kTimeoutMs = 180 * 1000;
constexpr rlim_t kAddressSpace = rlim_t(8) << 30;

const char *engineBinary() {
    static const char *const candidates[] = {"/usr/bin/soffice", "/usr/bin/libreoffice",
                                             "/usr/lib/libreoffice/program/soffice"};
    for (const char *c : candidates)
        if (::access(c, X_OK) == 0)
            return c;
    return nullptr;
}

// A private folder removed with its content at the end of the scope, in the run's own scratch
// folder: in a $TMPDIR another user may change, that user could put a folder of theirs in its
// place, and the engine's output would be theirs.
struct ScratchDir {
    std::string Path;
    ScratchDir() {
        std::string tmpl;
        try {
            tmpl = platform::private_temp_dir("norvik") + "/nvoffXXXXXX";
        } catch (const std::exception &) {
            return; // no scratch folder: the conversion fails
        }
        if (::mkdtemp(tmpl.data()))
            Path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ec);
    }
};

// Waits for the child up to the time limit; false when it did not end in time.
bool waitFor(pid_t pid, int &status) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r;
        do
            r = ::poll(&p, 1, kTimeoutMs);
        while (r < 0 && errno == EINTR);
        ::close(pidfd);
        if (r == 0)
            return false;
        return ::waitpid(pid, &status, 0) == pid;
    }
    // No process descriptors: wait without a limit rather than not at all.
    return ::waitpid(pid, &status, 0) == pid;
}

// Copies the file's bytes, read through its descriptor (as many as it had at its open), into
// the new file Path.
bool copyInput(const InputFile &Source, const std::string &Path) {
    const int out = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    std::vector<char> buf(size_t(1) << 20);
    bool ok = true;
    off_t at = 0;
    while (ok && at < Source.Size()) {
        const size_t got = Source.ReadAt(buf.data(), buf.size(), at);
        ok = got > 0 && platform::write_all(out, buf.data(), got);
        at += off_t(got);
    }
    return ::close(out) == 0 && ok;
}

} // namespace

bool OfficeEngineAvailable() {
    return engineBinary() != nullptr;
}

GdPictureStatus RunOfficeEngine(const InputFile &Source,
                                const std::function<GdPictureStatus(const std::string &)> &Use) {
    const char *binary = engineBinary();
    if (!binary)
        return GdPictureStatus::NotImplemented;
    ScratchDir scratch;
    if (scratch.Path.empty())
        return GdPictureStatus::CanNotCreateFile;
    const std::string profile = "-env:UserInstallation=file://" + scratch.Path + "/profile";
    const std::string outdir = scratch.Path + "/out";
    // The engine names its output after the source; a copy under a plain name keeps odd
    // characters of the source name out of its command line and output name, and the engine
    // reads that copy in the private folder, never the caller's file by its name.
    const std::string ext = std::filesystem::path(Source.Path()).extension().string();
    const std::string input = scratch.Path + "/document" + ext;
    if (!copyInput(Source, input))
        return GdPictureStatus::GenericError;
    std::vector<std::string> args = {binary,          "--headless",  "--invisible", "--norestore",
                                     "--nolockcheck", "--nodefault", profile,       "--convert-to",
                                     "pdf",           "--outdir",    outdir,        input};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string home = "HOME=" + scratch.Path;
    std::vector<char *> envp = {const_cast<char *>(home.c_str()),
                                const_cast<char *>("PATH=/usr/bin:/bin"),
                                const_cast<char *>("LANG=C.UTF-8"), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0)
        return GdPictureStatus::GenericError;
    if (pid == 0) {
        // Child: own process group (to end the engine's helpers too), limits, no terminal.
        ::setpgid(0, 0);
        rlimit as{kAddressSpace, kAddressSpace};
        ::setrlimit(RLIMIT_AS, &as);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execve(binary, argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    int status = 0;
    const bool ended = waitFor(pid, status);
    ::kill(-pid, SIGKILL);
    if (!ended) {
        ::waitpid(pid, &status, 0);
        AddWarning("office engine timed out on " + Source.Path());
        return GdPictureStatus::Aborted;
    }
    const std::string produced = outdir + "/document.pdf";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ::access(produced.c_str(), R_OK) != 0)
        return GdPictureStatus::PdfGenericError;
    return Use(produced);
}

GdPictureStatus RunOfficeToPdf(const InputFile &Source, const std::string &Target) {
    return RunOfficeEngine(Source, [&Target](const std::string &Produced) {
        // Into place through a work file beside the target, so the target is whole or
        // untouched.
        WorkFile work(Target);
        if (!work.Open())
            return GdPictureStatus::CanNotCreateFile;
        const int in = ::open(Produced.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return GdPictureStatus::GenericError;
        const bool good = platform::copy_data(in, work.Fd()).done();
        ::close(in);
        if (!good)
            return GdPictureStatus::GenericError;
        return work.Commit() ? GdPictureStatus::OK : GdPictureStatus::CanNotCreateFile;
    });
}

} // namespace nv::sdk::detail
