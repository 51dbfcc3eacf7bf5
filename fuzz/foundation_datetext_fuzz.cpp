// Date and time texts: every reader of dates, times, time stamps and ISO 8601 texts answers
// any text with a value, its default or a library exception. The input's first line is the
// text (UTF-8, or UTF-16LE when the first byte is odd); further lines are formats.
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"
#include "fuzz/fuzz_input.h"

#include <vector>

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const bool wide = input.byte() & 1;
    const std::string_view line = input.line();
    const String text = wide ? fuzz::utf16le(line) : Utf8ToString(line);
    std::vector<String> formats;
    while (!input.empty() && formats.size() < 4)
        formats.push_back(Utf8ToString(input.line()));
    const std::vector<String> timeFormats(formats.rbegin(), formats.rend());

    TnvDateTime::StrToDate(text, -1);
    TnvDateTime::StrToDateExt(text, formats, -1);
    TnvDateTime::StrToTimeExt(text, formats, -1);
    TnvDateTime::StrToDateTimeExt(text, formats, timeFormats, -1);
    TnvDateTime::StrToDate_ISO(text);
    TnvDateTime::StrToDateTime_ISO(text);
    TTimeStamp stamp{};
    TnvDateTime::StrToTimeStamp(text, stamp);
    TDateTime dt = 0;
    TryStrToDate(text, dt);
    TryStrToTime(text, dt);
    TryStrToDateTime(text, dt);
    const auto raises = [](auto &&read) {
        try {
            read();
        } catch (const Exception &) {
        }
    };
    raises([&] { TnvDateTime::StrToDateTime_YYYYMMDD(text); });
    raises([&] { TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(text); });
    raises([&] { TnvDateTime::TimeStampStrToDateTime(text); });
    raises([&] { TnvDateTime::ISO8601ToDateTime(text, true); });
    raises([&] { Variant(text).AsDateTime(); });
    raises([&] { TnvTypes::StrToVarExt(text, uint16_t(varDate)); });
    return 0;
}
