// The fax converter: text, TIFF, PCX, DCX and BMP documents, bitmaps and lines supplied by the
// application become APF fax files.
//
// TFaxConvertEngine runs one conversion: it owns the page geometry, one input reader and the
// line coder, returns error codes and never throws. TCustomFaxConverter/TFaxConverter are the
// component, which holds the properties and events, prepares an engine for each conversion and
// raises the exception of a failed conversion's code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/converter_input.h"
#include "faxdoc/fax_font.h"
#include "faxdoc/mono_bitmap.h"
#include "faxdoc/t4_decoder.h"
#include "faxdoc/unpacker.h"

namespace quillon {

// idFaxTiff: TIFF files with CCITT Group 3 or Group 4 compression, the fax pages that other fax
// programs store, read page by page through libtiff with their own resolution.
// idPdf, idPng, idJpeg: the documents people have today, drawn at fax resolution and dithered.
enum TFaxInputDocumentType {
  idNone, idText, idTiff, idPcx, idDcx, idBmp, idBitmap, idUser, idFaxTiff, idPdf, idPng, idJpeg
};

// The line that CodeRasterLine codes, `resWidth` / 8 bytes into `row`.
void ComposeLine(const std::uint8_t* raster, std::size_t rasterBytes, int resWidth, int leftMargin, bool doubleWidth,
                 std::uint8_t* row);

// Codes one raster line as an APF block: the line placed after `leftMargin` white pixels (each
// pixel twice with `doubleWidth`) and cut or filled to `resWidth`. `out` holds at least
// MaxCodedLineBytes(resWidth) bytes; returns the block length. The fax engine codes the header
// lines of sent pages with it.
std::size_t CodeRasterLine(const std::uint8_t* raster, std::size_t rasterBytes, int resWidth, int leftMargin,
                           bool doubleWidth, std::uint8_t* out);

// A blank line as the top margin writes it: a 12-bit EOL and one white run of `resWidth`.
std::vector<std::uint8_t> TopMarginLine(int resWidth);

// Which file a failed conversion was about, and what is wrong with it in words (empty when the
// error code says all there is).
struct ConvertFailure {
  std::string file;
  std::string problem;
  int code = 0;
};

class TFaxConvertEngine {
 public:
  // Rows a page may have: every page written must be readable whole by our own decoder, so an
  // image or a text without page breaks that is longer goes on to further pages.
  static constexpr int kMaxPageRows = T4Decoder::kMaxLines;

  // The budget of one document as a whole, so that a small hostile file cannot take the
  // machine for hours (thousands of pages, each slow to draw): far beyond a fax anyone sends,
  // and short enough for someone waiting at the desk.
  static constexpr std::size_t kDefaultMaxPages = 1000;
  static constexpr std::chrono::seconds kDefaultMaxTime{120};

  // Asked after every line and at the start and end; true aborts the conversion (-8003).
  using StatusCallback = std::function<bool(bool starting, bool ending, int pagesConverted, int linesConverted,
                                            std::int64_t bytesConverted, std::int64_t bytesToConvert)>;
  // Processes pending messages; false when a quit was seen (-1003). By default the calling
  // thread's message loop is pumped.
  using YieldCallback = std::function<bool()>;

  explicit TFaxConvertEngine(std::unique_ptr<TFaxReader> reader);
  ~TFaxConvertEngine();
  TFaxConvertEngine(const TFaxConvertEngine&) = delete;
  TFaxConvertEngine& operator=(const TFaxConvertEngine&) = delete;

  void SetOptions(TFaxCvtOptionsSet options) { geometry_.options = options; }
  void SetLeftMargin(int pixels) { geometry_.leftMargin = pixels; }
  void SetTopMargin(unsigned lines) { topMargin_ = lines; }
  void SetHighRes(bool high) { geometry_.highRes = high; }
  void SetResWidth(int width) { geometry_.resWidth = width; }
  void SetStationID(const std::string& id) { stationId_ = id.substr(0, kApfMaxSenderId); }
  void SetStatusCallback(StatusCallback callback) { status_ = std::move(callback); }
  void SetYieldCallback(YieldCallback callback) { yield_ = std::move(callback); }
  // A document that needs more fax pages, or more time, is refused with the reason.
  void SetBudget(std::size_t maxPages, std::chrono::milliseconds maxTime) {
    maxPages_ = maxPages;
    maxTime_ = maxTime;
  }

