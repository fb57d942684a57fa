/*
 * Lets the user send one prepared fax file and its cover through the utility port.
 * FillFromSettings loads the controls and the port's device map. SendFaxButtonClick checks the
 * numbers, opens the port, may send the reset string, configures the TSendFax engine from the
 * controls and starts it. The engine's finish handler, SendFax1FaxFinish, closes the port, sets
 * LastResult and reports through CallEnded and Tell. The Sending flag, changed only through
 * SetSending, gates sending, closing and the modem utilities, and drives which buttons are
 * enabled. TakeBackInto writes the controls back into the settings.
 */
#include "app/send_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/fax_trace_choice.h"
#include "app/fax_journal.h"
#include "app/forms.h"
#include "app/help.h"
#include "app/hints.h"
#include "app/status_dialog.h"
#include "app/preferences.h"
#include "app/qt_message_pump.h"
#include "errors/messages.h"
#include "fax/dial_number.h"
#include "modemtools/modem_forms.h"
#include "modemtools/modem_probe.h"
#include "platform/app_dir.h"

namespace quillon {

namespace {

constexpr int kHelpSendFax = 1016;

// The object name lets tests find the field; a maxLength of zero or less keeps QLineEdit's default
// limit.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  if (maxLength > 0) edit->setMaxLength(maxLength);
  return edit;
}

}  // namespace

