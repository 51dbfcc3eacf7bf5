// The console on a terminal: ANSI colours, xterm title, raw key reads.
#include "platform/nvConsole.h"

#include <cstdio>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace nv::platform {

namespace {

// Sends escape sequences to stdout and reads keys or lines from a terminal's stdin. Sequences
// bypass stdio and go straight to the descriptor, resuming after a partial write and dropping the
// rest on an error. The key functions hold a RawMode for one call, so the saved settings return on
// every way out; read_console_line stays in line mode and switches echo itself.
void write_stdout(std::string_view s) {
    std::fflush(stdout); // keep the order with text written through stdio
    while (!s.empty()) {
        const ssize_t w = ::write(STDOUT_FILENO, s.data(), s.size());
        if (w <= 0)
            return;
        s.remove_prefix(static_cast<size_t>(w));
    }
}

// Windows colour bits (1 blue, 2 green, 4 red) to the ANSI colour index (1 red, 2 green, 4 blue).
int ansi_index(unsigned bits) {
    // Green is 2 in both layouts and passes through; red and blue trade places.
    return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0);
}

// Puts a terminal into raw mode for the object's lifetime.
class RawMode {
public:
    explicit RawMode(bool echo) {
        ok_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!ok_)
            return;
        termios raw = saved_;
        // Without ICANON a key arrives before Enter is pressed; signal keys such as Ctrl+C still
        // work.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        if (!echo)
            raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RawMode() {
        if (ok_)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }

private:
    termios saved_{};
    bool ok_ = false;
};

} // namespace

bool stdin_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}
bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::string ansi_color_sequence(uint16_t attribute) {
    const unsigned fg = attribute & 0x0F, bg = (attribute >> 4) & 0x0F;
    // 0x1E gives fg 14 and bg 1: 90 + 3 and 40 + 4, so "\x1b[0;93;44m".
    const int fg_code = ((fg & 8) ? 90 : 30) + ansi_index(fg);
    const int bg_code = ((bg & 8) ? 100 : 40) + ansi_index(bg);
    return "\x1b[0;" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
}

void set_console_text_attribute(uint16_t attribute) {
    if (stdout_is_terminal())
        write_stdout(ansi_color_sequence(attribute));
}

void reset_console_text_attribute() {
    if (stdout_is_terminal())
        write_stdout("\x1b[0m");
}

void set_console_title(std::string_view utf8_title) {
    if (!stdout_is_terminal())
        return;
    std::string seq = "\x1b]0;";
    // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and turn
    // into spaces.
    for (char c : utf8_title) // control characters would end or break the sequence
        seq.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    seq += "\x07";
    write_stdout(seq);
}

int wait_for_key(int timeout_ms) {
    if (!stdin_is_terminal())
        return -1;
    RawMode raw(false);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r <= 0)
        return -1;
    unsigned char c = 0;
    // Unsigned, so byte 0xFF returns 255 and not -1.
    return ::read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

bool key_pressed() {
    if (!stdin_is_terminal())
        return false;
    // In line mode poll would report nothing until Enter; the key stays unread for a later
    // wait_for_key.
    RawMode raw(false);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool read_console_line(std::string &line, bool echo) {
    line.clear();
    if (!stdin_is_terminal())
        return false;
    termios saved{};
    const bool restore = !echo && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    bool got = false;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        got = true;
        if (c == '\n')
            break;
        if (c != '\r')
            line.push_back(c);
    }
    if (restore) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the cursor is still on the prompt's line.
        write_stdout("\n");
    }
    // An empty line still counts as read: true with line empty.
    return got;
}

} // namespace nv::platform
