// The console: colours and the window title as ANSI/xterm sequences, written only when the
// stream is a terminal, and key waits that never block a batch run without a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nv::platform {

bool stdin_is_terminal();
bool stdout_is_terminal();

// The ANSI sequence for a Windows console text attribute: bits 0-3 foreground (1 blue, 2 green,
// 4 red, 8 intensity), bits 4-7 background in the same layout.
std::string ansi_color_sequence(uint16_t attribute);
// Switches stdout's colours (only when stdout is a terminal).
void set_console_text_attribute(uint16_t attribute);
// Back to the terminal's default colours (only when stdout is a terminal).
void reset_console_text_attribute();
// Sets the terminal window's title (only when stdout is a terminal).
void set_console_title(std::string_view utf8_title);

// Waits for one key from a terminal in raw mode and returns its byte; with timeout_ms >= 0
// waits at most that long. Returns -1 at once when stdin is not a terminal or is at end of
// file, and -1 after a timeout.
int wait_for_key(int timeout_ms = -1);
// Whether a key is waiting on a terminal stdin (never blocks; false without a terminal).
bool key_pressed();
// Reads one line from a terminal with echo (without the line end), or with echo off for
// passwords. False at once when stdin is not a terminal, or at end of file.
bool read_console_line(std::string &line, bool echo = true);

} // namespace nv::platform
