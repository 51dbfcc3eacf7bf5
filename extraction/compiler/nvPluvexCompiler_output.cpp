// The zip result: the font table member and one page document per page, written into a
// temporary beside the target and renamed over it (platform::begin_replace). The documents are
// written as text directly, byte for byte as the XML library writes them unformatted: building
// a document tree for each page first took a good part of a run.
#include "extraction/compiler/nvPluvexCompiler.h"
#include "extraction/compiler/nvPluvexCompiler_zip.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvHeldFolder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <pthread.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace nv::pluvexcompiler {

namespace {

constexpr const char *kOutputDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Text escaped as the XML library escapes it: "&" and "<" always; in attribute values '"'
// and tab, line feed and carriage return (as "&#NN;"), in element text ">". Written as
// references too: a carriage return in element text (the parser would fold it with a line feed
// after it, or make it one), and a quote after an "=" (blanks between), as the results reader
// counts such an "=" as an attribute's and a text's must not count. Characters XML 1.0 cannot
// carry (the other control characters, U+FFFE and U+FFFF) become U+FFFD; Replaced counts them.
void output_escaped(std::string &Out, std::string_view Text, bool Attribute, size_t &Replaced) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    size_t from = 0;
    bool equals = false; // an "=" written, blanks after it at most
    for (size_t i = 0; i < Text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        const char *entity = nullptr;
        size_t length = 1;
        const bool afterEquals = equals;
        equals =
            c == '=' || (afterEquals && (c == ' ' || (!Attribute && (c == '\t' || c == '\n'))));
        if (c == '&')
            entity = "&amp;";
        else if (c == '<')
            entity = "&lt;";
        else if (c == '>' && !Attribute)
            entity = "&gt;";
        else if (c == '"' && (Attribute || afterEquals))
            entity = "&quot;";
        else if (c == '\'' && afterEquals)
            entity = "&apos;";
        else if (c == 0xEF && i + 2 < Text.size() && Text[i + 1] == '\xBF' &&
                 (Text[i + 2] == '\xBE' || Text[i + 2] == '\xBF'))
            length = 3; // U+FFFE, U+FFFF
        else if (c >= 32 || (!Attribute && (c == '\t' || c == '\n')))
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

// Element text. One of blanks only (a barcode's, a font's name) would be dropped by the
// parser: its first blank is written as a reference.
void output_text(std::string &Out, const String &Text, size_t &Replaced) {
    const std::string utf8 = StringToUtf8(Text);
    std::string_view rest = utf8;
    if (!utf8.empty() && utf8.find_first_not_of(" \t\n") == std::string::npos) {
        Out += utf8[0] == ' ' ? "&#32;" : utf8[0] == '\t' ? "&#9;" : "&#10;";
        rest.remove_prefix(1);
    }
    output_escaped(Out, rest, false, Replaced);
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

// The result being written, in its temporary beside the target (platform::begin_replace: made
// new in the target's folder held, renamed within it); discarded unless finished. While it is
// written a signal that ends the run (the compiler call sends SIGTERM at its time limit) removes
// the temporary before the run ends.
platform::Replacement *volatile g_output_work = nullptr;
constexpr int kOutputSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void output_on_signal(int Signal) {
    if (platform::Replacement *work = g_output_work)
        work->discard_in_signal_handler();
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
}

class OutputArchive {
public:
    explicit OutputArchive(const std::string &Target) {
        const platform::PathParts place = platform::split_path(Target);
        // The handler knows the temporary from the moment it is made.
        sigset_t old;
        block(old);
        Work = platform::begin_replace(platform::hold_folder(place.folder), place.name,
                                       {.mode = 0666});
        if (Work.failed()) {
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
            return;
        }
        g_output_work = &Work;
        struct sigaction sa {};
        sa.sa_handler = output_on_signal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kOutputSignals); ++i)
            ::sigaction(kOutputSignals[i], &sa, &old_[i]);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        Zip = std::make_unique<CompilerZipWriter>(Work.release_fd());
    }
    ~OutputArchive() {
        Zip.reset();
        if (g_output_work != &Work)
            return;
        sigset_t old;
        block(old);
        g_output_work = nullptr;
        for (size_t i = 0; i < std::size(kOutputSignals); ++i)
            ::sigaction(kOutputSignals[i], &old_[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        // Work goes after this, its temporary with it unless finished.
    }
    platform::Replacement Work;
    std::unique_ptr<CompilerZipWriter> Zip;

private:
    // Blocks the signals that end a run (the handler sees Work whole or not at all).
    static void block(sigset_t &Old) {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kOutputSignals)
            sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &Old);
    }
    struct sigaction old_[std::size(kOutputSignals)]{};
};

String output_number(uint64_t N) {
    return Utf8ToString(std::to_string(N));
}

// The markup the results reader counts in Text.
uint64_t output_markup(std::string_view Text) {
    TnvPluvexResultMarkup markup;
    return markup.Count(Text.data(), Text.size());
}

// Every page document still to come has room kept for its head and tail, so that a page cut to
// nothing can always be written: its numbers have 11 characters at most.
constexpr uint64_t kOutputPageBytes = 256;
constexpr uint64_t kOutputPageMarkup = 16;

// The bounds of a result as its members spend them.
struct OutputBudget {
    const TnvPluvexResultBounds &B;
    uint64_t Bytes = 0, Markup = 0, Zones = 0;

