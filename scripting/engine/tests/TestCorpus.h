// Helpers of the script corpus tests: reading a script file, listing a corpus folder, and
// running an engine while collecting what the script prints.
#pragma once

#include "scripting/engine/Engine.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nv::engine {

// The file's bytes (empty when it cannot be read).
std::string ReadTestFile(const std::filesystem::path &p);
// The names (without extension) of the files in dir ending in ext (".pas"), sorted.
std::vector<std::string> CorpusNames(const std::filesystem::path &dir, const std::string &ext);
// Adds every file of dir as a unit named after the file, in the given dialect.
void AddUnitsFrom(Engine &e, const std::filesystem::path &dir, ScriptLanguage lang);
// Runs the engine's script with Output collected line by line. A result that is not empty is
// printed as "Result: value"; a ScriptError ends the output with "Error (row:col): message".
std::string ExecuteCollectingOutput(Engine &e);

} // namespace nv::engine
