// Tests of the queue record's routines.
#include "queue/nvQueueManager.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "system/nvPathCheck.h"

#include "queue/tests/nvQueueManager_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace nv;
using queuetest::S;

namespace {

// Takes the value before the external name, unlike the order of the assignments below, so that
// most tests can leave ext out. VarValue, Page and Zone stay at their defaults; a test that needs
// them sets them afterwards.
TnvMetaField metaField(const String &name, const String &value, const String &ext = {}) {
    TnvMetaField f;
    f.IntField = name;
    f.ExtField = ext;
    f.Value = value;
    return f;
}

} // namespace

// The rows pin these rules: an empty value leaves no gap, the ends are trimmed, and a subject that
// is blank after trimming falls back to the first blob's name, but with two blobs only, not with
// one. Joining "a" and "  b" with a space gives three spaces and two are expected, so runs of
// spaces shrink but are not collapsed to one.
TEST(QueueRecord, SubjectJoinsTrimsHalvesAndCuts) {
    struct Case {
        std::vector<String> values;
        size_t blobs;
        String expected;
    };
    // The longest subject kept whole. One character more and the text is cut back to these 100
    // with "..." added, 103 in all.
    const String hundred(100, u'x');
    const Case cases[] = {
        {{u"a", u"", u"b"}, 0, u"a b"},
        {{u"a", u"  b"}, 0, u"a  b"},
        {{u"  a  ", u"b\t"}, 0, u"a b"},
        {{hundred}, 0, hundred},
        {{hundred + u"y"}, 0, hundred + u"..."},
        {{}, 1, u""},
        {{}, 2, u"first"},
        {{u" "}, 2, u"first"},
    };
    for (const Case &c : cases) {
        TDocumentQueueRecord r;
        for (const String &v : c.values)
            r.MetaData.push_back(metaField(u"F", v));
        for (size_t i = 0; i < c.blobs; ++i) {
            r.Blobs.emplace_back();
            // The names differ so that the fallback shows which blob it took.
            r.Blobs.back().BlobName = i == 0 ? u"first" : u"second";
        }
        EXPECT_EQ(S(BuildQueueSubject(r)), S(c.expected));
    }
}

// A set VarValue wins over the text in Value, which stays "ignored" and must not show up in the
// subject.
TEST(QueueRecord, SubjectUsesVariantValue) {
    TDocumentQueueRecord r;
    r.MetaData.push_back(metaField(u"N", u"ignored"));
    r.MetaData[0].VarValue = Variant(int32_t{42});
    EXPECT_EQ(S(BuildQueueSubject(r)), "42");
}

TEST(QueueRecord, RelRectTexts) {
    TRelRect r;
    // Three of the values are halves or near them, to pin the rounding: halves go to the even
    // neighbour (10.5 to 10, 2.5 to 2, 3.5 to 4) and 4.4 goes down to 4.
    r.Left = 10.5;
    r.Top = 2.5;
    r.Width = 3.5;
    r.Height = 4.4;
    EXPECT_EQ(RelRectToStr(r), "10,2,4,4");
    // One value that is not finite zeroes the whole text, not just its own place.
    r.Left = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RelRectToStr(r), "0,0,0,0");

    // The parts are left, top, width and height; the other two edges are derived: Right = 10 + 30
    // and Bottom = 20 + 40.
    const TRelRect a = StrToRelRect("10,20,30,40");
    EXPECT_EQ(a.Right, 40);
    EXPECT_EQ(a.Bottom, 60);
    const TRelRect b = StrToRelRect("5");
    EXPECT_EQ(b.Left, 5);
    EXPECT_EQ(b.Right, 5);
    EXPECT_EQ(b.Top, 0);
    EXPECT_EQ(b.Height, 0);
    // A part that is no number voids the parts after it too: Top would otherwise be 1 and Bottom 1
    // + 3 = 4.
    const TRelRect c = StrToRelRect("x,1,2,3");
    EXPECT_EQ(c.Top, 0);
    EXPECT_EQ(c.Bottom, 0);
    // An empty part, unlike "x" above, does not stop the parsing and keeps its place, so the 2 is
    // still the width.
    const TRelRect d = StrToRelRect("1.5,,2");
    EXPECT_EQ(d.Left, 1.5);
    EXPECT_EQ(d.Width, 2);
}

