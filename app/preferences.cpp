/*
 * Builds the Preferences window that edits the program settings: the user's name and station ID,
 * dialing, the modem and its port devices, and receiving. ShowPreferences fills the widgets from
 * Settings() with FillFromSettings and runs the window. accept then has TakeInto check and copy
 * the widgets into a copy of Settings(), which replaces the global settings only when every field
 * is valid, and then saves them. Check Fax Class and Find Modem share one TComPort that is created
 * on first use. Before each use it is pointed at the port devices shown in the window, so edits
 * that are not yet saved take effect. ChooseDefaultFont and ModemResetDialog stand alone: each
 * loads, changes and saves the settings directly.
 */
#include "app/preferences.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/forms.h"
#include "app/help.h"
#include "app/hints.h"
#include "app/status_dialog.h"
#include "app/receive_sound.h"
#include "modemtools/modem_forms.h"
#include "modemtools/modem_probe.h"
#include "platform/app_dir.h"

namespace quillon {

namespace {

constexpr int kHelpPreferences = 1022;

// Shown once, after the first show, when ShowPreferences was called with firstTime.
const char* const kFirstStartText =
    "Please enter information about yourself and your\nfaxmodem in the Preferences screen. These values\nwill be "
    "saved for future use.\n\nBE SURE TO VERIFY THE PORT AND FAX CLASS\nSETTINGS BEFORE CONTINUING";

// A maxLength of 0 or less keeps QLineEdit's own limit.
QLineEdit* Edit(QWidget* parent, const char* name, const QString& hint, int maxLength = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setToolTip(hint);
  if (maxLength > 0) edit->setMaxLength(maxLength);
  return edit;
}

// Making the field the label's buddy lets the label's & shortcut move focus to that field.
QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// The serial devices present, for the port choices.
QStringList SerialDevices() {
  QStringList devices;
  // Lists ttyS0 to ttyS3 and every ttyUSB and ttyACM node, in that order. QDir::System is needed
  // because device nodes are neither plain files nor folders. The list is empty when none exist.
  for (const char* pattern : {"ttyS[0-3]", "ttyUSB*", "ttyACM*"}) {
    const QStringList names = QDir(QStringLiteral("/dev")).entryList({QString::fromLatin1(pattern)}, QDir::System);
    for (const QString& name : names) devices << QStringLiteral("/dev/") + name;
  }
  return devices;
}

}  // namespace

TPreferences::TPreferences(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Preferences"));
  setObjectName(QStringLiteral("Preferences"));
  // Only the title hint is kept on top of CustomizeWindowHint, so the title bar has no system
  // buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // Every confirmation below goes through the replaceable Ask member, never through AskYesNo
  // directly.
  Ask = [](const QString& text, const QString& caption) { return AskYesNo(text, caption); };

  auto* top = new QVBoxLayout(this);

  // The top bar.
  auto* bar = new QHBoxLayout;
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  auto* font = new QPushButton(QStringLiteral("Default Font"), this);
  font->setToolTip(QStringLiteral("Choose the font of new faxes and cover sheets"));
  auto* checkClass = new QPushButton(QStringLiteral("Check Fax Class"), this);
  checkClass->setToolTip(QStringLiteral("Ask the modem on the chosen port which fax classes it offers"));
  auto* findModem = new QPushButton(QStringLiteral("Find Modem"), this);
  findModem->setToolTip(QStringLiteral("Look for the port your modem is on"));
  auto* reset = new QPushButton(QStringLiteral("Modem Reset"), this);
  reset->setToolTip(QStringLiteral("Reset the modem and set the reset string"));
  AcceptButton = new QPushButton(QStringLiteral("&Accept"), this);
  AcceptButton->setObjectName(QStringLiteral("AcceptButton"));
  AcceptButton->setToolTip(QStringLiteral("Save these settings"));
  AcceptButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Cance&l"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setToolTip(QStringLiteral("Close without saving"));
  for (QPushButton* b : {help, font, checkClass, findModem, reset}) bar->addWidget(b);
  bar->addStretch(1);
  bar->addWidget(AcceptButton);
  bar->addWidget(CancelButton);
  top->addLayout(bar);

  auto* columns = new QHBoxLayout;
  top->addLayout(columns);

  // Left: who the user is and how to dial.
  auto* you = new QGroupBox(QStringLiteral("You"), this);
  auto* youForm = new QFormLayout(you);
  Name = Edit(you, "Name", QStringLiteral("Your name, printed in the header line of every page"), 35);
  FaxNumber = Edit(you, "FaxNumber", QStringLiteral("Your fax number, sent to the other fax machine as your station ID"), 20);
  youForm->addRow(Caption(QStringLiteral("Your &name"), Name, you), Name);
  youForm->addRow(Caption(QStringLiteral("Your &fax number (Station ID#)"), FaxNumber, you), FaxNumber);

  auto* dialing = new QGroupBox(QStringLiteral("Dialing"), this);
  auto* dialForm = new QFormLayout(dialing);
  DialPrefix = Edit(dialing, "DialPrefix",
                    QStringLiteral("Digits dialed before every number, such as 9, for an outside line. Do not include ATD or T/P"));
  DialAttempts = Edit(dialing, "DialAttempts", QStringLiteral("How many times a number is dialed before giving up"));
  RetryWait = Edit(dialing, "RetryWait", QStringLiteral("Seconds between dial attempts"));
  TimeOut = Edit(dialing, "TimeOut", QStringLiteral("Seconds to wait for the other fax machine to answer after dialing"));
  dialForm->addRow(Caption(QStringLiteral("&Dial prefix:"), DialPrefix, dialing), DialPrefix);
  dialForm->addRow(Caption(QStringLiteral("Dial attem&pts"), DialAttempts, dialing), DialAttempts);
  dialForm->addRow(Caption(QStringLiteral("Seconds between &retries"), RetryWait, dialing), RetryWait);
  dialForm->addRow(Caption(QStringLiteral("Seconds to wait before timeout"), TimeOut, dialing), TimeOut);
  auto* toneRow = new QHBoxLayout;
  ToneOrPulse = new QButtonGroup(this);
  auto* tone = new QRadioButton(QStringLiteral("Tone"), dialing);
  auto* pulse = new QRadioButton(QStringLiteral("Pulse"), dialing);
  // Ids 0 and 1 are the stored ToneOrPulse values that FillFromSettings and TakeInto use.
  ToneOrPulse->addButton(tone, 0);
  ToneOrPulse->addButton(pulse, 1);
  toneRow->addWidget(tone);
  toneRow->addWidget(pulse);
  toneRow->addStretch(1);
  dialForm->addRow(QStringLiteral("Tone or Pulse"), toneRow);
  CheckBlindDial = new QCheckBox(QStringLiteral("Blind Dial"), dialing);
  CheckBlindDial->setToolTip(QStringLiteral("Dial without waiting for a dial tone"));
  CheckIgnoreBusy = new QCheckBox(QStringLiteral("Ignore Busy Signal"), dialing);
  CheckIgnoreBusy->setToolTip(QStringLiteral("Do not treat a busy signal as a failed call"));
  dialForm->addRow(CheckBlindDial);
  dialForm->addRow(CheckIgnoreBusy);

  auto* left = new QVBoxLayout;
  left->addWidget(you);
  left->addWidget(dialing);
  left->addStretch(1);
  columns->addLayout(left);

  // Right: the modem and receiving.
  auto* modem = new QGroupBox(QStringLiteral("Modem"), this);
  auto* modemLayout = new QVBoxLayout(modem);
  auto* modemForm = new QFormLayout;
  FaxClass = new QComboBox(modem);
  FaxClass->setObjectName(QStringLiteral("FaxClass"));
  // Index 0 is auto detect and indexes 1 to 3 are the classes. The FaxClass setting stores this
  // index, and CheckFaxClassClick adds 1 to the modem's class index to reach it.
  FaxClass->addItems({QStringLiteral("auto detect"), QStringLiteral("class 1"), QStringLiteral("class 2"), QStringLiteral("class 2.0")});
  FaxClass->setToolTip(QStringLiteral("The fax class your modem is used in; auto detect asks the modem"));
  modemForm->addRow(Caption(QStringLiteral("Fax &class"), FaxClass, modem), FaxClass);
  TransferRate = new QComboBox(modem);
  TransferRate->setObjectName(QStringLiteral("TransferRate"));
  // RateListIndex and RateOfListIndex convert between this list's index and the stored MaximumBPS.
  TransferRate->addItems({QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("7200"), QStringLiteral("9600"),
                          QStringLiteral("12000"), QStringLiteral("14400")});
  TransferRate->setToolTip(QStringLiteral("The highest speed a fax is sent or received at"));
  modemForm->addRow(Caption(QStringLiteral("&Transfer Rate (BPS)"), TransferRate, modem), TransferRate);
  ModemInit = Edit(modem, "ModemInit",
                   QStringLiteral("Sent just before the default initialization (ATE0Q0V1X4S0=0). Do not include the AT prefix"));
  modemForm->addRow(Caption(QStringLiteral("&Modem initialization string:"), ModemInit, modem), ModemInit);
  FaxTrace = new QCheckBox(QStringLiteral("Trac&e every call in FAXTRACE.LOG (for support)"), modem);
  FaxTrace->setObjectName(QStringLiteral("FaxTrace"));
  FaxTrace->setToolTip(QStringLiteral("Writes every modem command and answer, each fax frame and each step of a call, "
                                      "with its time, to FAXTRACE.LOG in the data folder"));
  modemForm->addRow(FaxTrace);
  modemLayout->addLayout(modemForm);

  auto* portBox = new QGroupBox(QStringLiteral("Port"), modem);
  portBox->setToolTip(QStringLiteral("The port your fax modem is on, and the device each port name stands for"));
  auto* portGrid = new QGridLayout(portBox);
  ComPort = new QButtonGroup(this);
  const QStringList devices = SerialDevices();
  // Lays the ports out as radio and device pairs, three rows deep. For example, i = 4 gives Com5
  // in row 1, columns 2 and 3.
  for (int i = 0; i < kComPortCount; ++i) {
    auto* button = new QRadioButton(QStringLiteral("Com%1").arg(i + 1), portBox);
    ComPort->addButton(button, i);
    auto* device = new QComboBox(portBox);
    device->setObjectName(QStringLiteral("PortDevice%1").arg(i + 1));
    // Editable, so a device that is not in the list can be typed. Every port gets the same list of
    // devices found.
    device->setEditable(true);
    device->addItems(devices);
    device->setToolTip(QStringLiteral("The device Com%1 stands for; choose or type another, such as a USB modem").arg(i + 1));
    device->setMinimumContentsLength(12);
    PortDevice[static_cast<std::size_t>(i)] = device;
    const int row = i % 3;
    const int column = (i / 3) * 2;
    portGrid->addWidget(button, row, column);
    portGrid->addWidget(device, row, column + 1);
  }
  modemLayout->addWidget(portBox);
  PortWarning = new QLabel(modem);
  PortWarning->setObjectName(QStringLiteral("PortWarning"));
  PortWarning->setWordWrap(true);
  PortWarning->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
  PortWarning->hide();
  modemLayout->addWidget(PortWarning);
  // idToggled fires for the button turned off as well as the one turned on, so only the "on"
  // signal refreshes the warning.
  connect(ComPort, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) ShowPortWarning();
  });
  for (QComboBox* device : PortDevice) connect(device, &QComboBox::currentTextChanged, this, [this] { ShowPortWarning(); });

  auto* receive = new QGroupBox(QStringLiteral("Receiving"), this);
  auto* receiveLayout = new QVBoxLayout(receive);
  WaveFileEdit = Edit(receive, "WaveFileEdit", QStringLiteral("The sound played when a fax has been received"));
  receiveLayout->addWidget(Caption(QStringLiteral("Select &WAV File to play when receiving a fax:"), WaveFileEdit, receive));
  auto* wavRow = new QHBoxLayout;
  wavRow->addWidget(WaveFileEdit, 1);
  auto* choose = new QPushButton(QStringLiteral("&Choose"), receive);
  auto* play = new QPushButton(QStringLiteral("Play &Now"), receive);
  auto* none = new QPushButton(QStringLiteral("None"), receive);
  for (QPushButton* b : {choose, play, none}) wavRow->addWidget(b);
  receiveLayout->addLayout(wavRow);
  ReceiveAtStartup = new QCheckBox(QStringLiteral("Start Receiving at program startup"), receive);
  ReceiveAtStartup->setObjectName(QStringLiteral("ReceiveAtStartup"));
  receiveLayout->addWidget(ReceiveAtStartup);
  auto* ringRow = new QHBoxLayout;
  AnswerOnRing = new QComboBox(receive);
  AnswerOnRing->setObjectName(QStringLiteral("AnswerOnRing"));
  AnswerOnRing->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  AnswerOnRing->setToolTip(QStringLiteral("The ring on which an incoming call is answered"));
  ringRow->addWidget(Caption(QStringLiteral("Answer on ring"), AnswerOnRing, receive));
  ringRow->addWidget(AnswerOnRing);
  ringRow->addStretch(1);
  receiveLayout->addLayout(ringRow);

  auto* right = new QVBoxLayout;
  right->addWidget(modem);
  right->addWidget(receive);
  right->addStretch(1);
  columns->addLayout(right);

  // The destructor hands this status line back to HintManager.
  status_ = NewStatusLine(this);
  top->addWidget(status_);

  connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpPreferences); });
  connect(font, &QPushButton::clicked, this, [this] { ChooseDefaultFont(this); });
  connect(checkClass, &QPushButton::clicked, this, &TPreferences::CheckFaxClassClick);
  connect(findModem, &QPushButton::clicked, this, &TPreferences::FindModemClick);
  connect(reset, &QPushButton::clicked, this, &TPreferences::ModemResetClick);
  connect(AcceptButton, &QPushButton::clicked, this, &TPreferences::accept);
  connect(CancelButton, &QPushButton::clicked, this, &TPreferences::reject);
  connect(choose, &QPushButton::clicked, this, &TPreferences::ChooseWavClick);
  connect(play, &QPushButton::clicked, this, &TPreferences::PlayNowClick);
  connect(none, &QPushButton::clicked, WaveFileEdit, &QLineEdit::clear);
}

