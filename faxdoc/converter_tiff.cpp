/*
 * Reads black-and-white TIFF files for the fax converter through libtiff, which is fed from a
 * ByteSource by client callbacks rather than from a file handle. OpenSource checks every directory
 * with CheckPage before any row is read, totals the bytes to convert, then rewinds to the first
 * directory. ReadLine then hands out one scanline a call and moves to the next directory at each
 * page end. Pages already in a fax coding keep their own width and resolution; uncompressed and
 * PackBits pages are laid out like other images by DecideImageLayout and PlaceRow.
 */
#include "faxdoc/converter_tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errors/errors.h"
#include "faxdoc/apf_file.h"

namespace quillon {

namespace {

// libtiff's complaints about a damaged file are not printed: the first error is kept for the
// message of the -8002 that answers it.
int KeepError(TIFF*, void* userData, const char*, const char* format, va_list args) {
  // userData is the ClientFile's error string; only the first message is kept, cut to 255
  // characters by vsnprintf.
  auto* text = static_cast<std::string*>(userData);
  if (text != nullptr && text->empty()) {
    char buffer[256];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    *text = buffer;
  }
  // A nonzero return tells libtiff the message was handled here.
  return 1;
}
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool IsFaxCompression(std::uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Fine resolution is 196 lines an inch, normal 98; anything from 150 up counts as fine.
constexpr float kFineLinesPerInch = 150.0f;
// The widest row in pixels the raster buffer can take, eight pixels a byte.
constexpr std::uint32_t kMaxWidth = kRasterBufferSize * 8;
// What one byte of stored data can become at most: PackBits repeats a byte up to 128 times for
// two bytes; a fax coding needs at least one bit a row (Group 4, a white row under a white row).
constexpr std::uint64_t kPackBitsGrowth = 64;

// libtiff reads through these from the converter's byte source.
struct ClientFile {
  ByteSource* source = nullptr;
  std::uint64_t position = 0;
  std::string error;  // libtiff's first complaint
};

// Reads at the tracked position and moves it by the bytes actually got, so a short read near the
// end returns fewer bytes; a failing source gives -1.
tmsize_t ClientRead(thandle_t handle, void* data, tmsize_t size) {
  auto* file = static_cast<ClientFile*>(handle);
  if (size <= 0) return 0;
  std::size_t got = 0;
  if (file->source->ReadAt(file->position, static_cast<std::uint8_t*>(data), static_cast<std::size_t>(size), got) !=
      ecOK) {
    return -1;
  }
  file->position += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t ClientWrite(thandle_t, void*, tmsize_t) { return -1; }

// SEEK_SET keeps a base of 0; the position is not limited to the source's size, so reads past the
// end are answered by the source.
toff_t ClientSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<ClientFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->source->Size();
  file->position = base + offset;
  return file->position;
}

int ClientClose(thandle_t) { return 0; }
toff_t ClientSize(thandle_t handle) { return static_cast<ClientFile*>(handle)->source->Size(); }
// Returning 0 reports that nothing was mapped.
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

// The error handler writes into file.error, so the ClientFile must outlive the TIFF it opens.
TIFF* OpenClient(ClientFile& file) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &file.error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  // "m": never map, every byte comes through the source.
  TIFF* tiff = TIFFClientOpenExt("tiff", "rm", &file, ClientRead, ClientWrite, ClientSeek, ClientClose, ClientSize,
                                 ClientMap, ClientUnmap, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

}  // namespace

// Keeps the ClientFile and the TIFF that points at it together, so the handle libtiff uses lives
// as long as the TIFF does.
struct TiffReader::Handle {
  explicit Handle(ByteSource* source) { file.source = source; }
  ~Handle() {
    if (tiff) TIFFClose(tiff);
  }
  ClientFile file;
  TIFF* tiff = nullptr;
};

TiffReader::TiffReader() = default;
TiffReader::~TiffReader() = default;

// Looks only at the first directory's compression; a file that cannot be opened counts as not a
// fax TIFF.
bool TiffReader::IsFaxTiff(const std::string& fileName) {
  std::unique_ptr<ByteSource> source;
  if (OpenFileSource(fileName, source) != ecOK) return false;
  Handle handle(source.get());
  handle.tiff = OpenClient(handle.file);
  if (handle.tiff == nullptr) return false;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(handle.tiff, TIFFTAG_COMPRESSION, &compression);
  return IsFaxCompression(compression);
}

// Checks the directory libtiff is on now; `which` numbers it by the pages already accepted.
int TiffReader::CheckPage(Page& page) {
  TIFF* tiff = tiff_->tiff;
  const std::string which = "page " + std::to_string(pages_.size() + 1) + ": ";
  std::uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.rows)) {
    return Refuse(which + "the image has no width or height", ecBadGraphicsFormat);
  }
  if (bits != 1 || samples != 1) {
    return Refuse(which + "not a black-and-white image (" + std::to_string(samples) + " x " + std::to_string(bits) +
                      " bits a pixel)",
                  ecBadGraphicsFormat);
  }
  page.fax = IsFaxCompression(compression);
  if (!page.fax && compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS) {
    return Refuse(which + "TIFF compression " + std::to_string(compression) + " is not supported", ecBadGraphicsFormat);
  }
  if (TIFFIsTiled(tiff)) return Refuse(which + "tiled TIFF images are not supported", ecBadGraphicsFormat);
  if (page.width == 0 || page.width > kMaxWidth || page.rows == 0) {
    return Refuse(which + "image of " + std::to_string(page.width) + " x " + std::to_string(page.rows) +
                      " pixels; a fax line holds at most " + std::to_string(kMaxWidth),
                  ecBadGraphicsFormat);
  }
  // The stored data bounds what the page can hold: strips that overlap or run past the end of
  // the file count once.
  const std::uint64_t fileSize = source_->Size();
  // Each strip's byte count is cut at the end of the file, and the loop stops once the total
  // reaches the file's size.
  std::uint64_t stored = 0;
  const std::uint32_t strips = TIFFNumberOfStrips(tiff);
  for (std::uint32_t strip = 0; strip < strips && stored < fileSize; ++strip) {
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, strip);
    const std::uint64_t count = TIFFGetStrileByteCount(tiff, strip);
    if (offset < fileSize) stored += std::min(count, fileSize - offset);
  }
  stored = std::min(stored, fileSize);
  const std::uint64_t rowBytes = (page.width + 7) / 8;
  // A fax coding needs at least one bit a row, plain data a full row of bytes. For 1728 x 2200
  // pixels: fax coded 275 bytes, uncompressed 2200 x 216 = 475200 bytes; 10000 stored PackBits
  // bytes allow 640000.
  const std::uint64_t needed = page.fax ? (page.rows + 7) / 8 : page.rows * rowBytes;
  const std::uint64_t possible = compression == COMPRESSION_PACKBITS ? stored * kPackBitsGrowth : stored;
  if (needed > possible) {
    return Refuse(which + "image of " + std::to_string(page.width) + " x " + std::to_string(page.rows) +
                      " pixels, but the file holds data for at most " +
                      std::to_string(page.fax ? possible * 8 : possible / rowBytes) + " rows",
                  ecBadGraphicsFormat);
  }
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  // Fax rows want 1 for black; every other photometric value, MINISBLACK included, is inverted.
  // Without the tag the row is taken as MINISWHITE and left as it is.
  page.invert = photometric != PHOTOMETRIC_MINISWHITE;
  page.highRes = base_.highRes;
  float yResolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  // With a unit, 77 lines a centimetre become 195.58 an inch (fine) and 38.5 become 97.79
  // (normal); with RESUNIT_NONE or no y resolution the base geometry's choice stands. Both DPI
  // values are set only when x is given as well.
  if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution) && yResolution > 0 && unit != RESUNIT_NONE) {
    const float perInch = unit == RESUNIT_CENTIMETER ? yResolution * 2.54f : yResolution;
    page.highRes = perInch >= kFineLinesPerInch;
    float xResolution = 0;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) && xResolution > 0) {
      page.xDpi = unit == RESUNIT_CENTIMETER ? xResolution * 2.54 : xResolution;
      page.yDpi = perInch;
    }
  }
  return ecOK;
}

int TiffReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  source_ = std::move(source);
  geometry_ = &geometry;
  base_ = geometry;
  pages_.clear();
  tiff_ = std::make_unique<Handle>(source_.get());
  tiff_->tiff = OpenClient(tiff_->file);
  if (tiff_->tiff == nullptr) return Refuse("damaged TIFF file (" + tiff_->file.error + ")", ecBadGraphicsFormat);

  // Every page checked before the first is coded, and the bytes to convert over all of them.
  std::int64_t total = 0;
  // The count is checked before the page is added, so a file with exactly kApfMaxPages pages
  // passes.
  do {
    if (pages_.size() == kApfMaxPages) {
      return Refuse("more than " + std::to_string(kApfMaxPages) + " pages, the most a fax file can hold",
                    ecBadGraphicsFormat);
    }
    Page page;
    if (const int code = CheckPage(page); code != ecOK) return code;
    // Counts the same bytes a row that ReadLine adds to bytesConverted, so the progress ends at
    // the total.
    total += static_cast<std::int64_t>(page.rows) * ((page.width + 7) / 8);
    pages_.push_back(page);
  } while (TIFFReadDirectory(tiff_->tiff));
  // TIFFReadDirectory has left libtiff on the last page; ReadLine must start again from the first.
  if (!TIFFSetDirectory(tiff_->tiff, 0)) return Refuse("the first page cannot be read again", ecBadGraphicsFormat);
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = total;
  page_ = 0;
  return StartPage();
}

