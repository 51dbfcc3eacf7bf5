// Another user to act as, for the tests of work in folders another user may write (the tests
// run as root): a child process of that user that does one thing, or one that keeps doing it
// until stopped; and what a folder tree holds, to show that nothing in it changed.
#pragma once

#include "platform/tests/test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace nv::platform::test {

// The unprivileged user (and group) the tests act as when they need another user than root:
// nobody, who stands for an installation's service user.
constexpr uid_t kOtherUser = 65534;

// Becomes kOtherUser (its group alone, no supplementary groups); false when it cannot.
inline bool BecomeOtherUser() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
           ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

// The calling thread's file operations (its file-system user and group) as User for the scope;
// nothing changes for a process that is not root.
class FilesAs {
public:
    explicit FilesAs(uid_t User)
        : gid_(::setfsgid(User)), uid_(static_cast<uid_t>(::setfsuid(User))) {}
    ~FilesAs() {
        ::setfsuid(uid_);
        ::setfsgid(gid_);
    }
    FilesAs(const FilesAs &) = delete;
    FilesAs &operator=(const FilesAs &) = delete;

private:
    gid_t gid_;
    uid_t uid_;
};

// The folder Path read-only for the calling thread for the scope, root's thread too: mode 0555,
// and the thread without the capabilities that let root write in it all the same
// (CAP_DAC_OVERRIDE, CAP_FOWNER). A name there cannot be made, renamed or removed meanwhile.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string Path) : path_(std::move(Path)) {
        struct stat st {};
        mode_ = ::stat(path_.c_str(), &st) == 0 ? st.st_mode & 07777 : 0755;
        ::chmod(path_.c_str(), 0555);
        if (::syscall(SYS_capget, &head_, caps_) != 0)
            return;
        __user_cap_data_struct less[2] = {caps_[0], caps_[1]};
        less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER));
        dropped_ = ::syscall(SYS_capset, &head_, less) == 0;
    }
    ~ReadOnlyFolder() {
        if (dropped_)
            ::syscall(SYS_capset, &head_, caps_);
        ::chmod(path_.c_str(), mode_);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    std::string path_;
    mode_t mode_ = 0755;
    __user_cap_header_struct head_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps_[2] = {};
    bool dropped_ = false;
};

// Runs what in a forked child as kOtherUser; returns what the child wrote to its text, or why it
// could not become that user or ended otherwise. what must end normally: the child ends right
// after it.
inline std::string RunAsOtherUser(const std::function<std::string()> &what) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "no fork";
    }
    if (child == 0) {
        ::close(fds[0]);
        std::string text = "cannot become the other user";
        if (BecomeOtherUser())
            text = what();
        const bool sent =
            ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    std::string where;
    if (!WaitChild(child, std::chrono::seconds(120), status, &where))
        return text + " (the child did not end; it was at: " + where + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return text + " (the child ended with status " + std::to_string(status) + ")";
    return text;
}

// A child process of kOtherUser that calls step again and again until the object goes (it is
// killed then): the other side of a race. step must use system calls alone.
class OtherUserLoop {
public:
    explicit OtherUserLoop(const std::function<void()> &step) {
        child_ = ::fork();
        if (child_ == 0) {
            if (!BecomeOtherUser())
                ::_exit(1);
            for (;;)
                step();
        }
    }
    ~OtherUserLoop() {
        if (child_ <= 0)
            return;
        ::kill(child_, SIGKILL);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    OtherUserLoop(const OtherUserLoop &) = delete;
    OtherUserLoop &operator=(const OtherUserLoop &) = delete;
    bool Started() const { return child_ > 0; }

private:
    pid_t child_ = -1;
};

// What a tree holds, entry by entry (never following a link): kind, owner, group, mode, link
// count, and the content of files or the target of links. Equal before and after: nothing in it
// changed owner, mode or content, and nothing was removed or added.
inline std::map<std::string, std::string> TreeState(const std::string &Root) {
    std::map<std::string, std::string> out;
    const auto describe = [](const std::filesystem::path &p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return std::string("gone");
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                        std::to_string(st.st_gid) + " x" + std::to_string(st.st_nlink);
        std::error_code ec;
        if (S_ISLNK(st.st_mode)) {
            d += " -> " + std::filesystem::read_symlink(p, ec).string();
        } else if (S_ISREG(st.st_mode)) {
            std::string text(static_cast<size_t>(st.st_size), '\0');
            const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                const ssize_t n = ::read(fd, text.data(), text.size());
                text.resize(n > 0 ? static_cast<size_t>(n) : 0);
                ::close(fd);
            }
            d += " [" + text + "]";
        }
        return d;
    };
    out[Root] = describe(Root);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out[it->path().string()] = describe(it->path());
    return out;
}

} // namespace nv::platform::test
