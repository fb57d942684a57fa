#include "cli/fax_export.h"

#include <tiffio.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "errors/errors.h"
#include "faxdoc/t4_decoder.h"

namespace quillon::cli {

namespace {

constexpr double kHorizontalDpi = 204;
constexpr double kFineDpi = 196;
constexpr double kNormalDpi = 98;

// TIFF's DateTime, "YYYY:MM:DD HH:MM:SS"; empty when the file has no date.
std::string TiffDateTime(std::uint32_t dos) {
  std::tm local;
  char text[32];
  if (!UnpackDosDateTime(dos, local) || std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 0) return {};
  return text;
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

int ReadApfPage(const std::string& apfFile, unsigned page, ApfPageImage& image) {
  ApfReader reader;
  if (int rc = reader.Open(apfFile)) return rc;
  if (int rc = reader.FindPage(page, image.header)) return rc;
  BitmapLineSink sink(image.header.Width(), T4Decoder::kMaxLines);
  int rc = DecodeApfPage(reader, image.header, sink, image.result);
  image.bitmap = sink.Take();
  return rc;
}

int ExportTiff(const std::string& apfFile, const std::string& tiffFile) {
  ApfReader reader;
  if (int rc = reader.Open(apfFile)) return rc;
  const TFaxHeaderRec header = reader.Header();
  if (header.PageCount == 0) return ecFaxBadFormat;

  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(tiffFile.c_str(), "w"), TIFFClose);
  if (!tif) return errno ? IoErrorCode(errno) : ecDeviceWrite;
  std::string date = TiffDateTime(header.FileDate);
  for (unsigned page = 1; page <= header.PageCount; ++page) {
    ApfPageImage image;
    if (int rc = ReadApfPage(apfFile, page, image)) {
      tif.reset();
      std::remove(tiffFile.c_str());
      return rc;
    }
    MonoBitmap bitmap = image.bitmap.Empty() ? MonoBitmap(image.header.Width(), 1) : std::move(image.bitmap);
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.Width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.Height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(bitmap.Height()));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, kHorizontalDpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, image.header.HighRes() ? kFineDpi : kNormalDpi);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page - 1), header.PageCount);
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, header.SenderID.c_str());
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Quillon");
    if (!date.empty()) TIFFSetField(t, TIFFTAG_DATETIME, date.c_str());
    TIFFSetField(t, TIFFTAG_CLEANFAXDATA, image.result.codingErrors ? CLEANFAXDATA_REGENERATED : CLEANFAXDATA_CLEAN);
    tmsize_t size = static_cast<tmsize_t>(bitmap.Stride() * static_cast<std::size_t>(bitmap.Height()));
    if (TIFFWriteEncodedStrip(t, 0, bitmap.Bits(), size) < 0 || !TIFFWriteDirectory(t)) {
      tif.reset();
      std::remove(tiffFile.c_str());
      return ecDeviceWrite;
    }
  }
  return 0;
}

int WritePng(const MonoBitmap& bitmap, const std::string& path, double dpiX, double dpiY) {
  if (bitmap.Empty()) return ecBadArgument;
  // Filter byte 0 before each row; PNG greyscale is 0 for black, the opposite of ours.
  std::size_t rowBytes = bitmap.Stride();
  std::vector<std::uint8_t> raw;
  raw.reserve((rowBytes + 1) * static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    raw.push_back(0);
    const std::uint8_t* row = bitmap.Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<std::uint8_t>(~row[i]));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return ecOutOfMemory;
  }
  packed.resize(packedSize);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  PutBigEndian32(ihdr, static_cast<std::uint32_t>(bitmap.Width()));
  PutBigEndian32(ihdr, static_cast<std::uint32_t>(bitmap.Height()));
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1 bit, greyscale, deflate, no filter choice, no interlace
  PutChunk(png, "IHDR", ihdr);
  std::vector<std::uint8_t> phys;
  PutBigEndian32(phys, static_cast<std::uint32_t>(dpiX / 0.0254 + 0.5));
  PutBigEndian32(phys, static_cast<std::uint32_t>(dpiY / 0.0254 + 0.5));
  phys.push_back(1);  // pixels per metre
  PutChunk(png, "pHYs", phys);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return IoErrorCode(errno);
  bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  int writeErrno = errno;
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::remove(path.c_str());
    return writeErrno ? IoErrorCode(writeErrno) : ecDeviceWrite;
  }
  return 0;
}

int ExportPng(const std::string& apfFile, const std::string& folder, std::vector<std::string>& written) {
  ApfReader reader;
  if (int rc = reader.Open(apfFile)) return rc;
  unsigned pages = reader.Header().PageCount;
  if (pages == 0) return ecFaxBadFormat;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return IoErrorCode(error.value());
  for (unsigned page = 1; page <= pages; ++page) {
    ApfPageImage image;
    if (int rc = ReadApfPage(apfFile, page, image)) return rc;
    MonoBitmap bitmap = image.bitmap.Empty() ? MonoBitmap(image.header.Width(), 1) : std::move(image.bitmap);
    if (!image.header.HighRes()) bitmap = bitmap.Stretched(bitmap.Width(), bitmap.Height() * 2);
    char name[32];
    std::snprintf(name, sizeof name, "page-%03u.png", page);
    std::string path = (std::filesystem::path(folder) / name).string();
    if (int rc = WritePng(bitmap, path, kHorizontalDpi, kFineDpi)) return rc;
    written.push_back(path);
  }
  return 0;
}

}  // namespace quillon::cli
