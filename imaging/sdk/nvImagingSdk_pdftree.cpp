// The page tree of a loaded PDF: our walk of it, the repair that makes the document agree with
// it, the page map and page count made from it, and loading a page through the map. One walk
// of the tree tells what it meets to a visitor; three visitors list the pages, count the pages
// lost, and repair the tree. MuPDF reports failures by setjmp/longjmp: every MuPDF call runs
// inside fz_try in a plain function that holds no C++ object with a destructor.
#include "imaging/sdk/nvImagingSdk_pdftree.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace nv::sdk::detail {

namespace {

int tree_compare_rev_page_map(const void *a, const void *b) {
    const int x = static_cast<const pdf_rev_page_map *>(a)->object;
    const int y = static_cast<const pdf_rev_page_map *>(b)->object;
    return x < y ? -1 : x > y;
}

// Whether loading the page makes MuPDF look a page up by its number: a link of the page whose
// destination names its page by number instead of by object. Such lookups through the page map
// hand over a reference nobody drops.
int tree_links_to_page_numbers(fz_context *ctx, pdf_document *doc, pdf_obj *page) {
    volatile int found = 0;
    fz_try(ctx) {
        pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        const int n = pdf_array_len(ctx, annots);
        for (int i = 0; i < n && !found; ++i) {
            pdf_obj *annot = pdf_array_get(ctx, annots, i);
            pdf_obj *dest = pdf_dict_get(ctx, annot, PDF_NAME(Dest));
            if (!dest)
                dest = pdf_dict_getp(ctx, annot, "A/D");
            if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))
                dest = pdf_lookup_dest(ctx, doc, dest);
            if (pdf_is_dict(ctx, dest))
                dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
            found = pdf_is_int(ctx, pdf_array_get(ctx, dest, 0));
        }
    }
    fz_catch(ctx) {
        found = 1; // unknown: as if it did
    }
    return found;
}

// An entry of the walk to visit: a kid, or with Below >= 0 the end of a node's subtree.
struct TreeNode {
    pdf_obj *Obj = nullptr;
    pdf_obj *Kids = nullptr; // the array a kid was taken from (null: the root)
    int Index = 0;           // a kid's place in Kids
    int Parent = -1;         // the stack place of its node's end (-1: the root)
    int Home = 0;            // the object it is written in
    int Below = -1;          // a node's end: the pages found when the node was entered
};

// The state of a walk (freed by tree_free, also after a throw).
struct TreeWalk {
    TreeNode *Stack = nullptr;
    size_t Cap = 0;
    // By object number below Objects: 1 walked, 2 lost (so that a loss counts once), 3 an
    // array whose entries were walked as a node's /Kids (nodes written directly may name one
    // /Kids, or the array they lie in: walked again, it would loop).
    unsigned char *Seen = nullptr;
    // The numbers beyond the table met (an open-addressed set; 0 is no number).
    int *Beyond = nullptr;
    size_t BeyondCap = 0, BeyondCount = 0;
    int Objects = 0;
    int Found = 0; // pages
    int Read = 0;  // objects walked (pages and nodes)
};

void tree_free(fz_context *ctx, TreeWalk &W) {
    fz_free(ctx, W.Stack);
    fz_free(ctx, W.Seen);
    fz_free(ctx, W.Beyond);
    W = TreeWalk{};
}

size_t tree_slot(const int *Set, size_t Cap, int Num) {
    size_t i = (uint32_t(Num) * 2654435761u) & (Cap - 1);
    while (Set[i] && Set[i] != Num)
        i = (i + 1) & (Cap - 1);
    return i;
}

// Adds a number beyond the table to those met; false when it was met before. Throws.
bool tree_beyond_first(fz_context *ctx, TreeWalk &W, int Num) {
    if (2 * (W.BeyondCount + 1) > W.BeyondCap) {
        const size_t cap = W.BeyondCap ? 2 * W.BeyondCap : 64;
        int *set = static_cast<int *>(fz_calloc(ctx, cap, sizeof(int)));
        for (size_t i = 0; i < W.BeyondCap; ++i)
            if (W.Beyond[i])
                set[tree_slot(set, cap, W.Beyond[i])] = W.Beyond[i];
        fz_free(ctx, W.Beyond);
        W.Beyond = set;
        W.BeyondCap = cap;
    }
    const size_t at = tree_slot(W.Beyond, W.BeyondCap, Num);
    if (W.Beyond[at])
        return false;
    W.Beyond[at] = Num;
    ++W.BeyondCount;
    return true;
}

// Appends Text to What (cut to its size; bytes outside printable ASCII as "?").
void tree_say(char (&What)[32], const char *Text) {
    size_t n = strlen(What);
    for (; *Text && n + 1 < sizeof What; ++Text)
        What[n++] = *Text >= ' ' && *Text < 127 ? *Text : '?';
    What[n] = 0;
}

// What an object that is no dictionary is, in words. Throws.
void tree_kind(fz_context *ctx, pdf_obj *Obj, char (&What)[32]) {
    tree_say(What, pdf_is_null(ctx, Obj)     ? "null"
                   : pdf_is_bool(ctx, Obj)   ? "a boolean"
                   : pdf_is_int(ctx, Obj)    ? "an integer"
                   : pdf_is_real(ctx, Obj)   ? "a number"
                   : pdf_is_string(ctx, Obj) ? "a string"
                   : pdf_is_name(ctx, Obj)   ? "a name"
                   : pdf_is_array(ctx, Obj)  ? "an array"
                                             : "a dictionary");
}