TEST(QueueRecord, DocLinks) {
    EXPECT_EQ(S(BuildDocLink(u"repo", TIdType("ABC"), 7)), "doc://repo/ABC/7");
    // A version that is no number reads as 1, a missing one as 0. The id of 40 digits is cut to
    // the 32 characters a TIdType holds here, and the version after it is still found.
    struct Case {
        const char16_t *link;
        const char *repo, *id;
        uint32_t version;
    } cases[] = {
        {u"doc://repo/ABC/7", "repo", "ABC", 7},
        {u"doc://repo/ABC/x", "repo", "ABC", 1},
        {u"doc://repo/ABC", "repo", "ABC", 0},
        {u"xxrepo/ID", "repo", "ID", 0},
        {u"doc://r/0123456789012345678901234567890123456789/2", "r",
         "01234567890123456789012345678901", 2},
    };
    for (const Case &c : cases) {
        String repo;
        TIdType id;
        // No case expects 99, so a parse that leaves the version untouched fails the test.
        uint32_t version = 99;
        EXPECT_TRUE(ParseDocLink(c.link, repo, id, version));
        EXPECT_EQ(S(repo), c.repo) << S(c.link);
        EXPECT_EQ(id.Str(), c.id) << S(c.link);
        EXPECT_EQ(version, c.version) << S(c.link);
    }
}

// Reading ignores case, and for states surrounding spaces too; a text that matches no name returns
// the second argument, which is why that argument differs from the expected value in the matching
// cases. Writing has no such fallback: a number outside the enum gives "UNKNOWN".
TEST(QueueRecord, StateAndTaskTexts) {
    EXPECT_EQ(StrToQueueState(u"  idle ", nvQS_Error), nvQS_Idle);
    EXPECT_EQ(StrToQueueState(u"postscript", nvQS_Error), nvQS_PostScript);
    EXPECT_EQ(StrToQueueState(u"busy", nvQS_Error), nvQS_Error);
    EXPECT_EQ(QueueStateToStr(nvQS_Unknown), "UNKNOWN");
    EXPECT_EQ(QueueStateToStr(static_cast<TnvQueueState>(42)), "UNKNOWN");
    EXPECT_EQ(QueueStateToStr(nvQS_OnHold), "ONHOLD");
    EXPECT_EQ(StrToQueueTask(u"Pluvex", nvQT_Unknown), nvQT_Pluvex);
    EXPECT_EQ(StrToQueueTask(u"copy", nvQT_Export), nvQT_Export);
    EXPECT_EQ(QueueTaskToStr(nvQT_Move), "MOVE");
    EXPECT_EQ(QueueTaskToStr(static_cast<TnvQueueTask>(7)), "UNKNOWN");
}

// Only the first part is put in upper case; the path keeps its own. Slashes at the ends are
// dropped before joining. An empty first part empties the whole result, while "/" merely adds
// nothing to it.
TEST(QueueRecord, OriginPaths) {
    EXPECT_EQ(S(JoinOriginPath(u"hub", u"inbox/")), "/HUB/inbox");
    EXPECT_EQ(S(JoinOriginPath(u"/a/", u"")), "/A");
    EXPECT_EQ(S(JoinOriginPath(u"", u"x")), "");
    EXPECT_EQ(S(JoinOriginPath(u"/", u"/b")), "/b");
}

