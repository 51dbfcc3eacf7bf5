// Helpers shared by the files of the queue tools (document XML, JSON, lists and files); the
// regular-file opening and the blob file names serve the queue manager and the hub's blob
// store as well.
#pragma once

#include "foundation/nvBase.h"
#include "queue/nvQueueManager.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

namespace nv::queue_docs {

// A text as the document XML and lists write it: through the XML character filter, so that
// what is written always parses.
std::string xml_text_of(const String &Text);
// Sets the attribute Name of N to Value, filtered as xml_text_of.
void xml_attr(pugi::xml_node N, const char *Name, const String &Value);
// Appends Value, filtered as xml_text_of, as the text of N (nothing when that is empty).
void xml_text(pugi::xml_node N, const String &Value);

// True when the untrimmed buffer names an existing file: it begins with "/" and the
// extension of its name, lower-cased, is exactly Extension (".xml", ".json"). Path receives
// the name.
bool buffer_names_file(const AnsiString &Buffer, std::u16string_view Extension, String &Path);

// The most blobs one document may hold: the document readers refuse more, so that a small
// file cannot make millions of blob rows and files.
inline constexpr size_t MaxDocumentBlobs = 100'000;

// Raises when Count exceeds MaxDocumentBlobs: "document exceeds 100000 blobs".
void check_blob_count(size_t Count);

// The whole content of FileName, opened only when it is a regular file and no symbolic link at
// all, nor a file of holes for the most part (platform::open_dropped_file with O_NOFOLLOW): a
// link planted under a blob's name cannot make another file the blob, a sparse file is not
// copied or read into memory whole. False with errno set (EINVAL: not a regular file; ELOOP: a
// symbolic link; EFBIG: a sparse file).
bool load_regular_file(const String &FileName, AnsiString &Data);
// The whole content of the document file FileName a caller named (a document XML or JSON, also
// in an inbox other users may write), opened by the held-folder rule: a symbolic link only
// where no other user could have planted it, a FIFO, a device or a folder refused unopened, a
// sparse file refused as load_regular_file refuses it.
// Raises "document file " + FileName + " not read (" + why + ")".
AnsiString load_document_file(const String &FileName);
// Copies the file Source, opened as load_regular_file opens it, into the open file Fd.
bool copy_regular_into(int Fd, const String &Source);

// Creates a new file Folder + Base + Ext, or Base + "-" + n + Ext when that name is taken,
// never replacing an existing file, and Fill writes its content. Returns the path. A taken
// name does not cost one open per number taken: the next number is remembered per name, and
// where others took numbers the first free one after them is found in about 2 log2(count)
// look-ups. Raises "cannot create " + path + " (" + reason + ")" when no file can be created,
// and Failure + path + " (" + reason + ")" when Fill fails (the new file then removed);
// Fill's exceptions pass on.
String create_new_file(const String &Folder, const String &Base, const String &Ext,
                       const std::function<bool(int)> &Fill, const String &Failure);

// The folders of referenced blob files: the document's folder (empty: the current folder),
// then TempFolder, the installation's temporary folder, but only while it belongs to the
// running user and no other user may write in it (a shared temporary folder such as /tmp is
// never looked in: whatever another user put there must not become a document's blob). A
// blob is found by its exact name only, and only as a regular file, never a symbolic link (it
// could lead out of the folder).
class ReferenceFolders {
public:
    ReferenceFolders(String DocFolder, String TempFolder);
    // The file of Name; empty when none is found.
    String find(const String &Name);

private:
    String doc_, temp_;
    bool tempLooked_ = false; // whether temp_ was judged yet (when first needed)
};

// The completion of a blob read from a document: extension from the MIME type and MIME type
// from the extension when missing, the reference resolved to a file (LoadBlobRefs) and loaded
// (LoadBlobRefData), the size. Raises with the reference texts; the composed reference name
// is refused when it could leave its folder.
void complete_read_blob(TnvBlob &Blob, ReferenceFolders &Folders, bool LoadBlobRefs,
                        bool LoadBlobRefData);

// The bytes to embed for a blob: BlobData, or the whole file BlobLink names. Raises "blob
// stream exception of file " + BlobLink when it cannot be read.
void blob_bytes(const TnvBlob &Blob, AnsiString &Storage, std::string_view &Bytes);

// The record normalisation before writing: fields from MetaDataBuffer when empty, subject
// when empty, the key hash. The table is completed by complete_table.
void normalise_fields(TDocumentQueueRecord &Rec);
// The table from MetaTableDataBuffer when it has no rows.
void complete_table(TDocumentQueueRecord &Rec);

// Writes Data to FileName through a hidden temporary beside it renamed into place
// (platform::replace_file); the folders are created first. Raises "streaming to file " + FileName +
// " failed (" + the step, the file it worked on and the system's reason + ")". Temporaries of saves
// older than an hour (a runner killed while saving) are removed from the folder. With CreateZip
// the bytes are added, under the file's name, to the zip of FileName's name with its extension
// changed to ".zip", in the same folder (ReplaceZip, system/nvZipArchive.h).
void save_document_file(const String &FileName, const AnsiString &Data, bool CreateZip = false);

// An AnsiString field (ids, language) as text and back.
String ansi_text(const AnsiString &s);
AnsiString text_ansi(const String &s);

} // namespace nv::queue_docs
