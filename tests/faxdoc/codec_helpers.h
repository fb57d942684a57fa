// Helpers shared by the fax document tests: coded bit streams written as T.4 bit patterns and
// a sink that keeps every row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faxdoc/line_sink.h"
#include "faxdoc/mono_bitmap.h"
#include "faxdoc/t4_coder.h"

namespace quillon::testing {

// Builds a stream from bit patterns written as the standard writes codes ("0111" is white 2),
// packing them first bit into the least significant bit as fax data does.
class Bits {
 public:
  Bits& operator<<(const std::string& pattern) {
    for (char c : pattern) {
      if (c != '0' && c != '1') continue;
      if (count_ % 8 == 0) bytes_.push_back(0);
      if (c == '1') bytes_.back() |= static_cast<std::uint8_t>(1u << (count_ % 8));
      ++count_;
    }
    return *this;
  }
  Bits& Eol() { return *this << "000000000001"; }
  Bits& Zeros(int n) { return *this << std::string(static_cast<std::size_t>(n), '0'); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

// White 1728 (make-up 1728, then terminating 0).
inline const std::string kWhite1728 = "010011011" "00110101";

class CollectingSink : public LineSink {
 public:
  bool PutLine(const std::uint8_t* row, std::size_t bytes) override {
    rows.emplace_back(row, row + bytes);
    return static_cast<int>(rows.size()) != stopAfter;
  }
  std::vector<std::vector<std::uint8_t>> rows;
  int stopAfter = -1;
};

// The page coded as the converter writes it: a block a row, then the end-of-page block,
// concatenated without the block counts.
inline std::vector<std::uint8_t> CodePage(const MonoBitmap& page) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> line(MaxCodedLineBytes(page.Width()));
  for (int y = 0; y < page.Height(); ++y) {
    std::size_t n = T4EncodeApfLine(page.Row(y), page.Width(), line.data());
    out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n));
  }
  out.insert(out.end(), std::begin(kApfEndOfPage), std::end(kApfEndOfPage));
  return out;
}

inline MonoBitmap RowsToBitmap(const std::vector<std::vector<std::uint8_t>>& rows, int width) {
  BitmapLineSink sink(width, 1 << 20);
  for (const auto& row : rows) sink.PutLine(row.data(), row.size());
  return sink.Take();
}

}  // namespace quillon::testing
