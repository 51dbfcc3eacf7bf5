// Number texts: every reader of whole numbers, decimals, currency, hex and typed texts answers
// any text with a value, its default or a library exception. The text is UTF-8, or UTF-16LE
// when the first byte is odd.
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrToFloatConverter.h"
#include "foundation/nvStrToIntegerConverter.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"
#include "fuzz/fuzz_input.h"

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const String text = choice & 1 ? fuzz::utf16le(input.rest()) : Utf8ToString(input.rest());
    const bool repair = choice & 2;

    const auto raises = [](auto &&read) {
        try {
            read();
        } catch (const Exception &) {
        }
    };
    raises([&] { TnvStrToFloatConverter::StrToFloat(text, 0, true, repair); });
    raises([&] { TnvStrToFloatConverter::StrToCurrency(text, 0, true, repair); });
    TnvStrToFloatConverter::CheckFloatString(text, repair);
    raises([&] { TnvStrToIntegerConverter::StrToInteger(text, 0, true, repair); });
    TnvStrToIntegerConverter::CheckIntegerString(text, repair);

    int32_t i32 = 0;
    int64_t i64 = 0;
    double d = 0;
    TryStrToInt(text, i32);
    TryStrToInt64(text, i64);
    TryStrToFloat(text, d);
    TryStrToCurr(text, i64);
    StrToIntDef(text, 0);
    StrToFloatDef(text, 0);
    TnvConversion::StrToInt(text, -1);
    TnvConversion::HexToInt(text, -1);
    TnvConversion::StrToBool(text);
    raises([&] { TnvConversion::StrToReal(text, true, 0); });
    raises([&] { TnvConversion::StrToFloat(text, true, 0); });
    raises([&] { TnvConversion::LocaleStrToFloat(text, true, 0, repair); });

    // Texts read as Variants of every numeric type.
    for (uint16_t vt : {varSmallint, varInteger, varSingle, varDouble, varCurrency, varBoolean,
                        varShortInt, varByte, varWord, varLongWord, varInt64, varUInt64})
        raises([&] { TnvTypes::StrToVarExt(text, vt); });
    raises([&] { Variant(text).AsInt64(); });
    raises([&] { Variant(text).AsDouble(); });
    return 0;
}
