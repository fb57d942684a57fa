/*
 * Turns an APF fax file into TIFF or PNG files. ReadApfPage decodes one page into a MonoBitmap
 * through a BitmapLineSink. ExportTiff and ExportPng each open one ApfReader and call ReadApfPage
 * for pages 1 to PageCount in order. Both writers stage output in a ReplacingOutput and commit it
 * only after all bytes are written. A page with no decoded rows becomes a single blank row, so
 * every page still produces an image. The PNG is built in memory from its signature and chunks,
 * using zlib for both deflate and CRC.
 */
#include "cli/fax_export.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "cli/commands.h"
#include "errors/errors.h"
#include "faxdoc/t4_decoder.h"
#include "platform/output_file.h"

namespace quillon::cli {

namespace {

// The horizontal resolution is the same for every page; the vertical one is the fine or normal
// value below, chosen per page by HighRes().
constexpr double kHorizontalDpi = 204;
constexpr double kFineDpi = 196;
constexpr double kNormalDpi = 98;

// TIFF's DateTime, "YYYY:MM:DD HH:MM:SS"; empty when the file has no date.
std::string TiffDateTime(std::uint32_t dos) {
  std::tm local;
  char text[32];
  // strftime returns 0 when the text does not fit; then, as when the DOS date cannot be unpacked,
  // the empty result makes the caller leave the tag out.
  if (!UnpackDosDateTime(dos, local) || std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 0) return {};
  return text;
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Most significant byte first, as PNG requires: 0x00000102 appends 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the four type bytes and the data but not the length, which is why start is
  // taken after the length is written.
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

int ReadApfPage(ApfReader& reader, unsigned page, ApfPageImage& image) {
  // FindPage fills the page header first, because its width sizes the sink.
  if (int rc = reader.FindPage(page, image.header)) return rc;
  BitmapLineSink sink(image.header.Width(), T4Decoder::kMaxLines);
  int rc = DecodeApfPage(reader, image.header, sink, image.result);
  // The bitmap is taken even when decoding returns an error, so the caller gets whatever rows the
  // sink received along with rc.
  image.bitmap = sink.Take();
  return rc;
}

int ReadApfPage(const std::string& apfFile, unsigned page, ApfPageImage& image) {
  ApfReader reader;
  if (int rc = reader.Open(apfFile)) return rc;
  return ReadApfPage(reader, page, image);
}

int ExportTiff(const std::string& apfFile, const std::string& tiffFile, std::string* problem) {
  ApfReader reader;
  if (int rc = reader.Open(apfFile)) return rc;
  const TFaxHeaderRec header = reader.Header();
  // A file with no pages produces no TIFF at all, not an empty one.
  if (header.PageCount == 0) return ecFaxBadFormat;

  ReplacingOutput output;
  if (int rc = output.Create(tiffFile)) {
    if (problem) *problem = output.Problem();
    return rc;
  }
  // libtiff closes the descriptor itself.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFFdOpen(output.ReleaseDescriptor(), output.TemporaryPath().c_str(), "w"),
                                             TIFFClose);
  // The staged output is not committed on this return, so tiffFile is not replaced.
  if (!tif) return ecDeviceWrite;
  std::string date = TiffDateTime(header.FileDate);
  for (unsigned page = 1; page <= header.PageCount; ++page) {
    ApfPageImage image;
    if (int rc = ReadApfPage(reader, page, image)) return rc;
    // A page with no rows would give a zero-height image, so one row of the page's width is used
    // instead.
    MonoBitmap bitmap = image.bitmap.Empty() ? MonoBitmap(image.header.Width(), 1) : std::move(image.bitmap);
    TIFF* t = tif.get();
    // All tags are set again for each page, because TIFFWriteDirectory starts a fresh directory
    // for the next page.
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
    // The whole page is one strip, written by the single TIFFWriteEncodedStrip call below.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(bitmap.Height()));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, kHorizontalDpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, image.header.HighRes() ? kFineDpi : kNormalDpi);
    // TIFF page numbers count from 0: page 1 of 3 is stored as 0, 3.
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page - 1), header.PageCount);
    // The sender's identifier comes from whoever wrote the fax: escaped as "info" shows it, so
    // that a viewer printing the description gets no control bytes.
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, Printable(header.SenderID).c_str());
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Quillon");
    if (!date.empty()) TIFFSetField(t, TIFFTAG_DATETIME, date.c_str());
    // Pages that had coding errors are marked as regenerated rather than clean.
    TIFFSetField(t, TIFFTAG_CLEANFAXDATA, image.result.codingErrors ? CLEANFAXDATA_REGENERATED : CLEANFAXDATA_CLEAN);
    // Stride is the row length in bytes, so a stride of 216 with 2200 rows gives a 475200-byte
    // strip.
    tmsize_t size = static_cast<tmsize_t>(bitmap.Stride() * static_cast<std::size_t>(bitmap.Height()));
    if (TIFFWriteEncodedStrip(t, 0, bitmap.Bits(), size) < 0 || !TIFFWriteDirectory(t)) return ecDeviceWrite;
  }
  // Closing the TIFF first lets libtiff finish writing before the file is committed.
  tif.reset();
  if (int rc = output.Commit()) {
    if (problem) *problem = output.Problem();
    return rc;
  }
  return 0;
}

