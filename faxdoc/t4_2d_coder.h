// The T.4 two-dimensional (MR) and T.6 (MMR) coders, in the bit order of fax data: the first
// bit of the stream is the least significant bit of the first byte.
//
// Both code a row against the row above it (the reference row) by the positions where the
// colour changes. MR starts every row with an EOL and a tag bit, and codes one row in K
// one-dimensionally so that a damaged row spoils at most K rows; MMR has no EOLs, codes every
// row two-dimensionally, and starts against an imaginary white row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

enum class T4Coding : std::uint8_t { kMR, kMMR };

namespace t4 {

// The widest row the two-dimensional coders take.
inline constexpr int kMaxRowPixels2D = 4096;

// The positions in a row where the colour changes, the row starting white; writes them to
// `changes` and three copies of `width` after them, and returns how many there are. `changes`
// holds at least width + 4 entries.
int RowChanges(const std::uint8_t* row, int width, int* changes);

// The row (width + 7) / 8 bytes long whose colour changes at the `count` positions given.
void ChangesToRow(const int* changes, int count, int width, std::uint8_t* row);

}  // namespace t4

class T4Encoder2D {
 public:
  // `k` is the number of rows from one one-dimensional row to the next in MR (2 at normal
  // resolution, 4 at fine); MMR ignores it. `width` is 1 to t4::kMaxRowPixels2D.
  T4Encoder2D(T4Coding coding, int width, int k);
  T4Encoder2D(const T4Encoder2D&) = delete;
  T4Encoder2D& operator=(const T4Encoder2D&) = delete;

  // The most bytes that EncodeRow or Finish writes.
  std::size_t MaxRowBytes() const;

  // Codes the next row of the page ((width + 7) / 8 bytes, pixels past the width ignored) and
  // writes the whole bytes coded so far to `out`; fewer than 8 bits wait for the next row.
  // Returns the bytes written.
  std::size_t EncodeRow(const std::uint8_t* row, std::uint8_t* out);

  // Ends the page: RTC (six EOLs with tag bit 1) in MR, EOFB (two EOLs) in MMR, then 0 bits to
  // the byte boundary. The encoder is then ready for a new page. Returns the bytes written.
  std::size_t Finish(std::uint8_t* out);

 private:
  void Put(std::uint32_t bits, int length);
  void PutRun(int colour, int run);
  void Code1D(const int* changes, int count);
  void Code2D(const int* changes, const int* reference);
  std::size_t Flush(std::uint8_t* out);

  T4Coding coding_;
  int width_;
  int k_;
  int row_ = 0;
  std::uint64_t acc_ = 0;  // pending bits, the first in bit 0
  int count_ = 0;
  std::uint8_t* out_ = nullptr;
  int* current_;
  int* reference_;
  int changesA_[t4::kMaxRowPixels2D + 4];
  int changesB_[t4::kMaxRowPixels2D + 4];
};

}  // namespace quillon
