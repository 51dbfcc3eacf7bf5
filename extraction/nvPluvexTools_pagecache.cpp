// The page XML cache: where a document's recognised pages are kept, and the writer and
// reader of their XML form.
#include "extraction/nvPluvexTools.h"

#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes_enums.h"
#include "foundation/nvUnicode.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace nv {

namespace {

// Turns recognised pages and their font list into one XML document and back, and works out the
// file name for a document id. Saving builds the tree in memory, turns it into UTF-8 text and only
// then replaces the file. Loading reads the fonts first, because a zone stores just a position in
// the font list, and then fills the pages in file order. Writer and reader must change together:
// what the writer leaves out, the reader fills with a default. Both return false on failure and
// put the reason in Message, which keeps its old text on success.
const char *const kCacheAlignNames[] = {"nvAL_Left", "nvAL_Right", "nvAL_Center", "nvAL_Unknown"};

std::string cache_utf8(StringView s) {
    return StringToUtf8(s);
}

// Uses fixed format settings, so a cache written under one regional setting can be read under
// another.
std::string cache_number(double v) {
    static const TFormatSettings fs = TFormatSettings::Invariant();
    return StringToUtf8(FloatToStr(v, fs));
}

// pugixml gives an empty text for a missing attribute or node, so this never fails on either. A
// reader that must tell missing from empty tests the attribute itself first.
String cache_attr(const pugi::xml_node &Node, const char *Name) {
    return Utf8ToString(Node.attribute(Name).value());
}

// The integer value of an attribute: absent 0, a text read as a number and rounded (a text
// that is no number raises).
int32_t cache_int_value(const pugi::xml_node &Node, const char *Name) {
    const pugi::xml_attribute a = Node.attribute(Name);
    if (!a)
        return 0;
    return TnvTypes::VarToInteger(Variant(Utf8ToString(a.value())));
}

void cache_write_zone(pugi::xml_node Zones, const TnvPluvexZone &Z) {
    // Taken once, so that VarType and the text below describe the same value; the reader needs
    // both to rebuild it.
    const Variant value = Z.Value();
    pugi::xml_node z = Zones.append_child("Zone");
    // pugixml copies the text it is given, so the temporary string behind c_str() may end with the
    // statement.
    z.append_attribute("Area") = cache_utf8(TnvPluvexTools::GetPluvexZoneStr(Z.Rect)).c_str();
    z.append_attribute("Line") = std::to_string(Z.Line).c_str();
    z.append_attribute("Confidence") = cache_number(Z.Confidence).c_str();
    // Font 0 is left out without loss: the reader takes a missing Font as 0 and still finds the
    // first font's name.
    if (Z.Font > 0)
        z.append_attribute("Font") = std::to_string(Z.Font).c_str();
    z.append_attribute("Size") = cache_number(Z.Size).c_str();
    if (Z.ZoneType != nvXZT_Object) {
        z.append_attribute("Type") =
            cache_utf8(TnvPluvexTools::GetPluvexZoneTypeStr(Z.ZoneType)).c_str();
        z.append_attribute("SubType") = cache_utf8(Z.SubType.Str()).c_str();
    }
    z.append_attribute("VarType") =
        cache_utf8(TnvTypes::GetVarTypeStr(TnvTypes::GetVarType(value))).c_str();
    z.append_attribute("DataType") =
        cache_utf8(TnvTypes::EnumToString(Z.DataType, false, false)).c_str();
    if (Z.DataType == nvDT_Userdefined)
        z.append_attribute("UserDataType") = cache_utf8(Z.UserDataType.Str()).c_str();
    z.text().set(cache_utf8(TnvTypes::VarToStrExt(value)).c_str());
}

// Index is written as Id for the file's sake; the reader goes by the order of the Page elements.
// Unit is fixed too, and the reader sets twips without looking at it.
void cache_write_page(pugi::xml_node Doc, const TnvPluvexPage &P, size_t Index) {
    pugi::xml_node page = Doc.append_child("Page");
    page.append_attribute("Id") = std::to_string(Index).c_str();
    page.append_attribute("Unit") = "Twips";
    page.append_attribute("Width") = std::to_string(P.PageWidth).c_str();
    page.append_attribute("Height") = std::to_string(P.PageHeight).c_str();
    page.append_attribute("Language") = cache_utf8(P.Language).c_str();
    page.append_attribute("LanguageConfidence") = cache_number(P.LangConfidence).c_str();

    pugi::xml_node table = page.append_child("Table");
    table.append_attribute("HeaderZone") = TnvTypes::RectToStr(P.Table.HeaderZone).c_str();
    pugi::xml_node columns = table.append_child("Columns");
    for (const TnvPluvexColumn &c : P.Table.Columns) {
        pugi::xml_node col = columns.append_child("Column");
        col.append_attribute("Name") = cache_utf8(c.Name).c_str();
        col.append_attribute("HeaderZone") = TnvTypes::RectToStr(c.ColumnHeaderZone).c_str();
    }
    page.append_child("Text").text().set(cache_utf8(P.PageContent).c_str());
    pugi::xml_node zones = page.append_child("Zones");
    for (const TnvPluvexZone &z : P.Zones)
        cache_write_zone(zones, z);
    pugi::xml_node blocks = page.append_child("Blocks");
    for (const TnvPluvexBlockGroup &g : P.BlockGroups) {
        pugi::xml_node group = blocks.append_child("Group");
        group.append_attribute("Area") =
            cache_utf8(TnvPluvexTools::GetPluvexZoneStr(g.Rect)).c_str();
        for (const TnvPluvexBlock &b : g.Blocks) {
            pugi::xml_node block = group.append_child("Block");
            block.append_attribute("Area") =
                cache_utf8(TnvPluvexTools::GetPluvexZoneStr(b.Rect)).c_str();
            // A value above nvAL_Unknown is written as nvAL_Unknown, which keeps the index inside
            // the name table. The order of the names must follow the enum values, as
            // cache_read_align casts the position back.
            block.append_attribute("Align") =
                kCacheAlignNames[b.Alignment <= nvAL_Unknown ? b.Alignment : nvAL_Unknown];
            block.text().set(cache_utf8(b.Text).c_str());
        }
    }
}

// For example nvAL_Center stands at position 2 and comes back as the enum value 2. A missing or
// unknown text gives nvAL_Left, not nvAL_Unknown.
TnvAlignment cache_read_align(const pugi::xml_node &Node) {
    const char *text = Node.attribute("Align").value();
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(text, kCacheAlignNames[i]) == 0)
            return static_cast<TnvAlignment>(i);
    return nvAL_Left;
}

