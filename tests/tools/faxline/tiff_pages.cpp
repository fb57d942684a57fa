/*
 * Builds reproducible one-bit test pages, writes them as a multi-page Group 3 fax TIFF through
 * libtiff, and reads any TIFF back into packed rows. MakePages starts from a fixed seed, so the
 * same arguments always give the same pixels. ReadTiffPages inverts MINISBLACK images so that 1
 * means black either way. It returns an empty vector if the file cannot be opened or any row fails
 * to decode.
 */
#include "tiff_pages.h"

#include <tiffio.h>

namespace quillon::faxline::test {

std::vector<Page> MakePages(int count, int height) {
  std::vector<Page> pages;
  // The seed is fixed and carries on across pages, so equal arguments give identical pages while
  // each page differs from the others.
  std::uint32_t seed = 12345;
  for (int p = 0; p < count; ++p) {
    Page page;
    page.Width = 1728;
    page.Height = height;
    const int stride = page.Width / 8;
    page.Bits.assign(static_cast<std::size_t>(stride) * height, 0);
    // Blocks like words on lines of text, different on every page, plus a frame.
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = &page.Bits[static_cast<std::size_t>(y) * stride];
      // The top and bottom four rows are solid black; every other row sets four pixels in its
      // first byte and four in its last.
      if (y < 4 || y >= height - 4) {
        for (int x = 0; x < stride; ++x) row[x] = 0xFF;
        continue;
      }
      row[0] |= 0xF0;
      row[stride - 1] |= 0x0F;
      // Blocks fill rows 5 to 19 of each even band of 20 rows. Row 45 (band 2, row 5) gets blocks,
      // while row 25 (band 1) gets none.
      if ((y / 20) % 2 == 0 && y % 20 > 4) {
        // Starting at 2 + p shifts the blocks on each page. Bytes are grouped in fives, and two of
        // every three groups are filled, with the grouping offset by band and page. The seed
        // advances on every byte, whether or not that byte is filled.
        for (int x = 2 + p; x < stride - 2; ++x) {
          seed = seed * 1103515245u + 12345u;
          if (((x + y / 20 * 7 + p * 3) / 5) % 3 != 0) row[x] = static_cast<std::uint8_t>(seed >> 24);
        }
      }
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

void WriteFaxTiff(const std::string& path, const std::vector<Page>& pages, bool fine) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const Page& page = pages[p];
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Puts each page in a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.Height);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    // Sets 204 dpi across, and 196 rows per inch for fine or 98 for normal.
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<int>(p), static_cast<int>(pages.size()));
    const int stride = page.Width / 8;
    for (int y = 0; y < page.Height; ++y) {
      TIFFWriteScanline(tif, const_cast<std::uint8_t*>(&page.Bits[static_cast<std::size_t>(y) * stride]),
                        static_cast<std::uint32_t>(y), 0);
    }
    // Ends the page, so the next pass of the loop starts a new directory.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

std::vector<Page> ReadTiffPages(const std::string& path) {
  std::vector<Page> pages;
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  do {
    Page page;
    std::uint32_t w = 0, h = 0;
    // This default applies when the file has no photometric tag.
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    page.Width = static_cast<int>(w);
    page.Height = static_cast<int>(h);
    // Rows are read at libtiff's scanline size, which is 216 bytes for a one-bit page 1728 pixels
    // wide.
    const tmsize_t size = TIFFScanlineSize(tif);
    page.Bits.resize(static_cast<std::size_t>(size) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, &page.Bits[static_cast<std::size_t>(y) * size], y, 0) < 0) {
        TIFFClose(tif);
        // A row that fails to decode discards every page read so far.
        return {};
      }
    }
    if (photometric == PHOTOMETRIC_MINISBLACK) {
      for (auto& b : page.Bits) b = static_cast<std::uint8_t>(~b);
    }
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

}  // namespace quillon::faxline::test