// Whether the PDF library, taking Page for a page, says that it is none (its warning
// "non-page object in page tree": a /Type other than /Page, or none and no /MediaBox), and
// then what its /Type is in What. Throws.
bool tree_odd_page(fz_context *ctx, pdf_obj *Page, char (&What)[32]) {
    pdf_obj *type = pdf_dict_get(ctx, Page, PDF_NAME(Type));
    if (type ? pdf_name_eq(ctx, type, PDF_NAME(Page))
             : pdf_dict_get(ctx, Page, PDF_NAME(MediaBox)) != nullptr)
        return false;
    What[0] = 0;
    if (!type) {
        tree_say(What, "no /Type or /MediaBox");
    } else if (pdf_is_name(ctx, type)) {
        tree_say(What, "/Type /");
        tree_say(What, pdf_to_name(ctx, type));
    } else if (pdf_is_string(ctx, type)) {
        tree_say(What, "/Type (");
        tree_say(What, pdf_to_str_buf(ctx, type));
        tree_say(What, ")");
    } else {
        tree_say(What, "/Type ");
        tree_kind(ctx, type, What);
    }
    return true;
}

// What a walk meets, in the tree's order. The calls may throw.
class TreeVisitor {
public:
    // A page (Num 0: written directly in At.Kids).
    virtual void Page(fz_context *ctx, pdf_document *doc, const TreeNode &At, int Num) = 0;
    // A kid that did not load, whose number lies beyond the table, or that is no dictionary
    // (What says what it is).
    virtual void LostKid(fz_context *, const TreeWalk &, const TreeNode &, PdfHoleCause, int,
                         const char *) {}
    // A /Pages node (Num 0: direct) whose /Kids (KidsNum; 0: direct) did not load or are no
    // array, claiming Claimed pages.
    virtual void LostKids(fz_context *, pdf_document *, const TreeWalk &, const TreeNode &, int,
                          int, int64_t, PdfHoleCause) {}
    // A kid named again, or a page whose /Type the PDF library calls no page's (What).
    virtual void Note(fz_context *, const TreeWalk &, const TreeNode &, PdfTreeNoteKind, int,
                      const char *) {}
    // The root of the tree (Num 0: direct, or none) that could not be read, and why (What:
    // what it is when it is no dictionary).
    virtual void LostRoot(fz_context *, PdfRootLoss, int, const char *) {}
    // A /Pages node whose /Kids are walked (Num 0: written directly, in At.Kids or as the root).
    // The nodes entered end (NodeEnd) in the opposite order: the last one entered and not ended
    // is the node of every kid met meanwhile.
    virtual void Node(fz_context *, pdf_document *, const TreeNode &, int) {}
    // The end of node Node's subtree, Held pages found below it.
    virtual void NodeEnd(fz_context *ctx, pdf_document *doc, const TreeWalk &W, const TreeNode &End,
                         pdf_obj *Node, int Held) = 0;

protected:
    ~TreeVisitor() = default;
};

// The object number of Obj (0: written directly).
int tree_num(fz_context *ctx, pdf_obj *Obj) {
    return pdf_is_indirect(ctx, Obj) ? pdf_to_num(ctx, Obj) : 0;
}

// The node's /Count as a number (cut to int's range), or false when it has none.
bool tree_claim(fz_context *ctx, pdf_obj *Node, int64_t &Claimed) {
    pdf_obj *count = pdf_dict_get(ctx, Node, PDF_NAME(Count));
    if (!pdf_is_int(ctx, count))
        return false;
    const int64_t c = pdf_to_int64(ctx, count);
    Claimed = c > INT_MAX ? INT_MAX : c < INT_MIN ? INT_MIN : c;
    return true;
}

// Whether Num lies within the table. MuPDF may rebuild the table while the walk reads an
// object, and it may grow: what is marked grows with it. Throws.
bool tree_in_table(fz_context *ctx, pdf_document *doc, TreeWalk &W, int Num) {
    if (Num < W.Objects)
        return true;
    const int now = pdf_xref_len(ctx, doc);
    if (Num >= now)
        return false;
    W.Seen = static_cast<unsigned char *>(fz_realloc(ctx, W.Seen, size_t(now)));
    memset(W.Seen + W.Objects, 0, size_t(now - W.Objects));
    W.Objects = now;
    return true;
}

// Room on the walk's stack for n more entries. Throws.
void tree_reserve(fz_context *ctx, TreeWalk &W, size_t top, size_t n) {
    if (top + n <= W.Cap)
        return;
    W.Cap = top + n + W.Cap;
    W.Stack = static_cast<TreeNode *>(fz_realloc(ctx, W.Stack, W.Cap * sizeof(TreeNode)));
}

