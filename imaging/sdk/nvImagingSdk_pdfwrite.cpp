// Finishing steps of the PDF writer over MuPDF: outlines, font subsets (HarfBuzz's subsetter,
// glyph identifiers kept), and the archive profile (sRGB output intent made by lcms2, XMP).
// As in the rest of the MuPDF code, every fz_try runs in a plain function whose frame holds no
// C++ object with a destructor; the C++ callers prepare the data before and after.
#include "imaging/sdk/nvImagingSdk_pdfwrite.h"

#include <harfbuzz/hb-subset.h>
#include <lcms2.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace nv::sdk::detail {

namespace {

// ---- Outlines ----

struct PlainMark {
    // Index 0 is the outline root in the objs and last arrays of writeOutlineTree, so an entry at
    // index i is known there as i + 1. A parent must stand before its children in the array.
    int Parent; // index + 1 of the parent entry; 0 for the root
    const char *Title;
    int Page; // 0: no action
    float Left, Top, Zoom;
    int Count; // open descendants
};

// Makes one indirect dictionary per entry and links it to its parent and siblings in a single
// pass. This works only because WritePdfOutlines gives each entry a parent that comes earlier, so
// objs[p] is already made. Returns 0 when MuPDF throws; nothing is thrown on to the caller.
int writeOutlineTree(fz_context *ctx, pdf_document *doc, const PlainMark *marks, int n,
                     int topCount) {
    // fz_try is built on setjmp, so locals assigned inside it and read in fz_always or fz_catch
    // must be volatile, or they may hold stale values after a throw.
    pdf_obj **volatile objs = nullptr;
    int *volatile last = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        // Zeroed memory matters twice: cleanup can drop slots that were never filled, and a 0 in
        // last means that the parent has no child yet.
        objs = static_cast<pdf_obj **>(fz_calloc(ctx, size_t(n) + 1, sizeof(pdf_obj *)));
        last = static_cast<int *>(fz_calloc(ctx, size_t(n) + 1, sizeof(int)));
        objs[0] = pdf_add_new_dict(ctx, doc, 4);
        pdf_dict_put(ctx, objs[0], PDF_NAME(Type), PDF_NAME(Outlines));
        pdf_dict_put_int(ctx, objs[0], PDF_NAME(Count), topCount);
        const int pages = pdf_count_pages(ctx, doc);
        for (int i = 0; i < n; ++i) {
            // The reference is stored in objs at once, so that fz_always drops it even if a later
            // call for this entry throws.
            pdf_obj *item = objs[i + 1] = pdf_add_new_dict(ctx, doc, 8);
            pdf_dict_put_text_string(ctx, item, PDF_NAME(Title), marks[i].Title);
            const int p = marks[i].Parent;
            pdf_dict_put(ctx, item, PDF_NAME(Parent), objs[p]);
            // last[p] holds the latest child of p. For the children 1, 2 and 4 of the root, entry
            // 1 becomes First, then 2 is chained after 1 and 4 after 2, with Last moving along
            // each time.
            if (last[p] == 0) {
                pdf_dict_put(ctx, objs[p], PDF_NAME(First), item);
            } else {
                pdf_dict_put(ctx, objs[last[p]], PDF_NAME(Next), item);
                pdf_dict_put(ctx, item, PDF_NAME(Prev), objs[last[p]]);
            }
            pdf_dict_put(ctx, objs[p], PDF_NAME(Last), item);
            last[p] = i + 1;
            // A positive count shows the entry open with that many visible descendants. An entry
            // without children gets no Count at all.
            if (marks[i].Count > 0)
                pdf_dict_put_int(ctx, item, PDF_NAME(Count), marks[i].Count);
            // Page counts from 1 while MuPDF's lookup counts from 0. A page outside the document
            // leaves the entry as a plain heading without an action.
            if (marks[i].Page >= 1 && marks[i].Page <= pages) {
                // The action and the destination array belong to the dictionaries that hold them,
                // so neither is dropped here.
                pdf_obj *action = pdf_dict_put_dict(ctx, item, PDF_NAME(A), 2);
                pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(GoTo));
                pdf_obj *dest = pdf_dict_put_array(ctx, action, PDF_NAME(D), 5);
                pdf_array_push(ctx, dest, pdf_lookup_page_obj(ctx, doc, marks[i].Page - 1));
                pdf_array_push(ctx, dest, PDF_NAME(XYZ));
                // A zero position keeps the viewer's (the page opens at its top left).
                if (marks[i].Left != 0)
                    pdf_array_push_real(ctx, dest, marks[i].Left);
                else
                    pdf_array_push(ctx, dest, PDF_NULL);
                if (marks[i].Top != 0)
                    pdf_array_push_real(ctx, dest, marks[i].Top);
                else
                    pdf_array_push(ctx, dest, PDF_NULL);
                // A zoom of zero or less is written as null, which keeps the viewer's current
                // zoom.
                if (marks[i].Zoom > 0)
                    pdf_array_push_real(ctx, dest, marks[i].Zoom);
                else
                    pdf_array_push(ctx, dest, PDF_NULL);
            }
        }
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        // The tree is hung into the catalog only after all entries are linked, so a throw while
        // building leaves the catalog without a half-made outline.
        pdf_dict_put(ctx, root, PDF_NAME(Outlines), objs[0]);
        pdf_dict_put(ctx, root, PDF_NAME(PageMode), PDF_NAME(UseOutlines));
    }
    fz_always(ctx) {
        // objs is null when its own allocation failed. Dropping the references here does not
        // delete the dictionaries, since the document holds its own.
        if (objs)
            for (int i = 0; i <= n; ++i)
                pdf_drop_obj(ctx, objs[i]);
        fz_free(ctx, objs);
        fz_free(ctx, last);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// ---- Font subsets ----

// The font file stream and the name objects of a Type 0 font made by pdf_add_cid_font.
int replaceFontProgram(fz_context *ctx, pdf_document *doc, pdf_obj *font, const char *data,
                       size_t size, const char *tag, const unsigned char *cidSet,
                       size_t cidSetSize) {
    // Both buffers are released in fz_always, whether or not the steps between succeed.
    fz_buffer *volatile buf = nullptr;
    fz_buffer *volatile set = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        // A lookup in a missing dictionary gives null, so a break anywhere along this chain ends
        // in the single test of file below.
        pdf_obj *desc = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
        pdf_obj *fd = pdf_dict_get(ctx, desc, PDF_NAME(FontDescriptor));
        pdf_obj *file = pdf_dict_get(ctx, fd, PDF_NAME(FontFile2));
        if (!file)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no TrueType program");
        // The bytes are copied because they belong to a HarfBuzz blob that SubsetPdfFont destroys
        // after this call.
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(data),
                                             size);
        // The stream is replaced under its existing object number, so the descriptor's reference
        // to it stays valid. The last argument says that the data is not compressed.
        pdf_update_stream(ctx, doc, file, buf, 0);
        pdf_dict_del(ctx, file, PDF_NAME(Length1));
        // Length1 is the length of the uncompressed TrueType program, so it must follow the new
        // size.
        pdf_dict_put_int(ctx, file, PDF_NAME(Length1), int64_t(size));
        // Subset fonts carry a six-letter tag before their name.
        pdf_obj *objs[3] = {font, desc, fd};
        // The same font name stands in three dictionaries, and all three have to carry the same
        // tag.
        pdf_obj *keys[3] = {PDF_NAME(BaseFont), PDF_NAME(BaseFont), PDF_NAME(FontName)};
        for (int i = 0; i < 3; ++i) {
            const char *name = pdf_to_name(ctx, pdf_dict_get(ctx, objs[i], keys[i]));
            // An earlier tag is removed first so that tags do not pile up: with the new tag
            // QRSTUV, ABCDEF+Sans becomes QRSTUV+Sans.
            if (strlen(name) > 7 && name[6] == '+')
                name += 7;
            char tagged[256];
            // The new name is built in a separate buffer because name points into the object that
            // the put replaces. Names that do not fit are cut to 255 characters.
            snprintf(tagged, sizeof tagged, "%s+%s", tag, name);
            pdf_dict_put_name(ctx, objs[i], keys[i], tagged);
        }
        set = fz_new_buffer_from_copied_data(ctx, cidSet, cidSetSize);
        // The dictionary takes over the new stream's reference, so only the buffer is left to
        // drop.
        pdf_dict_puts_drop(ctx, fd, "CIDSet", pdf_add_stream(ctx, doc, set, nullptr, 0));
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_drop_buffer(ctx, set);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// ---- Archive profile ----

int writeArchiveObjects(fz_context *ctx, pdf_document *doc, int version, const unsigned char *icc,
                        size_t iccSize, const char *xmp, size_t xmpSize, const char *date,
                        const unsigned char *id) {
    fz_buffer *volatile iccBuf = nullptr;
    fz_buffer *volatile xmpBuf = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        // A version of 0 or less keeps the document's own. The value is ten times the PDF version,
        // so 14 means 1.4.
        if (version > 0)
            doc->version = version;
        pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));

        iccBuf = fz_new_buffer_from_copied_data(ctx, icc, iccSize);
        pdf_obj *profile = pdf_add_stream(ctx, doc, iccBuf, nullptr, 0);
        // N is the number of colour components in the profile, three for RGB.
        pdf_dict_put_int(ctx, profile, PDF_NAME(N), 3);
        // Putting a new array replaces any output intents the catalog already had.
        pdf_obj *intents = pdf_dict_put_array(ctx, root, PDF_NAME(OutputIntents), 1);
        pdf_obj *intent = pdf_new_dict(ctx, doc, 5);
        // The array takes over the reference; intent stays usable below because the array keeps
        // the dictionary alive.
        pdf_array_push_drop(ctx, intents, intent);
        pdf_dict_put(ctx, intent, PDF_NAME(Type), PDF_NAME(OutputIntent));
        pdf_dict_put_name(ctx, intent, PDF_NAME(S), "GTS_PDFA1");
        pdf_dict_put_text_string(ctx, intent, PDF_NAME(OutputConditionIdentifier),
                                 "sRGB IEC61966-2.1");
        pdf_dict_put_text_string(ctx, intent, PDF_NAME(Info), "sRGB IEC61966-2.1");
        // The reference to the profile stream passes to the intent here, so profile must not be
        // dropped afterwards.
        pdf_dict_put_drop(ctx, intent, PDF_NAME(DestOutputProfile), profile);

        xmpBuf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(xmp),
                                                xmpSize);
        pdf_obj *meta = pdf_new_dict(ctx, doc, 2);
        pdf_dict_put(ctx, meta, PDF_NAME(Type), PDF_NAME(Metadata));
        pdf_dict_put(ctx, meta, PDF_NAME(Subtype), PDF_NAME(XML));
        pdf_obj *stream = pdf_add_stream(ctx, doc, xmpBuf, meta, 0);
        // The stream object holds its own reference to the dictionary, so ours can go.
        pdf_drop_obj(ctx, meta);
        pdf_dict_put_drop(ctx, root, PDF_NAME(Metadata), stream);

        pdf_obj *info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
        // A trailer without an Info dictionary gets none here; the dates then stand in the XMP
        // only.
        if (info) {
            pdf_dict_put_string(ctx, info, PDF_NAME(CreationDate), date, strlen(date));
            pdf_dict_put_string(ctx, info, PDF_NAME(ModDate), date, strlen(date));
        }
        // The file identifier is a pair: the first string stays for the life of a document, the
        // second changes with each save. Both are set to the same 16 bytes, as for a newly made
        // file.
        pdf_obj *ids = pdf_dict_put_array(ctx, pdf_trailer(ctx, doc), PDF_NAME(ID), 2);
        pdf_array_push_string(ctx, ids, reinterpret_cast<const char *>(id), 16);
        pdf_array_push_string(ctx, ids, reinterpret_cast<const char *>(id), 16);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, iccBuf);
        fz_drop_buffer(ctx, xmpBuf);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// Makes text fit for XML element content and double-quoted attributes. Each input byte is handled
