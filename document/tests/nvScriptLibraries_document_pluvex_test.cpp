// Pluvex processing of a document against the stand-in of the processing service: the
// requests it receives, the answer written into the document, and the failures.
#include "document/nvScriptLibraries_document.h"
#include "nvDocument_testing.h"

#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "config/nvConfigTools.h"
#include "config/nvNorvik.h"
#include "config/tests/PeerDaemon.h"
#include "net/nvNet.h"
#include "platform/db/nvDbSchema.h"
#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"
#include "system/nvMD5.h"

#include <optional>
#include <sstream>

using namespace nv;
using namespace documenttest;

namespace {

// An answer with one result per element of Results (each the inner XML of a result).
std::string pluvex_answer(const std::vector<std::string> &Results) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Answer><Results>";
    for (const std::string &r : Results)
        xml += r;
    return xml + "</Results></Answer>";
}

// The tests steer a separate process through files in dir_: Answer writes the status and the XML
// it is to send back, Requests reads the log of what it received. Execute keeps the outcome in
// form_, accuracy_ and result_, so a test first checks the returned error text and then these
// members.
class PluvexTest : public DocumentFileTest {
protected:
    void SetUp() override {
        DocumentFileTest::SetUp();
        file_ = dir_ + "/scan.pdf";
        // 70000 filler bytes and the three of the ending give 70003, the size the request is
        // checked for. Because the ending differs from the filler, a cut or shifted upload changes
        // the MD5.
        WriteFile(file_, std::string(70000, 'p') + "end");
        url_ = Start();
    }
    void TearDown() override {
        peer_.reset();
        DocumentFileTest::TearDown();
    }
    std::string Start() {
        return StartPeer(peer_,
                         {"/usr/bin/python3",
                          NV_SOURCE_DIR "/document/tests/peers/pluvex_standin.py", "--dir", dir_},
                         dir_ + "/standin.out");
    }
    // The stand-in's answer to the instance query ("instance") or the processing ("process").
    void Answer(const std::string &Name, int Status, const std::string &Body) {
        // Both files stay in place until the next Answer with the same Name, so a test can change
        // the instance answer and keep the earlier processing answer.
        WriteFile(dir_ + "/" + Name + ".status", std::to_string(Status));
        WriteFile(dir_ + "/" + Name + ".xml", Body);
    }
    std::vector<PeerRequest> Requests() {
        auto r = ReadPeerRequests(dir_ + "/requests.log");
        // Removing the log makes each call return just the requests since the previous one.
        // Removing a file that does not exist is no error here, so the call also works when
        // nothing was sent.
        std::filesystem::remove(dir_ + "/requests.log");
        return r;
    }
    // ExecutePluvex on doc_ with the instance given; the exception text or "".
    std::string Execute(const std::string &Instance, const std::string &Code = "CODE") {
        form_.clear();
        // Minus one is a value no answer in these tests carries, so an accuracy of 0 afterwards
        // proves that the call wrote it. result_ is not reset: after an exception it still holds
        // the value of an earlier call.
        accuracy_ = -1;
        try {
            // An empty Instance sends the call to the configuration tree for the service, and the
            // token found there is then used in place of Code, as ServiceFoundThroughTheTree
            // shows.
            result_ = TnvDocumentScriptLibrary::ExecutePluvex(*doc_, U(file_), u"Proj", form_,
                                                              accuracy_, U(Instance), U(Code));
        } catch (const Exception &e) {
            return S(e.Message());
        }
        return {};
    }
    // A configuration tree that publishes the processing service at url_ with token TOK.
    void PublishService() {
        const std::string cs = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        {
            db::Connection c(cs);
            c.open();
            db::create_configuration_schema(c);
        }
        // cs is captured by value in both lambdas, because the reader can run after this function
        // has returned. Keeping the override in the optional lets it outlast the function until
        // RestoreTree or the end of the fixture.
        tree_.emplace(ConfigSeams(), [cs](TnvConfigSeams &seams) {
            seams.DbSettingsReader = [cs] {
                TnvConfigDbSettings s;
                s.ConnectionString = U(cs);
                s.ReconnectDelayMs = 0;
                return s;
            };
        });
        TnvConfigManager tree(false, U(cs), u"nv_configuration");
        const String svc = u"/norvik/Software/norvik enterprise daemon/Services/Pluvex";
        // A failed ASSERT leaves just this function, not the test that called it, so the caller
        // has to ask HasFatalFailure before it goes on.
        ASSERT_TRUE(
            tree.SetConfigValue(svc, u"ServicePath", Variant(String(u"/opt/nv/nvpluvexprocsrv"))));
        const String inst = svc + u"/Cluster/Node 0/Instance 0";
        ASSERT_TRUE(tree.SetConfigValue(inst, u"InstanceUrl", Variant(U(url_))));
        ASSERT_TRUE(tree.SetConfigValue(inst, u"InstanceToken", Variant(String(u"TOK"))));
    }
    void RestoreTree() { tree_.reset(); }
    std::string file_, url_;
    std::unique_ptr<nvtest::Daemon> peer_;
    String form_;
    double accuracy_ = 0;
    bool result_ = false;
    std::optional<ScopedSeamOverride<TnvConfigSeams>> tree_;
};

