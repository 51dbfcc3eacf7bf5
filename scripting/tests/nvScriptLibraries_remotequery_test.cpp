// The remote query client as a script class, bound to a fake client.
#include "foundation/nvUnicode.h"
#include "nvRemoteQuery_fake.h"
#include "scripting/bindings/nvScriptLibraries_remotequery.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

#include <string>

using namespace nv;

namespace {

std::string runRemoteQuery(const std::string &body) {
    engine::Engine e;
    e.AddLibrary(TnvRQScriptLibrary::Library<rqtest::FakeRemoteQuery>());
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString("var Q: TnvRemoteQuery;\nbegin\n Q := TnvRemoteQuery.Create;\n" +
                                 body + "\n Q.Free;\nend."));
    e.Execute();
    return out;
}

TEST(RemoteQueryScript, SettingsAndTheirLimits) {
    EXPECT_EQ(
        runRemoteQuery(
            "Q.ConnectionTimeout := 5000; Q.ReadTimeout := 1; "
            "WriteLn(Q.ConnectionTimeout, ' ', Q.ReadTimeout);"
            "Q.ComClass := 1; Q.ComClass := 2; WriteLn(Q.ComClass);"
            "Q.MaxRows := '100'; WriteLn(Q.MaxRows + 1);"
            "Q.RootUrl := 'http://h/ł€'; WriteLn(Q.RootUrl);"
            "Q.SessionId := 'abc'; Q.CommandText := 'SELECT ł'; Q.User := 'u';"
            "WriteLn(Q.SessionId, ' ', Q.CommandText, ' ', Q.User, ' ', Q.AutoCloseSession);"
            "WriteLn(Q.GetFieldName(-1), '|', Q.GetFieldName(Q.FieldCount), '|',"
            " Q.GetFieldId('x'), ' ', VarIsNull(Q.GetFieldValue(0, -1)), ' ', Q.RecordCount);"),
        "0 0\n1\n101\nhttp://h/?€\nabc SELECT ł u True\n||-1 True 0\n");
}

TEST(RemoteQueryScript, RequestsWithoutAClientRaise) {
    for (const char *call : {"Q.CreateSession;", "Q.Open;"}) {
        try {
            runRemoteQuery(call);
            ADD_FAILURE() << call;
        } catch (const engine::ScriptError &e) {
            EXPECT_NE(StringToUtf8(e.Message()).find("not connected"), std::string::npos);
        }
    }
}

} // namespace
