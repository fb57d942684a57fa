// Scan lines move through the fax document code as rows: a reader or decoder gives each row to
// a sink, which may be a scaler, a coder, a bitmap being built or a file writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Rows are packed eight pixels a byte, the leftmost pixel in the most significant bit, 1 black.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Takes one row of `bytes` bytes. False asks the producer to stop after this row.
  virtual bool PutLine(const std::uint8_t* row, std::size_t bytes) = 0;
};

// Gives rows one after another until it has none.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next row, valid until the next call; nullptr when there are no more.
  virtual const std::uint8_t* NextLine() = 0;
  // Pixels in every row.
  virtual int LineWidth() const = 0;
};

}  // namespace quillon