// The walk of the page tree from the root through /Kids, each object once. Throws.
void tree_walk(fz_context *ctx, pdf_document *doc, TreeWalk &W, TreeVisitor &V) {
    W.Objects = pdf_xref_len(ctx, doc);
    W.Seen = static_cast<unsigned char *>(fz_calloc(ctx, size_t(W.Objects > 0 ? W.Objects : 1), 1));
    W.Cap = 64;
    W.Stack = static_cast<TreeNode *>(fz_malloc(ctx, W.Cap * sizeof(TreeNode)));
    size_t top = 0;
    pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    if (root)
        W.Stack[top++] = TreeNode{.Obj = root};
    else
        V.LostRoot(ctx, PdfRootLoss::Missing, 0, nullptr);
    while (top > 0) {
        const TreeNode at = W.Stack[--top];
        pdf_obj *node = at.Obj;
        if (at.Below >= 0) {
            V.NodeEnd(ctx, doc, W, at, node, W.Found - at.Below);
            continue;
        }
        const bool isRoot = at.Parent < 0;
        const int num = tree_num(ctx, node);
        if (pdf_is_indirect(ctx, node)) {
            if (num <= 0 || !tree_in_table(ctx, doc, W, num)) {
                if (isRoot) {
                    V.LostRoot(ctx, num <= 0 ? PdfRootLoss::Lost : PdfRootLoss::BeyondTable, num,
                               nullptr);
                    continue;
                }
                if (num <= 0 || tree_beyond_first(ctx, W, num))
                    V.LostKid(ctx, W, at,
                              num <= 0 ? PdfHoleCause::KidLost : PdfHoleCause::KidBeyondTable, num,
                              nullptr);
                else
                    V.Note(ctx, W, at, PdfTreeNoteKind::Repeated, num, nullptr);
                continue;
            }
            if (W.Seen[num]) {
                if (!isRoot)
                    V.Note(ctx, W, at, PdfTreeNoteKind::Repeated, num, nullptr);
                continue;
            }
            W.Seen[num] = 1;
        }
        const size_t mark = PageEventMark();
        if (!pdf_is_dict(ctx, node)) {
            if (isRoot) {
                char what[32] = "";
                const bool lost =
                    PageEventSince(mark, PageEventKind::Lost) || pdf_is_null(ctx, node);
                if (!lost)
                    tree_kind(ctx, node, what);
                V.LostRoot(ctx, lost ? PdfRootLoss::Lost : PdfRootLoss::NotNode, num, what);
                continue;
            }
            // A kid that did not load, or that names no object (a free entry of the table, or
            // one the table's repair left out); else one that is no page or node at all.
            if (num && (PageEventSince(mark, PageEventKind::Lost) || pdf_is_null(ctx, node))) {
                W.Seen[num] = 2;
                V.LostKid(ctx, W, at, PdfHoleCause::KidLost, num, nullptr);
            } else {
                char what[32] = "";
                tree_kind(ctx, node, what);
                V.LostKid(ctx, W, at, PdfHoleCause::KidNotPage, num, what);
            }
            continue;
        }
        ++W.Read;
        // What the PDF library draws as a page is one; the root is a node to it.
        if (!isRoot && !PdfIsTreeNode(ctx, node)) {
            V.Page(ctx, doc, at, num);
            ++W.Found;
            char what[32];
            if (tree_odd_page(ctx, node, what))
                V.Note(ctx, W, at, PdfTreeNoteKind::NotPageType, num, what);
            continue;
        }
        // /Kids that did not load before (or lie beyond the table) are not read again: a loss
        // counts once, also when nodes written directly name the same /Kids.
        pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        const int kidsNum = tree_num(ctx, kids);
        bool lost = false, first = true;
        PdfHoleCause cause = PdfHoleCause::KidsLost;
        if (kidsNum > 0 && !tree_in_table(ctx, doc, W, kidsNum)) {
            lost = true;
            first = tree_beyond_first(ctx, W, kidsNum);
        } else if (kidsNum > 0 && W.Seen[kidsNum] == 2) {
            lost = true;
            first = false;
        }
        // A node without /Kids that counts pages lost them, as its /Kids did not load: the PDF
        // library descends into it for those pages and finds none.
        int64_t counted = 0;
        const bool missing = !kids && tree_claim(ctx, node, counted) && counted > 0;
        if (!lost && !missing && (!kids || pdf_is_array(ctx, kids))) {
            const bool again = kidsNum > 0 && W.Seen[kidsNum] == 3;
            if (again)
                V.Note(ctx, W, at, PdfTreeNoteKind::Repeated, kidsNum, "/Kids");
            if (kidsNum > 0)
                W.Seen[kidsNum] = 3;
            const size_t n = again || !kids ? 0 : size_t(pdf_array_len(ctx, kids));
            tree_reserve(ctx, W, top, n + 1);
            V.Node(ctx, doc, at, num);
            const int end = int(top);
            const int home = num ? num : at.Home;
            W.Stack[top++] =
                TreeNode{.Obj = node, .Parent = at.Parent, .Home = home, .Below = W.Found};
            const int kidsHome = kidsNum ? kidsNum : home;
            for (size_t i = n; i-- > 0;)
                W.Stack[top++] = TreeNode{.Obj = pdf_array_get(ctx, kids, int(i)),
                                          .Kids = kids,
                                          .Index = int(i),
                                          .Parent = end,
                                          .Home = kidsHome};
            continue;
        }
        // /Kids that did not load, name no object, are no array or are missing: the node's
        // claim is lost.
        if (!lost) {
            lost = true;
            if (missing)
                cause = PdfHoleCause::KidsMissing;
            else if (kidsNum > 0 &&
                     (PageEventSince(mark, PageEventKind::Lost) || pdf_is_null(ctx, kids)))
                W.Seen[kidsNum] = 2;
            else
                cause = PdfHoleCause::KidsNotArray;
        }
        if (first) {
            int64_t claimed = 0;
            if (!tree_claim(ctx, node, claimed))
                claimed = 0;
            V.LostKids(ctx, doc, W, at, num, kidsNum, claimed, cause);
        }
    }
}

