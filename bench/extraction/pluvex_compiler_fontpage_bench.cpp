// One page of 2,000 font dictionaries that name one embedded font program: peak memory and
// time of our compiler with the loaded font shared among them (the default) beside each
// dictionary loaded alone (--sharefonts=false: each held its own copy of the program and its
// own face), and of reading the page's words through the SDK layer's PDF object (what scripts
// do through the imaging classes) both ways. Then pages whose dictionaries differ in a field
// the sharing of whole fonts compares (each its own /BaseFont, each its own /Widths, four
// names of their own before 1,996 alike), and 100 dictionaries of their own names over the
// program padded with 32 MB of zeros: these share only the program's bytes and face, both
// ways. Each case runs once as a process of its own (peak memory from wait4). The program is
// DejaVu Sans when installed (the font of the first report of this), else a TrueType program
// the PDF library carries.
#include "bench/extraction/process_cost.h"
#include "extraction/tests/nvPluvexCompiler_pdf.h"
#include "foundation/nvUnicode.h"
#include "imaging/sdk/nvImagingSdk.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include <zlib.h>

namespace {

using Cost = nv::bench::ProcessCost;

Cost run(const std::vector<std::string> &Args) {
    return nv::bench::run_process(Args);
}

// Reads every page's words through the SDK layer, the programs shared or not.
int readWords(const char *Path, bool Share) {
    const nv::sdk::ScopedEmbeddedFontProgramSharing sharing(Share);
    auto sdk = nv::sdk::CreateRealGdPictureSdk();
    auto pdf = sdk->CreatePDF();
    if (pdf->LoadFromFile(nv::Utf8ToString(Path), false) != nv::sdk::GdPictureStatus::OK)
        return 1;
    size_t words = 0;
    for (int32_t p = 1; p <= pdf->GetPageCount(); ++p)
        if (pdf->SelectPage(p) == nv::sdk::GdPictureStatus::OK)
            words += pdf->GetPageWords().size();
    pdf->CloseDocument();
    std::fprintf(stderr, "%zu words\n", words);
    return words ? 0 : 1;
}

void show(const char *What, const Cost &C) {
    std::printf("%-52s %8.2f s wall %9ld KB peak  exit %d\n", What, C.Wall, C.PeakKb, C.Status);
}

// The TrueType program with one more table of Pad bytes of zeros (the tables' checksums are
// not checked by the readers).
std::string paddedProgram(const std::string &Ttf, size_t Pad) {
    auto u16 = [&](size_t at) { return unsigned(uint8_t(Ttf[at])) << 8 | uint8_t(Ttf[at + 1]); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) << 16 | u16(at + 2); };
    auto put16 = [](std::string &o, unsigned v) {
        o += char(v >> 8);
        o += char(v & 0xFF);
    };
    auto put32 = [&](std::string &o, uint32_t v) {
        put16(o, v >> 16);
        put16(o, v & 0xFFFF);
    };
    const unsigned tables = u16(4);
    struct Entry {
        std::string Tag;
        uint32_t Sum, Offset, Length;
    };
    std::vector<Entry> entries;
    for (unsigned i = 0; i < tables; ++i) {
        const size_t at = 12 + 16 * i;
        entries.push_back({Ttf.substr(at, 4), u32(at + 4), u32(at + 8) + 16, u32(at + 12)});
    }
    const std::string body = Ttf.substr(12 + 16 * tables);
    entries.push_back({"zzzz", 0, uint32_t(12 + 16 * (tables + 1) + body.size()), uint32_t(Pad)});
    unsigned range = 1, shift = 0;
    while (range * 2 <= tables + 1)
        range *= 2, ++shift;
    std::string out = Ttf.substr(0, 4);
    put16(out, tables + 1);
    put16(out, range * 16);
    put16(out, shift);
    put16(out, (tables + 1) * 16 - range * 16);
    for (const Entry &e : entries) {
        out += e.Tag;
        put32(out, e.Sum);
        put32(out, e.Offset);
        put32(out, e.Length);
    }
    return out + body + std::string(Pad, '\0');
}

