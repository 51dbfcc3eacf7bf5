// Configuration package files: export, import, zip archives of them and their headers and
// node lists, on SQLite and MariaDB.
#include "config/nvConfigManager.h"

#include "config/nvBase64.h"
#include "config/nvConfigManager_package_internal.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "nvConfigManager_files_testing.h"
#include "platform/tests/test_util.h"
#include "system/internal/nvScriptTools.h"
#include "system/nvMD5.h"
#include "system/nvVersionTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <zip.h>
#include <zlib.h>

using namespace nv;
using cfgtest::Backend;

namespace {

// Checks that configuration packages survive the way from tree to XML file or zip archive and
// back, and that a refused file leaves the tree as it was. The fixture holds one tree object;
// set() and get() work on it, exp() and imp() wrap Export and Import with the usual options. A
// typical test stores values, exports them, wipes the source and imports again, so what it reads
// afterwards can have come from the file alone. Other tests edit the exported text or build files
// and archives by hand to reach the refusals. Tests without the fixture cover archive extraction
// and the text forms of the format and description types.
AnsiString base64_of(const std::string &bytes) {
    return TnvBase64::StrToBase64(bytes, false);
}

class Packages : public cfgtest::FilesTest {
protected:
    // The base class has to run first, since it sets up the folders and the environment that the
    // tree is opened in. Backups are off so that wipe() leaves no files behind.
    void SetUp() override {
        FilesTest::SetUp();
        cm_ = std::make_unique<TnvConfigManager>(false, cs(), u"nv_configuration");
        cm_->BackupChanges = false;
    }
    // The tree is destroyed before the base class removes the folders it works with.
    void TearDown() override {
        cm_.reset();
        FilesTest::TearDown();
    }
    TnvConfigManager &cm() { return *cm_; }
    // A failed ASSERT leaves set() alone; the calling test goes on and fails at a later check.
    void set(const String &key, const String &name, const Variant &v, const String &type = {}) {
        ASSERT_TRUE(type.empty() ? cm().SetConfigValue(key, name, v)
                                 : cm().SetConfigValue(key, name, v, type))
            << StringToUtf8(cm().Message.Get());
    }
    // "<missing>" is returned for an absent value, and tests compare against it to prove that
    // something was not written.
    Variant get(const String &key, const String &name) {
        return cm().GetConfigValue(key, name, Variant(u"<missing>"), false);
    }
    String text(const String &key, const String &name) {
        return TnvTypes::VarToStr(get(key, name));
    }
    // A plain export (or a package) with the usual options.
    bool exp(const String &root, const String &file, bool package = false,
             TnvExportFormatVersion format = nvEFV_V1_5, TCharEncodeType enc = nvCE_UTF8,
             bool overwrite = true, const String &release = {}) {
        // Name and version are passed for a package and left empty for a plain export. The release
        // is the lowest product release that may import the file; empty means no demand.
        return cm().Export(root, file, true, package, package ? u"Pack/One" : u"",
                           package ? u"1.2.3.4" : u"", u"", overwrite, enc, nullptr, nullptr,
                           nvPDT_PlainText, false, AnsiString(), true, release, format);
    }
    bool imp(const String &file, const String &root = {}, bool overwrite = true,
             bool keepUser = false) {
        String info;
        // The last argument is false, so a required release is enforced. The release test calls
        // Import directly with true to get past it.
        return cm().Import(root, file, info, nullptr, overwrite, true, false, keepUser, false);
    }
    // DeleteConfigTree returns false for a key that does not exist, so the key must be present
    // when this is called.
    void wipe(const String &key) { ASSERT_TRUE(cm().DeleteConfigTree(key)); }
    // What unpacking left in the run's own scratch folder in $TMPDIR.
    std::vector<std::string> tmp_left() {
        return files_in(work_ / "tmp" / ("norvik-" + std::to_string(::geteuid())));
    }

