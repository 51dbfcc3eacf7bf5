// Child processes over posix_spawn, and the process table from /proc.
#include "platform/nvProcess.h"
#include "platform/nvFileIO.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts programs, waits for them, looks up running ones and converts between command-line text
// and argument lists. Starts go through the longer spawn_process; run_process and
// run_process_output follow it with wait_process, which reaps the child, while a direct caller of
// spawn_process has to wait for the pid itself. A failed start is reported as an errno value in
// error, and exit_code_of reduces a wait status to one number for the waiting functions.
// list_processes asks process_exists about each entry before keeping it.
extern char **environ;

namespace nv::platform {

namespace {

// Ignores case, so "Setup.CMD" matches. Shorter names are turned away first because size() - 4
// would wrap round.
bool ends_with_cmd(const std::string &s) {
    if (s.size() < 4)
        return false;
    std::string tail = s.substr(s.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".cmd";
}

// A child ended by a signal gives 128 plus its number, as shells do: SIGKILL (9) becomes 137, the
// same as a plain exit with 137.
int exit_code_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// The pointers lead into the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged while it is used. The closing null is what exec needs to find the end.
std::vector<char *> exec_vector(std::vector<std::string> &strings) {
    std::vector<char *> out;
    out.reserve(strings.size() + 1);
    for (std::string &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn_process(const SpawnRequest &req, int &error) {
    return spawn_process(req, error, -1, false);
}

pid_t spawn_process(const SpawnRequest &req, int &error, int stdout_fd, bool null_stdin) {
    error = 0;
    if (req.program.empty()) {
        error = ENOENT;
        return -1;
    }
    std::vector<std::string> argv;
    std::string path = req.program;
    // The script becomes the shell's first argument: "./job.cmd" with the argument "x" runs as
    // /bin/sh ./job.cmd x, so the file needs no execute permission.
    if (ends_with_cmd(req.program)) {
        path = "/bin/sh";
        argv.push_back(path);
    }
    argv.push_back(req.program);
    argv.insert(argv.end(), req.args.begin(), req.args.end());
    std::vector<char *> cargv = exec_vector(argv);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // File actions run in the child in the order added and before the exec, so a relative program
    // path containing a slash is looked up from work_dir.
    if (!req.work_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, req.work_dir.c_str());
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    // This flag silences standard error as well as giving the child an empty standard input.
    if (null_stdin) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Has to come after the dup2 above: closing from 3 upwards first would take stdout_fd away
    // before it was copied to standard output.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals survive an exec. Without the empty mask and the default actions,
    // a child of a thread that blocks SIGTERM could not be ended by it.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Group 0 means a new group whose id is the child's own pid.
    if (req.new_process_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const bool search = path.find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, path.c_str(), &actions, &attr, cargv.data(), environ)
                          : posix_spawn(&pid, path.c_str(), &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        error = rc;
        return -1;
    }
    return pid;
}

int wait_process(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            return exit_code_of(status);
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

// Polls without blocking, and at least once even for a timeout of 0. False means the child is
// still running: exit_code is untouched and the child must still be waited for. True with
// exit_code -1 also covers a pid that cannot be waited for, such as one already reaped.
bool wait_process_for(pid_t pid, int timeout_ms, int &exit_code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exit_code = exit_code_of(status);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            exit_code = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool run_process(const SpawnRequest &req, int &exit_code, int &error) {
    const pid_t pid = spawn_process(req, error);
    if (pid < 0)
        return false;
    exit_code = wait_process(pid);
    return true;
}

bool run_process_output(const SpawnRequest &req, int &exit_code, std::string &output, int &error,
                        size_t max_bytes) {
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    // The parent's write end is closed right after this, whether or not the start worked; while it
    // stayed open, the read loop would never see the end of the output.
    const pid_t pid = spawn_process(req, error, fds[1], true);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Output past max_bytes is read and dropped, since a child facing a full pipe would block
        // and never exit. With max_bytes 5000 and two reads of 4096, the second adds 904 bytes.
        if (output.size() < max_bytes)
            output.append(buf, std::min(static_cast<size_t>(n), max_bytes - output.size()));
    }
    ::close(fds[0]);
    exit_code = wait_process(pid);
    return true;
}

bool terminate_process(pid_t pid, bool force) {
    // kill takes 0 and negative pids as process groups or all processes, hence the check for a
    // positive one.
    return pid > 0 && ::kill(pid, force ? SIGKILL : SIGTERM) == 0;
}

bool process_exists(pid_t pid) {
    if (pid <= 0)
        return false;
    // EPERM means that the process is there but may not be signalled by this user.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    std::string stat;
    if (read_whole_file("/proc/" + std::to_string(pid) + "/stat", stat).failed())
        return true;
    // The program name stands in parentheses and may hold ')' itself, so the last one is sought:
    // in "12 (a) b) Z 1" the state letter is two places after it. Z marks an ended process not yet
    // reaped.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    DIR *d = ::opendir("/proc");
    if (!d)
        return out;
    while (const dirent *e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit))
            continue;
        ProcessEntry p;
        p.pid = static_cast<pid_t>(std::stol(n));
        char buf[4096];
        // The link cannot be read for kernel threads or, without the rights, for other users'
        // processes; these keep an empty exe_path and take their name from comm.
        const ssize_t len = ::readlink(("/proc/" + n + "/exe").c_str(), buf, sizeof buf - 1);
        if (len > 0) {
            p.exe_path.assign(buf, static_cast<size_t>(len));
            // The kernel appends this to the link once the program file has been removed or
            // replaced, as an update does; cutting it keeps path and name comparable.
            const std::string deleted = " (deleted)";
            if (p.exe_path.size() > deleted.size() &&
                p.exe_path.compare(p.exe_path.size() - deleted.size(), deleted.size(), deleted) ==
                    0)
                p.exe_path.resize(p.exe_path.size() - deleted.size());
            p.name = split_path(p.exe_path).name;
        } else if (read_whole_file("/proc/" + n + "/comm", p.name).done()) {
            while (!p.name.empty() && p.name.back() == '\n')
                p.name.pop_back();
        }
        if (process_exists(p.pid)) // ended children waiting to be reaped do not count
            out.push_back(std::move(p));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const ProcessEntry &a, const ProcessEntry &b) { return a.pid < b.pid; });
    return out;
}

uint64_t process_resident_bytes(pid_t pid) {
    std::string statm;
    if (pid <= 0 || read_whole_file("/proc/" + std::to_string(pid) + "/statm", statm).failed())
        return 0;
    const auto space = statm.find(' ');
    if (space == std::string::npos)
        return 0;
    try {
        // The second field counts resident pages: "1000 250 ..." with pages of 4096 bytes gives
        // 1024000.
        return std::stoull(statm.substr(space + 1)) *
               static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    } catch (const std::logic_error &) {
        // Statm without a number: no size to tell.
        return 0;
    }
}

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\')
                    ++n, ++i;
                // Backslashes are special only before a quote: each pair gives one, and an odd one
                // left over makes the quote literal. Three and a quote give \", while two and a
                // quote give one backslash and leave the quote to open or close quoting in the
                // next round.
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                // A doubled quote inside quotes stands for one literal quote, and quoting goes on.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

// The counterpart of split_command_line, which reads the result back as the same single argument.
// An empty argument becomes a pair of quotes, as it would vanish otherwise.
std::string quote_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known: before a quote they are
        // doubled and one more escapes it, so a\"b comes out as "a\\\"b".
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

} // namespace nv::platform