// once, so an ampersand produced by an escape is not escaped again. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 sequences whole; control characters other than tab, line feed and
// carriage return are dropped.
std::string xmlEscaped(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

// sRGB as an ICC version 2 profile (what the first archive part accepts).
std::vector<unsigned char> srgbProfile() {
    // An empty result stands for failure, and WritePdfArchiveProfile stops on it.
    std::vector<unsigned char> out;
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    if (!h)
        return out;
    cmsSetProfileVersion(h, 2.1);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only asks for the size; the second writes the profile into
    // the buffer of that size.
    if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(h, out.data(), &size))
            out.clear();
    }
    cmsCloseProfile(h);
    return out;
}

// Wraps data that is already CCITT encoded as an image XObject and enters it in the resources
// under name. Returns 0 when MuPDF throws.
int addCcitt(fz_context *ctx, pdf_document *doc, pdf_obj *resources, const char *name,
             const unsigned char *data, size_t size, int w, int h, int stencil) {
    fz_buffer *volatile buf = nullptr;
    pdf_obj *volatile dict = nullptr;
    pdf_obj *volatile ref = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, data, size);
        dict = pdf_new_dict(ctx, doc, 8);
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, dict, PDF_NAME(Width), w);
        pdf_dict_put_int(ctx, dict, PDF_NAME(Height), h);
        pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 1);
        // A stencil only marks where the current fill colour is painted, so it has no colour
        // space; a plain image needs one.
        if (stencil)
            pdf_dict_put_bool(ctx, dict, PDF_NAME(ImageMask), 1);
        else
            pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceGray));
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(CCITTFaxDecode));
        pdf_obj *parms = pdf_dict_put_dict(ctx, dict, PDF_NAME(DecodeParms), 3);
        // A negative K selects pure two-dimensional coding, known as Group 4, so the data must be
        // encoded that way.
        pdf_dict_put_int(ctx, parms, PDF_NAME(K), -1);
        // The decoder splits the bit stream into rows by this width, so it must equal the width
        // used when encoding.
        pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), w);
        pdf_dict_put_int(ctx, parms, PDF_NAME(Rows), h);
        // The final 1 says the data is already compressed, so it is stored as it is and the Filter
        // entry set above stays.
        ref = pdf_add_stream(ctx, doc, buf, dict, 1);
        // The XObject dictionary is looked up, not created, so the resources must already hold
        // one. An entry of the same name is replaced.
        pdf_dict_puts(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), name, ref);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
        pdf_drop_obj(ctx, dict);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

} // namespace

