// JSON parse, serialise and path lookup, each beside its baseline in the same run: RapidJSON's
// UTF-16 DOM and nlohmann::json for parsing, RapidJSON's writer for serialising.
// Document sizes in MB come from NV_BENCH_JSON_MB (default "1,4"; the full range "1,10,50").
#include "net/nvDBXJSONEx.h"
#include "net/nvJSON.h"

#include "foundation/nvSysUtils.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace nv;

// The document shapes: nested objects with mixed members, strings with non-ASCII text and escapes,
// and arrays of numbers. Each stresses a different part of a parser.
enum class Kind { Objects, NonAscii, Numbers };

const char *kindName(Kind k) {
    switch (k) {
    case Kind::Objects:
        return "objects";
    case Kind::NonAscii:
        return "nonascii";
    // Numbers falls under default, so a new kind needs its own case here or its benchmarks would
    // carry the name "numbers".
    default:
        return "numbers";
    }
}

// A document of about mb megabytes of the given kind (deterministic).
std::string makeDocument(Kind kind, size_t mb) {
    // The fixed seed gives the same sequence of random numbers on every run, so results can be
    // compared between runs.
    std::mt19937 rng(42);
    const size_t target = mb << 20;
    std::string s;
    // The size is checked before each item, so the text can pass the target by one item and the
    // closing "]}". The extra 4096 bytes cover that without another allocation.
    s.reserve(target + 4096);
    const char *words[] = {"alpha", "beta", "gamma", "delta", "invoice", "customer", "amount"};
    // Words with UTF-8 sequences of two, three and four bytes; the four-byte one needs a surrogate
    // pair in UTF-16. Literals are split after an escape because \x takes all hex digits that
    // follow: without the split, the "e" after \x9F would join the escape.
    const char *intl[] = {"M\xC3\xBC"
                          "ller",
                          "Stra\xC3\x9F"
                          "e",
                          "\xE4\xB8\xAD\xE6\x96\x87",
                          "\xF0\x9F\x98\x80 ok",
                          "caf\xC3\xA9",
                          "\xD0\x9C\xD0\xBE\xD1\x81"
                          "\xD0\xBA\xD0\xB2\xD0\xB0"};
    s += "{\"items\":[";
    for (size_t i = 0; s.size() < target; ++i) {
        // The comma goes before every item but the first, so the array never ends with one.
        if (i)
            s += ',';
        switch (kind) {
        case Kind::Objects:
            // Each item mixes numbers, strings, a boolean, an array, a nested object and a null,
            // so one document covers all JSON value types.
            s += "{\"id\":" + std::to_string(i) + ",\"name\":\"" + words[rng() % 7] + " " +
                 words[rng() % 7] + "\",\"active\":" + (rng() % 2 ? "true" : "false") +
                 ",\"score\":" + std::to_string(rng() % 10000) + "." + std::to_string(rng() % 100) +
                 ",\"tags\":[\"" + words[rng() % 7] + "\",\"" + words[rng() % 7] +
                 "\"],\"address\":{\"street\":\"" + words[rng() % 7] + " street " +
                 std::to_string(rng() % 200) + "\",\"zip\":\"" +
                 std::to_string(10000 + rng() % 90000) + "\",\"note\":null}}";
            break;
        case Kind::NonAscii:
            s += "{\"text\":\"";
            for (int k = 0; k < 6; ++k) {
                s += intl[rng() % 6];
                s += ' ';
            }
            s += "\",\"escaped\":\"tab\\t quote\\\" \\u00e9\"}";
            break;
        case Kind::Numbers:
            s += '[';
            // Sixteen numbers, alternating fractions and integers. Subtracting 2147483648 from a
            // 32-bit random value spreads the integers from -2147483648 to 2147483647. The
            // fractions run from 0 to about 4.3 million with six decimals.
            for (int k = 0; k < 16; ++k) {
                if (k)
                    s += ',';
                if (k % 2)
                    s += std::to_string(int64_t(rng()) - 2147483648LL);
                else
                    s += std::to_string(double(rng()) / 997.0);
            }
            s += ']';
        }
    }
    s += "]}";
    return s;
}

