// TnvFiles: paths, folders, file contents and times, copying and moving, MIME types, zip
// archives and secure deletion. Paths use "/"; "\" is accepted on input as a separator too.
// A folder path ends with "/". Attributes map to mode bits (read-only = no write bit of the
// owner, hidden = name starts with a dot).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"

#include <cstdint>

namespace nv {

// What a copy or move does when the destination already exists.
enum TnvEXISTS_MODE : uint8_t {
    IF_SAME_DO_NOTHING = 0,
    OVERWRITE = 1,
    UNIQE_FILENAME = 2,
    IF_NOT_SAME_USE_UNIQUE_FILE_NAME = 3
};

struct TnvFiles {
    TnvFiles() = delete;

    // ---- Paths and names ------------------------------------------------------------------
    // Path trimmed, with "/" appended unless it ends with "/" or "\"; empty stays empty.
    static String CheckPathExt(const String &Path);
    // Path trimmed, with one trailing "/" or "\" removed.
    static String ErasePathExt(const String &Path);
    // Extension trimmed with a leading "." (added when missing), lower-cased on request;
    // empty stays empty.
    static String CheckFileExtension(const String &Extension, const bool ToLowercase);
    // The file-name part without its extension ("a.b.pdf" gives "a.b").
    static String ExtractPureFileName(const String &Path);
    // The text from the last "." anywhere in FilePath; the whole text when there is none.
    static String GetFileExtention(const String &FilePath);
    // Str without the characters 0-31, 127 and " * / : < > ? \ |; longer than 256 characters
    // it is cut to 256 keeping its extension.
    static String ConvertToFileName(const String &Str);
    // Path shortened to fewer than Maxlen characters by ".../" in place of middle folders.
    static String ShortPath(const String &Path, int32_t Maxlen);
    // There are no 8.3 names here: an existing path is its own short form; a missing one
    // raises "unable to determine short path name from " + SLongName.
    static String GetShortDOSPath(const String &SLongName);
    // InPath with its default placeholders replaced; CheckPathExt applied on request.
    static String BuildPathStr(const String &InPath, bool CheckPathSuffix,
                               const String &UserName = {}, const String &HostName = {});
    // File-name parts equal, ignoring case; the second may hold "*" and "?".
    static bool EqualsFileName(const String &PathWithoutMask, const String &PathPossibleWithMask);
    // Stem + Tail, Stem shortened by whole characters from its end where the last part of the
    // path (after the last "/" or "\\") would hold more than NAME_MAX bytes in UTF-8: a number
    // added to a name that is long already (a hot folder's file of 255 bytes) still names a file.
    static String FitFileName(const String &Stem, const String &Tail);
    // A path near Destination that names no existing file (base + Separator + n + extension,
    // then a time stamp as the fallback; base shortened by FitFileName). Reserves nothing.
    static String GetFreeFileName(const String &Destination, const uint32_t MaxRetry = 99999999,
                                  const String &Separator = u"-", const bool AlwaysAddId = false,
                                  const bool WithLeadingZero = false);
    // Creates an empty file "~XXXX.tmp" in TempDirectory (it stays) and returns
    // "~XXXX000." + Ext beside it. Raises the system's message when the folder is unusable.
    static String CreateUniqueFilename(const String &TempDirectory, const String &Ext);
    // A free file name in the folder of Destination made from the pure names of the listed
    // files whose extension is in ValidExtensions ("Document" when none is).
    static String DetermineNewFilename(const String &Destination, TStringList &FileList,
                                       const String &ValidExtensions, String NewExtension,
                                       int32_t MaxFilenameLength, int32_t MaxFinalLength);

