// The RFC library binding: loading (once, or not at all), the error texts, the connection
// pairs and the string getters' buffer rule.
#include "net/nvSAPEvo3.h"
#include "net/nvSAPNetWeaverApi.h"
#include "net/tests/nvSAP_testing.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {
namespace {

using saptest::CountJournal;
using saptest::Fake;

std::string errorText(Rfc_Rc code, const String &message) {
    Rfc_Error_Info e;
    ClearRfcError(e);
    e.code = code;
    std::copy_n(message.data(), std::min<size_t>(message.size(), 512), e.message);
    try {
        TnvNetWeaverAPI::CheckError(e);
    } catch (const Exception &ex) {
        return std::string(ex.ClassName()) + ": " + StringToUtf8(ex.Message());
    }
    return "no error";
}

TEST(NetWeaverApi, CheckErrorNamesTheReturnCode) {
    EXPECT_EQ(errorText(Rfc_Ok, u"ignored"), "no error");
    EXPECT_EQ(errorText(2, u"bad logon"), "Exception: Rfc_Logon_Failure - bad logon");
    EXPECT_EQ(errorText(23, u""), "Exception: Rfc_Buffer_Too_Small - ");
    EXPECT_EQ(errorText(29, u"x"), "Exception: Rfc_Authorization_Failure - x");
    EXPECT_EQ(errorText(77, u"x"), "Exception: Rfc_Rc(77) - x");
    // The text is built in the 8-bit code page: characters it lacks become "?".
    EXPECT_EQ(errorText(1, u"caf\u00e9 \u0416"),
              "Exception: Rfc_Communication_Failure - caf\xc3\xa9 ?");
    // A message filling the whole field (no zero) is read up to its 512 characters.
    EXPECT_EQ(errorText(1, String(600, u'm')).size(),
              std::string("Exception: Rfc_Communication_Failure - ").size() + 512);
}

TEST(NetWeaverApi, ConnectionRecordAlwaysPassesTwelvePairs) {
    TnvSAPConnectionParameter p;
    p.AsHost = u"host";
    p.SysNr = u"00";
    p.Client = u"100";
    p.User = u"TESTER";
    p.Password = u"pw";
    p.Lang = u"DE";
    const Rfc_Connection_Parameter *pairs = p.GetRfcConnectionParameters();
    ASSERT_EQ(TnvSAPConnectionParameter::GetRfcConnectionParametersCount(), 12u);
    const char16_t *names[] = {u"ashost", u"sysnr",    u"client",    u"user",
                               u"passwd", u"lang",     u"group",     u"mshost",
                               u"trace",  u"codepage", u"saprouter", u"r3name"};
    const char16_t *values[] = {u"host", u"00", u"100", u"TESTER", u"pw", u"DE",
                                u"",     u"",   u"",    u"",       u"",   u""};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(String(pairs[i].name), names[i]) << i;
        ASSERT_NE(pairs[i].value, nullptr);
        EXPECT_EQ(String(pairs[i].value), values[i]) << i;
    }
    // A copy's pairs point at the copy's strings, not the original's.
    TnvSAPConnectionParameter copy = p;
    p.AsHost = u"changed";
    EXPECT_EQ(String(copy.GetRfcConnectionParameters()[0].value), u"host");
}

TEST(NetWeaverApi, TwoClientsLoadTheLibraryOnce) {
    saptest::UseFakeLibrary();
    TnvNWSapClient a;
    TnvNWSapClient b;
    EXPECT_EQ(TnvNetWeaverAPI::LoadCount(), 1);
}

// Runs in a process of its own: the library must not be loaded yet.
void absentThenPresent() {
    String logged;
    const TnvNetWeaverAPI::LogHandlerScope log(
        [&](TnvLogInfoType, const String &t) { logged += t; });
    const std::string missing = nv::platform::test::MissingPath("libsapnwrfc.so");
    setenv("NV_SAPNWRFC_LIBRARY", missing.c_str(), 1);
    try {
        TnvSapConnection c(TnvSAPConnectionParameter{});
        String msg = u"stale";
        if (c.Test(msg) || msg != u"netweaver api init failed")
            std::exit(2);
        TnvSAP sap(u"100", u"host", u"TESTER", u"secret", 0, u"EN");
        std::exit(3); // constructing without the library must raise
    } catch (const Exception &e) {
        if (e.Message() != u"netweaver api init failed")
            std::exit(4);
    }
    // The loader's own reason is in the log.
    if (StringToUtf8(logged).find(missing) == std::string::npos ||
        StringToUtf8(logged).find("No such file") == std::string::npos)
        std::exit(5);
    if (TnvNetWeaverAPI::LoadCount() != 0)
        std::exit(6);
    // Once the library is in place, the next creation succeeds.
    saptest::UseFakeLibrary();
    TnvNWSapClient client;
    std::exit(TnvNetWeaverAPI::LoadCount() == 1 ? 0 : 7);
}

TEST(NetWeaverApiDeathTest, LibraryAbsentRaisesThenLoadsWhenPresent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(absentThenPresent(), ::testing::ExitedWithCode(0), "");
}

