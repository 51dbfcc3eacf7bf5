// TnvTools: desktop functions. A batch run has no window system; prompts use the terminal
// where one exists, and what needs a desktop reports failure.
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvConsole.h"
#include "system/nvToolsEvo2.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace nv {

bool TnvTools::PromptForCredentials(const String &Caption, const String &MessageText,
                                    String &UserName, String &Password) {
    if (!platform::stdin_is_terminal())
        return false;
    std::string header = StringToUtf8(Caption);
    if (!MessageText.empty())
        header += (header.empty() ? "" : "\n") + StringToUtf8(MessageText);
    if (!header.empty())
        std::printf("%s\n", header.c_str());
    std::printf("User name [%s]: ", StringToUtf8(UserName).c_str());
    std::fflush(stdout);
    std::string user, pass;
    if (!platform::read_console_line(user, true))
        return false;
    std::printf("Password: ");
    std::fflush(stdout);
    if (!platform::read_console_line(pass, false))
        return false;
    if (!user.empty())
        UserName = Utf8ToString(user);
    Password = Utf8ToString(pass);
    return true;
}

bool TnvTools::PushApplicationToFront() {
    return true;
}

String TnvTools::GetActiveWindowTitle() {
    return {};
}

int32_t TnvTools::ClearKeyboardBuffer() {
    if (!platform::stdin_is_terminal())
        return 0;
    int32_t count = 0;
    while (platform::key_pressed() && count < 1 << 20) {
        unsigned char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1)
            break;
        ++count;
    }
    return count;
}

bool TnvTools::TakeScreenShot(const String & /*JpegFileName*/, bool /*ActiveWindow*/,
                              const int32_t /*JpegQuality*/) {
    return false;
}

std::string TnvTools::BuildHTMLClipboardBuffer(const String &HtmlStr) {
    const std::string body = StringToUtf8(HtmlStr);
    const size_t length = 81 + body.size() + 2;
    std::string digits = std::to_string(length);
    if (digits.size() < 6)
        digits.insert(0, 6 - digits.size(), '0');
    std::string buf = "Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:000081\r\n"
                      "EndFragment:" +
                      digits + "\r\n";
    buf += body;
    buf += "\r\n";
    buf.push_back('\0');
    return buf;
}

bool TnvTools::CopyHTMLToClipBoard(const String & /*PlainStr*/, const String & /*HtmlStr*/) {
    throw EClipboardException(std::string_view("The clipboard is not available on this platform"));
}

} // namespace nv
