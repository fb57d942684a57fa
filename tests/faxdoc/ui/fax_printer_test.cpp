// The fax printer, printing into PDF files that poppler's tools read back.
#include "faxdoc/ui/fax_printer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPrinter>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/app_dir.h"
#include "tests/faxdoc/apf_test_files.h"
#include "tests/support/files.h"
#include "tests/support/qt_app.h"

namespace quillon {
namespace {

// Runs a shell command and returns everything it printed to standard output. If the pipe cannot be
// opened the result is empty, so a missing tool shows up as empty output.
std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// Takes the number from pdfinfo's "Pages:" line. It returns -1 when no such line appears, for
// example when the tool is missing or the file is not a PDF, so the sheet-count checks then fail.
int PdfPages(const std::string& pdf) {
  std::istringstream info(Output("pdfinfo '" + pdf + "' 2>/dev/null"));
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  }
  return -1;
}

// Fax page n has a black bar 40·n rows tall; page 3, for example, covers rows 100 to 219. This
// makes every page of the five-page file different.
MonoBitmap Page(int n) {
  MonoBitmap page(1728, 800);
  for (int y = 100; y < 100 + 40 * n; ++y) {
    for (int x = 100; x < 400; ++x) page.SetPixel(x, y, true);
  }
  return page;
}

class FaxPrinterTest : public testing::ApfFolder {
 protected:
  // Each test starts with a five-page fax file in its own folder, and that folder is set as the
  // application directory; Log() reads FAXPRINT.LOG from the same folder.
  void SetUp() override {
    testing::ApfFolder::SetUp();
    testing::TestApplication();
    SetAppDir(dir_.string());
    fax_ = WritePages("pages5.apf", {Page(1), Page(2), Page(3), Page(4), Page(5)});
    printer_.SetFileName(QString::fromStdString(fax_));
    // A footer with placeholders, which the range test later finds expanded in the PDF's text.
    printer_.FaxFooter().Caption = QStringLiteral("Page: $P of $N");
    printer_.SetFaxPrinterLog(&log_);
    printer_.SetStatusDisplay(&status_);
  }

  std::string PrintTo(const std::string& name) {
    const std::string pdf = Path(name);
    printer_.Printer().setOutputFileName(QString::fromStdString(pdf));
    EXPECT_TRUE(printer_.PrintFax()) << printer_.LastError().toStdString();
    return pdf;
  }

  std::string Log() const { return testing::ReadFile(Path("FAXPRINT.LOG")); }

  // Members are built in the order they are declared, so this runs before the printer and the
  // status window are built, and the application object exists before any widget.
  bool application_ = (testing::TestApplication(), true);  // before any widget
  std::string fax_;
  TFaxPrinter printer_;
  TFaxPrinterLog log_;
  TFaxPrinterStatus status_;
};

TEST_F(FaxPrinterTest, OneTwoOrFourFaxPagesASheet) {
  EXPECT_EQ(printer_.TotalFaxPages, 5);
  EXPECT_EQ(printer_.FirstPageToPrint, 1);
  EXPECT_EQ(printer_.LastPageToPrint, 5);
  // Without multi-page every fax page gets its own sheet, five in either orientation. Multi-page
  // portrait puts four on a sheet (5 pages → 2 sheets) and landscape puts two (5 → 3).
  const struct {
    bool multiPage;
    QPageLayout::Orientation orientation;
    int sheets;
  } cases[] = {{false, QPageLayout::Portrait, 5},
               {false, QPageLayout::Landscape, 5},
               {true, QPageLayout::Portrait, 2},
               {true, QPageLayout::Landscape, 3}};
  int job = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(job);
    printer_.SetMultiPage(c.multiPage);
    printer_.Printer().setPageOrientation(c.orientation);
    const std::string pdf = PrintTo("job" + std::to_string(job++) + ".pdf");
    EXPECT_EQ(PdfPages(pdf), c.sheets);
    // When a job ends the current page goes back to 0 and the status window is hidden.
    EXPECT_EQ(printer_.CurrentPrintingPage, 0);
    EXPECT_FALSE(status_.Visible());
  }
}

