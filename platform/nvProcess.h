// Child processes started with posix_spawn from an argument vector (never through a shell),
// their exit codes, and the process table read from /proc.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace nv::platform {

struct SpawnRequest {
    // The program: a path, or a bare name looked up in PATH. A file ending in ".cmd" (any case)
    // runs with /bin/sh.
    std::string program;
    std::vector<std::string> args; // the arguments after the program name, passed unchanged
    std::string work_dir;          // empty: the caller's current folder
    // The child leads a process group of its own (its pid is the group id), so that it and
    // whatever it starts can be signalled together with kill(-pid, ...).
    bool new_process_group = false;
};

// Starts the program. Returns the child's pid, or -1 with the errno value in error (ENOENT for
// a missing program). The child gets the caller's environment, no descriptors beyond 0-2,
// default signal handling and an empty signal mask.
pid_t spawn_process(const SpawnRequest &req, int &error);
// The same with the child's stdout on the given descriptor (-1: inherited) and, when
// null_stdin, its stdin from and its stderr to /dev/null.
pid_t spawn_process(const SpawnRequest &req, int &error, int stdout_fd, bool null_stdin);
// Pointers to the strings' characters, followed by a null pointer: the argument or environment
// vector of a spawn. They point into strings, which must outlive them unchanged.
std::vector<char *> exec_vector(std::vector<std::string> &strings);

// Waits for the child to end: its exit code, or 128 + n when signal n killed it; -1 when
// pid is no child of this process.
int wait_process(pid_t pid);
// Waits at most timeout_ms: true (and exit_code set) when the child has ended.
bool wait_process_for(pid_t pid, int timeout_ms, int &exit_code);
// Starts and waits: false (error set, exit_code untouched) when the program could not start.
bool run_process(const SpawnRequest &req, int &exit_code, int &error);

// Starts (stdin and stderr on /dev/null), collects the child's standard output (at most max_bytes;
// the rest is read and dropped) and waits. False (error set) when the program could not start.
bool run_process_output(const SpawnRequest &req, int &exit_code, std::string &output, int &error,
                        size_t max_bytes = 1 << 20);

// Sends SIGKILL (force) or SIGTERM; true when the signal was delivered.
bool terminate_process(pid_t pid, bool force = true);
// Whether a process with that id exists (zombies of our own children count as ended).
bool process_exists(pid_t pid);

struct ProcessEntry {
    pid_t pid = 0;
    std::string exe_path; // full program path; empty when not readable (another user's process)
    std::string name;     // the program's file name (from the path, else the kernel's name)
};
// Every running process of the system (zombies left out), in ascending pid order.
std::vector<ProcessEntry> list_processes();
// The resident set size of a process in bytes; 0 when it cannot be read.
uint64_t process_resident_bytes(pid_t pid);

// Splits a Windows-style command line into arguments: blanks and tabs separate outside double
// quotes; 2n backslashes before a quote give n backslashes and the quote toggles quoting,
// 2n+1 give n backslashes and a literal quote; "" inside quotes is a literal quote.
std::vector<std::string> split_command_line(std::string_view line);
// Quotes an argument so that split_command_line gives it back unchanged.
std::string quote_argument(std::string_view arg);

} // namespace nv::platform
