// The page tree of a loaded PDF: our walk of it, the page map made from the walk, and loading
// a page through the map. MuPDF reports failures by setjmp/longjmp: every MuPDF call runs
// inside fz_try in a plain function that holds no C++ object with a destructor.
#include "imaging/sdk/nvImagingSdk_pdftree.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdint>
#include <cstdlib>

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

// A node of the walk to visit (Kids: the array it was taken from, Index its place there,
// Parent the stack place of its node's end), or with Below >= 0 the end of a node's subtree:
// Below the pages found and Lost the pages lost when it was entered, Holes the holes then,
// LastKid the last hole of a kid of its own that did not load (-1: none).
struct TreeNode {
    pdf_obj *Obj;
    pdf_obj *Kids;
    int Index;
    int Parent;
    int Below;
    int64_t Lost;
    int Holes;
    int LastKid;
};

// The holes of a walk, and the holes that hold pages beyond their Base (in order), which a
// node's /Count may take back.
struct TreeHoles {
    PdfTreeHole *At;
    int Count, Cap;
    int *Extended;
    int ExtendedCount;
    int64_t Lost; // the pages of all holes
};

// Adds a hole (an array of its own, as the holes); its place.
int tree_add_hole(fz_context *ctx, TreeHoles *h, PdfTreeHole hole) {
    if (h->Count == h->Cap) {
        const int cap = h->Cap ? h->Cap * 2 : 16;
        h->At =
            static_cast<PdfTreeHole *>(fz_realloc(ctx, h->At, size_t(cap) * sizeof(PdfTreeHole)));
        h->Extended = static_cast<int *>(fz_realloc(ctx, h->Extended, size_t(cap) * sizeof(int)));
        h->Cap = cap;
    }
    h->At[h->Count] = hole;
    h->Lost += hole.Count;
    return h->Count++;
}

// The end of a node that claims Claimed pages, Found of them found below it: pages it claims
// beyond those found and lost below it go to its last kid that did not load (none: they are
// dropped, as a node whose kids all loaded lost none), as far as the file has objects for them
// (Pages found in all so far); pages lost below it beyond its claim are taken back from the
// holes that got pages so, the latest first, never below their Base.
void tree_settle_node(TreeHoles *h, const TreeNode &End, int Num, int Claimed, int Found, int Pages,
                      int Objects) {
    const int64_t lostIn = h->Lost - End.Lost;
    const int64_t have = int64_t(Found) + lostIn;
    if (Claimed > have && End.LastKid >= 0) {
        const int64_t room = int64_t(Objects) - int64_t(Pages) - h->Lost;
        const int64_t excess = Claimed - have < room ? Claimed - have : room;
        if (excess <= 0)
            return;
        PdfTreeHole &kid = h->At[End.LastKid];
        if (kid.Count == kid.Base)
            h->Extended[h->ExtendedCount++] = End.LastKid;
        kid.Count += int(excess);
        kid.Claimed = Claimed;
        kid.Found = Found;
        kid.Node = Num;
        h->Lost += excess;
    } else if (Claimed < have && lostIn > 0) {
        int64_t over = have - Claimed < lostIn ? have - Claimed : lostIn;
        while (over > 0 && h->ExtendedCount > 0 && h->Extended[h->ExtendedCount - 1] >= End.Holes) {
            PdfTreeHole &hole = h->At[h->Extended[h->ExtendedCount - 1]];
            const int64_t cut = hole.Count - hole.Base < over ? hole.Count - hole.Base : over;
            hole.Count -= int(cut);
            h->Lost -= cut;
            over -= cut;
            if (hole.Count == hole.Base)
                --h->ExtendedCount;
        }
    }
}

} // namespace