// The field tags differ in case and are all read, while the Other element is skipped, so five
// children give four fields. The values cover a padded integer, the same digits without a type,
// and two kinds of line ends.
const char *const kPluvexFields =
    "<Result Form=\"Invoice\" Accuracy=\"0.87\">"
    "<FIELD Name=\"Number\" DataType=\"int\" Confidence=\"95.5\" Zone=\"10,20,30,40\" "
    "Page=\"1\"><Value> 42 </Value></FIELD>"
    "<field Name=\"Text\" Page=\"0\"><Value>42</Value></field>"
    "<Field Name=\"Lines\" Page=\"0\"><Value>a\nb\nc\n</Value></Field>"
    "<FIELD Name=\"Mixed\" Page=\"0\"><Value>a&#13;\nb\nc</Value></FIELD>"
    "<Other Name=\"Ignored\" Page=\"0\"/>"
    "</Result>";

TEST_F(PluvexTest, GivenInstanceGetsTheFileAndFillsTheFields) {
    // The second result has its own form, accuracy and field, so a mix-up would show as "Second",
    // 1 or a fifth field.
    Answer("process", 200,
           pluvex_answer({kPluvexFields, "<R Form=\"Second\" Accuracy=\"1\">"
                                         "<FIELD Name=\"Late\" Page=\"0\"/></R>"}));
    ASSERT_EQ(Execute(url_), "");
    EXPECT_TRUE(result_);
    EXPECT_EQ(form_, u"Invoice");
    EXPECT_DOUBLE_EQ(accuracy_, 0.87);
    // The first result only; untyped values are texts.
    ASSERT_EQ(doc_->FieldCount(), 4);
    const TnvMetaField &n = doc_->Fields()[0];
    EXPECT_EQ(n.IntField, u"Number");
    EXPECT_EQ(n.ExtField, u"Number");
    // The padding in " 42 " does not keep the value from becoming an integer, because DataType
    // says int. The next field has the same digits without DataType and stays a string.
    EXPECT_TRUE(n.VarValue.IsInteger());
    EXPECT_EQ(n.VarValue.AsInteger(), 42);
    EXPECT_DOUBLE_EQ(n.Confidence, 95.5);
    EXPECT_EQ(n.Page, 1);
    EXPECT_EQ(n.Zone.Left, 10);
    EXPECT_EQ(n.Zone.Top, 20);
    EXPECT_EQ(n.Zone.Width, 30);
    EXPECT_EQ(n.Zone.Height, 40);
    // Zone text is left, top, width, height; the far edges are derived: 10 + 30 = 40 and 20 + 40 =
    // 60.
    EXPECT_EQ(n.Zone.Right, 40);
    EXPECT_EQ(n.Zone.Bottom, 60);
    EXPECT_TRUE(doc_->Fields()[1].VarValue.IsString());
    EXPECT_EQ(VarToStr(doc_->Fields()[1].VarValue), u"42");
    EXPECT_EQ(doc_->Fields()[1].Confidence, 0);
    // Bare line feeds become CR LF and the final one is dropped. The Mixed value below already
    // contains a CR LF pair and comes through unchanged, with its second line feed still bare.
    EXPECT_EQ(VarToStr(doc_->Fields()[2].VarValue), u"a\r\nb\r\nc");
    EXPECT_EQ(VarToStr(doc_->Fields()[3].VarValue), u"a\r\nb\nc");

    const auto req = Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].method, "PUT");
    EXPECT_EQ(req[0].path, "/nvprocessdocument");
    EXPECT_EQ(req[0].param(u"project"), "Proj");
    EXPECT_EQ(req[0].param(u"debugmessages"), "false");
    EXPECT_EQ(req[0].param(u"designtime"), "false");
    EXPECT_EQ(req[0].param(u"authcode"), "CODE");
    EXPECT_EQ(req[0].param(u"blobname"), "scan.pdf");
    EXPECT_EQ(req[0].type, "application/pdf");
    EXPECT_EQ(req[0].size, 70003);
    EXPECT_EQ(req[0].md5, TnvMD5::GetMD5FromFile(U(file_)));

    // A root URL ending in "/" gives the same request.
    ASSERT_EQ(Execute(url_ + "/"), "");
    const auto again = Requests();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].path, req[0].path);
    for (const char16_t *p : {u"project", u"authcode", u"blobname", u"designtime"})
        EXPECT_EQ(again[0].param(p), req[0].param(p));
}

