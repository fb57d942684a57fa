/*
 * Checks TRichEdit, the rich text editor widget, along with its toolbar and paragraph dialog. Each
 * test loads RTF with LoadRtf, works on the editor through Qt cursors, key clicks, the clipboard
 * or dialog widgets, and then reads the result back with LineText or by parsing SaveRtf through
 * rtf::Read. Merge fields are stored by number and shown as text. Paragraph lengths are kept in
 * twips and turned into pixels only for display and drawing, and the tab test measures that
 * conversion in rendered pixels.
 */
#include "richtext/rich_edit.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <utility>
#include <vector>

#include "richtext/paragraph_dialog.h"
#include "richtext/rich_toolbar.h"
#include "tests/support/qt_app.h"

namespace quillon {
namespace {

class RichEditTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so this one has to stay above editor_.
  QApplication& app_ = testing::TestApplication();  // before any widget
  TRichEdit editor_;
};

TEST_F(RichEditTest, MergeFieldsKeepTheirNumberAndShowTheOwnersText) {
  editor_.LoadRtf("{\\rtf1 Dear }");
  QTextCursor end = editor_.textCursor();
  end.movePosition(QTextCursor::End);
  editor_.setTextCursor(end);
  // Field 1 appears in the editor as "[RECIPIENT]" until a text source is set.
  editor_.InsertMergeField(1);
  QTest::keyClicks(&editor_, ", hello");
  EXPECT_EQ(editor_.LineText(0), "Dear [RECIPIENT], hello");
  // What is typed after a field is text, not more fields.
  const QTextBlock block = editor_.document()->firstBlock();
  // Counts characters in fragments that have the merge-field object type; a field takes up exactly
  // one character however long its displayed text is.
  int objects = 0;
  for (auto it = block.begin(); !it.atEnd(); ++it)
    if (it.fragment().charFormat().objectType() == kMergeFieldObject) objects += it.fragment().length();
  EXPECT_EQ(objects, 1);

  // The field is saved as an RTF MERGEFIELD instruction, and its displayed text is kept as the
  // field result.
  const std::string template_ = editor_.SaveRtf();
  EXPECT_NE(template_.find("{\\field{\\*\\fldinst MERGEFIELD RECIPIENT}{\\fldrslt{"), std::string::npos);
  EXPECT_NE(template_.find("[RECIPIENT]"), std::string::npos);

  TRichEdit fax;
  // The callback supplies the displayed text for each field number; std::nullopt is returned for
  // every other number.
  fax.SetFieldText([](int n) -> std::optional<QString> {
    if (n == 1) return QStringLiteral("Jane Roe");
    return std::nullopt;
  });
  // The callback has to be set before loading, because the loaded field takes its text from it.
  fax.LoadRtf(template_);
  EXPECT_EQ(fax.LineText(0), "Dear Jane Roe, hello");
  const rtf::TDocument saved = rtf::Read(fax.SaveRtf());
  // Three runs: "Dear ", the field, and ", hello". The field keeps number 1 and saves the text it
  // showed.
  ASSERT_EQ(saved.Paragraphs[0].Runs.size(), 3u);
  EXPECT_EQ(saved.Paragraphs[0].Runs[1].Field, 1);
  EXPECT_EQ(saved.Paragraphs[0].Runs[1].Text, "Jane Roe");
}

TEST_F(RichEditTest, FormattingSurvivesTheEditor) {
  const std::string rtf =
      "{\\rtf1{\\fonttbl{\\f0 DejaVu Serif;}}\\pard\\qc\\li720\\ri360\\fi-180\\sb120\\sa60\\sl-300\\tx1440\\f0\\fs28\\b\\i\\ul "
      "Title\\par\\pard\\pagebb\\plain\\f0\\fs20 Body\\tab text\\line more}";
  editor_.LoadRtf(rtf);
  const rtf::TDocument in = rtf::Read(rtf);
  const rtf::TDocument out = rtf::Read(editor_.SaveRtf());
  // Every paragraph property and run format in the source has to survive a load and save
  // unchanged.
  EXPECT_EQ(out.Paragraphs, in.Paragraphs);
  ASSERT_TRUE(out.Page);
  // The source has no page size, yet the saved document has one: 12240 twips, which is 8.5 inches.
  EXPECT_EQ(out.Page->Width, 12240);
}

TEST_F(RichEditTest, ParagraphMetricsBecomePixelsAtTheZoom) {
  // 1440 twips make one inch, so at zoom 100 the left margin should be about one logical inch in
  // pixels.
  editor_.LoadRtf("{\\rtf1\\pard\\li1440 indented}");
  editor_.SetZoom(100);
  const double at100 = editor_.document()->firstBlock().blockFormat().leftMargin();
  EXPECT_NEAR(at100, editor_.logicalDpiX(), 1);
  editor_.SetZoom(200);
  EXPECT_NEAR(editor_.document()->firstBlock().blockFormat().leftMargin(), 2 * at100, 1);
  // The paragraph metrics stay in twips whatever the zoom.
  EXPECT_EQ(editor_.CurrentParagraph().LeftIndent, 1440);
  // Zoom leaves the stored text alone.
  EXPECT_EQ(rtf::Read(editor_.SaveRtf()).Paragraphs[0].LeftIndent, 1440);
}

TEST_F(RichEditTest, TabsStandWhereTheTextSetsThemOnAFaxPageAndOnScreen) {
  // A tab stop at two inches, and the default stops every half inch.
  editor_.LoadRtf("{\\rtf1{\\fonttbl{\\f0 DejaVu Sans;}}\\pard\\tx2880\\f0\\fs24 I\\tab I\\par\\pard\\f0\\fs24 I\\tab I}");
  // Drawn once at 200 pixels per inch and once at a screen resolution reduced to 0.7, so that any
  // scaling error shows up.
  for (double ppi : {200.0, 96.0 * 0.7}) {
    SCOPED_TRACE(ppi);
    QImage page(int(8 * ppi), int(2 * ppi), QImage::Format_Grayscale8);
    page.fill(Qt::white);
    {
      QPainter painter(&page);
      editor_.DrawPage(painter, page.rect(), 0, ppi);
    }
    // The lines of ink, top to bottom, and in each the left edge of its second letter.
    std::vector<std::pair<int, int>> lines;
    // A row containing any pixel darker than gray 128 is ink. It starts a new line when the
    // previous line ended more than one row above, and otherwise extends that line.
    for (int y = 0; y < page.height(); ++y) {
      bool ink = false;
      for (int x = 0; x < page.width() && !ink; ++x) ink = qGray(page.pixel(x, y)) < 128;
      if (ink && (lines.empty() || lines.back().second < y - 1)) lines.push_back({y, y});
      if (ink) lines.back().second = y;
    }
    ASSERT_EQ(lines.size(), 2u);
    // The leftmost ink column of the first line, which is the left edge of the first "I".
    const int first = [&] {
      for (int x = 0; x < page.width(); ++x)
        for (int y = lines[0].first; y <= lines[0].second; ++y)
          if (qGray(page.pixel(x, y)) < 128) return x;
      return 0;
    }();
    // The search starts 0.2 inch past the first letter so the first "I" is skipped. The result is
    // that distance in inches, or -1 when there is no second letter.
    auto secondInk = [&](std::size_t line) {
      for (int x = first + int(0.2 * ppi); x < page.width(); ++x)
        for (int y = lines[line].first; y <= lines[line].second; ++y)
          if (qGray(page.pixel(x, y)) < 128) return (x - first) / ppi;
      return -1.0;
    };
    // The first line tabs to the set stop at two inches, the second to the default half-inch stop;
    // tolerance is 0.08 inch.
    EXPECT_NEAR(secondInk(0), 2.0, 0.08);
    EXPECT_NEAR(secondInk(1), 0.5, 0.08);
  }
}

TEST_F(RichEditTest, ReformatKeepsWhatCanBeUndone) {
  editor_.LoadRtf("{\\rtf1\\pard\\li720 one}");
  QTextCursor end = editor_.textCursor();
  end.movePosition(QTextCursor::End);
  editor_.setTextCursor(end);
  QTest::keyClicks(&editor_, " two");
  editor_.SetPageBreakBeforeCurrent();
  // Reformat must keep the undo stack, so both of the undos below still have something to undo.
  editor_.Reformat();
  editor_.undo();  // the page break
  editor_.undo();  // the typing
  EXPECT_EQ(editor_.LineText(0), "one");
  EXPECT_FALSE(rtf::Read(editor_.SaveRtf()).Paragraphs[0].PageBreakBefore);
}

TEST_F(RichEditTest, RtfPastesWithItsFormatting) {
  // The clipboard takes ownership of the QMimeData, so there is no delete.
  auto* data = new QMimeData;
  // The pasted SUBJECT field becomes field 3 and shows "[SUBJECT]" in place of its result "x".
  data->setData("text/rtf", "{\\rtf1 {\\b bold} and {\\field{\\*\\fldinst MERGEFIELD SUBJECT}{\\fldrslt x}}}");
  QApplication::clipboard()->setMimeData(data);
  editor_.paste();
  EXPECT_EQ(editor_.LineText(0), "bold and [SUBJECT]");
  const rtf::TDocument out = rtf::Read(editor_.SaveRtf());
  EXPECT_TRUE(out.Paragraphs[0].Runs[0].Format.Bold);
  EXPECT_EQ(out.Paragraphs[0].Runs.back().Field, 3);

  auto* html = new QMimeData;
  html->setHtml("<p style='margin-left:300px'>web <b>text</b></p>");
  html->setText("web text");
  QApplication::clipboard()->setMimeData(html);
  editor_.paste();
  // The HTML paste adds its text to the same line, after what is already there.
  EXPECT_EQ(editor_.LineText(0), "bold and [SUBJECT]web text");
}

TEST_F(RichEditTest, EmptinessLengthAndLines) {
  EXPECT_TRUE(editor_.IsEmpty());
  editor_.LoadRtf("{\\rtf1 one\\par\\par three}");
  EXPECT_FALSE(editor_.IsEmpty());
  // 3 for "one", 0 for the empty paragraph, 5 for "three", and one for each of the two paragraph
  // separators: 10.
  EXPECT_EQ(editor_.TextLength(), 10);
  EXPECT_EQ(editor_.LineCount(), 3);
  EXPECT_EQ(editor_.LineText(2), "three");
  // A line number past the end gives an empty string.
  EXPECT_EQ(editor_.LineText(7), "");
  editor_.Clear();
  EXPECT_TRUE(editor_.IsEmpty());
}

TEST_F(RichEditTest, ToolbarFormatsTheSelection) {
  TRichToolBar bar;
  bar.SetEditor(&editor_);
  editor_.LoadRtf("{\\rtf1 some words}");
  QTextCursor cursor = editor_.textCursor();
  // Selects "words", characters 5 to 10.
  cursor.setPosition(5);
  cursor.setPosition(10, QTextCursor::KeepAnchor);
  editor_.setTextCursor(cursor);
  bar.Action("Bold")->trigger();
  bar.Action("Center")->trigger();
  bar.SizeBox()->setEditText("20");
  // Setting the edit text alone does nothing; the size is applied when textActivated is emitted.
  emit bar.SizeBox()->textActivated("20");
  const rtf::TDocument out = rtf::Read(editor_.SaveRtf());
  ASSERT_EQ(out.Paragraphs[0].Runs.size(), 2u);
  // Only the selection changes, so the run splits into plain "some " and bold "words" at 20
  // points, which is 40 half-points.
  EXPECT_FALSE(out.Paragraphs[0].Runs[0].Format.Bold);
  EXPECT_TRUE(out.Paragraphs[0].Runs[1].Format.Bold);
  EXPECT_EQ(out.Paragraphs[0].Runs[1].Format.HalfPoints, 40);
  EXPECT_EQ(out.Paragraphs[0].Align, rtf::TAlign::Center);
  // The Bold action reflects the format at the selection.
  EXPECT_TRUE(bar.Action("Bold")->isChecked());
}

TEST(ParagraphUnitsTest, Conversions) {
  struct Case {
    int twips;
    TLengthUnit unit;
    const char* text;
  };
  // 1440 twips per inch and 567 per centimeter, shown with two decimals, negatives included.
  for (const Case& c : {Case{1440, TLengthUnit::Inch, "1.00"}, Case{720, TLengthUnit::Inch, "0.50"},
                        Case{567, TLengthUnit::Cm, "1.00"}, Case{-360, TLengthUnit::Inch, "-0.25"},
                        Case{1134, TLengthUnit::Cm, "2.00"}}) {
    EXPECT_EQ(TwipsToUnitText(c.twips, c.unit), c.text);
    EXPECT_NEAR(UnitTextToTwips(c.text, c.unit), c.twips, 1);
  }
  // Empty or unreadable text gives 0, and a huge value is capped at 31680 twips, which is 22
  // inches.
  EXPECT_EQ(UnitTextToTwips("", TLengthUnit::Inch), 0);
  EXPECT_EQ(UnitTextToTwips("abc", TLengthUnit::Inch), 0);
  EXPECT_EQ(UnitTextToTwips("1e300", TLengthUnit::Inch), 31680);
  // 250 twips is 12.5 points, which rounds up to "13"; 12 points is 240 twips.
  EXPECT_EQ(TwipsToPointText(250), "13");
  EXPECT_EQ(PointTextToTwips("12"), 240);
}

TEST_F(RichEditTest, ParagraphDialogEditsTheCurrentParagraph) {
  editor_.LoadRtf("{\\rtf1\\pard\\li1440\\fi360\\sb240 text}");
  TParagraphPropDlg dialog(editor_);
  EXPECT_EQ(dialog.LeftIndentEdit()->text(), "1.00");
  // The first-line field shows where the first line starts: 1440 + 360 twips is 1.25 inches.
  EXPECT_EQ(dialog.FirstIndentEdit()->text(), "1.25");  // the first line's position
  EXPECT_EQ(dialog.FirstModeBox()->currentIndex(), 1);   // "Indented by": they differ
  EXPECT_EQ(dialog.SpaceBeforeEdit()->text(), "12");
  dialog.UnitBox()->setCurrentIndex(1);
  // Index 1 is centimeters; changing the unit rewrites the shown values, so 1 inch becomes 2.54.
  EXPECT_EQ(dialog.LeftIndentEdit()->text(), "2.54");
  EXPECT_TRUE(dialog.LeftIndentEdit()->toolTip().endsWith("centimeters"));
  dialog.LeftIndentEdit()->setText("5.08");
  dialog.FirstModeBox()->setCurrentIndex(0);  // "Same as Left Indent"
  EXPECT_FALSE(dialog.FirstIndentEdit()->isEnabled());
  dialog.SpaceAfterEdit()->setText("6");
  dialog.LineHeightEdit()->setText("");
  dialog.accept();
  const TParagraphMetrics m = editor_.CurrentParagraph();
  // 5.08 cm converts back to about 2880 twips; the space before, which was left alone, stays 240.
  EXPECT_NEAR(m.LeftIndent, 2880, 1);
  EXPECT_EQ(m.FirstIndent, 0);
  EXPECT_EQ(m.SpaceBefore, 240);
  // 6 points is 120 twips; an empty line height gives 0.
  EXPECT_EQ(m.SpaceAfter, 120);
  EXPECT_EQ(m.LineHeight, 0);

  // A height in lines is kept when the dialog is accepted without a height typed.
  editor_.LoadRtf("{\\rtf1\\pard\\sl360\\slmult1 text}");
  TParagraphPropDlg lines(editor_);
  // A line height in multiples is shown as an empty field rather than as a length.
  EXPECT_TRUE(lines.LineHeightEdit()->text().isEmpty());
  lines.accept();
  const rtf::TParagraph p = rtf::Read(editor_.SaveRtf()).Paragraphs[0];
  EXPECT_EQ(p.LineHeight, 360);
  EXPECT_TRUE(p.LineMultiple);
}

}  // namespace
}  // namespace quillon
