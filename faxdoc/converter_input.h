// What the fax converter's input readers share: a byte source to read from, the geometry that
// the engine hands a reader and the reader decides on, and the reader contract itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// The raster line buffer: a reader writes one line of pixels into it, 1 black, the leftmost
// pixel in the most significant bit.
inline constexpr std::size_t kRasterBufferSize = 4096;

// Conversion options, the bits of TFaxCvtOptionsSet.
enum TFaxCvtOptions : unsigned {
  coDoubleWidth = 1,
  coHalfHeight = 2,
  coCenterImage = 4,
  coYield = 8,
  coYieldOften = 16,
};
using TFaxCvtOptionsSet = unsigned;

// Random-access bytes: a file, or memory for tests and fuzzing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads up to `length` bytes at `offset`; `got` is 0 at or past the end. 0 or an error code.
  virtual int ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length, std::size_t& got) = 0;
};

// Opens a file read-only: -2 for an empty name, the negated input/output error otherwise.
int OpenFileSource(const std::string& fileName, std::unique_ptr<ByteSource>& source);
// Bytes held by the caller, who keeps them alive.
std::unique_ptr<ByteSource> MakeMemorySource(std::span<const std::uint8_t> bytes);

// Sequential reading from a byte source through a buffer, for the run-length decoders that take
// a byte at a time.
class SequentialInput {
 public:
  SequentialInput() = default;
  void Reset(ByteSource* source, std::uint64_t start, std::uint64_t end);
  // Next byte; false at the end of the range or on a read error (see Error()).
  bool Get(std::uint8_t& byte) {
    if (next_ == filled_ && !Fill()) return false;
    byte = buffer_[next_++];
    return true;
  }
  // The next byte without taking it.
  bool Peek(std::uint8_t& byte) {
    if (next_ == filled_ && !Fill()) return false;
    byte = buffer_[next_];
    return true;
  }
  // Up to `length` bytes; fewer at the end of the range or on a read error.
  std::size_t Read(std::uint8_t* data, std::size_t length);
  std::uint64_t Position() const { return bufferStart_ + next_; }
  bool AtEnd() const { return next_ == filled_ && bufferStart_ + filled_ >= end_; }
  int Error() const { return error_; }

 private:
  bool Fill();

  ByteSource* source_ = nullptr;
  std::uint64_t end_ = 0;
  std::uint64_t bufferStart_ = 0;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The engine's settings that a reader works with, and what the reader decides at open.
struct ConvertGeometry {
  int resWidth = 1728;  // pixels a coded line
  int leftMargin = 50;
  TFaxCvtOptionsSet options = coDoubleWidth | coCenterImage | coYield;
  bool highRes = false;

  bool doubleWidth = false;
  bool halfHeight = false;
  std::size_t centerBytes = 0;  // bytes by which every raster line is shifted right

  std::int64_t bytesConverted = 0;
  std::int64_t bytesToConvert = 0;

  // The whole document's budget, set by the engine: readers that know their page count refuse
  // more pages than this at once, and readers whose work on one page can be long (drawing a
  // PDF page, decoding a JPEG's scans) give up at the deadline.
  std::size_t maxPages = SIZE_MAX;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds timeLimit{0};  // what the deadline allows the whole document

  // Images are scaled to the fax's resolution and fitted into the line (see FitImageReader):
  // the readers take images wider than the line and deliver their rows as they are.
  bool fitImages = false;
  // The widest image a reader takes.
  std::int64_t MaxImageWidth() const { return fitImages ? static_cast<std::int64_t>(kRasterBufferSize) * 8 : resWidth; }
};

// Why a document is refused for its budget, in words for the user.
std::string PagesOverBudget(std::size_t maxPages);
std::string TimeOverBudget(const ConvertGeometry& geometry);

// The current page of an image reader as an image.
struct PageImageInfo {
  std::uint32_t width = 0;  // pixels
  double xDpi = 0;          // dots per inch when the file says, else 0
  double yDpi = 0;
};

// The image readers' shared decisions on double width, half height and centring for an image
// of `width` pixels.
void DecideImageLayout(ConvertGeometry& geometry, std::int64_t width);

// Copies one image row into the raster buffer, shifted by the centring offset when the shifted
// row still fits; a row longer than the buffer is cut. Returns the bytes of the line.
std::size_t PlaceRow(std::uint8_t* raster, const std::uint8_t* row, std::size_t bytes,
                     const ConvertGeometry& geometry);

struct ReadLineResult {
  std::size_t length = 0;  // bytes of the line in the raster buffer
  bool endOfPage = false;  // no line: the page is over
  bool morePages = false;  // with endOfPage: another page follows
};

// One kind of input. The engine opens it, reads lines until a page ends without more pages,
// and closes it.
class TFaxReader {
 public:
  virtual ~TFaxReader() = default;
  // Added to an input name that has none.
  virtual std::string DefaultExtension() const = 0;
  // Opens the input; may decide double width, half height and centring, and sets the bytes to
  // convert. 0 or an error code.
  virtual int Open(const std::string& fileName, ConvertGeometry& geometry) = 0;
  // Fills the raster buffer (kRasterBufferSize bytes, white) with the next line, writing no
  // byte past the length it reports, or reports the end of the page. 0 or an error code.
  virtual int ReadLine(std::uint8_t* raster, ReadLineResult& result) = 0;
  virtual void Close() = 0;
  // Asked before each page: a reader whose pages carry their own resolution, width and layout
  // (a fax page) sets them here.
  virtual void PageFormat(ConvertGeometry& /*geometry*/) {}

  // The current page as an image: false for pages that are not images (text, fax pages, lines
  // of the application).
  virtual bool PageImage(PageImageInfo& /*info*/) const { return false; }

  // The pages of the document when the reader knows them from the start, 0 otherwise.
  virtual std::size_t PageCount() const { return 0; }

  // What is wrong with the input after a failure, in words for the user ("image of 4294967295
  // rows, but the file holds data for at most 8192"); empty when the code says all there is.
  const std::string& Problem() const { return problem_; }
  // Something the user should know about a conversion that worked, or empty.
  virtual std::string Warning() const { return {}; }

 protected:
  // Records why the input is refused; returns `code`.
  int Refuse(std::string problem, int code);

 private:
  std::string problem_;
};

}  // namespace quillon
