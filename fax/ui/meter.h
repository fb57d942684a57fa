// A progress bar of blocks in a bevelled frame, repainted only when the blocks change.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

namespace quillon {

enum TBevelStyle { bsLowered, bsRaised };

class TMeter : public QWidget {
 public:
  explicit TMeter(QWidget* parent = nullptr);

  QColor BarColor() const { return barColor_; }
  void SetBarColor(const QColor& color);
  QColor BevelColor1() const { return bevel1_; }
  void SetBevelColor1(const QColor& color);
  QColor BevelColor2() const { return bevel2_; }
  void SetBevelColor2(const QColor& color);
  TBevelStyle BevelStyle() const { return bevelStyle_; }
  void SetBevelStyle(TBevelStyle style);
  int Max() const { return max_; }
  void SetMax(int value);
  int Min() const { return min_; }
  void SetMin(int value);
  int Position() const { return position_; }
  void SetPosition(int value);
  int Step() const { return step_; }
  void SetStep(int value);
  std::function<void(TMeter&)> OnPosChange;

  // The whole blocks drawn now and whether a last partial block follows them.
  int Blocks() const { return blocks_; }
  bool Partial() const { return partial_; }

  QSize sizeHint() const override { return {150, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Recalculate(bool forceRepaint);

  QColor barColor_;
  QColor bevel1_;
  QColor bevel2_;
  TBevelStyle bevelStyle_ = bsLowered;
  int max_ = 100;
  int min_ = 0;
  int position_ = 0;
  int step_ = 8;
  int blocks_ = 0;
  bool partial_ = false;
  int partialWidth_ = 0;
};

}  // namespace quillon
