// The page tree of a loaded PDF: what is a page is what the PDF library draws as one; when
// kids cannot all be read, the pages read keep the tree's order, and the pages lost are said
// with their places and causes.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/tests/nvImaging_librarypages.h"
#include "imaging/tests/nvImaging_lostobjectpdfs.h"
#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// Objects: 1 the catalog, 2 the root, 3 the font, nodes 4-9, page K (from 1) 8 + 2K with its
// content 9 + 2K.
constexpr int kTreeRoot = 2, kTreeFont = 3;
int treePage(int K) {
    return 8 + 2 * K;
}

std::string treeKids(const std::vector<int> &Nums) {
    std::string kids;
    for (int n : Nums)
        kids += std::to_string(n) + " 0 R ";
    return "[" + kids + "]";
}

// A page tree: nodes (the root among them) by number with their /Count (and what follows it
// in the dictionary) and kids (none: no /Kids written after the /Count), the page K
// each node holds (their parents), the objects that are lost; the pages read ("page K") in
// order, and the runs of pages said lost (After, Count); other objects written as they are.
struct TreeCase {
    const char *Name;
    std::map<int, std::pair<std::string, std::vector<int>>> Nodes;
    std::map<int, int> Parents;
    std::vector<int> Lost = {};
    std::vector<int> Read = {};
    std::vector<std::pair<int, int>> LostRuns = {};
    std::map<int, std::string> Objects = {};
};