TEST_F(PluvexTest, TableRowsAndCells) {
    // The table starts with one column and five rows and must end with two columns and three rows,
    // so the answer both widens and shortens it. Column 0 keeps the ExtName set here although its
    // Name is replaced.
    doc_->ResizeTable(1, 5, true);
    doc_->Table().Header[0].ExtName = u"keep";
    Answer(
        "process", 201,
        pluvex_answer({"<Result Form=\"F\" Accuracy=\"0,87\"><TABLE>"
                       "<Row Confidence=\"90\" Page=\"2\" Zone=\"1,2,3,4\">"
                       "<C Name=\"Qty\" DataType=\"int\" Confidence=\"80\" Zone=\"5,6,7,8\">3</C>"
                       "<C Name=\"Item\">Bolt</C></Row>"
                       "<Row Page=\"2\"><C DataType=\"string\">4</C><C>Nut\nM4</C>"
                       "<C>surplus</C></Row>"
                       "<Row Page=\"3\"><C>5</C></Row>"
                       "</TABLE></Result>"}));
    ASSERT_EQ(Execute(url_), "");
    EXPECT_TRUE(result_);
    // A decimal comma is read like a point: "0,87" gives 0.87. Status 201 is accepted just as 200
    // is.
    EXPECT_DOUBLE_EQ(accuracy_, 0.87);
    const TnvMetaTableData &t = doc_->Table();
    ASSERT_EQ(t.Header.size(), 2u);
    EXPECT_EQ(t.Header[0].Name, u"Qty");
    EXPECT_EQ(t.Header[0].ExtName, u"keep");
    EXPECT_EQ(t.Header[0].VarType, varInteger);
    EXPECT_EQ(t.Header[1].Name, u"Item");
    EXPECT_EQ(t.Header[1].VarType, varOleStr);
    ASSERT_EQ(t.Rows.size(), 3u);
    EXPECT_EQ(t.Rows[0].Confidence, 90);
    EXPECT_EQ(t.Rows[0].Page, 2);
    EXPECT_EQ(t.Rows[0].Zone.Right, 4);
    EXPECT_EQ(t.Rows[0].Columns[0].Value.AsInteger(), 3);
    EXPECT_TRUE(t.Rows[0].Columns[0].Value.IsInteger());
    EXPECT_EQ(t.Rows[0].Columns[0].Confidence, 80);
    EXPECT_EQ(t.Rows[0].Columns[0].Zone.Height, 8);
    EXPECT_EQ(VarToStr(t.Rows[0].Columns[1].Value), u"Bolt");
    // Types come from the first row; surplus cells are ignored.
    EXPECT_TRUE(t.Rows[1].Columns[0].Value.IsInteger());
    EXPECT_EQ(VarToStr(t.Rows[1].Columns[1].Value), u"Nut\r\nM4");
    ASSERT_EQ(t.Rows[1].Columns.size(), 2u);
    // The third row brought one cell, yet it has the full width of the header; the cell it lacks
    // is empty rather than missing.
    EXPECT_EQ(t.Rows[2].Columns.size(), 2u);
    EXPECT_EQ(t.Rows[2].Columns[0].Value.AsInteger(), 5);
    EXPECT_TRUE(t.Rows[2].Columns[1].Value.IsEmpty());
}

