// The editor's text on Qt's text engine: conversion between the stored model (rtf_model.h) and
// a QTextDocument, the merge fields as inline objects, and pages laid out and drawn at any
// resolution.
//
// Lengths are kept in twips as properties of the block formats, because the QTextDocument
// itself holds device pixels: ApplyDeviceUnits turns the twips into pixels for the device a
// layout is made for (the screen at a zoom, or a fax page at 200 pixels an inch).
#pragma once

#include <QTextDocument>
#include <QTextFormat>
#include <QTextObjectInterface>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "richtext/rtf_model.h"

class QPainter;

namespace quillon {

inline constexpr int kTwipsPerInch = 1440;

enum TRichTextProperty {
  rpFirstIndent = QTextFormat::UserProperty + 1,
  rpLeftIndent,
  rpRightIndent,
  rpSpaceBefore,
  rpSpaceAfter,
  rpLineHeight,
  rpLineMultiple,
  rpTabs,
  rpFieldNumber,
};
inline constexpr int kMergeFieldObject = QTextFormat::UserObject + 1;

// The text of a merge field by its number; nothing when the owner has no answer, and the
// field then shows its display text.
using TFieldTextFunc = std::function<std::optional<QString>(int number)>;

// The twips of one paragraph as the paragraph dialog edits them.
struct TParagraphMetrics {
  int FirstIndent = 0;  // relative to the left indent
  int LeftIndent = 0;
  int RightIndent = 0;
  int SpaceBefore = 0;
  int SpaceAfter = 0;
  int LineHeight = 0;  // as RTF's \sl; 0 single spacing
  friend bool operator==(const TParagraphMetrics&, const TParagraphMetrics&) = default;
};

TParagraphMetrics MetricsOf(const QTextBlockFormat& format);
void SetMetrics(QTextBlockFormat& format, const TParagraphMetrics& metrics);

QTextCharFormat CharFormatOf(const rtf::TCharFormat& format);
rtf::TCharFormat ModelCharFormat(const QTextCharFormat& format);

// Draws merge fields: their text in red while editing, in the text's colour on a page.
class TMergeFieldHandler : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  TMergeFieldHandler(TFieldTextFunc text, bool editing, QObject* parent = nullptr)
      : QObject(parent), text_(std::move(text)), editing_(editing) {}
  void SetFieldText(TFieldTextFunc text) { text_ = std::move(text); }
  QString Text(const QTextFormat& format) const;

  QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                  const QTextFormat& format) override;

 private:
  TFieldTextFunc text_;
  bool editing_;
};

// The model into a document (replacing its content) and back. A field keeps its number; its
// text when saved is what it shows (the owner's answer, or its display text).
void ToQTextDocument(const rtf::TDocument& model, QTextDocument& document);
rtf::TDocument FromQTextDocument(const QTextDocument& document, const TFieldTextFunc& fieldText = {});

// Recomputes every paragraph's pixel lengths from its twips for `pixelsPerInch`.
void ApplyDeviceUnits(QTextDocument& document, double pixelsPerInch);
void ApplyDeviceUnits(QTextBlockFormat& format, double pixelsPerInch);

// The character format of a merge field at the cursor.
QTextCharFormat MergeFieldFormat(int number, const QTextCharFormat& base);

struct TPageGeometry {
  int Width = 12240;  // twips
  int Height = 15840;
  int Left = 720, Top = 720, Right = 720, Bottom = 720;
  double TextWidthInches() const { return double(Width - Left - Right) / kTwipsPerInch; }
  double TextHeightInches() const { return double(Height - Top - Bottom) / kTwipsPerInch; }
  friend bool operator==(const TPageGeometry&, const TPageGeometry&) = default;
};

// A copy of a document laid out on pages at one resolution. Text is always wrapped to the
// page, and a paragraph marked with a page break starts a page; a word longer than a line is
// broken where the line is full, as word processors do. Positions are those of the source.
class TPagedDocument {
 public:
  // With `maxPages`, a document that needs more pages than that for certain (its paragraphs at
  // their smallest line height) is not laid out at all: TooManyPages() says so.
  TPagedDocument(const QTextDocument& source, const TPageGeometry& page, double pixelsPerInch,
                 const TFieldTextFunc& fieldText, int maxPages = 0);
  ~TPagedDocument();

  bool TooManyPages() const { return tooMany_; }
  int PageCount() const { return int(pages_.size()); }
  int PageStart(int index) const { return ToSource(pages_[std::size_t(index)].Position); }
  // Draws the page that begins at text position `start` (the page holding it, when it is no
  // page's start) with its top left corner at the rectangle's; text outside the rectangle is
  // cut. Returns the next page's start, or 0 after the last page.
  int DrawPage(QPainter& painter, const QRect& rect, int start) const;

 private:
  struct Page {
    int Position;  // in the copy
    qreal Top, Bottom;
  };
  // Gives every run of hundreds of characters without a place to break a place after each
  // character: Qt lays out each line of such a run by looking at all the rest of it, which
  // makes a long word take time as the square of its length.
  void BreakLongRuns();
  // The fewest pages the copy's paragraphs can fill, one line each at the smallest height.
  int LeastPages(qreal pageHeight) const;
  void Paginate(qreal pageHeight);
  int ToSource(int position) const;
  int ToCopy(int position) const;

  QImage device_;  // only its resolution matters: fonts are sized for it
  std::unique_ptr<QTextDocument> doc_;
  std::unique_ptr<TMergeFieldHandler> fields_;
  std::vector<Page> pages_;
  std::vector<int> breaks_;  // positions of the source before which a break was put, ascending
  bool tooMany_ = false;
};

}  // namespace quillon