TEST(QueueRecord, InitSetsStartingValues) {
    TDocumentQueueRecord r;
    // BlobCount comes through the initialisation although Blobs is cleared, so after it the two
    // need not agree.
    r.BlobCount = 5;
    r.Subject = u"old";
    r.Blobs.emplace_back();
    ASSERT_TRUE(InitQueueRecord(r));
    EXPECT_EQ(r.Id.Length, 32);
    EXPECT_EQ(r.Version, 1u);
    EXPECT_EQ(r.State, nvQS_Unknown);
    EXPECT_EQ(r.Task, nvQT_Unknown);
    EXPECT_EQ(r.BlobCount, 5);
    EXPECT_TRUE(r.Subject.empty());
    EXPECT_TRUE(r.Blobs.empty());
    // The retry date starts 1.0 before the creation date; the tolerance absorbs the rounding of
    // the subtraction.
    EXPECT_NEAR(r.CreationDate - r.RetryDate, 1.0, 1e-6);
    EXPECT_FALSE(r.Client.empty());
}

// The result is the field's index, or -1 for an empty name. The last argument chooses between
// replacing a field of the same name and appending, which allows duplicates.
TEST(QueueRecord, MetaFields) {
    TDocumentQueueRecord r;
    EXPECT_EQ(SetMetaField(r, u"", u"x", 1, false), -1);
    EXPECT_EQ(SetMetaField(r, u"A", u"1", 50, false), 0);
    EXPECT_EQ(SetMetaField(r, u"A", u"2", 60, false), 1);
    EXPECT_EQ(SetMetaField(r, u"a", u"3", 70, true), 2); // names compare exactly
    r.MetaData[0].Page = 3;
    // Two fields are named "A" by now: the first one is replaced, and it keeps the Page set just
    // above.
    EXPECT_EQ(SetMetaField(r, u"A", u"4", 80, true), 0);
    EXPECT_EQ(S(r.MetaData[0].Value), "4");
    EXPECT_EQ(r.MetaData[0].Page, 3);
    EXPECT_EQ(r.MetaData[0].VarType, 8);

    TRelRect zone = StrToRelRect("1,2,3,4");
    EXPECT_EQ(SetMetaFieldEx(r, u"B", u"ExtB", Variant(12.5), 5, true, 90, zone, 2), 3);
    // The reference points into the vector, so no field may be added while it is in use.
    const TnvMetaField &b = r.MetaData[3];
    EXPECT_EQ(S(b.ExtField), "ExtB");
    EXPECT_EQ(b.VarType, 5);
    // Worked out when the zone was parsed: top 2 + height 4.
    EXPECT_EQ(b.Zone.Bottom, 6);
    EXPECT_EQ(b.Page, 2);
    EXPECT_EQ(S(b.Value), "12.50"); // the system's text form of a double
}

TEST(QueueRecord, KeyHashCountsExternalFieldsOnly) {
    TnvMetaData none = {metaField(u"A", u"x")};
    EXPECT_EQ(CreateMetaKeyHash(none).Str(), "D41D8CD98F00B204E9800998ECF8427E");
    // "B" has no external name, so "zz" is left out; "ab" and "c" are joined with no separator and
    // hashed as "abc".
    TnvMetaData some = {metaField(u"A", u"ab", u"EA"), metaField(u"B", u"zz"),
                        metaField(u"C", u"c", u"EC")};
    EXPECT_EQ(CreateMetaKeyHash(some).Str(), "900150983CD24FB0D6963F7D28E17F72"); // MD5("abc")
}

class QueueRecordFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to a literal, because mkdtemp writes the folder's name
        // over the X's.
        char tmpl[] = "/tmp/nv-qrec-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    String path(const std::string &name) { return Utf8ToString(dir_ + "/" + name); }
    void write(const std::string &name, const std::string &data) {
        // The temporary stream closes at the end of the statement, so the data is in the file
        // before the caller reads it.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << data;
    }
    std::string dir_;
};