    static uint64_t Left(uint64_t Bound, uint64_t Used, uint64_t Kept) {
        return Bound > Used && Bound - Used > Kept ? Bound - Used - Kept : 0;
    }
    // Room for the next member, of at most Member bytes and MemberMarkup, when Later page
    // documents follow it.
    uint64_t RoomBytes(uint64_t Later) const {
        return std::min(B.MemberBytes, Left(B.Bytes, Bytes, Later * kOutputPageBytes));
    }
    uint64_t RoomMarkup(uint64_t MemberMarkup, uint64_t Later) const {
        return std::min(MemberMarkup, Left(B.Markup, Markup, Later * kOutputPageMarkup));
    }
    uint64_t RoomZones() const { return std::min(B.PageZones, Left(B.Zones, Zones, 0)); }
    void Spend(uint64_t MemberBytes, uint64_t MemberMarkup, uint64_t MemberZones) {
        Bytes += MemberBytes;
        Markup += MemberMarkup;
        Zones += MemberZones;
    }
};

// The font table within RoomBytes and RoomMarkup: Kept gets how many of the names it holds.
std::string output_font_table(const CompilerFonts &Fonts, uint64_t RoomBytes, uint64_t RoomMarkup,
                              size_t &Kept, size_t &Replaced) {
    static constexpr std::string_view kEnd = "</Fonts></FontTable>";
    std::string out = kOutputDeclaration;
    Kept = 0;
    if (Fonts.Names().empty()) {
        out += "<FontTable><Fonts/></FontTable>";
        return out;
    }
    out += "<FontTable><Fonts>";
    uint64_t markup = output_markup(out) + output_markup(kEnd);
    std::string element;
    for (const String &name : Fonts.Names()) {
        element.clear();
        size_t replaced = 0;
        output_text_element(element, "Font", name, replaced);
        const uint64_t m = output_markup(element);
        if (out.size() + element.size() + kEnd.size() > RoomBytes || markup + m > RoomMarkup)
            break;
        out += element;
        markup += m;
        Replaced += replaced;
        ++Kept;
    }
    out += kEnd;
    return out;
}

// A page document: the head up to the text, the text, then the zones and the tail, or the tail
// of a page without zones.
constexpr std::string_view kOutputZonesHead = "</Text><Zones>";
constexpr std::string_view kOutputZonesTail = "</Zones></Page></Document>";
constexpr std::string_view kOutputNoZonesTail = "</Text><Zones/></Page></Document>";

void output_page_head(std::string &Out, const CompilerPage &P, int32_t Id, int32_t Count,
                      size_t &Replaced) {
    Out = kOutputDeclaration;
    Out += "<Document";
    output_attribute(Out, "Pages", Count);
    Out += "><Page";
    output_attribute(Out, "Id", Id);
    output_attribute(Out, "Unit", "TWIPS", Replaced);
    output_attribute(Out, "Width", P.Width);
    output_attribute(Out, "Height", P.Height);
    if (P.MissingObjects > 0)
        output_attribute(Out, "MissingObjects", P.MissingObjects);
    if (P.Lost > 0)
        output_attribute(Out, "Lost", P.Lost);
    if (P.FontFallbacks > 0)
        output_attribute(Out, "FontFallbacks", P.FontFallbacks);
    Out += "><Text>";
}

// A zone; a font number the font table does not hold (Fonts and beyond) is written as none.
void output_zone(std::string &Out, const CompilerZone &Z, int32_t Fonts, OutputNumber &Sizes,
                 OutputNumber &Confidences, size_t &Replaced) {
    Out += "<Zone";
    char area[64];
    const int n = std::snprintf(area, sizeof area, "%d,%d,%d,%d", Z.Left, Z.Top, Z.Width, Z.Height);
    output_attribute(Out, "Area", std::string_view(area, size_t(n)), Replaced);
    output_attribute(Out, "Type", Z.Barcode ? "Barcode" : "Text", Replaced);
    if (Z.Barcode)
        output_attribute(Out, "SubType", Z.SubType, Replaced);
    output_attribute(Out, "Size", Sizes(Z.Size), Replaced);
    output_attribute(Out, "Confidence", Confidences(Z.Confidence), Replaced);
    output_attribute(Out, "Font", Z.Font < Fonts ? Z.Font : -1);
    Out += '>';
    output_text(Out, Z.Text, Replaced);
    Out += "</Zone>";
}

// Page P's document.
struct OutputPage {
    const CompilerPage &P;
    int32_t Id, Count, Fonts;
    OutputNumber &Sizes, &Confidences;

