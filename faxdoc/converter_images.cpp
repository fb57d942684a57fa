/*
 * Decodes monochrome PCX, multi-page DCX and BMP images, as well as rows from an in-memory bitmap
 * or from application callbacks, into raster lines for the fax coder. Each file reader opens a
 * byte source, sets the progress totals in the ConvertGeometry, settles the page layout with
 * DecideImageLayout, and then yields one row per ReadLine until endOfPage. DeliverRow inverts file
 * rows where the palette calls for it, clears their padding and places them with PlaceRow. A BMP
 * deeper than one bit is first dithered by DitherBmp into a temporary one-bit BMP, which is read
 * like any monochrome BMP and removed on Close or destruction. DCX pages are PCX images, each
 * decoded by the same PcxDecoder restarted at the page's offset.
 */
#include "faxdoc/converter_images.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "errors/errors.h"

namespace quillon {

namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads exactly `length` bytes at `offset`: -8002 when the file is shorter.
int ReadExact(ByteSource& source, std::uint64_t offset, std::uint8_t* data, std::size_t length) {
  std::size_t got = 0;
  if (const int code = source.ReadAt(offset, data, length, got); code != ecOK) return code;
  return got == length ? ecOK : ecBadGraphicsFormat;
}

// Bytes of a row at one bit a pixel, rounded up: 1728 pixels take 216 bytes and 1730 take 217.
std::size_t RowBytes(std::uint64_t width) { return static_cast<std::size_t>((width + 7) / 8); }

// Clears the bits past the image width in a row's last byte, so that padding never shows as a
// black stripe at the right edge.
void ClearPadding(std::uint8_t* row, std::size_t rowBytes, std::uint64_t width) {
  if (rowBytes == 0) return;
  const int used = static_cast<int>(width % 8);
  // For width 10, used is 2, and 0xFF00 >> 2 keeps 0xC0 of the last byte, which are its two
  // leftmost pixels.
  if (used != 0) row[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> used);
}

void Invert(std::uint8_t* row, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
}

// Starts a ReadLine: true, with the end of the page reported, once every row is read.
bool AtEndOfRows(ReadLineResult& result, std::uint64_t row, std::uint64_t rows) {
  result = {};
  result.endOfPage = row >= rows;
  return result.endOfPage;
}

// Turns a stored row into a raster line: black as 1, no padding, placed in the raster buffer.
void DeliverRow(std::uint8_t* raster, std::uint8_t* row, std::size_t rowBytes, std::uint64_t width, bool invert,
                ConvertGeometry& geometry, ReadLineResult& result) {
  // Inversion comes first so that any padding bits it turns on are then cleared.
  if (invert) Invert(row, rowBytes);
  ClearPadding(row, rowBytes, width);
  result.length = PlaceRow(raster, row, rowBytes, geometry);
}

}  // namespace

int SourceImageReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  std::unique_ptr<ByteSource> source;
  if (const int code = OpenFileSource(fileName, source); code != ecOK) return code;
  // OpenSource is each format's own opening step, and it takes ownership of the source.
  return OpenSource(std::move(source), geometry);
}

void SourceImageReader::Close() { source_.reset(); }

// ---------------------------------------------------------------------------------------------
// PCX and DCX

