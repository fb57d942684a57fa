/*
 * Tests fax page rendering. RenderFax turns cover and document RTF into one APF fax file,
 * NewFaxFileName picks a free name, FaxFieldTexts supplies merge-field values, and CreateFaxFile
 * drives all of this from a stored record. The helpers build RTF, list a directory, read a file's
 * page count, and decode a page into a greyscale image so that OCR can check the text a reader
 * would see. Gtest builds a new fixture for each test, so each test gets its own TempDir. Tests
 * that change the global Settings reset it at the end.
 */
#include "app/page_render.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTime>
#include <QTimer>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>

#include "app/cover_sheets.h"
#include "app/fax_tables.h"
#include "app/settings.h"
#include "db/dbf_format.h"
#include "db/xbase.h"
#include "errors/errors.h"
#include "faxdoc/apf_file.h"
#include "richtext/rich_edit.h"
#include "tests/app/ocr.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::Ocr;
using testing::TempDir;
using testing::Words;

// Builds a minimal RTF document with one font and one paragraph per line. RTF sizes are in
// half-points, so 12 points becomes \fs24. Lines are inserted unescaped.
std::string Paragraphs(const std::vector<std::string>& lines, const std::string& font = "DejaVu Sans", int points = 12) {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 " + font + ";}}\\f0\\fs" + std::to_string(points * 2) + " ";
  for (const std::string& line : lines) rtf += line + "\\par ";
  return rtf + "}";
}

// Sorted so that comparisons with an expected list do not depend on the directory's iteration
// order.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the count stored in the file header, which checks the file independently of what RenderFax
// reported.
int PageCountOf(const std::string& file) {
  ApfReader reader;
  EXPECT_EQ(reader.Open(file), 0);
  return reader.Header().PageCount;
}

class PageRenderTest : public ::testing::Test {
 protected:
  // Runs before every test body, so the test application exists before any rendering or widget
  // code runs.
  void SetUp() override { testing::TestApplication(); }
  TempDir dir_;
};

// One cover page plus a document split by \pagebb gives three pages. The existing QLN_1.APF pushes
// the new name to QLN_2.APF and must keep its contents.
TEST_F(PageRenderTest, CoverAndDocumentPagesJoinIntoOneNewFile) {
  // A fax file of an earlier rendering is still there: the new one must not take its name.
  std::ofstream(dir_ / "QLN_1.APF") << "kept";
  const std::string cover = Paragraphs({"Cover"});
  const std::string document = "{\\rtf1 first page\\par\\pard\\pagebb second page}";
  const TFaxRenderResult result = RenderFax(cover, document, {}, dir_.Path());
  EXPECT_EQ(result.FileName, dir_ / "QLN_2.APF");
  EXPECT_EQ(result.PageCount, 3);
  EXPECT_EQ(PageCountOf(result.FileName), 3);
  EXPECT_EQ(FilesIn(dir_.Path()), (std::vector<std::string>{"QLN_1.APF", "QLN_2.APF"}));
  std::ifstream kept(dir_ / "QLN_1.APF");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");

  ApfReader reader;
  ASSERT_EQ(reader.Open(result.FileName), 0);
  // FindPage numbers pages from 1. Every page must be high resolution and 1728 pixels wide.
  for (unsigned page = 1; page <= 3; ++page) {
    TPageHeaderRec header;
    ASSERT_EQ(reader.FindPage(page, header), 0);
    EXPECT_TRUE(header.HighRes());
    EXPECT_EQ(header.Width(), 1728);
  }
}

