// The fax printer: pages of an APF file on the desktop's printer (or into a PDF file chosen in
// the print dialog), one, two (landscape) or four (portrait) fax pages a sheet, with a header
// and a footer line, progress events, a status window and a log of print jobs.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "faxdoc/unpacker.h"

class QLabel;
class QPrinter;
class QPainter;

namespace quillon {

enum TFaxPrintScale { psNone, psFitToPage };
enum TFaxPLCode { lcStart = 0, lcFinish = 1, lcAborted = 2, lcFailed = 3 };
enum TFaxPrintProgress { ppIdle = 0, ppComposing = 1, ppRendering = 2, ppSubmitting = 3, ppConverting = 4 };

// The word the status window shows for a progress code.
QString ProgressWord(TFaxPrintProgress progress);

// A header or footer caption with its placeholders replaced: each token from "$" up to the next
// blank becomes, by the letter after "$" (either case), D the date, F the file name, N the page
// count, P the page number, T the time; other tokens, and letters after the one that counts,
// vanish.
QString ExpandMarginText(const QString& caption, const QString& fileName, int totalPages, int page,
                         const QString& date, const QString& time);

// The size a page bitmap is printed at within a rectangle: kept in proportion and as large as
// fits, or for psNone its own size with its height cut to the rectangle's.
QSize PrintedSize(QSize bitmap, QSize rect, TFaxPrintScale scale);

// Where fax page k (counted from 0 in the job) goes on its sheet of the given size: the whole
// sheet, or with several pages a sheet a half (landscape) or quarter (portrait) of it, shrunk
// by 2 device pixels on every side.
QRect PageRectangle(QSize sheet, int k, bool multiPage, bool portrait);

struct TFaxPrinterMargin {
  QString Caption;
  bool Enabled = false;
  QFont Font;
  int TextHeight = 0;  // as last drawn
};

// The print log; an empty name writes none. A relative name is in the program's data folder.
class TFaxPrinterLog {
 public:
  std::string LogFileName = "FAXPRINT.LOG";
  // Appends the line for a log code; every line goes out whole in one write. Returns false
  // with errno set when the file cannot be written.
  bool Write(TFaxPLCode code, const QString& faxFile, const QString& when) const;
  std::string Path() const;
};

class TStandardFaxPrinterStatusDisplay;

// The status window component: the "Print Status" window while a job runs.
class TFaxPrinterStatus {
 public:
  TFaxPrinterStatus();
  ~TFaxPrinterStatus();
  TStandardFaxPrinterStatusDisplay& Display() { return *display_; }
  bool Visible() const;

 private:
  std::unique_ptr<TStandardFaxPrinterStatusDisplay> display_;
};

class TCustomFaxPrinter;
using TFaxPrnNextPageEvent = std::function<void(TCustomFaxPrinter& sender, int currentPage, int totalPages)>;
using TFaxPLEvent = std::function<void(TCustomFaxPrinter& sender, TFaxPLCode code)>;
using TFaxPrintStatusEvent = std::function<void(TCustomFaxPrinter& sender, TFaxPrintProgress progress)>;

class TCustomFaxPrinter : public TComponent {
 public:
  TCustomFaxPrinter();
  virtual ~TCustomFaxPrinter();

  // Shows the print dialog; when it is confirmed the pages chosen there are the ones printed
  // next. False when it was cancelled.
  bool PrintSetup(QWidget* parent = nullptr);
  // Prints FirstPageToPrint .. LastPageToPrint. False when the job failed or was aborted; then
  // LastError() says why ("" for an abort).
  bool PrintFax();
  void PrintAbort();
  const QString& LastError() const { return lastError_; }

  int TotalFaxPages = 0;
  int CurrentPrintingPage = 0;
  std::uint16_t FirstPageToPrint = 0;
  std::uint16_t LastPageToPrint = 0;
  TFaxResolution FaxResolution = frNormal;
  TFaxWidth FaxWidth = fwNormal;
  TFaxPrintProgress PrintProgress = ppIdle;

  QPrinter& Printer() { return *printer_; }