TEST_F(PluvexTest, AnswersWithoutResultsAndFailures) {
    // This field makes the count 1 before the first case. It must still be 1 after each, since an
    // answer without results clears nothing and a failing one stores nothing.
    doc_->SetField(u"Old", u"Old", Variant(1));
    struct Case {
        int status;
        std::string body;
        std::string error;
        int fields; // the document's fields afterwards
    };
    // Status 202 fails although it is a success code in HTTP terms and its body is a complete
    // answer: the call takes 200 and 201 and refuses this one.
    const std::vector<Case> cases = {
        {200, pluvex_answer({}), "", 1},
        {200, "<Answer/>", "", 1},
        {200, "<Answer><Results>text only</Results></Answer>", "", 1},
        {202, pluvex_answer({kPluvexFields}),
         "pluvex processing exception (http result exception (nvprocessdocument))", 1},
        {500, pluvex_answer({kPluvexFields}), "pluvex processing exception (HTTP response code 500",
         1},
        {200, "<Answer><Results><R", "pluvex processing exception (invalid answer", 1},
        {200, pluvex_answer({"<R Form=\"F\"><FIELD Name=\"A\" Page=\"0\"/></R>"}),
         "pluvex processing exception (missing attribute Accuracy", 1},
        {200, pluvex_answer({"<R Form=\"F\" Accuracy=\"x\"><FIELD Name=\"A\" Page=\"0\"/></R>"}),
         "pluvex processing exception (", 1},
        // A field without Page fails the call, and the fields before it are not stored either.
        {200,
         pluvex_answer({"<R Form=\"F\" Accuracy=\"1\"><FIELD Name=\"A\" Page=\"0\"/>"
                        "<FIELD Name=\"B\"/><FIELD Name=\"C\" Page=\"0\"/></R>"}),
         "pluvex processing exception (missing attribute Page", 1},
    };
    for (const Case &c : cases) {
        Answer("process", c.status, c.body);
        EXPECT_EQ(Execute(url_).substr(0, c.error.size()), c.error) << c.body;
        if (c.error.empty()) {
            EXPECT_FALSE(result_);
            EXPECT_EQ(accuracy_, 0);
        }
        EXPECT_EQ(form_, u"");
        EXPECT_EQ(doc_->FieldCount(), c.fields) << c.body;
        // Reading the log here also empties it for the next case. One request per case means a
        // refused answer is not asked for again.
        EXPECT_EQ(Requests().size(), 1u);
    }
    // No request for a file: URL or a missing file.
    EXPECT_EQ(Execute("file://" + dir_ + "/out"),
              "pluvex processing exception (invalid instance url file://" + dir_ + "/out)");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/nvprocessdocument"));
    file_ = dir_ + "/missing.pdf";
    EXPECT_EQ(Execute(url_).substr(0, 28), "pluvex processing exception ");
    EXPECT_TRUE(Requests().empty());
}

