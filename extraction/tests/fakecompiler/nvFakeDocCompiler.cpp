// A stand-in document compiler for the tests of the compiler call. It records its arguments in
// SOURCE.argv and its pid in SOURCE.pid, then acts by the words on the first line of the source
// file (comma-separated): none (no result), exit3, deletesource, logs (one line of each kind and
// a malformed one), hang (with a child, both waiting for a signal), stubborn (SIGTERM ignored),
// midnight (waits on SOURCE.started / SOURCE.go, then logs into the files of several dates),
// temporary (first leaves a temporary result beside the target, as a compiler ended while it
// writes its result does), exit2 (a result of which some pages are incomplete), fifolog (a
// FIFO in place of the day's log), linklog (in its place a symbolic link of the user nobody,
// when this runs as root, to SOURCE.outside, a file of log lines beside the source).
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string value_of(int argc, char **argv, const std::string &name) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(name, 0) == 0)
            return a.substr(name.size());
    }
    return {};
}

std::string date_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// A line in the log-line layout: time stamp, address padded to 15, type padded with dots.
std::string log_line(const std::string &type, const std::string &msg) {
    std::string t = type.substr(0, 10);
    t.append(10 - t.size(), '.');
    return "13.12.26 09:15:00-000 localhost       " + t + ": " + msg + "\r\n";
}

void wait_forever() {
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv) {
    const std::string source = value_of(argc, argv, "--source=");
    const std::string target = value_of(argc, argv, "--target=");
    const std::string logbase = value_of(argc, argv, "--logfile=");
    {
        std::ofstream rec(source + ".argv", std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            rec << argv[i] << '\n';
        std::ofstream pid(source + ".pid", std::ios::binary | std::ios::trunc);
        pid << ::getpid() << '\n';
    }
    std::string mode;
    {
        std::ifstream in(source, std::ios::binary);
        std::getline(in, mode);
    }
    const auto has = [&](const char *word) {
        return ("," + mode + ",").find("," + std::string(word) + ",") != std::string::npos;
    };
    if (has("temporary")) { // as the compiler names the temporary of its result
        const size_t slash = target.rfind('/') + 1;
        std::ofstream(target.substr(0, slash) + "." + target.substr(slash) + ".tmp-Xy12Za")
            << "half";
    }
    if (has("stubborn"))
        std::signal(SIGTERM, SIG_IGN);
    if (has("hang")) {
        if (::fork() == 0)
            wait_forever();
        wait_forever();
    }
    if (has("midnight")) {
        ::close(::open((source + ".started").c_str(), O_WRONLY));
        const int go = ::open((source + ".go").c_str(), O_RDONLY);
        char c;
        while (::read(go, &c, 1) > 0) {
        }
        ::close(go);
        const std::time_t now = std::time(nullptr);
        for (int d = -1; d <= 3; ++d) {
            const std::string date = date_text(now + d * 86400);
            std::ofstream log(logbase + "-" + date + ".txt", std::ios::binary | std::ios::app);
            log << log_line("warning", "line of " + date);
        }
    }
    const std::string today = logbase + "-" + date_text(std::time(nullptr)) + ".txt";
    if (has("fifolog"))
        ::mkfifo(today.c_str(), 0666);
    if (has("linklog")) {
        std::ofstream(source + ".outside", std::ios::binary) << log_line("error", "outside");
        if (::symlink((source + ".outside").c_str(), today.c_str()) == 0 && ::geteuid() == 0)
            ::lchown(today.c_str(), 65534, 65534);
    }
    if (has("logs")) {
        std::ofstream log(logbase + "-" + date_text(std::time(nullptr)) + ".txt",
                          std::ios::binary | std::ios::app);
        log << log_line("info", "fake info") << log_line("warning", "fake warning")
            << log_line("error", "fake error") << "garbage without a time stamp\r\n"
            << log_line("debug", "fake debug");
    }
    if (!has("none")) {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << "fake result";
    }
    if (has("deletesource"))
        std::remove(source.c_str());
    return has("exit3") ? 3 : has("exit2") ? 2 : 0;
}
