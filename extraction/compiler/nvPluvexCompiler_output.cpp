// The zip result: the font table member and one page document per page, written under a
// temporary name beside the target and renamed over it. The documents are written as text
// directly, byte for byte as the XML library writes them unformatted: building a document
// tree for each page first took a good part of a run.
#include "extraction/compiler/nvPluvexCompiler.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace nv::pluvexcompiler {

namespace {

constexpr const char *kOutputDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Text escaped as the XML library escapes it: "&" and "<" always; in attribute values '"'
// and every control character, in element text ">" and the control characters but tab, line
// feed and carriage return. Control characters become "&#NN;" (two digits).
void output_escaped(std::string &Out, std::string_view Text, bool Attribute) {
    size_t from = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        const char *entity = nullptr;
        if (c == '&')
            entity = "&amp;";
        else if (c == '<')
            entity = "&lt;";
        else if (c == '>' && !Attribute)
            entity = "&gt;";
        else if (c == '"' && Attribute)
            entity = "&quot;";
        else if (c >= 32 || (!Attribute && (c == '\t' || c == '\n' || c == '\r')))
            continue;
        Out.append(Text, from, i - from);
        from = i + 1;
        if (entity) {
            Out += entity;
        } else {
            const char ref[] = {'&', '#', char('0' + c / 10), char('0' + c % 10), ';'};
            Out.append(ref, sizeof ref);
        }
    }
    Out.append(Text, from, Text.size() - from);
}

void output_text(std::string &Out, const String &Text) {
    output_escaped(Out, StringToUtf8(Text), false);
}

// An element holding only Text (the library writes an empty text as an empty pair of tags).
void output_text_element(std::string &Out, const char *Name, const String &Text) {
    Out += '<';
    Out += Name;
    Out += '>';
    output_text(Out, Text);
    Out += "</";
    Out += Name;
    Out += '>';
}

void output_attribute(std::string &Out, const char *Name, std::string_view Value) {
    Out += ' ';
    Out += Name;
    Out += "=\"";
    output_escaped(Out, Value, true);
    Out += '"';
}

void output_attribute(std::string &Out, const char *Name, int32_t Value) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", Value);
    output_attribute(Out, Name, std::string_view(digits, size_t(n)));
}

// A number as the system writes it (invariant format); zones repeat their sizes and
// confidences, so the last text made is kept.
struct OutputNumber {
    double Last = 0;
    std::string Text;
    bool Valid = false;
    const std::string &operator()(double V) {
        static const TFormatSettings fs = TFormatSettings::Invariant();
        // Compared by value (a NaN never equals itself and is converted each time).
        if (!Valid || !(V == Last) || std::signbit(V) != std::signbit(Last)) {
            Text = StringToUtf8(FloatToStr(V, fs));
            Last = V;
            Valid = true;
        }
        return Text;
    }
};

// An archive being written, discarded unless closed.
struct OutputArchive {
    zip_t *Zip = nullptr;
    ~OutputArchive() {
        if (Zip)
            zip_discard(Zip);
    }
};

std::string output_font_table(const CompilerFonts &Fonts) {
    std::string out = kOutputDeclaration;
    out += "<FontTable>";
    if (Fonts.Names().empty()) {
        out += "<Fonts/>";
    } else {
        out += "<Fonts>";
        for (const String &name : Fonts.Names())
            output_text_element(out, "Font", name);
        out += "</Fonts>";
    }
    out += "</FontTable>";
    return out;
}

void output_page(std::string &Out, const CompilerPage &P, int32_t Id, int32_t Count,
                 OutputNumber &Sizes, OutputNumber &Confidences) {
    Out = kOutputDeclaration;
    Out += "<Document";
    output_attribute(Out, "Pages", Count);
    Out += "><Page";
    output_attribute(Out, "Id", Id);
    output_attribute(Out, "Unit", "TWIPS");
    output_attribute(Out, "Width", P.Width);
    output_attribute(Out, "Height", P.Height);
    Out += '>';
    output_text_element(Out, "Text", P.Text);
    if (P.Zones.empty()) {
        Out += "<Zones/>";
    } else {
        Out += "<Zones>";
        for (const CompilerZone &z : P.Zones) {
            Out += "<Zone";
            char area[64];
            const int n =
                std::snprintf(area, sizeof area, "%d,%d,%d,%d", z.Left, z.Top, z.Width, z.Height);
            output_attribute(Out, "Area", std::string_view(area, size_t(n)));
            output_attribute(Out, "Type", z.Barcode ? "Barcode" : "Text");
            if (z.Barcode)
                output_attribute(Out, "SubType", z.SubType);
            output_attribute(Out, "Size", Sizes(z.Size));
            output_attribute(Out, "Confidence", Confidences(z.Confidence));
            output_attribute(Out, "Font", z.Font);
            Out += '>';
            output_text(Out, z.Text);
            Out += "</Zone>";
        }
        Out += "</Zones>";
    }
    Out += "</Page></Document>";
}

} // namespace

bool WriteResult(const std::string &Target, const std::vector<CompilerPage> &Pages, int32_t Count,
                 const CompilerFonts &Fonts, std::string &Error) {
    // The members' bytes live until the archive is closed.
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(Pages.size() + 1);
    members.emplace_back("Additional/nvPluvexFontTable.xml", output_font_table(Fonts));
    OutputNumber sizes, confidences;
    for (size_t i = 0; i < Pages.size(); ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Data/page%05zu.xml", i + 1);
        members.emplace_back(name, std::string());
        output_page(members.back().second, Pages[i], int32_t(i + 1), Count, sizes, confidences);
    }
    std::string work;
    OutputArchive archive;
    for (int attempt = 0; attempt < 100 && !archive.Zip; ++attempt) {
        work = Target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        int err = 0;
        archive.Zip = zip_open(work.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
        if (!archive.Zip && err != ZIP_ER_EXISTS)
            break;
    }
    if (!archive.Zip) {
        Error = "cannot create " + work;
        return false;
    }
    for (const auto &[name, data] : members) {
        zip_source_t *src = zip_source_buffer(archive.Zip, data.data(), data.size(), 0);
        const zip_int64_t index =
            src ? zip_file_add(archive.Zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (src)
                zip_source_free(src);
            Error = "cannot add " + name + " to " + work;
            return false;
        }
        // The fastest deflate level: the members are small and written once per compile.
        if (zip_set_file_compression(archive.Zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0) {
            Error = "cannot add " + name + " to " + work;
            return false;
        }
    }
    if (zip_close(archive.Zip) != 0) {
        Error = "cannot write " + work;
        ::unlink(work.c_str());
        return false;
    }
    archive.Zip = nullptr;
    if (::rename(work.c_str(), Target.c_str()) != 0) {
        Error = "cannot rename " + work + " to " + Target + " (" + std::strerror(errno) + ")";
        ::unlink(work.c_str());
        return false;
    }
    return true;
}

} // namespace nv::pluvexcompiler
