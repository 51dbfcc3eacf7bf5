// Where the program fills the seam sets of the areas below it (the upward calls of config/,
// scripting/ and net/), in one place.
#pragma once

namespace nv {

// Installs the program's seams: the configuration tree's service requests over the net area,
// the pictures of GetJpegIconFromFile from imaging, and remote debugging over the HTTP client
// and server. Once per process, before the first scripter is built (RegisterScriptLibraries
// calls it).
void InstallSeams();

} // namespace nv
