/*
 * Implements the page-shaped editor. The QTextEdit's layout draws on a one-pixel image whose
 * resolution is the screen's times the zoom. Every change of page, margins, zoom or field text
 * goes through Reformat, which converts the paragraphs' twips to pixels for that resolution, sets
 * the wrap width to the page's text width and drops the cached paged copy. Paged builds a
 * TPagedDocument only when one is asked for and keeps it until the text or the resolution changes.
 * Edits restart a 400 ms single-shot timer, whose timeout lays the text out at fax resolution and
 * stores the page starts that paintEvent draws as dashed lines.
 */
#include "richtext/rich_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace quillon {

namespace {

// Both names are written when copying, and either is accepted when pasting, the first when both
// are present.
constexpr const char* kRtfMime = "text/rtf";
constexpr const char* kRtfMimeAlt = "application/rtf";
// The resolution FaxPageStarts lays pages out at, so the dashed lines show where the fax pages
// split.
constexpr double kFaxPixelsPerInch = 200;
// Added on both sides of the wrap width in ApplyWrap, so the text column itself is exactly the
// page's text width.
constexpr int kDocumentMargin = 6;  // pixels between the widget's edge and the text

}  // namespace

// A missing or unreadable file leaves the stream failed, the iterator range is then empty, and so
// is the result.
std::string ReadWholeFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The layout device is a 1x1 monochrome image: only its dots per metre are used, and SetZoom sets
// them.
TRichEdit::TRichEdit(QWidget* parent) : QTextEdit(parent), device_(1, 1, QImage::Format_Mono) {
  setTabChangesFocus(false);
  document()->setDocumentMargin(kDocumentMargin);
  // The editor's handler draws fields in editing mode, in red; it starts with no text function, so
  // fields show their display text until SetFieldText.
  fields_ = std::make_unique<TMergeFieldHandler>(TFieldTextFunc{}, true);
  document()->documentLayout()->registerHandler(kMergeFieldObject, fields_.get());
  // Must exist before SetZoom below, because SetZoom calls Reformat, which starts this timer.
  pageTimer_ = new QTimer(this);
  pageTimer_->setSingleShot(true);
  pageTimer_->setInterval(400);
  // Fires only once edits have paused for 400 ms, so the fax layout, which copies the whole
  // document, is not redone on every keystroke.
  connect(pageTimer_, &QTimer::timeout, this, [this] {
    pageStarts_ = FaxPageStarts();
    viewport()->update();
  });
  connect(document(), &QTextDocument::contentsChanged, this, &TRichEdit::DocumentChanged);
  SetInputAttributes(rtf::TCharFormat{});
  SetZoom(100);
}

TRichEdit::~TRichEdit() = default;

// For example, a 96 dpi screen at zoom 150 gives 144 pixels an inch.
double TRichEdit::PixelsPerInch() const { return logicalDpiY() * zoom_ / 100.0; }

void TRichEdit::DocumentChanged() {
  // Any edit makes the cached paged copy stale; it is rebuilt only when it is next asked for.
  paged_.reset();
  pageTimer_->start();
}

void TRichEdit::LoadRtf(const std::string& rtf) {
  const rtf::TDocument model = rtf::Read(rtf);
  // Taken before the content is replaced, so an empty loaded document keeps the font the user was
  // typing in.
  const QTextCharFormat input = currentCharFormat();
  ToQTextDocument(model, *document());
  // The loaded paragraphs carry only twips until Reformat turns them into pixels for the current
  // zoom.
  Reformat();
  CursorToStart();
  if (IsEmpty()) setCurrentCharFormat(input);
}

std::string TRichEdit::SaveRtf() const {
  // Fields are saved with the owner's answers as their text; the page layout comes from the
  // editor, not from the document.
  rtf::TDocument model = FromQTextDocument(*document(), fieldText_);
  model.Page = rtf::TPageLayout{page_.Width, page_.Height, page_.Left, page_.Top, page_.Right, page_.Bottom};
  return rtf::Write(model);
}

bool TRichEdit::LoadFromFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  if (!in) return false;
  LoadRtf({std::istreambuf_iterator<char>(in), {}});
  return true;
}

