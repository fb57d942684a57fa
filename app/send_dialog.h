// The send dialog: its own port, send component and fax status window, preset from the
// settings; the outcome of each attempt is what the caller records in the fax's row, and each
// call goes into the history log.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <memory>
#include <string>

#include "app/settings.h"
#include "comm/com_port.h"
#include "fax/fax_components.h"
#include "fax/ui/fax_status.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillon {

class TSendFaxForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSendFaxForm(QWidget* parent = nullptr);
  ~TSendFaxForm() override;

  std::string FaxFileName;
  std::string CoverFileName;
  QString PhoneText;
  QString LastResult = QStringLiteral("Cancelled");
  std::string HeaderText;
  bool Sending = false;

  void FillFromSettings(const TSettings& settings);
  // The dialog's values over the settings; a number that is not a whole number keeps the old
  // value.
  void TakeBackInto(TSettings& settings) const;

  // "Page $P of $N, Sent by <name>, $I  on <date> at <time>".
  static std::string BuildHeader(const QString& name, const QString& stationId, const QDateTime& now);

  void SendFaxButtonClick();
  void CloseButtonClick();
  void CheckFaxClassButtonClick();
  void FindModemButtonClick();

  TSendFax& SendFax1() { return *sendFax_; }
  TComPort& ComPort1() { return *port_; }
  // The fax status window, shown over the dialog while a fax goes out.
  TStandardFaxDisplay* StatusWindow() const { return statusWindow_->Display(); }
  QLabel* StatusLine() const { return status_; }

  QComboBox* sfFaxClass = nullptr;
  QLineEdit* sfModemInit = nullptr;
  QLineEdit* sfStationID = nullptr;
  QLineEdit* sfDialPrefix = nullptr;
  QLineEdit* sfDialAttempts = nullptr;
  QLineEdit* sfRetryWait = nullptr;
  QLineEdit* sfPhoneNumber = nullptr;
  QButtonGroup* ComPort = nullptr;
  QLineEdit* sfTimeOut = nullptr;
  QButtonGroup* sfToneOrPulse = nullptr;
  QLineEdit* sfusername = nullptr;
  QCheckBox* CheckBlindDial = nullptr;
  QCheckBox* CheckIgnoreBusy = nullptr;
  QComboBox* TransferRate = nullptr;
  QPushButton* SendFaxButton = nullptr;
  QPushButton* CloseButton = nullptr;

  // The question the modem utilities ask before changing a choice; replaceable by the tests.
  std::function<bool(const QString& text, const QString& caption)> Ask;
  // Where the outcome of a transmission is told; a message box unless replaced by the tests.
  std::function<void(const QString& text)> Tell;
  // Given the outcome of each call as soon as it ends, before it is told: the caller records it
  // then, and nothing that happens while the dialog stays open can lose it.
  std::function<void(const QString& result)> CallEnded;

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SendFax1FaxFinish(int code);
  void SetSending(bool on);
  void ClosePort();
  void Pump();

  std::unique_ptr<TComPort> port_;
  std::unique_ptr<TSendFax> sendFax_;
  std::unique_ptr<TFaxStatus> statusWindow_;
  std::unique_ptr<TFaxLog> history_;
  QLabel* status_ = nullptr;
  bool activated_ = false;
  std::function<void()> sendingChanged_;
};

}  // namespace quillon
