/*
 * Prints the pages of a fax file through a QPrinter, one fax page a sheet or several, with header
 * and footer lines, a log of jobs and a status window. SetFileName reads the page count and the
 * first page's resolution and width and resets the page range; PrintSetup can narrow that range
 * through the print dialog. PrintFax then unpacks each page into a mono bitmap, places it on its
 * sheet and draws it. The loop calls processEvents between steps, so Abort in the status window
 * can run PrintAbort mid-job; running_ and aborted_ are checked after each such point. A job ends
 * by finishing, by Fail or by an abort, and each of these writes one log line and hides the status
 * window.
 */
#include "faxdoc/ui/fax_printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

#include "errors/messages.h"
#include "faxdoc/ui/viewer.h"
#include "platform/app_dir.h"

namespace quillon {

namespace {

// The current date and time in the system locale's short format, as written into log lines.
QString Now() { return QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat); }

}  // namespace

QString ProgressWord(TFaxPrintProgress progress) {
  switch (progress) {
    case ppIdle: return QStringLiteral("Idle");
    case ppComposing: return QStringLiteral("Composing");
    case ppRendering: return QStringLiteral("Rendering");
    case ppSubmitting: return QStringLiteral("Submitting");
    case ppConverting: return QStringLiteral("Converting");
  }
  // Reached only for a value outside the enum, which shows as an empty word.
  return {};
}

// Example: caption "PAGE: $P of $N" with page 3 and 7 pages gives "PAGE: 3 of 7". In "$Fxyz" only
// F counts and "xyz" is skipped. The skip stops at the blank, so the blank itself is kept.
QString ExpandMarginText(const QString& caption, const QString& fileName, int totalPages, int page,
                         const QString& date, const QString& time) {
  QString out;
  int i = 0;
  while (i < caption.size()) {
    if (caption[i] != QLatin1Char('$')) {
      out += caption[i++];
      continue;
    }
    // A "$" as the caption's last character gets a null letter and adds nothing.
    const QChar letter = i + 1 < caption.size() ? caption[i + 1].toUpper() : QChar();
    switch (letter.unicode()) {
      case 'D': out += date; break;
      case 'F': out += fileName; break;
      case 'N': out += QString::number(totalPages); break;
      case 'P': out += QString::number(page); break;
      case 'T': out += time; break;
      default: break;
    }
    // The rest of the token goes.
    while (i < caption.size() && caption[i] != QLatin1Char(' ')) ++i;
  }
  return out;
}

// Example: a 1728x2200 bitmap in a 1000x1500 rectangle. At full height it would be 1728*1500/2200
// = 1178 wide, more than 1000, so the width is fixed at 1000 and the height is 2200*1000/1728 =
// 1273. The products are taken in 64 bits so that large device sizes cannot overflow int.
QSize PrintedSize(QSize bitmap, QSize rect, TFaxPrintScale scale) {
  if (bitmap.isEmpty() || rect.isEmpty()) return QSize(0, 0);
  // With psNone the width is kept as it is; only the height is cut.
  if (scale == psNone) return QSize(bitmap.width(), std::min(bitmap.height(), rect.height()));
  const qint64 widthAtFullHeight = qint64(bitmap.width()) * rect.height() / bitmap.height();
  if (widthAtFullHeight <= rect.width()) return QSize(int(widthAtFullHeight), rect.height());
  return QSize(rect.width(), int(qint64(bitmap.height()) * rect.width() / bitmap.width()));
}

// Example: portrait, a 4800x6400 sheet and k = 6. The place is 2, so the rectangle is 2400x3200 at
// (0,3200), and after the 2-pixel inset it is 2396x3196 at (2,3202). In landscape the height stays
// full and places 1 and 3 take the right half.
QRect PageRectangle(QSize sheet, int k, bool multiPage, bool portrait) {
  QRect rect(QPoint(0, 0), sheet);
  if (multiPage) {
    rect.setWidth(sheet.width() / 2);
    if (portrait) rect.setHeight(sheet.height() / 2);
    const int place = k % 4;
    if (place == 1 || place == 3) rect.moveLeft(sheet.width() / 2);
    if (portrait && (place == 2 || place == 3)) rect.moveTop(sheet.height() / 2);
  }
  return rect.adjusted(2, 2, -2, -2);
}

