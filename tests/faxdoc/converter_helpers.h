// Reading back what the converter wrote, and making input files with standard tools.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "faxdoc/apf_file.h"
#include "faxdoc/mono_bitmap.h"

namespace quillon::testing {

struct DecodedPage {
  TPageHeaderRec header;
  MonoBitmap bitmap;  // the rows as coded, at the page's own resolution
};

// Every page of an APF file, decoded.
inline std::vector<DecodedPage> DecodeApf(const std::string& path) {
  std::vector<DecodedPage> pages;
  ApfReader reader;
  if (reader.Open(path) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return pages;
  }
  for (unsigned n = 1; n <= reader.Header().PageCount; ++n) {
    DecodedPage page;
    EXPECT_EQ(reader.FindPage(n, page.header), 0);
    BitmapLineSink sink(page.header.Width(), 100000);
    PageDecodeResult result;
    EXPECT_EQ(DecodeApfPage(reader, page.header, sink, result), 0);
    EXPECT_EQ(result.codingErrors, 0);
    page.bitmap = sink.Take();
    pages.push_back(std::move(page));
  }
  return pages;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names in a folder, hidden ones included, sorted: what a failed write may have left.
inline std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a shell command of the image tools; the test fails when it does.
inline void Tool(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A binary PBM file (P4), as ImageMagick writes it: 1 black, rows packed like ours.
inline MonoBitmap ReadPbm(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int width = 0, height = 0;
  in >> magic >> width >> height;
  EXPECT_EQ(magic, "P4");
  const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
  MonoBitmap bitmap(width, height);
  const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
  for (int y = 0; y < height && start + (y + 1) * stride <= bytes.size(); ++y) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start + y * stride), stride, bitmap.Row(y));
  }
  return bitmap;
}

inline int BlackInRow(const MonoBitmap& bitmap, int y) {
  int count = 0;
  for (int x = 0; x < bitmap.Width(); ++x) count += bitmap.Pixel(x, y);
  return count;
}

// The leftmost and rightmost black pixel of a row; -1 when it has none.
inline std::pair<int, int> BlackSpan(const MonoBitmap& bitmap, int y) {
  int first = -1, last = -1;
  for (int x = 0; x < bitmap.Width(); ++x) {
    if (bitmap.Pixel(x, y)) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return {first, last};
}

}  // namespace quillon::testing