void cache_read_zone(const pugi::xml_node &Z, const TStringArray &Fonts, TnvPluvexZone &Zone) {
    // These two are not in the file, so they are reset here.
    Zone.UsedByTraining = false;
    Zone.Attributes = TnvPluvexZoneAttributes();
    Zone.Rect = TnvPluvexTools::ParsePluvexZoneStr(cache_attr(Z, "Area"));
    // Line is unsigned, so the fallback of -1 ends up as 65535.
    Zone.Line = static_cast<uint16_t>(TnvConversion::StrToInt(cache_attr(Z, "Line"), -1));
    // A zone without the attribute counts as 100.
    Zone.Confidence = Z.attribute("Confidence")
                          ? TnvConversion::StrToReal(cache_attr(Z, "Confidence"), false, 0)
                          : 100;
    Zone.Font = cache_int_value(Z, "Font");
    Zone.Size = TnvConversion::StrToReal(cache_attr(Z, "Size"), false, 0);
    // The writer leaves Type and SubType out for nvXZT_Object, and then the zone keeps the values
    // it was created with.
    if (Z.attribute("Type")) {
        Zone.ZoneType =
            TnvPluvexTools::GetPluvexZoneTypeFromStr(cache_attr(Z, "Type"), nvXZT_Object);
        Zone.SubType = AnsiToString(StringToAnsi(cache_attr(Z, "SubType")));
    }
    // The same code 13 serves for a missing VarType and as the fallback for a name that is not
    // known.
    const uint16_t varType = Z.attribute("VarType")
                                 ? TnvTypes::GetVarTypeFromStr(cache_attr(Z, "VarType"), 13)
                                 : uint16_t(13);
    if (Z.attribute("DataType")) {
        Zone.DataType = TnvTypes::StringToEnumDef(cache_attr(Z, "DataType"), nvDT_Undefined, u"");
        Zone.UserDataType = cache_attr(Z, "UserDataType");
    }
    // FontName is not stored but looked up by position. With three fonts, Font 2 gives the third
    // name, while 3 or a negative number gives an empty name instead of reading past the list.
    Zone.FontName = Zone.Font >= 0 && static_cast<size_t>(Zone.Font) < Fonts.size()
                        ? Fonts[static_cast<size_t>(Zone.Font)]
                        : String();
    Zone.Text = Utf8ToString(Z.child_value());
    // The text must be read before this, as the value is rebuilt from it and from varType.
    Zone.SetValue(TnvTypes::StrToVarExt(Zone.Text, varType));
}

