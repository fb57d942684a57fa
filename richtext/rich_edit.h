// The rich-text editing component: a QTextEdit laid out as a page of a given size and margins
// in twips, at a zoom, with merge fields, page breaks and the page boundaries of the fax shown,
// and pages drawn into any painter at any resolution.
#pragma once

#include <QImage>
#include <QTextEdit>
#include <memory>
#include <string>

#include "richtext/rich_document.h"

class QTimer;

namespace quillon {

class TRichEdit : public QTextEdit {
  Q_OBJECT
 public:
  explicit TRichEdit(QWidget* parent = nullptr);
  ~TRichEdit() override;

  // RTF in and out (plain text reads as paragraphs). Loading replaces the text and puts the
  // cursor at the start.
  void LoadRtf(const std::string& rtf);
  std::string SaveRtf() const;
  bool LoadFromFile(const QString& path);
  bool SaveToFile(const QString& path) const;

  void Clear();
  bool IsEmpty() const;
  int TextLength() const;
  // Paragraphs are the lines: a line ends where the user pressed Enter.
  int LineCount() const;
  QString LineText(int index) const;

  void SetPageSize(int widthTwips, int heightTwips);
  void SetMargins(int left, int top, int right, int bottom);
  const TPageGeometry& PageGeometry() const { return page_; }

  int Zoom() const { return zoom_; }
  void SetZoom(int percent);  // 10 to 500
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool on);
  // Lays the text out again for the page, zoom and paragraph lengths, and redraws.
  void Reformat();
  void CursorToStart();

  // The attributes of what is typed next (the default font of a new text).
  void SetInputAttributes(const rtf::TCharFormat& format);
  rtf::TCharFormat InputAttributes() const;

  TParagraphMetrics CurrentParagraph() const;
  void SetCurrentParagraph(const TParagraphMetrics& metrics);
  // The page break before the paragraph at the cursor; with the keyboard, Ctrl+Enter breaks the
  // page at once and Backspace at the start of a page takes the break away.
  bool PageBreakBeforeCurrent() const;
  void SetPageBreakBeforeCurrent(bool on = true);
  void InsertMergeField(int number);

  // Where merge fields get their text; unanswered fields show their display text.
  void SetFieldText(TFieldTextFunc text);
  // The owner's answers changed: fields are measured and drawn again.
  void RefreshFields();
  const TFieldTextFunc& FieldText() const { return fieldText_; }

  // Draws the page that begins at text position `start` into `rect` at `pixelsPerInch`
  // (0: the screen's at the current zoom) and returns where the next page begins, or 0.
  int DrawPage(QPainter& painter, const QRect& rect, int start, double pixelsPerInch = 0);
  // The text positions where the fax pages begin, as the pages are drawn at 200 pixels an inch.
  std::vector<int> FaxPageStarts();

  double PixelsPerInch() const;

 signals:
  void SpellCheckRequested();
  void ZoomChanged(int percent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  TPagedDocument& Paged(double pixelsPerInch);
  void ApplyWrap();
  void DocumentChanged();

  TPageGeometry page_;
  int zoom_ = 100;
  bool wordWrap_ = true;
  QImage device_;  // gives the layout its resolution: the screen's times the zoom
  TFieldTextFunc fieldText_;
  std::unique_ptr<TMergeFieldHandler> fields_;
  std::unique_ptr<TPagedDocument> paged_;
  double pagedPpi_ = 0;
  std::vector<int> pageStarts_;  // shown as lines between pages
  QTimer* pageTimer_ = nullptr;
};

// The text of a file as it was stored (RTF or plain text); empty when it cannot be read.
std::string ReadWholeFile(const QString& path);

}  // namespace quillon