TPreferences::~TPreferences() { HintManager::Instance().ReleaseStatusDisplay(status_); }

void TPreferences::FillFromSettings(const TSettings& s) {
  // An out-of-range class falls back to auto detect, and a port outside 0 to kComPortCount-1 falls
  // back to Com1.
  FaxClass->setCurrentIndex(s.FaxClass >= 0 && s.FaxClass <= 3 ? s.FaxClass : 0);
  FaxTrace->setChecked(s.FaxTrace);
  DialAttempts->setText(QString::number(s.DialAttempts));
  RetryWait->setText(QString::number(s.RetryWait));
  TimeOut->setText(QString::number(s.DialTimeout));
  Name->setText(QString::fromStdString(s.UserName));
  DialPrefix->setText(QString::fromStdString(s.DialPrefix));
  ModemInit->setText(QString::fromStdString(s.InitString));
  if (QAbstractButton* b = ComPort->button(s.ComPort >= 0 && s.ComPort < kComPortCount ? s.ComPort : 0)) b->setChecked(true);
  for (int i = 0; i < kComPortCount; ++i) {
    PortDevice[static_cast<std::size_t>(i)]->setCurrentText(QString::fromStdString(s.Ports.Devices[static_cast<std::size_t>(i)]));
  }
  FaxNumber->setText(QString::fromStdString(s.UserFax));
  // Any stored value other than 1 shows Tone.
  ToneOrPulse->button(s.ToneOrPulse == 1 ? 1 : 0)->setChecked(true);
  WaveFileEdit->setText(QString::fromStdString(s.ReceiveWav));
  ReceiveAtStartup->setChecked(s.ReceiveAtStartup);
  // Rings 1 to 3 map to indexes 0 to 2. Any other stored value shows ring 1.
  AnswerOnRing->setCurrentIndex(s.AnswerOnRing >= 1 && s.AnswerOnRing <= 3 ? s.AnswerOnRing - 1 : 0);
  CheckBlindDial->setChecked(s.BlindDial);
  CheckIgnoreBusy->setChecked(s.IgnoreBusy);
  TransferRate->setCurrentIndex(RateListIndex(s.MaximumBPS));
  // Setting the port widgets above may already fire the warning, but only this final call sees
  // every field filled.
  ShowPortWarning();
}

