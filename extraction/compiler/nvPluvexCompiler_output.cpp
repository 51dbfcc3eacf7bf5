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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nv::pluvexcompiler {

namespace {

constexpr const char *kOutputDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Text escaped as the XML library escapes it: "&" and "<" always; in attribute values '"'
// and tab, line feed and carriage return (as "&#NN;"), in element text ">". Characters XML 1.0
// cannot carry (the other control characters, U+FFFE and U+FFFF) become U+FFFD; Replaced
// counts them.
void output_escaped(std::string &Out, std::string_view Text, bool Attribute, size_t &Replaced) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    size_t from = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        const char *entity = nullptr;
        size_t length = 1;
        if (c == '&')
            entity = "&amp;";
        else if (c == '<')
            entity = "&lt;";
        else if (c == '>' && !Attribute)
            entity = "&gt;";
        else if (c == '"' && Attribute)
            entity = "&quot;";
        else if (c == 0xEF && i + 2 < Text.size() && Text[i + 1] == '\xBF' &&
                 (Text[i + 2] == '\xBE' || Text[i + 2] == '\xBF'))
            length = 3; // U+FFFE, U+FFFF
        else if (c >= 32 || (!Attribute && (c == '\t' || c == '\n' || c == '\r')))
            continue;
        Out.append(Text, from, i - from);
        from = i + length;
        if (entity) {
            Out += entity;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            const char ref[] = {'&', '#', char('0' + c / 10), char('0' + c % 10), ';'};
            Out.append(ref, sizeof ref);
        } else {
            Out.append(kReplacement, 3);
            ++Replaced;
            i += length - 1;
        }
    }
    Out.append(Text, from, Text.size() - from);
}

void output_text(std::string &Out, const String &Text, size_t &Replaced) {
    output_escaped(Out, StringToUtf8(Text), false, Replaced);
}

// An element holding only Text (the library writes an empty text as an empty pair of tags).
void output_text_element(std::string &Out, const char *Name, const String &Text, size_t &Replaced) {
    Out += '<';
    Out += Name;
    Out += '>';
    output_text(Out, Text, Replaced);
    Out += "</";
    Out += Name;
    Out += '>';
}

void output_attribute(std::string &Out, const char *Name, std::string_view Value,
                      size_t &Replaced) {
    Out += ' ';
    Out += Name;
    Out += "=\"";
    output_escaped(Out, Value, true, Replaced);
    Out += '"';
}

void output_attribute(std::string &Out, const char *Name, int32_t Value) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", Value);
    Out += ' ';
    Out += Name;
    Out += "=\"";
    Out.append(digits, size_t(n));
    Out += '"';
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

// The temporary result being written: a run ended by a signal meanwhile (the compiler call
// sends SIGTERM at its time limit) removes it, and the archive library's own temporary file
// beside it (the name and a point and a random part), before it ends.
struct OutputWork {
    char Name[4096];   // the full name
    char Prefix[1024]; // the file name part and "."
    int Folder = -1;   // the folder, open
};
OutputWork g_output_work;
volatile sig_atomic_t g_output_work_set = 0;
constexpr int kOutputSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only calls that are safe in a signal handler: the folder is read with the system call itself.
extern "C" void output_on_signal(int Signal) {
    if (g_output_work_set) {
        ::unlink(g_output_work.Name);
        const size_t n = std::strlen(g_output_work.Prefix);
        alignas(8) char entries[4096];
        long got;
        ::lseek(g_output_work.Folder, 0, SEEK_SET);
        while ((got = ::syscall(SYS_getdents64, g_output_work.Folder, entries, sizeof entries)) >
               0) {
            for (long at = 0; at < got;) {
                const auto *e = reinterpret_cast<const struct dirent64 *>(entries + at);
                if (std::strncmp(e->d_name, g_output_work.Prefix, n) == 0)
                    ::unlinkat(g_output_work.Folder, e->d_name, 0);
                at += e->d_reclen;
            }
        }
    }
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
}