TSendFaxForm::TSendFaxForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SendFaxForm"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Ask and Tell default to real message boxes; as members they can be replaced before use.
  Ask = [](const QString& text, const QString& caption) { return AskYesNo(text, caption); };
  Tell = [](const QString& text) { InfoBox(text); };

  port_ = std::make_unique<TComPort>();
  SetupUtilityPort(*port_);
  port_->SetTraceName(AppDir() + "QLNSEND.TRC");
  port_->SetLogName(AppDir() + "QLNSEND.LOG");
  port_->SetTracing(tlOn);
  port_->SetLogging(tlOn);
  sendFax_ = std::make_unique<TSendFax>();
  sendFax_->SetComPort(port_.get());
  // Once the engine has started, this handler is the only path that clears Sending.
  sendFax_->OnFaxFinish = [this](TCustomAbstractFax&, int code) { SendFax1FaxFinish(code); };
  history_ = std::make_unique<THistoryLog>();
  sendFax_->SetFaxLog(history_.get());

  auto* top = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  SendFaxButton = new QPushButton(QStringLiteral("&Send Fax"), this);
  SendFaxButton->setObjectName(QStringLiteral("SendFaxButton"));
  SendFaxButton->setToolTip(QStringLiteral("Attempt to send the fax"));
  SendFaxButton->setDefault(true);
  auto* cancelSend = new QPushButton(QStringLiteral("Cancel Sen&ding"), this);
  cancelSend->setObjectName(QStringLiteral("CancelSendButton"));
  cancelSend->setToolTip(QStringLiteral("Stop the fax being sent and hang up"));
  // Starts disabled; only sendingChanged_ enables it, and only while Sending is true.
  cancelSend->setEnabled(false);
  CloseButton = new QPushButton(QStringLiteral("C&lose"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  CloseButton->setToolTip(QStringLiteral("Close the Send Fax dialog"));
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  auto* checkClass = new QPushButton(QStringLiteral("Check Fax Class"), this);
  auto* findModem = new QPushButton(QStringLiteral("Find Modem"), this);
  auto* problems = new QPushButton(QStringLiteral("Problems??"), this);
  problems->setToolTip(QStringLiteral("Click here for Troubleshooting tips!"));
  auto* reset = new QPushButton(QStringLiteral("Modem Reset"), this);
  for (QPushButton* b : {SendFaxButton, cancelSend, CloseButton, help, checkClass, findModem, problems, reset}) {
    bar->addWidget(b);
  }
  bar->addStretch(1);
  top->addLayout(bar);

  auto* columns = new QHBoxLayout;
  top->addLayout(columns);

  auto* call = new QGroupBox(QStringLiteral("Call"), this);
  auto* callForm = new QFormLayout(call);
  sfPhoneNumber = Edit(call, "sfPhoneNumber");
  sfPhoneNumber->setToolTip(QStringLiteral("The fax number to dial"));
  callForm->addRow(QStringLiteral("&Phone #:"), sfPhoneNumber);
  sfStationID = Edit(call, "sfStationID", 20);
  sfStationID->setToolTip(QStringLiteral("Your fax number, sent to the other fax machine"));
  callForm->addRow(QStringLiteral("Your fax number or Station ID# (required)"), sfStationID);
  sfusername = Edit(call, "sfusername", 20);
  sfusername->setToolTip(QStringLiteral("Printed in the header line of every page"));
  callForm->addRow(QStringLiteral("Your Name (optional)"), sfusername);
  sfDialPrefix = Edit(call, "sfDialPrefix");
  callForm->addRow(QStringLiteral("&Dial prefix:"), sfDialPrefix);
  sfDialAttempts = Edit(call, "sfDialAttempts");
  callForm->addRow(QStringLiteral("Number of dial attempts"), sfDialAttempts);
  sfRetryWait = Edit(call, "sfRetryWait");
  callForm->addRow(QStringLiteral("Seconds to wait before retry"), sfRetryWait);
  sfTimeOut = Edit(call, "sfTimeOut");
  sfTimeOut->setToolTip(QStringLiteral("Seconds to wait for the other fax machine to answer after dialing"));
  callForm->addRow(QStringLiteral("Seconds to wait before timeout"), sfTimeOut);
  auto* toneRow = new QHBoxLayout;
  sfToneOrPulse = new QButtonGroup(this);
  // Id 1 means pulse and id 0 means tone, the mapping FillFromSettings and TakeBackInto use for
  // ToneOrPulse.
  for (int i = 0; i < 2; ++i) {
    auto* b = new QRadioButton(i == 0 ? QStringLiteral("Tone") : QStringLiteral("Pulse"), call);
    sfToneOrPulse->addButton(b, i);
    toneRow->addWidget(b);
  }
  toneRow->addStretch(1);
  callForm->addRow(QStringLiteral("Tone or Pulse"), toneRow);
  CheckBlindDial = new QCheckBox(QStringLiteral("Blind Dial"), call);
  CheckIgnoreBusy = new QCheckBox(QStringLiteral("Ignore Busy Signal"), call);
  callForm->addRow(CheckBlindDial);
  callForm->addRow(CheckIgnoreBusy);
  columns->addWidget(call);

  auto* right = new QVBoxLayout;
  auto* modem = new QGroupBox(QStringLiteral("Modem"), this);
  auto* modemForm = new QFormLayout(modem);
  sfFaxClass = new QComboBox(modem);
  sfFaxClass->setObjectName(QStringLiteral("sfFaxClass"));
  // The combo index is stored as the settings' FaxClass; when sending, index + 1 is cast to
  // TFaxClass, so "auto detect" at index 0 is passed as 1.
  sfFaxClass->addItems({QStringLiteral("auto detect"), QStringLiteral("class 1"), QStringLiteral("class 2"), QStringLiteral("class 2.0")});
  modemForm->addRow(QStringLiteral("Fax &class"), sfFaxClass);
  TransferRate = new QComboBox(modem);
  // The order must stay as RateListIndex and RateOfListIndex expect, since they convert between
  // this list's index and a rate in bits per second.
  TransferRate->addItems({QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("7200"), QStringLiteral("9600"),
                          QStringLiteral("12000"), QStringLiteral("14400")});
  modemForm->addRow(QStringLiteral("Transfer Rate (BPS)"), TransferRate);
  sfModemInit = Edit(modem, "sfModemInit");
  modemForm->addRow(QStringLiteral("&Modem initialization string (rarely needed):"), sfModemInit);
  auto* portRow = new QGridLayout;
  ComPort = new QButtonGroup(this);
  // Button id i is the zero-based port index, and the COM number is i + 1. Buttons sit three to a
  // row, so id 4 lands in row 1, column 1.
  for (int i = 0; i < kComPortCount; ++i) {
    auto* b = new QRadioButton(QStringLiteral("Com%1").arg(i + 1), modem);
    ComPort->addButton(b, i);
    portRow->addWidget(b, i / 3, i % 3);
  }
  modemForm->addRow(QStringLiteral("Port"), portRow);
  right->addWidget(modem);
  right->addStretch(1);
  columns->addLayout(right);
  statusWindow_ = std::make_unique<TFaxStatus>(this);
  sendFax_->SetStatusDisplay(statusWindow_.get());

  status_ = NewStatusLine(this);
  top->addWidget(status_);

  connect(SendFaxButton, &QPushButton::clicked, this, &TSendFaxForm::SendFaxButtonClick);
  connect(cancelSend, &QPushButton::clicked, this, [this] {
    if (Sending) sendFax_->CancelFax();
  });
  connect(CloseButton, &QPushButton::clicked, this, &TSendFaxForm::CloseButtonClick);
  connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpSendFax); });
  connect(problems, &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpTroubleshooting); });
  connect(checkClass, &QPushButton::clicked, this, &TSendFaxForm::CheckFaxClassButtonClick);
  connect(findModem, &QPushButton::clicked, this, &TSendFaxForm::FindModemButtonClick);
  connect(reset, &QPushButton::clicked, this, [this] {
    // Passes the port's current device map, not the saved settings, and Com1 when no button is
    // checked.
    ModemResetDialog(this, &port_->Ports(), std::max(0, ComPort->checkedId()));
  });
  // While a fax goes out only its cancelling is offered.
  auto sendingChanged = [this, cancelSend, checkClass, findModem, reset] {
    cancelSend->setEnabled(Sending);
    for (QPushButton* b : {checkClass, findModem, reset}) b->setEnabled(!Sending);
  };
  sendingChanged_ = sendingChanged;
}