  TFaxReader& Reader() { return *reader_; }
  const ConvertGeometry& Geometry() const { return geometry_; }

  // Converts the input into an APF file; an empty output name is derived from the input's.
  // Every failure after the output was created deletes it. 0 or an error code.
  int ConvertToFile(const std::string& inputFile, const std::string& outputFile);
  // The names the last conversion used.
  const std::string& InputFile() const { return inputFile_; }
  const std::string& OutputFile() const { return outputFile_; }
  // After a failure: the file at fault and why.
  const ConvertFailure& Failure() const { return failure_; }

 private:
  int Run(TApfWriter& writer, bool& readerFailed);
  int ConvertPage(TApfWriter& writer, bool& morePages, bool& readerFailed);
  int Status(bool starting, bool ending);
  int Yield();
  // The budget's refusal: the reason kept for Failure().
  int OverBudget(std::string problem);

  std::unique_ptr<TFaxReader> reader_;
  ConvertGeometry geometry_;
  unsigned topMargin_ = 0;
  std::string stationId_;
  StatusCallback status_;
  YieldCallback yield_;
  std::string inputFile_;
  std::string outputFile_;
  ConvertFailure failure_;
  std::size_t maxPages_ = kDefaultMaxPages;
  std::chrono::milliseconds maxTime_ = kDefaultMaxTime;
  std::string budgetProblem_;
  int page_ = 0;
  int lines_ = 0;
  int rowsOnPage_ = 0;         // coded rows, the top margin's included
  bool pendingLine_ = false;   // raster_ holds a line read for a page that was full
  std::vector<std::uint8_t> raster_;
  std::size_t dirty_ = kRasterBufferSize;  // raster bytes the last line may have set
  std::vector<std::uint8_t> row_;          // the line as coded: margin, doubling, cut to width
  std::vector<std::uint8_t> lastRow_;      // the line that coded_ holds
  std::vector<std::uint8_t> coded_;
  std::size_t codedLength_ = 0;            // 0: coded_ holds no line of this page
};

// The names a conversion uses: the input with the reader's default extension when it has none
// (and a file of that name exists), and the output as given with "APF" added when it has no
// extension, or the input's folder and base name with ".APF".
std::string InputNameWithExtension(const std::string& input, const std::string& defaultExtension);
std::string OutputNameFor(const std::string& input, const std::string& output);
// The name with its extension replaced by ".APF".
std::string ApfNameFor(const std::string& documentFile);

// Which reader a file's first bytes call for: idTiff, idFaxTiff (CCITT compression), idPcx,
// idDcx, idBmp, idPdf, idPng, idJpeg, or idText for anything else; idNone when it cannot be read.
TFaxInputDocumentType DetectInputType(const std::string& fileName);

class TCustomFaxConverter;
using TFaxStatusEvent = std::function<void(TCustomFaxConverter& sender, bool starting, bool ending, int pagesConverted,
                                           int linesConverted, std::int64_t bytesConverted,
                                           std::int64_t bytesToConvert, bool& abort)>;
using TFaxOutputLineEvent = std::function<void(TCustomFaxConverter& sender, const std::uint8_t* data, std::size_t length,
                                               bool endOfPage, bool morePages)>;
using TFaxOpenFileEvent = std::function<void(TCustomFaxConverter& sender, const std::string& fileName)>;
using TFaxCloseFileEvent = std::function<void(TCustomFaxConverter& sender)>;
using TFaxReadLineEvent = std::function<void(TCustomFaxConverter& sender, std::uint8_t* data, std::size_t& length,
                                             bool& endOfPage, bool& morePages)>;

class TCustomFaxConverter : public TComponent {
 public:
  static constexpr TFaxCvtOptionsSet kDefaultOptions = coDoubleWidth | coCenterImage | coYield;