// The pages a walk found, in order.
class PageList final : public TreeVisitor {
public:
    int *Leaves = nullptr;
    size_t Cap = 0;
    int Count = 0, Direct = 0, DirectNodes = 0, Miscounted = 0;

    void Page(fz_context *ctx, pdf_document *, const TreeNode &, int Num) override {
        if (size_t(Count) == Cap) {
            Cap = Cap ? Cap * 2 : 256;
            Leaves = static_cast<int *>(fz_realloc(ctx, Leaves, Cap * sizeof(int)));
        }
        Leaves[Count++] = Num;
        if (!Num)
            ++Direct;
    }
    void Node(fz_context *, pdf_document *, const TreeNode &, int Num) override {
        if (!Num)
            ++DirectNodes;
    }
    void NodeEnd(fz_context *ctx, pdf_document *, const TreeWalk &, const TreeNode &, pdf_obj *Node,
                 int Held) override {
        int64_t claimed = 0;
        if (!tree_claim(ctx, Node, claimed) || claimed != Held)
            ++Miscounted;
    }
};

// The pages the tree names that could not be read, as holes in the pages found: what a lost
// kid or a node of lost /Kids stands for, settled against the claims of the nodes above; the
// stretches whose order is not known; and the notes.
class TreeLosses final : public TreeVisitor {
public:
    explicit TreeLosses(int64_t FileBytes) : fileBytes_(FileBytes) {}

    PdfTreeHole *Holes = nullptr;
    int Count = 0;
    int *Extended = nullptr; // the holes of more pages than their Base (in order)
    int ExtendedCount = 0;
    int Cap = 0;
    int64_t Lost = 0; // the pages of all holes
    PdfTreeStretch *Stretches = nullptr;
    int StretchCount = 0, StretchCap = 0;
    PdfTreeNote Notes[kPdfTreeNotesKept] = {};
    int NoteCount = 0, Repeated = 0;
    PdfRootLoss RootLoss = PdfRootLoss::None;
    int RootObject = 0;
    char RootWhat[32] = "";

    // The work arrays, freed once the walk is done (also after a throw).
    void FreeWork(fz_context *ctx) {
        fz_free(ctx, Extended);
        fz_free(ctx, prevKid_);
        fz_free(ctx, open_);
        Extended = prevKid_ = nullptr;
        open_ = nullptr;
    }

    void Page(fz_context *, pdf_document *, const TreeNode &, int) override {}

    void LostKid(fz_context *ctx, const TreeWalk &W, const TreeNode &At, PdfHoleCause Cause,
                 int Num, const char *What) override {
        // A kid that is no dictionary is one page, never a node: it takes no claim.
        const bool one = Cause == PdfHoleCause::KidNotPage;
        add(ctx,
            {.After = W.Found,
             .Count = 1,
             .Base = 1,
             .Cause = Cause,
             .Object = Num,
             .Node = tree_num(ctx, W.Stack[At.Parent].Obj),
             .Home = At.Home,
             .Kid = At.Index + 1},
            What, !one);
    }

    void LostKids(fz_context *ctx, pdf_document *doc, const TreeWalk &W, const TreeNode &At,
                  int Num, int KidsNum, int64_t Claimed, PdfHoleCause Cause) override {
        const int64_t room = this->room(ctx, doc, W);
        const int pages = int(Claimed <= 0 ? 0 : Claimed < room ? Claimed : room);
        const int at = add(ctx,
                           {.After = W.Found,
                            .Count = pages,
                            .Base = 0,
                            .Cause = Cause,
                            .Object = KidsNum,
                            .Node = Num,
                            .Home = Num ? Num : At.Home,
                            .Kid = At.Index + 1,
                            .Cut = Claimed > room},
                           nullptr, true);
        if (pages > 0)
            Extended[ExtendedCount++] = at;
    }

    // A node entered: the marks of the losses then, and no lost kid of its own yet.
    void Node(fz_context *ctx, pdf_document *, const TreeNode &, int) override {
        if (openCount_ == openCap_) {
            openCap_ = openCap_ ? openCap_ * 2 : 16;
            open_ = static_cast<OpenNode *>(
                fz_realloc(ctx, open_, size_t(openCap_) * sizeof(OpenNode)));
        }
        open_[openCount_++] = OpenNode{.Lost = Lost, .Holes = Count};
    }

    void Note(fz_context *ctx, const TreeWalk &W, const TreeNode &At, PdfTreeNoteKind Kind, int Num,
              const char *What) override {
        if (Kind == PdfTreeNoteKind::Repeated)
            ++Repeated;
        if (NoteCount < kPdfTreeNotesKept) {
            PdfTreeNote &n = Notes[NoteCount];
            const int node = At.Parent >= 0 ? tree_num(ctx, W.Stack[At.Parent].Obj) : 0;
            n = PdfTreeNote{.Kind = Kind,
                            .After = W.Found,
                            .Object = Num,
                            .Node = node,
                            .Home = At.Home,
                            .Kid = At.Index + 1};
            if (What)
                tree_say(n.What, What);
        }
        ++NoteCount;
    }