    // ---- Folders --------------------------------------------------------------------------
    // The temporary folder ($TMPDIR or /tmp) with trailing "/".
    static String GetTempPath();
    // The local application-data folder (XDG data home) + "Temp/" (neither tested nor
    // created).
    static String GetUserTempPath();
    // The folder that stands for the Windows folder (TnvWin32::GetWindowsDirectory), with "/".
    static String GetWinPath(const bool UserSpecific);
    // The path of a special folder by its CSIDL number without trailing "/"; empty when unknown.
    static String GetSpecialFolder(int32_t Folder);
    // Creates the folder part of Path with its parents. With CheckExistence an existing folder
    // gives true; without it only a new creation of the folder itself gives true. A symbolic
    // link on the way is followed only when no other user could have planted it
    // (platform/nvHeldFolder.h).
    static bool CreatePath(const String &Path, const bool CheckExistence = true);
    // The folder part of Path exists (a link to a folder counts).
    static bool PathExists(const String &Path);
    // Removes the folder part of Path; Recursive removes its empty subfolders first. Files are
    // never deleted; a folder holding one stays and the result is false.
    static bool DeletePath(const String &Path, const bool Recursive);
    // The folder exists and holds no entry at all (hidden ones count).
    static bool DirectoryIsEmpty(const String &Path);
    // Removes the folder when it exists and is empty (EInOutError when that fails).
    static bool DeleteDirectoryIsEmpty(const String &Path);
    // Adds the full paths (with "/") of the subfolders of the folder part of Root, depth first.
    static bool GetPathList(const String &Root, TStrings &PathList, const bool AddRoot,
                            const bool Recursive);
    // Adds the bare names of the direct subfolders of Root.
    static bool GetFlatPathList(const String &Root, TStrings &PathList);
    // Adds the subfolders of SSearchPath (ending with "/"), skipping those that contain an
    // entry of IgnorePathes (case ignored); true when ResultList is not empty afterwards.
    static bool GetSubDirs(const String &SSearchPath, TStrings &ResultList,
                           const TStrings *IgnorePathes, bool Recusive, bool AddRoot);

    // ---- Existence and locks --------------------------------------------------------------
    // A visible file (not a folder, not hidden) matches Path, which may hold a mask.
    static bool FileExists(const String &Path);
    // The file exists and cannot be opened for writing or locked exclusively.
    static bool FileIsInUse(const String &FileName);
    // Opens the existing file for writing and holds an exclusive lock on it; the handle, or
    // UINTPTR_MAX when it cannot be opened or locked.
    static uintptr_t CreateFileLock(const String &FileName);
    // Closes a handle of CreateFileLock.
    static bool ReleaseFileLock(uintptr_t Handle);

    // ---- Contents -------------------------------------------------------------------------
    // Whole file into Data; false on any error (Data is then not to be relied on).
    static bool LoadFileToString(const String &FileName, AnsiString &Data);
    static bool LoadFileToString(const String &FileName, AnsiString &Data,
                                 const uint16_t AccessMode);
    // At most MaxSize bytes from the start; MaxSize <= 0 gives empty Data and true.
    static bool LoadFileToString(const String &FileName, AnsiString &Data, int32_t MaxSize);
    // Writes (or appends) Data; with MD5Check the whole file's digest must equal MD5
    // (upper-case hex, compared exactly). False on any error; written bytes stay.
    static bool SaveStringToFile(const String &FileName, const AnsiString &Data,
                                 const bool Append = false, const bool MD5Check = false,
                                 const AnsiString &MD5 = {});
    // Appends the first file to the second; false when either is missing. I/O errors raise.
    static bool MergeFiles(const String &FirstFileName, const String &SecondFileName);
    // Creates an empty file where none is; false when one exists or creation fails.
    static bool CreateBlankFile(const String &Filename);
    // Sets the last-write time of an existing file or folder to now (two-second precision).
    static bool TouchFile(const String &FileName);

    // ---- Times (local date-times) ---------------------------------------------------------
    // Last-write time of the first match (two-second precision); 0 when none.
    static TDateTime GetFileDateTime(const String &FileName);
    // Whole minutes since the last write; 0 on any error; negative for future dates.
    static int64_t GetFileAgeInMinutes(const String &FileName);
    // Creation time (the birth time where the file system keeps one, else the last-write
    // time) or last-write time to the millisecond; EConvertError
    // "FileTime Convert Error" when nothing matches.
    static TDateTime GetFileCreationDate(const String &Fname);
    static TDateTime GetFileChangeDate(const String &Fname);
    // Creation time of the first match; 0 when none.
    static TDateTime GetCreationTimeOfFile(const String &AFileName);
    // Sets one time of an existing file or folder. A creation time cannot be set on Linux
    // file systems: ftCreation gives false.
    static bool SetFileTimesHelper(const String &FileName, const TDateTime DateTime,
                                   TFileTimes Times);
    static bool SetFileLastWriteDate(const String &FileName, const TDateTime DateTime);
    static bool SetFileLastAccessDate(const String &FileName, const TDateTime DateTime);
    static bool SetFileCreationDate(const String &FileName, const TDateTime DateTime);
    // Sets the last-write time in two-second precision.
    static bool SetFileDate(const String &FileName, TDateTime NewDate);
    // Destination's last-write time := source's creation time; false on exception.
    static bool CopyFileDateAttribute(const String &SourceFilePath,
                                      const String &DestinationFilePath);
    // Destination's times := the source's; false when the source is missing.
    static bool CopyFileAllDateAttribute(const String &SourceFilePath,
                                         const String &DestinationFilePath);