bool TPreferences::TakeInto(TSettings& s, QString& error) const {
  // Every number is checked before anything is taken, so that a typing slip leaves the settings
  // as they were rather than half changed.
  // The station ID goes out with every fax; the send dialog cannot do without it.
  if (FaxNumber->text().trimmed().isEmpty()) {
    error = QStringLiteral("Your fax number (Station ID#) is required: it is sent to the other fax machine with every fax.");
    FaxNumber->setFocus();
    return false;
  }
  int numbers[3] = {};
  QLineEdit* const fields[3] = {DialAttempts, RetryWait, TimeOut};
  // Each value is trimmed and then parsed, so " 12" is taken as 12. Empty text or "abc" stops
  // here: the error quotes the raw text, and the field is focused and selected.
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    numbers[i] = fields[i]->text().trimmed().toInt(&ok);
    if (!ok) {
      error = QStringLiteral("'%1' is not a valid integer value").arg(fields[i]->text());
      fields[i]->setFocus();
      fields[i]->selectAll();
      return false;
    }
  }
  s.ReceiveWav = WaveFileEdit->text().toStdString();
  s.UserFax = FaxNumber->text().toStdString();
  s.UserName = Name->text().toStdString();
  s.DialPrefix = DialPrefix->text().toStdString();
  s.InitString = ModemInit->text().toStdString();
  s.DialAttempts = numbers[0];
  s.RetryWait = numbers[1];
  s.DialTimeout = numbers[2];
  // checkedId is -1 when no port is checked; that is stored as 0, Com1.
  s.ComPort = std::max(0, ComPort->checkedId());
  s.Ports = PortsShown();
  s.FaxClass = FaxClass->currentIndex();
  s.ReceiveAtStartup = ReceiveAtStartup->isChecked();
  // Turns the index back into the ring number: index 0 is ring 1.
  s.AnswerOnRing = AnswerOnRing->currentIndex() + 1;
  s.BlindDial = CheckBlindDial->isChecked();
  s.IgnoreBusy = CheckIgnoreBusy->isChecked();
  s.ToneOrPulse = ToneOrPulse->checkedId() == 1 ? 1 : 0;
  s.MaximumBPS = RateOfListIndex(TransferRate->currentIndex());
  s.FaxTrace = FaxTrace->isChecked();
  return true;
}