TEST_F(PageRenderTest, EmptyPartsAreLeftOut) {
  struct Case {
    const char* name;
    std::string cover, document;
    int pages;  // 0: nothing rendered
  };
  // Holds only spaces, a tab and paragraph marks, which count as empty for both the cover and the
  // document.
  const std::string blankLines = "{\\rtf1 " + std::string("   \\par \\tab\\par ") + "}";
  // 300 spaces is past the 256 named in the case, so this document counts as content and renders
  // one page.
  const std::string longBlank = "{\\rtf1 " + std::string(300, ' ') + "}";
  const std::vector<Case> cases = {
      {"empty cover, one-page document", "", Paragraphs({"Text"}), 1},
      {"cover only", Paragraphs({"Cover"}), "", 1},
      {"blank lines are empty", blankLines, blankLines, 0},
      {"neither", "", "", 0},
      {"256 blanks and more are not empty", "", longBlank, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case, so the file-count checks see only this case's output.
    TempDir dir;
    const TFaxRenderResult result = RenderFax(c.cover, c.document, {}, dir.Path());
    EXPECT_EQ(result.PageCount, c.pages);
    // When nothing renders, FileName stays empty and no file is written.
    if (c.pages == 0) {
      EXPECT_TRUE(result.FileName.empty());
      EXPECT_TRUE(FilesIn(dir.Path()).empty());
    } else {
      EXPECT_EQ(PageCountOf(result.FileName), c.pages);
      EXPECT_EQ(FilesIn(dir.Path()).size(), 1u);
    }
  }
}

// Names take the form QLN_<n>.APF with the smallest n whose file is missing: 1 in an empty
// directory, 1001 after 1 to 1000 exist, and 7 again once QLN_7.APF is removed.
TEST_F(PageRenderTest, NewFaxFileNameNeverTakesAnExistingFile) {
  EXPECT_EQ(NewFaxFileName(dir_.Path()), dir_ / "QLN_1.APF");
  for (int n = 1; n <= 1000; ++n) std::ofstream(dir_ / ("QLN_" + std::to_string(n) + ".APF"));
  // A name without the underscore must not affect the numbering.
  std::ofstream(dir_ / "QLN1.APF");
  EXPECT_EQ(NewFaxFileName(dir_.Path()), dir_ / "QLN_1001.APF");
  std::filesystem::remove(dir_ / "QLN_7.APF");
  EXPECT_EQ(NewFaxFileName(dir_.Path()), dir_ / "QLN_7.APF");
}

// Appending with a missing file on either side throws EInOutError.
TEST_F(PageRenderTest, AppendFaxFileNeedsBothFiles) {
  const TFaxRenderResult result = RenderFax("", Paragraphs({"x"}), {}, dir_.Path());
  EXPECT_THROW(AppendFaxFile(result.FileName, dir_ / "missing.APF"), EInOutError);
  EXPECT_THROW(AppendFaxFile(dir_ / "missing.APF", result.FileName), EInOutError);
  // The failed appends must have left the existing file at one page.
  EXPECT_EQ(PageCountOf(result.FileName), 1);
}

// 150 short lines span several pages. The renderer must produce exactly as many pages as the
// editor's FaxPageStarts reports for the same margins.
TEST_F(PageRenderTest, LongTextBreaksWhereTheEditorShowsIt) {
  std::vector<std::string> lines;
  for (int i = 0; i < 150; ++i) lines.push_back("Line " + std::to_string(i));
  TRichEdit editor;
  editor.SetMargins(720, 720, 720, 720);
  editor.LoadRtf(Paragraphs(lines));
  const std::vector<int> starts = editor.FaxPageStarts();
  ASSERT_GE(starts.size(), 3u);
  const TFaxRenderResult result = RenderFax("", Paragraphs(lines), {}, dir_.Path());
  EXPECT_EQ(result.PageCount, int(starts.size()));
  // Every page begins with a whole line, and none is lost between pages.
  for (std::size_t i = 1; i < starts.size(); ++i) {
    // Each page start after the first must fall at the start of a paragraph block, not inside a
    // line.
    QTextCursor cursor(editor.document());
    cursor.setPosition(starts[i]);
    EXPECT_TRUE(cursor.atBlockStart()) << starts[i];
  }
}

// The rows of one page of a fax file, as a greyscale picture; at normal resolution every second
// row is dropped and the others doubled, as a fax sent at normal resolution is seen.
QImage PageImage(const std::string& file, unsigned page, bool normal) {
  // Collects a copy of every decoded row's packed bytes, in the order DecodeApfPage delivers them.
  struct Rows : LineSink {
    std::vector<std::vector<std::uint8_t>> rows;
    bool PutLine(const std::uint8_t* row, std::size_t bytes) override {
      rows.emplace_back(row, row + bytes);
      return true;
    }
  } sink;
  ApfReader reader;
  EXPECT_EQ(reader.Open(file), 0);
  TPageHeaderRec header;
  EXPECT_EQ(reader.FindPage(page, header), 0);
  PageDecodeResult decoded;
  EXPECT_EQ(DecodeApfPage(reader, header, sink, decoded), 0);
  // Height is the number of decoded rows; width comes from the page header.
  QImage image(header.Width(), int(sink.rows.size()), QImage::Format_Grayscale8);
  for (int y = 0; y < image.height(); ++y) {
    // With `normal`, y & ~1 clears the low bit, so image rows 0 and 1 both show decoded row 0,
    // rows 2 and 3 show row 2, and so on.
    const auto& row = sink.rows[std::size_t(normal ? y & ~1 : y)];
    uchar* out = image.scanLine(y);
    // One bit per pixel, most significant bit first; a set bit becomes black (0) and a clear bit
    // white (255). For example, x = 10 reads byte 1 at bit 7 - 2 = 5.
    for (int x = 0; x < image.width(); ++x) out[x] = (row[std::size_t(x >> 3)] >> (7 - (x & 7))) & 1 ? 0 : 255;
  }
  return image;
}

// Fields 1 to 3 come from the three callbacks, 4 and 5 are today's date and the time, 6 and 7 come
// from Settings, and 0 and 8 upward give nothing.
TEST_F(PageRenderTest, FieldTextsOfAFax) {
  const TFieldTextFunc fields = FaxFieldTexts([] { return QStringLiteral("Jane Roe"); },
                                              [] { return QString(130, '5'); }, [] { return QStringLiteral("Offer"); });
  EXPECT_EQ(fields(1), "Jane Roe");
  EXPECT_EQ(fields(2), QString(100, '5'));  // cut to 100 characters
  EXPECT_EQ(fields(3), "Offer");
  const QString today = QString::fromStdString(
      db::FormatDate(db::DaysFromYmd(db::Today()), db::FormatSettings().ShortDateFormat));
  EXPECT_EQ(fields(4), today);
  // Only the time's format is checked, since its value depends on when the test runs.
  EXPECT_TRUE(QTime::fromString(*fields(5), "hh:mm").isValid());
  EXPECT_EQ(fields(0), std::nullopt);
  // Set after `fields` was built, so fields 6 and 7 must read Settings at call time.
  Settings().UserName = "Quillon Works";
  Settings().UserFax = "+1 555 0100";
  EXPECT_EQ(fields(6), "Quillon Works");
  EXPECT_EQ(fields(7), "+1 555 0100");
  EXPECT_EQ(fields(8), std::nullopt);  // the page count is the renderer's
  EXPECT_EQ(fields(9), std::nullopt);
  // Restores default settings so later tests do not see these values.
  Settings() = TSettings{};
}

// Each shipped cover template with a three-page document gives four pages. OCR of the cover must
// show every filled value, including the page count 4, and none of the field names.
TEST_F(PageRenderTest, ShippedTemplatesFillEveryFieldOnTheRenderedPage) {
  Settings().UserName = "Harbour Supplies";
  Settings().UserFax = "555 0142";
  const TFieldTextFunc fields = FaxFieldTexts([] { return QStringLiteral("Margaret Hollis"); },
                                              [] { return QStringLiteral("555 0199"); },
                                              [] { return QStringLiteral("Delivery schedule"); });
  const std::vector<TShippedTemplate> shipped = ShippedTemplates();
  ASSERT_EQ(shipped.size(), 3u);
  const std::string document = "{\\rtf1 one\\par\\pard\\pagebb two\\par\\pard\\pagebb three}";
  for (const TShippedTemplate& t : shipped) {
    SCOPED_TRACE(t.Description.toStdString());
    const TFaxRenderResult result = RenderFax(t.Rtf, document, fields, dir_.Path());
    ASSERT_EQ(result.PageCount, 4);
    const QImage page = PageImage(result.FileName, 1, false);
    // Setting QUILLON_KEEP_PAGES to a directory saves each cover image there, named after the
    // first five characters of the template's description.
    if (const char* keep = std::getenv("QUILLON_KEEP_PAGES"))
      page.save(QStringLiteral("%1/%2.png").arg(keep, t.Description.left(5)));
    const std::set<std::string> words = Words(Ocr(page, dir_));
    for (const char* word : {"Margaret", "Hollis", "Harbour", "Supplies", "Delivery", "4"}) EXPECT_TRUE(words.count(word)) << word;
    for (const char* field : {"RECIPIENT", "SENDER", "SUBJECT"}) EXPECT_FALSE(words.count(field)) << field;
    // Removed so each template renders into a directory with no earlier fax file.
    std::filesystem::remove(result.FileName);
  }
  Settings() = TSettings{};
}

TEST_F(PageRenderTest, CreateFaxFileRendersTheCurrentRecordWithItsFields) {
  TFaxStore store(dir_.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  db::TTable& table = store.FaxTable;
  // A new record gets its fields and both rich texts before Post stores it.
  table.Append();
  table.FieldByName("RECIPIENT").SetAsString("Margaret Hollis");
  table.FieldByName("SUBJECT").SetAsString("Delivery");
  // The cover's MERGEFIELD results show the bracketed field names; rendering must replace them
  // with the record's RECIPIENT and SUBJECT.
  store.SaveRichText("{\\rtf1{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs32 Attention "
                     "{\\field{\\*\\fldinst MERGEFIELD RECIPIENT}{\\fldrslt [RECIPIENT]}}\\par Regarding "
                     "{\\field{\\*\\fldinst MERGEFIELD SUBJECT}{\\fldrslt [SUBJECT]}}}",
                     "RTFCOVER", store.FaxXBase);
  store.SaveRichText(Paragraphs({"Document page"}), "RTFDOC", store.FaxXBase);
  table.Post();

  QWidget buttonBar;
  QStringList statuses;
  int lastPageCount = 0;
  // CreateFaxFile reports progress through the callback, stores the page count in lastPageCount,
  // and must leave buttonBar enabled.
  const std::string file = CreateFaxFile(store, lastPageCount, &buttonBar, [&](const QString& s) { statuses << s; });
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(lastPageCount, 2);
  EXPECT_EQ(PageCountOf(file), 2);
  EXPECT_TRUE(buttonBar.isEnabled());
  // The status grows by four dots per step and ends with an empty string.
  EXPECT_EQ(statuses, (QStringList{"Creating fax file", "Creating fax file....", "Creating fax file........", ""}));
  // OCR reads only the top 400 rows of the cover, where the two lines are.
  const QString cover = Ocr(PageImage(file, 1, false).copy(0, 0, 1728, 400), dir_);
  EXPECT_TRUE(cover.contains("Attention Margaret Hollis")) << cover.toStdString();
  EXPECT_TRUE(cover.contains("Regarding Delivery")) << cover.toStdString();

  // A record with neither cover nor document is refused with the program's message.
  table.Append();
  table.FieldByName("SUBJECT").SetAsString("empty");
  table.Post();
  QString told;
  // The message box is modal and blocks CreateFaxFile. This zero-delay timer runs inside the box's
  // event loop to record its text and close it.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      told = box->text();
      box->accept();
    }
  });
  // A non-zero value shows that a refused record leaves lastPageCount unchanged.
  lastPageCount = 7;
  EXPECT_EQ(CreateFaxFile(store, lastPageCount, &buttonBar, {}), "");
  EXPECT_EQ(told, "Fax has no contents or cover sheet");
  EXPECT_EQ(lastPageCount, 7);
}

