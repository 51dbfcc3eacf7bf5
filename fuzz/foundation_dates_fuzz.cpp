// Date finding and cleaning over arbitrary text: every country set, both list kinds.
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

#include <cstddef>
#include <cstdint>

// Decodes the input once and drives the date searches, handing each result list on to the cleaning
// and newest-date calls, first with plain lists and then with hashed ones. Nothing is caught here,
// so any exception that escapes ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using nv::TnvStrings;
    const nv::String text =
        nv::Utf8ToString(std::string_view(reinterpret_cast<const char *>(data), size));
    nv::TStringList found, clean;
    TnvStrings::GetAllDatesW(text, u"%ALL%", true, found);
    TnvStrings::GetAllDatesW(text, u"us", false, found);
    TnvStrings::GetCleanDates(nv::OLD_AND_FUTURE, found);
    TnvStrings::GetCleanDateWideStringList(nv::NOT_IN_FUTURE, found, clean);
    TnvStrings::GetNewestDate(nv::IN_FUTURE, found);
    nv::THashedStringList hashed, hashedClean;
    TnvStrings::GetAllDatesW(text, u"de", true, hashed);
    TnvStrings::GetCleanDateHashedStringList(nv::OLD_AND_FUTURE, hashed, hashedClean);
    TnvStrings::GetNewestDate(nv::NOT_IN_FUTURE, false, hashed);
    // text is const, so the analyser gets a modifiable copy.
    nv::String token = text;
    nv::TnvStringAnalyser::FindType(token, false, false, 50, u"EUR", 1);
    return 0;
}
