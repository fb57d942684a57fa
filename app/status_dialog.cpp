/*
 * Builds the status line and what the dialogs that own one share. The label takes the hint display
 * when it is created and again each time its dialog becomes active, and the destructor hands it
 * back. The placement is restored on the first show and saved whenever the dialog ends.
 */
#include "app/status_dialog.h"

#include "app/help.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include "app/forms.h"
#include "app/hints.h"
#include "platform/app_dir.h"

namespace quillon {

QLabel* NewStatusLine(QWidget* parent) {
  auto* status = new QLabel(parent);
  status->setObjectName(QStringLiteral("StatusLine"));
  status->setFrameShape(QFrame::Panel);
  status->setFrameShadow(QFrame::Sunken);
  // One text line plus 6 pixels for the sunken frame.
  status->setMinimumHeight(status->fontMetrics().height() + 6);
  HintManager::Instance().TakeStatusDisplay(status);
  return status;
}

TStatusDialog::TStatusDialog(QWidget* parent) : QDialog(parent), status_(NewStatusLine(this)) {}

TStatusDialog::~TStatusDialog() { HintManager::Instance().ReleaseStatusDisplay(status_); }

QPushButton* TStatusDialog::MakeButton(const char* name, const QString& caption, const QString& hint) {
  auto* button = new QPushButton(caption, this);
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(hint);
  button->setStatusTip(hint);
  // With autoDefault off, a focused button does not become the default, so Enter does not press
  // it.
  button->setAutoDefault(false);
  return button;
}

QPushButton* TStatusDialog::MakeHelpButton(int topic) {
  QPushButton* help = MakeButton("HelpButton", QStringLiteral("&Help"), QString());
  connect(help, &QPushButton::clicked, this, [topic] { ShowHelpTopic(topic); });
  return help;
}

void TStatusDialog::showEvent(QShowEvent* event) {
  // Only the first show restores, so showing the dialog again after a hide keeps its current
  // position.
  if (!placementRestored_) {
    placementRestored_ = true;
    RestoreFormPlacement(this);
  }
  QDialog::showEvent(event);
}

void TStatusDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) HintManager::Instance().TakeStatusDisplay(status_);
  QDialog::changeEvent(event);
}

// accept and reject both end here, so the placement is saved however the dialog ends.
void TStatusDialog::done(int result) {
  SaveFormPlacement(this);
  QDialog::done(result);
}

}  // namespace quillon