// --- The log ---------------------------------------------------------------------------------

std::string TFaxPrinterLog::Path() const {
  // An empty name is returned as it is; an absolute name is used unchanged, and a relative one is
  // joined directly onto AppDir() with no separator added.
  if (LogFileName.empty() || LogFileName.front() == '/') return LogFileName;
  return AppDir() + LogFileName;
}

// With an empty log name nothing is written and the call counts as a success.
bool TFaxPrinterLog::Write(TFaxPLCode code, const QString& faxFile, const QString& when) const {
  if (LogFileName.empty()) return true;
  // Indexed by the code itself, so this order must match the values 0 to 3 of TFaxPLCode.
  static const char* const kWhat[] = {" started at ", " finished at ", " aborted at ", " failed at "};
  QString line = QStringLiteral("Printing ") + faxFile + QLatin1String(kWhat[code]) + when + QLatin1Char('\n');
  if (code != lcStart) line += QLatin1Char('\n');  // jobs are kept apart by an empty line
  const QByteArray bytes = line.toUtf8();
  // The file is opened in append mode, and created with mode 0644, for each line and closed again,
  // so no handle stays open between jobs.
  const int fd = ::open(Path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write of the whole line: a line is in the log completely or not at all.
  const ssize_t written = ::write(fd, bytes.constData(), std::size_t(bytes.size()));
  // Saved before close so that close cannot overwrite it; Log reads errno after a false return.
  const int error = errno;
  ::close(fd);
  errno = error;
  // A failed write (-1) or a short one both give false.
  return written == bytes.size();
}

// --- The status window -----------------------------------------------------------------------

TStandardFaxPrinterStatusDisplay::TStandardFaxPrinterStatusDisplay() {
  setObjectName(QStringLiteral("PrintStatus"));
  setWindowTitle(QStringLiteral("Print Status"));
  auto* info = new QGroupBox(QStringLiteral("Fax Information"));
  auto* form = new QFormLayout(info);
  auto value = [] {
    auto* label = new QLabel;
    label->setMinimumWidth(160);
    return label;
  };
  form->addRow(QStringLiteral("Filename"), fileName_ = value());
  form->addRow(QStringLiteral("Total Pages"), totalPages_ = value());
  form->addRow(QStringLiteral("Resolution"), resolution_ = value());
  form->addRow(QStringLiteral("Width"), width_ = value());
  form->addRow(QStringLiteral("First Page to Print"), firstPage_ = value());
  form->addRow(QStringLiteral("Last Page to Print"), lastPage_ = value());
  auto* statusBox = new QGroupBox(QStringLiteral("Status"));
  auto* statusLayout = new QVBoxLayout(statusBox);
  status_ = new QLabel(QStringLiteral("Idle"));
  status_->setObjectName(QStringLiteral("StatusLine"));
  statusLayout->addWidget(status_);
  auto* abort = new QPushButton(QStringLiteral("Abort"));
  abort->setObjectName(QStringLiteral("AbortButton"));
  // OnAbort is set by TCustomFaxPrinter::ShowStatus to PrintAbort; while it is unset the button
  // does nothing.
  connect(abort, &QPushButton::clicked, this, [this] {
    if (OnAbort) OnAbort();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(info);
  layout->addWidget(statusBox);
  layout->addWidget(abort, 0, Qt::AlignHCenter);
}

void TStandardFaxPrinterStatusDisplay::Show(TCustomFaxPrinter& printer, const QString& fileName) {
  // Only the name without its folder is shown, in upper case.
  fileName_->setText(QFileInfo(fileName).fileName().toUpper());
  Refresh(printer);
  show();
  raise();
}

void TStandardFaxPrinterStatusDisplay::Refresh(const TCustomFaxPrinter& printer) {
  totalPages_->setText(QString::number(printer.TotalFaxPages));
  resolution_->setText(printer.FaxResolution == frHigh ? QStringLiteral("high") : QStringLiteral("standard"));
  width_->setText(printer.FaxWidth == fwWide ? QStringLiteral("2048") : QStringLiteral("1728"));
  firstPage_->setText(QString::number(printer.FirstPageToPrint));
  lastPage_->setText(QString::number(printer.LastPageToPrint));
  // Example: "Rendering 3 of 5", meaning CurrentPrintingPage out of LastPageToPrint, not out of
  // the file's page count.
  status_->setText(QStringLiteral("%1 %2 of %3")
                       .arg(ProgressWord(printer.PrintProgress))
                       .arg(printer.CurrentPrintingPage)
                       .arg(printer.LastPageToPrint));
}

QString TStandardFaxPrinterStatusDisplay::StatusText() const { return status_->text(); }

// Closing the window while a job runs is asking to stop it.
void TStandardFaxPrinterStatusDisplay::closeEvent(QCloseEvent* event) {
  // The window stays open here; PrintAbort hides it if a job is running.
  event->ignore();
  if (OnAbort) OnAbort();
}

// Escape lands here; the dialog does not close itself but leaves that to the abort handler.
void TStandardFaxPrinterStatusDisplay::reject() {
  if (OnAbort) OnAbort();
}

// The status component owns its window, which is created once together with it.
TFaxPrinterStatus::TFaxPrinterStatus() : display_(std::make_unique<TStandardFaxPrinterStatusDisplay>()) {}

TFaxPrinterStatus::~TFaxPrinterStatus() = default;

bool TFaxPrinterStatus::Visible() const { return display_->isVisible(); }

// --- The printer -----------------------------------------------------------------------------

TCustomFaxPrinter::TCustomFaxPrinter() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  header_.Caption = QStringLiteral("FILE: $F");
  header_.Enabled = true;
  footer_.Caption = QStringLiteral("PAGE: $P of $N");
  footer_.Enabled = true;
  header_.Font = footer_.Font = QFont(QStringLiteral("DejaVu Sans"), 10);
  unpacker_.SetOptions(TFaxUnpackEngine::kAutoDoubleHeight);
}

TCustomFaxPrinter::~TCustomFaxPrinter() = default;

// Setting the same name again returns at once and keeps the page range chosen before. A new name
// resets the range to the whole file.
void TCustomFaxPrinter::SetFileName(const QString& name) {
  if (name == fileName_) return;
  fileName_ = name;
  TotalFaxPages = 0;
  FaxResolution = frNormal;
  FaxWidth = fwNormal;
  ApfReader reader;
  // A file that cannot be opened leaves 0 pages and normal resolution and width; the range then
  // becomes 0..0.
  if (!name.isEmpty() && reader.Open(name.toStdString()) == 0) {
    TotalFaxPages = reader.Header().PageCount;
    TPageHeaderRec first;
    if (TotalFaxPages > 0 && reader.FindPage(1, first) == 0) {
      FaxResolution = first.HighRes() ? frHigh : frNormal;
      FaxWidth = first.Wide() ? fwWide : fwNormal;
    }
  }
  printer_->setPrintRange(QPrinter::AllPages);
  printer_->setFromTo(TotalFaxPages > 0 ? 1 : 0, TotalFaxPages);
  FirstPageToPrint = TotalFaxPages > 0 ? 1 : 0;
  LastPageToPrint = std::uint16_t(TotalFaxPages);
}

// Cancelling leaves FirstPageToPrint and LastPageToPrint as they were. Page-range choice is
// offered only when the file has pages.
bool TCustomFaxPrinter::PrintSetup(QWidget* parent) {
  QPrintDialog dialog(printer_.get(), parent);
  dialog.setWindowTitle(QStringLiteral("Printer setup"));
  dialog.setMinMax(TotalFaxPages > 0 ? 1 : 0, TotalFaxPages);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, TotalFaxPages > 0);
  if (dialog.exec() != QDialog::Accepted) return false;
  if (printer_->printRange() == QPrinter::PageRange) {
    FirstPageToPrint = std::uint16_t(printer_->fromPage());
    LastPageToPrint = std::uint16_t(printer_->toPage());
  } else {
    // Any choice other than a page range prints the whole file.
    FirstPageToPrint = TotalFaxPages > 0 ? 1 : 0;
    LastPageToPrint = std::uint16_t(TotalFaxPages);
  }
  return true;
}

// The callback and the window refresh run only when the stage changes, but processEvents runs on
// every call, so each call is also a point where a click on Abort is handled.
void TCustomFaxPrinter::SetProgress(TFaxPrintProgress progress) {
  if (progress != PrintProgress) {
    PrintProgress = progress;
    if (onFaxPrintStatus_) onFaxPrintStatus_(*this, progress);
    if (status_ && status_->Visible()) status_->Display().Refresh(*this);
  }
  QApplication::processEvents();
}

// The event handler is told first, then the line goes to the file. A missing file or folder
// (ENOENT) is passed over silently. Any other write error is kept in lastError_, which makes
// PrintFax return false at the end even though the pages were printed.
void TCustomFaxPrinter::Log(TFaxPLCode code) {
  if (onFaxPrintLog_) onFaxPrintLog_(*this, code);
  if (log_ && !log_->Write(code, fileName_, Now()) && errno != ENOENT) {
    lastError_ = QStringLiteral("The print log %1 cannot be written: %2")
                     .arg(QString::fromStdString(log_->Path()), QString::fromLocal8Bit(std::strerror(errno)));
  }
}

void TCustomFaxPrinter::ShowStatus() {
  if (!status_) return;
  // Bound again on every job, so the window's Abort always reaches this printer.
  status_->Display().OnAbort = [this] { PrintAbort(); };
  status_->Display().Show(*this, fileName_);
}

void TCustomFaxPrinter::HideStatus() {
  if (status_) status_->Display().hide();
}

// Acts only while a job runs and only once per job. PrintFax notices aborted_ at its next check,
// leaves the loop and does the rest of the cleanup.
void TCustomFaxPrinter::PrintAbort() {
  if (!running_ || aborted_) return;
  aborted_ = true;
  unpacker_.Abort();
  printer_->abort();
  CurrentPrintingPage = 0;
  Log(lcAborted);
  HideStatus();
  QApplication::processEvents();
}

// Always returns false so that PrintFax can return its result directly. The painter is ended first
// so the printer is not left inside a page.
bool TCustomFaxPrinter::Fail(QPainter& painter, const QString& why) {
  if (painter.isActive()) painter.end();
  lastError_ = why;
  Log(lcFailed);
  SetProgress(ppIdle);
  HideStatus();
  CurrentPrintingPage = 0;
  running_ = false;
  return false;
}

// The margin's text goes at the top or bottom of rect, with a rule under or over it, and rect
// shrinks so the page image cannot overlap either. With several pages a sheet the font is half its
// point size.
int TCustomFaxPrinter::DrawMargin(QPainter& painter, TFaxPrinterMargin& margin, QRect& rect, int page, bool top) {
  QFont font = margin.Font;
  if (multiPage_) font.setPointSizeF(font.pointSizeF() / 2);
  painter.setFont(font);
  const QFontMetrics metrics(font, painter.device());
  margin.TextHeight = metrics.height();
  const QString text = ExpandMarginText(margin.Caption, fileName_, TotalFaxPages, page,
                                        QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat),
                                        QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat));
  const int h = margin.TextHeight;
  // One pixel of pen per 150 dpi, at least 1: 4 pixels at 600 dpi, and 1 at 96 dpi where the
  // division gives 0.
  const int pen = std::max(1, painter.device()->logicalDpiY() / 150);
  painter.setPen(QPen(Qt::black, pen));
  if (top) {
    painter.drawText(QRect(rect.left(), rect.top(), rect.width(), h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     text);
    // Past the text and a 2-pixel gap comes the rule, centred on its pen width, then 1 more pixel
    // before the picture starts.
    rect.setTop(rect.top() + h + 2);
    painter.drawLine(rect.left(), rect.top() + pen / 2, rect.right(), rect.top() + pen / 2);
    rect.setTop(rect.top() + pen + 1);
  } else {
    painter.drawText(QRect(rect.left(), rect.bottom() - h, rect.width(), h),
                     Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, text);
    // The same steps mirrored upward from the bottom edge.
    rect.setBottom(rect.bottom() - h - 2);
    painter.drawLine(rect.left(), rect.bottom() - pen / 2, rect.right(), rect.bottom() - pen / 2);
    rect.setBottom(rect.bottom() - pen - 1);
  }
  return h;
}

