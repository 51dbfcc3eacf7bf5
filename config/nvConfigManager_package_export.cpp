// Export of a subtree of the configuration tree as a configuration package file.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "config/nvConfigManager_package_internal.h"
#include "config/nvXML.h"
#include "foundation/nvCase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvSysUtils.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "system/internal/nvScriptTools.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"
#include "system/nvToolsEvo2.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace nv {

using namespace config_detail;
using namespace package_detail;

namespace {

// Only the property names of this node are used. Each name is itself a tree path: a node path ends
// in a slash, a property path does not.
const char16_t *const kExclusionsKey = u"/norvik/Classes/Behaviour/Export/Exclusions";
// Here each property name is the path of a property, and its type and value replace what the
// exported property holds in the tree.
const char16_t *const kDefaultsKey = u"/norvik/Classes/Behaviour/Export/Defaults";

// FileName with the extension of its file-name part replaced by ".xml".
String with_xml_extension(const String &FileName) {
    const size_t slash = FileName.find_last_of(u"/\\");
    const size_t dot = FileName.rfind(u'.');
    // A dot counts only after the last slash or backslash. "/data.d/conf" has its dot in the
    // folder part and becomes "/data.d/conf.xml", while "pkg-1.2" becomes "pkg-1.xml" because ".2"
    // is taken for an extension.
    if (dot == String::npos || (slash != String::npos && dot < slash))
        return FileName + u".xml";
    return FileName.substr(0, dot) + u".xml";
}

// A text as XML can carry it (characters outside its ranges become blanks).
std::string xml_text(const String &Text) {
    return StringToUtf8(TnvXMLTools::PrepareString(Text, false, false));
}

// What steers one export: its options, the exclusion and default lists.
struct ExportRun {
    TnvConfigManager &Owner;
    bool SubNodes;
    TCharEncodeType Encoding;
    // Owner and CallBack are references and ValidProperties is a plain pointer, so what they refer
    // to must outlive the run. ExportTo keeps the run as a local, which meets this.
    const TProgressCallBackProc &CallBack;
    // Null means no filter. A list limits the properties by name and also marks the written nodes
    // as incomplete, see write_node.
    const TStringList *ValidProperties;
    bool PWProtectScripts;
    AnsiString ScriptPassword;
    bool IncludeChangeInfos;
    // Format and Encoding start from the caller's arguments, but an append overwrites them with
    // those of the existing file before write_node runs.
    TnvExportFormatVersion Format;
    std::unordered_set<String> Exclusions; // upper-cased paths
    std::unordered_map<String, TProperty> Defaults;

    bool excluded_node(const String &VisKey) const {
        // The added slash tells a node from a property of the same path: the node "/norvik/Foo" is
        // looked up as "/NORVIK/FOO/", the property Foo of "/norvik" as "/NORVIK/FOO".
        return Exclusions.count(UpperCaseW(VisKey + u"/")) > 0;
    }
    bool excluded_property(const String &VisKey, const String &Name) const {
        const String path = UpperCaseW(VisKey + u"/" + Name);
        if (Exclusions.count(path))
            return true;
        // A property named exactly Redirect is left out under this prefix even when no exclusion
        // lists it; 15 is the length of the prefix. The import skips such properties below the
        // scripts node as well.
        return Name == u"Redirect" && path.compare(0, 15, u"/NORVIK/SCRIPTS") == 0;
    }