    // ---- Lists by age (each returns the number of entries it added) -------------------------
    static int32_t GetFileListByFileAgeInMinutes(const String &Path, uint32_t Minutes,
                                                 TStringList &FileList,
                                                 const TFileAge FileAge = faOlder,
                                                 const int32_t Attributes = 32,
                                                 const int32_t MaxFiles = 0);
    static int32_t GetFileListByFileAgeInDays(const String &Path, uint32_t Days,
                                              TStringList &FileList,
                                              const TFileAge FileAge = faOlder,
                                              const int32_t Attributes = 32,
                                              const int32_t MaxFiles = 0);
    static int32_t GetFileListByFileAgeBetweenInMinutes(const String &Path, uint32_t FromMinutes,
                                                        uint32_t ToMinutes, TStringList &FileList);
    static int32_t GetFileListBetweenFileAgeInDays(const String &Path, uint32_t FromDays,
                                                   uint32_t ToDays, TStringList &FileList);
    static int32_t GetFileListByFileAgeBetweenDate(const String &Path, TDateTime FromDate,
                                                   TDateTime ToDate, TStringList &FileList);

    // ---- Sizes, space, owner --------------------------------------------------------------
    static int64_t GetSizeOfFile(const String &Name);   // 0 when none or Name empty
    static int64_t GetFileSize(const String &SzFile);   // 0 when no visible file matches
    static int64_t GetFileSizeEx(const String &SzFile); // -1 when no entry matches
    // B in KiB, MiB or GiB with two decimals ("1.50").
    static AnsiString ByteToKb(int64_t B);
    static AnsiString ByteToMb(int64_t B);
    static AnsiString ByteToGb(int64_t B);
    // "1GB 512MB 0KB 0Bytes", "1000Byte".
    static String ByteToStr(int64_t B);
    // Free bytes (whole MiB with InMB) of the file system holding Path; -1 when Path does not
    // exist or is empty.
    static int64_t GetFreeDiskSpace(const String &Path, const bool InMB);
    // Owner account of a file; Domain gets the host name. False (both unchanged) on failure.
    static bool GetFileOwner(const String &FileName, String &Domain, String &Username);

    // ---- Copying, moving, deleting --------------------------------------------------------
    // Moves one file or folder; fails when Destination exists. Across file systems a file
    // is copied and verified first; the source is removed only after that succeeded.
    static bool MoveFile32(const String &Source, const String &Destination);
    // Moves every file matching Source's mask (optionally in the whole tree) below the folder
    // of Destination; number moved.
    static int32_t MoveFile32(const String &Source, const String &Destination, bool SubFolders,
                              const bool IgnoreFileAttributes, const bool DeleteSourcePaths);
    // Moves to a free name for Destination, making the source writable first.
    static bool ForceMoveFile32(const String &Source, const String &Destination);
    // Moves by the exists mode; the destination used (empty where nothing was moved).
    static String ForceMoveFile32(const String &Source, const String &Destination,
                                  TnvEXISTS_MODE ExistMode);
    // Copies one file; fails when Destination exists. The data goes to a temporary file that
    // replaces the destination only when complete; the last-write time is kept.
    static bool CopyFile32(const String &Source, const String &Destination);
    // CopyFlags 1 fails when Destination exists; 0 replaces it.
    static bool CopyFile32(const String &Source, const String &Destination, uint32_t CopyFlags);
    // An int literal (CopyFile32(a, b, 0)) means the copy flags.
    static bool CopyFile32(const String &Source, const String &Destination, int CopyFlags) {
        return CopyFile32(Source, Destination, static_cast<uint32_t>(CopyFlags));
    }
    static bool CopyFile32(const String &Source, const String &Destination,
                           TnvEXISTS_MODE ExistMode);
    // Copies every file matching Source's mask (optionally in the whole tree); number copied.
    static int32_t CopyFile32(const String &Source, const String &Destination, bool SubFolders);
    // Copies by the exists mode, comparing names and contents.
    static bool StreamCopyFile(const String &Source, const String &Destination,
                               TnvEXISTS_MODE ExistMode);
    // Copies into DestinationStartPath + Source's path (from its first separator).
    static bool StreamCopyFileKeepingPath(const String &Source, const String &DestinationStartPath,
                                          bool ErrorWhenPathToLong, TnvEXISTS_MODE ExistMode);
    static bool CopyFileKeepingPath32(const String &Source, const String &DestinationStartPath,
                                      bool ErrorWhenPathToLong, TnvEXISTS_MODE ExistMode);
    // One-way mirror of a tree; number copied. Files whose source cannot be read are never
    // deleted from the destination.
    static int32_t SyncCopyFile32(const String &Source, String Destination, bool SubFolders,
                                  bool OverWrite, bool RaiseExceptions, TStrings *ExclusionPaths);
    static bool CopyFileWithUniqueFileName(const String &SourceFilepath,
                                           const String &DestinationPath);
    static bool MoveFileWithUniqueFileName(const String &SourceFilepath,
                                           const String &DestinationPath);
    // The destination used, or empty when the move failed.
    static String MoveAndGetFileWithUniqueFileName(const String &SourceFilepath,
                                                   const String &DestinationPath);
    // Deletes matching files at least AgeInMin minutes old (0: all); number deleted.
    static int32_t DeleteFile32(const String &Source, const uint32_t AgeInMin, const bool Subfolder,
                                const bool RetainExecutables);
    // Deletes one file with up to 10 tries (100 ms apart); true when it is gone.
    static bool ForceDeleteFile(const String &Filename);
    // Moves a file into the user's trash folder (freedesktop.org layout).
    static bool MoveFileToRecycleBin(const String &SFileName);
    // Same MD5 digest of both contents. A missing file raises "file <name> not found"; a file
    // that cannot be read is never the same as another (false).
    static bool CompareFile(const String &FileOne, const String &FileTwo);
    // Same file name (case ignored) and same content. "File 1 not exists" / "File 2 not
    // exists" when the checks are on and the file is missing.
    static bool CompareFile(const String &FileOne, const String &FileTwo, bool CheckFileExistsOne,
                            bool CheckFileExistsTwo, bool CompareFileName);