// Hides the warning when no port is checked or the device has no problem. Otherwise it shows, for
// example, "Com2 is not set: <problem>; choose the port your fax modem is on." when the field is
// empty.
void TPreferences::ShowPortWarning() {
  const int chosen = ComPort->checkedId();
  QString warning;
  if (chosen >= 0) {
    const QString device = PortDevice[static_cast<std::size_t>(chosen)]->currentText().trimmed();
    const std::string problem = PortDeviceProblem(device.toStdString());
    if (!problem.empty()) {
      warning = QStringLiteral("Com%1 is %2: %3; choose the port your fax modem is on.")
                    .arg(chosen + 1)
                    .arg(device.isEmpty() ? QStringLiteral("not set") : device, QString::fromStdString(problem));
    }
  }
  PortWarning->setText(warning);
  PortWarning->setVisible(!warning.isEmpty());
}

ComPortMap TPreferences::PortsShown() const {
  // Starts from a default ComPortMap and only overwrites the ports whose field holds text.
  ComPortMap ports;
  for (int i = 0; i < kComPortCount; ++i) {
    const QString device = PortDevice[static_cast<std::size_t>(i)]->currentText().trimmed();
    // An emptied choice goes back to the port's usual device rather than to no device at all.
    if (!device.isEmpty()) ports.Devices[static_cast<std::size_t>(i)] = device.toStdString();
  }
  return ports;
}

