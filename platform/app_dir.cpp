/*
 * Decides and creates the program's data folder: ChooseAppDir applies the rule to a program folder
 * and environment, ProgramDir supplies the running program's folder, and AppDir computes the
 * result once into a function-local static that SetAppDir can overwrite, each creating the folder
 * with MakeFolders.
 */
#include "platform/app_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quillon {

namespace {

// Adds a "/" only when missing: "" becomes "/", and "a/" stays as it is.
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Creates each prefix that ends before a "/", then the whole path: "/a/b" tries "/a", then "/a/b".
// EEXIST from a concurrent creator still counts as success.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty() || IsDirectory(partial)) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(path);
}

std::string ProgramDir() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // A failed readlink gives "./"; readlink writes no terminator, so the length n bounds the
  // string.
  if (n <= 0) return WithSlash(".");
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  // Keeps everything up to the last "/": "/opt/q/bin/quillon" gives "/opt/q/bin/".
  return WithSlash(path.substr(0, path.rfind('/')));
}

std::string ChooseAppDir(const std::string& programDir, const char* xdgDataHome, const char* home) {
  // A program installed under /usr is a system-wide install even when root could write there:
  // its users' data never goes beside the shared program files.
  const bool systemInstall = programDir.rfind("/usr/", 0) == 0;
  if (!systemInstall && ::access(programDir.c_str(), W_OK) == 0) return WithSlash(programDir);
  std::string base;
  // Only an absolute XDG_DATA_HOME is used; otherwise it is $HOME/.local/share, or
  // /tmp/.local/share when HOME is unset or empty.
  if (xdgDataHome && *xdgDataHome == '/') {
    base = xdgDataHome;
  } else {
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return WithSlash(WithSlash(base) + "Quillon");
}

namespace {
std::string& AppDirValue() {
  static std::string dir;
  return dir;
}
}  // namespace

const std::string& AppDir() {
  std::string& dir = AppDirValue();
  // An empty value means the folder has not been computed yet.
  if (dir.empty()) {
    dir = ChooseAppDir(ProgramDir(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    MakeFolders(dir.substr(0, dir.size() - 1));
  }
  return dir;
}

void SetAppDir(const std::string& dir) {
  AppDirValue() = WithSlash(dir);
  MakeFolders(AppDirValue().substr(0, AppDirValue().size() - 1));
}

}  // namespace quillon