int WritePng(const MonoBitmap& bitmap, const std::string& path, double dpiX, double dpiY) {
  // A zero-sized image cannot be written; the exporters substitute a one-row bitmap before
  // calling.
  if (bitmap.Empty()) return ecBadArgument;
  // Filter byte 0 before each row; PNG greyscale is 0 for black, the opposite of ours.
  std::size_t rowBytes = bitmap.Stride();
  std::vector<std::uint8_t> raw;
  // One filter byte plus the row's bytes: with a stride of 216, each row takes 217 bytes.
  raw.reserve((rowBytes + 1) * static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    raw.push_back(0);
    const std::uint8_t* row = bitmap.Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<std::uint8_t>(~row[i]));
  }
  // compressBound gives the worst-case size, so compress2 has enough room; afterwards packedSize
  // holds the actual length.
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
  // pHYs is in pixels per metre: 204 / 0.0254 = 8031.496, plus 0.5 truncates to 8031; 196 dpi
  // gives 7717.
  PutBigEndian32(phys, static_cast<std::uint32_t>(dpiX / 0.0254 + 0.5));
  PutBigEndian32(phys, static_cast<std::uint32_t>(dpiY / 0.0254 + 0.5));
  phys.push_back(1);  // pixels per metre
  PutChunk(png, "pHYs", phys);
  PutChunk(png, "IDAT", packed);
  // IEND carries no data; its chunk is just length 0, the type and the CRC.
  PutChunk(png, "IEND", {});

  ReplacingOutput output;
  if (int rc = output.Create(path)) return rc;
  const std::uint8_t* data = png.data();
  std::size_t left = png.size();
  while (left > 0) {
    // write may take fewer bytes than asked; the loop continues from where it stopped, and it
    // retries when a signal interrupts the call.
    const ssize_t n = ::write(output.Descriptor(), data, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes with no error would loop forever, so it is reported as a failed write.
    if (n <= 0) return n < 0 ? IoErrorCode(errno) : ecDeviceWrite;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return output.Commit();
}

int ExportPng(const std::string& apfFile, const std::string& folder, std::vector<std::string>& written,
              std::string* problem) {
  ApfReader reader;
  if (int rc = reader.Open(apfFile)) return rc;
  unsigned pages = reader.Header().PageCount;
  if (pages == 0) return ecFaxBadFormat;
  // Only the folder itself is made: a mistyped path should not grow a tree of folders.
  struct stat info {};
  // An existing path must be a folder; a missing one is made by mkdir, with 0777 reduced by the
  // process umask.
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      if (problem) *problem = "is not a folder";
      return ecPathNotFound;
    }
  } else if (::mkdir(folder.c_str(), 0777) != 0) {
    // errno is saved before DescribeFileProblem is called, so the returned code matches the error
    // that mkdir set.
    const int error = errno;
    if (problem) *problem = DescribeFileProblem(folder, error);
    return IoErrorCode(error);
  }
  for (unsigned page = 1; page <= pages; ++page) {
    ApfPageImage image;
    if (int rc = ReadApfPage(reader, page, image)) return rc;
    MonoBitmap bitmap = image.bitmap.Empty() ? MonoBitmap(image.header.Width(), 1) : std::move(image.bitmap);
    // Normal pages have half as many rows per inch, so doubling the height lets every page be
    // written at 204 x 196 dpi: 1100 rows become 2200.
    if (!image.header.HighRes()) bitmap = bitmap.Stretched(bitmap.Width(), bitmap.Height() * 2);
    char name[32];
    // Three-digit padding keeps names in page order up to page 999; later pages get longer names.
    std::snprintf(name, sizeof name, "page-%03u.png", page);
    std::string path = (std::filesystem::path(folder) / name).string();
    if (int rc = WritePng(bitmap, path, kHorizontalDpi, kFineDpi)) {
      if (problem) *problem = path + ": " + DescribeFileProblem(path, errno);
      return rc;
    }
    // Each name is added only after its file is written, so after an error, written lists the
    // pages already finished.
    written.push_back(path);
  }
  return 0;
}

}  // namespace quillon::cli