    void Whole(std::string &Out, size_t &Replaced) const {
        output_page_head(Out, P, Id, Count, Replaced);
        output_text(Out, P.Text, Replaced);
        if (P.Zones.empty()) {
            Out += kOutputNoZonesTail;
            return;
        }
        Out += kOutputZonesHead;
        for (const CompilerZone &z : P.Zones)
            output_zone(Out, z, Fonts, Sizes, Confidences, Replaced);
        Out += kOutputZonesTail;
    }

    // What is left of a page that would pass a bound of the result: the document within
    // RoomBytes, RoomMarkup and RoomZones, of the first zones in order (ZonesKept) and the text
    // up to a character's end (TextKept of TextBytes). The text's share of the room is what the
    // zones leave, and at least half of it when it needs that much.
    void Cut(std::string &Out, uint64_t RoomBytes, uint64_t RoomMarkup, uint64_t RoomZones,
             size_t &ZonesKept, size_t &TextKept, size_t &TextBytes) const {
        size_t replaced = 0; // counted when the whole page was written
        std::string text;
        output_text(text, P.Text, replaced);
        std::string zones;
        std::vector<size_t> ends;
        ends.reserve(P.Zones.size());
        for (const CompilerZone &z : P.Zones) {
            output_zone(zones, z, Fonts, Sizes, Confidences, replaced);
            ends.push_back(zones.size());
        }
        output_page_head(Out, P, Id, Count, replaced);
        const uint64_t fixedBytes = Out.size() + kOutputZonesHead.size() + kOutputZonesTail.size();
        const uint64_t fixedMarkup =
            output_markup(Out) + output_markup(kOutputZonesHead) + output_markup(kOutputZonesTail);
        const uint64_t bytes = RoomBytes > fixedBytes ? RoomBytes - fixedBytes : 0;
        uint64_t markup = RoomMarkup > fixedMarkup ? RoomMarkup - fixedMarkup : 0;
        const uint64_t textShare = std::min<uint64_t>(
            text.size(), std::max(bytes / 2, bytes - std::min<uint64_t>(bytes, zones.size())));
        uint64_t used = 0;
        ZonesKept = 0;
        for (size_t from = 0; ZonesKept < ends.size() && ZonesKept < RoomZones; ++ZonesKept) {
            const std::string_view zone(zones.data() + from, ends[ZonesKept] - from);
            const uint64_t m = output_markup(zone);
            if (used + zone.size() > bytes - textShare || m > markup)
                break;
            used += zone.size();
            markup -= m;
            from = ends[ZonesKept];
        }
        TextBytes = text.size();
        TextKept = output_text_cut(text, bytes - used);
        // An escaped text holds no markup; should one, it is left out rather than let pass.
        if (output_markup(std::string_view(text.data(), TextKept)) > markup)
            TextKept = 0;
        Out.append(text, 0, TextKept);
        if (ZonesKept == 0) {
            Out += kOutputNoZonesTail;
            return;
        }
        Out += kOutputZonesHead;
        Out.append(zones, 0, ends[ZonesKept - 1]);
        Out += kOutputZonesTail;
    }

