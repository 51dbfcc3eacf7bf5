// The page tree of a loaded PDF: our walk of it (the pages it holds, and those it names that
// could not be read), the repair that makes the document agree with the walk, MuPDF's page map
// and page count made from the walk, and loading a page through the map. Plain functions over
// MuPDF's C types, each MuPDF call inside fz_try.
#pragma once

#include <cstdint>

struct fz_context;
struct fz_document;
struct fz_page;
struct pdf_document;
struct pdf_obj;

namespace nv::sdk::detail {

// Why pages the page tree names could not be read.
enum class PdfHoleCause {
    KidLost,        // the kid's object does not load, or names no object
    KidBeyondTable, // the kid's number lies beyond the cross-reference table
    KidNotPage,     // the kid is no dictionary: no page or node to the PDF library
    KidsLost,       // a /Pages node loaded, its /Kids did not
    KidsNotArray,   // a /Pages node's /Kids is no array
    KidsMissing,    // a /Pages node that counts pages has no /Kids
};

// A run of pages the page tree names that could not be read: Count pages that come, in the
// tree's order, after the first After pages found. A kid that did not load stands for one page
// at least (Base 1: it may be a page or a node); a /Pages node whose /Kids did not load for
// none at least (Base 0). Object is the number of what did not load (the kid, or the node's
// /Kids; 0 when written directly), Node the number of the node it belongs to (0 when that node
// is written directly, Home then the object that holds it), Kid its place in that node's /Kids
// (from 1). Claimed is the /Count of the node whose claim beyond the pages found it took
// (ClaimNode), Found the pages found below that node; -1 when it took none; Cut is set when that
// claim was cut to what the file pays for. Unplaced is the stretch of pages whose order is not
// known that it lies in (-1: none). What says what a kid that is no page is ("an integer").
struct PdfTreeHole {
    int After = 0;
    int Count = 0;
    int Base = 0;
    PdfHoleCause Cause = PdfHoleCause::KidLost;
    int Object = 0;
    int Node = 0;
    int Home = 0;
    int Kid = 0;
    int ClaimNode = -1;
    int Claimed = -1;
    int Found = -1;
    bool Cut = false;
    int Unplaced = -1;
    char What[32] = "";
};

// Pages whose order is not known: a node with two lost kids or more that claims more pages
// than were found and lost below it, so that what each lost kid stands for is not known. The
// stretch runs from the node's first lost kid to its last: after the first After pages found,
// Read pages found and the pages of holes First..Last (Lost pages, HoleCount holes).
struct PdfTreeStretch {
    int After = 0;
    int Read = 0;
    int First = 0;
    int Last = 0;
    int HoleCount = 0;
    int64_t Lost = 0;
};

// What a walk noted besides pages and losses: a kid named again (walked once), a kid the PDF
// library takes for a page although its /Type says otherwise (What: "/Type /page"), or a node
// whose /Count (Claimed; kPdfTreeNoCount or kPdfTreeBadCount: none, or one that is no whole
// number) is not the pages found (Found) and lost
// (Lost) below it, which the walk reads in the tree's order where the PDF library would go by
// the counts; Object the kid's number (0: written directly), Node, Home and Kid as for a hole (of a
// miscounted node: its own number, or 0 and Home), After the pages found before it.
enum class PdfTreeNoteKind { Repeated, NotPageType, Miscounted };
constexpr int64_t kPdfTreeNoCount = INT64_MIN, kPdfTreeBadCount = INT64_MIN + 1;
struct PdfTreeNote {
    PdfTreeNoteKind Kind = PdfTreeNoteKind::Repeated;
    int After = 0;
    int Object = 0;
    int Node = 0;
    int Home = 0;
    int Kid = 0;
    int64_t Claimed = kPdfTreeNoCount;
    int64_t Found = 0, Lost = 0;
    char What[32] = "";
};

// Why the root of the page tree (the catalog's /Pages) could not be read.
enum class PdfRootLoss {
    None,
    Missing,     // the catalog names none
    Lost,        // its object does not load, or names no object
    BeyondTable, // its number lies beyond the cross-reference table
    NotNode,     // it is no dictionary (RootWhat says what it is)
};
// Notes kept with their details; the others are counted.
constexpr int kPdfTreeNotesKept = 16;

// What a walk of a PDF's page tree found: Pages the pages it holds, whatever its /Count entries
// claim (-1 when the tree cannot be read), Leaves their object numbers in page order (a new
// array, fz_free; 0 for a page written directly in /Kids), Holes the runs of pages it names
// that could not be read (a new array, fz_free; a hole of no page is kept: every tree object
// that cannot be read is said), Stretches the stretches of pages whose order is not known (a
// new array, fz_free; none inside another), Notes the first notes (NoteCount of them in all,
// Repeated of them kids named again), Direct the pages and DirectNodes the /Pages nodes
// written directly (in /Kids, or as the root), Miscounted the nodes whose /Count is not the
// pages found below them (what PdfRepairPageTree would change), and RootLoss why the root
// could not be read (RootObject its number, 0 when written directly; RootWhat what it is).
struct PdfPageTree {
    int Pages = -1;
    int *Leaves = nullptr;
    PdfTreeHole *Holes = nullptr;
    int HoleCount = 0;
    PdfTreeStretch *Stretches = nullptr;
    int StretchCount = 0;
    PdfTreeNote Notes[kPdfTreeNotesKept] = {};
    int NoteCount = 0;
    int Repeated = 0;
    int Direct = 0;
    int DirectNodes = 0;
    int Miscounted = 0;
    PdfRootLoss RootLoss = PdfRootLoss::None;
    int RootObject = 0;
    char RootWhat[32] = "";
};

// Whether the PDF library's lookup of a page by its number descends into this kid of a page
// tree node (a /Pages node: /Type /Pages, or no /Type, a /Kids and no /MediaBox); any other kid
// it takes for a page and draws (a warning "non-page object in page tree" where the /Type is not
// /Page, or there is none and no /MediaBox). Throws.
bool PdfIsTreeNode(fz_context *ctx, pdf_obj *Kid);

// Walks the page tree from the root through /Kids, each object once (a loop or a shared
// subtree is not walked again, nor a /Kids array named again, so never more pages than objects
// in the file; a kid named again is noted), without changing the document. What is a page and
// what a node is the PDF library's rule (PdfIsTreeNode; the root is a node). A kid is lost when
// loading it gave a page event of the kind Lost (a scope of the calling thread collects them),
// when it names no object (a free entry), when its number lies beyond the table, or when it is
// no dictionary. What the lost kids stand for: a kid one page, or as many as its node's /Count
// claims beyond the pages found and lost below it (a node's only lost kid takes them; several
// share them evenly, and the pages from the first to the last are a stretch whose order is not
// known); a node whose /Kids are lost as many as its own /Count claims; a node that claims fewer
// than found and lost below it takes back what was added so (never a kid's own page). What
// claims add is bounded by what the file pays for: the objects the table places in the file that
// the walk did not read, and one for every kPdfBytesPerPaidPage bytes of the file
// (FileBytes) at most; a claim so cut is marked. Release frees the arrays.
PdfPageTree PdfWalkPageTree(fz_context *ctx, pdf_document *doc, int64_t FileBytes);
void PdfReleasePageTree(fz_context *ctx, PdfPageTree &Tree);

// Makes the loaded document agree with the walk, so that MuPDF's own lookup of a page by its
// number (which skips subtrees by their /Count) finds the page the walk puts there and every
// page can be in the page map: a page or /Pages node written directly becomes an object of its
// own (MuPDF's lookup tells a node met again by its number only: through nodes written
// directly it may loop for good), and a node's /Count that differs from the pages the walk
// finds below it is set to them. An
// edit: MuPDF's first copies the whole cross-reference table. The number of changes; -1 when
// the tree could not be walked.
int PdfRepairPageTree(fz_context *ctx, pdf_document *doc);

// MuPDF's page count made the pages our walk found, without an edit: our count is kept beside
// the root's /Count (MuPDF's count of a linearized file's pages, which it takes first), so that
// MuPDF's page loading, which checks a page's number against that count, reaches every page we
// count (a root claiming fewer pages than it holds hid the rest). PdfForgetPageCount gives the
// count back to the root's /Count (after PdfRepairPageTree, before the document is changed).
void PdfKeepPageCount(fz_context *ctx, pdf_document *doc, int pages);
void PdfForgetPageCount(pdf_document *doc);

// MuPDF's page map of a PDF (index to page object and back), so that loading a page does not
// walk the page tree each time: made from the leaves of our own walk of the tree (pages), so
// that opening a file parses no page object again and every page the walk counts is found by
// its number. Made only when every page is an object of its own and MuPDF's count is the
// walk's (PdfKeepPageCount); 1 when the map is in place (the caller drops it with
// pdf_drop_page_tree, as if MuPDF had loaded it).
int PdfInstallPageMap(fz_context *ctx, pdf_document *doc, const int *leaves, int pages);

// The object of page `index` with a reference of its own (MuPDF's lookup through its page map
// hands one over, its walk of the tree does not). Throws as MuPDF's lookup does.
pdf_obj *PdfKeepPageObject(fz_context *ctx, pdf_document *doc, int index);

// Page `index` of a PDF whose page map is loaded. MuPDF's lookup through the map, the first
// step of its page loading, hands the page object over with a reference of its own that the
// page does not take over: that reference is dropped here, on the object the lookup handed (the
// page object taken just before the load, after anything that may rebuild the table), whenever
// the load made the lookup (not when the page's number lies past MuPDF's page count, which a
// rebuilt table may have lowered: our count is kept beside it again). A page with links that look
// pages up by number is loaded without the map. *stale is set when the map's object is no page (the
// map does not fit the file): nothing is loaded then.
fz_page *PdfLoadMappedPage(fz_context *ctx, pdf_document *doc, int index, int *stale);

// Page `index` found by MuPDF's own lookup; nullptr when it does not load.
fz_page *PdfLoadPage(fz_context *ctx, fz_document *doc, int index);

// The object numbers the page object refers to as its annotations: its /Annots entry and the
// entries of that array (a reference each; an /Annots beyond the table is not read); at most
// Max into Nums; the number found.
int PdfPageAnnotationRefs(fz_context *ctx, pdf_document *doc, pdf_obj *page, int *Nums, int Max);

} // namespace nv::sdk::detail