    void LostRoot(fz_context *, PdfRootLoss Loss, int Num, const char *What) override {
        RootLoss = Loss;
        RootObject = Num;
        if (What)
            tree_say(RootWhat, What);
    }

    // A node that claims more pages than were found and lost below it gives the rest to its
    // lost kids, as far as the file pays for them: its only lost kid takes them, several share
    // them evenly (the earlier ones one more when they do not divide), and the pages from the
    // first of them to the last are a stretch whose order is not known. One that claims fewer
    // takes back what holes below it were given so, the latest first, never below their Base.
    void NodeEnd(fz_context *ctx, pdf_document *doc, const TreeWalk &W, const TreeNode &End,
                 pdf_obj *Node, int Held) override {
        const OpenNode end = open_[--openCount_];
        int64_t claimed = 0;
        if (!tree_claim(ctx, Node, claimed)) {
            miscounted(ctx, W, End, Node,
                       pdf_dict_get(ctx, Node, PDF_NAME(Count)) ? kPdfTreeBadCount
                                                                : kPdfTreeNoCount,
                       Held, Lost - end.Lost);
            return;
        }
        const int64_t lostIn = Lost - end.Lost;
        const int64_t have = int64_t(Held) + lostIn;
        bool cut = false;
        if (claimed > have && end.LastKid >= 0) {
            const int64_t room = this->room(ctx, doc, W);
            cut = claimed - have > room;
            const int64_t excess = cut ? room : claimed - have;
            int kids = 0, first = end.LastKid;
            for (int h = end.LastKid; h >= 0; h = prevKid_[h])
                ++kids;
            int place = kids;
            for (int h = end.LastKid; h >= 0; h = prevKid_[h]) {
                --place;
                const int64_t share = excess / kids + (place < excess % kids ? 1 : 0);
                PdfTreeHole &kid = Holes[h];
                if (share > 0 && kid.Count == kid.Base)
                    Extended[ExtendedCount++] = h;
                kid.Count += int(share);
                kid.ClaimNode = tree_num(ctx, Node);
                kid.Claimed = int(claimed);
                kid.Found = Held;
                kid.Cut = kid.Cut || cut;
                first = h;
            }
            Lost += excess;
            if (kids > 1 && excess > 0)
                addStretch(ctx, first, end.LastKid);
        } else if (claimed < have && lostIn > 0) {
            int64_t over = have - claimed < lostIn ? have - claimed : lostIn;
            while (over > 0 && ExtendedCount > 0 && Extended[ExtendedCount - 1] >= end.Holes) {
                PdfTreeHole &hole = Holes[Extended[ExtendedCount - 1]];
                const int64_t cut = hole.Count - hole.Base < over ? hole.Count - hole.Base : over;
                hole.Count -= int(cut);
                Lost -= cut;
                over -= cut;
                if (hole.Count == hole.Base)
                    --ExtendedCount;
            }
        }
        // What lost kids could not take (a claim cut to what the file pays for is said so).
        if (claimed != int64_t(Held) + (Lost - end.Lost) && !cut)
            miscounted(ctx, W, End, Node, claimed, Held, Lost - end.Lost);
    }

    // The stretches recorded made final once the walk is done: their pages counted, those inside
    // another left out, and their holes marked.
    void SettleStretches() {
        // Two stretches are apart, or one lies inside the other (their nodes are): in the order
        // of their first holes, the outer first, one that begins before the last kept ends lies
        // inside it.
        std::sort(Stretches, Stretches + StretchCount,
                  [](const PdfTreeStretch &A, const PdfTreeStretch &B) {
                      return A.First != B.First ? A.First < B.First : A.Last > B.Last;
                  });
        int kept = 0;
        for (int i = 0; i < StretchCount; ++i)
            if (kept == 0 || Stretches[i].First > Stretches[kept - 1].Last)
                Stretches[kept++] = Stretches[i];
        StretchCount = kept;
        for (int i = 0; i < StretchCount; ++i) {
            PdfTreeStretch &s = Stretches[i];
            s.After = Holes[s.First].After;
            s.Read = Holes[s.Last].After - s.After;
            s.HoleCount = s.Last - s.First + 1;
            s.Lost = 0;
            for (int h = s.First; h <= s.Last; ++h) {
                s.Lost += Holes[h].Count;
                Holes[h].Unplaced = i;
            }
        }
    }

private:
    // A node entered and not ended yet: the marks of the losses when it was entered, and the
    // last lost kid of its own (-1: none).
    struct OpenNode {
        int64_t Lost = 0;
        int Holes = 0;
        int LastKid = -1;
    };

    // Adds Hole (What: what its kid is) below the node entered last; with Kid it is one of that
    // node's lost kids, whose claim it may take. Its place among the holes.
    int add(fz_context *ctx, PdfTreeHole Hole, const char *What, bool Kid) {
        if (Count == Cap) {
            const int cap = Cap ? Cap * 2 : 16;
            Holes = static_cast<PdfTreeHole *>(
                fz_realloc(ctx, Holes, size_t(cap) * sizeof(PdfTreeHole)));
            Extended = static_cast<int *>(fz_realloc(ctx, Extended, size_t(cap) * sizeof(int)));
            prevKid_ = static_cast<int *>(fz_realloc(ctx, prevKid_, size_t(cap) * sizeof(int)));
            Cap = cap;
        }
        if (What)
            tree_say(Hole.What, What);
        OpenNode *node = openCount_ > 0 ? &open_[openCount_ - 1] : nullptr;
        prevKid_[Count] = Kid && node ? node->LastKid : -1;
        if (Kid && node)
            node->LastKid = Count;
        Holes[Count] = Hole;
        Lost += Hole.Count;
        return Count++;
    }