// Rejects missing data and sizes that are not positive before any object is made. False also means
// that MuPDF failed while writing.
bool AddCcittImage(fz_context *Ctx, pdf_document *Doc, pdf_obj *Resources, const char *Name,
                   const unsigned char *Data, size_t Size, int Width, int Height, bool Stencil) {
    if (!Data || Size == 0 || Width <= 0 || Height <= 0)
        return false;
    return addCcitt(Ctx, Doc, Resources, Name, Data, Size, Width, Height, Stencil ? 1 : 0) != 0;
}

// Turns the bookmarks into plain entries with parent indexes and counts, then has writeOutlineTree
// write them. The split keeps the vectors out of the frame that runs fz_try, since a longjmp would
// skip destructors there. An empty list succeeds and leaves the document as it is.
bool WritePdfOutlines(fz_context *Ctx, pdf_document *Doc, const std::vector<PdfBookmark> &Marks) {
    if (Marks.empty())
        return true;
    const int n = int(Marks.size());
    std::vector<PlainMark> plain(Marks.size());
    // Parents are named by identifier; an unknown or later parent puts the entry at the top.
    for (int i = 0; i < n; ++i) {
        int parent = 0;
        // Only earlier entries are searched, which also rules out cycles. When several of them
        // share the identifier, the nearest one before this entry wins.
        for (int j = 0; j < i; ++j)
            if (Marks[size_t(j)].Id == Marks[size_t(i)].Parent)
                parent = j + 1;
        // Title pointers borrow from Marks, which therefore must stay unchanged until the tree is
        // written.
        plain[size_t(i)] = {parent,
                            Marks[size_t(i)].Title.c_str(),
                            Marks[size_t(i)].Page,
                            Marks[size_t(i)].Left,
                            Marks[size_t(i)].Top,
                            Marks[size_t(i)].Zoom,
                            0};
    }
    int top = 0;
    // Going backwards, an entry's count is complete before it is added to its parent. For A, its
    // child B and B's child C: C gives B 1, B gives A 2, and A gives the top 3.
    for (int i = n - 1; i >= 0; --i) { // children come after their parents
        const int p = plain[size_t(i)].Parent;
        if (p == 0)
            top += 1 + plain[size_t(i)].Count;
        else
            plain[size_t(p - 1)].Count += 1 + plain[size_t(i)].Count;
    }
    return writeOutlineTree(Ctx, Doc, plain.data(), n, top) != 0;
}

