// The program's registration point of the script interface: every area's script libraries
// join the scripter's registration order here, where all areas are visible.
#pragma once

namespace nv {

// Registers every script library of the program with the scripter (once per process; later
// calls do nothing). Call at start-up, before the first scripter is built.
void RegisterScriptLibraries();

} // namespace nv
