/*
 * Builds three modal dialogs that talk to a fax modem on the user-interface thread: one resets it
 * with a chosen string, one probes every COM port and unmapped USB serial device for a modem, and
 * one asks it which fax classes it supports. Each long action hides or disables the buttons that
 * could close the window and pumps events so labels repaint between blocking port calls. It then
 * closes the port and gives the controls back. The search and the query start from a zero-delay
 * timer once the window is shown, and their busy flags make Escape and re-entry do nothing. Port
 * opening, reset strings and device lists come from the probe helpers, and caught failures are
 * shown as status text.
 */
#include "modemtools/modem_forms.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "errors/errors.h"
#include "errors/messages.h"
#include "fax/fax_components.h"
#include "modemtools/modem_probe.h"
#include "platform/message_loop.h"

namespace quillon {

namespace {

// Passed to WaitForString as the time to wait for "OK" after "AT", so a search can take this long
// for each COM port and each USB candidate.
constexpr Tick kProbeWait = 18;  // about a second per port

// Lets queued paints and port events run while a handler blocks the event loop: Qt's events first,
// then the application's own message loop if one is current.
void PumpMessages() {
  QCoreApplication::processEvents();
  if (MessageLoop* loop = MessageLoop::Current()) loop->ProcessPending();
}

// Called from a destructor and after every probe, so it must not throw; any std::exception from
// closing is swallowed here.
void ClosePort(TCustomComPort& port) {
  try {
    port.SetOpen(false);
  } catch (const std::exception&) {
    // A port that will not close cleanly is closed as far as it goes; nothing to report.
  }
}

// Shared status area of the reset and class windows: a sunken silver panel with wrapped blue text,
// at least 48 pixels high, which the class window raises to 80.
QLabel* StatusPanel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("status"));
  label->setWordWrap(true);
  label->setAutoFillBackground(true);
  label->setFrameShape(QFrame::Panel);
  label->setFrameShadow(QFrame::Sunken);
  label->setMargin(4);
  label->setMinimumHeight(48);
  label->setStyleSheet(QStringLiteral("QLabel { color: blue; background: silver; }"));
  return label;
}