    std::unique_ptr<TnvConfigManager> cm_;
};

TEST_P(Packages, PackageRoundTripPassesTheHashAndIsRegistered) {
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    const std::string bytes("\x00\x01\xFF\x80zip", 7);
    set(u"/src", u"text", Variant(u"grüße\r\nzweite Zeile"));
    set(u"/src", u"spaces", Variant(u"   "));
    set(u"/src", u"n", Variant(42));
    set(u"/src", u"flag", Variant(true));
    set(u"/src", u"ratio", Variant(2.5));
    set(u"/src", u"day", Variant::FromDateTime(EncodeDate(2024, 2, 29) + 0.5));
    set(u"/src", u"blob", Variant::FromAnsiString(base64_of(bytes)), u"BINARY");
    set(u"/src", u"empty", Variant::FromAnsiString(""), u"BINARY");
    set(u"/src/a%2Fb/c", u"deep", Variant(u"x<&>\"y"));
    set(u"/src/a%2Fb/c", u"Description", Variant(u"help text"));
    set(u"/src", u"ctl",
        Variant(u"a\x01"
                u"b")); // XML cannot carry it: a blank
    ASSERT_TRUE(cm().TableStructureType == TST_V2);

    // The time separator of the process's format settings never reaches the file.
    TFormatSettings saved = FormatSettings();
    // The format settings belong to the whole process. The result of the export is kept in a
    // variable so that they are restored before an ASSERT can leave the test.
    FormatSettings().TimeSeparator = u'.';
    const bool exported = exp(u"/src", path("pack.txt"), true);
    FormatSettings() = saved;
    ASSERT_TRUE(exported) << StringToUtf8(cm().Message.Get());
    const auto file = work_ / "pack.xml"; // the extension is always ".xml"
    ASSERT_TRUE(well_formed(file));
    EXPECT_FALSE(std::filesystem::exists(work_ / "pack.txt"));
    const std::string xml = read(file);
    EXPECT_TRUE(
        std::regex_search(xml, std::regex(R"(PackageDate="\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")")));
    // The filled BINARY value is written compressed; the empty one becomes an element with no
    // content and no Compressed attribute.
    EXPECT_NE(xml.find("Compressed=\"true\""), std::string::npos);
    EXPECT_NE(xml.find("<Property Name=\"empty\" DataType=\"BINARY\" />"), std::string::npos);

    const Tr8PackageInformation info = cm().GetPackageInformation(Utf8ToString(file.string()));
    EXPECT_EQ(cm().Message, u"");
    EXPECT_TRUE(info.IsPackage);
    EXPECT_EQ(info.Name, u"Pack/One");
    EXPECT_EQ(TnvVersionTools::GetVersionStr(info.Version), u"1.2.3.4");
    EXPECT_EQ(info.FormatVersion, nvEFV_V1_5);
    EXPECT_EQ(info.Id.Str().size(), 32u);
    // Dates count in days, so 1/1440 allows one minute between export and check.
    EXPECT_NEAR(info.Date, Now(), 1.0 / 1440);

    wipe(u"/src");
    ASSERT_TRUE(imp(Utf8ToString(file.string()))) << StringToUtf8(cm().Message.Get());
    EXPECT_EQ(text(u"/src", u"text"), u"grüße\r\nzweite Zeile");
    EXPECT_EQ(text(u"/src", u"spaces"), u"   ");
    EXPECT_EQ(get(u"/src", u"n").AsInt64(), 42);
    EXPECT_EQ(get(u"/src", u"flag").VType(), varBoolean);
    EXPECT_DOUBLE_EQ(get(u"/src", u"ratio").AsDouble(), 2.5);
    EXPECT_DOUBLE_EQ(get(u"/src", u"day").AsDateTime(), EncodeDate(2024, 2, 29) + 0.5);
    EXPECT_EQ(get(u"/src", u"blob").RawAnsiString(), base64_of(bytes));
    EXPECT_EQ(get(u"/src", u"empty").RawAnsiString(), "");
    EXPECT_EQ(text(u"/src/a%2Fb/c", u"deep"), u"x<&>\"y");
    EXPECT_EQ(text(u"/src", u"ctl"), u"a b");
    // The Description of a node is also found as help text, stored under the node's path with a
    // slash at the end.
    EXPECT_EQ(text(u"/norvik/Classes/Help/Context/Customer", u"/src/a%2Fb/c/"), u"help text");

    // The slash in the package name makes two node levels here, Pack and One, with the version as
    // the node below. In the summary the same name is a single property, whose value is the
    // version.
    const String details = u"/norvik/Classes/Packages/Details/Pack/One/1.2.3.4";
    EXPECT_EQ(text(details, u"PackageName"), u"Pack/One");
    EXPECT_EQ(text(details, u"PackageVersion"), u"1.2.3.4");
    EXPECT_EQ(text(details, u"PackageId"), Utf8ToString(info.Id.Str()));
    EXPECT_EQ(text(details, u"RootNode"), u"/src");
    EXPECT_EQ(get(details, u"ImportDate").VType(), varDate);
    // The imported file itself is kept, byte for byte in base64, not a new export of the tree.
    EXPECT_EQ(get(details, u"PackageData").RawAnsiString(), base64_of(read(file)));
    EXPECT_EQ(text(u"/norvik/Classes/Packages/Summary", u"Pack/One"), u"1.2.3.4");

    // A tampered header fails the hash check and is not imported.
    std::string bad = xml;
    // The new name has the same eight characters in length, so nothing but the name differs from
    // the good file.
    bad.replace(bad.find("Pack/One"), 8, "Pack/Two");
    write(work_ / "bad.xml", bad);
    cm().GetPackageInformation(path("bad.xml"));
    // The message shows the hash recorded in the file, which is still that of the untouched
    // package.
    EXPECT_EQ(cm().Message, u"Package hash mismatch (" + Utf8ToString(info.Hash.Str()) + u")!");
    EXPECT_FALSE(imp(path("bad.xml")));
    EXPECT_EQ(cm().Message, u"Package hash mismatch (" + Utf8ToString(info.Hash.Str()) + u")!");
    EXPECT_EQ(text(u"/norvik/Classes/Packages/Summary", u"Pack/Two"), u"<missing>");
}

TEST_P(Packages, EveryFormatAndEncodingReadsBackTheSame) {
    set(u"/f/Grüße", u"Schlüssel €", Variant(u"Wert äöü ß €\nzwei"));
    set(u"/f/Grüße", u"day", Variant::FromDateTime(EncodeDate(2023, 12, 31) + 0.25));
    set(u"/f/Grüße", u"n", Variant(static_cast<int64_t>(1) << 40));
    // The last case asks for an unknown format and expects 1.5, the format that Export then falls
    // back to.
    const struct {
        TnvExportFormatVersion format;
        TCharEncodeType enc;
        const char *version;
    } cases[] = {{nvEFV_V1_2, nvCE_UTF8, "1.2"},
                 {nvEFV_V1_2, nvCE_UTF16, "1.2"},
                 {nvEFV_V1_3, nvCE_UTF8, "1.3"},
                 {nvEFV_V1_4, nvCE_UTF16, "1.4"},
                 {nvEFV_Unknown, nvCE_UTF8, "1.5"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.enc == nvCE_UTF8 ? " UTF-8" : " UTF-16"));
        ASSERT_TRUE(exp(u"/f", path("f.xml"), false, c.format, c.enc));
        ASSERT_TRUE(well_formed(work_ / "f.xml"));
        const Tr8PackageInformation info = cm().GetPackageDetails(path("f.xml"), true);
        EXPECT_EQ(TnvConfigManager::GetExportFormatVersionStr(info.FormatVersion),
                  Utf8ToString(c.version));
        ASSERT_EQ(info.NodeList.size(), 2u);
        EXPECT_EQ(info.NodeList[1].NodeName, u"f/Grüße/");
        // The order is by character code, not by alphabet: the capital S comes before d and n.
        EXPECT_EQ(info.NodeList[1].Properties, (std::vector<String>{u"Schlüssel €", u"day", u"n"}));
        // Format 1.2 in UTF-8 carries the UTF-8 bytes as 8-bit characters.
        const bool doubled =
            read(work_ / "f.xml").find("Schl\xC3\x83\xC2\xBCssel") != std::string::npos;
        // The letter ü is C3 BC in UTF-8. Taken as two characters and encoded again, C3 becomes C3
        // 83 and BC becomes C2 BC, which is the sequence searched for above. The import has to
        // undo this for that one combination.
        EXPECT_EQ(doubled, c.format == nvEFV_V1_2 && c.enc == nvCE_UTF8);
        wipe(u"/f");
        ASSERT_TRUE(imp(path("f.xml"))) << StringToUtf8(cm().Message.Get());
        // The value was stored with a bare line feed and comes back with a carriage return before
        // it.
        EXPECT_EQ(text(u"/f/Grüße", u"Schlüssel €"), u"Wert äöü ß €\r\nzwei");
        EXPECT_DOUBLE_EQ(get(u"/f/Grüße", u"day").AsDateTime(), EncodeDate(2023, 12, 31) + 0.25);
        // 1 << 40 does not fit into 32 bits, so a narrower integer on the way through the file
        // would show here.
        EXPECT_EQ(get(u"/f/Grüße", u"n").AsInt64(), static_cast<int64_t>(1) << 40);
    }
}