    // A node whose /Count (Claimed; kPdfTreeNoCount, kPdfTreeBadCount: none, or no whole
    // number) is not the pages found (Found) and lost (InLost) below it.
    void miscounted(fz_context *ctx, const TreeWalk &W, const TreeNode &End, pdf_obj *Node,
                    int64_t Claimed, int64_t Found, int64_t InLost) {
        if (NoteCount < kPdfTreeNotesKept)
            Notes[NoteCount] = PdfTreeNote{.Kind = PdfTreeNoteKind::Miscounted,
                                           .After = W.Found,
                                           .Node = tree_num(ctx, Node),
                                           .Home = End.Home,
                                           .Claimed = Claimed,
                                           .Found = Found,
                                           .Lost = InLost};
        ++NoteCount;
    }

    void addStretch(fz_context *ctx, int First, int Last) {
        if (StretchCount == StretchCap) {
            StretchCap = StretchCap ? StretchCap * 2 : 8;
            Stretches = static_cast<PdfTreeStretch *>(
                fz_realloc(ctx, Stretches, size_t(StretchCap) * sizeof(PdfTreeStretch)));
        }
        Stretches[StretchCount++] = PdfTreeStretch{.First = First, .Last = Last};
    }

    // The pages claims may still add: the objects the file holds, less those walked and the
    // pages lost so far.
    int64_t room(fz_context *ctx, pdf_document *doc, const TreeWalk &W) {
        if (paid_ < 0)
            paid_ = paidFor(ctx, doc);
        const int64_t room = paid_ - W.Read - Lost;
        return room > 0 ? room : 0;
    }

    // The objects the table places in the file (an entry in use whose offset lies in the file,
    // or in an object stream the table has: counted in every section that holds it), at most
    // one for every kPdfBytesPerPaidPage bytes of the file: a table may claim millions of
    // entries in a few bytes. Read from the sections as they are (asking MuPDF for an entry
    // no section holds would make it copy the table whole).
    int64_t paidFor(fz_context *ctx, pdf_document *doc) const {
        const int64_t bound = fileBytes_ > 0 ? fileBytes_ / kPdfBytesPerPaidPage : 0;
        const int len = pdf_xref_len(ctx, doc);
        int64_t held = 0;
        for (int s = 0; s < doc->num_xref_sections && held < bound; ++s)
            for (const pdf_xref_subsec *sub = doc->xref_sections[s].subsec; sub && held < bound;
                 sub = sub->next)
                for (int i = 0; i < sub->len && held < bound; ++i) {
                    const pdf_xref_entry &e = sub->table[i];
                    if ((e.type == 'n' && e.ofs > 0 && e.ofs < fileBytes_) ||
                        (e.type == 'o' && e.ofs > 0 && e.ofs < len))
                        ++held;
                }
        return held;
    }

    int64_t fileBytes_;
    int64_t paid_ = -1;
    int *prevKid_ = nullptr; // by hole: the lost kid of the same node before it (-1: none)
    OpenNode *open_ = nullptr;
    int openCount_ = 0, openCap_ = 0;
};

// The walk's view of a found tree told to two visitors at once.
class TreeListing final : public TreeVisitor {
public:
    TreeListing(PageList &Pages, TreeLosses &Losses) : pages_(Pages), losses_(Losses) {}
    void Page(fz_context *ctx, pdf_document *doc, const TreeNode &At, int Num) override {
        pages_.Page(ctx, doc, At, Num);
    }
    void Node(fz_context *ctx, pdf_document *doc, const TreeNode &At, int Num) override {
        pages_.Node(ctx, doc, At, Num);
        losses_.Node(ctx, doc, At, Num);
    }
    void LostKid(fz_context *ctx, const TreeWalk &W, const TreeNode &At, PdfHoleCause Cause,
                 int Num, const char *What) override {
        losses_.LostKid(ctx, W, At, Cause, Num, What);
    }
    void LostKids(fz_context *ctx, pdf_document *doc, const TreeWalk &W, const TreeNode &At,
                  int Num, int KidsNum, int64_t Claimed, PdfHoleCause Cause) override {
        losses_.LostKids(ctx, doc, W, At, Num, KidsNum, Claimed, Cause);
    }
    void Note(fz_context *ctx, const TreeWalk &W, const TreeNode &At, PdfTreeNoteKind Kind, int Num,
              const char *What) override {
        losses_.Note(ctx, W, At, Kind, Num, What);
    }
    void LostRoot(fz_context *ctx, PdfRootLoss Loss, int Num, const char *What) override {
        losses_.LostRoot(ctx, Loss, Num, What);
    }
    void NodeEnd(fz_context *ctx, pdf_document *doc, const TreeWalk &W, const TreeNode &End,
                 pdf_obj *Node, int Held) override {
        pages_.NodeEnd(ctx, doc, W, End, Node, Held);
        losses_.NodeEnd(ctx, doc, W, End, Node, Held);
    }

private:
    PageList &pages_;
    TreeLosses &losses_;
};

