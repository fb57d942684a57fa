/*
 * Bridges an RTF model and a QTextDocument. Paragraph metrics in twips live as custom block
 * properties. ToQTextDocument and FromQTextDocument convert paragraphs and runs both ways, and
 * merge fields become object-replacement characters that TMergeFieldHandler sizes and draws from
 * their current text. ApplyDeviceUnits turns the twip properties into Qt's pixel margins, line
 * heights and tabs for a resolution. TPagedDocument clones a document, lays it out at a given
 * resolution, splits it into pages by line positions, and DrawPage paints one page clipped to its
 * height.
 */
#include "richtext/rich_document.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <cmath>

namespace quillon {

namespace {

// Tab positions are handed to Qt in pixels at this resolution.
constexpr double kTabPixelsPerInch = 96;

// A property that is not set reads as 0.
int IntProperty(const QTextFormat& format, int property) {
  return format.hasProperty(property) ? format.intProperty(property) : 0;
}

Qt::Alignment AlignmentOf(rtf::TAlign align) {
  switch (align) {
    // AlignAbsolute keeps right alignment on the right whatever the text direction.
    case rtf::TAlign::Right: return Qt::AlignRight | Qt::AlignAbsolute;
    case rtf::TAlign::Center: return Qt::AlignHCenter;
    case rtf::TAlign::Justify: return Qt::AlignJustify;
    case rtf::TAlign::Left: break;
  }
  return Qt::AlignLeft | Qt::AlignAbsolute;
}

rtf::TAlign ModelAlignment(Qt::Alignment align) {
  if (align & Qt::AlignRight) return rtf::TAlign::Right;
  if (align & Qt::AlignHCenter) return rtf::TAlign::Center;
  if (align & Qt::AlignJustify) return rtf::TAlign::Justify;
  return rtf::TAlign::Left;
}

QTextBlockFormat BlockFormatOf(const rtf::TParagraph& p) {
  QTextBlockFormat format;
  format.setAlignment(AlignmentOf(p.Align));
  // The values follow the field order of TParagraphMetrics that MetricsOf also uses.
  SetMetrics(format, {p.FirstIndent, p.LeftIndent, p.RightIndent, p.SpaceBefore, p.SpaceAfter, p.LineHeight});
  // Set after SetMetrics, which may clear this flag when the line height changes.
  format.setProperty(rpLineMultiple, p.LineMultiple);
  QList<QVariant> tabs;
  for (int t : p.Tabs) tabs.append(t);
  format.setProperty(rpTabs, tabs);
  // Only a break is set; otherwise the default policy stays.
  if (p.PageBreakBefore) format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
  return format;
}

QString FieldDisplay(int number) {
  const rtf::TMergeFieldInfo* info = rtf::MergeField(number);
  // An unknown field number gives an empty string.
  return info ? QString::fromLatin1(info->Display) : QString();
}

}  // namespace

TParagraphMetrics MetricsOf(const QTextBlockFormat& f) {
  return {IntProperty(f, rpFirstIndent), IntProperty(f, rpLeftIndent), IntProperty(f, rpRightIndent),
          IntProperty(f, rpSpaceBefore), IntProperty(f, rpSpaceAfter), IntProperty(f, rpLineHeight)};
}

void SetMetrics(QTextBlockFormat& f, const TParagraphMetrics& m) {
  f.setProperty(rpFirstIndent, m.FirstIndent);
  f.setProperty(rpLeftIndent, m.LeftIndent);
  f.setProperty(rpRightIndent, m.RightIndent);
  f.setProperty(rpSpaceBefore, m.SpaceBefore);
  f.setProperty(rpSpaceAfter, m.SpaceAfter);
  // A line height different from the stored one clears the multiple flag, because a typed height
  // is in twips. An unchanged height keeps the flag, so a dialog that leaves a multiple height
  // alone keeps it a multiple.
  if (m.LineHeight != IntProperty(f, rpLineHeight)) f.setProperty(rpLineMultiple, false);
  f.setProperty(rpLineHeight, m.LineHeight);
}

QTextCharFormat CharFormatOf(const rtf::TCharFormat& c) {
  QTextCharFormat format;
  format.setFontFamilies({QString::fromStdString(c.Font)});
  // Sizes are in half points: 24 is 12 points.
  format.setFontPointSize(c.HalfPoints / 2.0);
  format.setFontWeight(c.Bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(c.Italic);
  format.setFontUnderline(c.Underline);
  return format;
}

rtf::TCharFormat ModelCharFormat(const QTextCharFormat& format) {
  rtf::TCharFormat c;
  const QStringList families = format.fontFamilies().toStringList();
  // When no family list is set, the family of the resolved font is used.
  if (!families.isEmpty() && !families.front().isEmpty()) c.Font = families.front().toStdString();
  else if (!format.font().family().isEmpty()) c.Font = format.font().family().toStdString();
  const double points = format.fontPointSize() > 0 ? format.fontPointSize() : format.font().pointSizeF();
  // When no size is found, the model's default size stays.
  if (points > 0) c.HalfPoints = int(std::lround(points * 2));
  // DemiBold or heavier counts as bold.
  c.Bold = format.fontWeight() >= QFont::DemiBold;
  c.Italic = format.fontItalic();
  c.Underline = format.fontUnderline();
  return c;
}

QString TMergeFieldHandler::Text(const QTextFormat& format) const {
  const int number = format.intProperty(rpFieldNumber);
  if (text_) {
    // A callback that gives no answer falls through to the field's display name.
    if (std::optional<QString> answer = text_(number)) return *answer;
  }
  return FieldDisplay(number);
}

QSizeF TMergeFieldHandler::intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) {
  QPaintDevice* device = doc->documentLayout()->paintDevice();
  // The font is bound to the layout's paint device, so widths are measured at that device's
  // resolution (for example 200 pixels an inch on a fax page).
  const QFont font = device ? QFont(format.toCharFormat().font(), device) : format.toCharFormat().font();
  const QFontMetricsF metrics(font);
  // The object sits on the baseline with its bottom: as tall as the ascent, the descenders are
  // drawn below it like those of the text around.
  return {metrics.horizontalAdvance(Text(format)), metrics.ascent()};
}

void TMergeFieldHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int,
                                    const QTextFormat& format) {
  QPaintDevice* device = doc->documentLayout()->paintDevice();
  painter->save();
  painter->setFont(device ? QFont(format.toCharFormat().font(), device) : format.toCharFormat().font());
  // Fields show in red while editing; otherwise they take the painter's current pen colour.
  painter->setPen(editing_ ? QColor(Qt::red) : painter->pen().color());
  // The text's baseline is the rect's bottom, since the object is only as tall as the ascent.
  painter->drawText(QPointF(rect.left(), rect.bottom()), Text(format));
  painter->restore();
}

