// Rich text drawn as fax pages: a monochrome page of 1664 by 2156 pixels at 200 pixels an inch,
// the text 49 pixels inside each edge.
#pragma once

#include "faxdoc/mono_bitmap.h"

namespace quillon {

class TRichEdit;
class TPagedDocument;

inline constexpr int kFaxPageWidth = 1664;
inline constexpr int kFaxPageHeight = 2156;
inline constexpr int kFaxPageInset = 49;
inline constexpr double kFaxPagePixelsPerInch = 200;

// How glyphs become black and white pixels: they are drawn antialiased in grey, and every pixel
// that a quarter of a stroke covers turns black. Thin strokes of small type then survive, and
// letters stay apart; tesseract reads 10-point text of common fonts at normal resolution.
struct TFaxTextRendering {
  int Threshold = 192;  // grey levels below it (0 black, 255 white) become black
};

// Draws the page of `editor` that begins at text position `start` onto a white page and
// returns where the next page begins, or 0 after the last.
int DrawFaxPage(TRichEdit& editor, int start, MonoBitmap& page, const TFaxTextRendering& rendering = {});
// The same for a document laid out at fax resolution already.
int DrawFaxPage(const TPagedDocument& paged, int start, MonoBitmap& page, const TFaxTextRendering& rendering = {});

}  // namespace quillon
