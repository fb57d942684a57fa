// The image readers of the fax converter: TIFF (uncompressed and PackBits), PCX, DCX, BMP (with
// colour and greyscale images dithered first), an in-memory bitmap, and lines that the
// application supplies itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "faxdoc/converter_input.h"
#include "platform/termination.h"

namespace quillon {

// A reader over a byte source: opening a file opens its source, and tests and fuzzers hand in
// memory instead.
class SourceImageReader : public TFaxReader {
 public:
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  virtual int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) = 0;
  void Close() override;

 protected:
  std::unique_ptr<ByteSource> source_;
};

// One monochrome PCX image in a range of a byte source; a page of its own or of a DCX file.
class PcxDecoder {
 public:
  static constexpr std::size_t kHeaderSize = 128;
  // Reads and checks the header and decides the layout: 0 or -8002.
  int Begin(ByteSource* source, std::uint64_t start, std::uint64_t end, ConvertGeometry& geometry);
  int ReadLine(std::uint8_t* raster, ReadLineResult& result);
  bool PageImage(PageImageInfo& info) const;

 private:
  ConvertGeometry* geometry_ = nullptr;
  SequentialInput input_;
  int xDpi_ = 0;
  int yDpi_ = 0;
  std::size_t bytesPerLine_ = 0;
  std::size_t rowBytes_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t row_ = 0;
  bool invert_ = true;
  std::vector<std::uint8_t> line_;
  int runLeft_ = 0;
  std::uint8_t runByte_ = 0;
};

class PcxReader : public SourceImageReader {
 public:
  std::string DefaultExtension() const override { return "PCX"; }
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  bool PageImage(PageImageInfo& info) const override { return decoder_.PageImage(info); }

 private:
  PcxDecoder decoder_;
};

// A multi-page file of PCX images with a directory of page offsets.
class DcxReader : public SourceImageReader {
 public:
  static constexpr std::uint32_t kSignature = 987654321;
  static constexpr std::size_t kMaxPages = 1024;
  std::string DefaultExtension() const override { return "DCX"; }
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  bool PageImage(PageImageInfo& info) const override { return decoder_.PageImage(info); }

 private:
  struct Page {
    std::uint64_t offset;
    std::uint64_t size;
  };
  ConvertGeometry* geometry_ = nullptr;
  std::vector<Page> pages_;
  std::size_t page_ = 0;
  PcxDecoder decoder_;
};

// The 16 x 16 ordered-dither thresholds, 0 to 124.
class TDitherMatrix {
 public:
  TDitherMatrix();
  int operator()(int i, int j) const { return table_[i & 15][j & 15]; }

 private:
  std::array<std::array<int, 16>, 16> table_;
};

// Dithers a colour or greyscale BMP (4, 8, 16, 24 or 32 bits a pixel, uncompressed or with bit
// fields) into a monochrome BMP file that stores white as 1. 0, -8002 when the image is not one
// it can read, or a file error.
int DitherBmp(ByteSource& source, const std::string& outFile);

// A BMP file; one that is not monochrome is read through a dithered copy in the temporary folder,
// which is removed when the reader closes.
class BmpReader : public SourceImageReader {
 public:
  ~BmpReader() override;
  std::string DefaultExtension() const override { return "BMP"; }
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override;
  bool PageImage(PageImageInfo& info) const override;

  // The dithered copy while the reader is open, else empty.
  const std::string& TemporaryFile() const { return tempFile_; }

 private:
  int OpenMonochrome(ConvertGeometry& geometry);
  void RemoveTemporary();

  ConvertGeometry* geometry_ = nullptr;
  std::string tempFile_;
  IncompleteOutput tempGuard_;
  std::uint64_t rowsStart_ = 0;  // the stored row at the top of the page
  std::int64_t rowStep_ = 0;     // from one page row to the next, in the file
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t rowBytes_ = 0;
  std::size_t storedRowBytes_ = 0;
  bool invert_ = true;
  std::uint32_t row_ = 0;
  std::vector<std::uint8_t> line_;
  double xDpi_ = 0;
  double yDpi_ = 0;
};

// Rows of a monochrome bitmap in memory, 1 black, most significant bit first.
class BitmapReader : public TFaxReader {
 public:
  BitmapReader(const std::uint8_t* bits, std::size_t stride, int width, int height)
      : bits_(bits), stride_(stride), width_(width), height_(height) {}
  std::string DefaultExtension() const override { return "BMP"; }
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override {}
  bool PageImage(PageImageInfo& info) const override;

 private:
  ConvertGeometry* geometry_ = nullptr;
  const std::uint8_t* bits_;
  std::size_t stride_;
  int width_;
  int height_;
  int row_ = 0;
};

// Lines supplied by the application through three callbacks.
class UserReader : public TFaxReader {
 public:
  using OpenFn = std::function<void(const std::string& fileName)>;
  using ReadFn = std::function<void(std::uint8_t* data, std::size_t& length, bool& endOfPage, bool& morePages)>;
  using CloseFn = std::function<void()>;

  UserReader(std::string defaultExtension, OpenFn open, ReadFn read, CloseFn close)
      : extension_(std::move(defaultExtension)), open_(std::move(open)), read_(std::move(read)),
        close_(std::move(close)) {}
  std::string DefaultExtension() const override { return extension_; }
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override;

 private:
  std::string extension_;
  OpenFn open_;
  ReadFn read_;
  CloseFn close_;
  std::vector<std::uint8_t> scratch_ = std::vector<std::uint8_t>(kRasterBufferSize);
};

}  // namespace quillon
