// The tests' handle on their relay process (nv_test_relay, nvDbTestRelayMain.cpp): each call is
// a line to its standard input, answered by a line "ok[ <value>]" once it is done; and the
// frozen flow of a direct connection.
#include "nvDbTestRelay.h"

#include "platform/tests/test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

// The relay is started with this process's environment, and POSIX leaves it to the program to
// declare this variable.
extern char **environ;

namespace nv::db::test {

namespace {

// Writes all of Text to Fd; false when the reader is gone.
bool write_all(int Fd, const std::string &Text) {
    // A pipe may take only part of the text, so each turn goes on from the bytes already written;
    // a call interrupted by a signal is simply repeated.
    size_t done = 0;
    while (done < Text.size()) {
        const ssize_t n = ::write(Fd, Text.data() + done, Text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Two digits for each byte, high half first, so a line break becomes "0a" and cannot end the
// command line early. The bytes are read as unsigned because a negative char would index outside
// the digits.
std::string hex(const std::string &Bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : Bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace

TcpRelay::TcpRelay(int TargetPort) {
    // "in" becomes the relay's standard input and "out" its standard output. Close-on-exec keeps
    // these ends out of other child processes: a stray copy of the writing end would keep the
    // relay's input open after the destructor closed it.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("no pipe for the relay: ") + std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error(std::string("no pipe for the relay: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made in the child do not carry the close-on-exec flag, so just these two ends
    // survive the start of the program.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = NV_TEST_RELAY, target = std::to_string(TargetPort);
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(target.c_str()),
                    nullptr};
    // posix_spawn returns its error code instead of setting errno. The child's two ends are then
    // closed here, so that a read from the relay meets the end of the stream once the relay has
    // exited.
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        ::close(to_);
        ::close(from_);
        throw std::runtime_error("the relay " + program +
                                 " cannot be started: " + std::strerror(rc));
    }
    try {
        // An empty command sends nothing and only waits for the line the relay writes at its
        // start: "ok 40123" gives port 40123. Text that is no number throws as well and ends in
        // the handler below.
        port_ = std::stoi(ask(""));
    } catch (const std::exception &e) {
        ::close(to_);
        // The destructor does not run for a constructor that throws, so the process is killed and
        // reaped and both pipes are closed here.
        to_ = -1;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(from_);
        throw std::runtime_error(std::string("the relay did not start: ") + e.what());
    }
}

TcpRelay::~TcpRelay() {
    // The end of its input ends the relay; one that does not end is killed.
    if (to_ >= 0)
        ::close(to_);
    int status = 0;
    std::string where;
    if (!platform::test::WaitChild(pid_, std::chrono::seconds(30), status, &where))
        std::fprintf(stderr, "the relay process %d did not end within 30 s: killed (%s)\n",
                     static_cast<int>(pid_), where.c_str());
    ::close(from_);
}

// The lock is held from the command to its answer. Answers carry no mark of their question, so two
// threads asking at once could otherwise take each other's.
std::string TcpRelay::ask(const std::string &Command) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!Command.empty() && !write_all(to_, Command + "\n"))
        throw std::runtime_error("the relay process is gone (" + Command + ")");
    for (;;) {
        // A read may bring part of a line or more than one; what follows the line break stays in
        // read_ for the next call.
        const size_t end = read_.find('\n');
        if (end != std::string::npos) {
            const std::string line = read_.substr(0, end);
            read_.erase(0, end + 1);
            if (line.rfind("ok", 0) != 0)
                throw std::runtime_error("the relay says: " + line);
            // "ok 7" gives "7". A bare "ok" has two characters, for which substr(3) would throw,
            // so it gives an empty text.
            return line.size() > 3 ? line.substr(3) : std::string();
        }
        char buf[512];
        const ssize_t n = ::read(from_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the relay process is gone (" + Command + ")");
        read_.append(buf, static_cast<size_t>(n));
    }
}

std::string TcpRelay::through(const std::string &ConnectionString) const {
    // The upper-case copy serves the search only. It has the same length, so positions found in it
    // hold for the original, whose other text is kept as it was.
    std::string upper = ConnectionString;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = upper.find("PORT=");
    if (at == std::string::npos)
        return ConnectionString + ";Port=" + std::to_string(port_);
    // Five is the length of "PORT=". With relay port 40000, "Port=3306;Db=x" has its digits from 5
    // up to 9 and becomes "Port=40000;Db=x".
    size_t end = at + 5;
    while (end < ConnectionString.size() &&
           std::isdigit(static_cast<unsigned char>(ConnectionString[end])))
        ++end;
    return ConnectionString.substr(0, at + 5) + std::to_string(port_) +
           ConnectionString.substr(end);
}

void TcpRelay::cut(std::chrono::milliseconds Duration) {
    ask("cut " + std::to_string(Duration.count()));
}

bool TcpRelay::cutting() {
    return ask("cutting") == "1";
}

void TcpRelay::mute(bool On) {
    ask(std::string("mute ") + (On ? "1" : "0"));
}

std::vector<uint64_t> TcpRelay::open_flows() {
    // The numbers are separated by blanks; an empty answer gives an empty list.
    std::istringstream in(ask("flows"));
    std::vector<uint64_t> flows;
    for (uint64_t f = 0; in >> f;)
        flows.push_back(f);
    return flows;
}

void TcpRelay::freeze(uint64_t Flow, bool AnswersOnly) {
    ask("freeze " + std::to_string(Flow) + (AnswersOnly ? " 1" : " 0"));
}

void TcpRelay::end(uint64_t Flow) {
    ask("end " + std::to_string(Flow));
}

void TcpRelay::freeze_answers_after(const std::string &Request) {
    // The request may hold any bytes, so it travels as hex digits to fit the line protocol.
    ask("after " + hex(Request));
}

void TcpRelay::hold_new(bool On) {
    ask(std::string("hold ") + (On ? "1" : "0"));
}

void TcpRelay::thaw() {
    ask("thaw");
}

void TcpRelay::slow_start(std::chrono::milliseconds Delay) {
    ask("slow " + std::to_string(Delay.count()));
}

void TcpRelay::rate(int64_t BytesPerSecond) {
    ask("rate " + std::to_string(BytesPerSecond));
}

void TcpRelay::retarget(int TargetPort) {
    ask("retarget " + std::to_string(TargetPort));
}

size_t TcpRelay::holding() {
    return std::stoul(ask("holding"));
}

uint64_t TcpRelay::accepted() {
    return std::stoull(ask("accepted"));
}

uint64_t TcpRelay::taken() {
    return std::stoull(ask("taken"));
}

namespace {

// The descriptor of this process's TCP socket whose own port is Port; -1 when none.
int socket_of_port(int Port) {
    int found = -1;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (const dirent *e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        struct stat st {};
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        // "." and ".." would read as descriptor 0, hence the test of the name; the descriptor of
        // the listing itself is passed over too.
        if (e->d_name[0] == '.' || fd == ::dirfd(dir) || ::fstat(fd, &st) != 0 ||
            !S_ISSOCK(st.st_mode) ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            continue;
        const int port =
            a.ss_family == AF_INET    ? ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port)
            : a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port)
                                      : 0;
        if (port == Port)
            found = fd;
    }
    ::closedir(dir);
    return found;
}

} // namespace

FrozenFlow::FrozenFlow(int LocalPort) {
    const int fd = socket_of_port(LocalPort);
    if (fd < 0)
        throw std::runtime_error("no socket of port " + std::to_string(LocalPort));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("no socket pair");
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, parked_) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw std::runtime_error("no socket pair");
    }
    // The TCP socket goes in flight first, then its descriptor names the quiet pair.
    char byte = 0;
    iovec io{&byte, 1};
    // The buffer must be aligned for a cmsghdr. CMSG_SPACE counts the padding after the
    // descriptor, CMSG_LEN below does not.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    // The order matters: once sent, the message holds its own reference to the TCP socket, so dup3
    // can replace the descriptor without closing the connection. The number stays the same, and
    // its user notices nothing. A result of 1 is the one byte of data sent.
    if (::sendmsg(parked_[0], &m, 0) != 1 || ::dup3(pair[0], fd, O_CLOEXEC) < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        // Closes the parked pair, which the destructor would not do after a throw; quiet_ is still
        // -1 here.
        thaw();
        throw std::runtime_error("the flow cannot be frozen");
    }
    ::close(pair[0]);
    // This end must stay open: if it closed, a read on the connection's descriptor would see the
    // end of the stream instead of waiting.
    quiet_ = pair[1];
}

// Closing both parked ends discards the message in flight and with it the reference to the TCP
// socket. The -1 lets the destructor follow an explicit call without closing a number twice.
void FrozenFlow::thaw() noexcept {
    for (int *fd : {&quiet_, &parked_[0], &parked_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

} // namespace nv::db::test