TSendFaxForm::~TSendFaxForm() {
  // The engine must not run on with the components gone.
  if (sendFax_->Running()) sendFax_->CancelFax();
  // The engine is detached from the status window, the log and this form before it is destroyed,
  // so no later engine call reaches them.
  sendFax_->SetStatusDisplay(nullptr);
  sendFax_->SetFaxLog(nullptr);
  sendFax_->OnFaxFinish = nullptr;
  sendFax_.reset();
  ClosePort();
  // Hands the status line back to the hint manager, which is given it by TakeStatusDisplay when a
  // send fails.
  HintManager::Instance().ReleaseStatusDisplay(status_);
}

void TSendFaxForm::FillFromSettings(const TSettings& s) {
  // A FaxClass outside 0 to 3 shows "auto detect"; for example, 7 gives index 0.
  sfFaxClass->setCurrentIndex(s.FaxClass >= 0 && s.FaxClass <= 3 ? s.FaxClass : 0);
  sfModemInit->setText(QString::fromStdString(s.InitString));
  sfStationID->setText(QString::fromStdString(s.UserFax));
  sfDialPrefix->setText(QString::fromStdString(s.DialPrefix));
  sfDialAttempts->setText(QString::number(s.DialAttempts));
  sfRetryWait->setText(QString::number(s.RetryWait));
  // An out-of-range port falls back to Com1's button.
  ComPort->button(s.ComPort >= 0 && s.ComPort < kComPortCount ? s.ComPort : 0)->setChecked(true);
  sfTimeOut->setText(QString::number(s.DialTimeout));
  sfToneOrPulse->button(s.ToneOrPulse == 1 ? 1 : 0)->setChecked(true);
  sfusername->setText(QString::fromStdString(s.UserName));
  CheckBlindDial->setChecked(s.BlindDial);
  CheckIgnoreBusy->setChecked(s.IgnoreBusy);
  TransferRate->setCurrentIndex(RateListIndex(s.MaximumBPS));
  port_->SetPorts(s.Ports);
  // COM numbers are one-based: ComPort 2 opens Com3, and a negative value opens Com1.
  port_->SetComNumber(std::max(0, s.ComPort) + 1);
}

void TSendFaxForm::TakeBackInto(TSettings& s) const {
  // Text that is not a whole number leaves the setting unchanged: " 5 " stores 5, while "abc"
  // keeps the old value.
  auto number = [](const QLineEdit* edit, int& value) {
    bool ok = false;
    const int n = edit->text().trimmed().toInt(&ok);
    if (ok) value = n;
  };
  // With no button checked, checkedId is -1 and 0 is stored.
  s.ComPort = std::max(0, ComPort->checkedId());
  s.UserName = sfusername->text().toStdString();
  s.UserFax = sfStationID->text().toStdString();
  s.DialPrefix = sfDialPrefix->text().toStdString();
  s.InitString = sfModemInit->text().toStdString();
  s.MaximumBPS = RateOfListIndex(TransferRate->currentIndex());
  number(sfDialAttempts, s.DialAttempts);
  number(sfRetryWait, s.RetryWait);
  s.FaxClass = sfFaxClass->currentIndex();
  s.ToneOrPulse = sfToneOrPulse->checkedId() == 1 ? 1 : 0;
  s.BlindDial = CheckBlindDial->isChecked();
  s.IgnoreBusy = CheckIgnoreBusy->isChecked();
  number(sfTimeOut, s.DialTimeout);
}

