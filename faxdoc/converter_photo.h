// Grey and colour pictures into fax pages: PNG and JPEG files, and the pages of a PDF rendered
// at fax resolution. Each page is a grey image that is scaled to the fax's resolution by the
// resolution its file gives (or to the line when it is wider), centred in the line, and dithered
// by error diffusion, which keeps light and dark tones apart where a fixed threshold or the
// ordered dither of the BMP path would turn every light tone white. Pure black and white pixels
// carry no error, so text and line art stay crisp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxdoc/converter_images.h"

namespace quillon {

// One page as grey levels, 0 black to 255 white, row after row; or, drawn at the fax's
// resolution already, as packed bilevel rows (1 black, most significant bit first).
struct GreyPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double xDpi = 0;  // when the file says; 0 when it does not
  double yDpi = 0;
  std::vector<std::uint8_t> pixels;
  bool bilevel = false;
  std::size_t stride = 0;  // bytes a bilevel row
};

// The most pixels a picture may have: a 100-megapixel photo. Bounds the memory a small,
// well-compressed file can make us take.
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

// A progressive JPEG keeps every coefficient of the picture until its last scan, whatever size
// it is drawn at: the memory that may take (a 40-megapixel photo in the usual colour
// sampling), and the scans it may have (encoders write about ten; each scan is a pass over
// the whole picture).
inline constexpr long kMaxJpegMemory = 128L << 20;
inline constexpr int kMaxJpegScans = 500;

// The size in fax pixels of a picture of `width` x `height` pixels with the resolution its file
// gives (0: it does not say, and its pixels are taken as square fax pixels), scaled down to the
// line when it is wider.
struct PlacedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PlacedSize PlacePicture(std::uint32_t width, std::uint32_t height, double xDpi, double yDpi,
                        const ConvertGeometry& geometry);

// Pages of grey images, scaled, placed and dithered. A subclass opens its input and decodes its
// pages one at a time.
class GreyImageReader : public SourceImageReader {
 public:
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override;
  std::size_t PageCount() const override { return pages_; }

 protected:
  // Reads the input's structure: the number of pages; 0 or an error code (with Refuse).
  virtual int Begin(std::size_t& pages) = 0;
  // Decodes page `index` (from 0) at `geometry` into `page`.
  virtual int DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) = 0;
  virtual void End() {}

 private:
  int StartPage();
  // Scales the source rows of the current output row into levels_.
  void AverageRow();

  ConvertGeometry* geometry_ = nullptr;
  std::size_t pages_ = 0;
  std::size_t page_ = 0;
  GreyPage grey_;
  std::uint32_t outWidth_ = 0;
  std::uint32_t outHeight_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t row_ = 0;  // of the whole page, across its parts
  std::vector<std::uint32_t> breaks_;  // where each fax page of the current page ends
  std::size_t part_ = 0;
  std::size_t faxPages_ = 0;  // fax pages ended so far
  std::vector<std::uint32_t> columnStart_;  // source columns of each output column: [start, next start)
  std::vector<int> error_;                  // error diffusion: this row's and the next row's
  std::vector<int> nextError_;
  std::vector<int> levels_;
  bool errorCarried_ = false;  // error_ holds something for the current row
};

class PngReader : public GreyImageReader {
 public:
  std::string DefaultExtension() const override { return "PNG"; }

 protected:
  int Begin(std::size_t& pages) override;
  int DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) override;
};

class JpegReader : public GreyImageReader {
 public:
  std::string DefaultExtension() const override { return "JPG"; }

 protected:
  int Begin(std::size_t& pages) override;
  int DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) override;
};

// Error-diffusion dithering (Floyd and Steinberg's weights, rows alternating direction) of one
// row of grey levels into packed bilevel pixels, 1 black, at bit `offset` of `out`. `error` and
// `nextError` hold width + 2 entries and carry the error between rows. True when the row passed
// error on to the next.
bool DiffuseRow(const int* levels, std::uint32_t width, bool leftToRight, std::vector<int>& error,
                std::vector<int>& nextError, std::uint8_t* out, std::uint32_t offset);

}  // namespace quillon
