// The preferences window over every setting, the default font dialog and the way every window
// opens the modem reset window.
#pragma once

#include <QDialog>
#include <array>

#include "app/settings.h"
#include "comm/com_port.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quillon {

class TPreferences : public QDialog {
  Q_OBJECT
 public:
  explicit TPreferences(QWidget* parent = nullptr);
  ~TPreferences() override;

  // Set by the main window at the very first start: the window then asks for the user's details
  // when it first appears.
  bool FirstTime = false;

  // Every control from the settings; Accept writes them back and saves.
  void FillFromSettings(const TSettings& settings);
  // The controls' values over `settings`; false with the offending control focused and a
  // message when a number field is not a whole number (nothing is changed then).
  bool TakeInto(TSettings& settings, QString& error) const;

  void CheckFaxClassClick();
  void FindModemClick();
  void ModemResetClick();
  void ChooseWavClick();
  void PlayNowClick();

  // Controls, named as the settings they show, for the tests.
  QComboBox* FaxClass = nullptr;
  QLineEdit* DialAttempts = nullptr;
  QLineEdit* RetryWait = nullptr;
  QLineEdit* Name = nullptr;
  QLineEdit* DialPrefix = nullptr;
  QLineEdit* ModemInit = nullptr;
  QButtonGroup* ComPort = nullptr;
  std::array<QComboBox*, kComPortCount> PortDevice{};
  QLineEdit* FaxNumber = nullptr;
  QLineEdit* TimeOut = nullptr;
  QButtonGroup* ToneOrPulse = nullptr;
  QLineEdit* WaveFileEdit = nullptr;
  QCheckBox* ReceiveAtStartup = nullptr;
  QComboBox* AnswerOnRing = nullptr;
  QCheckBox* CheckBlindDial = nullptr;
  QCheckBox* CheckIgnoreBusy = nullptr;
  QComboBox* TransferRate = nullptr;
  QCheckBox* FaxTrace = nullptr;
  // Says when the chosen port's device does not exist or is no serial port.
  QLabel* PortWarning = nullptr;
  QPushButton* AcceptButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QLabel* StatusLine() const { return status_; }

  // The question the modem utilities ask before changing a choice; replaceable by the tests.
  std::function<bool(const QString& text, const QString& caption)> Ask;

 public slots:
  void accept() override;
  void ShowPortWarning();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ComPortMap PortsShown() const;
  TComPort& UtilityPort();

  QLabel* status_ = nullptr;
  std::unique_ptr<TComPort> port_;
  bool activated_ = false;
};

// Opens the preferences window as the main menu does; true when the user accepted.
bool ShowPreferences(QWidget* parent, bool firstTime);

// Loads the settings, shows the font dialog preset to the default font and saves the choice.
void ChooseDefaultFont(QWidget* parent);

// The modem reset window on the port setting, with its reset string and "always" box taken
// back into the settings and saved however the window is closed. `ports` are the COM names'
// devices to use (a window may show changes not yet saved); by default the settings' own.
void ModemResetDialog(QWidget* parent, const ComPortMap* ports = nullptr, int comPortIndex = -1);

}  // namespace quillon