// Runs in a process of its own: the library must not be loaded yet. The library is named by a
// path into a folder of another user (Theirs): it is not loaded (its code would be that
// user's), and the log says why. The folder is removed before the process ends.
void libraryOfAnotherUser(const std::string &Theirs) {
    String logged;
    const TnvNetWeaverAPI::LogHandlerScope log(
        [&](TnvLogInfoType, const String &t) { logged += t; });
    setenv("NV_SAPNWRFC_LIBRARY", (Theirs + "/libsapnwrfc.so").c_str(), 1);
    TnvSapConnection c(TnvSAPConnectionParameter{});
    String msg;
    const bool tested = c.Test(msg);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(Theirs).parent_path(), ec);
    if (tested || msg != u"netweaver api init failed")
        std::exit(3);
    if (StringToUtf8(logged).find("the folder '" + Theirs +
                                  "' on the way to the SAP NetWeaver "
                                  "RFC library '" +
                                  Theirs + "/libsapnwrfc.so' belongs to nobody") ==
        std::string::npos)
        std::exit(4);
    std::exit(TnvNetWeaverAPI::LoadCount() == 0 ? 0 : 5);
}

TEST(NetWeaverApiDeathTest, ALibraryAnotherUserMayChangeIsNotLoaded) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the library's folder to another user";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const nv::platform::test::TempDir dir;
    const std::string theirs = dir.path() + "/theirs";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    std::filesystem::copy_file(NV_FAKE_SAPNWRFC, theirs + "/libsapnwrfc.so");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EXIT(libraryOfAnotherUser(theirs), ::testing::ExitedWithCode(0), "");
}

TEST(NetWeaverApi, StringGetterRetriesOnceForLongValues) {
    saptest::UseFakeLibrary();
    TnvSapConnection conn([] {
        TnvSAPConnectionParameter p;
        p.User = u"TESTER";
        p.Password = u"secret";
        return p;
    }());
    TnvSapFunction fn(&conn);
    for (int length : {2049, 5000}) {
        TnvSapFunctionData request, response;
        request.SetParameter(u"I_LONG_LEN", Variant(int32_t(length)));
        Fake().ClearJournal();
        fn.Execute(u"Z_NV_ECHO", request, response);
        const String value = VarToStr(response.GetParameter(u"E_LONG"));
        ASSERT_EQ(value.size(), size_t(length));
        EXPECT_EQ(value.substr(0, 3), u"abc");
        EXPECT_EQ(value.back(), char16_t(u'a' + (length - 1) % 26));
        EXPECT_EQ(CountJournal("RfcGetString E_LONG 2050"), 1) << length;
        EXPECT_EQ(CountJournal("RfcGetString E_LONG "), length < 2050 ? 1 : 2) << length;
        if (length == 5000) {
            EXPECT_EQ(CountJournal("RfcGetString E_LONG 5001"), 1);
        }
    }
}

TEST(NetWeaverApi, IndexAndCharBufferGetters) {
    saptest::UseFakeLibrary();
    TnvNetWeaverAPI api;
    const TnvRfcEntryPoints &rfc = api.Api();
    TnvSAPConnectionParameter p;
    p.User = u"TESTER";
    p.Password = u"secret";
    Rfc_Error_Info e;
    ClearRfcError(e);
    Rfc_Connection_Handle conn = rfc.RfcOpenConnection(p.GetRfcConnectionParameters(), 12, &e);
    ASSERT_EQ(e.code, Rfc_Ok);
    Rfc_Function_Desc_Handle desc = rfc.RfcGetFunctionDesc(conn, u"Z_NV_ECHO", &e);
    Rfc_Data_Container_Handle fn = rfc.RfcCreateFunction(desc, &e);
    Rfc_Data_Container_Handle log = nullptr;
    ASSERT_EQ(rfc.RfcGetTable(fn, u"T_LOG", &log, &e), Rfc_Ok);
    rfc.RfcAppendNewRow(log, &e);
    const String line(3000, u'L');
    ASSERT_EQ(rfc.RfcSetString(log, u"LINE", line.c_str(), unsigned(line.size()), &e), Rfc_Ok);

    String text;
    EXPECT_EQ(api.RfcGetStringByIndex2(log, 0, text, &e), Rfc_Ok);
    EXPECT_EQ(text, line);
    // The whole buffer, grown in steps of 2050 and with its trailing fill.
    EXPECT_EQ(api.RfcGetStructureIntoCharBuffer2(log, text, &e), Rfc_Ok);
    EXPECT_EQ(text.size(), 4100u);
    EXPECT_EQ(text.substr(0, 3000), line);
    // A failing getter leaves the error for CheckError.
    EXPECT_EQ(api.RfcGetStringByIndex2(log, 5, text, &e), Rfc_Invalid_Parameter);
    EXPECT_THROW(TnvNetWeaverAPI::CheckError(e), Exception);

    rfc.RfcDestroyFunction(fn, &e);
    EXPECT_EQ(rfc.RfcCloseConnection(conn, &e), Rfc_Ok);
}

} // namespace
} // namespace nv