int PdfWalkPageTree(fz_context *ctx, pdf_document *doc, int **leaves, int *repaired,
                    PdfTreeHole **holes, int *holeCount) {
    TreeNode *volatile stack = nullptr;
    unsigned char *volatile seen = nullptr;
    int *volatile found = nullptr;
    volatile int count = 0, changes = 0;
    TreeHoles h{};
    fz_try(ctx) {
        const int objects = pdf_xref_len(ctx, doc);
        seen = static_cast<unsigned char *>(fz_calloc(ctx, size_t(objects > 0 ? objects : 1), 1));
        size_t cap = 64, top = 0, foundCap = 0;
        stack = static_cast<TreeNode *>(fz_malloc(ctx, cap * sizeof(TreeNode)));
        pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        if (root)
            stack[top++] = TreeNode{root, nullptr, 0, -1, -1, 0, 0, -1};
        // A kid of the node ending at Parent that did not load (a page, or a node: Pages of
        // its own /Count at least one) is a hole.
        const auto lostKid = [&](const TreeNode &At, int Num, int Pages) {
            if (!holes)
                return;
            const int64_t room = int64_t(objects) - count - h.Lost;
            const int pages = Pages < 1 ? 1 : Pages > room ? int(room > 1 ? room : 1) : Pages;
            const int node = At.Parent >= 0 ? pdf_to_num(ctx, stack[At.Parent].Obj) : 0;
            const int at = tree_add_hole(ctx, &h, PdfTreeHole{count, pages, 1, Num, node, -1, -1});
            if (pages > 1)
                h.Extended[h.ExtendedCount++] = at;
            if (At.Parent >= 0)
                stack[At.Parent].LastKid = at;
        };
        while (top > 0) {
            const TreeNode at = stack[--top];
            pdf_obj *node = at.Obj;
            if (at.Below >= 0) {
                pdf_obj *claimed = pdf_dict_get(ctx, node, PDF_NAME(Count));
                const int held = count - at.Below;
                if (holes && pdf_is_int(ctx, claimed))
                    tree_settle_node(&h, at, pdf_to_num(ctx, node), pdf_to_int(ctx, claimed), held,
                                     count, objects);
                if (repaired && (!pdf_is_int(ctx, claimed) || pdf_to_int(ctx, claimed) != held)) {
                    pdf_dict_put_int(ctx, node, PDF_NAME(Count), held);
                    changes = changes + 1;
                }
                continue;
            }
            int num = 0;
            if (pdf_is_indirect(ctx, node)) {
                num = pdf_to_num(ctx, node);
                if (num <= 0 || num >= objects || seen[num])
                    continue;
                seen[num] = 1;
            }
            const size_t mark = PageEventMark();
            if (!pdf_is_dict(ctx, node)) {
                if (num && PageEventSince(mark, PageEventKind::Lost))
                    lostKid(at, num, 1);
                continue;
            }
            pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
            if (!pdf_is_array(ctx, kids)) {
                pdf_obj *type = pdf_dict_get(ctx, node, PDF_NAME(Type));
                if (!type || pdf_name_eq(ctx, type, PDF_NAME(Page))) {
                    if (leaves) {
                        if (size_t(count) == foundCap) {
                            foundCap = foundCap ? foundCap * 2 : 256;
                            found =
                                static_cast<int *>(fz_realloc(ctx, found, foundCap * sizeof(int)));
                        }
                        if (!num && repaired && at.Kids) {
                            pdf_obj *ref = pdf_add_object(ctx, doc, node);
                            num = pdf_to_num(ctx, ref);
                            pdf_array_put_drop(ctx, at.Kids, at.Index, ref);
                            changes = changes + 1;
                        }
                        found[count] = num;
                    }
                    count = count + 1;
                } else if (pdf_name_eq(ctx, type, PDF_NAME(Pages)) &&
                           PageEventSince(mark, PageEventKind::Lost)) {
                    lostKid(at, num, pdf_dict_get_int(ctx, node, PDF_NAME(Count)));
                }
                continue;
            }
            const size_t n = size_t(pdf_array_len(ctx, kids));
            if (top + n + 1 > cap) {
                cap = top + n + 1 + cap;
                stack = static_cast<TreeNode *>(fz_realloc(ctx, stack, cap * sizeof(TreeNode)));
            }
            const int end = int(top);
            stack[top++] = TreeNode{node, nullptr, 0, -1, count, h.Lost, h.Count, -1};
            for (size_t i = n; i-- > 0;)
                stack[top++] =
                    TreeNode{pdf_array_get(ctx, kids, int(i)), kids, int(i), end, -1, 0, 0, -1};
        }
    }
    fz_always(ctx) {
        fz_free(ctx, stack);
        fz_free(ctx, seen);
        fz_free(ctx, h.Extended);
    }
    fz_catch(ctx) {
        count = -1;
    }
    if (leaves && count >= 0)
        *leaves = found;
    else
        fz_free(ctx, found);
    if (holes && count >= 0) {
        // Runs that lost every page they stood for to a node's claim are left out.
        int kept = 0;
        for (int i = 0; i < h.Count; ++i)
            if (h.At[i].Count > 0)
                h.At[kept++] = h.At[i];
        *holes = h.At;
        *holeCount = kept;
    } else {
        fz_free(ctx, h.At);
        if (holeCount)
            *holeCount = 0;
    }
    if (repaired)
        *repaired = changes;
    return count;
}

void PdfAgreePageCount(fz_context *ctx, pdf_document *doc, int pages) {
    fz_try(ctx) {
        pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        pdf_obj *count = pdf_dict_get(ctx, root, PDF_NAME(Count));
        if (pdf_is_dict(ctx, root) && (!pdf_is_int(ctx, count) || pdf_to_int(ctx, count) != pages))
            pdf_dict_put_int(ctx, root, PDF_NAME(Count), pages);
    }
    fz_catch(ctx) {
        AddWarning("page count of the page tree not corrected");
    }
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
    volatile int before = 0;
    *stale = 0;
    fz_try(ctx) {
        obj = PdfKeepPageObject(ctx, doc, index);
        pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
        if (!pdf_is_dict(ctx, obj) || pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Kids))) ||
            (type && !pdf_name_eq(ctx, type, PDF_NAME(Page)))) {
            *stale = 1;
            break;
        }
        if (tree_links_to_page_numbers(ctx, doc, obj)) {
            detached = doc->fwd_page_map;
            doc->fwd_page_map = nullptr;
        }
        before = pdf_obj_refs(ctx, obj);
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
    if (obj) {
        pdf_page *loaded = page ? pdf_page_from_fz_page(ctx, page) : nullptr;
        const int kept = loaded && loaded->obj == obj ? 1 : 0;
        if (!detached && pdf_obj_refs(ctx, obj) - before == kept + 1)
            pdf_drop_obj(ctx, obj);
        pdf_drop_obj(ctx, obj);
    }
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

} // namespace nv::sdk::detail