 protected:
  const QString& GetCaption() const { return caption_; }
  void SetCaption(const QString& caption) { caption_ = caption; }
  TFaxPrinterMargin& GetFaxHeader() { return header_; }
  TFaxPrinterMargin& GetFaxFooter() { return footer_; }
  TFaxPrinterLog* GetFaxPrinterLog() const { return log_; }
  void SetFaxPrinterLog(TFaxPrinterLog* log) { log_ = log; }
  const QString& GetFileName() const { return fileName_; }
  void SetFileName(const QString& name);
  bool GetMultiPage() const { return multiPage_; }
  void SetMultiPage(bool on) { multiPage_ = on; }
  TFaxPrintScale GetPrintScale() const { return printScale_; }
  void SetPrintScale(TFaxPrintScale scale) { printScale_ = scale; }
  TFaxPrinterStatus* GetStatusDisplay() const { return status_; }
  void SetStatusDisplay(TFaxPrinterStatus* status) { status_ = status; }

  TFaxPrnNextPageEvent onNextPage_;
  TFaxPLEvent onFaxPrintLog_;
  TFaxPrintStatusEvent onFaxPrintStatus_;

 private:
  void SetProgress(TFaxPrintProgress progress);
  void Log(TFaxPLCode code);
  void ShowStatus();
  void HideStatus();
  void UpdateStatus();
  int DrawMargin(QPainter& painter, TFaxPrinterMargin& margin, QRect& rect, int page, bool top);
  bool Running() const { return running_ && !aborted_; }
  bool Fail(QPainter& painter, const QString& why);

  QString caption_ = QStringLiteral("Fax Printer");
  TFaxPrinterMargin header_;
  TFaxPrinterMargin footer_;
  TFaxPrinterLog* log_ = nullptr;
  QString fileName_;
  bool multiPage_ = false;
  TFaxPrintScale printScale_ = psFitToPage;
  TFaxPrinterStatus* status_ = nullptr;
  std::unique_ptr<QPrinter> printer_;
  TFaxUnpackEngine unpacker_;
  bool running_ = false;
  bool aborted_ = false;
  QString lastError_;
};

class TFaxPrinter : public TCustomFaxPrinter {
 public:
  using TCustomFaxPrinter::GetCaption;
  using TCustomFaxPrinter::GetFaxFooter;
  using TCustomFaxPrinter::GetFaxHeader;
  using TCustomFaxPrinter::GetFaxPrinterLog;
  using TCustomFaxPrinter::GetFileName;
  using TCustomFaxPrinter::GetMultiPage;
  using TCustomFaxPrinter::GetPrintScale;
  using TCustomFaxPrinter::GetStatusDisplay;
  using TCustomFaxPrinter::SetCaption;
  using TCustomFaxPrinter::SetFaxPrinterLog;
  using TCustomFaxPrinter::SetFileName;
  using TCustomFaxPrinter::SetMultiPage;
  using TCustomFaxPrinter::SetPrintScale;
  using TCustomFaxPrinter::SetStatusDisplay;

  TFaxPrinterMargin& FaxHeader() { return GetFaxHeader(); }
  TFaxPrinterMargin& FaxFooter() { return GetFaxFooter(); }
  TFaxPrnNextPageEvent& OnNextPage() { return onNextPage_; }
  TFaxPLEvent& OnFaxPrintLog() { return onFaxPrintLog_; }
  TFaxPrintStatusEvent& OnFaxPrintStatus() { return onFaxPrintStatus_; }
};

// The "Print Status" window.
class TStandardFaxPrinterStatusDisplay : public QDialog {
  Q_OBJECT
 public:
  TStandardFaxPrinterStatusDisplay();
  void Show(TCustomFaxPrinter& printer, const QString& fileName);
  void Refresh(const TCustomFaxPrinter& printer);

  std::function<void()> OnAbort;
  QString StatusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QLabel* fileName_;
  QLabel* totalPages_;
  QLabel* resolution_;
  QLabel* width_;
  QLabel* firstPage_;
  QLabel* lastPage_;
  QLabel* status_;
};

}  // namespace quillon