std::string TSendFaxForm::BuildHeader(const QString& name, const QString& stationId, const QDateTime& now) {
  QString header = QStringLiteral("Page $P of $N, Sent ");
  if (!(name + stationId).trimmed().isEmpty()) header += QStringLiteral("by ");
  if (!name.isEmpty()) header += name + QStringLiteral(",");
  if (!stationId.isEmpty()) header += QStringLiteral(" $I ");
  // The C locale keeps month abbreviations the same whatever the system language is.
  const QLocale c = QLocale::c();
  header += QStringLiteral(" on ") + c.toString(now.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(" at ") +
            QStringLiteral("%1:%2%3")
                .arg((now.time().hour() + 11) % 12 + 1, 2, 10, QLatin1Char('0'))
                .arg(now.time().minute(), 2, 10, QLatin1Char('0'))
                .arg(now.time().hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
  return header.toStdString();
}

// Runs pending Qt events and loop messages, so status text is painted before the blocking work
// that follows.
void TSendFaxForm::Pump() { ProcessMessages(); }

void TSendFaxForm::SetSending(bool on) {
  Sending = on;
  if (sendingChanged_) sendingChanged_();
}

void TSendFaxForm::ClosePort() {
  try {
    port_->SetOpen(false);
  } catch (const std::exception&) {
    // Closed as far as it goes.
  }
}

void TSendFaxForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (activated_) return;
  activated_ = true;
  // Filled here and not in the constructor, so PhoneText can be set after the form is built but
  // before it is shown.
  sfPhoneNumber->setText(PhoneText);
  QApplication::restoreOverrideCursor();
}

void TSendFaxForm::SendFaxButtonClick() {
  if (Sending) {
    QApplication::beep();
    return;
  }
  // An empty prefix is skipped. A non-empty prefix is checked with a "0" appended, so a prefix
  // such as 9 is judged as the dialable string 90.
  for (const QLineEdit* edit : {sfPhoneNumber, sfDialPrefix}) {
    const std::string text = edit->text().toStdString();
    if (edit == sfDialPrefix && text.empty()) continue;
    if (const DialNumber dial = CheckDialNumber(edit == sfDialPrefix ? text + "0" : text); !dial.Valid) {
      InfoBox(QString::fromStdString("The number cannot be dialled: " + dial.Problem));
      return;
    }
  }
  // Set before the port opens, so the modem utilities and Close are already blocked while opening
  // takes time.
  SetSending(true);
  status_->setText(QStringLiteral("Opening communications port..."));
  Pump();
  port_->SetComNumber(std::max(0, ComPort->checkedId()) + 1);
  std::string message;
  if (!OpenPortWithMessage(*port_, message)) {
    ClosePort();
    status_->clear();
    SetSending(false);
    // The attempt's outcome is this failure, not "Cancelled": its first line goes into the row.
    const QString text = QString::fromStdString(message).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Only the first line becomes LastResult: a two-line message gives its first line to CallEnded
    // and the whole text to Tell.
    LastResult = text.section(QLatin1Char('\n'), 0, 0);
    if (CallEnded) CallEnded(LastResult);
    Tell(text);
    return;
  }
  // The reset choice comes from the saved settings; this form has no control for it.
  TSettings& settings = Settings();
  if (settings.ResetAlways && !settings.ResetString.empty()) {
    status_->setText(QStringLiteral("Sending reset string..."));
    Pump();
    SendResetString(*port_, settings.ResetString);
  }
  try {
    TSendFax& fax = *sendFax_;
    fax.SetDesiredBPS(RateOfListIndex(TransferRate->currentIndex()));
    fax.SetBlindDial(CheckBlindDial->isChecked());
    fax.SetDetectBusy(!CheckIgnoreBusy->isChecked());
    fax.SetFaxFile(FaxFileName);
    fax.SetCoverFile(CoverFileName);
    fax.SetPhoneNumber(sfPhoneNumber->text().toStdString());
    fax.SetToneDial(sfToneOrPulse->checkedId() != 1);
    fax.SetFaxClass(static_cast<TFaxClass>(sfFaxClass->currentIndex() + 1));
    // The three fields are chained: if one does not parse, it and the fields after it keep the
    // engine's current values. For example, attempts "x" also skips the retry wait and the
    // timeout.
    bool ok = false;
    const int attempts = sfDialAttempts->text().trimmed().toInt(&ok);
    if (ok) {
      fax.SetDialAttempts(attempts);
      const int retry = sfRetryWait->text().trimmed().toInt(&ok);
      if (ok) {
        fax.SetDialRetryWait(retry);
        const int wait = sfTimeOut->text().trimmed().toInt(&ok);
        if (ok) fax.SetDialWait(wait);
      }
    }
    fax.SetStationID(sfStationID->text().toStdString());
    fax.SetDialPrefix(sfDialPrefix->text().toStdString());
    const std::string init = sfModemInit->text().toStdString();
    if (!init.empty()) fax.SetModemInit(WithAtPrefix(init));
    // Built from the controls at the moment of sending and kept in HeaderText as well as given to
    // the engine.
    HeaderText = BuildHeader(sfusername->text(), sfStationID->text(), QDateTime::currentDateTime());
    fax.SetHeaderLine(HeaderText);
    status_->clear();
    Pump();
    ApplyFaxTrace(fax);
    // Sending stays true after this call; the attempt ends in SendFax1FaxFinish.
    fax.StartTransmit();
  } catch (const std::exception& e) {
    // A failure in configuring or starting re-enables the buttons, hands over the status line,
    // closes the port and shows the message; CallEnded is not called on this path.
    SetSending(false);
    HintManager::Instance().TakeStatusDisplay(status_);
    ClosePort();
    InfoBox(QString::fromStdString(e.what()));
  }
}

void TSendFaxForm::SendFax1FaxFinish(int code) {
  const QString text = QString::fromStdString(ErrorMsg(code));
  // A code of 0, or a message reading "OK" in any letter case, counts as "Sent"; anything else
  // keeps the message as the result.
  LastResult = code == 0 || text.toUpper() == QLatin1String("OK") ? QStringLiteral("Sent") : text;
  ClosePort();
  SetSending(false);
  if (CallEnded) CallEnded(LastResult);
  // Tell always gets the engine's own message, even when LastResult says "Sent".
  Tell(QStringLiteral("Finished: ") + text);
}

void TSendFaxForm::CloseButtonClick() {
  if (Sending) {
    QApplication::beep();
    return;
  }
  ClosePort();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Calls QDialog::reject directly, because this class's reject() leads back here and would
  // recurse.
  QDialog::reject();
}

// Escape and every other rejection pass through the same Sending check as the Close button.
void TSendFaxForm::reject() { CloseButtonClick(); }

void TSendFaxForm::closeEvent(QCloseEvent* event) {
  // The components must outlive the transmission: only cancelling it ends a send.
  if (Sending) {
    QApplication::beep();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TSendFaxForm::CheckFaxClassButtonClick() {
  if (Sending) return;
  const int comNumber = std::max(0, ComPort->checkedId()) + 1;
  {
    TCheckFaxClassForm form(*port_, comNumber, this);
    CenterForm(&form);
    form.exec();
    const int index = form.ResultIndex();
    // ResultIndex counts classes without "auto detect", so it is compared with the combo index
    // minus 1 and written back plus 1. For example, result 1 selects index 2, "class 2". A
    // negative result, or the class already shown, asks nothing.
    if (index >= 0 && index != sfFaxClass->currentIndex() - 1 &&
        Ask(QStringLiteral("Set fax class as ") + form.ResultName() + QStringLiteral(" ?"), QStringLiteral("Fax Class"))) {
      sfFaxClass->setCurrentIndex(index + 1);
    }
  }
  ClosePort();
  Pump();
}

void TSendFaxForm::FindModemButtonClick() {
  if (Sending) return;
  const int chosen = std::max(0, ComPort->checkedId()) + 1;
  TFindModemForm form(*port_, this);
  CenterForm(&form);
  form.exec();
  // The search may leave the port on another COM number, so the checked port is put back first.
  port_->SetComNumber(chosen);
  const int found = form.ResultPort();
  // ResultPort is a one-based COM number, and its button id is found - 1; 0 or the port already
  // checked asks nothing.
  if (found > 0 && found != chosen && Ask(QStringLiteral("Set Com Port to Com %1").arg(found), QStringLiteral("Com Port"))) {
    ComPort->button(found - 1)->setChecked(true);
  }
}

}  // namespace quillon