TEST_F(FaxPrinterTest, HeaderAndFooterAreOnEverySheetAndTheJobIsLogged) {
  std::vector<int> pages;
  std::vector<TFaxPrintProgress> progress;
  // This handler runs in the middle of a job, which is when the status window must be showing.
  printer_.OnNextPage() = [&](TCustomFaxPrinter&, int page, int total) {
    pages.push_back(page);
    EXPECT_EQ(total, 5);
    EXPECT_TRUE(status_.Visible());
  };
  printer_.OnFaxPrintStatus() = [&](TCustomFaxPrinter&, TFaxPrintProgress p) { progress.push_back(p); };
  // Pages 2 to 4 of 5 print; the footer still counts the whole file, so it reads "of 5".
  printer_.FirstPageToPrint = 2;
  printer_.LastPageToPrint = 4;
  const std::string pdf = PrintTo("range.pdf");
  EXPECT_EQ(pages, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(PdfPages(pdf), 3);
  EXPECT_EQ(progress.front(), ppConverting);
  EXPECT_EQ(progress.back(), ppIdle);

  const std::string text = Output("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  EXPECT_NE(text.find("FILE: " + fax_), std::string::npos) << text;
  EXPECT_NE(text.find("Page: 2 of 5"), std::string::npos) << text;
  EXPECT_NE(text.find("Page: 4 of 5"), std::string::npos) << text;

  const std::string log = Log();
  // The entry must start with the "started" line and end in an empty line after "finished".
  EXPECT_EQ(log.rfind("Printing " + fax_ + " started at ", 0), 0u) << log;
  EXPECT_NE(log.find("\nPrinting " + fax_ + " finished at "), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
}

// A reversed range prints no page, yet the job still runs and both log lines are written.
TEST_F(FaxPrinterTest, AnEmptyRangeStillMakesADocumentAndLogsTheJob) {
  printer_.FirstPageToPrint = 3;
  printer_.LastPageToPrint = 2;
  int pages = 0;
  printer_.OnNextPage() = [&](TCustomFaxPrinter&, int, int) { ++pages; };
  PrintTo("none.pdf");
  EXPECT_EQ(pages, 0);
  const std::string log = Log();
  EXPECT_NE(log.find(" started at "), std::string::npos);
  EXPECT_NE(log.find(" finished at "), std::string::npos);
}

TEST_F(FaxPrinterTest, AnAbortOrAFailureEndsTheJobCleanly) {
  // Aborted from the status window while page 2 is on its way.
  printer_.OnNextPage() = [&](TCustomFaxPrinter&, int page, int) {
    // Clicking the status window's abort button on page 2 makes PrintFax return false with an
    // empty error text; this empty text is what tells an abort apart from the failure below.
    if (page == 2) status_.Display().findChild<QAbstractButton*>("AbortButton")->click();
  };
  printer_.Printer().setOutputFileName(QString::fromStdString(Path("aborted.pdf")));
  EXPECT_FALSE(printer_.PrintFax());
  EXPECT_TRUE(printer_.LastError().isEmpty());
  EXPECT_FALSE(status_.Visible());
  EXPECT_EQ(printer_.CurrentPrintingPage, 0);
  std::string log = Log();
  EXPECT_NE(log.find(" aborted at "), std::string::npos) << log;
  EXPECT_EQ(log.find(" finished at "), std::string::npos) << log;

  // A printer that cannot take the job: a PDF file in a folder that is not there.
  printer_.OnNextPage() = nullptr;
  // The output folder does not exist, so the job fails; this time an error text is set and a
  // "failed" line is logged.
  printer_.Printer().setOutputFileName(QString::fromStdString(Path("no/such/folder/out.pdf")));
  EXPECT_FALSE(printer_.PrintFax());
  EXPECT_FALSE(printer_.LastError().isEmpty());
  EXPECT_FALSE(status_.Visible());
  log = Log();
  EXPECT_NE(log.find(" failed at "), std::string::npos) << log;
  // Every line of the log is whole.
  std::istringstream lines(log);
  // Every non-empty line, from all three jobs so far, has to begin with the job prefix; a line cut
  // in two would not.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      EXPECT_EQ(line.rfind("Printing " + fax_, 0), 0u) << line;
    }
  }
  // A page that cannot be read at all fails the job the same way.
  auto bytes = ReadAll(fax_);
  bytes[32] = 7;  // the header counts seven pages
  WriteAll(Path("seven.apf"), bytes);
  printer_.SetFileName(QString::fromStdString(Path("seven.apf")));
  // The file holds five pages but its header now claims seven, so printing from page 5 reaches
  // page 6, which cannot be read, and the error text names that page.
  printer_.FirstPageToPrint = 5;
  printer_.Printer().setOutputFileName(QString::fromStdString(Path("seven.pdf")));
  EXPECT_FALSE(printer_.PrintFax());
  EXPECT_NE(printer_.LastError().indexOf("Page 6"), -1) << printer_.LastError().toStdString();
  EXPECT_FALSE(status_.Visible());
}

// $P is the page (2) and $N the total (5), $F the file name, $d and $t the date and time. An
// unknown $q and a lone trailing $ expand to nothing, and the letters right after $F are dropped
// here as well.
TEST(FaxPrinterText, PlaceholdersOfHeaderAndFooter) {
  const struct {
    const char* caption;
    const char* expected;
  } cases[] = {
      {"Page: $P of $N", "Page: 2 of 5"},
      {"FILE: $F", "FILE: /tmp/FAX0001.APF"},
      {"$Fxyz and $q gone", "/tmp/FAX0001.APF and  gone"},
      {"$d $t", "12/31/26 23:59"},
      {"cost $", "cost "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandMarginText(QString::fromLatin1(c.caption), QStringLiteral("/tmp/FAX0001.APF"), 5, 2,
                               QStringLiteral("12/31/26"), QStringLiteral("23:59")),
              QString::fromLatin1(c.expected))
        << c.caption;
  }
}

TEST(FaxPrinterLayout, PagesAreFittedAndPlacedOnTheSheet) {
  // Fit-to-page uses the tighter of the two ratios: 4800/1728 ≈ 2.78 beats 6600/2200 = 3, so the
  // height is 2200·4800/1728 = 6111.1, cut to 6111. Likewise 1000·4800/1728 becomes 2777. psNone
  // keeps the width at 1728 and cuts the height to the sheet's 6600.
  EXPECT_EQ(PrintedSize(QSize(1728, 2200), QSize(4800, 6600), psFitToPage), QSize(4800, 6111));
  EXPECT_EQ(PrintedSize(QSize(1728, 1000), QSize(4800, 6600), psFitToPage), QSize(4800, 2777));
  EXPECT_EQ(PrintedSize(QSize(1728, 9000), QSize(4800, 6600), psNone), QSize(1728, 6600));
  const QSize sheet(1000, 1400);
  // One page a sheet takes the whole sheet less 2 pixels on each side. Four a sheet gives cells of
  // 500 by 700, each inset by 2, ordered top-left, top-right, bottom-left, bottom-right, and index
  // 4 lands on the top-left cell again. With the last flag false the cells are full height, so two
  // sit side by side.
  EXPECT_EQ(PageRectangle(sheet, 0, false, true), QRect(2, 2, 996, 1396));
  EXPECT_EQ(PageRectangle(sheet, 1, true, true), QRect(502, 2, 496, 696));
  EXPECT_EQ(PageRectangle(sheet, 2, true, true), QRect(2, 702, 496, 696));
  EXPECT_EQ(PageRectangle(sheet, 3, true, true), QRect(502, 702, 496, 696));
  EXPECT_EQ(PageRectangle(sheet, 4, true, true), QRect(2, 2, 496, 696));
  EXPECT_EQ(PageRectangle(sheet, 1, true, false), QRect(502, 2, 496, 1396));
}

}  // namespace
}  // namespace quillon