int PcxDecoder::Begin(ByteSource* source, std::uint64_t start, std::uint64_t end, ConvertGeometry& geometry) {
  geometry_ = &geometry;
  // The page's byte range must hold at least the header, or nothing can be read.
  if (end < start + kHeaderSize) return ecBadGraphicsFormat;
  std::uint8_t header[kHeaderSize];
  if (const int code = ReadExact(*source, start, header, kHeaderSize); code != ecOK) return code;
  const int xMin = static_cast<std::int16_t>(Le16(header + 4));
  const int yMin = static_cast<std::int16_t>(Le16(header + 6));
  const int xMax = static_cast<std::int16_t>(Le16(header + 8));
  const int yMax = static_cast<std::int16_t>(Le16(header + 10));
  // The bounds are inclusive: xMin 0 and xMax 1727 give a width of 1728.
  const int width = xMax - xMin + 1;
  const int height = yMax - yMin + 1;
  const int planes = header[65];
  bytesPerLine_ = Le16(header + 66);
  // Byte 0 must mark a PCX file, byte 2 the run-length encoding and byte 3 one bit a pixel;
  // anything else is refused.
  if (header[0] != 10 || header[2] != 1 || header[3] != 1) return ecBadGraphicsFormat;
  // Several planes of one bit each are a colour image, not a monochrome one.
  if (planes > 1) return ecBadGraphicsFormat;
  if (width < 1 || width > std::max<std::int64_t>(geometry.resWidth + 1, geometry.MaxImageWidth()) || height < 1 ||
      bytesPerLine_ == 0) {
    return ecBadGraphicsFormat;
  }
  // Painting programs often store their screen's 72 or 96 here, which is no scan's resolution.
  const int hDpi = Le16(header + 12);
  const int vDpi = Le16(header + 14);
  // Both resolutions must be at least 100 for either to be kept; otherwise both are 0, which
  // PageImage reports as unknown.
  xDpi_ = hDpi >= 100 && vDpi >= 100 ? hDpi : 0;
  yDpi_ = xDpi_ > 0 ? vDpi : 0;
  width_ = static_cast<std::uint32_t>(width);
  height_ = static_cast<std::uint32_t>(height);
  // Bit 1 is white in the usual monochrome PCX, where the header's palette is black and white
  // or left empty; a file whose palette puts white first stores black as 1 instead.
  const int first = header[16] + header[17] + header[18];
  const int second = header[19] + header[20] + header[21];
  // The first two palette entries are compared by their summed red, green and blue; a first entry
  // no brighter than the second means 1 bits are white, so rows are inverted, and equal sums count
  // the same way.
  invert_ = first <= second;
  row_ = 0;
  // A stored line holds bytesPerLine_ bytes, which may include padding past the width; only the
  // bytes the width needs are delivered, never more than a stored line holds.
  rowBytes_ = std::min(RowBytes(width_), bytesPerLine_);
  line_.assign(bytesPerLine_, 0);
  runLeft_ = 0;
  // The decoder reads only within [start + header, end), which lets DCX pages share one source.
  input_.Reset(source, start + kHeaderSize, end);
  DecideImageLayout(geometry, width);
  return ecOK;
}

int PcxDecoder::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  result = {};
  // The image ends with its last row even when bytes follow: writers append a palette.
  if (row_ >= height_ || (runLeft_ == 0 && input_.AtEnd())) {
    // A read error at the end is reported as that error rather than as the end of the page.
    if (input_.Error() != ecOK) return input_.Error();
    result.endOfPage = true;
    return ecOK;
  }
  std::size_t filled = 0;
  std::uint8_t byte = 0;
  // Runs can cross line boundaries: what a run has left over stays in runLeft_ and fills the start
  // of the next line.
  while (filled < bytesPerLine_) {
    if (runLeft_ > 0) {
      const std::size_t n = std::min<std::size_t>(runLeft_, bytesPerLine_ - filled);
      std::memset(&line_[filled], runByte_, n);
      filled += n;
      runLeft_ -= static_cast<int>(n);
      continue;
    }
    if (!input_.Get(byte)) break;
    // Progress counts input bytes, matching the totals set from the file or page sizes.
    ++geometry_->bytesConverted;
    // A byte with both top bits set is a run count in its low six bits, followed by the byte to
    // repeat, so 0xC5 0x00 gives five 0x00 bytes; any other byte is a literal.
    if (byte >= 192) {
      if (!input_.Get(runByte_)) break;
      ++geometry_->bytesConverted;
      runLeft_ = byte & 63;
    } else {
      line_[filled++] = byte;
    }
  }
  if (input_.Error() != ecOK) return input_.Error();
  // The data ran out inside this line: what is left of it stays white.
  if (filled < bytesPerLine_) std::memset(&line_[filled], 0xFF, bytesPerLine_ - filled);
  ++row_;
  DeliverRow(raster, line_.data(), rowBytes_, width_, invert_, *geometry_, result);
  return ecOK;
}

int PcxReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  source_ = std::move(source);
  geometry.bytesConverted = 0;
  const std::uint64_t size = source_->Size();
  // A file no larger than the header gives a total of 0.
  geometry.bytesToConvert = size > PcxDecoder::kHeaderSize ? static_cast<std::int64_t>(size - PcxDecoder::kHeaderSize) : 0;
  return decoder_.Begin(source_.get(), 0, size, geometry);
}

int PcxReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) { return decoder_.ReadLine(raster, result); }

bool PcxDecoder::PageImage(PageImageInfo& info) const {
  info = {width_, static_cast<double>(xDpi_), static_cast<double>(yDpi_)};
  return width_ > 0;
}

int DcxReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  source_ = std::move(source);
  geometry_ = &geometry;
  const std::uint64_t size = source_->Size();
  // The signature and up to kMaxPages offsets are read in one go; a shorter file just fills fewer
  // of them.
  std::uint8_t bytes[4 + 4 * kMaxPages] = {};
  std::size_t got = 0;
  if (const int code = source_->ReadAt(0, bytes, sizeof bytes, got); code != ecOK) return code;
  if (got < 8 || Le32(bytes) != kSignature) return ecBadGraphicsFormat;
  pages_.clear();
  // A zero offset ends the list, as does the end of what was read.
  for (std::size_t i = 0; i < kMaxPages && 4 + 4 * i + 4 <= got; ++i) {
    const std::uint32_t offset = Le32(bytes + 4 + 4 * i);
    if (offset == 0) break;
    pages_.push_back({offset, 0});
  }
  if (pages_.empty()) return ecBadGraphicsFormat;
  std::vector<std::uint64_t> sorted;
  for (const Page& page : pages_) sorted.push_back(page.offset);
  std::sort(sorted.begin(), sorted.end());
  std::int64_t total = 0;
  for (Page& page : pages_) {
    // Each page runs to the next larger offset, or to the file's end for the highest; duplicate
    // offsets get the same extent.
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), page.offset);
    const std::uint64_t end = next == sorted.end() ? size : *next;
    // Every page needs at least its header inside the file.
    if (end > size || end < page.offset + PcxDecoder::kHeaderSize) return ecBadGraphicsFormat;
    page.size = end - page.offset;
    total += static_cast<std::int64_t>(page.size - PcxDecoder::kHeaderSize);
  }
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = total;
  page_ = 0;
  return decoder_.Begin(source_.get(), pages_[0].offset, pages_[0].offset + pages_[0].size, geometry);
}

int DcxReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  if (const int code = decoder_.ReadLine(raster, result); code != ecOK) return code;
  if (result.endOfPage) {
    // morePages is only set at a page end; if Begin fails for the next page, its code is returned
    // with the end already recorded in result.
    result.morePages = page_ + 1 < pages_.size();
    if (result.morePages) {
      // The next page is opened now, so that its layout is known before its first line.
      const Page& page = pages_[++page_];
      return decoder_.Begin(source_.get(), page.offset, page.offset + page.size, *geometry_);
    }
  }
  return ecOK;
}

// ---------------------------------------------------------------------------------------------
// BMP

TDitherMatrix::TDitherMatrix() {
  // Each cell's threshold is built from the low four bits of its row and column index, one bit
  // pair at a time; DitherBmp compares it with a pixel's grey level.
  for (int i0 = 0; i0 < 16; ++i0) {
    for (int j0 = 0; j0 < 16; ++j0) {
      int i = i0;
      int j = j0;
      int r = 0;
      for (int k = 0; k < 4; ++k) {
        const int a = i & 1;
        const int b = j & 1;
        r = (2 * r) | (2 * (a ^ b)) | b;
        i >>= 1;
        j >>= 1;
      }
      table_[i0][j0] = 4 * r;
    }
  }
}

