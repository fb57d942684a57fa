// TIFF files of fax pages (CCITT modified Huffman, Group 3 one- or two-dimensional, Group 4), as
// other fax programs store them, read through libtiff page by page. Each page keeps its own
// resolution and is coded at fax width without margin, doubling or centring: it is a fax page
// already.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxdoc/converter_input.h"

namespace quillon {

class FaxTiffReader : public TFaxReader {
 public:
  // Rows of one page beyond this are not read: longer than any paper a fax machine takes.
  static constexpr std::uint32_t kMaxPageRows = 32768;

  FaxTiffReader();
  ~FaxTiffReader() override;

  std::string DefaultExtension() const override { return "TIF"; }
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override;
  void PageFormat(ConvertGeometry& geometry) override;

  // Whether a TIFF file's first page is compressed with one of the fax codings.
  static bool IsFaxTiff(const std::string& fileName);

 private:
  struct Handle;
  int StartPage();

  std::unique_ptr<Handle> tiff_;
  ConvertGeometry* geometry_ = nullptr;
  bool defaultHighRes_ = false;
  bool pageHighRes_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t rows_ = 0;
  std::uint32_t row_ = 0;
  bool invert_ = false;
  std::vector<std::uint8_t> line_;
};

}  // namespace quillon
