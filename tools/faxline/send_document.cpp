/*
 * Joins the pages of several TIFF files into one Group 3 TIFF and can move each page to one
 * vertical resolution. Each page must be bilevel. VerticalDpi classes it as normal or fine, and
 * its rows are then copied once, doubled, or every second row kept. Min-is-black pages are
 * inverted, because the output is always min-is-white. The first error stops the work and is
 * returned as text; Tiff closes both files on every return.
 */
#include "tools/faxline/send_document.h"

#include <cstdint>
#include <memory>

#include <tiffio.h>

namespace quillon::faxline {
namespace {

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

constexpr float kNormalDpi = 98.0f;
constexpr float kFineDpi = 196.0f;

// A missing or non-positive Y resolution counts as normal. Centimetre units are converted: 77 per
// cm gives 195.6 dpi, which is fine.
float VerticalDpi(TIFF* in) {
  float y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(in, TIFFTAG_YRESOLUTION, &y) || y <= 0) return kNormalDpi;
  TIFFGetFieldDefaulted(in, TIFFTAG_RESOLUTIONUNIT, &unit);
  return unit == RESUNIT_CENTIMETER ? y * 2.54f : y;
}

}  // namespace

std::string WriteSendDocument(const std::vector<std::string>& files, SendResolution resolution,
                              const std::string& target) {
  TIFFSetWarningHandler(nullptr);
  Tiff out(TIFFOpen(target.c_str(), "w"));
  if (!out) return "cannot write " + target;
  int pagesOut = 0;
  for (const std::string& file : files) {
    Tiff in(TIFFOpen(file.c_str(), "r"));
    if (!in) return "cannot read " + file + " as a TIFF file";
    do {
      std::uint32_t width = 0, height = 0;
      // These defaults stay in place when a tag is absent, so a page without a photometric tag is
      // read as min-is-white.
      std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
      TIFFGetField(in.get(), TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(in.get(), TIFFTAG_IMAGELENGTH, &height);
      TIFFGetFieldDefaulted(in.get(), TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetFieldDefaulted(in.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
      TIFFGetField(in.get(), TIFFTAG_PHOTOMETRIC, &photometric);
      if (bits != 1 || samples != 1 || width == 0 || height == 0) {
        return file + ": page " + std::to_string(TIFFCurrentDirectory(in.get()) + 1) +
               " is not a bilevel image";
      }
      // 150 dpi splits normal (98) from fine (196).
      const bool fine = VerticalDpi(in.get()) > 150.0f;
      const bool toFine = resolution == SendResolution::Fine ||
                          (resolution == SendResolution::AsFiles && fine);
      // Each row of the page is written this many times (2), or every second row once (0).
      const int repeat = toFine == fine ? 1 : (toFine ? 2 : 0);
      // For example, a normal page of 1100 rows sent as Fine gives 2200 rows. A fine page of 2201
      // rows sent as Normal gives 1101 rows: rows 0, 2, ..., 2200.
      const std::uint32_t rowsOut = repeat == 2 ? height * 2 : repeat == 0 ? (height + 1) / 2 : height;

      TIFF* o = out.get();
      TIFFSetField(o, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(o, TIFFTAG_IMAGEWIDTH, width);
      TIFFSetField(o, TIFFTAG_IMAGELENGTH, rowsOut);
      TIFFSetField(o, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(o, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(o, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(o, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
      TIFFSetField(o, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
      TIFFSetField(o, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
      TIFFSetField(o, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(o, TIFFTAG_ROWSPERSTRIP, rowsOut);
      TIFFSetField(o, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(o, TIFFTAG_XRESOLUTION, 204.0f);
      TIFFSetField(o, TIFFTAG_YRESOLUTION, toFine ? kFineDpi : kNormalDpi);

      // With one bit per sample, this is ceil(width / 8), the same for both files since width is
      // copied unchanged.
      const tmsize_t stride = TIFFScanlineSize(in.get());
      std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
      std::uint32_t y = 0;
      for (std::uint32_t r = 0; r < height; ++r) {
        if (TIFFReadScanline(in.get(), row.data(), r, 0) < 0) {
          return file + ": page " + std::to_string(TIFFCurrentDirectory(in.get()) + 1) +
                 " cannot be decoded";
        }
        // The inversion makes a set bit mean black, matching the min-is-white tag written above.
        if (photometric == PHOTOMETRIC_MINISBLACK) {
          for (auto& b : row) b = static_cast<std::uint8_t>(~b);
        }
        const int times = repeat == 0 ? (r % 2 == 0 ? 1 : 0) : repeat;
        for (int t = 0; t < times; ++t) {
          if (TIFFWriteScanline(o, row.data(), y++, 0) < 0) return "cannot write " + target;
        }
      }
      // Each directory written ends one output page; the next page sets all its tags again.
      if (!TIFFWriteDirectory(o)) return "cannot write " + target;
      ++pagesOut;
    } while (TIFFReadDirectory(in.get()));
  }
  // An empty file list still leaves the created target behind but reports no pages.
  if (pagesOut == 0) return "no pages to send";
  return {};
}

}  // namespace quillon::faxline