TEST_P(Packages, ExistingValuesFollowOverwriteAndKeepUserContent) {
    set(u"/o", u"same", Variant(u"file"));
    set(u"/o", u"user", Variant(u"file"));
    set(u"/o", u"new", Variant(u"file"));
    ASSERT_TRUE(exp(u"/o", path("o.xml")));
    // "same" and "user" exist in the tree before the import, "new" does not and is therefore taken
    // from the file in each case. Without overwrite the tree wins; with overwrite the file wins,
    // unless the value carries a user's change and keep is set.
    const struct {
        bool overwrite, keep;
        const char16_t *same, *user, *fresh;
    } cases[] = {{false, false, u"tree", u"tree", u"file"},
                 {true, false, u"file", u"file", u"file"},
                 {true, true, u"file", u"tree", u"file"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.overwrite << c.keep);
        wipe(u"/o");
        set(u"/o", u"same", Variant(u"tree"));
        // TrackChanges is the one difference between how "same" and "user" are stored, so the
        // change stamp is what the import has to go by.
        cm().TrackChanges = true; // a user's change
        set(u"/o", u"user", Variant(u"tree"));
        cm().TrackChanges = false;
        ASSERT_TRUE(imp(path("o.xml"), {}, c.overwrite, c.keep))
            << StringToUtf8(cm().Message.Get());
        EXPECT_EQ(text(u"/o", u"same"), c.same);
        EXPECT_EQ(text(u"/o", u"user"), c.user);
        EXPECT_EQ(text(u"/o", u"new"), c.fresh);
        EXPECT_EQ(cm().TrackChanges, false); // restored
    }
}