std::string treePdf(const TreeCase &C) {
    std::map<int, std::string> plain, lost;
    plain[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    plain[kTreeFont] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (const auto &[num, node] : C.Nodes)
        plain[num] = "<< /Type /Pages" + (num == kTreeRoot ? std::string() : " /Parent 2 0 R") +
                     " /Count " + node.first +
                     (node.second.empty() ? std::string() : " /Kids " + treeKids(node.second)) +
                     " >>";
    for (const auto &[k, parent] : C.Parents) {
        plain[treePage(k)] = LostObjectsPage(parent, kTreeFont, treePage(k) + 1);
        plain[treePage(k) + 1] = LostObjectsContent(k);
    }
    for (const auto &[num, text] : C.Objects)
        plain[num] = text;
    for (int num : C.Lost) {
        lost[num] = plain.count(num) ? plain[num] : "[]";
        plain.erase(num);
    }
    return LostObjectsPdf(plain, lost);
}

TEST(ImagingSdkPdfTree, PagesThatCannotBeReadAreSaidInTheirPlaces) {
    const int p1 = treePage(1), p2 = treePage(2), p3 = treePage(3), p4 = treePage(4),
              p5 = treePage(5), p6 = treePage(6);
    const TreeCase cases[] = {
        {"a page lost",
         {{2, {"4", {p1, p2, p3, p4}}}},
         {{1, 2}, {2, 2}, {3, 2}, {4, 2}},
         {p2},
         {1, 3, 4},
         {{1, 1}}},
        {"the second of two nodes lost",
         {{2, {"6", {4, 5}}}, {4, {"3", {p1, p2, p3}}}, {5, {"3", {p4, p5, p6}}}},
         {{1, 4}, {2, 4}, {3, 4}, {4, 5}, {5, 5}, {6, 5}},
         {5},
         {1, 2, 3},
         {{3, 3}}},
        {"a node lost between two",
         {{2, {"6", {4, 5, 6}}}, {4, {"2", {p1, p2}}}, {5, {"2", {p3, p4}}}, {6, {"2", {p5, p6}}}},
         {{1, 4}, {2, 4}, {3, 5}, {4, 5}, {5, 6}, {6, 6}},
         {5},
         {1, 2, 5, 6},
         {{2, 2}}},
        // A node whose /Kids array is lost: the pages its /Count claims.
        {"the kids of a node lost",
         {{2, {"4", {4, 5}}}, {4, {"2", {p1, p2}}}, {5, {"2 /Kids 7 0 R", {}}}},
         {{1, 4}, {2, 4}},
         {7},
         {1, 2},
         {{2, 2}}},
        // A node claiming more pages than its parent: the parent's claim holds.
        {"an inner claim the root takes back",
         {{2, {"3", {4, p3}}}, {4, {"9", {p1, p2}}}},
         {{1, 4}, {2, 4}, {3, 2}},
         {p2},
         {1, 3},
         {{1, 1}}},
        // A kid whose number lies beyond the table is lost in its place (and may be a node:
        // it takes what the root claims beyond the pages found); a root counting more pages
        // than it holds and none lost lost none.
        {"a kid beyond the table",
         {{2, {"5", {p1, 9999, p2}}}},
         {{1, 2}, {2, 2}},
         {},
         {1, 2},
         {{1, 3}}},
        // Nodes written directly whose /Kids is the array they lie in: each array is walked
        // once.
        {"a loop through nodes written directly",
         {{2,
           {"3 /Kids [" + std::to_string(p1) + " 0 R << /Type /Pages /Count 1 /Kids 7 0 R >> " +
                std::to_string(p3) + " 0 R]",
            {}}}},
         {{1, 2}, {2, 2}, {3, 2}},
         {},
         {1, 2, 3},
         {},
         {{7, "[<< /Type /Pages /Count 1 /Kids 7 0 R >> << /Kids 7 0 R >> " + std::to_string(p2) +
                  " 0 R]"}}},
        // A kid that names no object (a free entry of the table) is lost in its place too.
        {"a kid naming no object",
         {{2, {"3", {p1, 6, p2}}}},
         {{1, 2}, {2, 2}},
         {},
         {1, 2},
         {{1, 1}}},
        {"a root claiming more", {{2, {"5", {p1, p2}}}}, {{1, 2}, {2, 2}}, {}, {1, 2}, {}},
        {"a sound tree", {{2, {"2", {p1, p2}}}}, {{1, 2}, {2, 2}}, {}, {1, 2}, {}},
    };
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    for (const TreeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "tree.pdf";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << treePdf(c);
        auto doc = factory->CreatePDF();
        // Opened twice: the second time the tree is the one walked before (or walked again).
        for (int open = 0; open < 2; ++open) {
            ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
            ASSERT_EQ(doc->GetPageCount(), int32_t(c.Read.size()));
            for (size_t i = 0; i < c.Read.size(); ++i) {
                ASSERT_EQ(doc->SelectPage(int32_t(i + 1)), GdPictureStatus::OK);
                EXPECT_EQ(
                    StringToUtf8(doc->GetPageText()).find("page " + std::to_string(c.Read[i])), 0u)
                    << i + 1;
            }
            const std::vector<sdk::SdkLostPages> lost = doc->GetLostPages();
            ASSERT_EQ(lost.size(), c.LostRuns.size());
            for (size_t i = 0; i < lost.size(); ++i) {
                EXPECT_EQ(lost[i].After, c.LostRuns[i].first);
                EXPECT_EQ(lost[i].Count, c.LostRuns[i].second);
                EXPECT_NE(lost[i].Cause.find(" 0 R of the page tree cannot be read"),
                          std::string::npos);
            }
        }
        doc->CloseDocument();
        EXPECT_TRUE(doc->GetLostPages().empty());
    }
}

// The pages of the loaded document in the tree's order, a lost page empty, and what the walk
// said (the causes of the lost pages and the notes) in one text; AllRead (when given) is
// cleared when a page the tree holds does not load.
std::vector<std::string> treeOurPages(sdk::IGdPicturePDF &Doc, std::string &Said,
                                      bool *AllRead = nullptr) {
    const sdk::SdkPageTree tree = Doc.GetPageTree();
    std::vector<std::string> pages;
    size_t run = 0;
    const int32_t read = Doc.GetPageCount();
    for (int32_t k = 0; k <= read; ++k) {
        for (; run < tree.Lost.size() && tree.Lost[run].After == k; ++run)
            pages.insert(pages.end(), size_t(std::max(tree.Lost[run].Count, 0)), std::string());
        if (k < read) {
            const bool selected = Doc.SelectPage(k + 1) == GdPictureStatus::OK;
            if (AllRead)
                *AllRead = *AllRead && selected;
            else
                EXPECT_TRUE(selected) << k + 1;
            pages.push_back(selected ? PageWords(StringToUtf8(Doc.GetPageText())) : "");
        }
    }
    for (const sdk::SdkLostPages &l : tree.Lost)
        Said += l.Cause + "\n";
    for (const std::string &n : tree.Notes)
        Said += n + "\n";
    return pages;
}

// The PDF library's pages of Path, their texts as PageWords gives them after the round through
// our strings (which carry no lone surrogates); Drawn and Repaired as LibraryPageTexts says.
std::vector<std::string> treeLibraryPages(const std::string &Path, bool *Drawn = nullptr,
                                          bool *Repaired = nullptr) {
    bool drawn = false;
    std::vector<std::string> pages = LibraryPageTexts(Path, drawn, Repaired);
    if (Drawn)
        *Drawn = drawn;
    for (std::string &p : pages)
        p = PageWords(StringToUtf8(Utf8ToString(p)));
    return pages;
}

// Kids whose /Type or keys make the PDF library take them for pages or nodes by its own rule,
// against its page list: each page at its place with its text, each kid that is no page or
// node a lost page in its place, named; what the library draws as a page although its /Type
// says otherwise is read and noted; a kid named twice is read once and noted.
TEST(ImagingSdkPdfTree, PagesAreWhatThePdfLibraryDrawsAsPages) {
    const int p1 = treePage(1), p2 = treePage(2), p3 = treePage(3), p4 = treePage(4),
              p5 = treePage(5);
    const auto ref = [](int Num) { return std::to_string(Num) + " 0 R"; };
    // Page K (its content 9 + 2K) under Parent with its /Type written as Type (none when
    // empty) and More in its dictionary.
    const auto page = [](int K, int Parent, const std::string &Type, const std::string &More) {
        std::string p = LostObjectsPage(Parent, kTreeFont, treePage(K) + 1, More);
        p.replace(p.find("/Type /Page"), 11, Type);
        return p;
    };
    const std::map<int, std::pair<std::string, std::vector<int>>> three = {
        {2, {"3", {p1, p2, p3}}}};
    const std::map<int, int> parents = {{1, 2}, {2, 2}, {3, 2}};
    struct Shape {
        const char *Name;
        TreeCase Tree;
        std::vector<std::string> Pages; // texts in the tree's order ("": lost or blank)
        std::vector<std::string> Said;  // in the causes and notes
        bool Library = true;            // the library's page list is the same
    };
    const Shape shapes[] = {
        {"/Type /page",
         {"", three, parents, {}, {}, {}, {{p2, page(2, 2, "/Type /page", "")}}},
         {"page 1", "page 2", "page 3"},
         {"kid 2 of node 2 0 R is not a page (/Type /page), read as one as the PDF library "
          "draws it"}},
        {"/Type (Page)",
         {"", three, parents, {}, {}, {}, {{p2, page(2, 2, "/Type (Page)", "")}}},
         {"page 1", "page 2", "page 3"},
         {"kid 2 of node 2 0 R is not a page (/Type (Page))"}},
        {"a page of an empty /Kids",
         {"", three, parents, {}, {}, {}, {{p2, page(2, 2, "/Type /Page", " /Kids []")}}},
         {"page 1", "page 2", "page 3"},
         {}},
        {"a page of /Kids",
         {"",
          three,
          {{1, 2}, {2, 2}, {3, 2}, {4, p2}, {5, p2}},
          {},
          {},
          {},
          {{p2, page(2, 2, "/Type /Page", " /Count 2 /Kids [" + ref(p4) + " " + ref(p5) + "]")}}},
         {"page 1", "page 2", "page 3"},
         {}},
        {"no /Type, a /MediaBox and /Kids",
         {"",
          three,
          {{1, 2}, {2, 2}, {3, 2}, {4, p2}},
          {},
          {},
          {},
          {{p2, page(2, 2, "", " /Kids [" + ref(p4) + "]")}}},
         {"page 1", "page 2", "page 3"},
         {}},
        {"no /Type, no /MediaBox, /Kids: a node",
         {"",
          {{2, {"3", {p1, 4, p3}}}},
          {{1, 2}, {2, 4}, {3, 2}},
          {},
          {},
          {},
          {{4, "<< /Parent 2 0 R /Count 1 /Kids [" + ref(p2) + "] >>"}}},
         {"page 1", "page 2", "page 3"},
         {}},
        {"a node of /Type (Pages)",
         {"",
          {{2, {"3", {p1, 4, p3}}}},
          {{1, 2}, {2, 4}, {3, 2}},
          {},
          {},
          {},
          {{4, "<< /Type (Pages) /Parent 2 0 R /Count 1 /Kids [" + ref(p2) + "] >>"}}},
         {"page 1", "", "page 3"},
         {"kid 2 of node 2 0 R is not a page (/Type (Pages))"}},
        // A node the library descends into for the page it counts, finding no /Kids there.
        {"a node without /Kids counting a page",
         {"", {{2, {"3", {p1, 4, p3}}}, {4, {"1", {}}}}, {{1, 2}, {3, 2}}},
         {"page 1", "", "page 3"},
         {"page tree node 4 0 R has no /Kids, though it counts pages"}},
        {"a node without /Kids counting none",
         {"", {{2, {"2", {p1, 4, p3}}}, {4, {"0", {}}}}, {{1, 2}, {3, 2}}},
         {"page 1", "page 3"},
         {}},
        {"a kid that is a number",
         {"", {{2, {"3 /Kids [" + ref(p1) + " 42 " + ref(p3) + "]", {}}}}, {{1, 2}, {3, 2}}},
         {"page 1", "", "page 3"},
         {"kid 2 of node 2 0 R is not a page (an integer)"}},
        {"a kid that is a name",
         {"",
          {{2, {"3 /Kids [" + ref(p1) + " 4 0 R " + ref(p3) + "]", {}}}},
          {{1, 2}, {3, 2}},
          {},
          {},
          {},
          {{4, "/Page"}}},
         {"page 1", "", "page 3"},
         {"kid 2 of node 2 0 R is not a page (a name)"}},
        {"a kid named twice",
         {"", {{2, {"3", {p1, p2, p1}}}}, {{1, 2}, {2, 2}}},
         {"page 1", "page 2"},
         {"kid 3 of node 2 0 R names object " + ref(p1) + " again"},
         false},
    };
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    for (const Shape &c : shapes) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "shape.pdf";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << treePdf(c.Tree);
        auto doc = factory->CreatePDF();
        ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
        std::string said;
        const std::vector<std::string> ours = treeOurPages(*doc, said);
        EXPECT_EQ(ours, c.Pages);
        if (c.Library) {
            EXPECT_EQ(ours, treeLibraryPages(path));
        }
        for (const std::string &s : c.Said)
            EXPECT_NE(said.find(s), std::string::npos) << said;
        if (c.Said.empty()) {
            EXPECT_EQ(said, "");
        }
        doc->CloseDocument();
    }
    // Grafted into another document through the library's own lookup, which skips nodes by
    // their /Count, the tree of a node without /Kids gives the pages read: that node's count
    // is made its pages found.
    const Shape *noKids = std::find_if(std::begin(shapes), std::end(shapes), [](const Shape &S) {
        return std::string(S.Name) == "a node without /Kids counting a page";
    });
    ASSERT_NE(noKids, std::end(shapes));
    const std::string path = dir / "nokids.pdf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << treePdf(noKids->Tree);
    auto doc = factory->CreatePDF(), built = factory->CreatePDF();
    ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
    ASSERT_EQ(built->NewPDF(), GdPictureStatus::OK);
    ASSERT_EQ(built->AppendPagesFrom(*doc), GdPictureStatus::OK);
    std::string said;
    EXPECT_EQ(treeOurPages(*built, said), (std::vector<std::string>{"page 1", "page 3"}));
}

