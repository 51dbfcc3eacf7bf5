// The document formats with a 10 MiB blob, each beside its baseline in the same run:
// - document XML written and read against pugixml building and parsing the same tree with
//   the Base64 text;
// - document JSON written and read against the project's JSON model (TJSONObject) writing and
//   parsing the same text.
// Both sides include the Base64 work. After the timings the ratios are printed, and the peak
// memory of each of our four operations is measured in a child process of its own as the
// growth of ru_maxrss over its state with the blob (resp. the document text) loaded.
#include "queue/nvQueueManager.h"

#include "foundation/nvBase64Codec.h"
#include "foundation/nvUnicode.h"
#include "net/nvDBXJSONEx.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace nv;

// 10 * 1,048,576 = 10,485,760 bytes. The same constant is the base of the reported throughput and
// the divisor of the peak memory figures, so all of them refer to the raw blob and not to its
// longer Base64 text.
constexpr size_t kBlobBytes = 10u << 20;

// The first call creates the directory and points two environment variables into it; later calls
// return the same path. The directory is not removed here: main and memoryChild each delete the
// one their own process made.
std::string &scratchDir() {
    static std::string dir = [] {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/nvbench-docs-XXXXXX";
        if (!::mkdtemp(tmpl))
            std::abort();
        std::string d = tmpl;
        ::setenv("ZUDUVOVEV", (d + "/").c_str(), 1);
        ::setenv("NORVIK_REGISTRY", (d + "/registry").c_str(), 1);
        return d;
    }();
    return dir;
}

// scratchDir() has to run before the static object is constructed, so that the environment
// variables are already set when the TnvQueueTools constructor runs.
TnvQueueTools &tools() {
    scratchDir();
    static TnvQueueTools t;
    return t;
}

// The record: header values, two fields and one blob of random bytes (filled in place).
TDocumentQueueRecord makeRecord() {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.Id = "BENCHDOC";
    r.StackId = "STACK";
    r.Subject = u"Invoice 4711";
    r.Messages = u"none";
    r.UserName = u"bench";
    TnvMetaField f;
    f.IntField = f.ExtField = u"Total";
    f.VarValue = Variant(12.5);
    f.VarType = 5;
    f.Confidence = 90;
    // g starts as a copy of f and so keeps the confidence of 90; name, value and type are replaced
    // below.
    TnvMetaField g = f;
    g.IntField = g.ExtField = u"Customer";
    g.VarValue = Variant(String(u"M\u00fcller"));
    g.VarType = 8;
    r.MetaData = {f, g};
    TnvBlob b;
    b.Id = "B1";
    b.BlobName = u"scan.pdf";
    b.MimeType = u"application/pdf";
    b.Extension = u".pdf";
    // The blob gets its full size first and is then filled in place, so no second buffer of 10 MiB
    // is needed.
    b.BlobData.resize(kBlobBytes);
    // The fixed seed yields the same bytes in every process, so the record a memory child builds
    // equals the one timed in the parent.
    std::mt19937_64 rng(7);
    // Eight bytes are written per step, 1,310,720 steps in all. The blob size is a multiple of 8;
    // with any other size the last bytes would stay zero.
    for (size_t i = 0; i + 8 <= kBlobBytes; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&b.BlobData[i], &v, 8);
    }
    b.BlobSize = static_cast<int64_t>(kBlobBytes);
    r.Blobs.push_back(std::move(b)); // moved, never copied: the child's state is one blob
    return r;
}

// One record per process, shared by the write benchmarks and by the two functions that build the
// input texts. The memory child does not use it and calls makeRecord() for a record of its own.
TDocumentQueueRecord &record() {
    static TDocumentQueueRecord r = makeRecord();
    return r;
}

// The text is built on the first call and kept, so the read benchmarks and the file written for
// the memory children use identical input.
const AnsiString &documentXml() {
    static AnsiString x = [] {
        AnsiString s;
        if (!tools().CreateDocumentXML(record(), s, true))
            std::abort();
        return s;
    }();
    return x;
}