namespace {

constexpr std::size_t kBmpFileHeader = 14;
constexpr std::size_t kBmpInfoHeader = 40;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitFields = 3;

// The information-header fields that DitherBmp and the reader use, read from fixed offsets after
// the 14-byte file header.
struct BmpInfo {
  std::uint32_t offBits = 0;
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top down
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
};

int ReadBmpInfo(ByteSource& source, BmpInfo& info) {
  std::uint8_t h[kBmpFileHeader + kBmpInfoHeader];
  if (const int code = ReadExact(source, 0, h, sizeof h); code != ecOK) return code;
  if (h[0] != 'B' || h[1] != 'M') return ecBadGraphicsFormat;
  // All offsets count from the start of the file; the information header begins at byte 14.
  info.offBits = Le32(h + 10);
  info.headerSize = Le32(h + 14);
  info.width = static_cast<std::int32_t>(Le32(h + 18));
  info.height = static_cast<std::int32_t>(Le32(h + 22));
  info.bitCount = Le16(h + 28);
  info.compression = Le32(h + 30);
  info.colorsUsed = Le32(h + 46);
  info.xPelsPerMeter = static_cast<std::int32_t>(Le32(h + 38));
  info.yPelsPerMeter = static_cast<std::int32_t>(Le32(h + 42));
  // The later, longer information headers begin with the same fields.
  if (info.headerSize < kBmpInfoHeader || info.width <= 0 || info.height == 0 ||
      info.height == INT32_MIN) {
    return ecBadGraphicsFormat;
  }
  return ecOK;
}

std::uint32_t AbsHeight(const BmpInfo& info) {
  // The negation is done in 64 bits, so a negative (top-down) height turns positive without
  // overflow; INT32_MIN is already refused.
  return static_cast<std::uint32_t>(info.height < 0 ? -static_cast<std::int64_t>(info.height) : info.height);
}

std::size_t StoredRowBytes(const BmpInfo& info) {
  // Stored rows are padded to whole 32-bit words: 10 pixels at 24 bits take 30 bytes and are
  // stored as 32.
  return (static_cast<std::size_t>(info.width) * info.bitCount + 31) / 32 * 4;
}

// Where the pixel rows lie, checked against the file.
int PixelRows(const ByteSource& source, const BmpInfo& info, std::uint64_t& topRow, std::int64_t& step) {
  const std::size_t stored = StoredRowBytes(info);
  const std::uint64_t height = AbsHeight(info);
  // Every row must lie inside the file, after both headers.
  if (info.offBits < kBmpFileHeader + kBmpInfoHeader || info.offBits + stored * height > source.Size()) {
    return ecBadGraphicsFormat;
  }
  // A positive height stores the bottom row first, so the top row is the last one stored and each
  // row down steps back: offBits 62 with 3 rows of 32 bytes gives topRow 126 and step -32.
  if (info.height > 0) {
    topRow = info.offBits + stored * (height - 1);
    step = -static_cast<std::int64_t>(stored);
  } else {
    topRow = info.offBits;
    step = static_cast<std::int64_t>(stored);
  }
  return ecOK;
}

struct ChannelMask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit ChannelMask(std::uint32_t m = 0) : mask(m) {
    if (mask == 0) return;
    while (!((mask >> shift) & 1)) ++shift;
    max = mask >> shift;
  }
  int Value(std::uint32_t pixel) const {
    // Scales the field to 0 to 255, so 31 of 31 gives 255; a zero mask always gives 0.
    return max == 0 ? 0 : static_cast<int>(std::uint64_t{(pixel & mask) >> shift} * 255 / max);
  }
};

class FileCloser {
 public:
  explicit FileCloser(std::FILE* f) : f_(f) {}
  ~FileCloser() {
    if (f_) std::fclose(f_);
  }
  // Closing explicitly lets the result of fclose be checked; the destructor then has nothing left
  // to close.
  int Close() {
    const int result = std::fclose(f_);
    f_ = nullptr;
    return result;
  }
  std::FILE* get() const { return f_; }

 private:
  std::FILE* f_;
};

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

}  // namespace