// An archive being written at a temporary name, discarded unless closed; while it is open a
// signal that ends the run removes what it wrote.
class OutputArchive {
public:
    ~OutputArchive() {
        if (Zip)
            zip_discard(Zip);
        if (!g_output_work_set)
            return;
        for (size_t i = 0; i < std::size(kOutputSignals); ++i)
            ::sigaction(kOutputSignals[i], &old_[i], nullptr);
        g_output_work_set = 0;
        ::close(g_output_work.Folder);
    }
    // Opens a new archive at Work; false with errno's cause (EEXIST: the name is taken).
    bool Open(const std::string &Work) {
        const size_t slash = Work.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : Work.substr(0, slash + 1);
        const std::string prefix = Work.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
        if (Work.size() >= sizeof g_output_work.Name ||
            prefix.size() >= sizeof g_output_work.Prefix) {
            errno = ENAMETOOLONG;
            return false;
        }
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return false;
        sigset_t block, old;
        sigemptyset(&block);
        for (int sig : kOutputSignals)
            sigaddset(&block, sig);
        // The handler knows the name exactly while the archive is this run's.
        ::pthread_sigmask(SIG_BLOCK, &block, &old);
        int err = 0;
        Zip = zip_open(Work.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
        if (Zip) {
            std::memcpy(g_output_work.Name, Work.c_str(), Work.size() + 1);
            std::memcpy(g_output_work.Prefix, prefix.c_str(), prefix.size() + 1);
            g_output_work.Folder = dir;
            g_output_work_set = 1;
            struct sigaction sa {};
            sa.sa_handler = output_on_signal;
            sigemptyset(&sa.sa_mask);
            for (size_t i = 0; i < std::size(kOutputSignals); ++i)
                ::sigaction(kOutputSignals[i], &sa, &old_[i]);
        } else {
            ::close(dir);
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = err == ZIP_ER_EXISTS ? EEXIST : EIO;
        return Zip != nullptr;
    }
    zip_t *Zip = nullptr;

private:
    struct sigaction old_[std::size(kOutputSignals)]{};
};

std::string output_font_table(const CompilerFonts &Fonts, size_t &Replaced) {
    std::string out = kOutputDeclaration;
    out += "<FontTable>";
    if (Fonts.Names().empty()) {
        out += "<Fonts/>";
    } else {
        out += "<Fonts>";
        for (const String &name : Fonts.Names())
            output_text_element(out, "Font", name, Replaced);
        out += "</Fonts>";
    }
    out += "</FontTable>";
    return out;
}

void output_page(std::string &Out, const CompilerPage &P, int32_t Id, int32_t Count,
                 OutputNumber &Sizes, OutputNumber &Confidences, size_t &Replaced) {
    Out = kOutputDeclaration;
    Out += "<Document";
    output_attribute(Out, "Pages", Count);
    Out += "><Page";
    output_attribute(Out, "Id", Id);
    output_attribute(Out, "Unit", "TWIPS", Replaced);
    output_attribute(Out, "Width", P.Width);
    output_attribute(Out, "Height", P.Height);
    Out += '>';
    output_text_element(Out, "Text", P.Text, Replaced);
    if (P.Zones.empty()) {
        Out += "<Zones/>";
    } else {
        Out += "<Zones>";
        for (const CompilerZone &z : P.Zones) {
            Out += "<Zone";
            char area[64];
            const int n =
                std::snprintf(area, sizeof area, "%d,%d,%d,%d", z.Left, z.Top, z.Width, z.Height);
            output_attribute(Out, "Area", std::string_view(area, size_t(n)), Replaced);
            output_attribute(Out, "Type", z.Barcode ? "Barcode" : "Text", Replaced);
            if (z.Barcode)
                output_attribute(Out, "SubType", z.SubType, Replaced);
            output_attribute(Out, "Size", Sizes(z.Size), Replaced);
            output_attribute(Out, "Confidence", Confidences(z.Confidence), Replaced);
            output_attribute(Out, "Font", z.Font);
            Out += '>';
            output_text(Out, z.Text, Replaced);
            Out += "</Zone>";
        }
        Out += "</Zones>";
    }
    Out += "</Page></Document>";
}

} // namespace

bool WriteResult(const std::string &Target, const std::vector<CompilerPage> &Pages, int32_t Count,
                 const CompilerFonts &Fonts, std::string &Error, size_t *Replaced) {
    size_t replaced = 0;
    // The members' bytes live until the archive is closed.
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(Pages.size() + 1);
    members.emplace_back("Additional/nvPluvexFontTable.xml", output_font_table(Fonts, replaced));
    OutputNumber sizes, confidences;
    for (size_t i = 0; i < Pages.size(); ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Data/page%05zu.xml", i + 1);
        members.emplace_back(name, std::string());
        output_page(members.back().second, Pages[i], int32_t(i + 1), Count, sizes, confidences,
                    replaced);
    }
    if (Replaced)
        *Replaced = replaced;
    std::string work;
    OutputArchive archive;
    for (int attempt = 0; attempt < 100 && !archive.Zip; ++attempt) {
        work = Target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (!archive.Open(work) && errno != EEXIST)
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
