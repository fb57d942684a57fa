/*
 * Builds and drives the fax status dialog. TStandardFaxDisplay lays out labelled rows in sunken
 * panels. Each UpdateValues call copies the bound fax object's progress into those rows, and it
 * also keeps its own elapsed-time and redial clocks from the progress codes it sees. TFaxStatus
 * owns one such dialog: UpdateDisplay with First rebinds, resets and shows it, each call but the
 * last refreshes it, and the call with Last only hides it. Cancel passes straight to the fax
 * object's CancelFax.
 */
#include "fax/ui/fax_status.h"

#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

namespace quillon {

namespace {

QString ShortName(const std::string& path) {
  QString name = QString::fromStdString(path);
  // Whatever follows the last '/' or ':' is kept, then cut to 20 characters plus an ellipsis:
  // "/spool/quarterly-report-final.fax" becomes "quarterly-report-fin...".
  const int slash = std::max(name.lastIndexOf('/'), name.lastIndexOf(':'));
  if (slash >= 0) name = name.mid(slash + 1);
  if (name.size() > 20) name = name.left(20) + "...";
  return name;
}

QString MinutesSeconds(qint64 ms) {
  const qint64 seconds = ms / 1000;
  // Minutes are not padded, and seconds are padded to two digits: 125000 ms gives "2:05".
  return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

QFrame* Panel(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Sunken);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(2);
  // Column 0 holds the row names at a minimum width, and column 1, the values, takes the spare
  // room; AddRow depends on every panel having this grid layout.
  grid->setColumnMinimumWidth(0, 110);
  grid->setColumnStretch(1, 1);
  return frame;
}

}  // namespace

QString FaxStatusShown(const TCustomAbstractFax& fax) {
  const int status = fax.FaxProgress();
  // A Class 1 call ends with the far end's disconnect frame, not a Class 2 modem's hangup code.
  if (status == fpGotHangup && fax.FaxClass() == fcClass1) return QStringLiteral("Call ended");
  return QString::fromStdString(TCustomAbstractFax::StatusMsg(status));
}

TStandardFaxDisplay::TStandardFaxDisplay(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Fax Status");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  QFont font("Arial");
  font.setPointSize(9);
  setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(4);

  QFrame* who = Panel(this);
  phone_ = AddRow(who, 0, "Phone number:");
  faxFile_ = AddRow(who, 1, "Fax file name:");
  // AddRow returns only the value label, so the name label is fetched back from column 0 of the
  // grid to be hidden and shown along with its value.
  faxFileLabel_ = static_cast<QLabel*>(static_cast<QGridLayout*>(who->layout())->itemAtPosition(1, 0)->widget());
  cover_ = AddRow(who, 2, "Cover file name:");
  coverLabel_ = static_cast<QLabel*>(static_cast<QGridLayout*>(who->layout())->itemAtPosition(2, 0)->widget());
  // Shown only when there is a name to show.
  for (QLabel* l : {faxFileLabel_, faxFile_, coverLabel_, cover_}) l->hide();
  QFrame* counts = Panel(this);
  totalPages_ = AddRow(counts, 0, "Total pages:");
  dialAttempt_ = AddRow(counts, 1, "Dial attempt:");
  QFrame* session = Panel(this);
  remoteId_ = AddRow(session, 0, "Remote ID:");
  bps_ = AddRow(session, 1, "Connect BPS:");
  resolution_ = AddRow(session, 2, "Resolution:");
  width_ = AddRow(session, 3, "Width:");
  errorControl_ = AddRow(session, 4, "Error control:");
  QFrame* page = Panel(this);
  currentPage_ = AddRow(page, 0, "Current page:");
  pageLength_ = AddRow(page, 1, "Page length:");
  bytes_ = AddRow(page, 2, "Bytes transferred:");
  QFrame* state = Panel(this);
  elapsed_ = AddRow(state, 0, "Elapsed time:");
  status_ = AddRow(state, 1, "Status:");
  QFrame* progress = Panel(this);
  auto* progressGrid = static_cast<QGridLayout*>(progress->layout());
  progressLabel_ = new QLabel("Page progress:", progress);
  progressGrid->addWidget(progressLabel_, 0, 0);
  meter_ = new TMeter(progress);
  meter_->setFixedSize(380, 20);
  meter_->SetStep(10);
  progressGrid->addWidget(meter_, 0, 1, Qt::AlignLeft);

  auto* top = new QHBoxLayout;
  top->addWidget(who, 3);
  top->addWidget(counts, 2);
  layout->addLayout(top);
  auto* middle = new QHBoxLayout;
  middle->addWidget(session, 3);
  middle->addWidget(page, 2);
  layout->addLayout(middle);
  layout->addWidget(state);
  layout->addWidget(progress);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setShortcut(Qt::Key_Escape);
  connect(cancel_, &QPushButton::clicked, this, &TStandardFaxDisplay::CancelClick);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addStretch();
  layout->addLayout(buttons);
  resize(529, 295);
  setMinimumSize(529, 295);
}

QLabel* TStandardFaxDisplay::AddRow(QWidget* panel, int row, const QString& label) {
  auto* grid = static_cast<QGridLayout*>(panel->layout());
  grid->addWidget(new QLabel(label, panel), row, 0);
  auto* value = new QLabel(panel);
  value->setTextFormat(Qt::PlainText);  // a remote's identifier is shown as it is, never as markup
  grid->addWidget(value, row, 1);
  return value;
}

void TStandardFaxDisplay::CancelClick() {
  if (fax_) fax_->CancelFax();
}

void TStandardFaxDisplay::UpdateValues() {
  if (!fax_) return;
  const int status = fax_->FaxProgress();
  // The elapsed clock starts once, at the first session-parameter or remote-ID progress. On
  // finish, cancel or hangup, its reading is frozen in elapsedStopped_ for later refreshes.
  if ((status == fpSessionParams || status == fpGotRemoteID) && !elapsedRunning_) {
    elapsedTimer_.start();
    elapsedRunning_ = true;
  } else if ((status == fpFinished || status == fpCancel || status == fpGotHangup) && elapsedRunning_) {
    elapsedStopped_ = elapsedTimer_.elapsed();
    elapsedRunning_ = false;
  }
  // The redial clock restarts each time a busy wait begins and is dropped as soon as the status
  // leaves it, so each wait counts down from its full length.
  if (status == fpBusyWait && !redialRunning_) {
    redialTimer_.start();
    redialRunning_ = true;
  } else if (status != fpBusyWait) {
    redialRunning_ = false;
  }
  if (fax_->IsSender()) {
    // The cast to TCustomSendFax rests on IsSender having just returned true.
    auto& send = static_cast<TCustomSendFax&>(*fax_);
    phone_->setText(QString::fromStdString(send.PhoneNumber()));
    faxFile_->setText(ShortName(send.FaxFile()));
    cover_->setText(ShortName(send.CoverFile()));
    dialAttempt_->setText(QString::number(send.DialAttempt()));
  } else {
    // A receiver did not dial, so its attempt is always shown as 1 and its phone and cover rows
    // are emptied.
    phone_->clear();
    faxFile_->setText(ShortName(fax_->FaxFile()));
    cover_->clear();
    dialAttempt_->setText("1");
  }
  faxFileLabel_->setVisible(!faxFile_->text().isEmpty());
  faxFile_->setVisible(!faxFile_->text().isEmpty());
  coverLabel_->setVisible(!cover_->text().isEmpty());
  cover_->setVisible(!cover_->text().isEmpty());
  totalPages_->setText(QString::number(fax_->TotalPages()));
  remoteId_->setText(QString::fromStdString(fax_->RemoteID()));
  bps_->setText(QString::number(fax_->SessionBPS()));
  resolution_->setText(fax_->SessionResolution() ? "high" : "standard");
  width_->setText(fax_->SessionWidth() ? "2048" : "1728");
  errorControl_->setText(fax_->SessionECM() ? "on" : "off");
  const int page = fax_->CurrentPage();
  // For a sender, page 0 is the cover page; a receiver shows 0 as a number.
  currentPage_->setText(page == 0 && fax_->IsSender() ? QString("<cover page>") : QString::number(page));
  const long length = fax_->PageLength();
  const long bytes = fax_->BytesTransferred();
  pageLength_->setText(QString::number(length));
  bytes_->setText(QString::number(bytes));
  // With no run under way, the last frozen time is shown, or "00:00" before any session has been
  // timed.
  elapsed_->setText(elapsedRunning_ ? MinutesSeconds(elapsedTimer_.elapsed())
                                    : (elapsedStopped_ ? MinutesSeconds(elapsedStopped_) : QString("00:00")));
  QString text = FaxStatusShown(*fax_);
  if (status == fpBusyWait && fax_->IsSender()) {
    // DialRetryWait is taken as seconds. With 60 and 15000 ms since the wait began, 45000 ms
    // remain and the status ends in "0:45"; it never goes below zero.
    const qint64 wait = static_cast<qint64>(static_cast<TCustomSendFax&>(*fax_).DialRetryWait()) * 1000;
    text += " " + MinutesSeconds(std::max<qint64>(0, wait - redialTimer_.elapsed()));
  }
  status_->setText(text);
  if (fax_->IsSender()) {
    progressLabel_->setText("Page progress:");
    meter_->show();
    // The percentage sent is bytes over page length, capped at 100: 3000 of 12000 bytes gives 25,
    // and a length of 0 gives 0.
    meter_->SetPosition(length > 0 ? static_cast<int>(std::min<long>(100, bytes * 100 / length)) : 0);
  } else {
    meter_->hide();
    progressLabel_->setText("Page progress: N/A");
  }
}

void TStandardFaxDisplay::Reset() {
  // Clearing the flags lets the next session's first update start both clocks afresh.
  elapsedRunning_ = false;
  elapsedStopped_ = 0;
  redialRunning_ = false;
  status_->clear();
}

TFaxStatus::TFaxStatus(QWidget* owner) : display_(std::make_unique<TStandardFaxDisplay>(owner)) {}

TFaxStatus::~TFaxStatus() = default;

void TFaxStatus::SetFax(TCustomAbstractFax* fax) {
  TAbstractFaxStatus::SetFax(fax);
  display_->SetFax(fax);
}

void TFaxStatus::UpdateDisplay(bool First, bool Last) {
  // The last call only hides the dialog and leaves its final values unrefreshed.
  if (Last) {
    display_->hide();
    return;
  }
  if (First) {
    // On the first call the dialog is rebound to Fax() and its clocks are cleared before it
    // appears.
    display_->SetFax(Fax());
    display_->Reset();
    display_->show();
  }
  display_->UpdateValues();
}

}  // namespace quillon