// The changes that make the document agree with the walk.
class TreeRepair final : public TreeVisitor {
public:
    int Changes = 0;
    void Page(fz_context *ctx, pdf_document *doc, const TreeNode &At, int Num) override {
        if (Num || !At.Kids)
            return;
        pdf_obj *ref = pdf_add_object(ctx, doc, At.Obj);
        pdf_array_put_drop(ctx, At.Kids, At.Index, ref);
        ++Changes;
    }
    // A node written directly becomes an object of its own too: MuPDF's lookup tells a node
    // met again (a loop) by its number only, and without one it may loop for good.
    void Node(fz_context *ctx, pdf_document *doc, const TreeNode &At, int Num) override {
        if (Num)
            return;
        pdf_obj *ref = pdf_add_object(ctx, doc, At.Obj);
        if (At.Kids)
            pdf_array_put_drop(ctx, At.Kids, At.Index, ref);
        else
            pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)),
                              PDF_NAME(Pages), ref);
        ++Changes;
    }
    void NodeEnd(fz_context *ctx, pdf_document *, const TreeWalk &, const TreeNode &, pdf_obj *Node,
                 int Held) override {
        int64_t claimed = 0;
        if (tree_claim(ctx, Node, claimed) && claimed == Held)
            return;
        pdf_dict_put_int(ctx, Node, PDF_NAME(Count), Held);
        ++Changes;
    }
    // A node without /Kids holds no page: MuPDF's lookup, skipping nodes by their /Count, would
    // descend into it for the pages it counts.
    void LostKids(fz_context *ctx, pdf_document *, const TreeWalk &, const TreeNode &At, int, int,
                  int64_t, PdfHoleCause Cause) override {
        if (Cause == PdfHoleCause::KidsMissing) {
            pdf_dict_put_int(ctx, At.Obj, PDF_NAME(Count), 0);
            ++Changes;
        }
    }
};

} // namespace

bool PdfIsTreeNode(fz_context *ctx, pdf_obj *Kid) {
    pdf_obj *type = pdf_dict_get(ctx, Kid, PDF_NAME(Type));
    if (type)
        return pdf_name_eq(ctx, type, PDF_NAME(Pages));
    return pdf_dict_get(ctx, Kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, Kid, PDF_NAME(MediaBox));
}

PdfPageTree PdfWalkPageTree(fz_context *ctx, pdf_document *doc, int64_t FileBytes) {
    TreeWalk walk;
    PageList pages;
    TreeLosses losses(FileBytes);
    TreeListing listing(pages, losses);
    volatile bool ok = true;
    fz_try(ctx) {
        tree_walk(ctx, doc, walk, listing);
    }
    fz_always(ctx) {
        tree_free(ctx, walk);
        losses.FreeWork(ctx);
    }
    fz_catch(ctx) {
        ok = false;
    }
    PdfPageTree tree;
    if (!ok) {
        fz_free(ctx, pages.Leaves);
        fz_free(ctx, losses.Holes);
        fz_free(ctx, losses.Stretches);
        return tree;
    }
    losses.SettleStretches();
    tree.Pages = pages.Count;
    tree.Leaves = pages.Leaves;
    tree.Holes = losses.Holes;
    tree.HoleCount = losses.Count;
    tree.Stretches = losses.Stretches;
    tree.StretchCount = losses.StretchCount;
    std::copy(losses.Notes, losses.Notes + kPdfTreeNotesKept, tree.Notes);
    tree.NoteCount = losses.NoteCount;
    tree.Repeated = losses.Repeated;
    tree.Direct = pages.Direct;
    tree.DirectNodes = pages.DirectNodes;
    tree.Miscounted = pages.Miscounted;
    tree.RootLoss = losses.RootLoss;
    tree.RootObject = losses.RootObject;
    std::copy(losses.RootWhat, losses.RootWhat + sizeof tree.RootWhat, tree.RootWhat);
    return tree;
}

void PdfReleasePageTree(fz_context *ctx, PdfPageTree &Tree) {
    fz_free(ctx, Tree.Leaves);
    fz_free(ctx, Tree.Holes);
    fz_free(ctx, Tree.Stretches);
    Tree = PdfPageTree{};
}

int PdfRepairPageTree(fz_context *ctx, pdf_document *doc) {
    TreeWalk walk;
    TreeRepair repair;
    volatile int changes = 0;
    fz_try(ctx) {
        tree_walk(ctx, doc, walk, repair);
        changes = repair.Changes;
    }
    fz_always(ctx) {
        tree_free(ctx, walk);
    }
    fz_catch(ctx) {
        changes = -1;
    }
    return changes;
}

void PdfKeepPageCount(fz_context *ctx, pdf_document *doc, int pages) {
    if (pages <= 0 || doc->file_reading_linearly)
        return;
    volatile int claimed = -1;
    fz_try(ctx) {
        claimed = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        claimed = -1;
    }
    if (claimed != pages)
        doc->linear_page_count = pages;
}

void PdfForgetPageCount(pdf_document *doc) {
    if (!doc->file_reading_linearly)
        doc->linear_page_count = 0;
}

