// The program's data folder: where the settings, tables, received faxes and logs live.
#pragma once

#include <string>

namespace quillon {

// The folder of the program file when it is writable (a portable install or a build tree),
// else $XDG_DATA_HOME/Quillon/ (by default ~/.local/share/Quillon/), created when missing.
// Always ends in "/". Computed at the first call.
const std::string& AppDir();

// Puts the data folder elsewhere (a "/" is added when missing); for tests, which each need a
// folder of their own, and for tools that work on another copy's data. Call it before any
// code has taken AppDir() for the data it keeps.
void SetAppDir(const std::string& dir);

// The rule behind AppDir, for a given program folder and environment.
std::string ChooseAppDir(const std::string& programDir, const char* xdgDataHome, const char* home);

// The folder of the running program file, ending in "/".
std::string ProgramDir();

// Creates a folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace quillon
