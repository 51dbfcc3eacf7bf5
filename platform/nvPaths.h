// Process environment and the standard folders of the user (XDG base directories).
#pragma once

#include <string>

namespace nv::platform {

// The environment variable's value; empty when it is not set.
std::string env_var(const char *name);
// The user's home folder: $HOME, else the password database; "/" when neither knows it.
std::string home_dir();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (no trailing slash).
std::string xdg_config_home();
// $XDG_DATA_HOME or ~/.local/share; $XDG_CACHE_HOME or ~/.cache (no trailing slash).
std::string xdg_data_home();
std::string xdg_cache_home();
// A user folder from ~/.config/user-dirs.dirs ("DESKTOP", "DOCUMENTS", "PICTURES", "MUSIC",
// "VIDEOS", "TEMPLATES", "DOWNLOAD", "PUBLICSHARE"); the XDG default (~/Desktop, ...) when
// the file does not name it. No trailing slash.
std::string xdg_user_dir(const std::string &which);
// The folder for temporary files: $TMPDIR when set, else /tmp (no trailing slash).
std::string temp_dir();
// The running user's own folder in it: temp_dir() + "/" + Prefix + "-" + the user's id (the
// thread's file-system user), made with mode 0700 when missing, as is a missing temp_dir() (no
// trailing slash). Other users
// may write in the system's temporary folder, so the folder is taken only when it is a folder
// (not a link) of this user, and its mode is narrowed to 0700 when it was wider. When another
// user holds that name, a new private folder made with mkdtemp (Prefix-<id>-XXXXXX) serves
// the process instead, said once on standard error. A $TMPDIR where another user could rename
// or replace what is made there (a folder on its way that is theirs, or that others may write
// without the sticky bit) is not used: /tmp serves instead, said once. Raises std::runtime_error
// when neither can be made.
std::string private_temp_dir(const std::string &Prefix);
// The full path of the running executable (from /proc/self/exe, read once); empty when
// unknown.
std::string executable_path();

} // namespace nv::platform
