// The page tree of a loaded PDF whose kids cannot all be read: the pages read keep the tree's
// order, and the pages lost are said with their places and causes.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/tests/nvImaging_lostobjectpdfs.h"
#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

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
    std::vector<int> Lost;
    std::vector<int> Read;
    std::vector<std::pair<int, int>> LostRuns;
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