// Expects a newly made page, because columns, zones and groups are appended to what is there.
// DocumentId and SourceBlobId get fixed values and do not come from the file. A missing Table,
// Zones or Blocks element is no error: pugixml then gives an empty node, and the loops do not run.
void cache_read_page(const pugi::xml_node &P, const TStringArray &Fonts, TnvPluvexPage &Page) {
    Page.DocumentId = 1;
    Page.SourceBlobId = 0;
    Page.Separator = false;
    Page.Units = nvXU_Twips;
    Page.PageWidth = cache_int_value(P, "Width");
    Page.PageHeight = cache_int_value(P, "Height");
    Page.Language = cache_attr(P, "Language");
    Page.LangConfidence = TnvConversion::StrToReal(cache_attr(P, "LanguageConfidence"), false, 0);
    const pugi::xml_node table = P.child("Table");
    Page.Table.HeaderZone = TnvTypes::StrToRect(cache_attr(table, "HeaderZone"));
    for (pugi::xml_node c = table.child("Columns").first_child(); c; c = c.next_sibling()) {
        // Text between the elements is a node as well and would otherwise become an empty column.
        // The element's name is not checked, here or in the loops over zones, groups and blocks.
        if (c.type() != pugi::node_element)
            continue;
        TnvPluvexColumn col;
        col.Name = cache_attr(c, "Name");
        col.ColumnHeaderZone = TnvTypes::StrToRect(cache_attr(c, "HeaderZone"));
        Page.Table.Columns.push_back(std::move(col));
    }
    Page.PageContent = Utf8ToString(P.child("Text").child_value());
    for (pugi::xml_node z = P.child("Zones").first_child(); z; z = z.next_sibling()) {
        if (z.type() != pugi::node_element)
            continue;
        Page.Zones.emplace_back();
        cache_read_zone(z, Fonts, Page.Zones.back());
    }
    for (pugi::xml_node g = P.child("Blocks").first_child(); g; g = g.next_sibling()) {
        if (g.type() != pugi::node_element)
            continue;
        TnvPluvexBlockGroup group;
        group.Rect = TnvPluvexTools::ParsePluvexZoneStr(cache_attr(g, "Area"));
        for (pugi::xml_node b = g.first_child(); b; b = b.next_sibling()) {
            if (b.type() != pugi::node_element)
                continue;
            TnvPluvexBlock block;
            block.Rect = TnvPluvexTools::ParsePluvexZoneStr(cache_attr(b, "Area"));
            block.Alignment = cache_read_align(b);
            block.Text = Utf8ToString(b.child_value());
            group.Blocks.push_back(std::move(block));
        }
        Page.BlockGroups.push_back(std::move(group));
    }
}

// Writes Text to a new file beside Target and renames it over Target (platform::replace_file):
// a reader never sees half a file, and a failed write leaves the old file.
bool cache_write_file(const std::string &Target, const std::string &Text, String &Error) {
    const platform::PathParts place = platform::split_path(Target);
    const platform::Replaced done =
        platform::replace_file(platform::hold_folder(place.folder), place.name, Text);
    // Error is filled only when failed() holds, while the result comes from done().
    if (done.failed())
        Error =
            u"cannot write " + Utf8ToString(Target) + u" (" + Utf8ToString(done.reason()) + u")";
    return done.done();
}

} // namespace

