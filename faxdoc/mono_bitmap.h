// A monochrome bitmap: one bit a pixel, rows packed most significant bit first, 1 is black.
// The fax pages that are drawn, converted, decoded, shown and printed all pass through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "faxdoc/line_sink.h"

namespace quillon {

class MonoBitmap {
 public:
  MonoBitmap() = default;
  // All white. Negative sizes count as 0.
  MonoBitmap(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  // Bytes from one row to the next: the row's pixels rounded up to whole bytes.
  std::size_t Stride() const { return stride_; }

  std::uint8_t* Row(int y) { return bits_.data() + static_cast<std::size_t>(y) * stride_; }
  const std::uint8_t* Row(int y) const { return bits_.data() + static_cast<std::size_t>(y) * stride_; }
  std::uint8_t* Bits() { return bits_.data(); }
  const std::uint8_t* Bits() const { return bits_.data(); }

  bool Pixel(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void SetPixel(int x, int y, bool black);
  void Fill(bool black);

  // A copy stretched to the given size. Where rows or columns fall together, a pixel is black
  // when any of those it stands for is black, so thin strokes survive a reduction.
  MonoBitmap Stretched(int width, int height) const;

  friend bool operator==(const MonoBitmap&, const MonoBitmap&) = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::uint8_t> bits_;
};

// The rows of a bitmap as a line source.
class BitmapLineSource : public LineSource {
 public:
  explicit BitmapLineSource(const MonoBitmap& bitmap) : bitmap_(bitmap) {}
  const std::uint8_t* NextLine() override {
    return next_ < bitmap_.Height() ? bitmap_.Row(next_++) : nullptr;
  }
  int LineWidth() const override { return bitmap_.Width(); }

 private:
  const MonoBitmap& bitmap_;
  int next_ = 0;
};

// Collects rows of a fixed width into a bitmap; shorter rows are padded with white, longer
// ones cut. Once it holds `maxRows` rows it asks the producer to stop and takes no more.
class BitmapLineSink : public LineSink {
 public:
  BitmapLineSink(int width, int maxRows);
  bool PutLine(const std::uint8_t* row, std::size_t bytes) override;
  // The bitmap of the rows collected so far; the sink starts again empty.
  MonoBitmap Take();
  int Rows() const { return rows_; }

 private:
  int width_;
  int maxRows_;
  int rows_ = 0;
  std::vector<std::uint8_t> bits_;
};

}  // namespace quillon
