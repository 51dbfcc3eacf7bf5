#include "platform/nvConsole.h"

#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace nv::platform;

namespace {

TEST(ConsoleTest, WindowsAttributesMapToAnsiColours) {
    EXPECT_EQ(ansi_color_sequence(0x07), "\x1b[0;37;40m");  // grey on black
    EXPECT_EQ(ansi_color_sequence(0x0C), "\x1b[0;91;40m");  // bright red
    EXPECT_EQ(ansi_color_sequence(0x0A), "\x1b[0;92;40m");  // bright green
    EXPECT_EQ(ansi_color_sequence(0x1E), "\x1b[0;93;44m");  // yellow on blue
    EXPECT_EQ(ansi_color_sequence(0xF0), "\x1b[0;30;107m"); // black on white
}

// Runs f with stdin and stdout redirected to files (no terminal), returns what stdout got.
template <typename F> std::string without_terminal(F &&f) {
    std::fflush(stdout);
    const int saved_in = ::dup(0), saved_out = ::dup(1);
    const int in = ::open("/dev/null", O_RDONLY);
    char name[] = "/tmp/nvconsoleXXXXXX";
    const int out = ::mkstemp(name);
    ::dup2(in, 0);
    ::dup2(out, 1);
    f();
    std::fflush(stdout);
    ::dup2(saved_in, 0);
    ::dup2(saved_out, 1);
    ::close(saved_in);
    ::close(saved_out);
    ::close(in);
    std::string got;
    ::lseek(out, 0, SEEK_SET);
    char buf[256];
    ssize_t n;
    while ((n = ::read(out, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    ::close(out);
    ::unlink(name);
    return got;
}

TEST(ConsoleTest, WithoutTerminalNothingBlocksAndNoEscapesAreWritten) {
    int key = 0;
    bool pressed = true, line = true;
    std::string text = "x";
    const nv::platform::test::HeldUpMeter meter;
    const auto start = std::chrono::steady_clock::now();
    const std::string out = without_terminal([&] {
        set_console_title("NORVIK AUTOMATION BATCH PROCESSOR");
        set_console_text_attribute(0x0C);
        reset_console_text_attribute();
        key = wait_for_key();
        pressed = key_pressed();
        line = read_console_line(text);
    });
    // Nothing waits for a key or a line (a hang guard, the time this process was held up aside).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) + meter.held_up());
    EXPECT_EQ(key, -1);
    EXPECT_FALSE(pressed);
    EXPECT_FALSE(line);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(out, "");
}

} // namespace
