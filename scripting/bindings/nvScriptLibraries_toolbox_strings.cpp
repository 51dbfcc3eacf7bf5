// TnvStrings for scripts: list parameters are the script's own TStringList objects.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"

#include "foundation/nvStrings.h"
#include "scripting/bindings/nvScriptLibraries_toolbox_internal.h"
#include "scripting/engine/BindingTyped.h"

namespace nv {

namespace {

// A character set from a script: the characters of a text, or an array of characters or
// character codes; codes above 255 are not in any set.
TnvCharSet strings_charset_of(const Variant &v) {
    // Starts as the empty set and is returned that way for an Unassigned or Null value and for an
    // empty array or text.
    TnvCharSet set;
    // Adds one element to the set. It serves both a single value and each element of an array, so
    // the two follow the same rules: the array {"AB", 48} yields the codes 65, 66 and 48.
    auto add = [&set](const Variant &e) {
        // Text is tested first, so digits in a text count as characters: "65" adds the codes 54
        // and 53, while the number 65 adds the single code 65.
        if (e.IsString()) {
            for (Char ch : VarToStr(e))
                if (ch < 256)
                    set.set(ch);
        } else if (const int32_t code = e.AsInteger(); code >= 0 && code < 256) {
            // The test before this keeps negative codes out too; without it, -1 would turn into a
            // huge index when converted to size_t.
            set.set(size_t(code));
        }
    };
    // Deref follows a Variant that refers to another one, so the tests below see the value itself
    // and not the reference.
    const Variant &d = v.Deref();
    if (d.IsArray()) {
        // The bounds are taken from the array, as a script array need not start at 0. Only the
        // first dimension is walked, and for an empty array the upper bound lies below the lower
        // one, so the loop does not run.
        for (int32_t i = VarArrayLowBound(d, 1), hi = VarArrayHighBound(d, 1); i <= hi; ++i)
            add(VarArrayGet(d, {i}));
    } else if (!d.IsEmpty() && !d.IsNull()) {
        // A value that is not an array is treated like an array with one element. Unassigned and
        // Null never get here, so neither can be taken for a text or for code 0.
        add(d);
    }
    return set;
}

// The bytes of a byte array from a script: an array of numbers, or the bytes of a text.
TbyteArray strings_bytes_of(const Variant &v) {
    // As in strings_charset_of, a reference is resolved before the kind of value is tested.
    const Variant &d = v.Deref();
    TbyteArray out;
    if (d.IsArray()) {
        // The cast to uint8_t keeps the low eight bits of each number instead of rejecting large
        // ones: 255 stays 255, 256 becomes 0, 300 becomes 44 and -1 becomes 255. Unlike in
        // strings_charset_of, an element out of range still yields a byte, so the result has one
        // byte per array element.
        for (int32_t i = VarArrayLowBound(d, 1), hi = VarArrayHighBound(d, 1); i <= hi; ++i)
            out.push_back(uint8_t(VarArrayGet(d, {i}).AsInteger()));
    } else if (!d.IsEmpty() && !d.IsNull()) {
        // A single value goes through its ANSI text, so a lone number is not taken as one byte
        // value; to pass the byte 65, a script needs an array that holds 65. Characters are bytes
        // here only after the conversion to AnsiString.
        const AnsiString s = d.AsAnsiString();
        out.assign(s.begin(), s.end());
    }
    return out;
}

// Fills the script class TnvStrings. Most entries are direct bindings, but there are three kinds
// of exception. Functions that return a C++ record get a lambda that builds a script record,
// functions on character sets, byte arrays or date arrays convert to or from Variants, and
// functions on hashed lists work on temporary copies. Functions of TnvStringsCompress and
// TnvStringLists are registered in the same script class near the end, so a new name must be
// unique among all three C++ classes unless it is meant as an overload.
void Strings_members([[maybe_unused]] engine::Library &l, engine::ClassDef &c) {
    using engine::Static;
    using engine::StaticDate;
    c.AddClassMethod(u"EqualsW", Static<&TnvStrings::EqualsW>{});
    c.AddClassMethod(u"EqualsAnsi", Static<&TnvStrings::EqualsAnsi>{});
    c.AddClassMethod(u"BeginWith", Static<&TnvStrings::BeginWith>{});
    c.AddClassMethod(u"BeginWithA", Static<&TnvStrings::BeginWithA>{});
    c.AddClassMethod(u"EndsWith",
                     Static<static_cast<bool (*)(const String &, const String &, bool)>(
                         &TnvStrings::EndsWith)>{});
    // The second parameter is a list here and a single String in the first form. Both forms have
    // three parameters, so it is the kind of the second argument that separates them.
    c.AddClassMethodOverload(u"EndsWith",
                             Static<static_cast<bool (*)(const String &, const TStrings &, bool)>(
                                 &TnvStrings::EndsWith)>{});
    c.AddClassMethod(u"EndsWithA", Static<&TnvStrings::EndsWithA>{});
    c.AddClassMethod(u"Contains", Static<&TnvStrings::Contains>{});
    c.AddClassMethod(u"ContainsBetween", Static<&TnvStrings::ContainsBetween>{});
    c.AddClassMethod(u"IsEmptyW", Static<&TnvStrings::IsEmptyW>{});
    c.AddClassMethod(u"IsNotEmptyW", Static<&TnvStrings::IsNotEmptyW>{});
    c.AddClassMethod(u"IsEmptyA", Static<&TnvStrings::IsEmptyA>{});
    c.AddClassMethod(u"IsNotEmptyA", Static<&TnvStrings::IsNotEmptyA>{});
    c.AddClassMethod(u"IsLengthBiggerAsW", Static<&TnvStrings::IsLengthBiggerAsW>{});
    // The unusual spelling is the name scripts call, as with RemoveMoreThenOn and GetDezimalSign
    // below. The quoted names have to stay as they are even if the C++ functions are renamed.
    c.AddClassMethod(u"IsLenghtSmallerAsW", Static<&TnvStrings::IsLenghtSmallerAsW>{});
    c.AddClassMethod(u"IsNotValid", Static<&TnvStrings::IsNotValid>{});
    c.AddClassMethod(u"StrCompW", Static<&TnvStrings::StrCompW>{});
    c.AddClassMethod(u"PosW", Static<&TnvStrings::PosW>{});
    c.AddClassMethod(u"PosA", Static<&TnvStrings::PosA>{});
    c.AddClassMethod(u"GetLastPosW", Static<&TnvStrings::GetLastPosW>{});
    // This form has one int before the two bool parameters and the next one has two, so they
    // differ in argument count, four against five.
    c.AddClassMethod(u"SubStringW", Static<static_cast<String (*)(const String &, int, bool, bool)>(
                                        &TnvStrings::SubStringW)>{});
    c.AddClassMethodOverload(u"SubStringW",
                             Static<static_cast<String (*)(const String &, int, int, bool, bool)>(
                                 &TnvStrings::SubStringW)>{});
    // The two SubStringA forms are registered with the longer one first, the reverse of SubStringW
    // above.
    c.AddClassMethod(u"SubStringA",
                     Static<static_cast<AnsiString (*)(const AnsiString &, int, int, bool, bool)>(
                         &TnvStrings::SubStringA)>{});
    c.AddClassMethodOverload(
        u"SubStringA", Static<static_cast<AnsiString (*)(const AnsiString &, int, bool, bool)>(
                           &TnvStrings::SubStringA)>{});
    // The search result as the script record TBetweenSearchResult.
    const engine::ClassDef *between =
        &l.AddRecord(u"TBetweenSearchResult", {u"ResultString", u"BeginPos", u"EndPos"});
    // Written as a lambda because the result is a TBetweenSearchResult, which a script can only
    // receive as a record. The 5 must match the highest argument index used below, which is 4.
    c.AddClassMethod(u"GetBetweenW", 5, [between](engine::CallContext &ctx) {
        const TBetweenSearchResult r = TnvStrings::GetBetweenW(
            ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1), ctx.GetInputArgAsString(2),
            ctx.GetInputArgAsInteger(3), ctx.GetInputArgAsInteger(4));
        // The three values must follow the field order given to AddRecord, as MakeRecord stores
        // them by position. It also resizes the list to the number of declared fields, so a value
        // left out here would show up as an Unassigned field and not as an error.
        ctx.ReturnOutputArg(toolbox_binding::MakeRecord(
            between, {Variant(r.ResultString), Variant(r.BeginPos), Variant(r.EndPos)}));
    });
    // The form with three arguments returns the found text as a plain String, without positions. A
    // script that needs BeginPos or EndPos has to use the form with five.
    c.AddClassMethodOverload(
        u"GetBetweenW",
        Static<static_cast<String (*)(const String &, const String &, const String &)>(
            &TnvStrings::GetBetweenW)>{});
    c.AddClassMethod(u"GetCharsBeforeString", Static<&TnvStrings::GetCharsBeforeString>{});
    c.AddClassMethod(u"GetLastWords", Static<&TnvStrings::GetLastWords>{});
    c.AddClassMethod(u"GetLastElement", Static<&TnvStrings::GetLastElement>{});
    c.AddClassMethod(u"ClearIfNotValid",
                     Static<static_cast<String (*)(const String &, const TStrings &, bool, bool)>(
                         &TnvStrings::ClearIfNotValid)>{});
    // Two String parameters stand where the first form has one list, so this form takes five
    // arguments instead of four.
    c.AddClassMethodOverload(
        u"ClearIfNotValid",
        Static<static_cast<String (*)(const String &, const String &, const String &, bool, bool)>(
            &TnvStrings::ClearIfNotValid)>{});
    c.AddClassMethod(u"ReplaceW",
                     Static<static_cast<String (*)(const String &, const String &, const String &)>(
                         &TnvStrings::ReplaceW)>{});
    c.AddClassMethodOverload(
        u"ReplaceW",
        Static<static_cast<String (*)(const String &, const String &, const String &, bool)>(
            &TnvStrings::ReplaceW)>{});
    c.AddClassMethod(u"ReplaceA", Static<&TnvStrings::ReplaceA>{});
    c.AddClassMethod(u"ReplaceCharsBeforeString", Static<&TnvStrings::ReplaceCharsBeforeString>{});
    c.AddClassMethod(u"RemoveCharsBeforeString", Static<&TnvStrings::RemoveCharsBeforeString>{});
    c.AddClassMethod(u"ReplaceAfterElement", Static<&TnvStrings::ReplaceAfterElement>{});
    c.AddClassMethod(u"RuleReplace", Static<&TnvStrings::RuleReplace>{});
    c.AddClassMethod(u"ReplaceWithoutPos", Static<&TnvStrings::ReplaceWithoutPos>{});
    c.AddClassMethod(u"ReplaceEachElementW", Static<&TnvStrings::ReplaceEachElementW>{});
    c.AddClassMethod(u"ReplaceEachElement", Static<&TnvStrings::ReplaceEachElement>{});
    c.AddClassMethod(u"ReplaceEachElementWEx", Static<&TnvStrings::ReplaceEachElementWEx>{});
    c.AddClassMethod(u"ReplaceElementWhenInQuotationMarks",
                     Static<&TnvStrings::ReplaceElementWhenInQuotationMarks>{});
    c.AddClassMethod(u"RemoveBlankBetween", Static<&TnvStrings::RemoveBlankBetween>{});
    c.AddClassMethod(u"RemoveMoreThenOneBlanks", Static<&TnvStrings::RemoveMoreThenOneBlanks>{});
    c.AddClassMethod(u"RemoveMoreThenOn",
                     Static<static_cast<String (*)(const String &, const String &)>(
                         &TnvStrings::RemoveMoreThenOn)>{});
    // The extra int is the only difference from the form above; both return the changed text and
    // leave the input as it is, since it is passed as const.
    c.AddClassMethodOverload(u"RemoveMoreThenOn",
                             Static<static_cast<String (*)(const String &, const String &, int)>(
                                 &TnvStrings::RemoveMoreThenOn)>{});
    c.AddClassMethod(u"AddWhenNotBeginOrEnd", Static<&TnvStrings::AddWhenNotBeginOrEnd>{});
    c.AddClassMethod(u"AppendW", Static<&TnvStrings::AppendW>{});
    c.AddClassMethod(u"StringToJScriptString", Static<&TnvStrings::StringToJScriptString>{});
    // The parameter is a Variant so that a script may pass either an array of numbers or a text;
    // strings_bytes_of turns both into the TbyteArray that the C++ function takes.
    c.AddClassMethod(u"ByteArrayToString", [](const Variant &A) {
        return TnvStrings::ByteArrayToString(strings_bytes_of(A));
    });
    // The reverse of the entry above: it hands the script a Variant array of bytes, because
    // TbyteArray is a C++ type. The array can be passed to ByteArrayToString again, where
    // strings_bytes_of reads its elements.
    c.AddClassMethod(u"StringToByteArray", [](const AnsiString &S) {
        const TbyteArray bytes = TnvStrings::StringToByteArray(S);
        // The size is converted to int32_t before 1 is subtracted, so an empty text gives the
        // bounds 0 and -1, an array without elements. Three bytes give 0 to 2. Subtracting in the
        // unsigned size type would wrap around at zero.
        Variant a = VarArrayCreate({0, int32_t(bytes.size()) - 1}, varByte);
        // Each byte is widened to int32_t to make it a number and not a character in the Variant.
        // Its value lies between 0 and 255 and so fits the varByte element.
        for (size_t i = 0; i < bytes.size(); ++i)
            VarArrayPut(a, Variant(int32_t(bytes[i])), {int32_t(i)});
        return a;
    });
    c.AddClassMethod(u"ShowPluralS", Static<&TnvStrings::ShowPluralS>{});
    c.AddClassMethod(u"ShowPluralSW", Static<&TnvStrings::ShowPluralSW>{});
    c.AddClassMethod(u"Sps", Static<&TnvStrings::Sps>{});
    c.AddClassMethod(u"SpsW", Static<&TnvStrings::SpsW>{});
    c.AddClassMethod(u"ShowPluralStr", Static<&TnvStrings::ShowPluralStr>{});
    c.AddClassMethod(u"ShowPluralStrW", Static<&TnvStrings::ShowPluralStrW>{});
    c.AddClassMethod(u"FillIntNull", Static<&TnvStrings::FillIntNull>{});
    c.AddClassMethod(u"FillIntNullW", Static<&TnvStrings::FillIntNullW>{});
    c.AddClassMethod(u"FillStrNull", Static<&TnvStrings::FillStrNull>{});
    c.AddClassMethod(u"FillStrNullW", Static<&TnvStrings::FillStrNullW>{});
    // The AnsiString and String forms have the same name and the same number of parameters. They
    // are separate functions in C++, so each needs its own cast, and the same holds for
    // FillBlankBack.
    c.AddClassMethod(u"FillBlankFront", Static<static_cast<AnsiString (*)(const AnsiString &, int)>(
                                            &TnvStrings::FillBlankFront)>{});
    c.AddClassMethodOverload(
        u"FillBlankFront",
        Static<static_cast<String (*)(const String &, int)>(&TnvStrings::FillBlankFront)>{});
    c.AddClassMethod(
        u"FillBlankBack",
        Static<static_cast<AnsiString (*)(const AnsiString &, int)>(&TnvStrings::FillBlankBack)>{});
    c.AddClassMethodOverload(
        u"FillBlankBack",
        Static<static_cast<String (*)(const String &, int)>(&TnvStrings::FillBlankBack)>{});
    c.AddClassMethod(u"RightPosL", Static<&TnvStrings::RightPosL>{});
    c.AddClassMethod(u"RightPosWL", Static<&TnvStrings::RightPosWL>{});
    c.AddClassMethod(u"RightPos", Static<&TnvStrings::RightPos>{});
    c.AddClassMethod(u"RightPosW", Static<&TnvStrings::RightPosW>{});
    c.AddClassMethod(u"LastPos", Static<&TnvStrings::LastPos>{});
    c.AddClassMethod(u"OptPos", Static<&TnvStrings::OptPos>{});
    c.AddClassMethod(u"PartPos", Static<&TnvStrings::PartPos>{});
    c.AddClassMethod(u"GetBetween", Static<&TnvStrings::GetBetween>{});
    c.AddClassMethod(u"CheckStringSuffix", Static<&TnvStrings::CheckStringSuffix>{});
    c.AddClassMethod(u"CheckStringSuffixW", Static<&TnvStrings::CheckStringSuffixW>{});
    c.AddClassMethod(u"FastReplaceA", Static<&TnvStrings::FastReplaceA>{});
    c.AddClassMethod(u"GetStrCount", Static<&TnvStrings::GetStrCount>{});
    c.AddClassMethod(u"GetStrCountW", Static<&TnvStrings::GetStrCountW>{});
    c.AddClassMethod(u"GetReplacerStringForReplaceEachElement",
                     Static<&TnvStrings::GetReplacerStringForReplaceEachElement>{});
    c.AddClassMethod(u"DeleteFlagWhenBeginOrEnd", Static<&TnvStrings::DeleteFlagWhenBeginOrEnd>{});
    c.AddClassMethod(u"DeleteFlagWhenBeginOrEndA",
                     Static<&TnvStrings::DeleteFlagWhenBeginOrEndA>{});
    // The parts are delivered in the script's own list through the non-const reference, while the
    // bool is the direct result.
    c.AddClassMethod(
        u"SplitString",
        Static<static_cast<bool (*)(const AnsiString &, const AnsiString &, TStrings &)>(
            &TnvStrings::SplitString)>{});
    // Only the list type differs from the form above; the text and the separator are AnsiString in
    // both.
    c.AddClassMethodOverload(
        u"SplitString",
        Static<static_cast<bool (*)(const AnsiString &, const AnsiString &, TAnsiStrings &)>(
            &TnvStrings::SplitString)>{});
    c.AddClassMethod(u"SplitStringW", Static<&TnvStrings::SplitStringW>{});
    c.AddClassMethod(u"SplitFirstString", Static<&TnvStrings::SplitFirstString>{});
    c.AddClassMethod(u"SplitFirstStringW", Static<&TnvStrings::SplitFirstStringW>{});
    c.AddClassMethod(u"SplitBeforeFirstNumber", Static<&TnvStrings::SplitBeforeFirstNumber>{});
    c.AddClassMethod(u"SplitAfterLastNumber", Static<&TnvStrings::SplitAfterLastNumber>{});
    c.AddClassMethod(u"FlatString", Static<&TnvStrings::FlatString>{});
    c.AddClassMethod(u"FlatStringW", Static<&TnvStrings::FlatStringW>{});
    c.AddClassMethod(
        u"DeleteControlChars",
        Static<static_cast<AnsiString (*)(const AnsiString &)>(&TnvStrings::DeleteControlChars)>{});
    c.AddClassMethodOverload(
        u"DeleteControlChars",
        Static<static_cast<String (*)(const String &)>(&TnvStrings::DeleteControlChars)>{});
    c.AddClassMethod(u"DeleteControlCharsW", Static<&TnvStrings::DeleteControlCharsW>{});
    c.AddClassMethod(u"PrepareOCRText", Static<&TnvStrings::PrepareOCRText>{});
    c.AddClassMethod(u"Breaks2Blanks", Static<&TnvStrings::Breaks2Blanks>{});
    c.AddClassMethod(u"Breaks2BlanksW", Static<&TnvStrings::Breaks2BlanksW>{});
    c.AddClassMethod(u"BlanksToUnderScore", Static<&TnvStrings::BlanksToUnderScore>{});
    c.AddClassMethod(u"FormatTechnicalName", Static<&TnvStrings::FormatTechnicalName>{});
    c.AddClassMethod(u"ClearLeadingZeros", Static<&TnvStrings::ClearLeadingZeros>{});
    c.AddClassMethod(u"ClearLeadingZerosW", Static<&TnvStrings::ClearLeadingZerosW>{});
    // The AnsiString form has one bool parameter and the String form below has two. The string
    // kind and the argument count thus change together, so a call with two flags fits only the
    // String form.
    c.AddClassMethod(
        u"IsNumeric",
        Static<static_cast<bool (*)(const AnsiString &, bool)>(&TnvStrings::IsNumeric)>{});
    c.AddClassMethodOverload(
        u"IsNumeric",
        Static<static_cast<bool (*)(const String &, bool, bool)>(&TnvStrings::IsNumeric)>{});
    c.AddClassMethod(u"ContainsNumbers", Static<&TnvStrings::ContainsNumbers>{});
    c.AddClassMethod(u"VerifySimpleFormat",
                     Static<static_cast<bool (*)(const AnsiString &, const AnsiString &)>(
                         &TnvStrings::VerifySimpleFormat)>{});
    c.AddClassMethodOverload(u"VerifySimpleFormat",
                             Static<static_cast<bool (*)(const String &, const String &)>(
                                 &TnvStrings::VerifySimpleFormat)>{});
    c.AddClassMethod(u"VerifyCharset", Static<&TnvStrings::VerifyCharset>{});
    c.AddClassMethod(
        u"ContainHighAndLowChars",
        Static<static_cast<int (*)(const AnsiString &)>(&TnvStrings::ContainHighAndLowChars)>{});
    c.AddClassMethodOverload(
        u"ContainHighAndLowChars",
        Static<static_cast<int (*)(const String &)>(&TnvStrings::ContainHighAndLowChars)>{});
    c.AddClassMethod(u"EqualsRegExW", Static<&TnvStrings::EqualsRegExW>{});
    c.AddClassMethod(u"ApplyCharset", Static<&TnvStrings::ApplyCharset>{});
    // Static cannot be used because a script has no TnvCharSet; the second parameter is taken as a
    // Variant and converted on every call. A script may therefore pass "abc" or an array such as
    // {97, 98, 99} and gets the same set.
    c.AddClassMethod(
        u"ApplyTnvCharset", [](const String &AString, const Variant &ACharset, bool AInverted) {
            // An Unassigned or Null character set arrives as an empty set, not as an error, and
            // AInverted is passed on unchanged. Characters above code 255 cannot be named in the
            // set, so it says nothing about them except that they are not members.
            return TnvStrings::ApplyTnvCharset(AString, strings_charset_of(ACharset), AInverted);
        });
    c.AddClassMethod(u"ApplyCharsetA", Static<&TnvStrings::ApplyCharsetA>{});
    c.AddClassMethod(u"ClearString", Static<&TnvStrings::ClearString>{});
    c.AddClassMethod(u"ClearStringW", Static<&TnvStrings::ClearStringW>{});
    // The last parameter is an int reference, so this form hands a number back through the seventh
    // argument in addition to its bool result.
    c.AddClassMethod(
        u"EqualsExW",
        Static<static_cast<bool (*)(const String &, const String &, bool, bool, bool, bool, int &)>(
            &TnvStrings::EqualsExW)>{});
    // The same parameters without the int reference, for callers that only need the bool.
    c.AddClassMethodOverload(
        u"EqualsExW",
        Static<static_cast<bool (*)(const String &, const String &, bool, bool, bool, bool)>(
            &TnvStrings::EqualsExW)>{});
    // Also six parameters, but the last two are String where the form above has bool. Those two
    // positions are the only difference between the two signatures.
    c.AddClassMethodOverload(
        u"EqualsExW",
        Static<static_cast<bool (*)(const String &, const String &, bool, bool, const String &,
                                    const String &)>(&TnvStrings::EqualsExW)>{});
    c.AddClassMethod(u"EqualsWithDistanceW", Static<&TnvStrings::EqualsWithDistanceW>{});
    c.AddClassMethod(u"CheckStringTemplate", Static<&TnvStrings::CheckStringTemplate>{});
    c.AddClassMethod(u"CheckSearchStringWithStringTemplates",
                     Static<&TnvStrings::CheckSearchStringWithStringTemplates>{});
    c.AddClassMethod(u"PosIgnoreTemplateW", Static<&TnvStrings::PosIgnoreTemplateW>{});
    c.AddClassMethod(u"ContainsBetweenIgnoreTemplates",
                     Static<&TnvStrings::ContainsBetweenIgnoreTemplates>{});
    c.AddClassMethod(u"CheckRegularExpressionOnStr",
                     Static<&TnvStrings::CheckRegularExpressionOnStr>{});
    // The reference sign after TStrings belongs to the return type: the function returns a
    // reference to a list and not a copy. The cast has to include it to match.
    c.AddClassMethod(u"GetAllRegExResults",
                     Static<static_cast<TStrings &(*)(const String &, const String &, TStrings &)>(
                         &TnvStrings::GetAllRegExResults)>{});
    // Here the list type changes along with the string type, from TStrings to TAnsiStrings, so
    // AnsiString input needs a different kind of list object.
    c.AddClassMethodOverload(
        u"GetAllRegExResults",
        Static<static_cast<TAnsiStrings &(*)(const AnsiString &, const AnsiString &,
                                             TAnsiStrings &)>(&TnvStrings::GetAllRegExResults)>{});
    // The index is returned through the int reference at the end, next to the String result.
    c.AddClassMethod(u"GetFirstRegExResultAndIndexFromList",
                     Static<static_cast<String (*)(const String &, const TStrings &, int &)>(
                         &TnvStrings::GetFirstRegExResultAndIndexFromList)>{});
    // The additional int before the output parameter is passed by value, so it is input only. The
    // output index is therefore argument 3 here and argument 2 in the form above.
    c.AddClassMethodOverload(
        u"GetFirstRegExResultAndIndexFromList",
        Static<static_cast<String (*)(const String &, const TStrings &, int, int &)>(
            &TnvStrings::GetFirstRegExResultAndIndexFromList)>{});
    c.AddClassMethod(u"GetAllIDs", Static<&TnvStrings::GetAllIDs>{});
    c.AddClassMethod(u"GetAllNumbers", Static<&TnvStrings::GetAllNumbers>{});
    c.AddClassMethod(
        u"GetFromRegularExpressionEx",
        Static<static_cast<TStrings &(*)(const String &, const String &, int, int, int,
                                         TStrings &)>(&TnvStrings::GetFromRegularExpressionEx)>{});
    // In contrast to GetAllRegExResults, the AnsiString form still writes to a TStrings, so one
    // list object suits both forms.
    c.AddClassMethodOverload(
        u"GetFromRegularExpressionEx",
        Static<static_cast<TStrings &(*)(const AnsiString &, const AnsiString &, int, int, int,
                                         TStrings &)>(&TnvStrings::GetFromRegularExpressionEx)>{});
    c.AddClassMethod(
        u"GetAllDatesW",
        Static<static_cast<TStrings &(*)(const String &, const String &, bool, TStrings &)>(
            &TnvStrings::GetAllDatesW)>{});
    // TDateTimes is a C++ container, so the dates are copied into a Variant array that a script
    // can index.
    c.AddClassMethod(u"GetCleanDates", [](TFUTURE_TYPE FutureType, const TStrings &AllDatesList) {
        const TDateTimes dates = TnvStrings::GetCleanDates(FutureType, AllDatesList);
        // The elements are varVariant, not a number type, so that each one can keep its date type.
        // As in StringToByteArray, converting the size first makes an empty result an array with
        // the bounds 0 and -1.
        Variant a = VarArrayCreate({0, int32_t(dates.size()) - 1}, varVariant);
        // FromDateTime marks the value as a date, which StaticDate would do for a single result;
        // here it has to be done for each element.
        for (size_t i = 0; i < dates.size(); ++i)
            VarArrayPut(a, Variant::FromDateTime(dates[i]), {int32_t(i)});
        return a;
    });
    c.AddClassMethod(u"GetCleanDateWideStringList",
                     Static<&TnvStrings::GetCleanDateWideStringList>{});
    // Hashed lists: the script's lists copied in, the result copied back.
    c.AddClassMethod(u"GetCleanDateHashedStringList",
                     [](TFUTURE_TYPE FutureType, const TStrings &AllDatesList,
                        TStrings &ResultWideStringList) -> TStrings & {
                         // The C++ function needs THashedStringList objects, while a script may
                         // pass any TStrings. These two local lists stand in for the script's
                         // lists during the call.
                         THashedStringList all, result;
                         all.Assign(AllDatesList);
                         // The result list is copied in as well, so the function sees the entries
                         // the script already had in it. Without this step they would be lost when
                         // the result is assigned back.
                         result.Assign(ResultWideStringList);
                         TnvStrings::GetCleanDateHashedStringList(FutureType, all, result);
                         // Assign replaces the content of the script's list with that of the local
                         // one. It is reached only if the call above returns normally, so an
                         // exception leaves the script's list untouched.
                         ResultWideStringList.Assign(result);
                         // Returns the script's list and not the local result, which ends with
                         // this call. The explicit return type TStrings & matters too: without it
                         // the lambda would deduce a plain TStrings and try to return a copy.
                         return ResultWideStringList;
                     });
    // The form with two parameters takes a TStrings directly, so it needs no copy and StaticDate
    // can wrap it.
    c.AddClassMethod(u"GetNewestDate",
                     StaticDate<static_cast<TDateTime (*)(TFUTURE_TYPE, const TStrings &)>(
                         &TnvStrings::GetNewestDate)>{});
    c.AddClassMethodOverload(u"GetNewestDate", [](TFUTURE_TYPE FutureType, bool IsCleanlist,
                                                  const TStrings &AllDatesList) {
        // Copied for the same reason as in GetCleanDateHashedStringList. The parameter is const
        // and nothing is copied back, so the script's list does not change.
        THashedStringList all;
        all.Assign(AllDatesList);
        // DateValue marks the result as a date. A lambda cannot be wrapped in StaticDate, so
        // returning the bare TDateTime would lose the distinction that the two-parameter form
        // keeps.
        return engine::DateValue{TnvStrings::GetNewestDate(FutureType, IsCleanlist, all)};
    });
    c.AddClassMethod(u"GetOldestDate", StaticDate<&TnvStrings::GetOldestDate>{});
    c.AddClassMethod(u"FindSpacedWritingWords", Static<&TnvStrings::FindSpacedWritingWords>{});
    c.AddClassMethod(u"GetDezimalSign", Static<&TnvStrings::GetDezimalSign>{});
    c.AddClassMethod(u"StandardizeMinusInNumeric",
                     Static<&TnvStrings::StandardizeMinusInNumeric>{});
    c.AddClassMethod(u"GetLengthIgnoreLetters", Static<&TnvStrings::GetLengthIgnoreLetters>{});
    c.AddClassMethod(u"GetIncludedElementCountW", Static<&TnvStrings::GetIncludedElementCountW>{});
    c.AddClassMethod(u"BeginWithOneOfElements", Static<&TnvStrings::BeginWithOneOfElements>{});
    c.AddClassMethod(u"EndsWithOneOfElements", Static<&TnvStrings::EndsWithOneOfElements>{});
    c.AddClassMethod(u"FillEachPosition", Static<&TnvStrings::FillEachPosition>{});
    c.AddClassMethod(u"Add", Static<&TnvStrings::Add>{});
    c.AddClassMethod(u"GetStrCountExW", Static<&TnvStrings::GetStrCountExW>{});
    c.AddClassMethod(u"GetWordCount", Static<&TnvStrings::GetWordCount>{});
    c.AddClassMethod(u"GetWordCountAfter", Static<&TnvStrings::GetWordCountAfter>{});
    c.AddClassMethod(u"DeleteStopWords",
                     Static<static_cast<String (*)(const String &, const String &)>(
                         &TnvStrings::DeleteStopWords)>{});
    // Three String and three bool parameters, against two String parameters in the short form;
    // both return the shortened text.
    c.AddClassMethodOverload(
        u"DeleteStopWords",
        Static<static_cast<String (*)(const String &, const String &, const String &, bool, bool,
                                      bool)>(&TnvStrings::DeleteStopWords)>{});
    c.AddClassMethod(u"GetEachFragment", Static<&TnvStrings::GetEachFragment>{});
    // This form has eight parameters, fills a list and returns a reference to a TStrings.
    c.AddClassMethod(
        u"StemStringW",
        Static<static_cast<TStrings &(*)(const String &, const String &, const String &, bool, bool,
                                         int, TStrings &, bool)>(&TnvStrings::StemStringW)>{});
    // The form with five parameters returns a single String and takes no list, so the choice of
    // form decides whether a script gets a text or a list.
    c.AddClassMethodOverload(
        u"StemStringW",
        Static<static_cast<String (*)(const String &, const String &, bool, bool, int)>(
            &TnvStrings::StemStringW)>{});
    c.AddClassMethod(u"StemStringUseCacheW", Static<&TnvStrings::StemStringUseCacheW>{});
    c.AddClassMethod(u"ReplaceQuotedPrintableSimple",
                     Static<&TnvStrings::ReplaceQuotedPrintableSimple>{});
    c.AddClassMethod(u"ReplaceQuotedPrintable", Static<&TnvStrings::ReplaceQuotedPrintable>{});
    c.AddClassMethod(u"HtmlToText", Static<&TnvStrings::HtmlToText>{});
    c.AddClassMethod(u"GetAllCurrencies", Static<&TnvStrings::GetAllCurrencies>{});
    c.AddClassMethod(u"GetAbbreviationList", Static<&TnvStrings::GetAbbreviationList>{});
    // From here on the functions come from other C++ classes, first TnvStringsCompress and then
    // TnvStringLists. Scripts do not see the difference and call them all through TnvStrings.
    c.AddClassMethod(u"CreateGuidStr", Static<&TnvStringsCompress::CreateGuidStr>{});
    c.AddClassMethod(u"CreateId", Static<&TnvStringsCompress::CreateId>{});
    c.AddClassMethod(u"CompressString", Static<&TnvStringsCompress::CompressString>{});
    c.AddClassMethod(u"DecompressString", Static<&TnvStringsCompress::DecompressString>{});
    c.AddClassMethod(u"CheckDefaultPlaceHolders",
                     Static<&TnvStringsCompress::CheckDefaultPlaceHolders>{});
    c.AddClassMethod(u"GetObjectByNameFromStringList",
                     Static<&TnvStringLists::GetObjectByNameFromStringList>{});
    c.AddClassMethod(u"FindValueInStringList", Static<&TnvStringLists::FindValueInStringList>{});
    c.AddClassMethod(u"ReplaceInStringList", Static<&TnvStringLists::ReplaceInStringList>{});
    c.AddClassMethod(u"ReplaceInWideStringList",
                     Static<&TnvStringLists::ReplaceInWideStringList>{});
    c.AddClassMethod(u"DeleteWhenEqualsInStringList",
                     Static<&TnvStringLists::DeleteWhenEqualsInStringList>{});
    c.AddClassMethod(u"DeleteWhenEqualsInWideStringList",
                     Static<&TnvStringLists::DeleteWhenEqualsInWideStringList>{});
    c.AddClassMethod(u"DeleteWhenNotEqualsInStringList",
                     Static<&TnvStringLists::DeleteWhenNotEqualsInStringList>{});
    c.AddClassMethod(u"AddValues", Static<static_cast<String (*)(const TStrings &, int, int, bool)>(
                                       &TnvStringLists::AddValues)>{});
    // TStringList is a kind of TStrings, so such a list suits both forms in C++ terms. The cast to
    // the exact parameter type keeps them apart, and the remaining parameters are the same.
    c.AddClassMethodOverload(u"AddValues",
                             Static<static_cast<String (*)(const TStringList &, int, int, bool)>(
                                 &TnvStringLists::AddValues)>{});
    c.AddClassMethod(u"GetCompleteContentWithoutCRLFAtEnd",
                     Static<&TnvStringLists::GetCompleteContentWithoutCRLFAtEnd>{});
    c.AddClassMethod(u"RemoveEmptyLines", Static<&TnvStringLists::RemoveEmptyLines>{});
}

} // namespace

// Returns the one library that holds the class TnvStrings with the record TBetweenSearchResult.
// The returned shared_ptr also keeps alive the record definition that the GetBetweenW lambda
// points to, so a caller should hold it while scripts can call that method.
std::shared_ptr<const engine::Library> TnvToolboxScriptLibraries::Strings() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvStrings");
        // AddClass returns the class by reference, so the entries are written into the library's
        // own object and not into a copy.
        Strings_members(*l, l->AddClass(u"TnvStrings"));
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