int PdfInstallPageMap(fz_context *ctx, pdf_document *doc, const int *leaves, int pages) {
    if (pages <= 0 || doc->page_map_nesting || doc->fwd_page_map || doc->rev_page_map)
        return 0;
    for (int i = 0; i < pages; ++i)
        if (leaves[i] <= 0)
            return 0;
    int *volatile fwd = nullptr;
    pdf_rev_page_map *volatile rev = nullptr;
    fz_try(ctx) {
        if (pdf_count_pages(ctx, doc) != pages)
            fz_throw(ctx, FZ_ERROR_GENERIC, "page count claimed differs");
        fwd = static_cast<int *>(fz_malloc(ctx, size_t(pages) * sizeof(int)));
        rev = static_cast<pdf_rev_page_map *>(
            fz_malloc(ctx, size_t(pages) * sizeof(pdf_rev_page_map)));
    }
    fz_catch(ctx) {
        fz_free(ctx, fwd);
        fz_free(ctx, rev);
        return 0;
    }
    for (int i = 0; i < pages; ++i) {
        fwd[i] = leaves[i];
        rev[i].page = i;
        rev[i].object = leaves[i];
    }
    qsort(rev, size_t(pages), sizeof(pdf_rev_page_map), tree_compare_rev_page_map);
    doc->fwd_page_map = fwd;
    doc->rev_page_map = rev;
    doc->map_page_count = pages;
    doc->page_map_nesting = 1;
    return 1;
}

pdf_obj *PdfKeepPageObject(fz_context *ctx, pdf_document *doc, int index) {
    if (doc->fwd_page_map && index >= 0 && index < doc->map_page_count)
        return pdf_load_object(ctx, doc, doc->fwd_page_map[index]);
    return pdf_keep_obj(ctx, pdf_lookup_page_obj(ctx, doc, index));
}

fz_page *PdfLoadMappedPage(fz_context *ctx, pdf_document *doc, int index, int *stale) {
    pdf_obj *volatile obj = nullptr;
    fz_page *volatile page = nullptr;
    int *volatile detached = nullptr;
    volatile int looked = 0;
    *stale = 0;
    fz_try(ctx) {
        obj = PdfKeepPageObject(ctx, doc, index);
        if (!pdf_is_dict(ctx, obj) || PdfIsTreeNode(ctx, obj)) {
            *stale = 1;
            break;
        }
        if (tree_links_to_page_numbers(ctx, doc, obj)) {
            detached = doc->fwd_page_map;
            doc->fwd_page_map = nullptr;
        }
        // The check of its links may have made MuPDF rebuild the table, and the page object
        // with it: taken again, it is the object MuPDF's lookup hands the load. So is the page
        // count the load checks the page's number against before its lookup (a rebuilt table
        // may name a root that claims fewer pages: our count is kept beside it again). Taking
        // either may rebuild the table too; MuPDF does so once at most, so a second pass after
        // a rebuild met meanwhile takes them for good.
        int count = 0;
        for (int pass = 0;; ++pass) {
            const int repaired = doc->repair_attempted;
            pdf_obj *before = obj;
            obj = nullptr;
            pdf_drop_obj(ctx, before);
            obj = PdfKeepPageObject(ctx, doc, index);
            count = pdf_count_pages(ctx, doc);
            if (doc->repair_attempted == repaired || pass > 0)
                break;
        }
        if (count <= index && !detached && index < doc->map_page_count &&
            !doc->file_reading_linearly) {
            doc->linear_page_count = doc->map_page_count;
            count = pdf_count_pages(ctx, doc);
        }
        // MuPDF's lookup is the first step of a page's load, unless the page's number lies
        // beyond MuPDF's count (the load fails before it) or a page of that number is open
        // (then the load hands it over).
        looked = !detached && index < count;
        for (fz_page *open = doc->super.open; open && looked; open = open->next)
            if (open->chapter == 0 && open->number == index)
                looked = 0;
        BeginPageFonts();
        page = fz_load_page(ctx, &doc->super, index);
    }
    fz_always(ctx) {
        if (detached)
            doc->fwd_page_map = detached;
    }
    fz_catch(ctx) {
        page = nullptr;
    }
    if (looked) {
        // The reference the lookup handed over: the page's own object, or ours when the load
        // failed after the lookup.
        pdf_page *loaded = page ? pdf_page_from_fz_page(ctx, page) : nullptr;
        pdf_drop_obj(ctx, loaded ? loaded->obj : obj);
    }
    pdf_drop_obj(ctx, obj);
    return page;
}

fz_page *PdfLoadPage(fz_context *ctx, fz_document *doc, int index) {
    fz_page *volatile page = nullptr;
    BeginPageFonts();
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
    }
    fz_catch(ctx) {
        page = nullptr;
    }
    return page;
}

int PdfPageAnnotationRefs(fz_context *ctx, pdf_document *doc, pdf_obj *page, int *Nums, int Max) {
    volatile int n = 0;
    fz_try(ctx) {
        pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        if (pdf_is_indirect(ctx, annots) && n < Max) {
            Nums[n] = pdf_to_num(ctx, annots);
            n = n + 1;
            if (Nums[0] >= pdf_xref_len(ctx, doc))
                break;
        }
        const int len = pdf_array_len(ctx, annots);
        for (int i = 0; i < len && n < Max; ++i) {
            pdf_obj *annot = pdf_array_get(ctx, annots, i);
            if (pdf_is_indirect(ctx, annot)) {
                Nums[n] = pdf_to_num(ctx, annot);
                n = n + 1;
            }
        }
    }
    fz_catch(ctx) {
        // what was found before stands
    }
    return n;
}

} // namespace nv::sdk::detail
