// Images scaled to the fax's resolution and fitted into the line, for the command-line tool: a
// 300 dpi A4 scan becomes a whole fax page, a picture wider than the line is made smaller
// (keeping its proportions) rather than cut, and every image is centred in the line without a
// text margin. Pages that are not images (text, fax pages) pass through unchanged.
//
// Scaling works on bilevel pixels: an output pixel is black when any source pixel it covers is,
// so that thin strokes survive a reduction (a 300 dpi scan to normal resolution takes three
// source rows into one).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "faxdoc/converter_input.h"

namespace quillon {

// The fax's own resolution: 1728 pixels over 215 mm across, 3.85 or 7.7 lines a millimetre.
inline constexpr double kFaxDpiX = 204;
inline constexpr double kFaxDpiNormal = 98;
inline constexpr double kFaxDpiFine = 196;

// The longest page fax machines commonly take is B4's, 364 mm; a page drawn longer than that is
// split into parts of A4's length, 297 mm, which every fax machine prints on one sheet. A page
// at most kFaxOvershootMm longer is cut instead: a few millimetres of margin do not make a
// page of their own.
inline constexpr double kFaxLongestMm = 364;
inline constexpr double kFaxPartMm = 297;
inline constexpr double kFaxOvershootMm = 6;

// Where a page drawn at `lineDpi` lines an inch, `height` rows of `stride` bytes (bit 1 black),
// ends its fax pages: the row after each fax page's last, in order. A page that fits is one
// fax page; so is one whose rows past the longest length are all white, cut to that length.
// Otherwise each part ends in the middle of a white gap between a quarter short of A4's length
// and A4's length (or failing one, up to the longest length), the last one there at least half
// as wide as the widest, so that no line of text is cut in two; a page with no white gap there
// is cut at A4's length. The parts end where the last black row's part does.
std::vector<std::uint32_t> FaxPageBreaks(const std::uint8_t* pixels, std::size_t stride, std::uint32_t height,
                                         double lineDpi);

class FitImageReader : public TFaxReader {
 public:
  explicit FitImageReader(std::unique_ptr<TFaxReader> inner);

  std::string DefaultExtension() const override { return inner_->DefaultExtension(); }
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override { inner_->Close(); }
  void PageFormat(ConvertGeometry& geometry) override;
  std::string Warning() const override { return inner_->Warning(); }

  TFaxReader& Inner() { return *inner_; }
  const std::string& InnerProblem() const { return inner_->Problem(); }

  // The scale factors chosen for the current page (1 when it is no image).
  double ScaleX() const { return scaleX_; }
  double ScaleY() const { return scaleY_; }

 private:
  void StartPage(ConvertGeometry& geometry);
  // Reads source rows up to (not including) `end`, OR-ing those from `start` on into acc_.
  int ReadSourceRows(std::size_t start, std::size_t end, bool& ended, ReadLineResult& endResult);

  std::unique_ptr<TFaxReader> inner_;
  ConvertGeometry* geometry_ = nullptr;
  TFaxCvtOptionsSet baseOptions_ = 0;
  bool image_ = false;
  double scaleX_ = 1;
  double scaleY_ = 1;
  std::size_t offset_ = 0;                 // pixels of white before the image
  std::vector<std::uint32_t> spanStart_;   // source pixels of each output pixel: [start, end)
  std::vector<std::uint32_t> spanEnd_;
  std::vector<std::uint8_t> source_;       // one source row
  std::vector<std::uint8_t> acc_;          // the source rows of one output row, OR-ed
  std::size_t sourceRows_ = 0;             // source rows read on this page
  std::size_t outputRows_ = 0;
  bool lastValid_ = false;                 // acc_ holds the last source row alone
  bool pendingEnd_ = false;
  bool newPage_ = true;                    // the inner reader is at the start of a page
  ReadLineResult endResult_;
};

}  // namespace quillon
