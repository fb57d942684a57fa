// A folder of its own for one test (or one test's tables), removed with everything in it
// afterwards.
#pragma once

#include <filesystem>
#include <stdlib.h>

#include <string>

namespace quillon::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Ends in "/", as the program's own folder names do.
  const std::string& Path() const { return path_; }
  // A path inside the folder.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace quillon::testing