QTextCharFormat MergeFieldFormat(int number, const QTextCharFormat& base) {
  QTextCharFormat format = base;
  format.setObjectType(kMergeFieldObject);
  format.setProperty(rpFieldNumber, number);
  return format;
}

void ToQTextDocument(const rtf::TDocument& model, QTextDocument& document) {
  // Undo is off during loading, so the load itself is not an undoable step; the earlier setting is
  // restored afterwards.
  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  document.clear();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  bool first = true;
  // An empty paragraph keeps no format of its own in RTF: it takes the text's before it (or
  // after it, at the start), so that what is typed there later matches its neighbours.
  auto neighbourFormat = [&model](std::size_t index) {
    // Counts down from index to 0 (the `i-- > 0` form stops after 0); the empty paragraph itself
    // is skipped because it has no runs.
    for (std::size_t i = index + 1; i-- > 0;)
      if (!model.Paragraphs[i].Runs.empty()) return model.Paragraphs[i].Runs.back().Format;
    for (std::size_t i = index + 1; i < model.Paragraphs.size(); ++i)
      if (!model.Paragraphs[i].Runs.empty()) return model.Paragraphs[i].Runs.front().Format;
    return rtf::TCharFormat{};
  };
  for (std::size_t index = 0; index < model.Paragraphs.size(); ++index) {
    const rtf::TParagraph& p = model.Paragraphs[index];
    const QTextCharFormat blockChar = CharFormatOf(p.Runs.empty() ? neighbourFormat(index) : p.Runs.front().Format);
    // The first paragraph reuses the block that clear() leaves; each later one inserts a new
    // block.
    if (first) {
      cursor.setBlockFormat(BlockFormatOf(p));
      cursor.setBlockCharFormat(blockChar);
    } else {
      cursor.insertBlock(BlockFormatOf(p), blockChar);
    }
    first = false;
    for (const rtf::TRun& r : p.Runs) {
      const QTextCharFormat format = CharFormatOf(r.Format);
      if (r.Field != 0) {
        // Each field is one object-replacement character that carries its number in the format.
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), MergeFieldFormat(r.Field, format));
      } else {
        cursor.insertText(QString::fromStdString(r.Text), format);
      }
    }
  }
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
  // A freshly loaded text counts as unmodified.
  document.setModified(false);
}