    // ---- MIME types and file types --------------------------------------------------------
    // MIME type by extension: built-in table, then the registry (HKEY_CLASSES_ROOT\.ext
    // "Content Type"), then /etc/mime.types; Default when none knows it.
    static String GetMIMEType(const String &FileName, const String &Default);
    // Extension without dot for a MIME type: built-in table, then the registry's
    // ContentTypes key, then /etc/mime.types; empty when none.
    static String GetExtensionFromMimeType(const String &MimeType);
    static int32_t GetFileTypesFromPathList(TStrings &PathList, TStringList &ResultList);
    static bool FileTypeExists(TStrings &FileList);
    static bool FileTypeExists(const String &Path, TStrings &FileNameList);
    static bool GetValidFileTypesInList(const String &AFileName, TStrings &AllowedList,
                                        TStrings &IncludedFileTypes, bool IsStarReplacerAllowed);
    static bool GetFilePathesWithTypesInList(const String &AFilePath, TStrings &AllowedList,
                                             TStrings &FilePathesResult,
                                             bool IsStarReplacerAllowed);

    // ---- Zip archives ---------------------------------------------------------------------
    // Adds Data (or, when Data is empty, the file InFile) as an entry named by InFile's file
    // name. False when neither exists or on any error.
    static bool AddFileToZip(const String &InFile, const String &ZipFile, const AnsiString &Data);
    // Adds every listed file by its file name; nothing is saved when one fails.
    static bool AddFilesToZip(TStrings &InFiles, const String &ZipFile);
    // Writes the first entry to Outfile.
    static bool GetFileFromZip(const String &Outfile, const String &ZipFile);
    // Unpacks every entry below TargetPath under free names and lists each file written.
    // Entries whose names would leave TargetPath (absolute, "..") are refused: false.
    static bool GetFilesFromZip(const String &ZipFile, const String &TargetPath,
                                TStrings &ContentFiles);

    // ---- Secure deletion ------------------------------------------------------------------
    // Overwrites the file in place (RewrittenTimes passes per 64 KiB block, below 1: 7),
    // renames it RenameTimes times inside its folder, truncates and deletes it.
    static bool WipeFile(const String &SzFilename, int32_t RewrittenTimes, int32_t RenameTimes);
    // WipeFile on every entry of APath matching AFindMask, optionally in all subfolders.
    static void SecureDeleteFiles(const String &APath, const String &AFindMask, bool AWithSub,
                                  int32_t RewrittenTimes, int32_t RenameTimes);
};

} // namespace nv