// Cuts the font's program down to the given glyphs and puts the result in place of the one
// embedded under FontRef. False is returned when there is no font data or when subsetting or
// replacing fails.
bool SubsetPdfFont(fz_context *Ctx, pdf_document *Doc, pdf_obj *FontRef, fz_font *Font,
                   const std::set<uint32_t> &Glyphs) {
    if (!Font || !Font->buffer || !FontRef)
        return false;
    unsigned char *data = nullptr;
    // The storage is borrowed, not copied, and the read-only blob below points straight at it, so
    // Font must stay alive until the face is destroyed.
    const size_t size = fz_buffer_storage(Ctx, Font->buffer, &data);
    if (!data || size == 0 || size > 0x7fffffff)
        return false;
    hb_blob_t *blob = hb_blob_create(reinterpret_cast<const char *>(data), unsigned(size),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    // The face keeps its own reference to the blob, so ours can be released at once.
    hb_blob_destroy(blob);
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    bool done = false;
    if (input) {
        hb_set_t *gids = hb_subset_input_glyph_set(input);
        // Glyph 0 is the missing-glyph shape, which a TrueType font must keep even when the text
        // does not use it.
        hb_set_add(gids, 0);
        for (uint32_t g : Glyphs)
            hb_set_add(gids, g);
        // Text already written refers to glyphs by number, so the numbers must not be packed
        // together; dropped glyphs leave empty places.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        hb_face_t *sub = hb_subset_or_fail(face, input);
        if (sub) {
            hb_blob_t *out = hb_face_reference_blob(sub);
            unsigned len = 0;
            const char *bytes = hb_blob_get_data(out, &len);
            // The CID set: one bit per glyph kept, the first glyph in the highest bit.
            const uint32_t maxGid = Glyphs.empty() ? 0 : *Glyphs.rbegin();
            // For glyphs 3 and 10 the set has 10 / 8 + 1 = 2 bytes: 0x90 (glyph 0 as 0x80, glyph 3
            // as 0x10) and 0x20 (glyph 10, bit 2 of the second byte).
            std::vector<unsigned char> cidSet(maxGid / 8 + 1, 0);
            cidSet[0] |= 0x80;
            for (uint32_t g : Glyphs)
                cidSet[g / 8] |= static_cast<unsigned char>(0x80u >> (g % 8));
            // The tag is derived from the glyphs, so equal subsets get equal names.
            uint32_t hash = 2166136261u;
            // The set yields its glyphs in ascending order, so the hash does not depend on the
            // order in which they were added.
            for (uint32_t g : Glyphs)
                hash = (hash ^ g) * 16777619u;
            char tag[7];
            // Each step takes one base-26 digit, lowest first: a hash of 27 would give BBAAAA.
            for (int i = 0; i < 6; ++i, hash /= 26)
                tag[i] = char('A' + hash % 26);
            tag[6] = 0;
            if (bytes && len > 0)
                done = replaceFontProgram(Ctx, Doc, FontRef, bytes, len, tag, cidSet.data(),
                                          cidSet.size()) != 0;
            // Released only now, because bytes points into this blob while the font program is
            // being replaced.
            hb_blob_destroy(out);
            hb_face_destroy(sub);
        }
        hb_subset_input_destroy(input);
    }
    hb_face_destroy(face);
    return done;
}

// Prepares the colour profile, time stamps, XMP packet and identifier in C++ and passes them as
// plain pointers to writeArchiveObjects. The profile comes first, so a failure there leaves the
// document untouched.
bool WritePdfArchiveProfile(fz_context *Ctx, pdf_document *Doc, const PdfArchiveInfo &Info) {
    const std::vector<unsigned char> icc = srgbProfile();
    if (icc.empty())
        return false;
    // One time stamp for the document information and the metadata.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The Z at the end of both formats means UTC, so the broken-down time must be UTC and not
    // local.
    gmtime_r(&now, &utc);
    char pdfDate[32], xmpDate[32];
    std::strftime(pdfDate, sizeof pdfDate, "D:%Y%m%d%H%M%SZ", &utc);
    std::strftime(xmpDate, sizeof xmpDate, "%Y-%m-%dT%H:%M:%SZ", &utc);

    // The begin attribute holds the UTF-8 byte order mark, which tells a reader the packet's
    // encoding.
    std::string x = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
         "<pdfaid:part>" +
         std::to_string(Info.Part) + "</pdfaid:part><pdfaid:conformance>" +
         std::string(1, Info.Conformance) + "</pdfaid:conformance></rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<dc:format>application/pdf</dc:format>";
    // Empty fields are left out altogether. The title and subject are language alternatives with a
    // default entry, while the author is an ordered list, as the Dublin Core properties in XMP
    // require.
    if (!Info.Title.empty())
        x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEscaped(Info.Title) +
             "</rdf:li></rdf:Alt></dc:title>";
    if (!Info.Author.empty())
        x += "<dc:creator><rdf:Seq><rdf:li>" + xmlEscaped(Info.Author) +
             "</rdf:li></rdf:Seq></dc:creator>";
    if (!Info.Subject.empty())
        x += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEscaped(Info.Subject) +
             "</rdf:li></rdf:Alt></dc:description>";
    x += "</rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">";
    if (!Info.Producer.empty())
        x += "<pdf:Producer>" + xmlEscaped(Info.Producer) + "</pdf:Producer>";
    if (!Info.Keywords.empty())
        x += "<pdf:Keywords>" + xmlEscaped(Info.Keywords) + "</pdf:Keywords>";
    x += "</rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">";
    if (!Info.Creator.empty())
        x += "<xmp:CreatorTool>" + xmlEscaped(Info.Creator) + "</xmp:CreatorTool>";
    x += std::string("<xmp:CreateDate>") + xmpDate + "</xmp:CreateDate><xmp:ModifyDate>" + xmpDate +
         "</xmp:ModifyDate></rdf:Description>\n";
    // The w marks the packet as one that may be edited in place.
    x += "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

    unsigned char id[16];
    std::random_device rd;
    // Four random 32-bit values fill the 16 bytes, so each call gives the document a new
    // identifier.
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r = rd();
        std::memcpy(id + i, &r, 4);
    }
    // Part 1 builds on PDF 1.4; every other part is written as 1.7, in step with the versions in
    // DescribePdfConformance.
    const int version = Info.Part == 1 ? 14 : 17;
    return writeArchiveObjects(Ctx, Doc, version, icc.data(), icc.size(), x.data(), x.size(),
                               pdfDate, id) != 0;
}

// Maps a conformance number to an archive part, its level letter and the PDF version times ten.
// Plain PDF versions have part 0 and no letter; numbers that match no case give a default result.
PdfConformanceInfo DescribePdfConformance(uint32_t Conformance) {
    switch (Conformance) {
    case 1:
        return {1, 'a', 14};
    case 2:
        return {1, 'b', 14};
    case 3:
        return {2, 'a', 17};
    case 4:
        return {2, 'u', 17};
    case 5:
        return {2, 'b', 17};
    case 6:
        return {3, 'a', 17};
    case 7:
        return {3, 'u', 17};
    case 8:
        return {3, 'b', 17};
    default:
        break;
    }
    // The numbers run in step with the versions, two apart: 12 gives 10 for 1.0, and 19 gives 17
    // for 1.7. Version 2.0 does not follow this pattern and has its own test below.
    if (Conformance >= 12 && Conformance <= 19)
        return {0, 0, int(Conformance) - 2}; // 1.0 to 1.7
    if (Conformance == 20)
        return {0, 0, 20};
    return {};
}

} // namespace nv::sdk::detail
