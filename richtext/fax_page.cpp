/*
 * Draws one page of rich text into a greyscale image the size of a fax page, then packs it into a
 * one-bit bitmap by comparing each pixel with a grey threshold. Both DrawFaxPage overloads hand
 * DrawPageWith a drawing callback. DrawPageWith owns the image and gives it the fax resolution, so
 * that text laid out in points lands on fax pixels. It passes the callback the text rectangle
 * inside the page inset and returns the callback's next-page position unchanged.
 */
#include "richtext/fax_page.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>

#include "richtext/rich_document.h"
#include "richtext/rich_edit.h"

namespace quillon {

namespace {

int DrawPageWith(const std::function<int(QPainter&, const QRect&)>& draw, MonoBitmap& page,
                 const TFaxTextRendering& rendering) {
  QImage image(kFaxPageWidth, kFaxPageHeight, QImage::Format_Grayscale8);
  // 200 pixels an inch over 0.0254 metres an inch is 7874.0157, rounded to 7874 dots per metre;
  // fonts are scaled by this resolution.
  const int dotsPerMeter = int(std::lround(kFaxPagePixelsPerInch / 0.0254));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  image.fill(Qt::white);
  int next = 0;
  {
    // The painter lives in its own block, so it has ended and flushed its drawing before the scan
    // lines are read below.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // With an inset of 49, the text area is 1566 by 2058 pixels, starting at (49, 49).
    const QRect text(kFaxPageInset, kFaxPageInset, kFaxPageWidth - 2 * kFaxPageInset,
                     kFaxPageHeight - 2 * kFaxPageInset);
    next = draw(painter, text);
  }
  page = MonoBitmap(kFaxPageWidth, kFaxPageHeight);
  for (int y = 0; y < kFaxPageHeight; ++y) {
    const uchar* grey = image.constScanLine(y);
    std::uint8_t* row = page.Row(y);
    // 1664 is a multiple of 8, so each row packs into exactly 208 bytes and x + k never passes the
    // row's end.
    for (int x = 0; x < kFaxPageWidth; x += 8) {
      std::uint8_t bits = 0;
      // The leftmost pixel goes into the most significant bit, and 1 means black; for example,
      // grey 100 is below the default 192 and becomes 1, while grey 200 becomes 0.
      for (int k = 0; k < 8; ++k) bits = std::uint8_t((bits << 1) | (grey[x + k] < rendering.Threshold ? 1 : 0));
      row[x >> 3] = bits;
    }
  }
  return next;
}

}  // namespace

int DrawFaxPage(TRichEdit& editor, int start, MonoBitmap& page, const TFaxTextRendering& rendering) {
  return DrawPageWith(
      [&](QPainter& painter, const QRect& rect) { return editor.DrawPage(painter, rect, start, kFaxPagePixelsPerInch); },
      page, rendering);
}

int DrawFaxPage(const TPagedDocument& paged, int start, MonoBitmap& page, const TFaxTextRendering& rendering) {
  return DrawPageWith([&](QPainter& painter, const QRect& rect) { return paged.DrawPage(painter, rect, start); }, page,
                      rendering);
}

}  // namespace quillon
