// TnvImaging: new PDF and multipage TIFF documents from lists of image files. Every load, page
// addition and save is checked, so that a lost page raises the SDK's status text instead of
// giving a document with pages missing.
#include "imaging/nvImaging.h"

#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"

namespace nv {

namespace {

using namespace imaging_detail;
using sdk::GdPictureStatus;

// The SDK's conformance number for NewPDF_3; 0 for a common document; -1 when unknown.
int32_t conformanceCode(TnvPDFConformance c) {
    // The numbers do not follow the order of the names: level 2u is 4 and 2b is 5, level 3u is 7
    // and 3b is 8. They are therefore listed one by one and not calculated.
    switch (c) {
    case nvPDF_Common:
        return 0;
    case nvPDF_A_1a:
        return 1;
    case nvPDF_A_1b:
        return 2;
    case nvPDF_A_2a:
        return 3;
    case nvPDF_A_2b:
        return 5;
    case nvPDF_A_2u:
        return 4;
    case nvPDF_A_3a:
        return 6;
    case nvPDF_A_3b:
        return 8;
    case nvPDF_A_3u:
        return 7;
    case nvPDF_UA_1:
        return 21;
    case nvPDF_1_0:
    case nvPDF_1_1:
    case nvPDF_1_2:
    case nvPDF_1_3:
    case nvPDF_1_4:
    case nvPDF_1_5:
    case nvPDF_1_6:
    case nvPDF_1_7:
        // Needs the enumerators from nvPDF_1_0 to nvPDF_1_7 to be consecutive. It gives 12 for
        // 1.0, 16 for 1.4 and 19 for 1.7, just below the 20 of nvPDF_2_0.
        return 12 + (int32_t(c) - int32_t(nvPDF_1_0));
    case nvPDF_2_0:
        return 20;
    default:
        return -1;
    }
}

} // namespace

// ---- PDF ----

bool TnvImaging::CreatePDF(const TStringList &SourceFiles, const String &TargetFile,
                           const TnvFileMetaData &FileMetaData,
                           const TnvPDFConformance PDFConformance, const bool MRC,
                           const int32_t JPEGQuality, const int32_t JP2Quality) {
    TnvFiles::CreatePath(TargetFile);
    // Done before anything is loaded or saved, because the save would otherwise replace a file
    // that is also an input.
    refuseTargetAmongSources(SourceFiles, TargetFile);
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());

    // The conformance is resolved before a document is created, so an unknown value can raise
    // without anything to close.
    const int32_t code = conformanceCode(PDFConformance);
    if (code < 0)
        throw EImagingError(std::string_view("unknown PDF conformance type"));
    check(code == 0 ? pdf->NewPDF() : pdf->NewPDF_3(uint32_t(code)));
    // From here on a document is open. The handler below closes it on any failure and passes the
    // exception on unchanged.
    try {
        SetPDFMetaData(*pdf, FileMetaData);
        pdf->SetJpegQuality(JPEGQuality);
        pdf->SetJpeg2000Quality(JP2Quality);

        for (int i = 0; i < SourceFiles.Count(); ++i) {
            const String name = SourceFiles[i];
            if (!IsImage(name))
                invalidFileType(name);
            // Holds the images of one source. It is renewed on each turn, so they are released
            // before the next file is loaded, also when a check raises halfway.
            ImageIds ids(*img);
            if (IsTIFF(name)) {
                const int32_t id = checkId(*img, img->TiffCreateMultiPageFromFile(name));
                ids.Ids.push_back(id);
                const int32_t pages = tiffPages(*img, id);
                // Every page of a TIFF becomes a PDF page of its own. The same id is added again
                // after another page has been selected, so selecting has to come first; a TIFF
                // with one page needs no selection.
                for (int32_t p = 1; p <= pages; ++p) {
                    if (pages > 1)
                        check(img->TiffSelectPage(id, p));
                    checkResName(*pdf, pdf->AddImageFromGdPictureImage(id, false, true));
                }
            } else {
                const int32_t id = checkId(*img, img->CreateGdPictureImageFromFile(name));
                ids.Ids.push_back(id);
                // MRC takes effect in this branch only; TIFF pages are added with the plain call.
                checkResName(*pdf, MRC ? pdf->AddImageFromGdPictureImage_2(id, false, true, 2)
                                       : pdf->AddImageFromGdPictureImage(id, false, true));
            }
        }
        // Inside the try block, so that a failed save also closes the document.
        check(pdf->SaveToFile(TargetFile));
    } catch (...) {
        pdf->CloseDocument();
        throw;
    }
    pdf->CloseDocument();
    return true;
}