// An answer refused half-way (a later row or field without Page) changes nothing: not the
// table's header, not its earlier rows, not the fields before the fault. A table rewritten
// in part would have rows of another width than its header, and its XML would lose it.
TEST_F(PluvexTest, ARefusedAnswerChangesNothing) {
    // Here two rows without cells precede the faulty one; table5 has a row wider than the
    // document's two columns before its fault. In the third body the table is complete and the
    // fault sits in the field after it.
    const std::string table2 = "<Row Page=\"1\"/><Row Page=\"1\"/><Row><C>x</C></Row>";
    const std::string table5 =
        "<Row Page=\"1\"><C Name=\"a\">1</C><C Name=\"b\">2</C><C Name=\"c\">3</C><C "
        "Name=\"d\">4</C><C Name=\"e\">5</C></Row><Row><C>x</C></Row>";
    for (const std::string &body : std::vector<std::string>{
             "<FIELD Name=\"N\" Page=\"1\"><Value>v</Value></FIELD><TABLE>" + table5 + "</TABLE>",
             "<TABLE>" + table2 + "</TABLE>",
             "<TABLE><Row Page=\"1\"><C>1</C></Row></TABLE><FIELD Name=\"N\"/>"}) {
        SCOPED_TRACE(body);
        TnvDocument doc;
        doc.SetField(u"Old", u"Old", Variant(1));
        ASSERT_TRUE(doc.ResizeTable(2, 3, true));
        for (auto &r : doc.Table().Rows)
            for (auto &c : r.Columns)
                c.Value = Variant(String(u"old"));
        const AnsiString before = doc.GetXML();
        String form = u"kept";
        double accuracy = 7;
        try {
            TnvDocumentScriptLibrary::ApplyPluvexAnswer(
                doc,
                "<Answer><Results><Result Form=\"F\" Accuracy=\"0.9\">" + body +
                    "</Result></Results></Answer>",
                form, accuracy);
            ADD_FAILURE() << "the answer was applied";
        } catch (const Exception &e) {
            // ApplyPluvexAnswer reports the bare cause; the "pluvex processing exception" prefix
            // appears when the same fault comes through ExecutePluvex. Finding the text at
            // position 0 makes this a starts-with test.
            EXPECT_EQ(S(e.Message()).rfind("missing attribute Page", 0), 0u) << S(e.Message());
        }
        EXPECT_EQ(doc.GetXML(), before);
        EXPECT_EQ(doc.FieldCount(), 1);
        EXPECT_EQ(doc.Table().Header.size(), 2u);
        EXPECT_EQ(form, u"kept");
        EXPECT_EQ(accuracy, 7);
    }
}

// A file that ends before the size taken at the start (a sysfs file reports a page) fails the
// call instead of leaving the request waiting for bytes.
TEST_F(PluvexTest, FileEndingBeforeItsSizeFails) {
    const std::string sys = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    const auto reported = std::filesystem::file_size(sys, ec);
    // ec is tested first because file_size returns the largest possible number on an error, which
    // would pass for a size beyond the content.
    if (ec || reported <= ReadFile(sys).size())
        GTEST_SKIP() << "no file whose size exceeds its content";
    Answer("process", 200, pluvex_answer({kPluvexFields}));
    file_ = sys;
    const std::string error = Execute(url_);
    EXPECT_EQ(error.substr(0, 28), "pluvex processing exception ") << error;
    EXPECT_EQ(doc_->FieldCount(), 0);
}