TEST_F(QueueRecordFiles, AddBlobFromFileAndData) {
    write("Scan.PDF", "%PDF-1.4 x");
    TDocumentQueueRecord r;
    r.Id = TIdType("X");
    // With no name, extension or type given, they are worked out from the file, the extension in
    // lower case. The first -1 is the blob index and appends; the second is the data size and
    // takes the real one, 10 bytes.
    ASSERT_TRUE(AddQueueRecordBlob(r, path("Scan.PDF"), u"", "", u"", u"", false, u"", u"inv", "",
                                   -1, -1, nvCM_None));
    ASSERT_EQ(r.Blobs.size(), 1u);
    EXPECT_EQ(S(r.Blobs[0].Extension), ".pdf");
    EXPECT_EQ(S(r.Blobs[0].BlobName), "Scan.PDF");
    EXPECT_EQ(r.Blobs[0].BlobSize, 10);
    EXPECT_EQ(r.Blobs[0].DataSize, 10);
    EXPECT_EQ(r.Blobs[0].PageCount, -1);
    EXPECT_EQ(S(r.Blobs[0].MimeType), "application/pdf");

    // By reference: the data goes to RefPath + id + "-" + (index + 1) + extension.
    ASSERT_TRUE(AddQueueRecordBlob(r, u"", u"memo", "hello", u"text/plain", u".TXT", true,
                                   path("refs"), u"", "", -1, 7, nvCM_None));
    const TnvBlob &b = r.Blobs[1];
    EXPECT_EQ(b.BlobRefId, "X-2");
    // The file keeps the extension as it was given, while the Extension field is in lower case.
    // The refs folder did not exist before: the call makes it.
    EXPECT_EQ(S(b.BlobLink), dir_ + "/refs/X-2.TXT");
    EXPECT_EQ(S(b.Extension), ".txt");
    EXPECT_TRUE(b.BlobData.empty());
    // A given size is kept as it is, although "hello" has 5 bytes.
    EXPECT_EQ(b.DataSize, 7);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/refs/X-2.TXT"));
}

TEST_F(QueueRecordFiles, AddBlobErrors) {
    TDocumentQueueRecord r;
    // Two blobs exist, so index 5 below is out of range.
    r.Blobs.resize(2);
    EXPECT_THROW(
        AddQueueRecordBlob(r, u"", u"", "", u"", u"", false, u"", u"", "", 0, 0, nvCM_None),
        Exception);
    try {
        AddQueueRecordBlob(r, u"", u"n", "d", u"", u".x", false, u"", u"", "", 5, 0, nvCM_None);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(S(e.Message()), "invalid blob index 5");
    }
    // Ids and extensions from outside cannot leave the reference folder.
    r.Id = TIdType("X");
    for (const char *blobId : {"../../etc", "a/b", "..", "a\\b"})
        EXPECT_THROW(AddQueueRecordBlob(r, u"", u"n", "d", u"", u".x", true, path("refs"), u"",
                                        blobId, -1, 0, nvCM_None),
                     Exception)
            << blobId;
    // Joined unchecked, refs/1/../../x would resolve to x beside refs, which is where the last
    // line looks.
    EXPECT_THROW(AddQueueRecordBlob(r, u"", u"n", "d", u"", u"/../../x", true, path("refs"), u"",
                                    "1", -1, 0, nvCM_None),
                 Exception);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x"));
}

TEST(PathCheck, RefusesWhatLeavesTheFolder) {
    // The empty text passes, as a blob may have no extension; single dots inside a name pass too.
    for (const char16_t *ok : {u"", u".pdf", u"ABC-1", u"a.b", u"x y", u"42"})
        EXPECT_TRUE(IsSafePathPart(ok)) << S(ok);
    // The length is given because a construction from the pointer alone would stop at the NUL and
    // test just "a".
    const String nul(u"a\0b", 3);
    // Two dots in a row are refused even inside a name, as in "x..y", and a backslash counts as a
    // separator on every platform.
    for (const String &bad : {String(u"."), String(u".."), String(u"a/b"), String(u"a\\b"),
                              String(u"x..y"), String(u"a\nb"), nul})
        EXPECT_FALSE(IsSafePathPart(bad)) << S(bad);
}