// Read pages keep their places under nodes whose claims are known only in part: in a balanced
// tree of ten nodes of ten pages whose nodes 3 and 7 are lost, the claim of the root spread
// over the two lost kids puts every read page at its place, and the pages from the first lost
// kid to the last are said to be of an order not known; a node whose /Kids are lost where the
// claims above are met by the pages found stands for no page, and is said all the same.
TEST(ImagingSdkPdfTree, ReadPagesKeepTheirPlacesUnderLostNodes) {
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    {
        TreeCase balanced{"balanced", {{2, {"100", {}}}}, {}, {}, {}, {}};
        std::vector<int> roots;
        for (int n = 0; n < 10; ++n) {
            const int node = 300 + n;
            std::vector<int> kids;
            for (int k = 10 * n + 1; k <= 10 * n + 10; ++k) {
                kids.push_back(treePage(k));
                balanced.Parents[k] = node;
            }
            balanced.Nodes[node] = {"10", kids};
            roots.push_back(node);
        }
        balanced.Nodes[2].second = roots;
        balanced.Lost = {302, 306};
        std::ofstream(dir / "balanced.pdf", std::ios::binary) << treePdf(balanced);
        auto doc = factory->CreatePDF();
        ASSERT_EQ(doc->LoadFromFile(W(dir / "balanced.pdf"), false), GdPictureStatus::OK);
        std::string said;
        const std::vector<std::string> pages = treeOurPages(*doc, said);
        ASSERT_EQ(pages.size(), 100u);
        for (int k = 1; k <= 100; ++k) {
            const bool lost = (k > 20 && k <= 30) || (k > 60 && k <= 70);
            EXPECT_EQ(pages[size_t(k - 1)], lost ? "" : "page " + std::to_string(k)) << k;
        }
        const sdk::SdkPageTree tree = doc->GetPageTree();
        ASSERT_EQ(tree.Unplaced.size(), 1u);
        EXPECT_EQ(tree.Unplaced[0].After, 20);
        EXPECT_EQ(tree.Unplaced[0].Read, 30);
        EXPECT_EQ(tree.Unplaced[0].Objects, 2);
        EXPECT_EQ(tree.Unplaced[0].Lost, 20);
        ASSERT_EQ(tree.Lost.size(), 2u);
        for (const sdk::SdkLostPages &l : tree.Lost)
            EXPECT_EQ(l.Unplaced, 0);
        EXPECT_NE(said.find("object 302 0 R of the page tree cannot be read; its node 2 0 R "
                            "counts 100 pages, 80 found"),
                  std::string::npos)
            << said;
    }
    {
        // The root counts 4: node 4's two pages and node 6's two; node 5's /Kids (object 7)
        // are lost.
        const int p1 = treePage(1), p2 = treePage(2), p3 = treePage(3), p4 = treePage(4);
        const TreeCase covered{"covered",
                               {{2, {"4", {4, 5, 6}}},
                                {4, {"2", {p1, p2}}},
                                {5, {"2 /Kids 7 0 R", {}}},
                                {6, {"2", {p3, p4}}}},
                               {{1, 4}, {2, 4}, {3, 6}, {4, 6}},
                               {7},
                               {1, 2, 3, 4},
                               {}};
        std::ofstream(dir / "covered.pdf", std::ios::binary) << treePdf(covered);
        auto doc = factory->CreatePDF();
        ASSERT_EQ(doc->LoadFromFile(W(dir / "covered.pdf"), false), GdPictureStatus::OK);
        std::string said;
        EXPECT_EQ(treeOurPages(*doc, said),
                  (std::vector<std::string>{"page 1", "page 2", "page 3", "page 4"}));
        const std::vector<sdk::SdkLostPages> lost = doc->GetLostPages();
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0].After, 2);
        EXPECT_EQ(lost[0].Count, 0);
        EXPECT_NE(lost[0].Cause.find("object 7 0 R of the page tree cannot be read: the /Kids "
                                     "of node 5 0 R"),
                  std::string::npos)
            << lost[0].Cause;
    }
}