bool TnvImaging::CreatePDF(const TStringList &SourceFiles, const String &TargetFile,
                           const TnvFileMetaData &FileMetaData, const bool PDFA, const bool MRC,
                           const int32_t JPEGQuality, const int32_t JP2Quality) {
    // The enum argument selects the conformance overload above, so this does not call itself. PDFA
    // stands for level 1b here.
    return CreatePDF(SourceFiles, TargetFile, FileMetaData, PDFA ? nvPDF_A_1b : nvPDF_Common, MRC,
                     JPEGQuality, JP2Quality);
}

// Wraps the single name in a list; a TIFF with several pages still gives several PDF pages.
bool TnvImaging::CreatePDF(const String &SourceFile, const String &TargetFile,
                           const TnvFileMetaData &FileMetaData, const bool PDFA, const bool MRC,
                           const int32_t JPEGQuality, const int32_t JP2Quality) {
    TStringList list;
    list.Add(SourceFile);
    return CreatePDF(list, TargetFile, FileMetaData, PDFA, MRC, JPEGQuality, JP2Quality);
}

bool TnvImaging::CreatePDF(const TStringList &SourceFiles, const String &TargetFile,
                           const String &Title, const String &Author, const String &Subject,
                           const String &KeyWords, const String &Creator, const bool PDFA,
                           const bool MRC, const int32_t JPEGQuality, const int32_t JP2Quality) {
    // Packs the texts into one metadata record and goes through the PDFA overload, so the
    // documents are built in one place.
    return CreatePDF(SourceFiles, TargetFile,
                     GetFileMetaDataRecord(Title, Author, Subject, KeyWords, Creator), PDFA, MRC,
                     JPEGQuality, JP2Quality);
}

// ---- Searchable PDF ----