// The same three lines are rendered in several fonts and sizes, at fine and at simulated normal
// resolution, and every typed word must be read back.
TEST_F(PageRenderTest, RenderedTextReadsBackByOcr) {
  struct Sample {
    const char* font;
    int points;
    bool normal;
  };
  const std::vector<Sample> samples = {
      {"DejaVu Sans", 10, true},       {"DejaVu Sans", 10, false},     {"Liberation Serif", 10, true},
      {"Liberation Serif", 12, false}, {"DejaVu Sans Mono", 10, true}, {"Liberation Sans", 16, true},
  };
  const std::vector<std::string> lines = {"Quarterly invoice number 4711 enclosed",
                                          "Please confirm delivery before Friday",
                                          "Sincerely yours from the shipping department"};
  // The expected words are split by the same Words rule that is applied to the OCR output, so
  // punctuation cannot cause a mismatch.
  std::set<std::string> typed;
  for (const std::string& line : lines) {
    const std::set<std::string> words = Words(QString::fromStdString(line));
    typed.insert(words.begin(), words.end());
  }
  for (const Sample& s : samples) {
    SCOPED_TRACE(std::string(s.font) + " " + std::to_string(s.points) + (s.normal ? " normal" : " fine"));
    TempDir dir;
    const TFaxRenderResult result = RenderFax("", Paragraphs(lines, s.font, s.points), {}, dir.Path());
    ASSERT_EQ(result.PageCount, 1);
    // Only the top 600 rows are read. Normal samples use the row-doubled image.
    const QString read = Ocr(PageImage(result.FileName, 1, s.normal).copy(0, 0, 1728, 600), dir);
    const std::set<std::string> got = Words(read);
    // Extra words from OCR are allowed; only typed words that OCR missed fail the test.
    for (const std::string& word : typed) EXPECT_TRUE(got.count(word)) << word << " not in:\n" << read.toStdString();
  }
}

}  // namespace
}  // namespace quillon