// Every PDF of the project's test data and fuzz corpora whose page tree loses nothing, names
// no kid twice and counts its pages truly gives the pages the PDF library gives, in its order,
// with its texts (where the library draws every page without rebuilding the file's table,
// which may name another tree). The corpus of the compiler's fuzz target leads each file with
// a byte of its own.
TEST(ImagingSdkPdfTree, PagesOfEveryTestPdfAreThePdfLibrarysPages) {
    namespace fs = std::filesystem;
    const fs::path data = NV_TESTDATA_DIR;
    std::vector<std::pair<fs::path, size_t>> files; // path, bytes of its own before the PDF
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        char head[6] = {};
        in.read(head, sizeof head);
        if (std::string(head, 5) == "%PDF-")
            files.emplace_back(e.path(), 0);
        else if (e.path().parent_path().filename() == "extraction_zcompiler" &&
                 std::string(head + 1, 5) == "%PDF-")
            files.emplace_back(e.path(), 1);
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 80u);
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    size_t compared = 0;
    for (const auto &[file, skip] : files) {
        SCOPED_TRACE(file.string());
        std::string path = file.string();
        if (skip) {
            std::ifstream in(file, std::ios::binary);
            in.seekg(std::streamoff(skip));
            path = dir / "unwrapped.pdf";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << in.rdbuf();
        }
        auto doc = factory->CreatePDF();
        if (doc->LoadFromFile(W(path), false) != GdPictureStatus::OK)
            continue;
        const sdk::SdkPageTree tree = doc->GetPageTree();
        if (!tree.Lost.empty() || tree.Repeated > 0 || tree.Miscounted > 0)
            continue;
        std::string said;
        bool read = true, drawn = false, repaired = false;
        const std::vector<std::string> ours = treeOurPages(*doc, said, &read);
        const std::vector<std::string> library = treeLibraryPages(path, &drawn, &repaired);
        if (!read || !drawn || repaired)
            continue;
        EXPECT_EQ(ours, library);
        ++compared;
    }
    EXPECT_GT(compared, 30u) << compared << " of " << files.size();
}