int TiffReader::StartPage() {
  row_ = 0;
  // The row buffer is rebuilt and zeroed for each page, since pages can differ in width.
  line_.assign(static_cast<std::size_t>(TIFFScanlineSize64(tiff_->tiff)) + (pages_[page_].width + 7) / 8, 0);
  PageFormat(*geometry_);
  return ecOK;
}

void TiffReader::PageFormat(ConvertGeometry& geometry) {
  if (pages_.empty()) return;
  const Page& page = pages_[page_];
  if (page.fax) {
    geometry.highRes = page.highRes;
    // Fax-coded rows are copied unscaled and unshifted, so the line is the standard 1728 pixels
    // or, for wider pages, 2048.
    geometry.resWidth = page.width <= 1728 ? 1728 : 2048;
    geometry.leftMargin = 0;
    geometry.doubleWidth = false;
    geometry.halfHeight = false;
    geometry.centerBytes = 0;
  } else {
    geometry.highRes = base_.highRes;
    geometry.resWidth = base_.resWidth;
    geometry.leftMargin = base_.leftMargin;
    DecideImageLayout(geometry, page.width);
  }
}

bool TiffReader::PageImage(PageImageInfo& info) const {
  if (pages_.empty() || pages_[page_].fax) return false;
  info = {pages_[page_].width, pages_[page_].xDpi, pages_[page_].yDpi};
  return true;
}

int TiffReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  result = {};
  const Page& page = pages_[page_];
  // The call after the last row returns only the page end and moves libtiff to the next directory,
  // in the order OpenSource checked them.
  if (row_ >= page.rows) {
    result.endOfPage = true;
    result.morePages = page_ + 1 < pages_.size();
    if (!result.morePages) return ecOK;
    ++page_;
    if (!TIFFReadDirectory(tiff_->tiff)) return Refuse("page " + std::to_string(page_ + 1) + " cannot be read",
                                                       ecBadGraphicsFormat);
    return StartPage();
  }
  if (TIFFReadScanline(tiff_->tiff, line_.data(), row_, 0) < 0) {
    return Refuse("page " + std::to_string(page_ + 1) + ", row " + std::to_string(row_ + 1) + ": the data is damaged",
                  ecBadGraphicsFormat);
  }
  ++row_;
  const std::size_t bytes = (page.width + 7) / 8;
  if (page.invert) {
    for (std::size_t i = 0; i < bytes; ++i) line_[i] = static_cast<std::uint8_t>(~line_[i]);
  }
  // Clears the pad bits, which inversion would have made black: width 1700 gives 213 bytes, 1700 %
  // 8 = 4, and 0xFF00 >> 4 cast to a byte is 0xF0, keeping the four real pixels.
  if (page.width % 8 != 0) line_[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (page.width % 8));
  // Fax rows go out as they are, cut to the raster buffer; other rows are placed by PlaceRow,
  // which gives their length. Progress counts source bytes either way.
  result.length = page.fax ? std::min(bytes, kRasterBufferSize) : PlaceRow(raster, line_.data(), bytes, *geometry_);
  if (page.fax) std::memcpy(raster, line_.data(), result.length);
  geometry_->bytesConverted += static_cast<std::int64_t>(bytes);
  return ecOK;
}

void TiffReader::Close() {
  tiff_.reset();
  SourceImageReader::Close();
}

}  // namespace quillon
