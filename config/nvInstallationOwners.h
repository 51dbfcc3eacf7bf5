// Who controls an installation. A program of the installation takes the code it runs (the
// script nodes of the system database, script files, the imaging module, OCR data), the paths
// it writes (the registry's "Path", the data link's Data Source) and the libraries it loads (the
// data link's ODBC driver) from the registry folder, the installation's folder tree, its cfg/
// with the data link, the system database, the program's own folder and the files its command
// line and ini file name: whoever may change one of them decides what the program does, with
// the program's rights. So before a program reads anything there, each of them must belong to
// the user the program runs as or to root, and be writable by no other user; otherwise the
// program does not start, and says in one line which place fails, whose it is, and what to do.
//
// The rule for one place holds along its whole path from "/": every folder on the way and the
// place itself belong to root or to the running user, and no other user may write them (by
// the mode's bits for others, by the group's when the group holds another user than root and
// the running user, as a member or as its primary group, or by an entry of an access list). A
// folder on the way that others may write is accepted when it is sticky (/tmp): there only
// the owner of a name may replace it. The path is walked as the door walks it
// (platform::walk_path): a symbolic link is followed only as its link rule allows, and what it
// names is judged in turn. A place that is not there passes (nothing is read from it), unless
// another user could make it. What cannot be judged is refused: more than 40 links on the way
// (SQLite follows more than the kernel does), a relative place when the current folder cannot
// be found, a tree of more entries or folders deeper than the walk looks at.
//
// A run as root, or over an installation whose folder belongs to another user than the one it
// runs as, judges the whole tree below the installation folder so, entry by entry, except the
// spool folders (SpoolFolders): there another user may write, and what they hold is only ever
// data that the program handles through the door for files (platform/nvHeldFolder.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nv {

// A file or folder a program takes something from, and what it is called in a refusal ("the
// data link").
struct OwnedPlace {
    std::string Path;
    std::string What;
    // A folder judged with everything below it (a folder of OCR data: each file is taken).
    bool Tree = false;
};

struct InstallationOwners {
    InstallationOwners() = delete;

    // The folders below the installation folder that another user may write, each relative to
    // it and ending with "/": the log folder, the run records, the queue's and the hub's blob
    // files. Their trees are not judged, and nothing in them is ever taken as code or
    // configuration.
    static const std::vector<std::string> &SpoolFolders();
    // Entries of a judged tree looked at, at most, and folders nested at most: beyond them the
    // tree is not judged and the program does not start.
    static constexpr size_t kMaxTreeEntries = 100000;
    static constexpr size_t kMaxTreeDepth = 64;

    // The places a program's start checks, in this order: the registry folders and files
    // (NORVIK_REGISTRY, else /etc/norvik/ and the user's), the installation folder with its
    // cfg/ and data link, for an ODBC data link the driver manager's lists (the system's and
    // the user's) and what loads code named by a path (each Driver of the string, the driver
    // library the lists give for a driver's name or a DSN, a plugin folder), the folder and
    // files of the SQLite database the data link names (a server database is reached through
    // the data link alone), the installation's whole tree (for a run as root or over another
    // user's installation), and More.
    struct Request {
        // The program's command line, its name first: the command of the refusal.
        std::vector<std::string> CommandLine;
        // The installation folder; empty: the one the registry names (TnvNorvik::GetSysPath),
        // or none without RegistryInstallation.
        std::string SystemFolder;
        bool RegistryInstallation = true;
        // The data link; empty: cfg/nvsyscfg.udl of the installation folder.
        std::string DataLink;
        std::vector<OwnedPlace> More;
    };

    // The first place of the request that another user controls or may change, as one line
    // (without the program's name, control characters of paths escaped): the place (its path
    // absolute), its owner or who else may write it, and what to do: for the installation's
    // own owner the command that runs the program as that user (runuser -u <owner> -- ..., its
    // paths absolute); otherwise what to give to root or remove, or the change of mode that
    // shuts the others out. Empty when every place passes. A registry that cannot be read ends
    // the check there (the program says why itself).
    static std::string Problem(const Request &R);
    // The places alone (a script file, an ini file a program is about to read), judged and said
    // as Problem judges and says them; CommandLine as in Request.
    static std::string PlacesProblem(const std::vector<OwnedPlace> &Places,
                                     const std::vector<std::string> &CommandLine);

    // The line for one place alone, without what to do (the set-up program's example files).
    static std::string PlaceProblem(const OwnedPlace &Place);
};

} // namespace nv
