// Document blobs of the tools: a file by name or by content in the first free entry.
#include "extraction/nvPluvexTools.h"

#include "foundation/nvCase.h"
#include "system/nvFileAttributes.h"
#include "system/nvFiles.h"

#include <limits>

namespace nv {

namespace {

// The extension of the file name with its dot; empty without one.
String blobs_extension(const String &FileName) {
    const size_t slash = FileName.find_last_of(u"/\\:");
    const size_t dot = FileName.rfind(u'.');
    // A dot before the last separator belongs to a folder: in "a.b/c" the dot at 1 lies before the
    // slash at 3, so the result is empty.
    if (dot == String::npos || (slash != String::npos && dot < slash))
        return String();
    return FileName.substr(dot);
}

// Saturates instead of wrapping: 4294967296 bytes give 4294967295, where a plain cast would give
// 0.
uint32_t blobs_size(uint64_t Size) {
    return Size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(Size);
}

} // namespace

bool TnvPluvexTools::AddBlob(const String &FileName, const String &Name, const RawByteString &Data,
                             TnvDataOrigin Origin, TnvDocumentBlobs &BlobList) {
    try {
        size_t index = 0;
        // The first inactive entry is reused before the list grows, so entries in use keep their
        // index, which RemoveBlob takes as BlobId.
        while (index < BlobList.size() && BlobList[index].Active)
            ++index;
        if (index == BlobList.size())
            BlobList.emplace_back();
        TnvDocumentBlob &blob = BlobList[index];
        blob.FileName = FileName;
        blob.Name =
            Name.empty() && !FileName.empty() ? TnvFiles::ExtractPureFileName(FileName) : Name;
        blob.Data = Data;
        blob.Origin = Origin;
        blob.Extension = UpperCaseW(blobs_extension(FileName));
        blob.MimeType = UpperCaseW(TnvFiles::GetMIMEType(FileName, String()));
        // Empty Data means a blob by name: size and attributes come from the file on disk, and a
        // negative size counts as 0.
        if (Data.empty()) {
            const int64_t size = TnvFiles::GetSizeOfFile(FileName);
            blob.Size = blobs_size(size > 0 ? static_cast<uint64_t>(size) : 0);
            const int32_t attributes = FileName.empty() ? -1 : TnvFileAttributes::Get(FileName);
            // 65535 stands for attributes that could not be had; otherwise the low 16 bits are
            // kept.
            blob.Attributes = attributes < 0 ? 65535 : static_cast<uint16_t>(attributes & 0xFFFF);
        } else {
            blob.Size = blobs_size(Data.size());
            blob.Attributes = 0;
        }
        // Set last, so an exception in the steps above leaves the entry free for the next call,
        // which overwrites its fields.
        blob.Active = true;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvPluvexTools::RemoveBlob(int32_t BlobId, TnvDocumentBlobs &BlobList) {
    if (BlobId < 0 || static_cast<size_t>(BlobId) >= BlobList.size())
        return false;
    TnvDocumentBlob &blob = BlobList[static_cast<size_t>(BlobId)];
    // The entry is freed but not erased, since erasing would shift the ids of those behind it.
    blob.Active = false;
    blob.FileName.clear();
    blob.Data.clear();
    blob.Extension.clear();
    blob.MimeType.clear();
    blob.Name.clear();
    blob.Origin = nvDO_Unknown;
    blob.Size = 0;
    return true;
}

} // namespace nv