// The old texts break lines with a carriage return.
QString Lines(const std::string& text) { return QString::fromStdString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')); }

// The "Ok" button of the search and query windows: hidden until the work is done, then it
// closes the window.
QPushButton* AddHiddenOkButton(QDialog* dialog, QBoxLayout* layout) {
  // Kept hidden while the work runs so the window cannot be closed through it; the caller shows it
  // when the work ends.
  auto* ok = new QPushButton(QStringLiteral("Ok"), dialog);
  ok->setDefault(true);
  ok->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TResetModemForm::TResetModemForm(const ComPortMap& ports, QWidget* parent) : QDialog(parent) {
  // CustomizeWindowHint with only WindowTitleHint leaves a title bar with no system buttons, so
  // the window closes through Ok or Escape.
  setWindowTitle(QStringLiteral("Modem Reset"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The form owns its port, set up with the utility defaults; tracing and logging are on, so a
  // reset attempt is written to the trace and log files named there.
  SetupUtilityPort(port_);
  port_.SetPorts(ports);
  port_.SetTracing(tlOn);
  port_.SetLogging(tlOn);

  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Port"), this);
  group->setToolTip(QStringLiteral("Select the communications port for your faxmodem here"));
  auto* grid = new QGridLayout(group);
  comPort_ = new QButtonGroup(this);
  // One radio button per COM number, with button id i standing for Com(i+1); each tooltip shows
  // ports.Devices[i], so the map is read for all kComPortCount ports.
  for (int i = 0; i < kComPortCount; ++i) {
    auto* button = new QRadioButton(QStringLiteral("Com%1").arg(i + 1), group);
    button->setToolTip(QString::fromStdString(ports.Devices[static_cast<std::size_t>(i)]));
    comPort_->addButton(button, i);
    grid->addWidget(button, 0, i);
  }
  layout->addWidget(group);

  auto* stringRow = new QHBoxLayout;
  auto* stringLabel = new QLabel(QStringLiteral("Reset &string:"), this);
  resetString_ = new QLineEdit(QStringLiteral("AT&F"), this);
  resetString_->setObjectName(QStringLiteral("ResetString"));
  resetString_->setToolTip(QStringLiteral("Enter the modem reset string here. Usually this \\ris AT&F or AT&F1."));
  stringLabel->setBuddy(resetString_);
  stringRow->addWidget(stringLabel);
  stringRow->addWidget(resetString_, 1);
  layout->addLayout(stringRow);

  alwaysUse_ = new QCheckBox(QStringLiteral("Always use this reset string before sending or receiving faxes"), this);
  alwaysUse_->setObjectName(QStringLiteral("AlwaysUse"));
  alwaysUse_->setToolTip(QStringLiteral(
      "Check  to always send the reset string to the modem before sending or receiving faxes. If checked, the reset "
      "string will be the first string sent to the modem, then the modem initialization string, then several "
      "faxmodem-specific commands "));
  layout->addWidget(alwaysUse_);

  status_ = StatusPanel(this);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  resetButton_ = new QPushButton(QStringLiteral("&Reset The Modem Now"), this);
  resetButton_->setObjectName(QStringLiteral("Helpbutton"));
  resetButton_->setToolTip(QStringLiteral("Click here to reset the modem now"));
  okButton_ = new QPushButton(QStringLiteral("&Ok"), this);
  okButton_->setObjectName(QStringLiteral("OkButton"));
  okButton_->setToolTip(QStringLiteral("Exit"));
  okButton_->setDefault(true);
  buttons->addWidget(resetButton_);
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  layout->addLayout(buttons);

  connect(resetButton_, &QPushButton::clicked, this, &TResetModemForm::ResetNow);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  // Com1 starts checked, so ComPortIndex returns 0 unless the caller picks another.
  SetComPortIndex(0);
}

// The port may already be closed by ResetNow; closing again goes through ClosePort, so the
// destructor cannot throw.
TResetModemForm::~TResetModemForm() { ClosePort(port_); }

// checkedId gives -1 when no button is checked; ResetNow treats that as Com1.
int TResetModemForm::ComPortIndex() const { return comPort_->checkedId(); }

void TResetModemForm::SetComPortIndex(int index) {
  // An index with no button is ignored and the current choice stays.
  if (QAbstractButton* button = comPort_->button(index)) button->setChecked(true);
}

QString TResetModemForm::ResetString() const { return resetString_->text(); }
void TResetModemForm::SetResetString(const QString& text) { resetString_->setText(text); }
bool TResetModemForm::AlwaysUse() const { return alwaysUse_->isChecked(); }
void TResetModemForm::SetAlwaysUse(bool on) { alwaysUse_->setChecked(on); }

void TResetModemForm::ResetNow() {
  // Both buttons are off for the whole reset, so the window cannot be closed or a second reset
  // started while the port call blocks; the pump shows the new status text first.
  okButton_->setEnabled(false);
  resetButton_->setEnabled(false);
  status_->setText(QStringLiteral("Opening Com Port...please wait"));
  PumpMessages();
  // Index 0 becomes COM number 1, and -1 (nothing checked) also becomes 1.
  port_.SetComNumber(std::max(0, ComPortIndex()) + 1);
  std::string message;
  if (!OpenPortWithMessage(port_, message)) {
    // Open failure messages break lines with carriage returns, which Lines turns into newlines for
    // the label.
    status_->setText(Lines(message));
  } else {
    std::string text = resetString_->text().toStdString();
    // SendResetString may prefix "AT" and writes the string back, so the edit box shows what was
    // sent, e.g. "&F1" becomes "AT&F1".
    const bool reset = SendResetString(port_, text);
    status_->setText(reset ? QStringLiteral("Modem reset") : QStringLiteral("Unable to reset modem"));
    resetString_->setText(QString::fromStdString(text));
  }
  // The beep sounds on success and failure alike, and the port is closed on both paths before the
  // buttons come back.
  QApplication::beep();
  ClosePort(port_);
  PumpMessages();
  resetButton_->setEnabled(true);
  okButton_->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------

TFindModemForm::TFindModemForm(TCustomComPort& port, QWidget* parent)
    : QDialog(parent), port_(port), usbCandidates_(UsbSerialDevices()) {
  setWindowTitle(QStringLiteral("Finding Modem...Please wait"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("Communications Ports:"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  // portLabels_[n-1] is the label of Com n, which PortLabel relies on.
  for (int n = 1; n <= kComPortCount; ++n) {
    auto* label = new QLabel(QStringLiteral("Com %1:").arg(n), this);
    label->setObjectName(QStringLiteral("Com%1Label").arg(n));
    portLabels_.push_back(label);
    layout->addWidget(label);
  }
  // Empty until Search adds one row for each USB device it tests.
  usbLayout_ = new QGridLayout;
  layout->addLayout(usbLayout_);
  result_ = new QLabel(QStringLiteral("Testing Communications ports...please wait."), this);
  result_->setObjectName(QStringLiteral("Result"));
  result_->setWordWrap(true);
  result_->setMinimumHeight(64);
  layout->addWidget(result_);
  okButton_ = AddHiddenOkButton(this, layout);
}

void TFindModemForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The search runs from the event loop once the window has been shown and painted, not inside the
  // show itself.
  QTimer::singleShot(0, this, &TFindModemForm::Search);
}

void TFindModemForm::reject() {
  // Escape during the search would leave the port open; it closes once the search is done.
  if (!searching_) QDialog::reject();
}

// Opens the port at its current COM number or device path, sends "AT" and reports Modem only if
// "OK" arrives within kProbeWait; the outcome is appended to text.
TFindModemForm::Probe TFindModemForm::ProbeOne(std::string& text) {
  Probe probe = Probe::Silent;
  try {
    port_.SetOpen(true);
    // An open call that returns with the port still shut, or an error during the AT exchange,
    // leaves the probe Silent and writes "Unknown".
    if (port_.Open()) {
      try {
        port_.PutString("AT\r");
        if (port_.WaitForString("OK", kProbeWait, false, true)) probe = Probe::Modem;
      } catch (const std::exception&) {
      }
    }
    text += probe == Probe::Modem ? "MODEM" : "Unknown";
  } catch (const ECommException& e) {
    // These two codes are shown as a port already in use and counted as Busy, which later makes
    // the result suggest closing other programs.
    if (e.ErrorCode == -2008 || e.ErrorCode == -2005) {
      text += "Port is already open (could be modem)";
      probe = Probe::Busy;
    } else if (e.ErrorCode == -2001) {
      text += "Port does not exist";
    } else {
      const std::string message = ErrorMsg(e.ErrorCode);
      text += message.empty() ? "Unknown Error" : message;
    }
  } catch (const std::exception& e) {
    text += std::string("ERROR: ") + e.what();
  }
  // Reached after every outcome, including caught exceptions, so each probe leaves the port
  // closed.
  ClosePort(port_);
  return probe;
}

void TFindModemForm::Search() {
  // PumpMessages inside the loops can run events that call Search again; the flag makes such calls
  // return at once.
  if (searching_) return;
  searching_ = true;
  okButton_->hide();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  resultPort_ = -1;
  usbModem_.clear();
  bool busy = false;
  // Probing changes the port's COM number for every port tried; the caller's number is put back
  // once the loops end.
  const int comNumber = port_.ComNumber();
  for (int n = 1; n <= kComPortCount; ++n) {
    QLabel* label = PortLabel(n);
    label->setText(QStringLiteral("Com %1: TESTING").arg(n));
    PumpMessages();
    port_.SetComNumber(n);
    std::string text = "Com " + std::to_string(n) + ": ";
    const Probe probe = ProbeOne(text);
    // Only the first modem is kept: with modems on Com2 and Com4, resultPort_ is 2.
    if (probe == Probe::Modem && resultPort_ < 0) resultPort_ = n;
    busy = busy || probe == Probe::Busy;
    label->setText(QString::fromStdString(text));
  }

  // USB modems come and go with their plugs; one that no COM name reaches yet is offered to the
  // user to map.
  const ComPortMap& map = port_.Ports();
  int row = 0;
  for (const std::string& device : usbCandidates_) {
    // Devices that some COM name already maps to were reached through that COM number above, so
    // they are skipped.
    if (std::find(map.Devices.begin(), map.Devices.end(), device) != map.Devices.end()) continue;
    auto* label = new QLabel(QString::fromStdString(device + ": TESTING"), this);
    usbLayout_->addWidget(label, row++, 0);
    PumpMessages();
    // A device path takes over from the COM number while set; clearing it afterwards lets later
    // opens go by COM number again.
    port_.SetDevicePath(device);
    std::string text = device + ": ";
    if (ProbeOne(text) == Probe::Modem && usbModem_.empty()) usbModem_ = device;
    port_.SetDevicePath("");
    label->setText(QString::fromStdString(text));
  }
  port_.SetComNumber(comNumber);
  QApplication::restoreOverrideCursor();

  QString result;
  // A COM port with a modem is suggested first, then an unmapped USB modem, then the hint for
  // ports in use, then the plain message.
  if (resultPort_ > 0) {
    result = QStringLiteral("A modem was found on Com Port %1. We suggest setting the Port as Com %1.").arg(resultPort_);
  } else if (!usbModem_.empty()) {
    result = QStringLiteral("A modem was found on %1, which no Com port uses yet. You can set a Com port to it.")
                 .arg(QString::fromStdString(usbModem_));
  } else if (busy) {
    result = QStringLiteral(
        "No modem found. Please make sure that all communication programs (internet, AOL, etc) are closed, and then "
        "try again. If you know which Com port your modem uses, you can also just set the Port to that setting");
  } else {
    result = QStringLiteral(
        "No modem found. If you know which Com port your modem uses, you can also just set the Port to that setting");
  }
  result_->setText(result);
  okButton_->show();
  okButton_->setFocus();
  setWindowTitle(QStringLiteral("Find Modem"));
  QApplication::beep();
  // Cleared last, so Escape closes the window again only after the port is closed and the result
  // is shown.
  searching_ = false;
}

// ---------------------------------------------------------------------------------------------

TCheckFaxClassForm::TCheckFaxClassForm(TCustomComPort& port, int comNumber, QWidget* parent)
    : QDialog(parent), port_(port), comNumber_(comNumber) {
  setWindowTitle(QStringLiteral("Finding Fax Class...Please wait"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("Fax Classes:"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  // Label order matches resultIndex_: 0 is Class 1, 1 is Class 2, 2 is Class 2.0.
  for (const char* text : {"Class 1 :", "Class 2 :", "Class 2.0 :"}) {
    auto* label = new QLabel(QString::fromLatin1(text), this);
    // The texts line up their colons with spaces.
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    classLabels_.push_back(label);
    layout->addWidget(label);
  }
  status_ = StatusPanel(this);
  status_->setObjectName(QStringLiteral("Status"));
  status_->setText(QStringLiteral("Testing Fax Classes...please wait."));
  status_->setMinimumHeight(80);
  layout->addWidget(status_);
  okButton_ = AddHiddenOkButton(this, layout);
}

void TCheckFaxClassForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QTimer::singleShot(0, this, &TCheckFaxClassForm::Query);
}

// Escape is ignored while the query holds the port open.
void TCheckFaxClassForm::reject() {
  if (!querying_) QDialog::reject();
}

void TCheckFaxClassForm::Query() {
  if (querying_) return;
  querying_ = true;
  okButton_->hide();
  resultIndex_ = -1;
  resultName_.clear();
  // Clears the bold left by an earlier query before a new answer is marked.
  for (QLabel* label : classLabels_) {
    QFont font = label->font();
    font.setBold(false);
    label->setFont(font);
  }
  const QString n = QString::number(comNumber_);
  auto unknown = [this] {
    classLabels_[0]->setText(QStringLiteral("Class 1   : unknown"));
    classLabels_[1]->setText(QStringLiteral("Class 2   : unknown"));
    classLabels_[2]->setText(QStringLiteral("Class 2.0 : unknown"));
  };

  status_->setText(QStringLiteral("Opening Com Port...please wait"));
  PumpMessages();
  // The port is switched to the number given at construction and keeps it afterwards.
  port_.SetComNumber(comNumber_);
  std::string message;
  if (!OpenPortWithMessage(port_, message)) {
    status_->setText(Lines(message));
    unknown();
  } else {
    // A factory reset comes before the query; its result is not checked.
    FactoryReset(port_);
    status_->setText(QStringLiteral("Querying modem Fax Class support..."));
    PumpMessages();
    // Stays this failure text unless the modem reports at least one class.
    QString outcome = QStringLiteral("Unable to determine Fax Class support from modem on Com ") + n;
    ClassSupport support;
    try {
      // A component of its own for every query: a component keeps the first answer it got,
      // and the user may ask again on another port.
      TSendFax fax;
      fax.SetComPort(&port_);
      support = fax.SupportedFaxClasses();
      // Detached before the component goes out of scope, so it no longer refers to the caller's
      // port when it is destroyed.
      fax.SetComPort(nullptr);
      if (support.Class1 || support.Class2 || support.Class2_0) outcome = QStringLiteral("OK");
    } catch (const std::exception&) {
      // Any exception counts as no class supported, which shows the failure text and marks all
      // three classes unknown.
      support = {};
    }
    status_->clear();
    PumpMessages();
    if (outcome != QLatin1String("OK")) {
      status_->setText(outcome);
      unknown();
    } else {
      auto text = [](const char* name, bool on) {
        return QString::fromLatin1(name) + (on ? QStringLiteral("Supported") : QStringLiteral("Not Supported"));
      };
      classLabels_[0]->setText(text("Class 1   : ", support.Class1));
      classLabels_[1]->setText(text("Class 2   : ", support.Class2));
      classLabels_[2]->setText(text("Class 2.0 : ", support.Class2_0));
      // The highest class is chosen: a modem with Class 1 and Class 2 but not 2.0 gets index 1,
      // "Class 2", marked recommended; Class 2.0 is marked in bold instead.
      if (support.Class2_0) {
        resultIndex_ = 2;
        resultName_ = QStringLiteral("Class 2.0");
        QFont font = classLabels_[2]->font();
        font.setBold(true);
        classLabels_[2]->setFont(font);
      } else if (support.Class2) {
        resultIndex_ = 1;
        resultName_ = QStringLiteral("Class 2");
        classLabels_[1]->setText(classLabels_[1]->text() + QStringLiteral(" (recommended)"));
      } else if (support.Class1) {
        resultIndex_ = 0;
        resultName_ = QStringLiteral("Class 1");
        classLabels_[0]->setText(classLabels_[0]->text() + QStringLiteral(" (recommended)"));
      }
      PumpMessages();
      if (!resultName_.isEmpty()) {
        status_->setText(QStringLiteral("Try using the recommended Fax Class (") + resultName_ +
                         QStringLiteral(") or auto detect. If you experience problems, try Class 1.\n\n"
                                        "(note: US Robotics users should read the help section on troubleshooting)"));
      }
    }
  }
  QApplication::beep();
  ClosePort(port_);
  PumpMessages();
  okButton_->show();
  okButton_->setFocus();
  setWindowTitle(QStringLiteral("Check Fax Class"));
  querying_ = false;
}

}  // namespace quillon
