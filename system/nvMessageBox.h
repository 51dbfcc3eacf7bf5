// TnvMessageBox: message boxes for a program without a desktop. A message is written to the
// console; a question is asked on the terminal when stdin and stdout are one, and is answered
// "no button" (0) at once when they are not, so a run without a terminal never waits.
#pragma once

#include "foundation/nvBase.h"
#include "platform/nvProcessState.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace nv {

// The terminal a question is asked on: Write shows text, ReadLine reads one answer (false at
// the end of input).
struct TnvMessageBoxTerminal {
    std::function<void(std::string_view Utf8)> Write;
    std::function<bool(std::string &Utf8Line)> ReadLine;
};

struct TnvMessageBox {
    TnvMessageBox() = delete;

    // The identifiers of the buttons (those of the Windows message box).
    static constexpr int32_t IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5,
                             IDYES = 6, IDNO = 7, IDTRYAGAIN = 10, IDCONTINUE = 11;

    // Writes Caption + ": " + Text and a line end to standard output; never waits.
    static void ShowMessage(const String &Text, const String &Caption);
    // Asks on the terminal with the buttons of Type's low four bits (0 OK, 1 OK/Cancel,
    // 2 Abort/Retry/Ignore, 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel, 6 Cancel/Try
    // again/Continue) until an answer names one (its first letter or its word, in any case);
    // the identifier of that button. 0 without a terminal or at the end of its input.
    static int32_t MessageBox(const String &Text, const String &Caption, uint32_t Type);

    // Replaces the process's terminal (tests: ScopedMessageBoxTerminal); an empty ReadLine
    // restores it. Returns the terminal installed before.
    static TnvMessageBoxTerminal SetTerminal(TnvMessageBoxTerminal Terminal);
};

// Installs a terminal for message boxes until the end of the scope, then the one in use before.
using ScopedMessageBoxTerminal =
    ScopedProcessState<TnvMessageBoxTerminal, &TnvMessageBox::SetTerminal>;

} // namespace nv
