// Outside texts of the extraction tools: zone and point texts (from the processing service and
// the tree), enumeration texts, stored list texts and token classification answer any text
// with a value; a zone is either the zero rectangle or finite with Right = Left + Width. The
// text is UTF-8, or UTF-16LE when the first byte is odd.
#include "extraction/nvPluvexTools.h"
#include "foundation/nvUnicode.h"
#include "fuzz/fuzz_input.h"

#include <cmath>
#include <cstdlib>

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const String text = choice & 1 ? fuzz::utf16le(input.rest()) : Utf8ToString(input.rest());

    const TRelRect zone = TnvPluvexTools::ParsePluvexZoneStr(text);
    if (std::isnan(zone.Left) || std::isnan(zone.Width) || zone.Right != zone.Left + zone.Width ||
        zone.Bottom != zone.Top + zone.Height)
        std::abort();
    TnvPluvexTools::GetPluvexZoneStr(zone);
    TnvPluvexTools::GetPluvexPointStr(TnvPluvexTools::ParsePluvexPointStr(text));
    TnvPluvexTools::DynamicToTwips(zone, 12240, 15840);

    const auto business = TnvPluvexTools::GetPluvexBusinessFieldTypeFromStr(text, nvXBT_Undefined);
    const auto dataType = TnvPluvexTools::GetPluvexDataFieldTypeFromStr(text, nvDT_Undefined);
    if (business > nvXBT_MaterialNumber || dataType > nvDT_WWW_URL)
        std::abort();
    TnvPluvexTools::GetPluvexZoneTypeFromStr(text, nvXZT_Text);
    TnvPluvexTools::GetPluvexVerfierTypeFromStr(text, nvXVT_None);

    TnvStringTools::GetAttributes(text, TnvPageArea{nvPA_Undefined}, nvSG_Common);
    TnvStringTools::FixTypicalOCRRecognitionFaults(text, 50);
    TnvStringTools::RemoveSeparators(text, choice & 2, choice & 4, choice & 8);
    TnvStringTools::ExtractText(text);
    TnvStringTools::R8ListToConstArray(text);
    auto list = TnvStringTools::CreateSortedList();
    TnvStringTools::R8ListToStringList(text, *list, choice & 2, choice & 4);
    return 0;
}