// What a lost kid stands for: its node's claim beyond the pages found, never more pages than
// the file has objects, and the claim named in the cause.
TEST(ImagingSdkPdfTree, ClaimsOfLostKidsAreBoundedByTheFile) {
    const int p1 = treePage(1), p2 = treePage(2);
    const TreeCase claim{"a claim of a billion pages",
                         {{2, {"1000000000", {p1, p2}}}},
                         {{1, 2}, {2, 2}},
                         {p2},
                         {1},
                         {}};
    TempDir dir;
    std::ofstream(dir / "claim.pdf", std::ios::binary) << treePdf(claim);
    auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
    ASSERT_EQ(doc->LoadFromFile(W(dir / "claim.pdf"), false), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 1);
    const std::vector<sdk::SdkLostPages> lost = doc->GetLostPages();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].After, 1);
    EXPECT_GE(lost[0].Count, 1);
    EXPECT_LT(lost[0].Count, 20); // the file has about twenty objects
    EXPECT_NE(lost[0].Cause.find("object " + std::to_string(p2) +
                                 " 0 R of the page tree cannot be read; its node 2 0 R counts "
                                 "1000000000 pages, 1 found"),
              std::string::npos)
        << lost[0].Cause;
}

// A table the PDF library rebuilds while the pages are read may name a root that claims fewer
// pages (a later definition of it in the file): every page the walk found is still read, and
// the reference the library's lookup hands over is dropped only when it made one (a load that
// failed before its lookup dropped the page object twice).
TEST(ImagingSdkPdfTree, ATableRebuiltWhileReadingLosesNoPage) {
    // 1 catalog, 2 root, 3 font, 4-6 pages, 7-9 their contents, 10 page 2's annotation.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Count 3 /Kids [4 0 R 5 0 R 6 0 R] >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    for (int k = 1; k <= 3; ++k)
        objs.push_back(LostObjectsPage(2, 3, 6 + k, k == 2 ? " /Annots [10 0 R]" : ""));
    for (int k = 1; k <= 3; ++k)
        objs.push_back(LostObjectsContent(k));
    objs.push_back("<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>");
    const std::string fewer = "2 0 obj\n<< /Type /Pages /Count 1 /Kids [4 0 R] >>\nendobj\n";
    // Rebuilt as page 1's content is read, or as page 2's annotation is looked at while it
    // loads.
    for (const size_t broken : {7, 10}) {
        SCOPED_TRACE(broken);
        TempDir dir;
        WriteObjectsPdf(dir / "rebuilt.pdf", objs, fewer, broken);
        auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
        ASSERT_EQ(doc->LoadFromFile(W(dir / "rebuilt.pdf"), false), GdPictureStatus::OK);
        ASSERT_EQ(doc->GetPageCount(), 3);
        for (int k = 1; k <= 3; ++k) {
            ASSERT_EQ(doc->SelectPage(k), GdPictureStatus::OK) << k;
            EXPECT_EQ(StringToUtf8(doc->GetPageText()).find("page " + std::to_string(k)), 0u);
        }
        doc->CloseDocument();
    }
}

} // namespace
} // namespace nv
