// Writing small APF files for the tests, in a folder of their own that goes with the fixture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "faxdoc/apf_file.h"
#include "faxdoc/mono_bitmap.h"

namespace quillon::testing {

class ApfFolder : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("apf_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A file of the given pages, each written as the converter writes it.
  std::string WritePages(const std::string& name, const std::vector<MonoBitmap>& pages, bool highRes = true) {
    std::string path = Path(name);
    TApfWriter writer;
    EXPECT_EQ(writer.Create(path), 0);
    for (const MonoBitmap& page : pages) {
      BitmapLineSource source(page);
      EXPECT_EQ(WriteApfPage(writer, source, highRes), 0);
    }
    EXPECT_EQ(writer.Close("TEST"), 0);
    return path;
  }

  static std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 protected:
  std::filesystem::path dir_;
};

// A page of `rows` rows, each white except for the pixels given for it.
inline MonoBitmap PageWithPixels(int width, int rows, const std::vector<std::pair<int, int>>& blackPixels) {
  MonoBitmap page(width, rows);
  for (auto [x, y] : blackPixels) page.SetPixel(x, y, true);
  return page;
}

}  // namespace quillon::testing
