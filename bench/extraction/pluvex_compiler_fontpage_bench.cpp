// One page of 2,000 font dictionaries that name one embedded font program: peak memory and
// time of our compiler with the loaded font shared among them (the default) beside each
// dictionary loaded alone (--sharefonts=false: each held its own copy of the program and its
// own face), and of reading the page's words through the SDK layer's PDF object (what scripts
// do through the imaging classes) both ways. Each case runs once as a process of its own
// (peak memory from wait4). The program is DejaVu Sans when installed (the font of the first
// report of this), else a TrueType program the PDF library carries.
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

namespace {

using Cost = nv::bench::ProcessCost;

Cost run(const std::vector<std::string> &Args) {
    return nv::bench::run_process(Args);
}

// Reads every page's words through the SDK layer, the programs shared or not.
int readWords(const char *Path, bool Share) {
    nv::sdk::ShareEmbeddedFontPrograms(Share);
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
    std::filesystem::remove_all(dir);
    return 0;
}