    // Adds one Property element in one of two layouts. Format 1.2 writes binary values as text too
    // and returns before the user, date and compression parts, which belong to the other layout.
    void write_property(pugi::xml_node Parent, const TProperty &P) const {
        pugi::xml_node e = Parent.append_child("Property");
        // The type is trimmed and upper-cased first, so " binary " is treated like "BINARY".
        const bool binary = UpperCaseW(Trim(P.DataType)) == u"BINARY";
        if (Format == nvEFV_V1_2) {
            // Only the name and the value pass through DoubleEncodeUtf8, the data type does not.
            // Whether they do depends on format and encoding together, so both must be settled
            // before the first property is written.
            const bool utf8 = Encoding == nvCE_UTF8;
            String text;
            if (binary)
                text = AnsiToString(P.Value.VType() == varString
                                        ? P.Value.RawAnsiString()
                                        : StringToAnsi(TnvTypes::VarToStrExt(P.Value)));
            else
                text = TnvTypes::VarToStrExt(P.Value);
            // Format 1.2 writes dates as time stamp strings. A type name that is not recognised
            // gives varEmpty and keeps the plain text, and so does a null or empty value.
            if (!binary && TnvTypes::GetVarTypeFromStr(P.DataType, varEmpty) == varDate &&
                !VarIsEmptyOrNull(P.Value)) {
                try {
                    text = AnsiToString(TnvDateTime::DateTimeToTimeStampStr(
                        TnvTypes::VarToDateTime(P.Value), false));
                } catch (const std::exception &) { // a value that is no date stays as it is
                }
            }
            e.append_attribute("Name") = xml_text(utf8 ? DoubleEncodeUtf8(P.Name) : P.Name).c_str();
            e.append_attribute("DataType") = xml_text(P.DataType).c_str();
            // An empty value gets no text node, so the element carries just its name and type.
            if (!text.empty())
                e.text() = xml_text(utf8 ? DoubleEncodeUtf8(text) : text).c_str();
            return;
        }
        e.append_attribute("Name") = xml_text(P.Name).c_str();
        e.append_attribute("DataType") = xml_text(P.DataType).c_str();
        // The date depends on the user: a property without a user name is written without a date
        // too, even when change information was asked for.
        if (IncludeChangeInfos && !P.User.empty()) {
            e.append_attribute("User") = xml_text(P.User).c_str();
            e.append_attribute("Date") = u8(FormatPackageDate(P.Changed)).c_str();
        }
        if (binary) {
            // A value already held as a byte string is taken byte for byte. Any other kind is
            // turned into text first and then into bytes.
            const AnsiString stored = P.Value.VType() == varString
                                          ? P.Value.RawAnsiString()
                                          : StringToAnsi(TnvTypes::VarToStrExt(P.Value));
            if (!stored.empty()) {
                // The mark tells a reader that the text is compressed. It is set only together
                // with the text, so an empty binary value has neither.
                e.append_attribute("Compressed") = "true";
                e.text() = CompressBinary(BinaryBytes(stored)).c_str();
            }
            return;
        }
        const String text = TnvTypes::VarToStrExt(P.Value);
        if (!text.empty())
            e.text() = xml_text(text).c_str();
    }

    // Writes the node Key (canonical form) named Name below Parent (the section itself for an
    // empty name), then its child nodes when SubNodes is set.
    void write_node(const String &Key, const String &Name, pugi::xml_node Parent, int Depth) {
        // The root is written at depth 0 and each child level adds one, so the limit ends a
        // runaway recursion. The exception leaves the target file untouched, because saving starts
        // only after the whole walk.
        if (Depth > kMaxDepth)
            throw Exception(u"the tree below the export root is too deep");
        const String vis = TnvConfigManager::Convert2VisKey(Key);
        // Returning here, before the callback and the new element, drops the node with its
        // properties and its whole subtree.
        if (excluded_node(vis))
            return;
        if (CallBack)
            CallBack(vis);
        pugi::xml_node e = Parent;
        if (!Name.empty()) {
            e = Parent.append_child("Node");
            e.append_attribute("Name") = xml_text(Name).c_str();
        }
        // With an empty name, e is still the Content element, so the mark then lands on the
        // section. It is set whenever a filter list is given, even if that list drops nothing from
        // this node.
        if (ValidProperties)
            e.append_attribute("Complete") = "false";
        TProperties props;
        if (Owner.GetNodeProperties(Key, props, true, false, false, String(), AnsiString(), false,
                                    true, false)) {
            // This works on the local list, and before the filters below: it needs both Script and
            // Secured, one of which ValidProperties or an exclusion might drop. What it changes is
            // then filtered like the rest.
            if (UpperCaseW(Key).compare(0, 15, u"NORVIK/SCRIPTS/") == 0)
                protect_script(props);
            for (TProperty &p : props) {
                if (ValidProperties && ValidProperties->IndexOf(p.Name) < 0)
                    continue;
                if (excluded_property(vis, p.Name))
                    continue;
                // Defaults come after the exclusions, so they cannot bring an excluded property
                // back. They replace type and value of a property the node has and add none that
                // is missing; user and date stay those of the tree.
                const auto d = Defaults.find(UpperCaseW(vis + u"/" + p.Name));
                if (d != Defaults.end()) {
                    p.DataType = d->second.DataType;
                    p.Value = d->second.Value;
                }
                write_property(e, p);
            }
        }
        if (!SubNodes)
            return;
        // The child list is complete before the first recursive call. Each child's Node element
        // goes below e, so the nesting of the file mirrors the tree and only the last path part is
        // stored as the name.
        TConfigNodes children;
        Owner.GetChildNodes(Key, children, true);
        for (const TConfigNode &c : children)
            write_node(c.Key, c.Name, e, Depth + 1);
    }

