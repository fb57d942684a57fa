/*
 * Runs the store's index rebuild once, on the window's first showing, and closes the window when
 * the rebuild returns. The rebuild is deferred to the event loop after showEvent, and it shows
 * each step's text in the status label. While it runs, the store's ProcessMessages hook is
 * replaced with Qt's processEvents, and the previous hook is put back afterwards.
 * RunRebuildIndexes disables the three tables' controls around the modal run.
 */
#include "app/rebuild_indexes.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/fax_tables.h"
#include "app/main_screen.h"

namespace quillon {

namespace {

// Offset from QEvent::User so the close request cannot be mistaken for one of Qt's own event
// types.
const QEvent::Type kCloseProgramEvent = QEvent::Type(QEvent::User + int(UM_CLOSEPROGRAM));

}  // namespace

TRebuildInd::TRebuildInd(TFaxStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("RebuildInd"));
  setWindowTitle(QStringLiteral("Rebuild Indexes"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* wait = new QLabel(QStringLiteral("Please wait..."));
  wait->setAlignment(Qt::AlignCenter);
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("StatusLabel"));
  status_->setMinimumWidth(360);
  status_->setAlignment(Qt::AlignCenter);
  layout->addWidget(wait);
  layout->addWidget(status_);
}

void TRebuildInd::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (firstActivation_) {
    firstActivation_ = false;
    // A zero-delay timer lets showEvent return and the window appear before the blocking rebuild
    // starts; the flag stops a later re-show from running it again.
    QTimer::singleShot(0, this, &TRebuildInd::FormActivate);
  }
}

void TRebuildInd::FormActivate() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto previousPump = store_.ProcessMessages;
  // Without this pump the status label would not repaint between steps, because the rebuild holds
  // the user-interface thread.
  store_.ProcessMessages = [] { QApplication::processEvents(); };
  store_.RebuildIndexes([this](const std::string& text) { status_->setText(QString::fromStdString(text)); });
  store_.ProcessMessages = previousPump;
  QApplication::restoreOverrideCursor();
  // The close goes through event() on a later pass of the event loop, after FormActivate has
  // returned, instead of accepting from inside this slot.
  QApplication::postEvent(this, new QEvent(kCloseProgramEvent));
}

bool TRebuildInd::event(QEvent* event) {
  if (event->type() == kCloseProgramEvent) {
    accept();
    return true;
  }
  return QDialog::event(event);
}

void RunRebuildIndexes(TFaxStore& store, QWidget* parent) {
  store.CoverTable.DisableControls();
  store.FaxTable.DisableControls();
  store.RecFaxTable.DisableControls();
  {
    // Scoped so the window is destroyed before the tables' controls are re-enabled.
    TRebuildInd window(store, parent);
    window.adjustSize();
    if (parent) window.move(parent->geometry().center() - window.rect().center());
    window.exec();
  }
  store.CoverTable.EnableControls();
  store.FaxTable.EnableControls();
  store.RecFaxTable.EnableControls();
}

}  // namespace quillon