  TCustomFaxConverter() = default;
  ~TCustomFaxConverter() override;

  // Converts DocumentFile into OutFileName; raises the exception of a failure's code.
  void ConvertToFile();
  // Converts a bitmap (1 black) into OutFileName as one page, like an image file.
  void ConvertBitmapToFile(const MonoBitmap& bitmap);

  // Not published: text lines longer than the page continue on the next line instead of being
  // cut (off by default).
  bool GetWrapLongLines() const { return wrapLongLines_; }
  void SetWrapLongLines(bool wrap) { wrapLongLines_ = wrap; }
  // Not published: images are scaled to the fax's resolution by the resolution their file gives
  // and fitted centred into the line without the left margin, instead of the layout of margin,
  // doubling and centring shift (off by default).
  bool GetFitImages() const { return fitImages_; }
  void SetFitImages(bool fit) { fitImages_ = fit; }
  // Not published: the most fax pages and time a document may take (see
  // TFaxConvertEngine::SetBudget).
  void SetBudget(std::size_t maxPages, std::chrono::milliseconds maxTime) {
    maxPages_ = maxPages;
    maxTime_ = maxTime;
  }
  std::size_t GetMaxPages() const { return maxPages_; }
  std::chrono::milliseconds GetMaxTime() const { return maxTime_; }
  // During a conversion: the pages of the document, when its reader knows them (0 otherwise).
  std::size_t DocumentPages() const { return engine_ ? engine_->Reader().PageCount() : 0; }
  // After a failed conversion: the file at fault and why.
  const ConvertFailure& LastFailure() const { return lastFailure_; }
  // After a conversion that worked: something the user should know about it, or empty.
  const std::string& LastWarning() const { return lastWarning_; }

  // Not published: copied to the sender of the APF file, at most 20 characters.
  const std::string& GetStationID() const { return stationId_; }
  void SetStationID(const std::string& id) { stationId_ = id.substr(0, kApfMaxSenderId); }

 protected:
  TFaxInputDocumentType GetInputDocumentType() const { return inputDocumentType_; }
  void SetInputDocumentType(TFaxInputDocumentType type) { inputDocumentType_ = type; }
  TFaxCvtOptionsSet GetOptions() const { return options_; }
  void SetOptions(TFaxCvtOptionsSet options);
  TFaxResolution GetResolution() const { return resolution_; }
  void SetResolution(TFaxResolution resolution) { resolution_ = resolution; }
  TFaxWidth GetWidth() const { return width_; }
  void SetWidth(TFaxWidth width) { width_ = width; }
  unsigned GetTopMargin() const { return topMargin_; }
  void SetTopMargin(unsigned lines) { topMargin_ = lines; }
  unsigned GetLeftMargin() const { return leftMargin_; }
  void SetLeftMargin(unsigned pixels) { leftMargin_ = pixels; }
  unsigned GetLinesPerPage() const { return linesPerPage_; }
  void SetLinesPerPage(unsigned lines) { linesPerPage_ = lines; }
  unsigned GetTabStop() const { return tabStop_; }
  void SetTabStop(unsigned characters) { tabStop_ = characters; }
  const std::string& GetFontFile() const { return fontFile_; }
  void SetFontFile(const std::string& name) { fontFile_ = name; }
  TFaxFont GetFontType() const { return fontType_; }
  void SetFontType(TFaxFont type) { fontType_ = type; }
  const std::string& GetDocumentFile() const { return documentFile_; }
  void SetDocumentFile(const std::string& name);
  const std::string& GetOutFileName() const { return outFileName_; }
  void SetOutFileName(const std::string& name) { outFileName_ = name; }
  const std::string& GetDefUserExtension() const { return defUserExtension_; }
  void SetDefUserExtension(const std::string& extension) { defUserExtension_ = extension.substr(0, 3); }

