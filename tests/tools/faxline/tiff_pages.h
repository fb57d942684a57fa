// Test pages: writing a fax TIFF with libtiff and decoding any TIFF back to raw rows, so that
// what arrives can be compared with what was sent by its pixels, not its coding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::faxline::test {

struct Page {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Bits;  // rows of Width bits, packed, 1 = black
};

// Pages of 1728 pixels with a different pattern each, coded as T.4 one-dimensional.
std::vector<Page> MakePages(int count, int height);
void WriteFaxTiff(const std::string& path, const std::vector<Page>& pages, bool fine);
// Empty when the file cannot be read.
std::vector<Page> ReadTiffPages(const std::string& path);

}  // namespace quillon::faxline::test
