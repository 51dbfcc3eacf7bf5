// TnvCommonScriptFunctions: declarations, constants, HTTPTIMEOUT and how errors reach scripts.
#include "scripting/tests/nvScriptLibraries_common_testing.h"

#include "foundation/nvTypes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nv::common_test {
namespace {

using engine::ResultKind;
using R = ResultKind;

// Checks the script library from three sides. The signature table below is compared with the
// method definitions the library reports, short scripts probe constants, HTTPTIMEOUT and errors,
// and one long corpus script has its whole output compared with a stored text. The script tests go
// through CommonScript::run, which builds a new engine for each script, so script variables end
// with the run. HTTPTIMEOUT does not: it is held by TnvCommonScriptFunctions itself, and the tests
// that set a starting value for it do so through HttpTimeoutScope.
struct Decl {
    const char16_t *Name;
    // Args is the total with the optional ones included: Execute has 4 and 3, so one argument is
    // required and a fifth is refused. ByRef counts from 0, so the 4 of ExecuteExt means its fifth
    // and last argument.
    int Args, Optional, ByRef; // ByRef: position, -1 for none
    ResultKind Result;
};

// Every global function with its declared shape.
const Decl kDecls[] = {
    {u"Execute", 4, 3, -1, R::Boolean},
    {u"ExecuteExt", 5, 0, 4, R::Boolean},
    {u"ShellExecute", 1, 0, -1, R::Boolean},
    {u"ShellExecuteExt", 3, 0, -1, R::Boolean},
    {u"ReadFileToString", 1, 0, -1, R::String},
    {u"LoadFileToString", 1, 0, -1, R::String},
    {u"WriteStringToFile", 2, 0, -1, R::Boolean},
    {u"SaveStringToFile", 2, 0, -1, R::Boolean},
    {u"SaveStringToFile2", 4, 0, -1, R::Boolean},
    {u"FileExists", 1, 0, -1, R::Boolean},
    {u"PathExists", 1, 0, -1, R::Boolean},
    {u"CreatePath", 1, 0, -1, R::Boolean},
    {u"DeletePath", 1, 0, -1, R::Boolean},
    {u"RenameFile", 2, 0, -1, R::Boolean},
    {u"CreateFile", 1, 0, -1, R::Boolean},
    {u"DeleteFile", 3, 0, -1, R::Integer},
    {u"CopyFile", 3, 0, -1, R::Integer},
    {u"MoveFile", 3, 0, -1, R::Integer},
    {u"Replace", 3, 0, -1, R::String},
    {u"ExtractFilePath", 1, 0, -1, R::String},
    {u"ExtractFileName", 1, 0, -1, R::String},
    {u"ExtractFileExt", 1, 0, -1, R::String},
    {u"CreateGuidStr", 0, 0, -1, R::String},
    {u"CreateId", 0, 0, -1, R::String},
    {u"AsciiToAnsi", 1, 0, -1, R::String},
    {u"AnsiToAscii", 1, 0, -1, R::String},
    {u"GetEnvironmentVar", 1, 0, -1, R::String},
    {u"ReadIni", 4, 0, -1, R::String},
    {u"WriteIni", 4, 0, -1, R::Boolean},
    {u"Delay", 1, 0, -1, R::Boolean},
    {u"Sleep", 1, 0, -1, R::Boolean},
    {u"EncodeBase64", 1, 0, -1, R::String},
    {u"DecodeBase64", 1, 0, -1, R::String},
    {u"GenerateFileHash", 1, 0, -1, R::String},
    {u"GenerateFileCRC", 1, 0, -1, R::Int64},
    {u"CheckPathExt", 1, 0, -1, R::String},
    {u"UTF8ToAnsiString", 1, 0, -1, R::String},
    {u"UTF8StringToWideString", 1, 0, -1, R::WideString},
    {u"AnsiStringToUTF8", 1, 0, -1, R::String},
    {u"AnsiStringToUTF8String", 1, 0, -1, R::String},
    {u"WideStringToUTF8", 1, 0, -1, R::WideString},
    {u"WideStringToUTF8String", 1, 0, -1, R::WideString},
    {u"GetComputerName", 0, 0, -1, R::String},
    {u"GetComputerNameEx", 1, 0, -1, R::String},
    {u"GetUserName", 0, 0, -1, R::String},
    {u"GetUserNameEx", 1, 0, -1, R::String},
    {u"CompareFile", 2, 0, -1, R::Boolean},
    {u"GetFileAgeInMinutes", 1, 0, -1, R::Integer},
    {u"GetRegistryValue", 3, 0, -1, R::String},
    {u"SetRegistryValue", 4, 0, -1, R::Boolean},
    {u"SetRegistryValueInt", 4, 0, -1, R::Boolean},
    {u"GetRegistryValueInt", 3, 0, -1, R::Integer},
    {u"DeleteRegistryValue", 3, 0, -1, R::Boolean},
    {u"DeleteRegistryKey", 2, 0, -1, R::Boolean},
    {u"RegistryKeyExists", 2, 0, -1, R::Boolean},
    {u"RegistryValueExists", 3, 0, -1, R::Boolean},
    {u"GetRegistryValueNames", 3, 0, -1, R::String},
    {u"FileInUse", 1, 0, -1, R::Boolean},
    {u"ReformatDateTime", 2, 0, -1, R::String},
    {u"TimeStampStrToDateTime", 1, 0, -1, R::Variant},
    {u"DateTimeToTimeStampStr", 1, 0, -1, R::String},
    {u"GetFreeFileName", 2, 0, -1, R::String},
    {u"ClearLeadingZeros", 1, 0, -1, R::String},
    {u"FillIntNull", 2, 0, -1, R::String},
    {u"FillStrNull", 2, 0, -1, R::String},
    {u"IsNumeric", 1, 0, -1, R::Boolean},
    {u"CheckRegularExpressionOnStr", 2, 0, -1, R::Boolean},
    {u"GetFromRegularExpression", 3, 0, -1, R::String},
    {u"GetJpegIconFromFile", 4, 0, -1, R::Boolean},
    {u"StrToBool", 1, 0, -1, R::Boolean},
    {u"BoolToStr", 1, 0, -1, R::String},
    {u"SetFileAttribute", 2, 0, -1, R::Integer},
    {u"GetFileAttribute", 1, 0, -1, R::Integer},
    {u"GetFileSize", 1, 0, -1, R::Variant},
    {u"AddFileToZip", 2, 0, -1, R::Boolean},
    {u"PosEx", 3, 0, -1, R::Integer},
    {u"WidePos", 2, 0, -1, R::Integer},
    {u"WidePosEx", 3, 0, -1, R::Integer},
    {u"WideCopy", 3, 0, -1, R::WideString},
    {u"WideUppercase", 1, 0, -1, R::WideString},
    {u"WideLowercase", 1, 0, -1, R::WideString},
    {u"WideReplace", 3, 0, -1, R::WideString},
    {u"WideTrim", 1, 0, -1, R::WideString},
    {u"StrToDateExt", 2, 0, -1, R::Variant},
    {u"StrToReal", 1, 0, -1, R::Float},
    {u"RealToStr", 2, 0, -1, R::String},
    {u"QuotedStr", 1, 0, -1, R::String},
    {u"VarToStr", 1, 0, -1, R::String},
    {u"VarToWideStr", 1, 0, -1, R::WideString},
    {u"VarToBoolean", 1, 0, -1, R::Boolean},
    {u"VarToFloat", 1, 0, -1, R::Float},
    {u"VarToInt64", 1, 0, -1, R::Int64},
    {u"VarToInteger", 1, 0, -1, R::Integer},
    {u"VarToDateTime", 1, 0, -1, R::Variant},
    {u"VarIsNull", 1, 0, -1, R::Boolean},
    {u"VarIsEmpty", 1, 0, -1, R::Boolean},
    {u"VarIsArray", 1, 0, -1, R::Boolean},
    {u"GetFileList", 4, 0, 3, R::Integer},
    {u"GetPathList", 4, 0, 3, R::Integer},
    {u"RoundExt", 2, 0, -1, R::Int64},
    {u"RoundToExt", 3, 0, -1, R::Float},
    {u"SecureSQL", 1, 0, -1, R::WideString},
    {u"IntDefaultDecodeLogon", 1, 0, -1, R::String},
    {u"IntDefaultEncodeLogon", 1, 0, -1, R::String},
    {u"DecodeString", 2, 0, -1, R::String},
    {u"EncodeString", 2, 0, -1, R::String},
    {u"Min", 2, 0, -1, R::Variant},
    {u"Max", 2, 0, -1, R::Variant},
    {u"GetDamerauLevenshteinDistance", 2, 0, -1, R::Float},
    {u"GetDamerauLevenshteinAccuracy", 2, 0, -1, R::Float},
    {u"GetMD5FromString", 1, 0, -1, R::String},
    {u"RandomEx", 1, 0, -1, R::Variant},
    {u"StartOfAWeek", 3, 0, -1, R::Variant},
    {u"ShowMessage", 1, 0, -1, R::Variant},
    {u"ShowMessageExt", 3, 0, -1, R::Variant},
    {u"VarArrayReDim", 2, 0, 0, R::None},
    {u"VarType", 1, 0, -1, R::Integer},
    {u"VarIsInitial", 1, 0, -1, R::Boolean},
    {u"VarToStrExt", 1, 0, -1, R::String},
    {u"StrToVarExt", 2, 0, -1, R::Variant},
};

// The loop goes from the table to the library, so a function is checked only once it has a row
// here; a change to a signature needs the same change in its row.
TEST(CommonScriptFunctions, EveryFunctionIsDeclaredWithItsShape) {
    const auto lib = TnvCommonScriptFunctions::Library();
    for (const Decl &d : kDecls) {
        const std::string name = StringToUtf8(d.Name);
        const engine::MethodDef *m = lib->FindFunction(d.Name);
        // The assertion has to be fatal because the next lines read through m. One missing
        // function therefore ends the test, and the rows after it are not checked in that run.
        ASSERT_NE(m, nullptr) << name;
        // Finding the entry does not prove its casing if the lookup ignores case, so the declared
        // spelling is compared as well.
        EXPECT_EQ(m->Name, d.Name) << "spelling of " << name;
        EXPECT_EQ(m->ArgCount, d.Args) << name;
        EXPECT_EQ(m->OptionalCount, d.Optional) << name;
        // The mask has one bit for each argument: position 3 gives 8, position 4 gives 16,
        // position 0 gives 1. The -1 must be sorted out before the shift, since shifting by a
        // negative count is undefined. A row can describe no more than one by-reference argument.
        EXPECT_EQ(m->ByRefMask, d.ByRef < 0 ? 0u : 1u << d.ByRef) << name;
        EXPECT_EQ(m->Result, d.Result) << name;
        EXPECT_FALSE(m->IsClassMethod) << name;
    }
}

class Constants : public CommonScript {};

TEST_F(Constants, SpotChecksByValue) {
    // Each expression is run as a script of its own and compared as text, so a Boolean reads True.
    // Factors of 10 and 100 keep two values apart in one number: SW_SHOW is 5 and SW_SHOWDEFAULT
    // is 10, which gives 5 * 100 + 10 = 510. An exception in one case is reported with its
    // expression and the remaining cases still run.
    expectAll({
        {"HKEY_CLASSES_ROOT + HKEY_LOCAL_MACHINE + HKEY_CURRENT_USER + HKEY_USERS", "15"},
        {"HKEY_CURRENT_CONFIG", "15"},
        {"(LFCR = CRLF) and (CRLF = #13#10) and (LF = #10) and (CR = #13)", "True"},
        {"BR", "<br>"},
        {"SW_SHOW * 100 + SW_SHOWDEFAULT", "510"},
        {"(FAOLDER = FAREADONLY) and (FAYOUNGER = SW_HIDE)", "True"},
        {"FAANYFILE", "511"},
        {"FAARCHIVE + FADIRECTORY + FAVOLUMEID + FASYSFILE + FAHIDDEN", "62"},
        {"MAXPATH", "4096"},
        {"RMTRUNCATE", "3"},
        {"nvCOM_HTTPWININET + nvENC_Internal", "7"},
        {"nvQS_Unknown * 10 + nvQT_Move", "93"},
        {"nvTM_Move * 10 + nvTM_Copy", "10"},
        {"nvLog_Export", "22"},
        {"nvHC_Unknown * 100 + nvHC_Head", "2"},
        {"nvHC_View", "21"},
        {"nvLU_Twips + nvHAT_Bearer + nvHTTPEngine_System", "5"},
        {"WUFT_CNAME_ANONICAL * 100 + WUFT_DNSDOMAINNAME", "711"},
        {"WUFT_NAME_SERVICEPRINCIPAL = WUFT_SERVICEPRINCIPAL", "True"},
        {"WCFT_MAX", "8"},
        {"MB_ICONINFORMATION + MB_YESNO", "68"},
        {"MB_HELP", "16384"},
        {"crHourGlass", "-11"},
        {"varArray + varVariant", "8204"},
        {"varUString - varString", "2"},
        {"varByRef + varTypeMask", "20479"},
        {"vtUnicodeString", "17"},
    });
    // The two format constants are compared with what the library functions return at run time,
    // not with a literal, so the test holds whatever format is in force.
    EXPECT_EQ(eval("SHORTDATEFORMAT"), StringToUtf8(AnsiToString(GetShortDateFormatStr())));
    EXPECT_EQ(eval("LONGTIMEFORMAT"), StringToUtf8(AnsiToString(GetLongTimeFormatStr())));
}

TEST_F(Constants, CannotBeAssigned) {
    // Reading MB_OK first proves that the name is known, so the error on the next line comes from
    // the assignment.
    EXPECT_NO_THROW(eval("MB_OK"));
    // The returned error can be dropped because errorOf itself fails the test when the script
    // raises nothing.
    errorOf("MB_OK := 3;");
}

TEST_F(Constants, HttpTimeoutCarriesOverToTheNextScript) {
    // Gives the shared value a known start, which the next line reads back from a script.
    TnvCommonScriptFunctions::HttpTimeoutScope timeout(1800000);
    EXPECT_EQ(eval("HTTPTIMEOUT"), "1800000");
    // The script assigns a string, and the getter below must return the number 5000, so the
    // assignment converts.
    run("HTTPTIMEOUT := '5000';");
    EXPECT_EQ(TnvCommonScriptFunctions::HTTPTIMEOUT(), 5000);
    EXPECT_EQ(eval("HTTPTIMEOUT + 1"), "5001") << "a second engine sees the same value";
}

TEST_F(Constants, ServiceErrorsReachTheCallingLine) {
    // The harmless first line pushes the failing call to the second one. An expected row of 2 thus
    // shows that rows count from 1 and that the error carries the row of the call, not the start
    // of the script.
    engine::ScriptError err = errorOf("x := 1;\n"
                                      "x := GetRegistryValue(3, 'SOFTWARE', 'a');\n");
    EXPECT_EQ(StringToUtf8(err.Message()), "invalid internal HKEY id");
    EXPECT_EQ(err.Row(), 2u);
    EXPECT_EQ(err.Kind(), engine::ErrorKind::Runtime);
    // A wrong argument count is refused when the script is compiled.
    EXPECT_EQ(errorOf("x := FillIntNull(1);").Kind(), engine::ErrorKind::Compile);
    // Execute takes at most four arguments and this call has five. The error is of kind Compile,
    // so the command is never started.
    EXPECT_EQ(errorOf("x := Execute('/bin/true', '', 0, '', 1);").Kind(),
              engine::ErrorKind::Compile);
    // A value of the wrong type is a conversion error of the script.
    EXPECT_EQ(errorOf("x := FillIntNull('abc', 3);").ScriptClass(), "EVariantTypeCastError");
}

// Reads in binary mode so that line ends reach the comparison unchanged. A file that cannot be
// opened yields an empty string, not an error.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CorpusScript : public CommonScript {};

TEST_F(CorpusScript, EveryFamilyFromOneScript) {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/nvcommon_corpus_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // The corpus script is a fixed file, so the folder made for this run can reach it only from
    // outside, here through the environment. The last argument 1 overwrites a value that is
    // already set.
    setenv("NV_CORPUS_DIR", dir.c_str(), 1);
    setenv("NV_CORPUS_VALUE", "corpus value", 1);
    const TnvCommonScriptFunctions::HttpTimeoutScope timeout(1800000);
    // NV_SOURCE_DIR must be defined by the build; with it the script and its expected text are
    // found from whatever folder the test is started in.
    const std::string base =
        std::string(NV_SOURCE_DIR) + "/scripting/tests/scripts/common_functions";
    run(readText(base + ".pas"));
    // The output handler of run adds a line feed after each text it receives, so the expected file
    // needs one after its last line too.
    EXPECT_EQ(Out, readText(base + ".expected"));
    // The environment belongs to the whole process, so both variables are removed before later
    // tests can see them.
    unsetenv("NV_CORPUS_DIR");
    unsetenv("NV_CORPUS_VALUE");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace nv::common_test
