/*
 * Reads TIFF files whose pages are fax-coded one-bit images, one scanline at a time, through
 * libtiff. Open checks every page's coding, depth and size before any row is delivered, sums the
 * bytes for progress, rewinds to the first page and prepares it with StartPage. ReadLine then
 * hands over rows; when a page's rows run out, it moves libtiff to the next directory and calls
 * StartPage again. The Handle owns the libtiff file and closes it when Close resets it or the
 * reader is destroyed. PageFormat reports the resolution and line width of the page StartPage last
 * prepared.
 */
#include "faxdoc/converter_faxtiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "errors/errors.h"

namespace quillon {

namespace {

// libtiff's complaints about a damaged file are answered with -8002, not printed.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The error and warning handlers set in the open options send libtiff's messages to Quiet; the
// options are only needed for the open call and are freed right after it.
TIFF* OpenQuietly(const std::string& fileName) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFF* tiff = TIFFOpenExt(fileName.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

bool IsFaxCompression(std::uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Fine resolution is 196 lines an inch, normal 98; anything from 150 up counts as fine.
constexpr float kFineLinesPerInch = 150.0f;
// Widest page accepted: eight pixels to each byte of the raster buffer, so one decoded row always
// fits there.
constexpr std::uint32_t kMaxWidth = kRasterBufferSize * 8;

}  // namespace

struct FaxTiffReader::Handle {
  explicit Handle(TIFF* t) : tiff(t) {}
  ~Handle() { TIFFClose(tiff); }
  TIFF* tiff;
};

FaxTiffReader::FaxTiffReader() = default;
FaxTiffReader::~FaxTiffReader() = default;

// Only the first directory's compression is looked at, and a file libtiff cannot open is no fax
// TIFF; the Handle closes the file on return.
bool FaxTiffReader::IsFaxTiff(const std::string& fileName) {
  TIFF* tiff = OpenQuietly(fileName);
  if (tiff == nullptr) return false;
  Handle handle(tiff);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  return IsFaxCompression(compression);
}

int FaxTiffReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  // File errors first, as every reader reports them.
  std::unique_ptr<ByteSource> source;
  // The file source is opened only so that missing or unreadable files give the same codes as
  // other readers, then dropped before libtiff opens the file itself.
  if (const int code = OpenFileSource(fileName, source); code != ecOK) return code;
  source.reset();
  TIFF* tiff = OpenQuietly(fileName);
  if (tiff == nullptr) return ecBadGraphicsFormat;
  tiff_ = std::make_unique<Handle>(tiff);
  geometry_ = &geometry;
  // The caller's resolution is kept as the fallback for pages that carry no usable vertical
  // resolution.
  defaultHighRes_ = geometry.highRes;

  // The bytes to convert over all pages, and every page checked before the first is coded.
  std::int64_t total = 0;
  do {
    std::uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
    std::uint32_t width = 0, rows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &rows) ||
        !IsFaxCompression(compression) || bits != 1 || samples != 1 || width == 0 || width > kMaxWidth || rows == 0) {
      return ecBadGraphicsFormat;
    }
    // Rows are capped as StartPage caps them, so the total matches what ReadLine counts: a
    // 1728-pixel page of 2200 rows adds 216 × 2200 = 475200 bytes.
    total += static_cast<std::int64_t>(std::min(rows, kMaxPageRows)) * ((width + 7) / 8);
  } while (TIFFReadDirectory(tiff));
  // The loop leaves libtiff on the last page, so reading has to start again from the first.
  if (!TIFFSetDirectory(tiff, 0)) return ecBadGraphicsFormat;
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = total;
  return StartPage();
}

int FaxTiffReader::StartPage() {
  TIFF* tiff = tiff_->tiff;
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width_);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &rows_);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  // With min-is-black a 0 bit is black, so rows are inverted to keep 1 as black; any other value
  // is read as min-is-white.
  invert_ = photometric == PHOTOMETRIC_MINISBLACK;
  rows_ = std::min(rows_, kMaxPageRows);
  row_ = 0;
  line_.assign(static_cast<std::size_t>(TIFFScanlineSize64(tiff)) + ((width_ + 7) / 8), 0);

  pageHighRes_ = defaultHighRes_;
  float yResolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution) && yResolution > 0 && unit != RESUNIT_NONE) {
    // Centimetre values are turned into lines an inch: 77 per centimetre gives about 195.6 and
    // counts as fine; 38.5 gives about 97.8 and counts as normal.
    const float perInch = unit == RESUNIT_CENTIMETER ? yResolution * 2.54f : yResolution;
    pageHighRes_ = perInch >= kFineLinesPerInch;
  }
  return ecOK;
}

void FaxTiffReader::PageFormat(ConvertGeometry& geometry) {
  geometry.highRes = pageHighRes_;
  // Pages up to 1728 pixels wide are coded on the 1728-pixel line, wider ones on the 2048-pixel
  // line.
  geometry.resWidth = width_ <= 1728 ? 1728 : 2048;
  geometry.leftMargin = 0;
  geometry.doubleWidth = false;
  geometry.halfHeight = false;
  geometry.centerBytes = 0;
}

int FaxTiffReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  result = {};
  if (row_ >= rows_) {
    result.endOfPage = true;
    // At the end of a page libtiff is moved to the next directory; when there is one, StartPage
    // resets the row count and its code is returned with endOfPage and morePages both set.
    result.morePages = TIFFReadDirectory(tiff_->tiff) != 0;
    if (result.morePages) return StartPage();
    return ecOK;
  }
  if (TIFFReadScanline(tiff_->tiff, line_.data(), row_, 0) < 0) return ecBadGraphicsFormat;
  ++row_;
  const std::size_t bytes = (width_ + 7) / 8;
  if (invert_) {
    for (std::size_t i = 0; i < bytes; ++i) line_[i] = static_cast<std::uint8_t>(~line_[i]);
  }
  // Clears the bits past the width in the last byte: for a width of 1730 the last byte keeps its
  // top two bits, since 0xFF00 >> 2 leaves 0xC0 in the low byte.
  if (width_ % 8 != 0) line_[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width_ % 8));
  const std::size_t take = std::min(bytes, kRasterBufferSize);
  std::memcpy(raster, line_.data(), take);
  result.length = take;
  // Progress counts the row's whole byte length, the same measure that Open summed.
  geometry_->bytesConverted += static_cast<std::int64_t>(bytes);
  return ecOK;
}

void FaxTiffReader::Close() {
  tiff_.reset();
  geometry_ = nullptr;
}

}  // namespace quillon