const AnsiString &documentJson() {
    static AnsiString j = [] {
        AnsiString s;
        tools().CreateDocumentJson(record(), s, true, true);
        return s;
    }();
    return j;
}

// ---- Our four operations ----

void docXmlWrite(TDocumentQueueRecord &r, AnsiString &out) {
    // A failed write ends the process, so no time is ever reported for an operation that did not
    // do its work.
    if (!tools().CreateDocumentXML(r, out, true))
        std::abort();
}
// The text is taken by non-const reference. Callers therefore pass a string of their own, as
// documentXml() hands out a const one.
void docXmlRead(AnsiString &in, TDocumentQueueRecord &r) {
    if (!tools().LoadDocumentXML(r, in, false, false, false))
        std::abort();
}
void docJsonWrite(TDocumentQueueRecord &r, AnsiString &out) {
    tools().CreateDocumentJson(r, out, true, true);
}
void docJsonRead(const AnsiString &in, TDocumentQueueRecord &r) {
    tools().LoadDocumentJson(r, in, false, false, false);
}

// ---- Baselines ----

const char *const kOptionNames[] = {
    "State",         "Task",         "CreationDate",     "ChangeDate",   "RetryDate",
    "Language",      "CheckSum",     "KeyHash",          "Priority",     "Subject",
    "UserName",      "Client",       "Application",      "Origin",       "Project",
    "Destination",   "ExportTitle",  "Exportservice",    "EngineBuffer", "ScriptBuffer",
    "ConvertScheme", "ScriptScheme", "PostScriptScheme", "ExportScheme", "Messages"};

// pugixml delivers its output in several pieces, and each is appended to the string. The writer
// holds only a reference, so the string must outlive it, and it does not clear old content;
// pugiWrite does that beforehand.
struct BenchStringWriter : pugi::xml_writer {
    std::string &out;
    explicit BenchStringWriter(std::string &o) : out(o) {}
    void write(const void *data, size_t size) override {
        out.append(static_cast<const char *>(data), size);
    }
};

// Builds the whole tree in memory and then saves it. The ids, the index fields and the Base64 text
// come from the record, while the options and the small blob elements all hold the word "value".
void pugiWrite(const TDocumentQueueRecord &r, std::string &out) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("nvDocument");
    // The temporary string is gone at the end of the statement. That is fine here because pugixml
    // copies attribute values into the document.
    root.append_attribute("Id") = r.Id.Str().c_str();
    root.append_attribute("StackId") = r.StackId.Str().c_str();
    pugi::xml_node options = root.append_child("Options");
    for (const char *name : kOptionNames)
        options.append_child(name).text() = "value";
    pugi::xml_node content = root.append_child("Content");
    pugi::xml_node index = content.append_child("Index");
    for (const TnvMetaField &f : r.MetaData) {
        pugi::xml_node n = index.append_child("Field");
        n.append_attribute("Name") = StringToUtf8(f.IntField).c_str();
        n.append_attribute("DataType") = "DOUBLE";
        n.append_attribute("Confidence") = "90";
        n.text() = StringToUtf8(TnvTypes::VarToStrExt(f.VarValue)).c_str();
    }
    pugi::xml_node blobs = content.append_child("Blobs");
    size_t base64 = 0;
    for (const TnvBlob &b : r.Blobs) {
        pugi::xml_node n = blobs.append_child("Blob");
        for (const char *name : {"Id", "Name", "MimeType", "Extension", "Size", "Date", "Pages"})
            n.append_child(name).text() = "value";
        const AnsiString text = base64Encode(b.BlobData, true);
        // pugixml copies the text into the node, so the local Base64 string can be released at the
        // end of each pass.
        n.append_child("Data").append_child(pugi::node_cdata).set_value(text.data(), text.size());
        base64 += text.size();
    }
    out.clear();
    // Reserving the Base64 length plus 64 KiB for the markup keeps the output from growing step by
    // step. For this blob the Base64 text has at least 13,981,016 characters: 3,495,254 groups of
    // four.
    out.reserve(base64 + 64 * 1024);
    BenchStringWriter w(out);
    doc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
}