    // The length of the escaped Text cut to at most Max bytes at a character's end, never
    // inside a reference.
    static size_t output_text_cut(std::string_view Text, size_t Max) {
        if (Text.size() <= Max)
            return Text.size();
        size_t cut = Max;
        while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80)
            --cut;
        if (cut == 0)
            return 0;
        const size_t amp = Text.rfind('&', cut - 1);
        if (amp != std::string_view::npos && Text.find(';', amp) >= cut)
            cut = amp;
        return cut;
    }
};

} // namespace

String PageRuns(const std::vector<std::pair<int64_t, int64_t>> &Runs) {
    constexpr size_t kMaxRuns = 20;
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (const auto &[first, last] : Runs) {
        if (!runs.empty() && runs.back().second + 1 == first)
            runs.back().second = last;
        else
            runs.emplace_back(first, last);
    }
    const bool one = runs.size() == 1 && runs[0].first == runs[0].second;
    String out = one ? u"page " : u"pages ";
    for (size_t i = 0; i < runs.size() && i < kMaxRuns; ++i) {
        if (i > 0)
            out += i + 1 == runs.size() ? u" and " : u", ";
        out += Utf8ToString(std::to_string(runs[i].first));
        if (runs[i].second != runs[i].first)
            out += u"-" + Utf8ToString(std::to_string(runs[i].second));
    }
    if (runs.size() > kMaxRuns)
        out += u", ...";
    return out;
}

String PageList(const std::vector<int32_t> &Pages) {
    std::vector<std::pair<int64_t, int64_t>> runs;
    runs.reserve(Pages.size());
    for (const int32_t p : Pages)
        runs.emplace_back(p, p);
    return PageRuns(runs);
}

int32_t CompilerFonts::Number(const String &Name) {
    const auto [it, added] = numbers_.try_emplace(Name, static_cast<int32_t>(names_.size()));
    if (added)
        names_.push_back(Name);
    return it->second;
}