rtf::TDocument FromQTextDocument(const QTextDocument& document, const TFieldTextFunc& fieldText) {
  rtf::TDocument model;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat bf = block.blockFormat();
    rtf::TParagraph p;
    p.Align = ModelAlignment(bf.alignment());
    const TParagraphMetrics m = MetricsOf(bf);
    p.FirstIndent = m.FirstIndent;
    p.LeftIndent = m.LeftIndent;
    p.RightIndent = m.RightIndent;
    p.SpaceBefore = m.SpaceBefore;
    p.SpaceAfter = m.SpaceAfter;
    p.LineHeight = m.LineHeight;
    p.LineMultiple = bf.boolProperty(rpLineMultiple);
    for (const QVariant& t : bf.property(rpTabs).toList()) p.Tabs.push_back(t.toInt());
    p.PageBreakBefore = bf.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat cf = fragment.charFormat();
      const rtf::TCharFormat format = ModelCharFormat(cf);
      if (cf.objectType() == kMergeFieldObject) {
        const int number = cf.intProperty(rpFieldNumber);
        std::optional<QString> answer = fieldText ? fieldText(number) : std::nullopt;
        const QString text = answer ? *answer : FieldDisplay(number);
        // Adjacent fields with the same format merge into one fragment, so each character of the
        // fragment becomes its own run.
        for (int i = 0; i < fragment.length(); ++i) p.Runs.push_back({text.toStdString(), format, number});
        continue;
      }
      QString text = fragment.text();
      text.remove(QChar::ObjectReplacementCharacter);  // images and other objects we do not keep
      if (!text.isEmpty()) p.Runs.push_back({text.toStdString(), format, 0});
    }
    model.Paragraphs.push_back(std::move(p));
  }
  return model;
}

void ApplyDeviceUnits(QTextBlockFormat& f, double ppi) {
  // At 200 pixels an inch the scale is 200 / 1440, so a left indent of 720 twips becomes 100
  // pixels.
  const double scale = ppi / kTwipsPerInch;
  const TParagraphMetrics m = MetricsOf(f);
  f.setLeftMargin(m.LeftIndent * scale);
  f.setRightMargin(m.RightIndent * scale);
  f.setTextIndent(m.FirstIndent * scale);
  f.setTopMargin(m.SpaceBefore * scale);
  f.setBottomMargin(m.SpaceAfter * scale);
  if (m.LineHeight == 0) {
    f.setLineHeight(100, QTextBlockFormat::SingleHeight);
  } else if (f.boolProperty(rpLineMultiple)) {
    // 240 twips is one line, or 100 percent: 360 gives 150 percent, never below 10.
    f.setLineHeight(std::max(10.0, m.LineHeight * 100.0 / 240), QTextBlockFormat::ProportionalHeight);
  } else if (m.LineHeight > 0) {
    // A positive height is a minimum, and a negative one is an exact height; for example -300 at
    // 200 pixels an inch is a fixed 41.67 pixels.
    f.setLineHeight(m.LineHeight * scale, QTextBlockFormat::MinimumHeight);
  } else {
    f.setLineHeight(-m.LineHeight * scale, QTextBlockFormat::FixedHeight);
  }
  // Qt itself scales tab positions by the layout device's resolution over 96 pixels an inch:
  // they are given at 96, whatever the device (else a fax page put its tabs twice as far).
  QList<QTextOption::Tab> tabs;
  for (const QVariant& t : f.property(rpTabs).toList())
    tabs.append(QTextOption::Tab(t.toInt() * kTabPixelsPerInch / kTwipsPerInch, QTextOption::LeftTab));
  f.setTabPositions(tabs);
}

void ApplyDeviceUnits(QTextDocument& document, double ppi) {
  QTextOption option = document.defaultTextOption();
  // 720 twips at 96 pixels an inch is 48 pixels.
  option.setTabStopDistance(720 * kTabPixelsPerInch / kTwipsPerInch);  // RTF's default tab width, half an inch
  document.setDefaultTextOption(option);
  std::vector<std::pair<int, QTextBlockFormat>> changes;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat f = block.blockFormat();
    ApplyDeviceUnits(f, ppi);
    // Only the blocks whose format really changes are recorded.
    if (f != block.blockFormat()) changes.emplace_back(block.position(), f);
  }
  // Changing formats without undo clears the undo history, so it is done only when the
  // resolution really changed (a new zoom, a loaded text), not on every reformat.
  if (changes.empty()) return;
  const bool undo = document.isUndoRedoEnabled();
  // The modified flag is saved because the format edits below would set it.
  const bool modified = document.isModified();
  document.setUndoRedoEnabled(false);
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (const auto& [position, format] : changes) {
    cursor.setPosition(position);
    cursor.setBlockFormat(format);
  }
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
  document.setModified(modified);
}