    // The exported copy of a script node: no lock and backup data, and the script locked with
    // the password when asked (the tree is not changed).
    void protect_script(TProperties &Props) const {
        // The inner loop deletes until nothing of that name is left, so duplicates go as well.
        // This happens with or without password protection.
        for (const char16_t *name : {u"ScriptBackup", u"LockDate", u"LockUser", u"Markers"})
            while (TnvConfigManager::DeletePropertyValueByName(name, Props)) {
            }
        if (!PWProtectScripts)
            return;
        const TProperties none;
        const String script = TnvTypes::VarToStr(
            TnvConfigManager::GetPropertyValueByName(u"Script", Variant(String()), Props, none));
        const Variant secured =
            TnvConfigManager::GetPropertyValueByName(u"Secured", Variant(false), Props, none);
        // A Secured value that cannot be read as a boolean counts as not secured, so the script
        // still gets locked.
        bool isSecured = false;
        try {
            isSecured = TnvTypes::VarToBoolean(secured);
        } catch (const std::exception &) {
        }
        // A script that is already secured must not be locked a second time, since its text is
        // then the locked form. An empty script is left without the flag.
        if (script.empty() || isSecured)
            return;
        // The script is locked with the MD5 of the password, not with the password itself, so
        // unlocking has to start from the same digest.
        const AnsiString locked = internal::TnvScriptTools::LockScript(
            StringToAnsi(script), TnvMD5::GetMD5FromString(ScriptPassword));
        // Text and flag have to change together: the flag is what stops a later export from
        // locking the locked text again.
        Owner.SetPropertyValueByName(u"Script", Variant(AnsiToString(locked)), Props);
        Owner.SetPropertyValueByName(u"Secured", Variant(true), Props);
    }
};

// Writes what pugixml saves to a descriptor, keeping the first failure.
struct FdWriter : pugi::xml_writer {
    // The descriptor is borrowed from the caller and is not closed here.
    int fd;
    bool ok = true;
    explicit FdWriter(int Fd) : fd(Fd) {}
    void write(const void *data, size_t size) override {
        // pugixml calls this once per chunk and ignores failures. After the first failed chunk the
        // short circuit skips the remaining ones, so a later success cannot hide the gap.
        ok = ok && platform::write_all(fd, static_cast<const char *>(data), size);
    }
};

// Writes Doc to the file Fd as the export saves it.
bool save_to(const pugi::xml_document &Doc, int Fd, TCharEncodeType Encoding) {
    // UTF-16 is written little-endian with a byte order mark, so a reader can tell the byte order.
    // UTF-8 gets no mark.
    const unsigned flags =
        pugi::format_indent | (Encoding == nvCE_UTF16 ? pugi::format_write_bom : 0);
    const pugi::xml_encoding enc =
        Encoding == nvCE_UTF16 ? pugi::encoding_utf16_le : pugi::encoding_utf8;
    FdWriter out(Fd);
    Doc.save(out, "\t", flags, enc);
    // Doc.save returns nothing, so the writer's flag is the only sign of a failed write. False
    // makes replace_file fail instead of putting a partial file in place.
    return out.ok;
}

} // namespace

// Runs ExportTo with NoReplace off and without reporting the written name. An existing target is
// then replaced, or extended by a section when AsPackage is set and OverwritePackage is not.
bool TnvConfigManager::Export(const String &RootKey, const String &FileName, bool SubNodes,
                              bool AsPackage, const String &PackageName,
                              const String &PackageVersion, const String &InfoText,
                              bool OverwritePackage, TCharEncodeType Encoding,
                              const TProgressCallBackProc &CallBack,
                              const TStringList *ValidProperties,
                              TnvPackageDescriptionType InfoTextType, bool PWProtectScripts,
                              const AnsiString &ScriptPassword, bool IncludeChangeInfos,
                              const String &ReleaseRequired, TnvExportFormatVersion FormatVersion) {
    return ExportTo(RootKey, FileName, SubNodes, AsPackage, PackageName, PackageVersion, InfoText,
                    OverwritePackage, Encoding, CallBack, ValidProperties, InfoTextType,
                    PWProtectScripts, ScriptPassword, IncludeChangeInfos, ReleaseRequired,
                    FormatVersion, false, nullptr);
}

