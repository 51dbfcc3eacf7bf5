// Finishing steps of the PDF writer, applied to a document just before it is saved: the
// outline tree of its bookmarks, subsets of the embedded fonts, and the archive profile
// (output intent, XMP metadata, file identifier) of an archival document.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct fz_context;
struct fz_font;
struct pdf_document;
struct pdf_obj;

namespace nv::sdk::detail {

// A bookmark and the go-to target of its action (Page 0: no action).
struct PdfBookmark {
    int32_t Id = 0;
    int32_t Parent = 0; // 0: top level
    std::string Title;  // UTF-8
    int32_t Page = 0;   // 1-based
    float Left = 0, Top = 0, Zoom = 0;
};

// Writes the bookmarks as the document's outline tree (all entries open). False on failure.
bool WritePdfOutlines(fz_context *Ctx, pdf_document *Doc, const std::vector<PdfBookmark> &Marks);

// Replaces the embedded program of a font added with pdf_add_cid_font by a subset that keeps
// the glyph identifiers (so the text already written stays valid), tags its names as a subset
// and adds the CID set. False on failure (the full font then stays embedded).
bool SubsetPdfFont(fz_context *Ctx, pdf_document *Doc, pdf_obj *FontRef, fz_font *Font,
                   const std::set<uint32_t> &Glyphs);

// The document information the archive metadata repeats.
struct PdfArchiveInfo {
    int Part = 1;           // 1, 2 or 3
    char Conformance = 'B'; // 'B' or 'U'; no 'A' without tagged structure
    std::string Title, Author, Subject, Keywords, Creator, Producer; // UTF-8
};

// Archive profile: file version, sRGB output intent, XMP metadata stream matching the
// document information (with the same dates), and a file identifier. False on failure.
bool WritePdfArchiveProfile(fz_context *Ctx, pdf_document *Doc, const PdfArchiveInfo &Info);

// What an SDK conformance number (NewPDF_3) asks for: the archive part (0 for none) and level
// letter ('a', 'b' or 'u'), and the file version (e.g. 14 for 1.4; 0 to keep the default).
struct PdfConformanceInfo {
    int Part = 0;
    char Level = 0;
    int Version = 0;
};
PdfConformanceInfo DescribePdfConformance(uint32_t Conformance);

// Adds CCITT Group 4 coded one-bit data as an image XObject, as it stands (no decoding), to
// the XObject dictionary of a resource dictionary under Name; a stencil mask paints its black
// pixels in the fill colour. False on failure.
bool AddCcittImage(fz_context *Ctx, pdf_document *Doc, pdf_obj *Resources, const char *Name,
                   const unsigned char *Data, size_t Size, int Width, int Height, bool Stencil);

} // namespace nv::sdk::detail