TEST_F(PluvexTest, ServiceFoundThroughTheTree) {
    PublishService();
    if (HasFatalFailure())
        return RestoreTree();
    TnvConfigTools answer;
    // The extra "/inst" sets the returned instance apart from the published service URL, so the
    // path of the second request tells which of the two was used.
    answer.AddConfigParam(u"InstanceUrl", Variant(U(url_ + "/inst")), false, true);
    Answer("instance", 200, answer.BuiltConfigString(u"Config", false, false, false));
    Answer("process", 200, pluvex_answer({kPluvexFields}));
    EXPECT_EQ(Execute(""), "");
    EXPECT_TRUE(result_);
    auto req = Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0].method, "GET");
    EXPECT_EQ(req[0].path, "/nvgetprocessinstance");
    EXPECT_EQ(req[0].param(u"project"), "Proj");
    EXPECT_EQ(req[0].param(u"authcode"), "TOK");
    EXPECT_EQ(req[1].path, "/inst/nvprocessdocument");
    // Execute passed "CODE", but the token from the tree goes out with the upload as well as with
    // the query.
    EXPECT_EQ(req[1].param(u"authcode"), "TOK");

    // An answer without an instance: the service URL itself.
    Answer("instance", 200, "not xml");
    EXPECT_EQ(Execute(""), "");
    req = Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[1].path, "/nvprocessdocument");

    // Other 2xx statuses and error statuses of the instance query are not wrapped.
    Answer("instance", 203, "");
    EXPECT_EQ(Execute(""), "http result exception (nvgetprocessinstance)");
    Answer("instance", 500, "");
    EXPECT_EQ(Execute("").substr(0, 22), "HTTP response code 500");
    // Two failing calls left two requests: each stopped after its instance query and sent no
    // document.
    EXPECT_EQ(Requests().size(), 2u);
    RestoreTree();
    // Unpublished, the service is looked for on this machine at its default port.
    EXPECT_EQ(TnvNorvik::GetDefaultServicePort(nvSVC_PluvexProcessing), 4630);
}

// The script sees the result, the form and the accuracy (by reference).
TEST_F(PluvexTest, FromScriptsInBothDialects) {
    Answer("process", 200, pluvex_answer({kPluvexFields}));
    const auto lib = TnvDocumentScriptLibrary::Library();
    for (auto lang : {engine::ScriptLanguage::Pascal, engine::ScriptLanguage::Basic}) {
        const bool basic = lang == engine::ScriptLanguage::Basic;
        const std::string call =
            "R = D.ExecutePluvex(\"" + file_ + "\", \"Proj\", F, A, \"" + url_ + "\", \"C\")\n";
        const std::string src =
            basic ? "Dim D, R, F, A\nD = TnvDocument.Create\n" + call +
                        "WriteLn(R)\nWriteLn(F)\nWriteLn(A)\nWriteLn(D.FieldCount)\nD.Free\n"
                  : "var D: TnvDocument; R, F, A: Variant;\nbegin\nD := TnvDocument.Create;\n"
                    "R := D.ExecutePluvex('" +
                        file_ + "', 'Proj', F, A, '" + url_ +
                        "', 'C');\nWriteLn(R); WriteLn(F); WriteLn(A); WriteLn(D.FieldCount);"
                        "\nD.Free;\nend.";
        // Each dialect gets a new engine. The script creates its own document, so the 4 it prints
        // is the field count of that D and not of doc_.
        engine::Engine e;
        e.AddLibrary(lib);
        std::string out;
        e.Output = [&out](const String &s) { out += S(s) + "\n"; };
        e.SetSourceCode(Utf8ToString(src), lang);
        try {
            e.Execute();
        } catch (const engine::ScriptError &err) {
            out += "error: " + S(err.Message());
        }
        EXPECT_EQ(out, "True\nInvoice\n0.87\n4\n") << (basic ? "Basic" : "Pascal");
    }
}

} // namespace