bool TRichEdit::SaveToFile(const QString& path) const {
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  const std::string rtf = SaveRtf();
  out.write(rtf.data(), std::streamsize(rtf.size()));
  // Closing flushes the data, so a failure to open or to write shows in the stream state returned
  // below.
  out.close();
  return bool(out);
}

void TRichEdit::Clear() {
  const QTextCharFormat input = currentCharFormat();
  // Clearing drops the typing format, so it is put back afterwards; undo cannot bring the old text
  // back.
  document()->clear();
  document()->clearUndoRedoStacks();
  setCurrentCharFormat(input);
}

// A QTextDocument always counts its last paragraph separator, so a count of 1 means no text.
bool TRichEdit::IsEmpty() const { return document()->characterCount() <= 1; }

int TRichEdit::TextLength() const { return std::max(0, document()->characterCount() - 1); }

int TRichEdit::LineCount() const { return document()->blockCount(); }

// Each field occupies one object character; its text comes from the handler, so the line reads as
// it shows on screen.
QString TRichEdit::LineText(int index) const {
  const QTextBlock block = document()->findBlockByNumber(index);
  if (!block.isValid()) return {};
  QString text;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (fragment.charFormat().objectType() == kMergeFieldObject) {
      for (int i = 0; i < fragment.length(); ++i) text += fields_->Text(fragment.charFormat());
    } else {
      text += fragment.text();
    }
  }
  return text;
}

void TRichEdit::SetPageSize(int widthTwips, int heightTwips) {
  // Each side is at least one inch (1440 twips); the margins are not clamped again here.
  page_.Width = std::max(1440, widthTwips);
  page_.Height = std::max(1440, heightTwips);
  Reformat();
}

void TRichEdit::SetMargins(int left, int top, int right, int bottom) {
  // At least an inch of text either way, whatever margins are asked for.
  page_.Left = std::clamp(left, 0, page_.Width - 1440);
  // For a width of 12240 and a left margin of 720, the right margin can be at most 12240 - 1440 -
  // 720 = 10080.
  page_.Right = std::clamp(right, 0, page_.Width - 1440 - page_.Left);
  page_.Top = std::clamp(top, 0, page_.Height - 1440);
  page_.Bottom = std::clamp(bottom, 0, page_.Height - 1440 - page_.Top);
  Reformat();
}

void TRichEdit::SetZoom(int percent) {
  zoom_ = std::clamp(percent, 10, 500);
  // Qt keeps resolution in dots per metre: 144 pixels an inch / 0.0254 rounds to 5669.
  const int dotsPerMeter = int(std::lround(PixelsPerInch() / 0.0254));
  device_.setDotsPerMeterX(dotsPerMeter);
  device_.setDotsPerMeterY(dotsPerMeter);
  // The layout keeps its device; handing it over again makes it measure the fonts anew.
  document()->documentLayout()->setPaintDevice(&device_);
  Reformat();
  emit ZoomChanged(zoom_);
}

void TRichEdit::SetWordWrap(bool on) {
  wordWrap_ = on;
  ApplyWrap();
}

void TRichEdit::ApplyWrap() {
  if (wordWrap_) {
    setLineWrapMode(FixedPixelWidth);
    // Default page: 12240 - 720 - 720 = 10800 twips, or 7.5 inches; at 96 pixels an inch that is
    // 720 pixels, plus 12 for the two document margins, 732.
    setLineWrapColumnOrWidth(int(std::lround(page_.TextWidthInches() * PixelsPerInch())) + 2 * kDocumentMargin);
  } else {
    setLineWrapMode(NoWrap);
  }
}

void TRichEdit::Reformat() {
  ApplyDeviceUnits(*document(), PixelsPerInch());
  ApplyWrap();
  // The whole document is marked dirty so that every line is laid out again for the new device and
  // width.
  document()->markContentsDirty(0, document()->characterCount());
  paged_.reset();
  pageTimer_->start();
  viewport()->update();
}

void TRichEdit::CursorToStart() {
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::Start);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void TRichEdit::SetInputAttributes(const rtf::TCharFormat& format) {
  const QTextCharFormat f = CharFormatOf(format);
  setCurrentCharFormat(f);
  // In an empty document the only paragraph's own character format is set too, so its empty line
  // is as high as the chosen font.
  if (IsEmpty()) {
    QTextCursor cursor(document());
    cursor.setBlockCharFormat(f);
  }
}