TEST_P(Packages, RootKeyMovesPlainExportsOnly) {
    set(u"/r/top", u"p", Variant(u"1"));
    set(u"/r/top/kid", u"q", Variant(u"2"));
    ASSERT_TRUE(exp(u"/r/top", path("plain.xml")));
    std::vector<String> seen;
    String info;
    const auto note = [&](const String &k) { seen.push_back(k); };
    // The root key takes the place of the exported root: /r/top/kid lands in /elsewhere/here/kid.
    // With the seventh argument true the callback gets node keys; with false, as in the next call,
    // it gets the full path of each property.
    ASSERT_TRUE(cm().Import(u"/elsewhere/here", path("plain.xml"), info, note, true, false, true,
                            false, false));
    EXPECT_EQ(seen, (std::vector<String>{u"/elsewhere/here", u"/elsewhere/here/kid"}));
    // The callback appends, so the list has to be emptied between two imports.
    seen.clear();
    ASSERT_TRUE(cm().Import(u"/elsewhere/here", path("plain.xml"), info, note, true, false, false,
                            false, false));
    EXPECT_EQ(seen, (std::vector<String>{u"/elsewhere/here/p", u"/elsewhere/here/kid/q"}));
    EXPECT_EQ(text(u"/elsewhere/here", u"p"), u"1");
    EXPECT_EQ(text(u"/elsewhere/here/kid", u"q"), u"2");

    ASSERT_TRUE(exp(u"/r/top", path("pack.xml"), true));
    wipe(u"/r");
    // A package goes back to the paths recorded in it. /r was wiped before, so its return proves
    // that the given root key was not used.
    ASSERT_TRUE(imp(path("pack.xml"), u"/ignored"));
    EXPECT_EQ(text(u"/r/top/kid", u"q"), u"2");
    EXPECT_FALSE(cm().NodeExists(u"/ignored", false));
}

TEST_P(Packages, ExclusionsDefaultsAndScriptProperties) {
    // An exclusion is a property whose name is the path. With a slash at the end it covers a node
    // and what lies below, as /x/Skip/ does for /x/skip/deeper; without one it covers a single
    // property. The case differs from the tree on purpose, as it must not matter.
    const String ex = u"/norvik/Classes/Behaviour/Export/Exclusions";
    set(ex, u"/x/Skip/", Variant(u""));
    set(ex, u"/X/A/secret", Variant(u""));
    set(u"/norvik/Classes/Behaviour/Export/Defaults", u"/x/a/pw", Variant(u"****"));
    set(u"/x/a", u"secret", Variant(u"s"));
    set(u"/x/a", u"pw", Variant(u"hunter2"));
    set(u"/x/a", u"Redirect", Variant(u"kept outside scripts"));
    set(u"/x/skip/deeper", u"gone", Variant(u"1"));
    const String script = u"/norvik/Scripts/Automation/Job";
    set(script, u"Script", Variant(u"begin end."));
    set(script, u"Redirect", Variant(u"/elsewhere"));
    set(script, u"LockUser", Variant(u"me"));
    set(script, u"ScriptBackup", Variant(u"old"));

    ASSERT_TRUE(exp(u"/x", path("x.xml")));
    Tr8PackageInformation info = cm().GetPackageDetails(path("x.xml"), true);
    ASSERT_EQ(info.NodeList.size(), 2u);
    // Secret is excluded and Redirect stays, because it is dropped for script nodes only. Pw is
    // still listed, but with the text from Defaults in place of its value.
    EXPECT_EQ(info.NodeList[1].Properties, (std::vector<String>{u"Redirect", u"pw"}));
    EXPECT_NE(read(work_ / "x.xml").find(">****<"), std::string::npos);

    ASSERT_TRUE(cm().Export(u"/norvik/Scripts", path("s.xml"), true, false, u"", u"", u"", true,
                            nvCE_UTF8, nullptr, nullptr, nvPDT_PlainText, true, "pw", false, u"",
                            nvEFV_V1_5));
    info = cm().GetPackageDetails(path("s.xml"), true);
    // LockUser, Redirect and ScriptBackup of a script node are left out, and Secured is added
    // because this export locks the scripts with a password.
    EXPECT_EQ(info.NodeList.back().Properties, (std::vector<String>{u"Script", u"Secured"}));
    const std::string xml = read(work_ / "s.xml");
    // The expected text is computed as the export has to do it: the script locked with the MD5 of
    // the password.
    const std::string locked = StringToUtf8(AnsiToString(
        internal::TnvScriptTools::LockScript("begin end.", TnvMD5::GetMD5FromString("pw"))));
    EXPECT_NE(xml.find(">" + locked + "<"), std::string::npos);
    EXPECT_EQ(text(script, u"Script"), u"begin end."); // the tree is not changed
    EXPECT_EQ(text(script, u"Secured"), u"<missing>");

    // A package replaces the includes of a script node and never writes its "Redirect".
    ASSERT_TRUE(cm().Export(u"/norvik/Scripts", path("p.xml"), true, true, u"S", u"1", u"", true,
                            nvCE_UTF8, nullptr, nullptr, nvPDT_PlainText, false, "", false, u"",
                            nvEFV_V1_5));
    // The export leaves Redirect out, so it is inserted by hand to show that the import skips it
    // as well.
    std::string pkg = read(work_ / "p.xml");
    const size_t at = pkg.find("<Property Name=\"Script\"");
    ASSERT_NE(at, std::string::npos);
    pkg.insert(at, "<Property Name=\"Redirect\" DataType=\"UCS2STR\">/evil</Property>");
    write(work_ / "p.xml", pkg);
    set(script, u"Include 1", Variant(u"/old/include"));
    set(script, u"Includes", Variant(u"also"));
    ASSERT_TRUE(imp(path("p.xml"))) << StringToUtf8(cm().Message.Get());
    // Both names begin with "Include" and are not in the package, so they go; Redirect and
    // LockUser keep the values of the tree.
    EXPECT_EQ(text(script, u"Include 1"), u"<missing>");
    EXPECT_EQ(text(script, u"Includes"), u"<missing>");
    EXPECT_EQ(text(script, u"Redirect"), u"/elsewhere");
    EXPECT_EQ(text(script, u"LockUser"), u"me");
}

