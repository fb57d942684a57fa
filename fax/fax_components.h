// The fax components: what the application places beside a serial port component to send or
// receive faxes. Each owns one engine session and a hidden message window on the thread that
// created it (the user-interface thread), through which the engine's messages become events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "comm/com_port.h"
#include "errors/errors.h"
#include "fax/fax_protocol.h"
#include "fax/fax_session.h"
#include "platform/message_loop.h"

namespace quillon {

class TCustomAbstractFax;
class TFaxLog;

// A status display: told of every status report of its fax component.
class TAbstractFaxStatus : public TComponent {
 public:
  ~TAbstractFaxStatus() override;
  // First: the first report of a run or call (show); Last: the last one (hide).
  virtual void UpdateDisplay(bool First, bool Last) = 0;
  TCustomAbstractFax* Fax() const { return fax_; }
  virtual void SetFax(TCustomAbstractFax* fax) { fax_ = fax; }

 private:
  TCustomAbstractFax* fax_ = nullptr;
};

// The history log: one record per fax started, finished, skipped or failed, appended to a text
// file.
class TFaxLog : public TComponent {
 public:
  TFaxLog() = default;
  ~TFaxLog() override;
  const std::string& FaxHistoryName() const { return historyName_; }
  void SetFaxHistoryName(const std::string& name) { historyName_ = name; }
  TCustomAbstractFax* Fax() const { return fax_; }
  void SetFax(TCustomAbstractFax* fax) { fax_ = fax; }
  // Appends the lines of a log code for this log's fax component; raises EInOutError when the
  // file cannot be written.
  virtual void UpdateLog(TFaxLogCode LogCode);

 private:
  std::string historyName_ = "DIREZEV.HIS";
  TCustomAbstractFax* fax_ = nullptr;
};

class TCustomAbstractFax : public TComponent {
 public:
  using TFaxStatusEvent = std::function<void(TCustomAbstractFax& CP, bool First, bool Last)>;
  using TFaxLogEvent = std::function<void(TCustomAbstractFax& CP, TFaxLogCode LogCode)>;
  using TFaxErrorEvent = std::function<void(TCustomAbstractFax& CP, int ErrorCode)>;
  using TFaxFinishEvent = std::function<void(TCustomAbstractFax& CP, int ErrorCode)>;
  // The history log could not be written: the problem in words, the history file named.
  using TFaxHistoryErrorEvent = std::function<void(TCustomAbstractFax& CP, const std::string& Problem)>;

  ~TCustomAbstractFax() override;
  TCustomAbstractFax(const TCustomAbstractFax&) = delete;
  TCustomAbstractFax& operator=(const TCustomAbstractFax&) = delete;

  bool IsSender() const { return session_->IsSender(); }

  // Properties.
  std::int32_t InitBaud() const { return session_->InitBaud; }
  void SetInitBaud(std::int32_t value);
  std::int32_t NormalBaud() const { return session_->NormalBaud; }
  void SetNormalBaud(std::int32_t value) { session_->NormalBaud = value; }
  TFaxClass FaxClass() const { return session_->FaxClass.load(); }
  void SetFaxClass(TFaxClass value) { session_->FaxClass = value; }
  const std::string& ModemInit() const { return session_->ModemInit(); }
  void SetModemInit(const std::string& value) { session_->SetModemInit(value); }
  const std::string& StationID() const { return session_->StationID; }
  void SetStationID(const std::string& value) { session_->StationID = value.substr(0, 20); }
  TCustomComPort* ComPort() const { return comPort_; }
  void SetComPort(TCustomComPort* port);
  TAbstractFaxStatus* StatusDisplay() const { return statusDisplay_; }
  void SetStatusDisplay(TAbstractFaxStatus* display);
  TFaxLog* FaxLog() const { return faxLog_; }
  void SetFaxLog(TFaxLog* log);
  const std::string& FaxFile() const { return faxFile_; }
  void SetFaxFile(const std::string& value) { faxFile_ = value.substr(0, 255); }
  bool AbortNoConnect() const { return session_->Options & foAbortNoConnect; }
  void SetAbortNoConnect(bool value) { SetOption(foAbortNoConnect, value); }
  bool ExitOnError() const { return session_->Options & foExitOnError; }
  void SetExitOnError(bool value) { SetOption(foExitOnError, value); }
  bool SoftwareFlow() const { return session_->Options & foSoftwareFlow; }
  void SetSoftwareFlow(bool value) { SetOption(foSoftwareFlow, value); }
  int StatusInterval() const { return session_->StatusInterval; }
  void SetStatusInterval(int value) { session_->StatusInterval = value; }
  int DesiredBPS() const { return session_->DesiredBPS; }
  void SetDesiredBPS(int value) { session_->DesiredBPS = value; }
  bool DesiredECM() const { return session_->DesiredECM; }
  void SetDesiredECM(bool value) { session_->DesiredECM = value; }
  const std::string& FaxFileExt() const { return session_->FaxFileExt; }
  void SetFaxFileExt(const std::string& value) { session_->FaxFileExt = value; }
  // How many times faster than real time the line runs: a simulated line for tests and
  // demonstrations. 1 (the default) on a telephone line.
  int LineTimeScale() const { return session_->TimeScale; }
  void SetLineTimeScale(int value) { session_->TimeScale = value < 1 ? 1 : value; }

