// The fax unpacker: pages of an APF file back into rows and monochrome bitmaps.
//
// TFaxUnpackEngine decodes one page and passes each accepted row through white-space
// compression, inversion and the automatic scaling of normal-resolution pages to an output; it
// returns error codes and never throws. TCustomFaxUnpacker/TFaxUnpacker are the component,
// which holds the properties, builds an engine for each operation and raises the exception of
// a failed operation's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "errors/errors.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/mono_bitmap.h"

namespace quillon {

enum TFaxResolution { frNormal, frHigh };
enum TFaxWidth { fwNormal, fwWide };  // 1728 or 2048 pixels
enum TAutoScaleMode { asNone, asDoubleHeight, asHalfWidth };

// TUnpackerOptionsSet holds any of these.
enum TUnpackerOption : unsigned {
  uoYield = 1,  // process pending messages while unpacking
  uoAbort = 2,  // stop the page being unpacked
};
using TUnpackerOptionsSet = unsigned;

// Where the engine's rows go. `starting` comes once before the first row of a page, `ending`
// once after its last; rows in between carry their data. Returns 0 or an error code, which ends
// the page.
class UnpackOutput {
 public:
  virtual ~UnpackOutput() = default;
  virtual int OutputLine(bool starting, bool ending, const std::uint8_t* data, std::size_t length,
                         unsigned pageNum) = 0;
};

using UnpackStatusCallback =
    std::function<void(const std::string& fileName, unsigned pageNum, std::uint32_t bytesUnpacked,
                        std::uint32_t bytesToUnpack)>;

class TFaxUnpackEngine {
 public:
  // Option bits.
  static constexpr unsigned kYield = 1;
  static constexpr unsigned kAutoDoubleHeight = 2;
  static constexpr unsigned kAutoHalfWidth = 4;
  static constexpr unsigned kAbort = 8;

  // Sets the option bits; double height and half width exclude each other, so asking for both
  // at once leaves those two as they were.
  void SetOptions(unsigned bits);
  unsigned Options() const { return options_; }
  void SetYield(bool on);
  void Abort() { options_ |= kAbort; }

  // Runs of at least `from` blank rows become `to` rows; both 0 for none.
  void SetWhitespace(unsigned from, unsigned to);
  void SetScaling(unsigned horizMult, unsigned horizDiv, unsigned vertMult, unsigned vertDiv);
  void SetStatusCallback(UnpackStatusCallback callback) { status_ = std::move(callback); }

  int UnpackPage(const std::string& fileName, unsigned page, UnpackOutput& output);
  // The page as a bitmap, trimmed on the right to its rightmost black pixel (to the next
  // multiple of 16 pixels) and scaled by the factors; null when the page gave no row.
  int UnpackPageToBitmap(const std::string& fileName, unsigned page, std::unique_ptr<MonoBitmap>& bitmap);

  // How the last page decoded; lineLimit tells that a page had more rows than are kept.
  const PageDecodeResult& LastResult() const { return result_; }

 private:
  class Delivery;
  int Unpack(const std::string& fileName, unsigned page, UnpackOutput& output, bool invert);

  unsigned options_ = 0;
  unsigned whitespaceFrom_ = 0;
  unsigned whitespaceTo_ = 0;
  unsigned horizMult_ = 1, horizDiv_ = 1, vertMult_ = 1, vertDiv_ = 1;
  UnpackStatusCallback status_;
  PageDecodeResult result_;
};

class TCustomFaxUnpacker;
using TUnpackOutputLineEvent = std::function<void(TCustomFaxUnpacker& sender, bool starting, bool ending,
                                                  const std::uint8_t* data, std::size_t length, unsigned pageNum)>;
using TUnpackStatusEvent = std::function<void(TCustomFaxUnpacker& sender, const std::string& fileName, unsigned pageNum,
                                              std::uint32_t bytesUnpacked, std::uint32_t bytesToUnpack)>;

class TCustomFaxUnpacker : public TComponent {
 public:
  TCustomFaxUnpacker() = default;
  ~TCustomFaxUnpacker() override;

  // PageCount of the file; 0 for a file that cannot be read as an APF file.
  unsigned NumberOfPages();
  // The resolution and width of page 1.
  TFaxResolution FaxResolution();
  TFaxWidth FaxWidth();
  // The page (from 1) as a new bitmap; null when the page has no row.
  std::unique_ptr<MonoBitmap> UnpackPageToBitmap(unsigned page);
  // Gives the rows of a page to OnOutputLine.
  void UnpackPage(unsigned page);
  // Whether the last page unpacked had more rows than a page may have; the rows beyond were
  // not read.
  bool LastPageTruncated() const;