TEST_P(Packages, PropertyListsSectionsAndReplacement) {
    set(u"/v", u"a", Variant(u"1"));
    set(u"/v", u"b", Variant(u"2"));
    set(u"/v/kid", u"a", Variant(u"3"));
    set(u"/v/kid", u"ü", Variant(u"4"));
    // With this list the export writes the properties named a and leaves out ü.
    TStringList only;
    only.Add(u"a");
    std::vector<String> seen;
    ASSERT_TRUE(cm().Export(
        u"/v", path("v.xml"), true, true, u"P", u"1", u"About\nit", false, nvCE_UTF8,
        [&](const String &k) { seen.push_back(k); }, &only, nvPDT_RichText, false, "", false, u"",
        nvEFV_V1_5));
    EXPECT_EQ(seen, (std::vector<String>{u"/v", u"/v/kid"}));
    // A package without OverwritePackage gains a second section and keeps its header, its
    // format and its encoding.
    const std::string first = read(work_ / "v.xml");
    // UTF-16 and format 1.2 are asked for here, but a section added to an existing package has to
    // follow the file it joins.
    ASSERT_TRUE(cm().Export(u"/v/kid", path("v.xml"), false, true, u"Q", u"2", u"", false,
                            nvCE_UTF16, nullptr, nullptr, nvPDT_PlainText, false, "", false, u"",
                            nvEFV_V1_2));
    // In UTF-16 each of these characters would take two bytes, so five plain bytes show that the
    // encoding was kept.
    EXPECT_EQ(read(work_ / "v.xml").substr(0, 5), "<?xml");
    wipe(u"/v");
    ASSERT_TRUE(imp(path("v.xml")));
    // The first section holds just the properties named a, so ü proves that the second section is
    // imported too.
    EXPECT_EQ(text(u"/v/kid", u"ü"), u"4");
    ASSERT_TRUE(well_formed(work_ / "v.xml"));
    const Tr8PackageInformation info = cm().GetPackageDetails(path("v.xml"), true);
    EXPECT_EQ(info.Name, u"P");
    EXPECT_EQ(info.Description, u"About\r\nit");
    EXPECT_EQ(info.DescriptionType, nvPDT_RichText); // written as its number
    ASSERT_EQ(info.NodeList.size(), 3u);
    // v/kid/ is listed twice, once per section. RootNode marks the first node of a section.
    // Complete is false where a property list restricted the export and true for the section
    // written without one.
    const struct {
        const char16_t *name;
        bool root, complete, subnodes;
        std::vector<String> props;
    } want[] = {{u"v/", true, false, true, {u"a"}},
                {u"v/kid/", false, false, false, {u"a"}},
                {u"v/kid/", true, true, false, {u"a", u"ü"}}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(info.NodeList[i].NodeName, want[i].name) << i;
        EXPECT_EQ(info.NodeList[i].RootNode, want[i].root) << i;
        EXPECT_EQ(info.NodeList[i].Complete, want[i].complete) << i;
        EXPECT_EQ(info.NodeList[i].HasSubNodes, want[i].subnodes) << i;
        EXPECT_EQ(info.NodeList[i].Properties, want[i].props) << i;
    }
    // An export that fails leaves the old file as it was.
    const std::string before = read(work_ / "v.xml");
    const auto filesBefore = files_in(work_);
    // The exception comes out of the progress callback, in the middle of the export. It is caught
    // there, its text becomes the message, and the existing file must not have been touched.
    EXPECT_FALSE(cm().Export(
        u"/v", path("v.xml"), true, false, u"", u"", u"", true, nvCE_UTF8,
        [](const String &) { throw std::runtime_error("stop"); }, nullptr, nvPDT_PlainText, false,
        "", false, u"", nvEFV_V1_5));
    EXPECT_EQ(cm().Message, u"stop");
    EXPECT_EQ(read(work_ / "v.xml"), before);
    EXPECT_EQ(files_in(work_), filesBefore); // no temporary file left
    // A plain export replaces the file.
    ASSERT_TRUE(exp(u"/v/kid", path("v.xml")));
    // The file held three node entries in two sections; one is left, so the plain export did not
    // append.
    EXPECT_EQ(cm().GetPackageDetails(path("v.xml"), false).NodeList.size(), 1u);
    EXPECT_NE(first, read(work_ / "v.xml"));
}