String TnvPluvexTools::GetXMLCachePath(const String &Path, const String &DocId) {
    // The id names a folder and a file: one that could leave the cache folder gives nothing.
    if (!IsSafePathPart(DocId))
        return String();
    // The first two characters of the id name a subfolder: Path "cache/" and id "7f3a" give
    // "cache/7f/7f3a.xml". Path must end with its separator, since none is added. An id of one
    // character is used whole for both parts.
    const String name = Path + DocId.substr(0, 2) + u"/" + DocId + u".xml";
    TnvFiles::CreatePath(name, true);
    return name;
}

// Neither Pages nor Fonts is changed. Any exception on the way becomes false with its text in
// Message.
bool TnvPluvexTools::SavePluvexPagesToXML(const String &Filename, TnvPluvexPages &Pages,
                                          TStringArray &Fonts) {
    try {
        pugi::xml_document doc;
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        pugi::xml_node root = doc.append_child("Document");
        pugi::xml_node fonts = root.append_child("Fonts");
        // The order of the fonts matters more than the Id, since the reader numbers them by
        // position.
        for (size_t i = 0; i < Fonts.size(); ++i) {
            pugi::xml_node f = fonts.append_child("Font");
            f.append_attribute("Id") = std::to_string(i).c_str();
            f.text().set(cache_utf8(Fonts[i]).c_str());
        }
        for (size_t i = 0; i < Pages.size(); ++i)
            cache_write_page(root, Pages[i], i);
        // The document is complete as text before the file is touched, so a failure while building
        // it leaves the earlier cache in place.
        std::ostringstream out;
        // Raw format adds no indents or line breaks between the elements.
        doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
        String error;
        if (!cache_write_file(StringToUtf8(Filename), out.str(), error)) {
            Message = error;
            return false;
        }
        return true;
    } catch (const Exception &e) {
        Message = e.Message();
    } catch (const std::exception &e) {
        Message = Utf8ToString(e.what());
    }
    return false;
}

// Reads what SavePluvexPagesToXML wrote. Both lists are emptied first, so nothing of an earlier
// document stays. After an exception they may be partly filled, so use them only when the result
// is true.
bool TnvPluvexTools::LoadPluvexPagesToXML(const String &Filename, TnvPluvexPages &Pages,
                                          TStringArray &Fonts) {
    Pages.clear();
    Fonts.clear();
    try {
        pugi::xml_document doc;
        // Line ends stay as written: the page texts keep their CR LF.
        const pugi::xml_parse_result r =
            doc.load_file(StringToUtf8(Filename).c_str(), pugi::parse_default & ~pugi::parse_eol,
                          pugi::encoding_auto);
        if (!r) {
            // A file that cannot be opened or read gets a different message from one whose XML is
            // broken; only the latter adds the parser's description.
            Message = r.status == pugi::status_file_not_found || r.status == pugi::status_io_error
                          ? u"cannot read " + Filename
                          : u"invalid page cache " + Filename + u" (" +
                                Utf8ToString(r.description()) + u")";
            return false;
        }
        const pugi::xml_node root = doc.document_element();
        for (pugi::xml_node f = root.child("Fonts").first_child(); f; f = f.next_sibling())
            if (f.type() == pugi::node_element)
                Fonts.push_back(Utf8ToString(f.child_value()));
        // The pages are counted first so that the list is sized once. The second pass walks the
        // same elements, so three Page elements give n = 3 and positions 0 to 2. A document
        // without pages gives an empty list and true.
        size_t n = 0;
        for (pugi::xml_node p = root.child("Page"); p; p = p.next_sibling("Page"))
            ++n;
        Pages.assign(n, TnvPluvexPage());
        size_t i = 0;
        for (pugi::xml_node p = root.child("Page"); p; p = p.next_sibling("Page"))
            cache_read_page(p, Fonts, Pages[i++]);
        return true;
    } catch (const Exception &e) {
        Message = e.Message();
    } catch (const std::exception &e) {
        Message = Utf8ToString(e.what());
    }
    return false;
}

} // namespace nv
