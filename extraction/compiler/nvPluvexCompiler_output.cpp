// The zip result: the font table member and one page document per page, written under a
// temporary name beside the target and renamed over it.
#include "extraction/compiler/nvPluvexCompiler.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <pugixml.hpp>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace nv::pluvexcompiler {

namespace {

std::string output_number(double V) {
    static const TFormatSettings fs = TFormatSettings::Invariant();
    return StringToUtf8(FloatToStr(V, fs));
}

std::string output_xml(const pugi::xml_document &Doc) {
    std::ostringstream out;
    Doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

pugi::xml_document output_document() {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    return doc;
}

std::string output_font_table(const CompilerFonts &Fonts) {
    pugi::xml_document doc = output_document();
    pugi::xml_node fonts = doc.append_child("FontTable").append_child("Fonts");
    for (const String &name : Fonts.Names())
        fonts.append_child("Font").text().set(StringToUtf8(name).c_str());
    return output_xml(doc);
}

std::string output_page(const CompilerPage &P, int32_t Id, int32_t Count) {
    pugi::xml_document doc = output_document();
    pugi::xml_node root = doc.append_child("Document");
    root.append_attribute("Pages") = Count;
    pugi::xml_node page = root.append_child("Page");
    page.append_attribute("Id") = Id;
    page.append_attribute("Unit") = "TWIPS";
    page.append_attribute("Width") = P.Width;
    page.append_attribute("Height") = P.Height;
    page.append_child("Text").text().set(StringToUtf8(P.Text).c_str());
    pugi::xml_node zones = page.append_child("Zones");
    for (const CompilerZone &z : P.Zones) {
        pugi::xml_node zone = zones.append_child("Zone");
        const std::string area = std::to_string(z.Left) + "," + std::to_string(z.Top) + "," +
                                 std::to_string(z.Width) + "," + std::to_string(z.Height);
        zone.append_attribute("Area") = area.c_str();
        zone.append_attribute("Type") = z.Barcode ? "Barcode" : "Text";
        if (z.Barcode)
            zone.append_attribute("SubType") = z.SubType.c_str();
        zone.append_attribute("Size") = output_number(z.Size).c_str();
        zone.append_attribute("Confidence") = output_number(z.Confidence).c_str();
        zone.append_attribute("Font") = z.Font;
        zone.text().set(StringToUtf8(z.Text).c_str());
    }
    return output_xml(doc);
}

// An archive being written, discarded unless closed.
struct OutputArchive {
    zip_t *Zip = nullptr;
    ~OutputArchive() {
        if (Zip)
            zip_discard(Zip);
    }
};

} // namespace

bool WriteResult(const std::string &Target, const std::vector<CompilerPage> &Pages, int32_t Count,
                 const CompilerFonts &Fonts, std::string &Error) {
    // The members' bytes live until the archive is closed.
    std::vector<std::pair<std::string, std::string>> members;
    members.emplace_back("Additional/nvPluvexFontTable.xml", output_font_table(Fonts));
    for (size_t i = 0; i < Pages.size(); ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Data/page%05zu.xml", i + 1);
        members.emplace_back(name, output_page(Pages[i], int32_t(i + 1), Count));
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
        if (!src || zip_file_add(archive.Zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src)
                zip_source_free(src);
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