TEST_P(Packages, ReleaseAndFormatChecksFailWithoutChangingTheTree) {
    const TnvVersion product = TnvNorvik::GetProductTnvVersion();
    // The required release is derived from the product version, so the test means nothing if that
    // version is not valid.
    ASSERT_TRUE(TnvVersionTools::IsValidVersion(product));
    set(u"/rel", u"p", Variant(u"1"));
    TnvVersion next = product;
    // One major version above the running product is enough to be refused, whatever the product
    // version is.
    ++next.Major;
    const String required = TnvVersionTools::GetVersionStr(next);
    ASSERT_TRUE(exp(u"/rel", path("rel.xml"), true, nvEFV_V1_5, nvCE_UTF8, true, required));
    wipe(u"/rel");
    EXPECT_FALSE(imp(path("rel.xml")));
    EXPECT_EQ(cm().Message,
              u"importing this package requires release " + required + u" or higher!");
    EXPECT_FALSE(cm().NodeExists(u"/rel", false));
    String infoText;
    // The same file is accepted once the last argument turns the release check off.
    EXPECT_TRUE(
        cm().Import(u"", path("rel.xml"), infoText, nullptr, true, false, false, false, true));
    EXPECT_EQ(text(u"/rel", u"p"), u"1");

    // No format version: refused at the first property, nothing written, not even the nodes
    // of the sections before it.
    write(work_ / "nofmt.xml", "<r8Document Type=\"Default\"><Content RootNode=\"/nf/empty\"/>"
                               "<Content RootNode=\"/nf/full\"><Property Name=\"a\" "
                               "DataType=\"UCS2STR\">1</Property></Content></r8Document>");
    EXPECT_FALSE(imp(path("nofmt.xml")));
    EXPECT_EQ(cm().Message, u"unknown r8 import format version");
    // The first section has no property and could already have created its node, so /nf must be
    // missing as a whole.
    EXPECT_FALSE(cm().NodeExists(u"/nf", false));

    // A compressed value that claims more bytes than a value may hold is refused unread.
    std::string claim("\xFF\xFF\xFF\x7F", 4);
    // Just 100 bytes follow the claimed size, so the refusal has to come from the claim and not
    // from the amount of data.
    claim += std::string(100, '\0');
    // compressBound gives the largest size the result can have. compress then sets packedSize to
    // the real size, and the buffer is cut to it below.
    std::string packed(compressBound(static_cast<uLong>(claim.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef *>(claim.data()),
                       static_cast<uLong>(claim.size())),
              Z_OK);
    packed.resize(packedSize);
    write(work_ / "big.xml", "<r8Document FormatVersion=\"1.5\"><Content RootNode=\"/big\">"
                             "<Property Name=\"b\" DataType=\"BINARY\" Compressed=\"true\">" +
                                 base64_of(packed) + "</Property></Content></r8Document>");
    EXPECT_FALSE(imp(path("big.xml")));
    EXPECT_EQ(cm().Message, u"a compressed binary value exceeds 67108864 bytes");
    EXPECT_FALSE(cm().NodeExists(u"/big", false));

    write(work_ / "other.xml", "<other/>");
    EXPECT_FALSE(imp(path("other.xml")));
    EXPECT_EQ(cm().Message, u"Unknown XML filetype!");
    write(work_ / "broken.xml", "<r8Document FormatVersion=\"1.5\"><Content>");
    EXPECT_FALSE(imp(path("broken.xml")));
    EXPECT_FALSE(imp(path("missing.xml")));
    cm().RaiseExceptions = true;
    // The same failure that returned false above is thrown once RaiseExceptions is set.
    EXPECT_THROW(imp(path("other.xml")), Exception);
}

// ---- zip archives ------------------------------------------------------------------------------

// A zip archive of named entries made with libzip.
void make_zip(const std::filesystem::path &zip,
              const std::vector<std::pair<std::string, std::string>> &entries) {
    int err = 0;
    zip_t *za = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto &[name, data] : entries) {
        // The last argument 0 leaves the data with the caller. libzip does not copy it and reads
        // it in zip_close, so the entries must live until then.
        zip_source_t *src = zip_source_buffer(za, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    // The archive is written here, so errors of the earlier steps may show up at this point for
    // the first time.
    ASSERT_EQ(zip_close(za), 0);
}

// A zip archive of one entry of Size zero bytes (a multiple of 1 MiB). Each MiB is deflated
// after a full flush, so one compressed piece repeated makes the whole stream.
void make_bomb(const std::filesystem::path &zip, uint64_t size) {
    // The negative window size asks for a raw deflate stream without the zlib header, which is the
    // form a zip entry holds.
    z_stream zs{};
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string zeros(1 << 20, '\0'), out(1 << 16, '\0');
    // Feeds n zero bytes to the one shared stream and returns what comes out. A full output buffer
    // means more may be waiting, so the loop goes on until deflate leaves room.
    const auto run = [&](uInt n, int flush) {
        std::string r;
        zs.next_in = reinterpret_cast<Bytef *>(zeros.data());
        zs.avail_in = n;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, flush);
            r.append(out.data(), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
        return r;
    };
    const std::string piece = run(static_cast<uInt>(zeros.size()), Z_FULL_FLUSH);
    const uLong pieceCrc =
        crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), static_cast<uInt>(zeros.size()));
    std::string packed;
    uLong crc = crc32(0, nullptr, 0);
    // Adds one compressed piece per MiB and joins the checksums by calculation, so the full data
    // never exists in memory. A size that is no multiple of 1 MiB would give more data than the
    // headers state.
    for (uint64_t done = 0; done < size; done += zeros.size()) {
        packed += piece;
        crc = crc32_combine(crc, pieceCrc, static_cast<z_off_t>(zeros.size()));
    }
    // The final call has no input and just closes the stream; without it the entry would have no
    // last block.
    packed += run(0, Z_FINISH);
    deflateEnd(&zs);
    const std::string name = "bomb.xml";
    // Writes the low byte first, as zip headers need it: the value 20 in two bytes becomes 14 00
    // in hex.
    auto le = [](std::string &s, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string z;
    // The local header: signature, needed version, flags, method 8 for deflate, time and date,
    // then checksum, both sizes and the length of the name. The sizes have four bytes, so the
    // entry must stay below 4 GiB.
    le(z, 0x04034b50, 4), le(z, 20, 2), le(z, 0, 2), le(z, 8, 2), le(z, 0, 4), le(z, crc, 4);
    le(z, packed.size(), 4), le(z, size, 4), le(z, name.size(), 2), le(z, 0, 2);
    z += name + packed;
    // The end record has to state where the central directory starts, so the position is noted
    // before it is written.
    const uint64_t central = z.size();
    le(z, 0x02014b50, 4), le(z, 20, 2), le(z, 20, 2), le(z, 0, 2), le(z, 8, 2), le(z, 0, 4);
    le(z, crc, 4), le(z, packed.size(), 4), le(z, size, 4), le(z, name.size(), 2);
    le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4), le(z, 0, 4);
    z += name;
    const uint64_t centralSize = z.size() - central;
    // The end record: one entry on this disk, one in total, then size and start of the central
    // directory and an empty comment.
    le(z, 0x06054b50, 4), le(z, 0, 2), le(z, 0, 2), le(z, 1, 2), le(z, 1, 2);
    le(z, centralSize, 4), le(z, central, 4), le(z, 0, 2);
    std::ofstream(zip, std::ios::binary) << z;
}

