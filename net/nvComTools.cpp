// Tag protocol: building and parsing messages, lookups in parsed answers.
#include "net/nvComTools.h"

#include "config/nvBase64.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "system/nvFiles.h"

namespace nv {

namespace {

// Builds and reads messages made of tags in angle brackets: the type, an enc and a comp tag, the
// entries as name=value, and the type again after a slash. The Add methods fill a list,
// BuiltComString turns it into a message, and ParseComAnswer turns a message into parts for the
// lookups. The parser stores split names in upper case and the lookups raise their key likewise,
// so case does not matter there. Failures come back as false, -1 or a default.
AnsiString upper(const AnsiString &s) {
    // One byte from 0x80 up sends the whole text through the wide-character conversion. The loop
    // variable is unsigned because a signed char could never reach 0x80.
    for (unsigned char c : s)
        if (c >= 0x80)
            return StringToAnsi(UpperCaseW(AnsiToString(s)));
    AnsiString r = s;
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return r;
}

AnsiString lower(const AnsiString &s) {
    return StringToAnsi(LowerCaseW(AnsiToString(s)));
}

AnsiString object_name(const String &filename) {
    String ext = TnvFiles::GetFileExtention(filename);
    // A result equal to the file name, or one with a slash in it, counts as no extension and gives
    // obj(). JPG, with or without its dot, gives obj(jpg).
    if (ext == filename || ext.find(u'/') != String::npos)
        ext.clear();
    if (!ext.empty() && ext[0] == u'.')
        ext.erase(0, 1);
    return "obj(" + StringToAnsi(LowerCaseW(ext)) + ")";
}

} // namespace

// The parser splits at the first '=', so Value may contain one but Param must not.
bool TnvComTools::AddComParam(const AnsiString &Param, const AnsiString &Value, TComRes &ComList) {
    try {
        ComList.push_back(Param + "=" + Value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvComTools::AddObjectComParam(const String &filename, TComRes &ComList) {
    AnsiString content;
    if (!TnvFiles::FileExists(filename) || !TnvFiles::LoadFileToString(filename, content))
        return false;
    return AddObjectContentComParam(filename, content, ComList);
}

bool TnvComTools::AddObjectContentComParam(const String &filename, const AnsiString &content,
                                           TComRes &ComList) {
    return AddComParam(object_name(filename), content, ComList);
}

AnsiString TnvComTools::BuiltComString(const AnsiString &ComTyp, bool encode, bool compress,
                                       TComRes &ComList) {
    // Compressed bytes can include '>', which would end a tag early, so compression brings Base64
    // with it.
    if (compress)
        encode = true;
    AnsiString body;
    // Entries are rewritten in place: after a build with encode, ComList holds the encoded texts,
    // and building from it again would encode them twice. Compression comes first and Base64
    // second; the parser undoes them in reverse. With encode alone, a=1 becomes YT0x.
    for (AnsiString &entry : ComList) {
        if (compress)
            entry = TnvStrings::CompressString(entry);
        if (encode)
            entry = TnvBase64::StrToBase64(entry, false);
        body += "<" + entry + ">";
    }
    return "<" + ComTyp + ">" + (encode ? "<enc=mime>" : "<enc=none>") +
           (compress ? "<comp=true>" : "<comp=false>") + body + "</" + ComTyp + ">";
}

bool TnvComTools::ParseComAnswer(const AnsiString &Request, AnsiString &ComTyp, TComResExt &ComList,
                                 bool ParseParVal) {
    // Tags are views into Request: a large answer is copied once, into its entry.
    std::vector<std::string_view> tags;
    const std::string_view req(Request);
    size_t pos = 0;
    // Text between a '>' and the next '<' is skipped, and empty tags are dropped, so they do not
    // count as entries.
    while (req.find('>', pos) != std::string_view::npos) {
        size_t lt = req.find('<', pos);
        if (lt != std::string_view::npos)
            pos = lt + 1;
        size_t gt = req.find('>', pos);
        if (gt == std::string_view::npos)
            break;
        if (gt > pos)
            tags.push_back(req.substr(pos, gt - pos));
        pos = gt + 1;
    }
    if (tags.size() < 2)
        return false;
    // The last tag must be the first one after a slash, in any case. This also turns away a
    // message cut off before its closing tag.
    if ("/" + upper(AnsiString(tags.front())) != upper(AnsiString(tags.back())))
        return false;
    AnsiString type = upper(AnsiString(tags.front()));
    tags.pop_back();
    tags.erase(tags.begin());

    bool encoded = false, compressed = false;
    if (ParseParVal) {
        int removed = 0;
        // Takes out at most two comp or enc tags, so after the usual pair an entry with such a
        // name stays data. After an erase i stands still because the next tag has moved into its
        // place. Without ParseParVal both tags remain in the list as entries.
        for (size_t i = 0; i < tags.size() && removed < 2;) {
            size_t eq = tags[i].find('=');
            AnsiString name = eq == std::string_view::npos
                                  ? AnsiString()
                                  : lower(AnsiString(tags[i].substr(0, eq)));
            if (name != "comp" && name != "enc") {
                ++i;
                continue;
            }
            AnsiString value = lower(AnsiString(tags[i].substr(eq + 1)));
            if (name == "comp")
                compressed = TnvConversion::StrToBool(AnsiToString(value));
            else
                encoded = value == "mime";
            tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(i));
            ++removed;
        }
    }
    TComResExt list(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        TComPart &p = list[i];
        if (ParseParVal) {
            std::string_view t = tags[i];
            // Declared outside the block below because t views it until the name and value are
            // copied.
            AnsiString text;
            if (encoded || compressed) {
                text = encoded ? TnvBase64::Base64ToStr(AnsiString(t)) : AnsiString(t);
                if (compressed)
                    text = TnvStrings::DecompressString(text);
                t = text;
            }
            // Only the first '=' splits: a=b=c gives the name a and the value b=c. Without one the
            // name stays empty, and GetFreeComParam can find the part.
            size_t eq = t.find('=');
            if (eq != std::string_view::npos) {
                p.OrgParam = AnsiString(t.substr(0, eq));
                p.Value = AnsiString(t.substr(eq + 1));
            } else {
                p.Value = AnsiString(t);
            }
            p.Param = upper(p.OrgParam);
        } else {
            p.Param = std::to_string(i);
            p.Value = AnsiString(tags[i]);
        }
    }
    // The outputs are set only here, so a false return leaves ComTyp and ComList unchanged.
    ComTyp = std::move(type);
    ComList = std::move(list);
    return true;
}

// Reads just the first tag and does not check for a closing one. An unfinished tag is taken up to
// the end of the text; without any '<' the result is empty.
AnsiString TnvComTools::GetComType(const AnsiString &Request) {
    size_t lt = Request.find('<');
    if (lt == AnsiString::npos)
        return {};
    size_t gt = Request.find('>', lt + 1);
    AnsiString t = Request.substr(lt + 1, gt == AnsiString::npos ? AnsiString::npos : gt - lt - 1);
    return upper(StringToAnsi(Trim(AnsiToString(t))));
}

// Stored names are compared as they stand and so must be in upper case, as ParseComAnswer leaves
// them when it splits entries. The first of several equal names wins.
int32_t TnvComTools::GetComParamId(const TComResExt &ComList, const AnsiString &Param) {
    AnsiString key = upper(Param);
    for (size_t i = 0; i < ComList.size(); ++i)
        if (ComList[i].Param == key)
            return static_cast<int32_t>(i);
    return -1;
}

AnsiString TnvComTools::GetComParam(const TComResExt &ComList, const AnsiString &Param) {
    return GetComParamExt(ComList, Param, AnsiString());
}

// Default stands in only for a missing entry; an entry with an empty value gives that empty value.
AnsiString TnvComTools::GetComParamExt(const TComResExt &ComList, const AnsiString &Param,
                                       const AnsiString &Default) {
    int32_t id = GetComParamId(ComList, Param);
    return id < 0 ? Default : ComList[static_cast<size_t>(id)].Value;
}

uint32_t TnvComTools::GetComParamSize(const TComResExt &ComList, const AnsiString &Param) {
    int32_t id = GetComParamId(ComList, Param);
    return id < 0 ? 0 : static_cast<uint32_t>(ComList[static_cast<size_t>(id)].Value.size());
}

bool TnvComTools::ComParamExists(const TComResExt &ComList, const AnsiString &Param) {
    AnsiString key = upper(Param);
    for (const TComPart &p : ComList)
        if (upper(p.Param) == key)
            return true;
    return false;
}

int32_t TnvComTools::GetFreeComParam(const TComResExt &ComList) {
    for (size_t i = 0; i < ComList.size(); ++i)
        if (ComList[i].Param.empty())
            return static_cast<int32_t>(i);
    return -1;
}

// Searches the unparsed name=value list, so it has to run before BuiltComString encodes the
// entries. Entries without '=' are passed over.
AnsiString TnvComTools::GetComListParamExt(const TComRes &ComList, const AnsiString &Param,
                                           const AnsiString &Default) {
    AnsiString key = upper(Param);
    for (const AnsiString &e : ComList) {
        size_t eq = e.find('=');
        if (eq != AnsiString::npos && e.compare(0, eq, key) == 0 && eq == key.size())
            return e.substr(eq + 1);
    }
    return Default;
}

// Looks only at the part before the first dot, or the whole text without one, and wants a number
// above 0: a leading 192 gives true, a leading host1 or 0 gives false.
bool TnvComTools::IsAddress(const String &Server) {
    size_t dot = Server.find(u'.');
    return TnvConversion::StrToInt(Server.substr(0, dot), -1) > 0;
}

} // namespace nv
