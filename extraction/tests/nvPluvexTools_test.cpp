// The tools object: messages, learning folders, forms and fields, blobs; projects.
#include "extraction/nvPluvexTools.h"

#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace nv;

namespace {

// Runs the tools object through messages, learning folders, form and field definitions, blobs and
// the copying of projects. Forms and blobs live in containers that the test owns and passes to
// each call, so the tests look at those containers after a call as well as at its result. The
// order of calls matters, because later checks use the indexes and names that earlier calls left
// behind. TempFolder gives the tests that touch the disk a folder of their own and removes it with
// its content when it goes out of scope.
class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/nv-pluvex-XXXXXX";
        // mkdtemp replaces the X characters inside the array itself, so tmpl must be a writable
        // local array and not a pointer to a literal. The result points into it and is copied to
        // path_ before the array ends.
        path_ = ::mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace

TEST(PluvexToolsObject, NewObjectAndMessages) {
    TnvPluvexTools tools;
    EXPECT_EQ(tools.Version, u"3.2.0");
    EXPECT_TRUE(tools.Message.empty());
    EXPECT_FALSE(tools.BackupChanges);
    EXPECT_TRUE(tools.ProcessOptions.Empty());
    EXPECT_EQ(tools.Messages, nullptr);
    // With neither a list nor a console attached the call still returns true, so its result does
    // not tell whether a line was stored.
    EXPECT_TRUE(tools.AddMessage(nvLog_Error, u"nothing attached"));
    TStringList lines;
    TnvConsoleTools console;
    tools.Messages = &lines;
    tools.ConsoleTools = &console;
    EXPECT_TRUE(tools.AddMessage(nvLog_Debug, u"debug line"));
    // A debug message is accepted but dropped until nvXO_DebugMessages is included in
    // ProcessOptions. After that the same call adds the second line.
    EXPECT_EQ(lines.Count(), 0);
    EXPECT_TRUE(tools.AddMessage(nvLog_Error, u"error line"));
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_NE(lines[0].find(u"error line"), String::npos);
    EXPECT_NE(lines[0].find(u"localhost"), String::npos);
    tools.ProcessOptions.Include(nvXO_DebugMessages);
    tools.AddMessage(nvLog_Debug, u"debug line");
    EXPECT_EQ(lines.Count(), 2);
    TStringList list;
    list.Add(u"a");
    list.Add(u"b");
    EXPECT_EQ(TnvPluvexTools::GetStringArrayFromStringList(list), (TStringArray{u"a", u"b"}));
}

TEST(PluvexToolsObject, ClassifyLearnFolders) {
    TempFolder dir;
    const char *old = std::getenv("ZUDUVOVEV");
    // The text is copied before setenv runs, since changing the variable can invalidate the
    // pointer from getenv. Later on old is just compared with null.
    const std::string saved = old ? old : "";
    ::setenv("ZUDUVOVEV", dir.path().c_str(), 1);
    // The paths below are expected under the temporary folder, which holds only where the system
    // path follows the environment variable. Elsewhere the test is skipped before it asks for a
    // learning folder.
    if (StringToUtf8(TnvNorvik::GetSysPath()) != dir.path() + "/") {
        ::setenv("ZUDUVOVEV", saved.c_str(), 1);
        GTEST_SKIP() << "the system folder comes from the registry here";
    }
    const String base = TnvPluvexTools::GetClassifyLearnFolder(u"P1", u"F1", nvCLF_Base);
    // Project and form id become two nested folders, and the call creates them. Samples get a
    // further subfolder below the same path.
    EXPECT_EQ(StringToUtf8(base), dir.path() + "/data/classify/P1/F1/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/data/classify/P1/F1"));
    EXPECT_EQ(StringToUtf8(TnvPluvexTools::GetClassifyLearnFolder(u"P1", u"F1", nvCLF_Samples)),
              dir.path() + "/data/classify/P1/F1/samples/");
    // Ids that are no single safe path part create nothing.
    for (auto ids : {std::pair<const char16_t *, const char16_t *>{u"..", u"F"},
                     {u"P", u"../../x"},
                     {u"", u"F"},
                     {u"P", u""},
                     {u"a/b", u"F"}})
        EXPECT_TRUE(
            TnvPluvexTools::GetClassifyLearnFolder(ids.first, ids.second, nvCLF_Templates).empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
    // An empty result alone would not show that the disk was left untouched, so the folder is
    // looked for as well.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/data/classify/P/F"));
    if (old)
        ::setenv("ZUDUVOVEV", saved.c_str(), 1);
    else
        ::unsetenv("ZUDUVOVEV");
}

TEST(PluvexForms, FormsAndFieldsOnTheWay) {
    TnvPluvexTools tools;
    TnvPluvexProject project;
    // The form does not exist yet and is created together with its field, with image quality 90, a
    // 32-character id and an active field in twips.
    EXPECT_TRUE(tools.AddPluvexFieldDefinition(u"Invoice", u"Number", u"the number", project));
    ASSERT_EQ(project.Forms.size(), 1u);
    EXPECT_EQ(project.Forms[0].BackgroundForm.ImageQuality, 90);
    EXPECT_EQ(project.Forms[0].Id.Str().size(), 32u);
    EXPECT_EQ(project.Forms[0].Fields[0].CoordinatesMode, nvXCM_Twips);
    EXPECT_TRUE(project.Forms[0].Fields[0].Active);
    const AnsiString id = project.Forms[0].Id.Str();
    // A second definition under the same name updates the form in place. Its id and its fields
    // stay, so references by id keep working.
    EXPECT_TRUE(tools.AddPluvexFormDefinition(u"Invoice", u"second", u"Parent", u"S", u"", true, 70,
                                              project));
    EXPECT_EQ(project.Forms.size(), 1u);
    EXPECT_EQ(project.Forms[0].Id.Str(), id);
    EXPECT_EQ(project.Forms[0].Description, u"second");
    EXPECT_EQ(project.Forms[0].Fields.size(), 1u);
    // Form names are compared with regard to case, so this makes a new form at index 1. Order,
    // added next, therefore lands at index 2.
    tools.AddPluvexFormDefinition(u"invoice", u"", u"", u"", u"", false, 90, project);
    EXPECT_EQ(project.Forms.size(), 2u);
    // A getter adds the form and the field when they are missing.
    const TnvPluvexField got = tools.GetPluvexFieldOptions(u"Order", u"Date", project);
    EXPECT_EQ(got.Name, u"Date");
    EXPECT_EQ(TnvPluvexTools::GetPluvexFieldDefinitionId(u"Order", u"Date", true, project), 0);
    EXPECT_TRUE(tools.DisablePluvexFieldDefinition(u"Order", u"Date", project));
    // With true as third argument a disabled field counts as not found and gives -1. With false
    // the same field is found at index 0.
    EXPECT_EQ(TnvPluvexTools::GetPluvexFieldDefinitionId(u"Order", u"Date", true, project), -1);
    EXPECT_EQ(TnvPluvexTools::GetPluvexFieldDefinitionId(u"Order", u"Date", false, project), 0);
    // Adding a field that exists but is disabled switches it on again instead of making a second
    // one.
    tools.AddPluvexFieldDefinition(u"Order", u"Date", u"again", project);
    EXPECT_EQ(project.Forms[2].Fields.size(), 1u);
    EXPECT_TRUE(project.Forms[2].Fields[0].Active);
    EXPECT_FALSE(tools.DisablePluvexFieldDefinition(2, 1, project));
    EXPECT_FALSE(tools.DisablePluvexFormDefinition(u"Missing", project));
    EXPECT_TRUE(tools.DisablePluvexFormDefinition(1, project));
    EXPECT_FALSE(project.Forms[1].Active);
}

TEST(PluvexForms, OptionsAndRenames) {
    TnvPluvexTools tools;
    TnvPluvexProject project;
    tools.AddPluvexFieldDefinition(u"F", u"A", u"", project);
    // This reference, and f below, point into the Fields vector. They stay valid because nothing
    // is added to Forms or Fields while they are in use.
    TnvPluvexField &stored = project.Forms[0].Fields[0];
    stored.Mandatory = true;
    stored.DefaultValue = u"dv";
    stored.BackupName = u"old";
    stored.IsInherited = true;
    TnvPluvexField options;
    options.Name = u"A";
    options.Keywords = u"KW";
    options.ZoneArea = TRelRect{1, 2, 4, 6, 3, 4};
    options.Mandatory = false;
    EXPECT_TRUE(tools.SetPluvexFieldOptions(u"F", u"A", options, project));
    const TnvPluvexField &f = project.Forms[0].Fields[0];
    EXPECT_EQ(f.Keywords, u"KW");
    EXPECT_EQ(f.ZoneArea.Right, 4);
    // Mandatory, DefaultValue and BackupName keep the stored values although options brings
    // others. Keywords and ZoneArea are taken over, the field is marked as changed and no longer
    // counts as inherited.
    EXPECT_TRUE(f.Mandatory);
    EXPECT_EQ(f.DefaultValue, u"dv");
    EXPECT_EQ(f.BackupName, u"old");
    EXPECT_TRUE(f.Changed);
    EXPECT_FALSE(f.IsInherited);
    EXPECT_TRUE(tools.ChangePluvexFieldName(0, 0, u"B", project));
    EXPECT_TRUE(tools.ChangePluvexFieldName(0, 0, u"C", project));
    // BackupName holds the name before the latest rename: A to B to C leaves B, not A.
    EXPECT_EQ(f.BackupName, u"B");
    EXPECT_EQ(f.Name, u"C");
    EXPECT_FALSE(tools.ChangePluvexFieldName(0, 1, u"D", project));
    project.Forms[0].BackupName = u"kept";
    EXPECT_TRUE(tools.ChangePluvexFormName(0, u"G", project));
    // Renaming a form leaves its BackupName alone, unlike the rename of a field.
    EXPECT_EQ(project.Forms[0].BackupName, u"kept");
    EXPECT_FALSE(tools.ChangePluvexFormName(1, u"H", project));
    TnvPluvexFormDefinition formOptions;
    formOptions.Name = u"Renamed";
    formOptions.BackgroundForm.ImageQuality = 50;
    EXPECT_TRUE(tools.SetPluvexFormOptions(u"G", formOptions, project));
    EXPECT_EQ(project.Forms[0].Name, u"Renamed");
    // The options carry a new name and an empty field list. The name is taken over, but the stored
    // field survives.
    EXPECT_EQ(project.Forms[0].Fields.size(), 1u);
    tools.SetPluvexFormOptions(u"G", formOptions, project); // the old name makes a new form
    EXPECT_EQ(project.Forms.size(), 2u);
}

TEST(PluvexBlobs, AddRemoveAndReuse) {
    TempFolder dir;
    const std::string pdf = dir.path() + "/Invoice.pdf";
    // The temporary stream is closed at the end of this statement, so all 14 bytes are on disk
    // before AddBlob looks at the file.
    std::ofstream(pdf) << "%PDF-1.4 12345";
    TnvPluvexTools tools;
    TnvDocumentBlobs blobs;
    // Without a name and content, the name comes from the file name and the size from the file.
    // Extension and MIME type are stored in upper case.
    EXPECT_TRUE(tools.AddBlob(Utf8ToString(pdf), u"", RawByteString(), nvDO_FileSystem, blobs));
    EXPECT_EQ(blobs[0].Name, u"Invoice");
    EXPECT_EQ(blobs[0].Extension, u".PDF");
    EXPECT_EQ(blobs[0].MimeType, u"APPLICATION/PDF");
    EXPECT_EQ(blobs[0].Size, 14u);
    EXPECT_NE(blobs[0].Attributes, 65535);
    // Content passed in decides the size, 3 bytes here, and no file called x.txt is needed.
    EXPECT_TRUE(tools.AddBlob(u"x.txt", u"named", "abc", nvDO_Database, blobs));
    EXPECT_EQ(blobs[1].Size, 3u);
    EXPECT_EQ(blobs[1].Attributes, 0);
    EXPECT_TRUE(tools.AddBlob(u"/missing/file.bin", u"m", RawByteString(), nvDO_Database, blobs));
    EXPECT_EQ(blobs[2].Size, 0u);
    // A missing file does not make AddBlob fail. The entry is added with size 0, and the attribute
    // value 65535 tells it apart.
    EXPECT_EQ(blobs[2].Attributes, 65535);
    blobs[1].DocType = u"invoice";
    // Removing a blob marks its entry inactive and keeps it in the list, so the indexes of the
    // others do not move.
    EXPECT_TRUE(tools.RemoveBlob(1, blobs));
    EXPECT_FALSE(blobs[1].Active);
    EXPECT_EQ(blobs[1].Origin, nvDO_Unknown);
    EXPECT_EQ(blobs[1].DocType, u"invoice");
    EXPECT_FALSE(tools.RemoveBlob(3, blobs));
    EXPECT_FALSE(tools.RemoveBlob(-1, blobs));
    // The inactive entry at index 1 is reused, so the list stays at 3. Its DocType is carried over
    // to the new blob and must be set anew if it no longer fits.
    EXPECT_TRUE(tools.AddBlob(u"", u"again", "zz", nvDO_Database, blobs));
    EXPECT_EQ(blobs.size(), 3u);
    EXPECT_EQ(blobs[1].Name, u"again");
    EXPECT_EQ(blobs[1].DocType, u"invoice");
}

TEST(PluvexProject, NewProjectAndCopies) {
    TnvPluvexProject source;
    EXPECT_TRUE(source.Forms.empty());
    EXPECT_EQ(source.FieldOutput, nvXFO_All);
    EXPECT_EQ(source.PageCompilerSettings().MergeDefinitions().Count(), 30);
    EXPECT_EQ(source.PageCompilerSettings().Lists().DOCUMENTTYPES->Count(), 253);
    source.Name = u"P";
    source.Forms.emplace_back();
    source.PageCompilerSettings().MergeDefinitions().Remove(u"DateMerge");
    source.PageCompilerSettings().TableColumns().AddColumn(u"Qty", nvMT_Number, false);
    TnvPluvexProject target;
    // Assign has to copy into the settings object the target already owns. Pointers taken before
    // the copy, like this one, then remain usable.
    TnvPageCompilerSettings *settings = &target.PageCompilerSettings();
    target.PageCompilerSettings().SetDefinition(String()); // loads nothing
    target.Assign(source);
    EXPECT_EQ(&target.PageCompilerSettings(), settings);
    EXPECT_EQ(target.Name, u"P");
    // The source had 30 merge definitions and lost DateMerge, so 29 arrive.
    EXPECT_EQ(target.PageCompilerSettings().MergeDefinitions().Count(), 29);
    EXPECT_EQ(target.PageCompilerSettings().TableColumns().Count(), 1);
    target.Forms.emplace_back();
    EXPECT_EQ(source.Forms.size(), 1u);
    // Assigning a project to itself must not empty it before copying. Both forms and all 29
    // definitions have to be there afterwards.
    target.Assign(target);
    EXPECT_EQ(target.Forms.size(), 2u);
    EXPECT_EQ(target.PageCompilerSettings().MergeDefinitions().Count(), 29);
    TnvPluvexProjects projects;
    projects.Add(u"/P", new TnvPluvexProject());
    // A path already in use is refused with an exception, and nullptr leaves no object without an
    // owner when that happens.
    EXPECT_THROW(projects.Add(u"/P", nullptr), EListError);
}
