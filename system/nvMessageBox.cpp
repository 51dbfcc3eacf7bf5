// TnvMessageBox: console messages and terminal questions.
#include "system/nvMessageBox.h"

#include "foundation/nvUnicode.h"
#include "platform/nvConsole.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace nv {

namespace {

struct Button {
    const char *Word;
    int32_t Id;
};

std::vector<Button> buttonsOf(uint32_t Type) {
    using M = TnvMessageBox;
    switch (Type & 0x0F) {
    case 1:
        return {{"OK", M::IDOK}, {"Cancel", M::IDCANCEL}};
    case 2:
        return {{"Abort", M::IDABORT}, {"Retry", M::IDRETRY}, {"Ignore", M::IDIGNORE}};
    case 3:
        return {{"Yes", M::IDYES}, {"No", M::IDNO}, {"Cancel", M::IDCANCEL}};
    case 4:
        return {{"Yes", M::IDYES}, {"No", M::IDNO}};
    case 5:
        return {{"Retry", M::IDRETRY}, {"Cancel", M::IDCANCEL}};
    case 6:
        return {{"Cancel", M::IDCANCEL}, {"Try again", M::IDTRYAGAIN}, {"Continue", M::IDCONTINUE}};
    default:
        return {{"OK", M::IDOK}};
    }
}

std::string lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::mutex g_lock;
TnvMessageBoxTerminal g_terminal;

void writeStdout(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

} // namespace

TnvMessageBoxTerminal TnvMessageBox::SetTerminal(TnvMessageBoxTerminal Terminal) {
    std::lock_guard lock(g_lock);
    return std::exchange(g_terminal, std::move(Terminal));
}

void TnvMessageBox::ShowMessage(const String &Text, const String &Caption) {
    writeStdout(StringToUtf8(Caption) + ": " + StringToUtf8(Text) + "\n");
}

int32_t TnvMessageBox::MessageBox(const String &Text, const String &Caption, uint32_t Type) {
    // One question at a time: answers of two threads must not mix.
    std::lock_guard lock(g_lock);
    TnvMessageBoxTerminal term = g_terminal;
    if (!term.ReadLine) {
        if (!platform::stdin_is_terminal() || !platform::stdout_is_terminal())
            return 0;
        term.Write = writeStdout;
        term.ReadLine = [](std::string &line) { return platform::read_console_line(line); };
    }
    const std::vector<Button> buttons = buttonsOf(Type);
    std::string prompt = StringToUtf8(Caption) + ": " + StringToUtf8(Text) + "\n";
    for (size_t i = 0; i < buttons.size(); ++i) {
        const std::string w = buttons[i].Word;
        prompt += (i ? "/[" : "[") + w.substr(0, 1) + "]" + w.substr(1);
    }
    prompt += "? ";
    for (;;) {
        if (term.Write)
            term.Write(prompt);
        std::string line;
        if (!term.ReadLine(line))
            return 0;
        const std::string answer = lower(trim(line));
        if (answer.empty())
            continue;
        for (const Button &b : buttons) {
            const std::string w = lower(b.Word);
            if (answer == w || (answer.size() == 1 && answer[0] == w[0]))
                return b.Id;
        }
    }
}

} // namespace nv
