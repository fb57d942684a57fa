/*
 * Routes every tool tip and status tip of the application through one event filter on the
 * application object, and sets a proxy style as the application style so tool tips wait
 * kHintPauseMs before they appear. The one manager comes into being on the first Instance call and
 * is parented to the application. Windows with a status line push their label with
 * TakeStatusDisplay; status tips are written to the most recently pushed label that is still
 * listed. With hints switched off, both kinds of event are swallowed.
 */
#include "app/hints.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProxyStyle>
#include <QStatusTipEvent>

namespace quillon {

namespace {

class HintPauseStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // Only the tool tip wake-up delay is changed; every other hint is answered by the wrapped base
    // style.
    if (hint == SH_ToolTip_WakeUpDelay) return kHintPauseMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

HintManager& HintManager::Instance() {
  static HintManager* manager = new HintManager;  // lives as long as the application
  return *manager;
}

HintManager::HintManager() : QObject(QCoreApplication::instance()) {
  QApplication::setStyle(new HintPauseStyle);
  QCoreApplication::instance()->installEventFilter(this);
}

void HintManager::SetShowHints(bool on) { showHints_ = on; }

void HintManager::TakeStatusDisplay(QLabel* status) {
  if (!owners_.contains(status)) {
    connect(status, &QObject::destroyed, this, [this, status] { owners_.removeAll(status); });
  }
  // Removing before appending moves a label that takes the display again to the end, so it becomes
  // the shown one and is listed only once.
  owners_.removeAll(status);
  owners_.append(status);
}

void HintManager::ReleaseStatusDisplay(QLabel* status) { owners_.removeAll(status); }

QLabel* HintManager::StatusDisplay() const { return owners_.isEmpty() ? nullptr : owners_.last(); }

bool HintManager::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip:
      // Returning true swallows the tool tip event when hints are off; returning false lets it
      // reach the widget as usual.
      return !showHints_;
    case QEvent::StatusTip:
      if (showHints_) {
        if (QLabel* status = StatusDisplay()) status->setText(static_cast<QStatusTipEvent*>(event)->tip());
      }
      // Status tips are always consumed, even with hints off, so no other widget writes them
      // anywhere.
      return true;
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace quillon