  virtual void DoStatus(bool starting, bool ending, int pagesConverted, int linesConverted,
                        std::int64_t bytesConverted, std::int64_t bytesToConvert, bool& abort);
  virtual void DoOutputLine(const std::uint8_t* data, std::size_t length, bool endOfPage, bool morePages);
  virtual void DoOpenUserFile(const std::string& fileName);
  virtual void DoCloseUserFile();
  virtual void DoReadUserLine(std::uint8_t* data, std::size_t& length, bool& endOfPage, bool& morePages);

  TFaxStatusEvent onStatus_;
  TFaxOutputLineEvent onOutputLine_;
  TFaxOpenFileEvent onOpenUserFile_;
  TFaxCloseFileEvent onCloseUserFile_;
  TFaxReadLineEvent onReadUserLine_;

 private:
  // Discards the previous engine and prepares one for `reader` from the properties.
  void PrepareEngine(std::unique_ptr<TFaxReader> reader);
  // Keeps what the user should hear of the conversion and raises the exception of a failure.
  void Finish(int code);
  std::unique_ptr<TFaxReader> MakeReader();

  TFaxInputDocumentType inputDocumentType_ = idNone;
  TFaxCvtOptionsSet options_ = kDefaultOptions;
  TFaxResolution resolution_ = frNormal;
  TFaxWidth width_ = fwNormal;
  unsigned topMargin_ = 0;
  unsigned leftMargin_ = 50;
  unsigned linesPerPage_ = 60;
  unsigned tabStop_ = 4;
  std::string fontFile_ = "QLFAX.FNT";
  TFaxFont fontType_ = ffStandard;
  std::string documentFile_;
  std::string outFileName_;
  std::string defUserExtension_;
  std::string stationId_;
  bool wrapLongLines_ = false;
  bool fitImages_ = false;
  std::size_t maxPages_ = TFaxConvertEngine::kDefaultMaxPages;
  std::chrono::milliseconds maxTime_ = TFaxConvertEngine::kDefaultMaxTime;
  ConvertFailure lastFailure_;
  std::string lastWarning_;
  std::unique_ptr<TFaxConvertEngine> engine_;
  TFaxInputDocumentType engineType_ = idNone;
};

class TFaxConverter : public TCustomFaxConverter {
 public:
  using TCustomFaxConverter::GetDefUserExtension;
  using TCustomFaxConverter::GetDocumentFile;
  using TCustomFaxConverter::GetFontFile;
  using TCustomFaxConverter::GetFontType;
  using TCustomFaxConverter::GetInputDocumentType;
  using TCustomFaxConverter::GetLeftMargin;
  using TCustomFaxConverter::GetLinesPerPage;
  using TCustomFaxConverter::GetOptions;
  using TCustomFaxConverter::GetOutFileName;
  using TCustomFaxConverter::GetResolution;
  using TCustomFaxConverter::GetTabStop;
  using TCustomFaxConverter::GetTopMargin;
  using TCustomFaxConverter::GetWidth;
  using TCustomFaxConverter::SetDefUserExtension;
  using TCustomFaxConverter::SetDocumentFile;
  using TCustomFaxConverter::SetFontFile;
  using TCustomFaxConverter::SetFontType;
  using TCustomFaxConverter::SetInputDocumentType;
  using TCustomFaxConverter::SetLeftMargin;
  using TCustomFaxConverter::SetLinesPerPage;
  using TCustomFaxConverter::SetOptions;
  using TCustomFaxConverter::SetOutFileName;
  using TCustomFaxConverter::SetResolution;
  using TCustomFaxConverter::SetTabStop;
  using TCustomFaxConverter::SetTopMargin;
  using TCustomFaxConverter::SetWidth;

  TFaxStatusEvent& OnStatus() { return onStatus_; }
  TFaxOutputLineEvent& OnOutputLine() { return onOutputLine_; }
  TFaxOpenFileEvent& OnOpenUserFile() { return onOpenUserFile_; }
  TFaxCloseFileEvent& OnCloseUserFile() { return onCloseUserFile_; }
  TFaxReadLineEvent& OnReadUserLine() { return onReadUserLine_; }
};

}  // namespace quillon