int DitherBmp(ByteSource& source, const std::string& outFile) {
  BmpInfo info;
  if (const int code = ReadBmpInfo(source, info); code != ecOK) return code;
  const bool palette = info.bitCount == 4 || info.bitCount == 8;
  const bool direct = info.bitCount == 16 || info.bitCount == 24 || info.bitCount == 32;
  if (!palette && !direct) return ecBadGraphicsFormat;
  // Only uncompressed pixels are dithered, or bit fields at 16 or 32 bits.
  if (info.compression != kBiRgb && !(info.compression == kBiBitFields && (info.bitCount == 16 || info.bitCount == 32))) {
    return ecBadGraphicsFormat;
  }
  // Colours as grey levels, (R + G + B) / 3.
  std::vector<int> grey;
  if (palette) {
    // A colour count of 0, or one not below the full range, means the full table for the depth: 16
    // or 256 entries.
    const std::size_t entries = info.colorsUsed != 0 && info.colorsUsed < (1u << info.bitCount)
                                    ? info.colorsUsed
                                    : (std::size_t{1} << info.bitCount);
    std::vector<std::uint8_t> table(entries * 4);
    std::size_t got = 0;
    if (const int code = source.ReadAt(kBmpFileHeader + info.headerSize, table.data(), table.size(), got);
        code != ecOK) {
      return code;
    }
    // The grey table always has the full 16 or 256 entries, so every pixel index finds one;
    // entries the file does not supply stay 0.
    grey.assign(std::size_t{1} << info.bitCount, 0);
    for (std::size_t i = 0; i < got / 4; ++i) grey[i] = (table[i * 4] + table[i * 4 + 1] + table[i * 4 + 2]) / 3;
  }
  // Default masks when no bit fields are given: 5 bits a channel for 16-bit pixels, 8 bits a
  // channel for 32-bit ones.
  ChannelMask red(0x7C00), green(0x03E0), blue(0x001F);
  if (info.bitCount == 32) {
    red = ChannelMask(0xFF0000);
    green = ChannelMask(0x00FF00);
    blue = ChannelMask(0x0000FF);
  }
  if (info.compression == kBiBitFields) {
    std::uint8_t masks[12];
    // With bit fields, the three masks follow the 40-byte information header.
    if (const int code = ReadExact(source, kBmpFileHeader + kBmpInfoHeader, masks, sizeof masks); code != ecOK) {
      return code;
    }
    red = ChannelMask(Le32(masks));
    green = ChannelMask(Le32(masks + 4));
    blue = ChannelMask(Le32(masks + 8));
  }
  std::uint64_t topRow = 0;
  std::int64_t step = 0;
  if (const int code = PixelRows(source, info, topRow, step); code != ecOK) return code;

  const std::uint32_t width = static_cast<std::uint32_t>(info.width);
  const std::uint32_t height = AbsHeight(info);
  const std::size_t storedIn = StoredRowBytes(info);
  // Output rows hold one bit a pixel, padded to 4 bytes: 1728 pixels give 216 bytes.
  const std::size_t storedOut = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  FileCloser out(std::fopen(outFile.c_str(), "wb"));
  if (!out.get()) return IoErrorCode(errno);
  std::uint8_t header[kBmpFileHeader + kBmpInfoHeader + 8] = {};
  // Pixels start after the 14-byte file header, the 40-byte information header and two 4-byte
  // palette entries, at byte 62.
  const std::uint32_t offBits = sizeof header;
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, static_cast<std::uint32_t>(offBits + storedOut * height));
  PutLe32(header + 10, offBits);
  PutLe32(header + 14, kBmpInfoHeader);
  PutLe32(header + 18, width);
  PutLe32(header + 22, height);
  // One plane, one bit a pixel, compression left 0 for none, the image size, and two colours used.
  PutLe16(header + 26, 1);
  PutLe16(header + 28, 1);
  PutLe32(header + 34, static_cast<std::uint32_t>(storedOut * height));
  PutLe32(header + 46, 2);
  // Palette: index 0 black, index 1 white.
  header[58] = header[59] = header[60] = 0xFF;
  if (std::fwrite(header, sizeof header, 1, out.get()) != 1) return IoErrorCode(errno);

  static const TDitherMatrix matrix;
  std::vector<std::uint8_t> in(storedIn);
  std::vector<std::uint8_t> row(storedOut);
  // Written bottom up: the page's last row first.
  for (std::uint32_t k = 0; k < height; ++k) {
    // y is the top-down row number, so k = 0 reads the bottom row, matching the positive height
    // written, which marks the file as bottom up.
    const std::uint32_t y = height - 1 - k;
    if (const int code = ReadExact(source, topRow + static_cast<std::uint64_t>(static_cast<std::int64_t>(y) * step),
                                   in.data(), in.size());
        code != ecOK) {
      return code;
    }
    std::fill(row.begin(), row.end(), 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      int level = 0;
      switch (info.bitCount) {
        // Even pixels take the high nibble and odd pixels the low.
        case 4: level = grey[(in[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
        case 8: level = grey[in[x]]; break;
        case 16: {
          const std::uint32_t p = Le16(&in[x * 2]);
          level = (red.Value(p) + green.Value(p) + blue.Value(p)) / 3;
          break;
        }
        case 24: level = (in[x * 3] + in[x * 3 + 1] + in[x * 3 + 2]) / 3; break;
        default: {
          const std::uint32_t p = Le32(&in[x * 4]);
          level = (red.Value(p) + green.Value(p) + blue.Value(p)) / 3;
          break;
        }
      }
      // A pixel whose grey level is above its threshold becomes a 1 bit, which the written palette
      // makes white; the rest stay black.
      if (matrix(static_cast<int>(x % 16), static_cast<int>(y % 16)) < level) {
        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    if (std::fwrite(row.data(), row.size(), 1, out.get()) != 1) return IoErrorCode(errno);
  }
  if (out.Close() != 0) return IoErrorCode(errno);
  return ecOK;
}

BmpReader::~BmpReader() { RemoveTemporary(); }

void BmpReader::RemoveTemporary() {
  if (!tempFile_.empty()) {
    ::unlink(tempFile_.c_str());
    tempFile_.clear();
  }
  // The guard is disarmed whether or not a file was recorded.
  tempGuard_.Disarm();
}

void BmpReader::Close() {
  SourceImageReader::Close();
  RemoveTemporary();
}

int BmpReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  source_ = std::move(source);
  geometry_ = &geometry;
  // Any temporary copy from an earlier open is removed first.
  RemoveTemporary();
  BmpInfo info;
  if (const int code = ReadBmpInfo(*source_, info); code != ecOK) return code;
  // The width is checked before dithering, so no temporary file is made for an image that would be
  // refused.
  if (info.width > geometry.MaxImageWidth()) return ecBadGraphicsFormat;
  // Taken from the file itself: the dithered copy does not keep it. Screen resolutions (96 dots
  // an inch and below) say nothing about the picture's size on paper.
  constexpr double kMetresPerInch = 0.0254;
  // 11811 pixels a metre, for example, gives about 300 dots an inch.
  xDpi_ = info.xPelsPerMeter * kMetresPerInch;
  yDpi_ = info.yPelsPerMeter * kMetresPerInch;
  // Both are cleared when either is below 100.
  if (xDpi_ < 100 || yDpi_ < 100) xDpi_ = yDpi_ = 0;
  if (info.bitCount != 1) {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "~DITXXXXXX").string();
    int fd = -1;
    if (!error) {
      // Not left in the temporary folder when the program is stopped while dithering.
      TerminationSignalsHeld held;
      // mkstemp replaces the six X's and creates the file; the guard is armed within the same held
      // scope.
      fd = ::mkstemp(pattern.data());
      if (fd >= 0) tempGuard_.Arm(pattern);
    }
    if (fd >= 0) {
      ::close(fd);
      tempFile_ = pattern;
      std::unique_ptr<ByteSource> dithered;
      // On success the dithered copy replaces the original as the source, and the original is
      // released.
      if (DitherBmp(*source_, tempFile_) == ecOK && OpenFileSource(tempFile_, dithered) == ecOK) {
        source_ = std::move(dithered);
      } else {
        // What cannot be dithered is read as it is, and found not to be monochrome.
        RemoveTemporary();
      }
    }
  }
  return OpenMonochrome(geometry);
}

int BmpReader::OpenMonochrome(ConvertGeometry& geometry) {
  BmpInfo info;
  if (const int code = ReadBmpInfo(*source_, info); code != ecOK) return code;
  if (info.bitCount != 1 || info.compression != kBiRgb || info.width > geometry.MaxImageWidth()) {
    return ecBadGraphicsFormat;
  }
  // rowsStart_ and rowStep_ give the top row's offset and the distance to the next row down.
  if (const int code = PixelRows(*source_, info, rowsStart_, rowStep_); code != ecOK) return code;
  // BMP stores white as 1 with the usual palette; a file whose palette puts white first keeps
  // its bits as they are, or the page would come out as a negative.
  invert_ = true;
  // The first two palette entries, four bytes each, are compared by their summed blue, green and
  // red; a palette that cannot be read leaves the rows inverted.
  std::uint8_t colours[8];
  std::size_t got = 0;
  if (source_->ReadAt(kBmpFileHeader + info.headerSize, colours, sizeof colours, got) == ecOK && got == sizeof colours) {
    const int first = colours[0] + colours[1] + colours[2];
    const int second = colours[4] + colours[5] + colours[6];
    invert_ = first <= second;
  }
  width_ = static_cast<std::uint32_t>(info.width);
  height_ = AbsHeight(info);
  rowBytes_ = RowBytes(width_);
  storedRowBytes_ = StoredRowBytes(info);
  line_.assign(rowBytes_, 0);
  row_ = 0;
  DecideImageLayout(geometry, width_);
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = static_cast<std::int64_t>(rowBytes_) * height_;
  return ecOK;
}

int BmpReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  if (AtEndOfRows(result, row_, height_)) return ecOK;
  // The step is negative for bottom-up files, so the offset is computed in signed arithmetic.
  const std::uint64_t at = static_cast<std::uint64_t>(static_cast<std::int64_t>(rowsStart_) +
                                                      static_cast<std::int64_t>(row_) * rowStep_);
  if (const int code = ReadExact(*source_, at, line_.data(), rowBytes_); code != ecOK) return code;
  ++row_;
  DeliverRow(raster, line_.data(), rowBytes_, width_, invert_, *geometry_, result);
  geometry_->bytesConverted += static_cast<std::int64_t>(rowBytes_);
  return ecOK;
}

// ---------------------------------------------------------------------------------------------
// Bitmap and user lines

bool BmpReader::PageImage(PageImageInfo& info) const {
  info = {width_, xDpi_, yDpi_};
  return width_ > 0;
}

bool BitmapReader::PageImage(PageImageInfo& info) const {
  // No resolution is known for an in-memory bitmap, so both are reported as 0.
  info = {static_cast<std::uint32_t>(std::max(width_, 0)), 0, 0};
  return width_ > 0;
}

int BitmapReader::Open(const std::string& /*fileName*/, ConvertGeometry& geometry) {
  geometry_ = &geometry;
  // Rows come from a buffer the caller supplies; without one, or with a non-positive size, nothing
  // can be read.
  if (bits_ == nullptr || width_ <= 0 || height_ <= 0) return ecBadArgument;
  row_ = 0;
  DecideImageLayout(geometry, width_);
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = static_cast<std::int64_t>(RowBytes(width_)) * height_;
  return ecOK;
}

int BitmapReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  if (AtEndOfRows(result, static_cast<std::uint64_t>(row_), static_cast<std::uint64_t>(height_))) return ecOK;
  // Rows are taken as they are, without inversion or padding clearing; a stride shorter than the
  // row limits how much is read.
  const std::size_t bytes = std::min(RowBytes(width_), stride_);
  result.length = PlaceRow(raster, bits_ + static_cast<std::size_t>(row_) * stride_, bytes, *geometry_);
  ++row_;
  geometry_->bytesConverted += static_cast<std::int64_t>(bytes);
  return ecOK;
}

int UserReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  // Application lines are placed without doubling, halving or centring.
  geometry.doubleWidth = false;
  geometry.halfHeight = false;
  geometry.centerBytes = 0;
  if (open_) open_(fileName);
  return ecOK;
}

int UserReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  result = {};
  std::size_t length = 0;
  // These defaults apply when the callback is absent or leaves them untouched: an empty line that
  // ends the page, with no more pages.
  bool endOfPage = true;
  bool morePages = false;
  // The application may write anywhere in the buffer it is given; only `length` bytes count.
  std::fill(scratch_.begin(), scratch_.end(), 0);
  if (read_) read_(scratch_.data(), length, endOfPage, morePages);
  // Lengths beyond the raster buffer are cut to it.
  result.length = std::min(length, kRasterBufferSize);
  std::copy_n(scratch_.begin(), result.length, raster);
  result.endOfPage = endOfPage;
  result.morePages = morePages;
  return ecOK;
}

void UserReader::Close() {
  // The close callback is optional.
  if (close_) close_();
}

}  // namespace quillon