void TPreferences::accept() {
  // Works on a copy of the settings, so a failed check leaves Settings() untouched and keeps the
  // window open.
  TSettings taken = Settings();
  QString error;
  if (!TakeInto(taken, error)) {
    InfoBox(error);
    return;
  }
  // The global settings are replaced before saving. A write error is reported and the window stays
  // open, with the new values already in memory.
  Settings() = taken;
  try {
    SaveSettings();
  } catch (const SettingsWriteError& e) {
    InfoBox(QString::fromStdString(e.what()));
    return;
  }
  QDialog::accept();
}

void TPreferences::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show sets the focus and the first-start message.
  if (activated_) return;
  activated_ = true;
  // The keyboard starts in the first field: a space typed in a name must not press Accept.
  Name->setFocus(Qt::OtherFocusReason);
  if (FirstTime) {
    FirstTime = false;
    // A zero-delay timer shows the message after the window has appeared, not in the middle of the
    // show event.
    QTimer::singleShot(0, this, [] { InfoBox(QString::fromLatin1(kFirstStartText)); });
  }
}

TComPort& TPreferences::UtilityPort() {
  // Created and set up once, with tracing and logging on. The port map is refreshed on every call,
  // even when the port already exists.
  if (!port_) {
    port_ = std::make_unique<TComPort>();
    SetupUtilityPort(*port_);
    port_->SetTracing(tlOn);
    port_->SetLogging(tlOn);
  }
  port_->SetPorts(PortsShown());
  return *port_;
}

