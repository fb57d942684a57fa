// TIFF input, read through libtiff: every page of the file, whatever its mix of codings.
//  - Bilevel images (uncompressed or PackBits) are laid out as the other image readers do it:
//    left margin, doubling and centring.
//  - Fax pages (CCITT modified Huffman, Group 3 one- or two-dimensional, Group 4), as other fax
//    programs store them, keep their own resolution and are coded at fax width without margin,
//    doubling or centring: they are fax pages already.
// Fill order, byte order and strips are libtiff's business. Before the first row is coded every
// page is checked, so that a damaged later page does not cost the work on the earlier ones,
// and a page whose size its data cannot hold is refused instead of becoming gigabytes of white.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxdoc/converter_images.h"

namespace quillon {

class TiffReader : public SourceImageReader {
 public:
  TiffReader();
  ~TiffReader() override;

  std::string DefaultExtension() const override { return "TIF"; }
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override;
  void PageFormat(ConvertGeometry& geometry) override;
  bool PageImage(PageImageInfo& info) const override;

  // Whether a TIFF file's first page is compressed with one of the fax codings.
  static bool IsFaxTiff(const std::string& fileName);

 private:
  struct Handle;
  struct Page {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    bool fax = false;
    bool invert = false;
    bool highRes = false;  // fax pages: their own resolution
    double xDpi = 0;       // image pages: as the file says, 0 when it does not
    double yDpi = 0;
  };
  int CheckPage(Page& page);
  int StartPage();

  std::unique_ptr<Handle> tiff_;
  ConvertGeometry* geometry_ = nullptr;
  ConvertGeometry base_;  // the engine's settings, for image pages after fax pages
  std::vector<Page> pages_;
  std::size_t page_ = 0;
  std::uint32_t row_ = 0;
  std::vector<std::uint8_t> line_;
};

// The name that the converter gives TIFF files of fax pages; the same reader.
using FaxTiffReader = TiffReader;

}  // namespace quillon