  TFaxStatusEvent OnFaxStatus;
  TFaxLogEvent OnFaxLog;
  TFaxErrorEvent OnFaxError;
  TFaxFinishEvent OnFaxFinish;
  TFaxHistoryErrorEvent OnFaxHistoryError;

  // Operations.
  // Stops the running send or receive: the engine takes it on its own thread, reports -6005
  // and finishes.
  void CancelFax();
  ClassSupport SupportedFaxClasses();
  static std::string StatusMsg(int code) { return FaxStatusText(code); }
  int FaxProgress() const { return session_->Status(); }
  int FaxError() const { return session_->Error(); }
  std::string RemoteID() const { return session_->RemoteID(); }
  int HangupCode() const { return session_->HangupCode(); }
  int TotalPages() const { return session_->StatusValues().TotalPages; }
  int CurrentPage() const { return session_->StatusValues().CurrentPage; }
  long BytesTransferred() const { return session_->StatusValues().BytesTransferred; }
  long PageLength() const { return session_->StatusValues().PageLength; }
  int SessionBPS() const { return session_->SessionBPS(); }
  bool SessionResolution() const { return session_->SessionFine(); }
  bool SessionWidth() const { return session_->SessionWide(); }
  bool SessionECM() const { return session_->SessionECM(); }
  bool Running() const { return session_->Running(); }
  FaxSession& Session() { return *session_; }

  // Called with "from -> to" at every state change, on the dispatch thread.
  void SetStateTrace(std::function<void(const std::string&)> trace) { session_->StateTrace = std::move(trace); }

 protected:
  explicit TCustomAbstractFax(bool sender, TComponent* owner);

  virtual void DoFaxStatus(bool First, bool Last);
  virtual void DoFaxLog(TFaxLogCode LogCode);
  virtual void DoFaxError(int ErrorCode);
  virtual void DoFaxFinish(int ErrorCode);
  virtual std::intptr_t HandleMessage(const Message& message);

  // The start operations' port check; returns the port handle.
  PortHandle CheckPort();
  void SetOption(std::uint16_t bit, bool on);

  std::unique_ptr<FaxSession> session_;
  std::unique_ptr<MessageWindow> window_;
  TCustomComPort* comPort_ = nullptr;
  TAbstractFaxStatus* statusDisplay_ = nullptr;
  TFaxLog* faxLog_ = nullptr;
  std::string faxFile_;
  ClassSupport supported_;
  bool supportedKnown_ = false;
};

class TCustomSendFax : public TCustomAbstractFax {
 public:
  using TFaxNextEvent = std::function<void(TCustomAbstractFax& CP, std::string& APhoneNumber, std::string& AFaxFile,
                                           std::string& ACoverFile)>;
  explicit TCustomSendFax(TComponent* owner = nullptr);

