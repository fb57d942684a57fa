// The program's data folder: where the settings, tables, received faxes and logs live.
#pragma once

#include <string>

namespace quillon {

// The folder of the program file when it is writable (a portable install or a build tree),
// else $XDG_DATA_HOME/Quillon/ (by default ~/.local/share/Quillon/), created when missing.
// Always ends in "/". Computed once.
const std::string& AppDir();

// The rule behind AppDir, for a given program folder and environment.
std::string ChooseAppDir(const std::string& programDir, const char* xdgDataHome, const char* home);

// The folder of the running program file, ending in "/".
std::string ProgramDir();

// Creates a folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace quillon
