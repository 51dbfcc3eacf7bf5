// The page tree of a loaded PDF: our walk of it (the pages it holds, and those it names that
// could not be read), MuPDF's page map made from that walk, and loading a page through it.
// Plain functions over MuPDF's C types, each MuPDF call inside fz_try.
#pragma once

struct fz_context;
struct fz_document;
struct fz_page;
struct pdf_document;
struct pdf_obj;

namespace nv::sdk::detail {

// A run of pages the page tree names that could not be read: Count pages that come, in the
// tree's order, after the first After pages found. Kid is the object number of the kid that
// did not load (Base 1: it stands for one page at least), or 0 for pages only a /Count claims
// (Base 0). Node is the object number of the node the kid or the claim belongs to, Claimed
// that node's /Count when it claimed more pages than were found below it (Found), else -1.
struct PdfTreeHole {
    int After;
    int Count;
    int Base;
    int Kid;
    int Node;
    int Claimed;
    int Found;
};

// The pages a PDF file's page tree holds, whatever its /Count entries claim: the leaves reached
// from the root through /Kids, each object once (a loop or a shared subtree is not walked
// again), so never more than the objects in the file. -1 when the tree cannot be read. With
// `leaves`, *leaves is set to a new array (fz_free) of the leaves' object numbers in page order.
// With `holes`, *holes is set to a new array (fz_free) of the runs of pages the tree names that
// could not be read and *holeCount to their number (runs of no page left out): a kid whose
// object does not load (or a /Pages node whose /Kids do not) stands for one page, or for as
// many as its node's /Count claims beyond the pages found below it (the node's last such kid
// takes them); a node's /Count that claims fewer than found and lost below it takes back what
// was added so (never a kid's own page); and the tree never names more pages than the file has
// objects. With `repaired`, the loaded document is made to agree with the walk, so that
// MuPDF's own lookup of a page by its number (which skips subtrees by their /Count) finds the
// page the walk puts there and every page can be in the page map: a page written directly in
// /Kids becomes an object of its own, and a node's /Count that differs from the pages the walk
// found below it is set to them; *repaired is set to the number of such changes. Without it a
// page that is no object of its own is given as 0. A kid is lost when loading it gave a page
// event of the kind Lost (a scope of the calling thread collects them).
int PdfWalkPageTree(fz_context *ctx, pdf_document *doc, int **leaves, int *repaired,
                    PdfTreeHole **holes, int *holeCount);

// MuPDF's page count (the root's /Count) made the pages our walk of the tree found, so that
// MuPDF's page loading, which checks a page's number against that count, reaches every page
// we count (a root claiming fewer pages than it holds hid the rest), and a saved copy claims
// the pages it holds.
void PdfAgreePageCount(fz_context *ctx, pdf_document *doc, int pages);

// MuPDF's page map of a PDF (index to page object and back), so that loading a page does not
// walk the page tree each time: made from the leaves of our own walk of the tree (pages), so
// that opening a file parses no page object again and every page the walk counts is found by
// its number. Made only when every page is an object of its own and MuPDF's count is the
// walk's (PdfAgreePageCount); 1 when the map is in place (the caller drops it with
// pdf_drop_page_tree, as if MuPDF had loaded it).
int PdfInstallPageMap(fz_context *ctx, pdf_document *doc, const int *leaves, int pages);

// The object of page `index` with a reference of its own (MuPDF's lookup through its page map
// hands one over, its walk of the tree does not). Throws as MuPDF's lookup does.
pdf_obj *PdfKeepPageObject(fz_context *ctx, pdf_document *doc, int index);

// Page `index` of a PDF whose page map is loaded. MuPDF's lookup through the map hands the page
// object over with a reference of its own that the page does not take over; that reference is
// dropped here (seen as the page object holding two references more than before the load). A
// page with links that look pages up by number is loaded without the map. *stale is set when
// the map's object is no page (the map does not fit the file): nothing is loaded then.
fz_page *PdfLoadMappedPage(fz_context *ctx, pdf_document *doc, int index, int *stale);

// Page `index` found by MuPDF's own lookup; nullptr when it does not load.
fz_page *PdfLoadPage(fz_context *ctx, fz_document *doc, int index);

} // namespace nv::sdk::detail