TEST_P(Packages, ZipArchivesImportWholeOrNotAtAll) {
    set(u"/z1", u"a", Variant(u"1"));
    set(u"/z2", u"b", Variant(u"2"));
    ASSERT_TRUE(exp(u"/z1", path("z1.xml"), true));
    ASSERT_TRUE(exp(u"/z2", path("z2.xml")));
    wipe(u"/z1");
    wipe(u"/z2");
    const std::string z1 = read(work_ / "z1.xml"), z2 = read(work_ / "z2.xml");
    // Two entries share a file name in different folders and must not overwrite each other. The
    // capital extension must be recognised as a zip as well.
    make_zip(work_ / "good.ZIP", {{"dir/z1.xml", z1}, {"z1.xml", z2}});
    ASSERT_TRUE(imp(path("good.ZIP"))) << StringToUtf8(cm().Message.Get());
    EXPECT_EQ(text(u"/z1", u"a"), u"1");
    EXPECT_EQ(text(u"/z2", u"b"), u"2");
    EXPECT_EQ(tmp_left(), std::vector<std::string>{});
    wipe(u"/z1");
    wipe(u"/z2");

    std::string tampered = z1;
    // Old and new text have the same 24 characters in length; the hash recorded in the package no
    // longer fits.
    tampered.replace(tampered.find("PackageVersion=\"1.2.3.4\""), 24, "PackageVersion=\"9.9.9.9\"");
    // The good entry comes first here and in the next archive, so an import that worked entry by
    // entry would leave /z2 behind.
    make_zip(work_ / "climb.zip", {{"z2.xml", z2}, {"../evil.xml", z1}});
    make_zip(work_ / "tampered.zip", {{"z2.xml", z2}, {"z1.xml", tampered}});
    make_zip(work_ / "abs.zip", {{"/tmp/abs.xml", z1}});
    const std::string whole = read(work_ / "good.ZIP");
    // The directory of a zip is at its end, so the first half alone cannot be opened.
    write(work_ / "truncated.zip", whole.substr(0, whole.size() / 2));
    // 257 MiB, or 269484032 bytes of zeros, in an archive that is itself small.
    make_bomb(work_ / "bomb.zip", uint64_t{257} << 20);
    const struct {
        const char *zip, *why;
    } refused[] = {{"climb.zip", "holds an entry outside its folder"},
                   {"tampered.zip", "Package hash mismatch"},
                   {"abs.zip", "holds an entry outside its folder"},
                   {"truncated.zip", "cannot open zip archive"},
                   {"bomb.zip", "decompresses beyond the size limit"}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.zip);
        EXPECT_FALSE(imp(path(r.zip)));
        EXPECT_NE(StringToUtf8(cm().Message.Get()).find(r.why), std::string::npos)
            << StringToUtf8(cm().Message.Get());
        EXPECT_FALSE(cm().NodeExists(u"/z2", false)); // the good entry is rolled back too
        // Files already unpacked have to be cleared away after a refusal too.
        EXPECT_EQ(tmp_left(), std::vector<std::string>{});
    }
    EXPECT_FALSE(std::filesystem::exists(work_ / "evil.xml"));
    EXPECT_FALSE(std::filesystem::exists(work_ / "tmp" / ".." / "evil.xml"));
}