// Parses the text, then visits the values as a reader of a document would. The returned byte count
// depends on every value visited, so the compiler cannot drop the work.
size_t pugiRead(const AnsiString &in) {
    pugi::xml_document doc;
    if (!doc.load_buffer(in.data(), in.size()))
        std::abort();
    const pugi::xml_node root = doc.document_element();
    size_t n = 0;
    // Copying each value into a string makes the baseline pay for taking the data out of the tree,
    // not just for a pointer into it.
    for (const pugi::xml_node &o : root.child("Options").children())
        n += std::string(o.child_value()).size();
    const pugi::xml_node content = root.child("Content");
    for (const pugi::xml_node &f : content.child("Index").children("Field"))
        n += std::string(f.attribute("Name").value()).size();
    for (const pugi::xml_node &b : content.child("Blobs").children()) {
        // Data is left out of this loop because it is decoded below and counts with its decoded
        // size.
        for (const pugi::xml_node &c : b.children())
            if (std::strcmp(c.name(), "Data") != 0)
                n += std::string(c.child_value()).size();
        // The Base64 text sits in a CDATA node below Data, hence the step to the first child
        // before the value is read.
        n += base64DecodeLenient(b.child("Data").first_child().value()).size();
    }
    return n;
}

// Builds the same kind of tree as pugiWrite with the JSON classes and turns it into bytes. Only
// the root is held by a smart pointer; the nested arrays and objects are handed to their parents
// and are not deleted here.
void tjsonWrite(const TDocumentQueueRecord &r, TBytes &out) {
    JSONPtr<TJSONObject> root(new TJSONObject);
    root->AddPair(u"Id", AnsiToString(r.Id.Str()));
    root->AddPair(u"StackId", AnsiToString(r.StackId.Str()));
    for (const char *name : kOptionNames)
        root->AddPair(Utf8ToString(name), u"value");
    TJSONArray *fields = new TJSONArray;
    for (const TnvMetaField &f : r.MetaData) {
        TJSONObject *o = new TJSONObject;
        o->AddPair(u"Name", f.IntField);
        o->AddPair(u"Value", new TJSONNumber(12.5));
        o->AddPair(u"Type", u"DOUBLE");
        fields->AddElement(o);
    }
    root->AddPair(u"Fields", fields);
    root->AddPair(u"Rows", new TJSONArray);
    TJSONArray *blobs = new TJSONArray;
    for (const TnvBlob &b : r.Blobs) {
        TJSONObject *o = new TJSONObject;
        for (const char *name : {"Id", "Name", "DocType", "MimeType", "Extension", "Date"})
            o->AddPair(Utf8ToString(name), u"value");
        o->AddPair(u"Size", new TJSONNumber(int64_t(b.BlobSize)));
        o->AddPair(u"Pages", new TJSONNumber(int32_t(0)));
        // The Base64 text goes through a conversion to String before it enters the tree, and that
        // conversion is part of the measured time.
        o->AddPair(u"Data", Utf8ToString(base64Encode(b.BlobData, false)));
        blobs->AddElement(o);
    }
    root->AddPair(u"Blobs", blobs);
    out.clear();
    // ToBytes writes into a buffer that already has its size, so the estimate comes first. The
    // length it returns then cuts off the unused rest.
    out.resize(static_cast<size_t>(root->EstimatedByteSize()));
    out.resize(static_cast<size_t>(root->ToBytes(out, 0)));
}

size_t tjsonRead(const AnsiString &in) {
    JSONPtr<TJSONValue> v(TJSONObject::ParseJSONValueUTF8(in));
    // The cast comes before the check, but nothing is read through the pointer until it is known
    // to be non-null and of kind Object.
    auto *root = static_cast<TJSONObject *>(v.get());
    if (!root || root->Kind() != TJSONKind::Object)
        std::abort();
    size_t n = 0;
    // Only string members are counted here. Arrays such as Fields and Rows are passed over, and
    // Blobs is handled separately below.
    for (int32_t i = 0; i < root->Size(); ++i)
        if (root->Get(i)->JsonValue()->Kind() == TJSONKind::String)
            n += root->Get(i)->JsonValue()->Value().size();
    // The input is the text from documentJson(); the casts rely on Blobs being an array of objects
    // that each have a Data member.
    auto *blobs = static_cast<TJSONArray *>(root->GetValue(u"Blobs"));
    for (int32_t i = 0; i < blobs->Size(); ++i) {
        auto *b = static_cast<TJSONObject *>(blobs->Get(i));
        n += base64DecodeLenient(StringToUtf8(b->GetValue(u"Data")->Value())).size();
    }
    return n;
}