TPagedDocument::TPagedDocument(const QTextDocument& source, const TPageGeometry& page, double ppi,
                               const TFieldTextFunc& fieldText)
    : device_(1, 1, QImage::Format_Mono), doc_(source.clone()) {
  // At 200 pixels an inch this is 7874 dots per metre, as on the fax page image.
  const int dotsPerMeter = int(std::lround(ppi / 0.0254));
  device_.setDotsPerMeterX(dotsPerMeter);
  device_.setDotsPerMeterY(dotsPerMeter);
  doc_->setUndoRedoEnabled(false);
  doc_->documentLayout()->setPaintDevice(&device_);
  // The handler is kept by this object and registered for merge-field objects; it draws in the pen
  // colour, not the editing red.
  fields_ = std::make_unique<TMergeFieldHandler>(fieldText, false);
  doc_->documentLayout()->registerHandler(kMergeFieldObject, fields_.get());
  // With no document margin, y positions are measured from the top of the text.
  doc_->setDocumentMargin(0);
  ApplyDeviceUnits(*doc_, ppi);
  {
    // Glyphs keep their designed shapes: at 200 pixels an inch and with the threshold of the
    // fax page, unhinted outlines read back more reliably than outlines pulled to the grid,
    // whose strokes thin out and merge at small sizes.
    QTextCursor all(doc_.get());
    all.select(QTextCursor::Document);
    QTextCharFormat unhinted;
    unhinted.setFontHintingPreference(QFont::PreferNoHinting);
    all.mergeCharFormat(unhinted);
  }
  doc_->setTextWidth(page.TextWidthInches() * ppi);
  // The whole layout is forced now, so the block rects and line positions below are final.
  doc_->documentLayout()->documentSize();  // lays out everything now

  const qreal height = page.TextHeightInches() * ppi;
  qreal top = 0;
  // The first page starts at text position 0 and y 0.
  pages_.push_back({0, 0, height});
  auto newPage = [&](int position, qreal y) {
    // The previous page ends where the new one starts, but never more than a page height below its
    // top.
    pages_.back().Bottom = std::min(y, top + height);
    top = y;
    pages_.push_back({position, y, y + height});
  };
  for (QTextBlock block = doc_->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    const QRectF rect = doc_->documentLayout()->blockBoundingRect(block);
    const bool breakBefore = block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
    // A forced break opens a page only for a block that starts below the current page's top, so
    // neither the first block nor a block already at a page's top makes an empty page.
    if (breakBefore && block != doc_->begin() && rect.top() > top) newPage(block.position(), rect.top());
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const qreal lineTop = layout->position().y() + line.y();
      // Line y is relative to its block's layout. For example, with a page height of 2058 and a
      // top of 0, a line from 2040 to 2070 starts a new page at 2040.
      const qreal lineBottom = lineTop + line.height();
      // A line taller than a page gets a page of its own rather than an endless run of them.
      if (lineBottom > top + height && lineTop > top) newPage(block.position() + line.textStart(), lineTop);
    }
  }
}

TPagedDocument::~TPagedDocument() = default;

int TPagedDocument::DrawPage(QPainter& painter, const QRect& rect, int start) const {
  std::size_t index = 0;
  while (index + 1 < pages_.size() && pages_[index + 1].Position <= start) ++index;
  const Page& page = pages_[index];
  painter.save();
  // Shifts the page's top onto the top of the target rectangle.
  painter.translate(rect.left(), rect.top() - page.Top);
  // The clip stops at the page's bottom, so the next page's first line is not drawn, and never
  // reaches past the rectangle.
  const QRectF clip(0, page.Top, rect.width(), std::min<qreal>(page.Bottom - page.Top, rect.height()));
  painter.setClipRect(clip);
  QAbstractTextDocumentLayout::PaintContext context;
  context.clip = clip;
  // The text is drawn black, whatever the palette would give.
  context.palette.setColor(QPalette::Text, Qt::black);
  doc_->documentLayout()->draw(&painter, context);
  painter.restore();
  // Returns the next page's start position, or 0 after the last page, which ends the loop in
  // RenderPages.
  return index + 1 < pages_.size() ? pages_[index + 1].Position : 0;
}

}  // namespace quillon