rtf::TCharFormat TRichEdit::InputAttributes() const { return ModelCharFormat(currentCharFormat()); }

TParagraphMetrics TRichEdit::CurrentParagraph() const { return MetricsOf(textCursor().blockFormat()); }

void TRichEdit::SetCurrentParagraph(const TParagraphMetrics& metrics) {
  QTextCursor cursor = textCursor();
  QTextBlockFormat format = cursor.blockFormat();
  SetMetrics(format, metrics);
  // The twips become pixels at once, as Reformat would make them, so the paragraph shows its new
  // lengths.
  ApplyDeviceUnits(format, PixelsPerInch());
  cursor.setBlockFormat(format);
}

bool TRichEdit::PageBreakBeforeCurrent() const {
  return textCursor().blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
}

void TRichEdit::SetPageBreakBeforeCurrent(bool on) {
  QTextCursor cursor = textCursor();
  QTextBlockFormat format = cursor.blockFormat();
  format.setPageBreakPolicy(on ? QTextFormat::PageBreak_AlwaysBefore : QTextFormat::PageBreak_Auto);
  cursor.setBlockFormat(format);
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Ctrl alone with Enter; any other modifiers go to the plain Enter handling below or to Qt.
  if (enter && event->modifiers() == Qt::ControlModifier && !isReadOnly()) {
    QTextCursor cursor = textCursor();
    // The split and the break form one undo step.
    cursor.beginEditBlock();
    // Breaking inside a paragraph splits it; at its start the paragraph itself moves on.
    if (!cursor.atBlockStart()) cursor.insertBlock(cursor.blockFormat(), currentCharFormat());
    // The editor's cursor is moved first because SetPageBreakBeforeCurrent reads it, so the break
    // lands on the new paragraph.
    setTextCursor(cursor);
    SetPageBreakBeforeCurrent(true);
    cursor.endEditBlock();
    Reformat();
    ensureCursorVisible();
    return;
  }
  if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier && !isReadOnly()) {
    const QTextCursor cursor = textCursor();
    // Only an empty caret at the start of a marked paragraph; otherwise Backspace deletes as
    // usual.
    if (!cursor.hasSelection() && cursor.atBlockStart() && PageBreakBeforeCurrent()) {
      SetPageBreakBeforeCurrent(false);
      Reformat();
      return;
    }
  }
  // Enter makes the new paragraph itself: Qt's own Enter does nothing in an empty paragraph
  // with indents (it would take them away, and every paragraph here has its twips set), and
  // copies the paragraph's page break onto the new one. The new paragraph is typed in the font
  // of the text before it.
  if (enter && !(event->modifiers() & ~Qt::KeypadModifier) && !isReadOnly()) {
    const QTextCharFormat typing = currentCharFormat();
    QTextCursor cursor = textCursor();
    QTextBlockFormat format = cursor.blockFormat();
    // The new paragraph keeps the indents and spacing but never inherits the page break.
    format.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
    cursor.beginEditBlock();
    cursor.insertBlock(format, typing);
    cursor.endEditBlock();
    setTextCursor(cursor);
    // A new empty paragraph has no character to take a font from, so the typing format is set on
    // the cursor again.
    if (cursor.block().length() == 1) setCurrentCharFormat(typing);
    ensureCursorVisible();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void TRichEdit::InsertMergeField(int number) {
  // Nothing is inserted when rtf::MergeField gives nothing for the number.
  if (!rtf::MergeField(number)) return;
  QTextCharFormat base = currentCharFormat();
  // The object type and field number are stripped from the base, so a field next to the cursor is
  // not copied into the new one or into the text typed after it.
  base.setObjectType(QTextFormat::NoObject);
  base.clearProperty(rpFieldNumber);
  QTextCursor cursor = textCursor();
  // The object replacement character is the one position the field occupies; the handler sizes and
  // draws it.
  cursor.insertText(QString(QChar::ObjectReplacementCharacter), MergeFieldFormat(number, base));
  setTextCursor(cursor);
  // What is typed after the field is text again, in the field's font.
  setCurrentCharFormat(base);
}

void TRichEdit::SetFieldText(TFieldTextFunc text) {
  // A copy is kept for saving, copying and paging; the handler gets its own copy for drawing.
  fieldText_ = text;
  fields_->SetFieldText(std::move(text));
  Reformat();
}

void TRichEdit::RefreshFields() {
  // Unlike Reformat, this leaves lengths and wrap alone; only the fields' sizes may differ.
  document()->markContentsDirty(0, document()->characterCount());
  paged_.reset();
  pageTimer_->start();
  viewport()->update();
}

TPagedDocument& TRichEdit::Paged(double ppi) {
  // The copy is rebuilt when the text has changed or another resolution is asked for, so switching
  // between the screen's and the fax's resolution rebuilds it each time.
  if (!paged_ || pagedPpi_ != ppi) {
    paged_ = std::make_unique<TPagedDocument>(*document(), page_, ppi, fieldText_);
    pagedPpi_ = ppi;
  }
  return *paged_;
}

int TRichEdit::DrawPage(QPainter& painter, const QRect& rect, int start, double ppi) {
  return Paged(ppi > 0 ? ppi : PixelsPerInch()).DrawPage(painter, rect, start);
}

std::vector<int> TRichEdit::FaxPageStarts() {
  TPagedDocument& paged = Paged(kFaxPixelsPerInch);
  std::vector<int> starts;
  for (int i = 0; i < paged.PageCount(); ++i) starts.push_back(paged.PageStart(i));
  return starts;
}

void TRichEdit::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  QPainter painter(viewport());
  if (wordWrap_) {
    // The part of the widget beyond the page's text is not paper.
    const int right = lineWrapColumnOrWidth() - horizontalScrollBar()->value();
    if (right < viewport()->width())
      painter.fillRect(QRect(right, 0, viewport()->width() - right, viewport()->height()), palette().window());
  }
  // Where the fax's pages begin: the text below each line starts a new page.
  painter.setPen(QPen(Qt::gray, 1, Qt::DashLine));
  for (int start : pageStarts_) {
    // A start of 0 is the first page and needs no line; a position past the text can remain after
    // an edit that has not been paginated yet.
    if (start <= 0 || start >= document()->characterCount()) continue;
    QTextCursor cursor(document());
    cursor.setPosition(start);
    // One pixel above the first line of the new page.
    const int y = cursorRect(cursor).top() - 1;
    if (y >= 0 && y < viewport()->height()) painter.drawLine(0, y, viewport()->width(), y);
  }
}

