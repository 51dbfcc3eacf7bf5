// TnvFiles for scripts.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"

#include "scripting/engine/BindingTyped.h"
#include "system/nvFiles.h"

namespace nv {

namespace {

// Makes the static functions of TnvFiles callable from scripts under a class of the same name.
// Files creates the library on first use, adds the class and hands both to Files_members, which
// only fills the class; no records are needed, so the library parameter stays unused. The bindings
// are typed: the wrapper takes the function's address as a template argument, so a changed C++
// signature reaches scripts without an edit here unless the entry has a cast. Where a name has
// several signatures, AddClassMethod registers the first and AddClassMethodOverload each further
// one.
void Files_members([[maybe_unused]] engine::Library &l, engine::ClassDef &c) {
    using engine::Static;
    using engine::StaticDate;
    c.AddClassMethod(u"CheckPathExt", Static<&TnvFiles::CheckPathExt>{});
    c.AddClassMethod(u"ErasePathExt", Static<&TnvFiles::ErasePathExt>{});
    c.AddClassMethod(u"CheckFileExtension", Static<&TnvFiles::CheckFileExtension>{});
    c.AddClassMethod(u"ExtractPureFileName", Static<&TnvFiles::ExtractPureFileName>{});
    // The text is the name scripts use and is independent of the C++ name beside it. Its spelling
    // is therefore part of the script interface: correcting it would break scripts that call it,
    // while renaming only the C++ function would not.
    c.AddClassMethod(u"GetFileExtention", Static<&TnvFiles::GetFileExtention>{});
    c.AddClassMethod(u"ConvertToFileName", Static<&TnvFiles::ConvertToFileName>{});
    c.AddClassMethod(u"ShortPath", Static<&TnvFiles::ShortPath>{});
    c.AddClassMethod(u"GetShortDOSPath", Static<&TnvFiles::GetShortDOSPath>{});
    c.AddClassMethod(u"BuildPathStr", Static<&TnvFiles::BuildPathStr>{});
    c.AddClassMethod(u"EqualsFileName", Static<&TnvFiles::EqualsFileName>{});
    c.AddClassMethod(u"GetFreeFileName", Static<&TnvFiles::GetFreeFileName>{});
    c.AddClassMethod(u"CreateUniqueFilename", Static<&TnvFiles::CreateUniqueFilename>{});
    c.AddClassMethod(u"DetermineNewFilename", Static<&TnvFiles::DetermineNewFilename>{});
    c.AddClassMethod(u"GetTempPath", Static<&TnvFiles::GetTempPath>{});
    c.AddClassMethod(u"GetUserTempPath", Static<&TnvFiles::GetUserTempPath>{});
    c.AddClassMethod(u"GetWinPath", Static<&TnvFiles::GetWinPath>{});
    c.AddClassMethod(u"GetSpecialFolder", Static<&TnvFiles::GetSpecialFolder>{});
    c.AddClassMethod(u"CreatePath", Static<&TnvFiles::CreatePath>{});
    c.AddClassMethod(u"PathExists", Static<&TnvFiles::PathExists>{});
    c.AddClassMethod(u"DeletePath", Static<&TnvFiles::DeletePath>{});
    c.AddClassMethod(u"DirectoryIsEmpty", Static<&TnvFiles::DirectoryIsEmpty>{});
    c.AddClassMethod(u"DeleteDirectoryIsEmpty", Static<&TnvFiles::DeleteDirectoryIsEmpty>{});
    c.AddClassMethod(u"GetPathList", Static<&TnvFiles::GetPathList>{});
    c.AddClassMethod(u"GetFlatPathList", Static<&TnvFiles::GetFlatPathList>{});
    c.AddClassMethod(u"GetSubDirs", Static<&TnvFiles::GetSubDirs>{});
    c.AddClassMethod(u"FileExists", Static<&TnvFiles::FileExists>{});
    c.AddClassMethod(u"FileIsInUse", Static<&TnvFiles::FileIsInUse>{});
    c.AddClassMethod(u"CreateFileLock", Static<&TnvFiles::CreateFileLock>{});
    c.AddClassMethod(u"ReleaseFileLock", Static<&TnvFiles::ReleaseFileLock>{});
    // The AnsiString reference is not const, so the file's content comes back through the second
    // parameter and the bool is the only direct result. The cast must repeat the signature
    // exactly, or no function matches and the code does not compile.
    c.AddClassMethod(
        u"LoadFileToString",
        Static<static_cast<bool (*)(const String &, AnsiString &)>(&TnvFiles::LoadFileToString)>{});
    // The const before uint16_t has no effect on the function type, since C++ ignores it on
    // parameters passed by value. The cast would select the same function without it.
    c.AddClassMethodOverload(
        u"LoadFileToString",
        Static<static_cast<bool (*)(const String &, AnsiString &, const uint16_t)>(
            &TnvFiles::LoadFileToString)>{});
    // This form differs from the previous one only in the integer type of the third parameter,
    // uint16_t there and int32_t here. Both take three arguments, so the argument count alone
    // cannot tell them apart.
    c.AddClassMethodOverload(u"LoadFileToString",
                             Static<static_cast<bool (*)(const String &, AnsiString &, int32_t)>(
                                 &TnvFiles::LoadFileToString)>{});
    c.AddClassMethod(u"SaveStringToFile", Static<&TnvFiles::SaveStringToFile>{});
    c.AddClassMethod(u"MergeFiles", Static<&TnvFiles::MergeFiles>{});
    c.AddClassMethod(u"CreateBlankFile", Static<&TnvFiles::CreateBlankFile>{});
    c.AddClassMethod(u"TouchFile", Static<&TnvFiles::TouchFile>{});
    // StaticDate is chosen by the result: this function returns a point in time, whereas
    // GetFileAgeInMinutes below is bound with Static.
    c.AddClassMethod(u"GetFileDateTime", StaticDate<&TnvFiles::GetFileDateTime>{});
    c.AddClassMethod(u"GetFileAgeInMinutes", Static<&TnvFiles::GetFileAgeInMinutes>{});
    c.AddClassMethod(u"GetFileCreationDate", StaticDate<&TnvFiles::GetFileCreationDate>{});
    c.AddClassMethod(u"GetFileChangeDate", StaticDate<&TnvFiles::GetFileChangeDate>{});
    c.AddClassMethod(u"GetCreationTimeOfFile", StaticDate<&TnvFiles::GetCreationTimeOfFile>{});
    c.AddClassMethod(u"SetFileTimesHelper", Static<&TnvFiles::SetFileTimesHelper>{});
    // The functions that set file dates are bound with Static, because StaticDate depends on what
    // a function returns and not on what it takes.
    c.AddClassMethod(u"SetFileLastWriteDate", Static<&TnvFiles::SetFileLastWriteDate>{});
    c.AddClassMethod(u"SetFileLastAccessDate", Static<&TnvFiles::SetFileLastAccessDate>{});
    c.AddClassMethod(u"SetFileCreationDate", Static<&TnvFiles::SetFileCreationDate>{});
    c.AddClassMethod(u"SetFileDate", Static<&TnvFiles::SetFileDate>{});
    c.AddClassMethod(u"CopyFileDateAttribute", Static<&TnvFiles::CopyFileDateAttribute>{});
    c.AddClassMethod(u"CopyFileAllDateAttribute", Static<&TnvFiles::CopyFileAllDateAttribute>{});
    c.AddClassMethod(u"GetFileListByFileAgeInMinutes",
                     Static<&TnvFiles::GetFileListByFileAgeInMinutes>{});
    c.AddClassMethod(u"GetFileListByFileAgeInDays",
                     Static<&TnvFiles::GetFileListByFileAgeInDays>{});
    c.AddClassMethod(u"GetFileListByFileAgeBetweenInMinutes",
                     Static<&TnvFiles::GetFileListByFileAgeBetweenInMinutes>{});
    c.AddClassMethod(u"GetFileListBetweenFileAgeInDays",
                     Static<&TnvFiles::GetFileListBetweenFileAgeInDays>{});
    c.AddClassMethod(u"GetFileListByFileAgeBetweenDate",
                     Static<&TnvFiles::GetFileListByFileAgeBetweenDate>{});
    c.AddClassMethod(u"GetSizeOfFile", Static<&TnvFiles::GetSizeOfFile>{});
    c.AddClassMethod(u"GetFileSize", Static<&TnvFiles::GetFileSize>{});
    c.AddClassMethod(u"GetFileSizeEx", Static<&TnvFiles::GetFileSizeEx>{});
    c.AddClassMethod(u"ByteToKb", Static<&TnvFiles::ByteToKb>{});
    c.AddClassMethod(u"ByteToMb", Static<&TnvFiles::ByteToMb>{});
    c.AddClassMethod(u"ByteToGb", Static<&TnvFiles::ByteToGb>{});
    c.AddClassMethod(u"ByteToStr", Static<&TnvFiles::ByteToStr>{});
    c.AddClassMethod(u"GetFreeDiskSpace", Static<&TnvFiles::GetFreeDiskSpace>{});
    c.AddClassMethod(u"GetFileOwner", Static<&TnvFiles::GetFileOwner>{});
    // The short form takes source and target only and returns a bool.
    c.AddClassMethod(
        u"MoveFile32",
        Static<static_cast<bool (*)(const String &, const String &)>(&TnvFiles::MoveFile32)>{});
    // The long form returns an int32_t where the two-argument form returns a bool. A script that
    // moves from one form to the other has to adapt how it tests the result, as a number need not
    // mean success when it is nonzero.
    c.AddClassMethodOverload(
        u"MoveFile32",
        Static<static_cast<int32_t (*)(const String &, const String &, bool, const bool,
                                       const bool)>(&TnvFiles::MoveFile32)>{});
    c.AddClassMethod(u"ForceMoveFile32",
                     Static<static_cast<bool (*)(const String &, const String &)>(
                         &TnvFiles::ForceMoveFile32)>{});
    // With a TnvEXISTS_MODE as third argument the result is a String, not the bool of the
    // two-argument form. Code that tests the result as a Boolean cannot simply add the argument.
    c.AddClassMethodOverload(
        u"ForceMoveFile32",
        Static<static_cast<String (*)(const String &, const String &, TnvEXISTS_MODE)>(
            &TnvFiles::ForceMoveFile32)>{});
    // CopyFile32 has five signatures: this one with two arguments and four with three. Those four
    // differ in the type of the third parameter: uint32_t, int, TnvEXISTS_MODE or bool.
    c.AddClassMethod(
        u"CopyFile32",
        Static<static_cast<bool (*)(const String &, const String &)>(&TnvFiles::CopyFile32)>{});
    c.AddClassMethodOverload(u"CopyFile32",
                             Static<static_cast<bool (*)(const String &, const String &, uint32_t)>(
                                 &TnvFiles::CopyFile32)>{});
    // In C++ an int and a uint32_t are distinct types, so the two casts name two separate
    // functions although a small number such as 1 fits both.
    c.AddClassMethodOverload(u"CopyFile32",
                             Static<static_cast<bool (*)(const String &, const String &, int)>(
                                 &TnvFiles::CopyFile32)>{});
    // An enumeration converts implicitly to an integer if it is unscoped, so this form lies close
    // to the integer ones. Its own cast keeps it a separate entry.
    c.AddClassMethodOverload(
        u"CopyFile32", Static<static_cast<bool (*)(const String &, const String &, TnvEXISTS_MODE)>(
                           &TnvFiles::CopyFile32)>{});
    // The only CopyFile32 form that returns int32_t; the other four return bool.
    c.AddClassMethodOverload(u"CopyFile32",
                             Static<static_cast<int32_t (*)(const String &, const String &, bool)>(
                                 &TnvFiles::CopyFile32)>{});
    c.AddClassMethod(u"StreamCopyFile", Static<&TnvFiles::StreamCopyFile>{});
    c.AddClassMethod(u"StreamCopyFileKeepingPath", Static<&TnvFiles::StreamCopyFileKeepingPath>{});
    c.AddClassMethod(u"CopyFileKeepingPath32", Static<&TnvFiles::CopyFileKeepingPath32>{});
    c.AddClassMethod(u"SyncCopyFile32", Static<&TnvFiles::SyncCopyFile32>{});
    c.AddClassMethod(u"CopyFileWithUniqueFileName",
                     Static<&TnvFiles::CopyFileWithUniqueFileName>{});
    c.AddClassMethod(u"MoveFileWithUniqueFileName",
                     Static<&TnvFiles::MoveFileWithUniqueFileName>{});
    c.AddClassMethod(u"MoveAndGetFileWithUniqueFileName",
                     Static<&TnvFiles::MoveAndGetFileWithUniqueFileName>{});
    c.AddClassMethod(u"DeleteFile32", Static<&TnvFiles::DeleteFile32>{});
    c.AddClassMethod(u"ForceDeleteFile", Static<&TnvFiles::ForceDeleteFile>{});
    c.AddClassMethod(u"MoveFileToRecycleBin", Static<&TnvFiles::MoveFileToRecycleBin>{});
    c.AddClassMethod(
        u"CompareFile",
        Static<static_cast<bool (*)(const String &, const String &)>(&TnvFiles::CompareFile)>{});
    // The three extra bool parameters are told apart by position alone, so their order in the cast
    // gives no protection if the C++ function swaps their meaning: the code would still compile
    // and scripts would change behaviour.
    c.AddClassMethodOverload(
        u"CompareFile",
        Static<static_cast<bool (*)(const String &, const String &, bool, bool, bool)>(
            &TnvFiles::CompareFile)>{});
    c.AddClassMethod(u"GetMIMEType", Static<&TnvFiles::GetMIMEType>{});
    c.AddClassMethod(u"GetExtensionFromMimeType", Static<&TnvFiles::GetExtensionFromMimeType>{});
    c.AddClassMethod(u"GetFileTypesFromPathList", Static<&TnvFiles::GetFileTypesFromPathList>{});
    // The list is passed by non-const reference, so the function is able to change the script's
    // list. A const in the cast would name a different function type and not compile.
    c.AddClassMethod(u"FileTypeExists",
                     Static<static_cast<bool (*)(TStrings &)>(&TnvFiles::FileTypeExists)>{});
    c.AddClassMethodOverload(
        u"FileTypeExists",
        Static<static_cast<bool (*)(const String &, TStrings &)>(&TnvFiles::FileTypeExists)>{});
    c.AddClassMethod(u"GetValidFileTypesInList", Static<&TnvFiles::GetValidFileTypesInList>{});
    c.AddClassMethod(u"GetFilePathesWithTypesInList",
                     Static<&TnvFiles::GetFilePathesWithTypesInList>{});
    c.AddClassMethod(u"AddFileToZip", Static<&TnvFiles::AddFileToZip>{});
    c.AddClassMethod(u"AddFilesToZip", Static<&TnvFiles::AddFilesToZip>{});
    c.AddClassMethod(u"GetFileFromZip", Static<&TnvFiles::GetFileFromZip>{});
    c.AddClassMethod(u"GetFilesFromZip", Static<&TnvFiles::GetFilesFromZip>{});
    c.AddClassMethod(u"WipeFile", Static<&TnvFiles::WipeFile>{});
    c.AddClassMethod(u"SecureDeleteFiles", Static<&TnvFiles::SecureDeleteFiles>{});
}

} // namespace

// Every call returns a copy of the same shared_ptr, so callers share one library and own it
// jointly with the static variable. It therefore stays alive at least until static objects are
// destroyed at program end.
std::shared_ptr<const engine::Library> TnvToolboxScriptLibraries::Files() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvFiles");
        Files_members(*l, l->AddClass(u"TnvFiles"));
        // The move turns the pointer into one to a const library. All methods must be registered
        // before this line, as callers receive no writable access.
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
