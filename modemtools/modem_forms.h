// The three small windows that help a user set up the fax modem: reset it, find the port it is
// on, and ask it which fax classes it offers. Each talks to the modem on the user-interface
// thread and closes the port again when it is done; every failure is shown as text.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_port.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QGridLayout;

namespace quillon {

class TResetModemForm : public QDialog {
  Q_OBJECT
 public:
  explicit TResetModemForm(const ComPortMap& ports, QWidget* parent = nullptr);
  ~TResetModemForm() override;

  int ComPortIndex() const;  // 0 is Com1
  void SetComPortIndex(int index);
  QString ResetString() const;
  void SetResetString(const QString& text);
  bool AlwaysUse() const;
  void SetAlwaysUse(bool on);

  // "&Reset The Modem Now".
  void ResetNow();

  QLabel* Status() const { return status_; }
  QPushButton* ResetButton() const { return resetButton_; }
  QPushButton* OkButton() const { return okButton_; }
  TComPort& Port() { return port_; }

 private:
  TComPort port_;
  QButtonGroup* comPort_ = nullptr;
  QLineEdit* resetString_ = nullptr;
  QCheckBox* alwaysUse_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

class TFindModemForm : public QDialog {
  Q_OBJECT
 public:
  // Probes on the caller's port component, whose COM names map to devices through its ports.
  explicit TFindModemForm(TCustomComPort& port, QWidget* parent = nullptr);

  // The USB serial devices looked at after Com1 to Com6 (those no COM name maps to); by
  // default the ones present in /dev.
  void SetUsbCandidates(std::vector<std::string> devices) { usbCandidates_ = std::move(devices); }

  // Runs the search; done by itself each time the window is shown.
  void Search();
  bool Searching() const { return searching_; }

  // The first Com port with a modem, or -1.
  int ResultPort() const { return resultPort_; }
  // A USB device with a modem that no COM name maps to, or "".
  const std::string& UsbModem() const { return usbModem_; }

  QLabel* PortLabel(int comNumber) const { return portLabels_[static_cast<std::size_t>(comNumber - 1)]; }
  QLabel* ResultLabel() const { return result_; }
  QPushButton* OkButton() const { return okButton_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  enum class Probe { Modem, Silent, Busy };
  Probe ProbeOne(std::string& text);

  TCustomComPort& port_;
  std::vector<QLabel*> portLabels_;
  QGridLayout* usbLayout_ = nullptr;
  QLabel* result_ = nullptr;
  QPushButton* okButton_ = nullptr;
  std::vector<std::string> usbCandidates_;
  std::string usbModem_;
  int resultPort_ = -1;
  bool searching_ = false;
};

class TCheckFaxClassForm : public QDialog {
  Q_OBJECT
 public:
  TCheckFaxClassForm(TCustomComPort& port, int comNumber, QWidget* parent = nullptr);

  void Query();
  bool Querying() const { return querying_; }

  // 0 Class 1, 1 Class 2, 2 Class 2.0, or -1; and its name.
  int ResultIndex() const { return resultIndex_; }
  const QString& ResultName() const { return resultName_; }

  QLabel* ClassLabel(int index) const { return classLabels_[static_cast<std::size_t>(index)]; }
  QLabel* Status() const { return status_; }
  QPushButton* OkButton() const { return okButton_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  TCustomComPort& port_;
  int comNumber_;
  std::vector<QLabel*> classLabels_;
  QLabel* status_ = nullptr;
  QPushButton* okButton_ = nullptr;
  int resultIndex_ = -1;
  QString resultName_;
  bool querying_ = false;
};

}  // namespace quillon