QMimeData* TRichEdit::createMimeDataFromSelection() const {
  // Qt's own formats are kept, and RTF is added under both names so that RTF-aware targets get
  // twips and fields.
  QMimeData* data = QTextEdit::createMimeDataFromSelection();
  QTextDocument copy;
  // The selection is copied into a document of its own, so it can be converted like a whole
  // document.
  QTextCursor(&copy).insertFragment(textCursor().selection());
  const std::string rtf = rtf::Write(FromQTextDocument(copy, fieldText_));
  const QByteArray bytes(rtf.data(), qsizetype(rtf.size()));
  data->setData(kRtfMime, bytes);
  data->setData(kRtfMimeAlt, bytes);
  return data;
}

bool TRichEdit::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasFormat(kRtfMime) || source->hasFormat(kRtfMimeAlt) || QTextEdit::canInsertFromMimeData(source);
}

void TRichEdit::insertFromMimeData(const QMimeData* source) {
  const char* mime = source->hasFormat(kRtfMime) ? kRtfMime : source->hasFormat(kRtfMimeAlt) ? kRtfMimeAlt : nullptr;
  if (!mime) {
    // Other rich text would bring lengths we cannot keep in twips; its words come as text.
    const QString text = source->text();
    // Plain text is inserted in the cursor's current format.
    if (!text.isEmpty()) textCursor().insertText(text);
    return;
  }
  const QByteArray bytes = source->data(mime);
  QTextDocument pasted;
  ToQTextDocument(rtf::Read(std::string_view(bytes.constData(), std::size_t(bytes.size()))), pasted);
  // The pasted paragraphs carry only twips; converting them for the current zoom before insertion
  // gives them the right pixel lengths.
  ApplyDeviceUnits(pasted, PixelsPerInch());
  textCursor().insertFragment(QTextDocumentFragment(&pasted));
  ensureCursorVisible();
}

}  // namespace quillon