bool WriteResult(const std::string &Target, const std::vector<CompilerPage> &Pages, int32_t Count,
                 const CompilerFonts &Fonts, std::string &Error, size_t *Replaced,
                 const CompilerLog &Log, const TnvPluvexResultBounds &Bounds) {
    const auto warn = [&](const String &Message) {
        if (Log)
            Log(nvLog_Warning, Message);
    };
    size_t replaced = 0;
    // The page count the reader sizes its pages by, and the pages written: no more than a
    // result holds, and no page beyond the count.
    const size_t written =
        std::min<size_t>(Pages.size(), size_t(std::max<int64_t>(Bounds.Pages, 0)));
    int64_t count = std::max<int64_t>(Count, int64_t(written));
    if (count > Bounds.Pages || written < Pages.size()) {
        warn(u"the source's " + output_number(uint64_t(count)) +
             u" pages are more than a result holds: it counts " +
             output_number(uint64_t(Bounds.Pages)) + u", " + output_number(written) +
             u" of them written");
        count = Bounds.Pages;
    }
    OutputBudget budget{Bounds};
    // The members' bytes live until the archive is closed.
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(written + 1);
    size_t fonts = 0;
    members.emplace_back("Additional/nvPluvexFontTable.xml",
                         output_font_table(Fonts, budget.RoomBytes(written),
                                           budget.RoomMarkup(Bounds.FontMarkup, written), fonts,
                                           replaced));
    budget.Spend(members.back().second.size(), output_markup(members.back().second), 0);
    if (fonts < Fonts.Names().size())
        warn(u"the first " + output_number(fonts) + u" of " + output_number(Fonts.Names().size()) +
             u" font names written (a result's font table holds " +
             output_number(Bounds.MemberBytes) + u" bytes and " + output_number(Bounds.FontMarkup) +
             u" tags and attributes): the zones of the others name no font");
    OutputNumber sizes, confidences;
    for (size_t i = 0; i < written; ++i) {
        const CompilerPage &p = Pages[i];
        char name[48];
        std::snprintf(name, sizeof name, "Data/page%05zu.xml", i + 1);
        members.emplace_back(name, std::string());
        std::string &doc = members.back().second;
        const OutputPage page{p,     int32_t(i + 1), int32_t(count), int32_t(fonts),
                              sizes, confidences};
        page.Whole(doc, replaced);
        uint64_t markup = output_markup(doc);
        size_t zones = p.Zones.size();
        const uint64_t later = written - i - 1;
        const uint64_t roomBytes = budget.RoomBytes(later);
        const uint64_t roomMarkup = budget.RoomMarkup(Bounds.MemberMarkup, later);
        const uint64_t roomZones = budget.RoomZones();
        if (doc.size() > roomBytes || markup > roomMarkup || zones > roomZones) {
            size_t textKept = 0, textBytes = 0;
            page.Cut(doc, roomBytes, roomMarkup, roomZones, zones, textKept, textBytes);
            markup = output_markup(doc);
            warn(u"page " + output_number(i + 1) + u": cut to what a result holds (a page " +
                 output_number(Bounds.MemberBytes) + u" bytes, " +
                 output_number(Bounds.MemberMarkup) + u" tags and attributes and " +
                 output_number(Bounds.PageZones) + u" zones, all pages " +
                 output_number(Bounds.Bytes) + u" bytes, " + output_number(Bounds.Markup) +
                 u" tags and attributes and " + output_number(Bounds.Zones) +
                 u" zones): the first " + output_number(textKept) + u" of its text's " +
                 output_number(textBytes) + u" bytes and " + output_number(zones) + u" of its " +
                 output_number(p.Zones.size()) + u" zones kept");
        }
        budget.Spend(doc.size(), markup, zones);
    }
    if (Replaced)
        *Replaced = replaced;
    OutputArchive archive(Target);
    const std::string work = platform::split_path(Target).folder + archive.Work.temporary();
    if (archive.Work.failed()) {
        Error = archive.Work.message(Target);
        return false;
    }
    for (const auto &[name, data] : members)
        if (!archive.Zip->Add(name, data)) {
            Error = "cannot add " + name + " to " + work;
            return false;
        }
    const bool closed = archive.Zip->Close();
    archive.Zip.reset();
    if (!closed) {
        Error = "cannot write " + work;
        return false;
    }
    if (const platform::Replaced done = archive.Work.finish(); done.failed()) {
        Error = done.message(Target);
        return false;
    }
    return true;
}

} // namespace nv::pluvexcompiler