// Entries of one name in different folders get the free names the folder would give them
// (name, name-2, ...), also around an entry that already carries such a name; many of them
// stay quick (each name is tried once, not every number from 2 up for each entry).
TEST(PackageArchive, EntriesOfOneNameGetFreeNamesInOrder) {
    platform::test::TempDir dir;
    const std::filesystem::path zip = dir.file("same.zip");
    make_zip(zip, {{"d1/a.xml", "1"},
                   {"d2/a.xml", "2"},
                   {"a-2.xml", "3"},
                   {"d3/a.xml", "4"},
                   {"x/b", "5"},
                   {"y/b", "6"},
                   {"z/.h", "7"},
                   {"w/.h", "8"}});
    package_detail::TnvPackageArchive archive;
    archive.Extract(Utf8ToString(zip.string()));
    // The third entry is named a-2.xml, but the second already has that name, so it becomes
    // a-2-2.xml. The fourth finds a.xml and a-2.xml taken and gets a-3.xml. For .h the number goes
    // before the dot, which gives -2.h.
    const std::vector<std::string> want = {"a.xml", "a-2.xml", "a-2-2.xml", "a-3.xml",
                                           "b",     "b-2",     ".h",        "-2.h"};
    ASSERT_EQ(archive.Files().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const std::filesystem::path file(StringToUtf8(archive.Files()[i]));
        EXPECT_EQ(file.filename().string(), want[i]);
        std::ifstream in(file, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        // The content is the entry's place in the archive, so this shows both the order of Files()
        // and that no file was overwritten.
        EXPECT_EQ(content, std::to_string(i + 1)) << want[i];
    }

    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 3000; ++i)
        many.emplace_back("d" + std::to_string(i) + "/a.xml", "");
    make_zip(dir.file("many.zip"), many);
    package_detail::TnvPackageArchive big;
    big.Extract(Utf8ToString(dir.file("many.zip")));
    ASSERT_EQ(big.Files().size(), many.size());
    // The first entry keeps a.xml and the second gets a-2.xml, so number 3000 ends as a-3000.xml.
    EXPECT_TRUE(big.Files().back().ends_with(u"/a-3000.xml"));
}

TEST(PackageTexts, FormatAndDescriptionTypes) {
    // The text has to match exactly: a blank in front or an extra zero makes the format unknown.
    const struct {
        const char16_t *text;
        TnvExportFormatVersion v;
    } formats[] = {{u"1.2", nvEFV_V1_2},    {u"1.3", nvEFV_V1_3}, {u"1.4", nvEFV_V1_4},
                   {u"1.5", nvEFV_V1_5},    {u"", nvEFV_Unknown}, {u"1.50", nvEFV_Unknown},
                   {u" 1.5", nvEFV_Unknown}};
    for (const auto &f : formats)
        EXPECT_EQ(TnvConfigManager::GetExportFormatVersion(f.text), f.v) << StringToUtf8(f.text);
    EXPECT_EQ(TnvConfigManager::GetExportFormatVersionStr(nvEFV_Unknown), u"Unknown");
    EXPECT_EQ(TnvConfigManager::GetExportFormatVersionStr(nvEFV_V1_3), u"1.3");
    // Names are matched without regard to case, and the number of a type is accepted too, as "2"
    // for MarkDown.
    const struct {
        const char16_t *text;
        TnvPackageDescriptionType t;
    } types[] = {{u"markdown", nvPDT_MarkDown},
                 {u"RichText", nvPDT_RichText},
                 {u"PLAINTEXT", nvPDT_PlainText},
                 {u"2", nvPDT_MarkDown},
                 {u"", nvPDT_Unknown},
                 {u"html", nvPDT_Unknown}};
    for (const auto &t : types)
        EXPECT_EQ(TnvConfigManager::GetPackageDescriptionType(t.text), t.t) << StringToUtf8(t.text);
    // An unknown description type gives an empty text, while an unknown format above gives the
    // word "Unknown".
    EXPECT_EQ(TnvConfigManager::GetPackageDescriptionTypeStr(nvPDT_Unknown), u"");
    EXPECT_EQ(TnvConfigManager::GetPackageDescriptionTypeStr(nvPDT_MarkDown), u"MarkDown");
}

TEST_P(Packages, HeaderDescriptionTypes) {
    // Without the Contains attribute, or without an Info element at all, the type is MarkDown and
    // not unknown. "1" shows that the header may carry the number instead of the name.
    const struct {
        const char *info;
        TnvPackageDescriptionType t;
    } cases[] = {{"<Info Contains=\"RichText\">r</Info>", nvPDT_RichText},
                 {"<Info>m</Info>", nvPDT_MarkDown},
                 {"<Info Contains=\"1\">p</Info>", nvPDT_PlainText},
                 {"", nvPDT_MarkDown}};
    for (const auto &c : cases) {
        write(work_ / "h.xml", std::string("<r8Document FormatVersion=\"1.5\" Type=\"Default\">") +
                                   c.info + "</r8Document>");
        EXPECT_EQ(cm().GetPackageInformation(path("h.xml")).DescriptionType, c.t) << c.info;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Packages, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

} // namespace