void TPreferences::CheckFaxClassClick() {
  // The checked id is 0-based, and -1 means none is checked; both the form and this code use Com
  // numbers from 1.
  const int comNumber = std::max(0, ComPort->checkedId()) + 1;
  TCheckFaxClassForm form(UtilityPort(), comNumber, this);
  CenterForm(&form);
  form.exec();
  // A negative result means no class was found. A result equal to the combo index minus 1 is the
  // class already shown, so no question is asked: for example, result 1 against "class 2" at index
  // 2.
  const int index = form.ResultIndex();
  if (index >= 0 && index != FaxClass->currentIndex() - 1 &&
      Ask(QStringLiteral("Set fax class as ") + form.ResultName() + QStringLiteral(" ?"), QStringLiteral("Fax Class"))) {
    FaxClass->setCurrentIndex(index + 1);
  }
}

void TPreferences::FindModemClick() {
  const int chosen = std::max(0, ComPort->checkedId()) + 1;
  TComPort& port = UtilityPort();
  TFindModemForm form(port, this);
  CenterForm(&form);
  form.exec();
  // After the search form closes, the utility port is set back to the Com number that was checked.
  port.SetComNumber(chosen);
  const int found = form.ResultPort();
  // A found Com number n selects radio id n-1. A USB device is offered only when no Com port was
  // found, and it is written into the checked port's device field: Com3 writes PortDevice[2].
  if (found > 0 && found != chosen) {
    if (Ask(QStringLiteral("Set Com Port to Com %1").arg(found), QStringLiteral("Com Port"))) {
      ComPort->button(found - 1)->setChecked(true);
    }
  } else if (found <= 0 && !form.UsbModem().empty()) {
    const QString device = QString::fromStdString(form.UsbModem());
    if (Ask(QStringLiteral("A modem was found on %1.\n\nSet Com %2 to %1?").arg(device).arg(chosen), QStringLiteral("Com Port"))) {
      PortDevice[static_cast<std::size_t>(chosen - 1)]->setCurrentText(device);
    }
  }
}

