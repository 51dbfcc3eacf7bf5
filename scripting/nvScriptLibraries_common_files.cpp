// Global script functions: files, folders, ini files, hashes and zip archives.
#include "foundation/nvExceptions.h"
#include "foundation/nvStringList.h"
#include "platform/nvIniFile.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptLibraries_common_internal.h"
#include "scripting/nvScriptingSeams.h"
#include "system/nvCRC.h"
#include "system/nvFileAttributes.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::common_functions {

namespace {

// Gives scripts their file operations, from splitting paths to listing folders. Most callbacks in
// addFiles read their arguments as text and pass them to TnvFiles or a neighbouring class, while
// renaming, path splitting and the existence test for a file's age are done here. Path splitting
// accepts both slash directions, and osPath turns a script path into the UTF-8 form with forward
// slashes that the system calls and IniFile are given. Failures reach the script in two ways: some
// callbacks catch exceptions and answer with a fixed value, the others let them pass. The two list
// functions share listToArray, which returns names through an argument and their number as the
// result.
size_t lastDelimiter(const String &path) {
    return path.find_last_of(u"/\\");
}

// Keeps the trailing delimiter, so "C:\tmp\a.txt" gives "C:\tmp\". singleDestination relies on
// this when it appends a file name directly. A path without a delimiter gives an empty string.
String extractFilePath(const String &path) {
    const size_t p = lastDelimiter(path);
    return p == String::npos ? String() : path.substr(0, p + 1);
}

// A path that ends in a delimiter has an empty name, which is how singleDestination recognises a
// folder.
String extractFileName(const String &path) {
    const size_t p = lastDelimiter(path);
    return p == String::npos ? path : path.substr(p + 1);
}

// Looks for the dot in the file name alone, so "/v1.2/readme" has no extension. The dot is part of
// the result: "a.tar.gz" gives ".gz", and ".profile" is returned whole.
String extractFileExt(const String &path) {
    const String name = extractFileName(path);
    const size_t dot = name.rfind(u'.');
    return dot == String::npos ? String() : name.substr(dot);
}

// Every backslash becomes a separator, so a file whose name really contains a backslash cannot be
// reached through this.
std::string osPath(const String &path) {
    String p = path;
    for (char16_t &c : p)
        if (c == u'\\')
            c = u'/';
    return StringToUtf8(p);
}

// Renames or moves a file or folder; fails when the new name exists (never overwrites) and
// across file systems, as the Windows move call without flags does.
bool renameNoReplace(const String &oldName, const String &newName) {
    const std::string from = osPath(oldName), to = osPath(newName);
    if (from.empty() || to.empty())
        return false;
    // The kernel tests for the target and renames in a single step, so no other process can create
    // the new name in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL means that the file system does not know the flag, ENOSYS that the kernel lacks the
    // call. Other errors, such as EEXIST for an existing target or EXDEV across file systems, are
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system has no atomic no-replace rename.
    struct stat st {};
    // The order matters: the second lstat fills st with the source's data, which the folder test
    // below needs. lstat does not follow links, so a dangling symbolic link under the new name
    // also counts as existing.
    if (::lstat(to.c_str(), &st) == 0 || ::lstat(from.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        // link fails when the target exists, so a file is not overwritten even if the target
        // appeared after the lstat. If unlink then fails, the result is false and the file has
        // both names.
        if (::link(from.c_str(), to.c_str()) != 0)
            return false;
        return ::unlink(from.c_str()) == 0;
    }
    // Folders cannot be hard-linked, so they take the plain rename, and the lstat above is what
    // looks for an existing target.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// The destination of a single-file copy or move: a destination without a file-name part
// takes the source's file name.
String singleDestination(const String &source, const String &destination) {
    // "/a/x.txt" to "/b/" becomes "/b/x.txt", while "/b" is kept as a file name even if a folder
    // of that name exists. Trim makes a name of blanks count as missing.
    if (Trim(extractFileName(destination)).empty())
        return extractFilePath(destination) + extractFileName(source);
    return destination;
}

// Writes the sorted names as a zero-based Variant array (Empty when there is none) to the
// by-reference argument and returns their number, also when listing raised.
template <class Fill> void listToArray(CallContext &ctx, Fill fill) {
    // Must be declared before writeBack: locals are destroyed in reverse order, and the destructor
    // of writeBack still reads the list.
    TStringList list;
    // The work sits in a destructor so that it runs both after a normal return and while an
    // exception from fill passes through. Names collected before the exception are still
    // delivered.
    struct WriteBack {
        CallContext &ctx;
        TStringList &list;
        ~WriteBack() {
            Variant arr;
            int n = list.Count();
            try {
                if (n > 0) {
                    list.Sort();
                    // The bounds are inclusive: three names give an array from 0 to 2. Without
                    // names this is skipped, as the high bound would be -1.
                    arr = VarArrayCreate({0, n - 1}, varVariant);
                    for (int i = 0; i < n; ++i)
                        VarArrayPut(arr, Variant(list[i]), {i});
                }
            } catch (const std::exception &) {
                arr.Clear(); // runs while unwinding too: never let a second exception out
                // Keeps the returned number in step with the array, which has just been cleared.
                n = 0;
            }
            // The index is fixed, so a function using this helper must take its array as argument
            // 3 and set bit 3 in its registration.
            ctx.SetInputArg(3, std::move(arr));
            ctx.ReturnOutputArg(Variant(int32_t(n)));
        }
    } writeBack{ctx, list};
    fill(list);
}

// fn gets a const context and returns its result; setting the output is left to the wrapper. As in
// addVar1, fn is a plain function pointer and cannot capture.
void add1(Library &Lib, const char16_t *name, ResultKind kind,
          Variant (*fn)(const CallContext &ctx)) {
    Lib.AddFunction(
        name, 1, [fn](CallContext &ctx) { ctx.ReturnOutputArg(fn(ctx)); }, kind);
}

} // namespace

void addFiles(Library &Lib) {
    // ReadFileToString / LoadFileToString are one routine, as are WriteStringToFile /
    // SaveStringToFile.
    const engine::NativeFn load = [](CallContext &ctx) {
        AnsiString data;
        // A failed load drops whatever was read and returns empty text, so a script cannot tell an
        // unreadable file from an empty one by the result.
        if (!TnvFiles::LoadFileToString(strArg(ctx, 0), data))
            data.clear();
        ctx.ReturnOutputArg(ansiResult(data));
    };
    Lib.AddFunction(u"ReadFileToString", 1, load, ResultKind::String);
    Lib.AddFunction(u"LoadFileToString", 1, load, ResultKind::String);
    const engine::NativeFn save = [](CallContext &ctx) {
        // The path stays Unicode, but the contents are converted to the system code page before
        // they are written.
        ctx.ReturnOutputArg(Variant(TnvFiles::SaveStringToFile(strArg(ctx, 0), ansiArg(ctx, 1))));
    };
    Lib.AddFunction(u"WriteStringToFile", 2, save, ResultKind::Boolean);
    Lib.AddFunction(u"SaveStringToFile", 2, save, ResultKind::Boolean);
    Lib.AddFunction(
        u"SaveStringToFile2", 4,
        [](CallContext &ctx) {
            // Converted once and kept, so the MD5 is computed over the same bytes that are handed
            // over for writing.
            const AnsiString data = ansiArg(ctx, 1);
            const AnsiString md5 = TnvMD5::GetMD5FromString(data);
            ctx.ReturnOutputArg(Variant(
                TnvFiles::SaveStringToFile(strArg(ctx, 0), data, ctx.GetInputArgAsBoolean(2),
                                           ctx.GetInputArgAsBoolean(3), md5)));
        },
        ResultKind::Boolean);
    add1(Lib, u"FileExists", ResultKind::Boolean,
         [](const CallContext &ctx) { return Variant(TnvFiles::FileExists(strArg(ctx, 0))); });
    add1(Lib, u"PathExists", ResultKind::Boolean,
         [](const CallContext &ctx) { return Variant(TnvFiles::PathExists(strArg(ctx, 0))); });
    add1(Lib, u"CreatePath", ResultKind::Boolean, [](const CallContext &ctx) {
        return Variant(TnvFiles::CreatePath(strArg(ctx, 0), true));
    });
    add1(Lib, u"DeletePath", ResultKind::Boolean, [](const CallContext &ctx) {
        return Variant(TnvFiles::DeletePath(strArg(ctx, 0), true));
    });
    Lib.AddFunction(
        u"RenameFile", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(renameNoReplace(strArg(ctx, 0), strArg(ctx, 1))));
        },
        ResultKind::Boolean);
    add1(Lib, u"CreateFile", ResultKind::Boolean,
         [](const CallContext &ctx) { return Variant(TnvFiles::CreateBlankFile(strArg(ctx, 0))); });
    Lib.AddFunction(
        u"DeleteFile", 3,
        [](CallContext &ctx) {
            // Read as 64 bits and clamped, because a plain cast would wrap: -5 becomes 0 instead
            // of 4294967291, and 5000000000 becomes 4294967295 instead of 705032704.
            const int64_t age = ctx.GetInputArg(1).AsInt64();
            ctx.ReturnOutputArg(Variant(TnvFiles::DeleteFile32(
                strArg(ctx, 0), uint32_t(std::clamp<int64_t>(age, 0, UINT32_MAX)),
                ctx.GetInputArgAsBoolean(2), false)));
        },
        ResultKind::Integer);
    Lib.AddFunction(
        u"CopyFile", 3,
        [](CallContext &ctx) {
            const String source = strArg(ctx, 0), destination = strArg(ctx, 1);
            // Only an asterisk selects the mask form; a question mark alone does not. The mask
            // form gets the destination unchanged along with the third argument, and its answer is
            // returned as it is.
            if (source.find(u'*') != String::npos) {
                ctx.ReturnOutputArg(Variant(
                    TnvFiles::CopyFile32(source, destination, ctx.GetInputArgAsBoolean(2))));
                return;
            }
            // The single-file form does not use the third argument. Its success is turned into 1
            // or 0 to fit the Integer result.
            const bool ok = TnvFiles::CopyFile32(source, singleDestination(source, destination));
            ctx.ReturnOutputArg(Variant(int32_t(ok ? 1 : 0)));
        },
        ResultKind::Integer);
    Lib.AddFunction(
        u"MoveFile", 3,
        [](CallContext &ctx) {
            const String source = strArg(ctx, 0), destination = strArg(ctx, 1);
            // The same split as in CopyFile: masks go through with the destination untouched,
            // single files get their name completed and answer 1 or 0.
            if (source.find(u'*') != String::npos) {
                ctx.ReturnOutputArg(Variant(TnvFiles::MoveFile32(
                    source, destination, ctx.GetInputArgAsBoolean(2), false, false)));
                return;
            }
            const bool ok = TnvFiles::MoveFile32(source, singleDestination(source, destination));
            ctx.ReturnOutputArg(Variant(int32_t(ok ? 1 : 0)));
        },
        ResultKind::Integer);
    add1(Lib, u"ExtractFilePath", ResultKind::String,
         [](const CallContext &ctx) { return Variant(extractFilePath(strArg(ctx, 0))); });
    add1(Lib, u"ExtractFileName", ResultKind::String,
         [](const CallContext &ctx) { return Variant(extractFileName(strArg(ctx, 0))); });
    add1(Lib, u"ExtractFileExt", ResultKind::String,
         [](const CallContext &ctx) { return Variant(extractFileExt(strArg(ctx, 0))); });
    Lib.AddFunction(
        u"ReadIni", 4,
        [](CallContext &ctx) {
            const platform::IniFile ini(osPath(strArg(ctx, 0)));
            // A failed read raises here, before a value is looked up, whereas WriteIni answers
            // false.
            if (ini.read_answer().failed())
                throw Exception(Utf8ToString("ini file " + ini.read_answer().message(ini.path())));
            ctx.ReturnOutputArg(
                Variant(ini.read_string(strArg(ctx, 1), strArg(ctx, 2), strArg(ctx, 3))));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"WriteIni", 4,
        [](CallContext &ctx) {
            // Becomes true only when both the read and the save are done; save is not even called
            // when the read was not. An exception on the way leaves it false.
            bool ok = false;
            try {
                platform::IniFile ini(osPath(strArg(ctx, 0)));
                ini.write_string(strArg(ctx, 1), strArg(ctx, 2), strArg(ctx, 3));
                // An ini file that cannot be read is not written over.
                ok = ini.read_answer().done() && ini.save().done();
            } catch (const std::exception &) {
            }
            ctx.ReturnOutputArg(Variant(ok));
        },
        ResultKind::Boolean);
    add1(Lib, u"GenerateFileHash", ResultKind::String, [](const CallContext &ctx) {
        return ansiResult(TnvMD5::GetMD5FromFile(strArg(ctx, 0), 32));
    });
    add1(Lib, u"GenerateFileCRC", ResultKind::Int64, [](const CallContext &ctx) {
        return Variant(int64_t(TnvCRC::GetFromFile(strArg(ctx, 0))));
    });
    add1(Lib, u"CheckPathExt", ResultKind::String,
         [](const CallContext &ctx) { return Variant(TnvFiles::CheckPathExt(strArg(ctx, 0))); });
    Lib.AddFunction(
        u"CompareFile", 2,
        [](CallContext &ctx) {
            // False can mean that the files differ or that the comparison raised.
            bool same = false;
            try {
                same = TnvFiles::CompareFile(strArg(ctx, 0), strArg(ctx, 1));
            } catch (const std::exception &) {
            }
            ctx.ReturnOutputArg(Variant(same));
        },
        ResultKind::Boolean);
    add1(Lib, u"GetFileAgeInMinutes", ResultKind::Integer, [](const CallContext &ctx) {
        // -1 stands for no age: an empty name, a file that stat cannot find, or an exception.
        int64_t age = -1;
        try {
            const String name = strArg(ctx, 0);
            struct stat st {};
            // The file is tested first, so that TnvFiles is asked only about one that exists. stat
            // follows symbolic links, so a dangling link gives -1.
            if (!name.empty() && ::stat(osPath(name).c_str(), &st) == 0)
                age = TnvFiles::GetFileAgeInMinutes(name);
        } catch (const std::exception &) {
            age = -1;
        }
        return Variant(age);
    });
    add1(Lib, u"FileInUse", ResultKind::Boolean, [](const CallContext &ctx) {
        // Starts as true, so a check that raises reports the file as in use and a script waiting
        // for it keeps its hands off.
        bool inUse = true;
        try {
            inUse = TnvFiles::FileIsInUse(strArg(ctx, 0));
        } catch (const std::exception &) {
        }
        return Variant(inUse);
    });
    Lib.AddFunction(
        u"GetFreeFileName", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(
                TnvFiles::GetFreeFileName(strArg(ctx, 0), 99999999, strArg(ctx, 1), false, false)));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"GetJpegIconFromFile", 4,
        [](CallContext &ctx) {
            // A square picture of the file type's icon, centred or stretched, on white.
            const TnvJpegIconMaker maker = ScriptingSeams().Get(&TnvScriptingSeams::JpegIconMaker);
            const int32_t size = ctx.GetInputArgAsInteger(2);
            // Without a registered maker the && yields false, and an empty callable is not called.
            // size is passed twice, as width and height of the square.
            ctx.ReturnOutputArg(
                Variant(maker && maker(strArg(ctx, 0), strArg(ctx, 1), false, 0, 0xFFFFFF, size,
                                       size, ctx.GetInputArgAsBoolean(3))));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"SetFileAttribute", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvFileAttributes::Set(strArg(ctx, 0), ctx.GetInputArgAsInteger(1))));
        },
        ResultKind::Integer);
    add1(Lib, u"GetFileAttribute", ResultKind::Integer,
         [](const CallContext &ctx) { return Variant(TnvFileAttributes::Get(strArg(ctx, 0))); });
    add1(Lib, u"GetFileSize", ResultKind::Variant, [](const CallContext &ctx) {
        // The 64-bit value carries sizes of 2 GB and more without turning negative.
        return Variant(static_cast<long long>(TnvFiles::GetSizeOfFile(strArg(ctx, 0))));
    });
    Lib.AddFunction(
        u"AddFileToZip", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvFiles::AddFileToZip(strArg(ctx, 0), strArg(ctx, 1), AnsiString())));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"GetFileList", 4,
        [](CallContext &ctx) {
            // The arguments are read into locals before listToArray starts. Its lambda may capture
            // them by reference because it runs before that call returns.
            const String mask = strArg(ctx, 0);
            const int64_t minutes = ctx.GetInputArg(1).AsInt64();
            // 0 selects the younger files; any other number, negative ones too, selects the older
            // ones.
            const TFileAge mode = ctx.GetInputArgAsInteger(2) == 0 ? faYounger : faOlder;
            listToArray(ctx, [&](TStringList &list) {
                // The age is clamped as in DeleteFile, so a negative number of minutes counts as
                // 0.
                TnvFiles::GetFileListByFileAgeInMinutes(
                    mask, uint32_t(std::clamp<int64_t>(minutes, 0, UINT32_MAX)), list, mode, 511,
                    0);
            });
        },
        ResultKind::Integer, 0, 1u << 3);
    Lib.AddFunction(
        u"GetPathList", 4,
        [](CallContext &ctx) {
            // An exception while reading these arguments leaves argument 3 as it was; one raised
            // during the listing still replaces it.
            const String root = strArg(ctx, 0);
            const bool addRoot = ctx.GetInputArgAsBoolean(1);
            const bool recursive = ctx.GetInputArgAsBoolean(2);
            listToArray(ctx, [&](TStringList &list) {
                TnvFiles::GetPathList(root, list, addRoot, recursive);
            });
        },
        ResultKind::Integer, 0, 1u << 3);
}

} // namespace nv::common_functions