bool TCustomFaxPrinter::PrintFax() {
  lastError_.clear();
  // A file with no pages counts as done, with nothing printed or logged. A call made while a job
  // runs, which is possible through processEvents, returns false.
  if (TotalFaxPages == 0 || running_) return TotalFaxPages == 0;
  running_ = true;
  aborted_ = false;
  unpacker_.SetOptions(TFaxUnpackEngine::kAutoDoubleHeight);
  SetProgress(ppIdle);
  ShowStatus();
  Log(lcStart);
  printer_->setDocName(caption_);
  QPainter painter;
  // The message names the output file when printing to a file, else the printer.
  if (!painter.begin(printer_.get())) {
    return Fail(painter, QStringLiteral("The printer %1 cannot be started.")
                             .arg(printer_->outputFileName().isEmpty() ? printer_->printerName()
                                                                       : printer_->outputFileName()));
  }
  const bool portrait = printer_->pageLayout().orientation() == QPageLayout::Portrait;
  // The printable area in device pixels at the printer's resolution; every page rectangle is cut
  // from it.
  const QSize sheet = printer_->pageLayout().paintRectPixels(printer_->resolution()).size();

  for (int i = FirstPageToPrint; i <= LastPageToPrint; ++i) {
    const int k = i - FirstPageToPrint;
    CurrentPrintingPage = i;
    QApplication::processEvents();
    // A new sheet starts for every page after the first in single mode, or every 4th page
    // (portrait) or every 2nd page (landscape) with several a sheet. Example: portrait, pages 3 to
    // 7, so k runs 0 to 4 and page 7 (k = 4) opens the second sheet.
    if (k > 0 && (!multiPage_ || (portrait ? k % 4 == 0 : k % 2 == 0))) {
      if (!Running()) break;
      if (!printer_->newPage()) return Fail(painter, QStringLiteral("The printer took no further sheet."));
    }
    QApplication::processEvents();
    if (!Running()) break;
    if (onNextPage_) onNextPage_(*this, i, TotalFaxPages);

    SetProgress(ppConverting);
    MonoBitmap bitmap;
    std::uint16_t flags = 0;
    const int rc = UnpackViewerPage(unpacker_, fileName_.toStdString(), unsigned(i), bitmap, flags);
    QApplication::processEvents();
    if (!Running()) break;
    SetProgress(ppComposing);
    // An empty bitmap ends the job; when the unpacker gave no error code, the bad-format message
    // is used.
    if (bitmap.Empty()) {
      return Fail(painter, QStringLiteral("Page %1 of %2 cannot be read: %3")
                               .arg(i)
                               .arg(fileName_, QString::fromStdString(ErrorMsg(rc ? rc : ecFaxBadFormat))));
    }

    QRect rect = PageRectangle(sheet, k, multiPage_, portrait);
    // The header is drawn first and the footer second; both shrink rect, and the picture gets what
    // remains.
    if (Running() && header_.Enabled) DrawMargin(painter, header_, rect, i, true);
    if (Running() && footer_.Enabled) DrawMargin(painter, footer_, rect, i, false);
    const QSize size = PrintedSize(QSize(bitmap.Width(), bitmap.Height()), rect.size(), printScale_);

    SetProgress(ppRendering);
    if (Running() && !size.isEmpty()) {
      // The QImage uses the bitmap's bits directly, so the bitmap must stay alive until drawImage
      // has run. In the color table, bit 0 is white and bit 1 is black.
      QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), qsizetype(bitmap.Stride()), QImage::Format_Mono);
      image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
      painter.drawImage(QRect(rect.topLeft(), size), image);
    }
    SetProgress(ppSubmitting);
  }

  QApplication::processEvents();
  // An aborted job writes no finish line and returns false while lastError_ may still be empty.
  if (aborted_) {
    // The abort wrote its line and closed the status window.
    if (painter.isActive()) painter.end();
    SetProgress(ppIdle);
    running_ = false;
    CurrentPrintingPage = 0;
    return false;
  }
  // The job is handed to the printer only when the painter ends.
  if (!painter.end()) return Fail(painter, QStringLiteral("The printer did not take the document."));
  Log(lcFinish);
  SetProgress(ppIdle);
  HideStatus();
  CurrentPrintingPage = 0;
  running_ = false;
  // True only when no log-write error was recorded during the job.
  return lastError_.isEmpty();
}

}  // namespace quillon