// Builds each kind and size once and shares it between the contenders, so all of them read the
// same bytes. Adding an entry can move the stored strings, so a returned reference must not be
// used after a call that makes a new document.
const std::string &document(Kind kind, size_t mb) {
    static std::vector<std::pair<std::pair<int, size_t>, std::string>> cache;
    for (auto &e : cache)
        if (e.first == std::make_pair(int(kind), mb))
            return e.second;
    cache.push_back({{int(kind), mb}, makeDocument(kind, mb)});
    return cache.back().second;
}

using Utf16Doc = rapidjson::GenericDocument<rapidjson::UTF16<>>;

void ParseNv(benchmark::State &st, Kind kind, size_t mb) {
    const std::string &doc = document(kind, mb);
    for (auto _ : st) {
        // The tree is owned by a pointer local to the pass, so freeing it is timed along with
        // parsing, as it is for the other two parsers.
        JSONPtr<TJSONValue> v(TJSONObject::ParseJSONValueUTF8(doc));
        if (!v)
            st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v.get());
    }
    // Throughput counts the UTF-8 input, not the tree, so the three parsers can be compared
    // directly.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc.size()));
}

void ParseRapidUtf16(benchmark::State &st, Kind kind, size_t mb) {
    const std::string &doc = document(kind, mb);
    for (auto _ : st) {
        Utf16Doc d;
        // The source encoding is UTF-8 and the document's is UTF-16, so converting the strings is
        // part of the measured parse.
        d.Parse<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(doc.data(), doc.size());
        if (d.HasParseError())
            st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(&d);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc.size()));
}

void ParseNlohmann(benchmark::State &st, Kind kind, size_t mb) {
    const std::string &doc = document(kind, mb);
    for (auto _ : st) {
        // Throws on invalid input by default, so no error check follows. Its strings stay in
        // UTF-8, so this baseline does no conversion to UTF-16.
        auto j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(&j);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc.size()));
}