bool TnvImaging::CreateReadablePDF(const TStringList &SourceFiles, const String &TargetFile,
                                   const TnvTextObjectsPages &OCRPages,
                                   const TnvFileMetaData &FileMetaData, const bool PDFA,
                                   const int32_t BookmarkLength, const String &NestedName,
                                   const bool MRC, const int32_t JPEGQuality,
                                   const int32_t JP2Quality) {
    TnvFiles::CreatePath(TargetFile);
    refuseTargetAmongSources(SourceFiles, TargetFile);
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    // The 1 is the number conformanceCode gives for level 1a, whereas the PDFA flag of CreatePDF
    // leads to 1b.
    check(PDFA ? pdf->NewPDF_3(1) : pdf->NewPDF());
    // Takes the place of the try block in CreatePDF. It is declared after pdf and so closes the
    // document before that object is released, on success and on an exception alike.
    OpenDocument closer(*pdf);

    SetPDFMetaData(*pdf, FileMetaData);
    // A negative JP2Quality selects the JPEG setting; otherwise JPEGQuality is ignored. Only one
    // of the two qualities is ever set.
    if (JP2Quality < 0) {
        pdf->SetCompressionForColorImage(3);
        pdf->SetJpegQuality(JPEGQuality);
    } else {
        pdf->SetCompressionForColorImage(5);
        pdf->SetJpeg2000Quality(JP2Quality);
    }
    // Added once for the document; the returned resource name is used for the text on every page.
    const String font = pdf->AddTrueTypeFontU_2(u"Arial", false, false, true, true);
    checkResName(*pdf, font);
    const bool nested = TnvStrings::IsNotEmptyW(NestedName, true);

    for (int i = 0; i < SourceFiles.Count(); ++i) {
        const String name = SourceFiles[i];
        if (!IsImage(name))
            invalidFileType(name);
        ImageIds ids(*img);
        // Each source gives exactly one page, a TIFF included. That keeps the list index, the
        // index into OCRPages and the page number (i + 1) in step, which the text and the
        // bookmarks rely on.
        const int32_t id = checkId(*img, img->CreateGdPictureImageFromFile(name));
        ids.Ids.push_back(id);
        checkResName(*pdf, MRC ? pdf->AddImageFromGdPictureImage_2(id, false, true, 2)
                               : pdf->AddImageFromGdPictureImage(id, false, true));
        const int32_t page = i + 1;
        // The new page must be the current one before its size is read and text is drawn on it.
        check(pdf->SelectPage(page));
        const double width = pdf->GetPageWidth(), height = pdf->GetPageHeight();
        check(pdf->SetTextMode(3));

        // A page without recognised text keeps its image only.
        String title;
        if (size_t(i) < OCRPages.size()) {
            const TnvTextObjectsPage &ocr = OCRPages[size_t(i)];
            // Width and Height are divisors below, so a page with zones needs both above 0. A page
            // without zones may have any size.
            if (!ocr.Zones.empty() && (ocr.Width <= 0 || ocr.Height <= 0))
                throw EImagingError(u"invalid size of the recognised page " +
                                    Utf8ToString(std::to_string(page)));
            for (const TnvTextObjectW &t : ocr.Zones) {
                check(pdf->SetTextSize(float(t.FontSize)));
                // Converts from the pixels of the recognised page to the units of the PDF page.
                // With a page width of 600 and an OCR width of 2400, a Left of 400 becomes 100.
                // width is a double, so the division is not cut to whole numbers.
                const double x = width * t.Left / ocr.Width;
                // Zones are measured from the top, PDF pages from the bottom, hence the
                // subtraction: for a page height of 800 and an OCR height of 3200, a Bottom of 800
                // gives 800 - 200 = 600.
                const double y = height - height * t.Bottom / ocr.Height;
                // The added space separates neighbouring zones when the text is extracted or
                // searched.
                check(pdf->DrawRotatedText(font, 0, float(x), float(y), t.Text + u" "));
                // The length is tested before adding, so the title holds whole zone texts and may
                // exceed the limit by the last one. With a limit of 10, " Invoice" (8) is still
                // extended by " number" to 15, and then it stops.
                if (int64_t(title.size()) <= BookmarkLength)
                    title += u" " + t.Text;
            }
        }
        if (BookmarkLength > 0) {
            // A parent of 0 puts the bookmark at the top level. With NestedName set, each page
            // first gets an entry made of that name and the page number, and the bookmark with the
            // recognised text goes below it.
            int32_t parent = 0;
            if (nested)
                parent = checkId(*pdf, pdf->NewBookmark(0, NestedName + u" " +
                                                               Utf8ToString(std::to_string(page))));
            const int32_t action = checkId(*pdf, pdf->NewActionGoTo(0, page, 0, 0, 0, 0, 1.0f));
            const int32_t mark = checkId(*pdf, pdf->NewBookmark(parent, title));
            check(pdf->SetBookmarkAction(mark, action));
        }
    }
    check(pdf->SaveToFile(TargetFile));
    return true;
}

bool TnvImaging::CreateReadablePDF(const TStringList &SourceFiles, const String &TargetFile,
                                   const TnvTextObjectsPages &OCRPages, const String &Title,
                                   const String &Author, const String &Subject,
                                   const String &KeyWords, const String &Creator, const bool PDFA,
                                   const int32_t BookmarkLength, const String &NestedName,
                                   const bool MRC, const int32_t JPEGQuality,
                                   const int32_t JP2Quality) {
    return CreateReadablePDF(SourceFiles, TargetFile, OCRPages,
                             GetFileMetaDataRecord(Title, Author, Subject, KeyWords, Creator), PDFA,
                             BookmarkLength, NestedName, MRC, JPEGQuality, JP2Quality);
}

// ---- TIFF ----