void TPreferences::ModemResetClick() {
  const ComPortMap ports = PortsShown();
  // Uses the devices shown in the window rather than the saved ones. An unchecked port becomes
  // index 0.
  ModemResetDialog(this, &ports, std::max(0, ComPort->checkedId()));
}

void TPreferences::ChooseWavClick() {
  QString start = QString::fromStdString(AppDir());
  const QString typed = WaveFileEdit->text();
  // The file dialog starts in AppDir() unless the typed path exists.
  if (!typed.isEmpty() && QFileInfo::exists(typed)) start = typed;
  const QString chosen =
      QFileDialog::getOpenFileName(this, QStringLiteral("Select WAV File"), start, QStringLiteral("WAVE files (*.wav)"));
  // A path is taken when ".WAV" appears anywhere in it, in any case. Cancelling returns an empty
  // string and leaves the field as it was.
  if (chosen.toUpper().contains(QStringLiteral(".WAV"))) WaveFileEdit->setText(chosen);
}

void TPreferences::PlayNowClick() {
  const QString typed = WaveFileEdit->text();
  // A missing or empty path plays nothing and gives no message.
  if (!typed.isEmpty() && QFileInfo::exists(typed)) PlayReceiveSound(typed);
}

bool ShowPreferences(QWidget* parent, bool firstTime) {
  TPreferences form(parent);
  // FirstTime must be set before exec, since showEvent reads it on the first show.
  form.FirstTime = firstTime;
  form.FillFromSettings(Settings());
  CenterForm(&form);
  // True only when accept both took and saved the settings; otherwise QDialog::accept is never
  // reached.
  return form.exec() == QDialog::Accepted;
}

void ChooseDefaultFont(QWidget* parent) {
  // The settings are loaded before the font fields are read, and the same object is changed and
  // saved.
  LoadSettings();
  TSettings& s = Settings();
  // The dialog lists the installed families only: a name the system substitutes (Arial by Liberation
  // Sans) is shown as the family that is really drawn, not as the dialog's first entry.
  QFont font(QFontInfo(QFont(QString::fromStdString(s.FontName))).family(), s.FontSize);
  font.setBold(s.FontBold);
  font.setItalic(s.FontItalic);
  font.setUnderline(s.FontUnderline);
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font, parent, QStringLiteral("Default Font"));
  if (!ok) return;
  s.FontName = chosen.family().toStdString();
  // pointSize is -1 for a font sized in pixels; the old size is kept then.
  s.FontSize = chosen.pointSize() > 0 ? chosen.pointSize() : s.FontSize;
  s.FontBold = chosen.bold();
  s.FontItalic = chosen.italic();
  s.FontUnderline = chosen.underline();
  // A write error is only reported; the new font values stay in memory.
  try {
    SaveSettings();
  } catch (const SettingsWriteError& e) {
    InfoBox(QString::fromStdString(e.what()));
  }
}

void ModemResetDialog(QWidget* parent, const ComPortMap* ports, int comPortIndex) {
  LoadSettings();
  TSettings& s = Settings();
  // A null ports pointer means the saved port devices are used.
  TResetModemForm form(ports ? *ports : s.Ports, parent);
  // The form's status line takes the hint display for as long as the form is open. It is released
  // after exec returns.
  HintManager::Instance().TakeStatusDisplay(form.Status());
  // A negative index means the saved port is used, and a negative saved port becomes index 0.
  form.SetComPortIndex(comPortIndex >= 0 ? comPortIndex : std::max(0, s.ComPort));
  form.SetResetString(QString::fromStdString(s.ResetString));
  form.SetAlwaysUse(s.ResetAlways);
  CenterForm(&form);
  form.exec();
  HintManager::Instance().ReleaseStatusDisplay(form.Status());
  // The reset string and the always-use choice are stored and saved whatever result the form
  // closed with.
  s.ResetString = form.ResetString().toStdString();
  s.ResetAlways = form.AlwaysUse();
  try {
    SaveSettings();
  } catch (const SettingsWriteError& e) {
    InfoBox(QString::fromStdString(e.what()));
  }
}

}  // namespace quillon
