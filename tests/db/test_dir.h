// A fresh folder for one test's tables, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillon::db::testing {

class TestDir {
 public:
  // mkdtemp fills in the XXXXXX of pattern's own buffer and returns a pointer to that buffer.
  TestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-db-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    // The trailing "/" lets operator/ simply append a name: dir / "A.DBF" gives "<folder>/A.DBF".
    path_ += "/";
  }
  ~TestDir() {
    // The error_code form of remove_all keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace quillon::db::testing