bool TnvImaging::CreateTIFF(const TStringList &SourceFiles, const String &TargetFile) {
    TnvFiles::CreatePath(TargetFile);
    // An empty list gives false, not an exception.
    if (SourceFiles.Count() == 0)
        return false;
    refuseTargetAmongSources(SourceFiles, TargetFile);
    // A single TIFF is copied byte for byte, which keeps its pages and compression. The check
    // above has already excluded copying a file onto itself.
    if (SourceFiles.Count() == 1 && IsTIFF(SourceFiles[0]))
        return TnvFiles::CopyFile32(SourceFiles[0], TargetFile);

    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    // The SDK takes the list as one text with the names joined by "|".
    String list;
    for (int i = 0; i < SourceFiles.Count(); ++i) {
        const String name = SourceFiles[i];
        // A name containing "|" would be read by the SDK as two files, so it is refused like a
        // file of the wrong type.
        if (!IsImage(name) || name.find(u'|') != String::npos)
            invalidFileType(name);
        if (i > 0)
            list += u'|';
        list += name;
    }
    checkFile(*img, img->TiffMergeFileList(list, TargetFile, sdk::TiffCompression::Auto));
    return true;
}

// Unlike CreateTIFF, this writes the target page by page, which gives the chance to binarise each
// page before it is added.
bool TnvImaging::CreateTIFF2(const TStringList &SourceFiles, const String &TargetFile,
                             const bool ConvertTo1BPP, const int32_t BinarizationMode) {
    // CCITT4 stores bitonal images only, so this choice goes together with the binarisation in
    // writePage; the two must not be separated.
    const uint32_t compression =
        ConvertTo1BPP ? sdk::TiffCompression::CCITT4 : sdk::TiffCompression::Auto;
    if (SourceFiles.Count() == 0)
        return false;
    TnvFiles::CreatePath(TargetFile);
    refuseTargetAmongSources(SourceFiles, TargetFile);
    SdkObject<sdk::IGdPictureImaging> single(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPictureImaging> writer(sdk::GdPictureSdk().CreateImaging());

    // The image that holds the target's first page is the target's handle; it lives until the
    // target is closed (also when a later page fails, so the file is closed and not left open).
    int32_t handle = 0;
    // Set up while handle is still 0, and has to see the value that writePage assigns later. Being
    // declared after writer, it is destroyed while writer still exists.
    imaging_detail::TiffMultiPageHandle guard{*writer, handle};

    // owner is the imaging object that loaded the image and is used to binarise it; the target
    // itself is always written through writer.
    auto writePage = [&](sdk::IGdPictureImaging &owner, int32_t id) {
        if (ConvertTo1BPP && owner.GetBitDepth(id) > 1)
            BinarizeImage(owner, id, BinarizationMode);
        if (handle == 0) {
            check(writer->TiffSaveAsMultiPageFile_2(id, TargetFile, compression, 90));
            // Assigned only after the file was opened successfully, so a failed first page leaves
            // the handle at 0.
            handle = id;
        } else {
            check(writer->TiffAddToMultiPageFile(handle, id));
        }
    };

    for (int i = 0; i < SourceFiles.Count(); ++i) {
        const String name = SourceFiles[i];
        if (IsTIFF(name)) {
            SdkObject<sdk::IGdPictureImaging> tiff(sdk::GdPictureSdk().CreateImaging());
            ImageIds ids(*tiff);
            const int32_t id = checkId(*tiff, tiff->TiffCreateMultiPageFromFile(name));
            ids.Ids.push_back(id);
            const int32_t pages = tiffPages(*tiff, id);
            for (int32_t p = 1; p <= pages; ++p) {
                if (pages > 1)
                    check(tiff->TiffSelectPage(id, p));
                // When the target's first page came from this TIFF, id is the handle as well, and
                // its remaining pages are added from that same image.
                writePage(*tiff, id);
            }
            if (handle == id)
                ids.Ids.clear(); // the handle's image is released with the handle
        } else {
            ImageIds ids(*single);
            const int32_t id = checkId(*single, single->CreateGdPictureImageFromFile(name));
            ids.Ids.push_back(id);
            writePage(*single, id);
            // The same handover as for a TIFF. It can happen for the first image written; the
            // images of later sources are released at the end of their turn.
            if (handle == id)
                ids.Ids.clear();
        }
    }
    // Set before the explicit close, so that the guard does not close the file a second time if
    // the check on the next line raises.
    guard.Closed = true;
    check(writer->TiffCloseMultiPageFile(handle));
    return true;
}

} // namespace nv