  bool BlindDial() const { return blindDial_; }
  void SetBlindDial(bool value) { blindDial_ = value; session_->SetBlindDial(value); }
  bool DetectBusy() const { return detectBusy_; }
  void SetDetectBusy(bool value) { detectBusy_ = value; session_->SetDetectBusy(value); }
  bool ToneDial() const { return session_->ToneDial; }
  void SetToneDial(bool value) { session_->ToneDial = value; }
  const std::string& DialPrefix() const { return session_->DialPrefix; }
  void SetDialPrefix(const std::string& value) { session_->DialPrefix = value.substr(0, 40); }
  int DialWait() const { return TicksToSeconds(session_->DialWait); }
  void SetDialWait(int seconds) { session_->DialWait = SecondsToTicks(seconds); }
  int DialAttempts() const { return session_->DialAttempts; }
  void SetDialAttempts(int value) { session_->DialAttempts = value; }
  int DialRetryWait() const { return TicksToSeconds(session_->DialRetryWait); }
  void SetDialRetryWait(int seconds) { session_->DialRetryWait = SecondsToTicks(seconds); }
  int MaxSendCount() const { return session_->MaxSendCount; }
  void SetMaxSendCount(int value) { session_->MaxSendCount = value; }
  int BufferMinimum() const { return session_->BufferMinimum; }
  void SetBufferMinimum(int value) { session_->BufferMinimum = value; }
  const std::string& HeaderLine() const { return session_->HeaderLine; }
  void SetHeaderLine(const std::string& value) { session_->HeaderLine = value; }
  const std::string& CoverFile() const { return coverFile_; }
  void SetCoverFile(const std::string& value) { coverFile_ = value.substr(0, 255); }
  const std::string& PhoneNumber() const { return phoneNumber_; }
  void SetPhoneNumber(const std::string& value) { phoneNumber_ = value.substr(0, 255); }
  bool SafeMode() const { return session_->SafeMode; }
  void SetSafeMode(bool value) { session_->SafeMode = value; }
  int DialAttempt() const { return session_->DialAttempt() + 1; }
  bool LastDialBusy() const { return session_->LastDialBusy(); }
  const std::string& HeaderSender() const { return session_->HeaderSender; }
  void SetHeaderSender(const std::string& value) { session_->HeaderSender = value; }
  const std::string& HeaderRecipient() const { return session_->HeaderRecipient; }
  void SetHeaderRecipient(const std::string& value) { session_->HeaderRecipient = value; }
  const std::string& HeaderTitle() const { return session_->HeaderTitle; }
  void SetHeaderTitle(const std::string& value) { session_->HeaderTitle = value; }

  TFaxNextEvent OnFaxNext;

  void StartTransmit();

 protected:
  virtual void DoFaxNext(std::string& APhoneNumber, std::string& AFaxFile, std::string& ACoverFile);
  std::intptr_t HandleMessage(const Message& message) override;

 private:
  bool nextFaxGiven_ = false;
  bool blindDial_ = false;
  bool detectBusy_ = true;
  std::string coverFile_;
  std::string phoneNumber_;
};

class TCustomReceiveFax : public TCustomAbstractFax {
 public:
  using TFaxAcceptEvent = std::function<void(TCustomAbstractFax& CP, bool& Accept)>;
  using TFaxNameEvent = std::function<void(TCustomAbstractFax& CP, std::string& Name)>;
  explicit TCustomReceiveFax(TComponent* owner = nullptr);

  int AnswerOnRing() const { return session_->AnswerOnRing; }
  void SetAnswerOnRing(int value) { session_->AnswerOnRing = value; }
  bool FaxAndData() const { return session_->FaxAndData; }
  void SetFaxAndData(bool value) { session_->FaxAndData = value; }
  bool OneFax() const { return session_->OneFax; }
  void SetOneFax(bool value) { session_->OneFax = value; }
  bool ConstantStatus() const { return session_->ConstantStatus; }
  void SetConstantStatus(bool value) { session_->ConstantStatus = value; }
  const std::string& DestinationDir() const { return session_->DestinationDir; }
  void SetDestinationDir(const std::string& value) { session_->DestinationDir = value; }
  // 1: FAXnnnn.APF; 2: MMDDnnnn.APF.
  int NamingMethod() const { return namingMethod_; }
  void SetNamingMethod(int value) { namingMethod_ = value; }
  // Pages of the last received file kept on disk, and the file (empty when none was kept).
  int PagesReceived() const { return session_->LastReceivedPages(); }
  std::string ReceivedFile() const { return session_->LastReceivedFile(); }

  TFaxAcceptEvent OnFaxAccept;
  TFaxNameEvent OnFaxName;

  void StartReceive();

 protected:
  virtual void DoFaxAccept(bool& Accept);
  virtual void DoFaxName(std::string& Name);
  std::intptr_t HandleMessage(const Message& message) override;

 private:
  int namingMethod_ = 1;
};

class TSendFax : public TCustomSendFax {
 public:
  using TCustomSendFax::TCustomSendFax;
};

class TReceiveFax : public TCustomReceiveFax {
 public:
  using TCustomReceiveFax::TCustomReceiveFax;
};

// The name of the next received file in a folder: never one that exists. Method 1 numbers
// FAX0001.APF to FAX9999.APF, then FAX10000.APF to FAX99999.APF (12 characters, the width of
// the received-fax table's file column); method 2 names MMDDnnnn.APF for today and goes on with
// method 1's names when the day's 9999 are taken. Empty when every name is taken.
std::string NextReceiveFileName(const std::string& folder, int method, const std::string& extension);

}  // namespace quillon