// ---- Timings ----

void BM_DocXml_Write(benchmark::State &st) {
    TDocumentQueueRecord &r = record();
    AnsiString out;
    for (auto _ : st) {
        docXmlWrite(r, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The blob size is counted, not the length of the text, so the throughput of XML and JSON can
    // be compared directly.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}
void BM_PugiXml_Write(benchmark::State &st) {
    const TDocumentQueueRecord &r = record();
    // Declared outside the loop, so the capacity gained in the first iteration can serve the later
    // ones.
    std::string out;
    for (auto _ : st) {
        pugiWrite(r, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}
void BM_DocXml_Read(benchmark::State &st) {
    // docXmlRead needs a string it may change, so a copy is taken here, before the timing starts.
    AnsiString in = documentXml();
    for (auto _ : st) {
        // A fresh record per iteration means that no load meets data from the one before.
        // Destroying the record is part of the measured time.
        TDocumentQueueRecord r;
        docXmlRead(in, r);
        benchmark::DoNotOptimize(r.Blobs.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}
void BM_PugiXml_Read(benchmark::State &st) {
    const AnsiString &in = documentXml();
    for (auto _ : st)
        benchmark::DoNotOptimize(pugiRead(in));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}
void BM_DocJson_Write(benchmark::State &st) {
    TDocumentQueueRecord &r = record();
    AnsiString out;
    for (auto _ : st) {
        docJsonWrite(r, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}
void BM_TJson_Write(benchmark::State &st) {
    const TDocumentQueueRecord &r = record();
    TBytes out;
    for (auto _ : st) {
        tjsonWrite(r, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}
void BM_DocJson_Read(benchmark::State &st) {
    const AnsiString &in = documentJson();
    for (auto _ : st) {
        TDocumentQueueRecord r;
        docJsonRead(in, r);
        benchmark::DoNotOptimize(r.Blobs.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}
void BM_TJson_Read(benchmark::State &st) {
    const AnsiString &in = documentJson();
    for (auto _ : st)
        benchmark::DoNotOptimize(tjsonRead(in));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlobBytes));
}

// main looks up the results by these exact names. Options that add to the name, such as Arg with
// its "/0" or UseRealTime with its "/real_time", would make the lookup miss and the ratio line
// disappear. Both partners of a pair also need the same time unit.
BENCHMARK(BM_DocXml_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugiXml_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocXml_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugiXml_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocJson_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TJson_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocJson_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TJson_Read)->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Takes the plain runs and leaves out aggregates such as mean and median. With repetitions,
    // the last run of a name overwrites the earlier ones. The base class still prints the usual
    // table.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Filled while the benchmarks run and read by main once they have finished.
    std::map<std::string, double> times;
};

// ---- Peak memory in a child process ----

long maxRssKiB() {
    // ru_maxrss is a high-water mark that never falls during the life of a process, and Linux
    // gives it in KiB. An earlier peak would hide a later one, which is why each operation gets
    // its own process.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The whole file in one allocation of its size (no transient copies before the baseline).
std::string readFile(const std::string &path) {
    // Opening at the end makes tellg() return the file size; the position is then set back to the
    // start for the read.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::string s(static_cast<size_t>(f.tellg()), '\0');
    f.seekg(0);
    f.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// The child: loads its state, then runs the operation once and prints the growth in KiB.
int memoryChild(const std::string &mode, const std::string &input) {
    // The tools are constructed before the first reading, so their own memory does not count as
    // growth.
    tools();
    long before = 0, after = 0;
    if (mode == "xmlwrite" || mode == "jsonwrite") {
        TDocumentQueueRecord r = makeRecord();
        // The record with its blob is already in memory here, while the output string does not
        // exist yet. The growth therefore covers the output and all working memory of the write.
        before = maxRssKiB();
        AnsiString out;
        if (mode == "xmlwrite")
            docXmlWrite(r, out);
        else
            docJsonWrite(r, out);
        after = maxRssKiB();
    } else {
        AnsiString in = readFile(input);
        // The text is part of the baseline, so the growth covers the record with its decoded blob
        // and whatever the reader needs besides.
        before = maxRssKiB();
        TDocumentQueueRecord r;
        if (mode == "xmlread")
            docXmlRead(in, r);
        else
            docJsonRead(in, r);
        // A result is printed only if the blob came back in full length. After an abort nothing is
        // printed, and memoryGrowth in the parent returns -1.
        if (r.Blobs.empty() || r.Blobs[0].BlobData.size() != kBlobBytes)
            std::abort();
        after = maxRssKiB();
    }
    // The parent reads this number with fscanf from the start of the output, so nothing may be
    // printed to stdout before it.
    std::printf("%ld\n", after - before);
    // This is the child's own directory, made when tools() ran in this process. The parent's
    // directory with the input files is a different one and stays.
    const std::string rm = "rm -rf '" + scratchDir() + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}

// Starts this same program again in memory mode and returns the growth as a multiple of the blob
// size: 20,480 KiB printed by the child gives 2.0. Every failure gives -1.
double memoryGrowth(const char *mode, const std::string &input) {
    char self[4096];
    // readlink does not terminate the string. One byte is kept free for the zero that is set
    // below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    const std::string cmd = std::string("'") + self + "' --nv-memory=" + mode + " '" + input + "'";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    long kib = -1;
    if (std::fscanf(p, "%ld", &kib) != 1)
        kib = -1;
    ::pclose(p);
    return kib < 0 ? -1 : double(kib) * 1024.0 / double(kBlobBytes);
}

} // namespace

int main(int argc, char **argv) {
    // This check comes before the benchmark library sees the arguments, so a child only measures
    // memory and runs no timings. 12 is the length of "--nv-memory="; the mode follows directly
    // and the input path is the next argument.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--nv-memory=", 12) == 0)
            return memoryChild(argv[i] + 12, i + 1 < argc ? argv[i + 1] : "");
    benchmark::Initialize(&argc, argv);
    documentXml(); // build the inputs before the first timing
    documentJson();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing unless both runs have a time, for example when a filter on the command line
    // selected only one of them.
    const auto ratio = [&](const char *ours, const char *base) {
        const auto a = reporter.times.find(ours), b = reporter.times.find(base);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0)
            return;
        std::printf("ratio %-18s / %-18s %.2f (goal: at most 1.5)\n", ours, base,
                    a->second / b->second);
    };
    ratio("BM_DocXml_Write", "BM_PugiXml_Write");
    ratio("BM_DocXml_Read", "BM_PugiXml_Read");
    ratio("BM_DocJson_Write", "BM_TJson_Write");
    ratio("BM_DocJson_Read", "BM_TJson_Read");
    const std::string xmlFile = scratchDir() + "/doc.xml";
    const std::string jsonFile = scratchDir() + "/doc.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // child opens it.
    std::ofstream(xmlFile, std::ios::binary) << documentXml();
    std::ofstream(jsonFile, std::ios::binary) << documentJson();
    // The first letter of the mode picks the file. The two write modes receive a path as well but
    // build their record themselves.
    for (const char *mode : {"xmlwrite", "xmlread", "jsonwrite", "jsonread"})
        std::printf("peak memory %-9s %.2f x the blob (goal: under 4)\n", mode,
                    memoryGrowth(mode, mode[0] == 'x' ? xmlFile : jsonFile));
    benchmark::Shutdown();
    // The directory can go only now, since the last read child needed the files in it.
    std::string rm = "rm -rf '" + scratchDir() + "'";
    if (std::system(rm.c_str()) != 0)
        return 1;
    return 0;
}