 protected:
  TUnpackerOptionsSet GetOptions() const { return options_; }
  void SetOptions(TUnpackerOptionsSet options);
  bool GetWhitespaceCompression() const { return whitespaceCompression_; }
  void SetWhitespaceCompression(bool on) { whitespaceCompression_ = on; }
  unsigned GetWhitespaceFrom() const { return whitespaceFrom_; }
  void SetWhitespaceFrom(unsigned lines) { whitespaceFrom_ = lines; }
  unsigned GetWhitespaceTo() const { return whitespaceTo_; }
  void SetWhitespaceTo(unsigned lines) { whitespaceTo_ = lines; }
  bool GetScaling() const { return scaling_; }
  void SetScaling(bool on) { scaling_ = on; }
  unsigned GetHorizMult() const { return horizMult_; }
  void SetHorizMult(unsigned value) { SetFactor(horizMult_, value); }
  unsigned GetHorizDiv() const { return horizDiv_; }
  void SetHorizDiv(unsigned value) { SetFactor(horizDiv_, value); }
  unsigned GetVertMult() const { return vertMult_; }
  void SetVertMult(unsigned value) { SetFactor(vertMult_, value); }
  unsigned GetVertDiv() const { return vertDiv_; }
  void SetVertDiv(unsigned value) { SetFactor(vertDiv_, value); }
  TAutoScaleMode GetAutoScaleMode() const { return autoScaleMode_; }
  void SetAutoScaleMode(TAutoScaleMode mode) { autoScaleMode_ = mode; }
  const std::string& GetInFileName() const { return inFileName_; }
  void SetInFileName(const std::string& name);
  const std::string& GetOutFileName() const { return outFileName_; }
  void SetOutFileName(const std::string& name) { outFileName_ = name; }

  virtual void DoOutputLine(bool starting, bool ending, const std::uint8_t* data, std::size_t length, unsigned pageNum);
  virtual void DoStatus(const std::string& fileName, unsigned pageNum, std::uint32_t bytesUnpacked,
                        std::uint32_t bytesToUnpack);

  TUnpackOutputLineEvent onOutputLine_;
  TUnpackStatusEvent onStatus_;

 private:
  static void SetFactor(unsigned& factor, unsigned value) {
    if (value != 0) factor = value;
  }
  // Page 1's header; raises the error of a file without one.
  TPageHeaderRec FirstPageHeader();
  // Discards the previous engine and prepares one from the properties.
  int PrepareEngine();

  TUnpackerOptionsSet options_ = uoYield;
  bool whitespaceCompression_ = false;
  unsigned whitespaceFrom_ = 0;
  unsigned whitespaceTo_ = 0;
  bool scaling_ = false;
  unsigned horizMult_ = 1, horizDiv_ = 1, vertMult_ = 1, vertDiv_ = 1;
  TAutoScaleMode autoScaleMode_ = asDoubleHeight;
  std::string inFileName_;
  std::string outFileName_;
  std::unique_ptr<TFaxUnpackEngine> engine_;
};

class TFaxUnpacker : public TCustomFaxUnpacker {
 public:
  using TCustomFaxUnpacker::GetAutoScaleMode;
  using TCustomFaxUnpacker::GetHorizDiv;
  using TCustomFaxUnpacker::GetHorizMult;
  using TCustomFaxUnpacker::GetInFileName;
  using TCustomFaxUnpacker::GetOptions;
  using TCustomFaxUnpacker::GetOutFileName;
  using TCustomFaxUnpacker::GetScaling;
  using TCustomFaxUnpacker::GetVertDiv;
  using TCustomFaxUnpacker::GetVertMult;
  using TCustomFaxUnpacker::GetWhitespaceCompression;
  using TCustomFaxUnpacker::GetWhitespaceFrom;
  using TCustomFaxUnpacker::GetWhitespaceTo;
  using TCustomFaxUnpacker::SetAutoScaleMode;
  using TCustomFaxUnpacker::SetHorizDiv;
  using TCustomFaxUnpacker::SetHorizMult;
  using TCustomFaxUnpacker::SetInFileName;
  using TCustomFaxUnpacker::SetOptions;
  using TCustomFaxUnpacker::SetOutFileName;
  using TCustomFaxUnpacker::SetScaling;
  using TCustomFaxUnpacker::SetVertDiv;
  using TCustomFaxUnpacker::SetVertMult;
  using TCustomFaxUnpacker::SetWhitespaceCompression;
  using TCustomFaxUnpacker::SetWhitespaceFrom;
  using TCustomFaxUnpacker::SetWhitespaceTo;

  TUnpackOutputLineEvent& OnOutputLine() { return onOutputLine_; }
  TUnpackStatusEvent& OnStatus() { return onStatus_; }
};

}  // namespace quillon