// Works in a fixed order: load the exclusion and default lists, prepare the document in memory,
// walk the tree into it, and only then replace the file. A failure in an earlier step therefore
// leaves the old file as it was.
bool TnvConfigManager::ExportTo(const String &RootKey, const String &FileName, bool SubNodes,
                                bool AsPackage, const String &PackageName,
                                const String &PackageVersion, const String &InfoText,
                                bool OverwritePackage, TCharEncodeType Encoding,
                                const TProgressCallBackProc &CallBack,
                                const TStringList *ValidProperties,
                                TnvPackageDescriptionType InfoTextType, bool PWProtectScripts,
                                const AnsiString &ScriptPassword, bool IncludeChangeInfos,
                                const String &ReleaseRequired, TnvExportFormatVersion FormatVersion,
                                bool NoReplace, String *Written) {
    try {
        const String root = PrepareKey(RootKey);
        // Id and date are fixed once, because they go into the attributes and into the hash.
        // Computing either a second time could give a header that fails its own check.
        const String packageId = id_text(TnvTools::CreateId());
        const String packageDate = FormatPackageDate(Now());
        const TnvExportFormatVersion format =
            FormatVersion == nvEFV_Unknown ? nvEFV_V1_5 : FormatVersion;

        // The values are matched to the fields of ExportRun by position, so a field added or moved
        // there must be added or moved here. The two empty lists at the end are filled below.
        ExportRun run{*this,
                      SubNodes,
                      Encoding,
                      CallBack,
                      ValidProperties,
                      PWProtectScripts,
                      ScriptPassword,
                      IncludeChangeInfos,
                      format,
                      {},
                      {}};
        // A list that cannot be loaded ends the export. Going on would write content that is meant
        // to be excluded, or real values where defaults belong.
        TProperties list;
        if (!GetNodeProperties(kExclusionsKey, list, false, false, true, String(), AnsiString(),
                               false, true, false))
            throw Exception(u"error loading export exclusions");
        for (const TProperty &p : list)
            run.Exclusions.insert(UpperCaseW(p.Name));
        if (!GetNodeProperties(kDefaultsKey, list, true, false, true, String(), AnsiString(), false,
                               true, false))
            throw Exception(u"error loading export defaults");
        // The upper-cased key is a separate string built before p is moved from. Of two names that
        // differ only in case, the first one is kept.
        for (TProperty &p : list)
            run.Defaults.emplace(UpperCaseW(p.Name), std::move(p));

        TnvFiles::CreatePath(FileName);
        const String file = with_xml_extension(FileName);
        const std::string target = StringToUtf8(file);

        pugi::xml_document doc;
        pugi::xml_node rootElement;
        // Only a package export without OverwritePackage extends an existing file. In the other
        // cases the document is built from scratch, even if the file exists.
        const bool append = AsPackage && !OverwritePackage && TnvFiles::FileExists(file);
        if (append) {
            // A regular file only: a FIFO in its place would wait for a writer.
            std::string bytes;
            // A default parse result counts as failed, so a file that could not be read and one
            // that could not be parsed are both caught by the single check below.
            pugi::xml_parse_result r;
            // One that cannot be read is no package file: said below.
            if (platform::read_regular_file(target, bytes).done())
                r = doc.load_buffer(bytes.data(), bytes.size(), kParseOptions);
            rootElement = doc.document_element();
            if (!r || w(rootElement.name()) != u"r8Document")
                throw Exception(u"file " + file + u" is no package file");
            // The new section follows the file's own format and encoding, so that the file
            // reads back as one.
            const TnvExportFormatVersion own =
                GetExportFormatVersion(w(rootElement.attribute("FormatVersion").value()));
            // An unknown version attribute leaves the requested format in force for the new
            // section. The attribute in the file is not changed.
            if (own != nvEFV_Unknown)
                run.Format = own;
            const pugi::xml_node decl = doc.first_child();
            // A file without a declaration, or with an encoding other than UTF-16, is treated as
            // UTF-8. The value also decides how the whole document is saved, so the Encoding
            // argument has no effect on an append.
            run.Encoding = decl.type() == pugi::node_declaration &&
                                   UpperCaseW(w(decl.attribute("encoding").value())) == u"UTF-16"
                               ? nvCE_UTF16
                               : nvCE_UTF8;
        } else {
            // The declaration has to be the first child: a later append reads the encoding from
            // there.
            pugi::xml_node decl = doc.append_child(pugi::node_declaration);
            decl.append_attribute("version") = "1.0";
            decl.append_attribute("encoding") = Encoding == nvCE_UTF16 ? "UTF-16" : "UTF-8";
            rootElement = doc.append_child("r8Document");
            rootElement.append_attribute("FormatVersion") =
                u8(GetExportFormatVersionStr(format)).c_str();
            if (AsPackage) {
                rootElement.append_attribute("Type") = "Package";
                rootElement.append_attribute("PackageName") = xml_text(PackageName).c_str();
                rootElement.append_attribute("PackageVersion") = xml_text(PackageVersion).c_str();
                rootElement.append_attribute("PackageDate") = u8(packageDate).c_str();
                rootElement.append_attribute("PackageId") = u8(packageId).c_str();
                // The hash takes name and version after the same PrepareString step that xml_text
                // applies to the attributes. A control character that becomes a blank in the file
                // is thus a blank in the hash too. ReleaseRequired and the content are not part of
                // it.
                rootElement.append_attribute("Hash") =
                    PackageHash(TnvXMLTools::PrepareString(PackageName, false, false),
                                TnvXMLTools::PrepareString(PackageVersion, false, false), packageId,
                                packageDate)
                        .c_str();
                rootElement.append_attribute("ReleaseRequired") = xml_text(ReleaseRequired).c_str();
            } else {
                rootElement.append_attribute("Type") = "Default";
            }
            // The info text and the attributes above are written for a new document only. An
            // append keeps the header of the file, so name, version and info text passed with it
            // are not used.
            if (!InfoText.empty()) {
                pugi::xml_node info = rootElement.append_child("Info");
                info.append_attribute("Contains") = static_cast<int>(InfoTextType);
                info.text() = xml_text(InfoText).c_str();
            }
        }
        // Each export adds one Content section, and a package extended twice has three. Exporting
        // "/a/b" gives RootNode "/a/b": properties of b lie directly in the section, and a child c
        // becomes a Node element named "c".
        pugi::xml_node content = rootElement.append_child("Content");
        content.append_attribute("RootNode") = xml_text(Convert2VisKey(RootKey)).c_str();
        run.write_node(root, String(), content, 0);

        // The old file stays until the new one is complete: it is replaced in its folder, held
        // (the folder may be another user's, and a root run exports there too).
        const platform::PathParts place = platform::split_path(target);
        // The held folder must stay alive until the last write_as call, because each attempt
        // places its file relative to it.
        const platform::HeldFolder in = platform::hold_folder(place.folder);
        if (in.failed())
            throw Exception(u"file " + file + u" cannot be written (" + Utf8ToString(in.reason()) +
                            u")");
        // A backup never replaces another one: the next free name is taken instead.
        String written;
        // Only the file-name part of Name is used, inside the held folder. The document is not
        // changed by saving, so it can be written again under another name, and written keeps the
        // name of the latest attempt.
        const auto write_as = [&](const String &Name) {
            written = Name;
            return platform::replace_file(in, platform::split_path(StringToUtf8(Name)).name,
                                          [&](int Fd) { return save_to(doc, Fd, run.Encoding); },
                                          {.keep_existing = NoReplace});
        };
        platform::Replaced done = write_as(NoReplace ? TnvFiles::GetFreeFileName(file) : file);
        // Another process may take the free name between the search and the replacement, which
        // shows as EEXIST in the last step. Only that case is tried again, up to 100 attempts with
        // the first one; other failures go on to the switch.
        for (int attempt = 1; NoReplace && attempt < 100 && done.error() == EEXIST &&
                              done.step() == platform::Replaced::Step::Replacing;
             ++attempt)
            done = write_as(TnvFiles::GetFreeFileName(file));
        // None is the success case. Each other step becomes an exception that names the stage that
        // failed, and so a false result.
        switch (done.step()) {
        case platform::Replaced::Step::None:
            break;
        case platform::Replaced::Step::Making:
            throw Exception(u"cannot write beside " + file);
        case platform::Replaced::Step::Writing:
            throw Exception(u"cannot write " + Utf8ToString(in.path() + done.temporary()));
        case platform::Replaced::Step::Replacing:
            throw Exception(NoReplace ? u"file " + file + u" cannot be written"
                                      : u"file " + file + u" is in use");
        }
        // Set on success only. With NoReplace the name can differ from the requested one, so a
        // caller that needs the file must take it from here.
        if (Written)
            *Written = written;
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e, false);
        return false;
    }
}

} // namespace nv