// Serialising: pure ASCII output with every character from 128 up escaped, on both sides.
void WriteNvBytes(benchmark::State &st, Kind kind, size_t mb) {
    // Parsed once before the loop, so only serialising is timed.
    JSONPtr<TJSONValue> v(TJSONObject::ParseJSONValueUTF8(document(kind, mb)));
    int64_t bytes = 0;
    for (auto _ : st) {
        // A new buffer for each pass, so its allocation is part of the cost, as it is for
        // RapidJSON's buffer below.
        TBytes out;
        bytes += v->ToBytes(out, 0);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(bytes);
}

void WriteNvText(benchmark::State &st, Kind kind, size_t mb) {
    JSONPtr<TJSONValue> v(TJSONObject::ParseJSONValueUTF8(document(kind, mb)));
    int64_t bytes = 0;
    for (auto _ : st) {
        String out = v->ToString();
        // Adds the length in String characters, so the reported rate counts characters and not the
        // memory they take up.
        bytes += int64_t(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(bytes);
}

void WriteRapid(benchmark::State &st, Kind kind, size_t mb) {
    const std::string &doc = document(kind, mb);
    Utf16Doc d;
    d.Parse<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(doc.data(), doc.size());
    int64_t bytes = 0;
    for (auto _ : st) {
        rapidjson::GenericStringBuffer<rapidjson::ASCII<>> buf;
        rapidjson::Writer<decltype(buf), rapidjson::UTF16<>, rapidjson::ASCII<>> w(buf);
        d.Accept(w);
        bytes += int64_t(buf.GetSize());
        benchmark::DoNotOptimize(buf.GetString());
    }
    st.SetBytesProcessed(bytes);
}

// Path lookup in an object of n members: the cost must not grow with n.
void PathLookup(benchmark::State &st) {
    const int n = int(st.range(0));
    TnvJSON j;
    for (int i = 0; i < n; ++i)
        j.JsonObject()->AddPair(u"member" + IntToStr(i), new TJSONNumber(int32_t(i)));
    j.JsonObject()->AddPair(u"nested", new TJSONObject(new TJSONPair(u"leaf", u"x")));
    // 1024 random member names are built in advance, so the loop measures the lookup and not the
    // making of strings.
    std::vector<String> paths;
    std::mt19937 rng(7);
    for (int i = 0; i < 1024; ++i)
        paths.push_back(u"member" + IntToStr(int64_t(rng() % unsigned(n))));
    size_t i = 0;
    for (auto _ : st) {
        // 1024 is a power of two, so & 1023 wraps the index without a division: 1023 is followed
        // by 0. Changing the number of paths means changing the mask too.
        benchmark::DoNotOptimize(j.GetValue(paths[i++ & 1023], nullptr));
    }
}

// The same lookup in nlohmann::json (std::map) as a reference point.
void PathLookupNlohmann(benchmark::State &st) {
    const int n = int(st.range(0));
    nlohmann::json j = nlohmann::json::object();
    for (int i = 0; i < n; ++i)
        j["member" + std::to_string(i)] = i;
    std::vector<std::string> keys;
    // The same seed and modulus as in PathLookup, so both look up the same members in the same
    // order.
    std::mt19937 rng(7);
    for (int i = 0; i < 1024; ++i)
        keys.push_back("member" + std::to_string(rng() % unsigned(n)));
    size_t i = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(j.find(keys[i++ & 1023]));
}

// The sizes are a factor of 100 apart, so a cost that grows with the number of members shows
// clearly between the two results.
BENCHMARK(PathLookup)->Arg(1000)->Arg(100000);
BENCHMARK(PathLookupNlohmann)->Arg(1000)->Arg(100000);

// Reads the comma-separated sizes. Entries that are not numbers, are 0 or exceed 1024 are dropped:
// "1,abc,2000,4" gives 1 and 4. An unset or empty variable gives the default, but if every entry
// is dropped only the path lookups are left.
std::vector<size_t> sizesMb() {
    std::vector<size_t> r;
    const char *env = std::getenv("NV_BENCH_JSON_MB");
    std::stringstream ss(env && *env ? env : "1,4");
    std::string item;
    while (std::getline(ss, item, ','))
        if (const size_t v = std::strtoul(item.c_str(), nullptr, 10); v > 0 && v <= 1024)
            r.push_back(v);
    return r;
}

// Registers the parse and write benchmarks for each size and kind, which are known only at run
// time. The default sizes give 2 * 3 * 6 = 36 of them, with names such as Parse/nv/objects/1MB.
int registerAll() {
    for (size_t mb : sizesMb()) {
        for (Kind k : {Kind::Objects, Kind::NonAscii, Kind::Numbers}) {
            const std::string suffix =
                std::string("/") + kindName(k) + "/" + std::to_string(mb) + "MB";
            // The extra arguments k and mb are kept with the benchmark and passed to the function
            // after the state.
            benchmark::RegisterBenchmark(("Parse/nv" + suffix).c_str(), ParseNv, k, mb)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Parse/rapidjson_utf16" + suffix).c_str(),
                                         ParseRapidUtf16, k, mb)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Parse/nlohmann" + suffix).c_str(), ParseNlohmann, k, mb)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Write/nv_bytes" + suffix).c_str(), WriteNvBytes, k, mb)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Write/nv_text" + suffix).c_str(), WriteNvText, k, mb)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Write/rapidjson_ascii" + suffix).c_str(), WriteRapid, k,
                                         mb)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}

// Initialising this constant runs registerAll before main starts, so the benchmarks are known when
// the library looks for them. The value itself has no meaning.
const int registered = registerAll();

} // namespace

BENCHMARK_MAIN();
