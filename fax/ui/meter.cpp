/*
 * Draws a progress bar made of blocks. Each setter stores its value and calls Recalculate, which
 * turns the position within Min..Max into a count of whole blocks of Step pixels and, when the bar
 * reaches the frame, one narrower block to fill the rest. Recalculate caches that layout and asks
 * for a repaint only when it changes, or when forced after a step or size change. paintEvent draws
 * the bevel and the cached blocks, and OnPosChange fires only when the block layout changes.
 */
#include "fax/ui/meter.h"

#include <QPainter>
#include <QPalette>

namespace quillon {

TMeter::TMeter(QWidget* parent) : QWidget(parent) {
  // The default colours come from the widget's palette, so the bar follows the current style until
  // a setter overrides them.
  barColor_ = palette().color(QPalette::Highlight);
  bevel1_ = palette().color(QPalette::Light);
  bevel2_ = palette().color(QPalette::Dark);
  resize(150, 16);
}

// Colour and bevel changes do not move any blocks, so they only repaint.
void TMeter::SetBarColor(const QColor& color) { barColor_ = color; update(); }
void TMeter::SetBevelColor1(const QColor& color) { bevel1_ = color; update(); }
void TMeter::SetBevelColor2(const QColor& color) { bevel2_ = color; update(); }
void TMeter::SetBevelStyle(TBevelStyle style) { bevelStyle_ = style; update(); }
void TMeter::SetMax(int value) { max_ = value; Recalculate(false); }
void TMeter::SetMin(int value) { min_ = value; Recalculate(false); }
void TMeter::SetPosition(int value) { position_ = value; Recalculate(false); }
// Recalculate divides by step_, so zero or negative steps become 1.
void TMeter::SetStep(int value) { step_ = value > 0 ? value : 1; Recalculate(true); }

void TMeter::resizeEvent(QResizeEvent*) { Recalculate(true); }

void TMeter::Recalculate(bool forceRepaint) {
  int blocks = 0;
  bool partial = false;
  int partialWidth = 0;
  const int w = width();
  // A position at or below Min, or an empty range, draws no blocks.
  if (position_ > min_ && max_ > min_) {
    // With width 150 and step 8, (150 - 3) / 8 = 18 blocks span the range; at position 50 of
    // 0..100 the span is 50 * 18 = 900, which gives 900 / 100 + 1 = 10 blocks.
    const long span = static_cast<long>(position_ - min_) * ((w - 3) / step_);
    // The +1 shows at least one block for any position above Min.
    blocks = static_cast<int>(span / (max_ - min_)) + 1;
    // The blocks stop at the frame; what is left of the width becomes one narrower block.
    if (blocks * step_ > w - 4) {
      // At position 100 the formula gives 19 blocks, and 19 * 8 = 152 is more than 146, so this
      // leaves 146 / 8 = 18 blocks and a partial block 2 pixels wide.
      blocks = (w - 4) / step_;
      partialWidth = (w - 4) - blocks * step_;
      partial = partialWidth > 0;
    }
  }
  // partialWidth_ alone is not compared, because it only changes with the width, and resizeEvent
  // forces a repaint anyway.
  const bool changed = blocks != blocks_ || partial != partial_;
  blocks_ = blocks;
  partial_ = partial;
  partialWidth_ = partialWidth;
  if (changed || forceRepaint) {
    update();
    if (changed && OnPosChange) OnPosChange(*this);
  }
}

void TMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  const int h = height();
  // A lowered bevel draws the dark colour on the top and left edges; a raised bevel swaps the two
  // colours.
  const QColor topLeft = bevelStyle_ == bsLowered ? bevel2_ : bevel1_;
  const QColor bottomRight = bevelStyle_ == bsLowered ? bevel1_ : bevel2_;
  p.setPen(topLeft);
  p.drawLine(0, 0, w - 1, 0);
  p.drawLine(0, 0, 0, h - 1);
  p.setPen(bottomRight);
  p.drawLine(0, h - 1, w - 1, h - 1);
  p.drawLine(w - 1, 0, w - 1, h - 1);
  // QRect built from two corners includes both, so each block is step_ - 1 pixels wide with a
  // 1-pixel gap, inset 2 pixels from the frame.
  for (int i = 0; i < blocks_; ++i) p.fillRect(QRect(QPoint(i * step_ + 2, 2), QPoint((i + 1) * step_, h - 3)), barColor_);
  if (partial_) {
    const int x = blocks_ * step_ + 2;
    p.fillRect(QRect(x, 2, partialWidth_, h - 4), barColor_);
  }
}

}  // namespace quillon