// One page of Dicts TrueType dictionaries over one program (compressed in the file), their own
// /BaseFont ("names"), their own /Widths ("widths"), or four names of their own and then all
// alike ("slots"); dictionary i shows "w<i>".
void writeVariantsPdf(const std::string &Path, const std::string &Form, int Dicts,
                      const std::string &Program) {
    uLongf packedSize = compressBound(uLong(Program.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(Program.data()), uLong(Program.size()),
                  9) != Z_OK)
        return;
    packed.resize(packedSize);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [6 0 R] >>",
        "<< /Length " + std::to_string(packed.size()) + " /Length1 " +
            std::to_string(Program.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
            "\nendstream",
        "<< /Type /FontDescriptor /FontName /Probe /Flags 32 /FontBBox [-1021 -463 1793 1232] "
        "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /FontFile2 3 0 R >>"};
    std::string fonts, text = "BT 20 820 Td";
    std::vector<std::string> dicts;
    for (int i = 0; i < Dicts; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d", i);
        std::string widths;
        if (Form == "widths") {
            widths = "/Widths [";
            for (int c = 32; c <= 126; ++c)
                widths += std::to_string(600 + (c - 32 == i % 95) + (c == 33 ? i / 95 : 0)) + " ";
            widths += "] ";
        }
        const std::string base = Form == "names"   ? name
                                 : Form == "slots" ? (i < 4 ? name : "Q")
                                                   : "Probe";
        dicts.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /" + base +
                        " /FirstChar 32 /LastChar 126 " + widths +
                        "/Encoding /WinAnsiEncoding /FontDescriptor 4 0 R >>");
        nv::compile_test::AddFontPageWord(fonts, text, i, 7 + size_t(i));
    }
    nv::compile_test::AddFontPage(objects, fonts, text);
    objects.insert(objects.end(), dicts.begin(), dicts.end());
    nv::imaging_test::WriteObjectsPdf(Path, objects);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read-words") == 0)
        return readWords(argv[2], std::strcmp(argv[3], "shared") == 0);
    char tmpl[] = "/tmp/nvfontpageXXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl, self = std::filesystem::canonical("/proc/self/exe");
    const std::string compiler = NV_PLUVEX_COMPILER;
    std::ifstream dejavu("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(dejavu)), std::istreambuf_iterator<char>());
    const bool own = program.empty();
    if (own)
        program = nv::compile_test::EmbeddableTrueTypeProgram();
    std::printf("font program: %s, %zu bytes\n", own ? "the PDF library's" : "DejaVu Sans",
                program.size());
    const std::string pdf = dir + "/fontpage.pdf";
    nv::compile_test::WriteOneProgramFontsPdf(pdf, 1, 2000, program);
    std::printf("page of 2,000 font dictionaries: %ju bytes\n",
                std::uintmax_t(std::filesystem::file_size(pdf)));
    const Cost shared =
        run({compiler, "--source=" + pdf, "--target=" + dir + "/r~~~.zip", "--unit=twips"});
    const Cost alone = run({compiler, "--source=" + pdf, "--target=" + dir + "/r~~~.zip",
                            "--unit=twips", "--sharefonts=false"});
    show("compiler, program shared (default)", shared);
    show("compiler, each dictionary alone (--sharefonts=false)", alone);
    const Cost wordsShared = run({self, "--read-words", pdf, "shared"});
    const Cost wordsAlone = run({self, "--read-words", pdf, "alone"});
    show("SDK words, program shared (default)", wordsShared);
    show("SDK words, each dictionary alone", wordsAlone);
    std::printf("\npeak shared against alone: compiler %.3f x, SDK words %.3f x\n",
                double(shared.PeakKb) / double(alone.PeakKb ? alone.PeakKb : 1),
                double(wordsShared.PeakKb) / double(wordsAlone.PeakKb ? wordsAlone.PeakKb : 1));

    // Dictionaries that differ, and a large program.
    struct Variant {
        const char *Name, *Form;
        int Dicts;
        size_t Pad;
    } variants[] = {{"2,000 names", "names", 2000, 0},
                    {"2,000 widths", "widths", 2000, 0},
                    {"4 names, then 1,996 alike", "slots", 2000, 0},
                    {"100 names, program padded with 32 MB", "names", 100, size_t(32) << 20}};
    std::printf("\n%-40s %22s %22s\n", "dictionaries over one program", "compiler, shared",
                "each alone");
    for (const Variant &v : variants) {
        const std::string page = dir + "/variants.pdf";
        writeVariantsPdf(page, v.Form, v.Dicts, v.Pad ? paddedProgram(program, v.Pad) : program);
        const Cost on =
            run({compiler, "--source=" + page, "--target=" + dir + "/v~~~.zip", "--unit=twips"});
        const Cost off = run({compiler, "--source=" + page, "--target=" + dir + "/v~~~.zip",
                              "--unit=twips", "--sharefonts=false"});
        std::printf("%-40s %8.2f s %9ld KB %8.2f s %9ld KB  exit %d %d\n", v.Name, on.Wall,
                    on.PeakKb, off.Wall, off.PeakKb, on.Status, off.Status);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
