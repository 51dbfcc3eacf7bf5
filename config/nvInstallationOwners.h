// Who controls an installation. A program of the installation takes the code it runs (the
// script nodes of the system database), the paths it writes (the registry's "Path", the data
// link's Data Source) and the libraries it loads (the data link's ODBC driver) from the
// registry folder, the installation's folder, its cfg/ with the data link, and the system
// database: whoever may change one of them decides what the program does, with the program's
// rights. So before a program reads anything there, each of them must belong to the user the
// program runs as or to root, and be writable by no other user; otherwise the program does not
// start, and says in one line which place fails, whose it is, and how to run it as that user.
//
// The rule for one place holds along its whole path from "/": every folder on the way and the
// place itself belong to root or to the running user, and no other user may write them (by
// the mode's bits for others, by the group's when the group holds another user than root and
// the running user, as a member or as its primary group, or by an entry of an access list). A
// folder on the way that others may write is accepted when it is sticky (/tmp): there only
// the owner of a name may replace it. A symbolic link on the way is followed as
// platform/nvHeldFolder.h follows one (link_may_be_followed: the link and its folder belong to
// root or the running user), and what it names is checked in turn. A place that is not there
// passes (nothing is read from it), unless another user could make it.
#pragma once

#include <string>
#include <vector>

namespace nv {

// A file or folder a program takes something from, and what it is called in a refusal ("the
// data link").
struct OwnedPlace {
    std::string Path;
    std::string What;
};

struct InstallationOwners {
    InstallationOwners() = delete;

    // The places a program's start checks, in this order: the registry folders and files
    // (NORVIK_REGISTRY, else /etc/norvik/ and the user's), the installation folder with its
    // cfg/ and data link, the ODBC driver library the data link names by its path, the folder
    // and files of the SQLite database the data link names (a server database is reached
    // through the data link alone), and More.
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
    // (without the program's name): the place, its owner or who else may write it, and what
    // to do: the command that runs the program as that owner (runuser -u <owner> -- ...), or
    // the change of mode that shuts the others out. Empty when every place passes. A registry
    // that cannot be read ends the check there (the program says why itself).
    static std::string Problem(const Request &R);

    // The line for one place alone, without a command (the set-up program's example files).
    static std::string PlaceProblem(const OwnedPlace &Place);
};

} // namespace nv
