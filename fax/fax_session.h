// The fax engine: one fax session on one serial port, sending a queue of faxes or receiving a
// series of calls.
//
// The engine has no thread. Its send and receive state machines run on the port's dispatch
// thread, called by the dispatcher through a procedure handler whenever one of the session's
// triggers fires; each call runs state steps until the machine has to wait, then returns. The
// preparation of the modem runs before that, on the user-interface thread, as synchronous
// exchanges. The engine reaches its owner only through messages to the owner's message window
// (sent with a 1000 ms time-out; the finish message is posted) and returns int codes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/dispatcher.h"
#include "fax/fax_class2_protocol.h"
#include "fax/fax_protocol.h"
#include "faxdoc/apf_file.h"
#include "platform/message_loop.h"
#include "platform/ticks.h"

namespace quillon {

// Messages from the engine to its owner's window (lParam the session), and the cancel message.
inline constexpr std::uint32_t MsgFaxCancel = 32416;
inline constexpr std::uint32_t MsgFaxNext = 32417;
inline constexpr std::uint32_t MsgFaxStatus = 32418;
inline constexpr std::uint32_t MsgFaxLog = 32419;
inline constexpr std::uint32_t MsgFaxName = 32420;
inline constexpr std::uint32_t MsgFaxAccept = 32421;
inline constexpr std::uint32_t MsgFaxError = 32422;
inline constexpr std::uint32_t MsgFaxFinish = 32423;

// Status codes; the texts are string resources 13000 + code.
enum FaxStatusCode : std::uint16_t {
  fpInitModem = 1,
  fpDialing = 2,
  fpBusyWait = 3,
  fpSendPage = 4,
  fpSendPageStatus = 5,
  fpPageError = 6,
  fpPageOK = 7,
  fpWaiting = 20,
  fpNoConnect = 21,
  fpAnswer = 22,
  fpIncoming = 23,
  fpGetPage = 24,
  fpGetPageResult = 25,
  fpCheckMorePages = 26,
  fpGetHangup = 27,
  fpGotHangup = 28,
  fpSessionParams = 40,
  fpGotRemoteID = 41,
  fpCancel = 42,
  fpFinished = 43,
};

// The text of a status code; empty for codes without one.
std::string FaxStatusText(int code);

// Option bits.
inline constexpr std::uint16_t foAbortNoConnect = 1;
inline constexpr std::uint16_t foExitOnError = 2;
inline constexpr std::uint16_t foSoftwareFlow = 8;

// What an unanswered message means: the owner did not handle it within the time-out.
inline constexpr auto kOwnerAnswerTimeout = std::chrono::milliseconds(1000);

class FaxSession;

// The values the status display shows, read on the user-interface thread while the dispatch
// thread runs the session; each is one atomic field.
struct FaxStatusValues {
  int TotalPages = 0;
  int CurrentPage = 0;
  long BytesTransferred = 0;
  long PageLength = 0;
};

class FaxSession {
 public:
  FaxSession(bool sender, const std::string& stationId, PortHandle port, WindowHandle window);
  ~FaxSession();
  FaxSession(const FaxSession&) = delete;
  FaxSession& operator=(const FaxSession&) = delete;

  bool IsSender() const { return sender_; }

  // Runs the preparation on the calling (user-interface) thread, then registers the state
  // machine with the dispatcher. Returns 0; a failure is reported to the owner and finishes
  // the session (the finish message carries it).
  int Start(PortHandle port);
  // Asks the running machine to stop; delivered through the dispatcher, so that the engine
  // never runs on two threads at once. Safe from any thread.
  void Cancel();
  bool Running() const { return running_.load(); }

  // Owner operations (user-interface thread, or inside a message handler).
  void SetNextFax(const std::string& phone, const std::string& faxFile, const std::string& coverFile);
  void SetReceiveFileName(const std::string& name) { faxFile_ = name; }
  void SetModemInit(const std::string& init);
  const std::string& ModemInit() const { return modemInit_; }
  void SetBlindDial(bool on);
  void SetDetectBusy(bool on);
  // The supported classes (a class query without reset), cached once the session is ready.
  // The supported classes: a class query without reset on the given open port.
  ClassSupport SupportedClasses(PortHandle port, int& error);

  FaxStatusValues StatusValues() const;

  // Settings (published through the components).
  std::string StationID;
  std::string DestinationDir;
  std::string FaxFileExt = "APF";
  std::string HeaderLine;
  std::string HeaderTitle;
  std::string HeaderRecipient;
  std::string HeaderSender;
  std::string DialPrefix;
  int StatusInterval = 1;  // seconds
  int DialAttempts = 1;    // 0: no limit
  Tick DialRetryWait = 0;
  Tick DialWait = 1092;
  int AnswerOnRing = 1;
  int DesiredBPS = 9600;
  bool DesiredECM = false;
  bool ToneDial = true;
  bool FaxAndData = false;
  bool OneFax = false;
  bool ConstantStatus = false;
  bool SafeMode = true;
  int MaxSendCount = 50;
  int BufferMinimum = 1000;
  std::uint16_t Options = 0;
  std::int32_t InitBaud = 0;
  std::int32_t NormalBaud = 0;
  std::atomic<TFaxClass> FaxClass{fcDetect};
  // How many times faster than real time the line runs (a simulated line). The engine follows
  // the program's time; only while that is the machine's own clock (the line could not give
  // its time) are the engine's waits and time-outs divided by this. 1 on a real line.
  int TimeScale = 1;

  // Results (read by the owner).
  int Status() const { return status_.load(); }
  int Error() const { return error_.load(); }
  std::string RemoteID() const;
  std::string FaxFile() const { return faxFile_; }
  std::string PhoneNumber() const { return phone_; }
  std::string CoverFile() const { return coverFile_; }
  int DialAttempt() const { return dialAttempt_.load(); }
  int SessionBPS() const { return sessionBps_.load(); }
  bool SessionFine() const { return fine_.load(); }
  bool SessionWide() const { return wide_.load(); }
  bool SessionECM() const { return false; }
  int HangupCode() const { return hangupCode_; }
  // Pages of the current received document stored and confirmed so far.
  int PagesReceived() const { return pagesReceived_.load(); }
  bool Ready() const { return ready_.load(); }

  // For the owner's log and status: the file received last and its confirmed pages, kept after
  // the engine clears its file name.
  std::string LastReceivedFile() const;
  int LastReceivedPages() const { return lastReceivedPages_.load(); }

  // Pages of the last received file cut at the page size limit.
  int PagesCut() const { return pagesCut_; }
  // Called with "from -> to" at every change of state (on the dispatch thread).
  std::function<void(const std::string&)> StateTrace;

  // The dispatcher's entry point.
  static void TriggerHandler(WindowHandle window, std::uint16_t msg, std::uint16_t wParam, std::int32_t lParam);

  // The state names, for the trace; public for the tests.
  const char* StateName() const;

 // How a state takes its next event: at once, from the response collector, while characters
  // are waiting, or only at the next trigger.
  enum class Kind : std::uint8_t { Continues, Response, WhileChars, Waits };
  struct StateInfo {
    const char* Name;
    Kind StateKind;
    bool TimeoutRule;  // the state handles its own timeout; others fail with -6006
  };

 private:
  enum class Event { None, Data, Timeout, BufferFree, BufferUsed, StatusTimer };
  enum class Collect { Nothing, Line, Aborted };

  static constexpr std::uint8_t kClass2StateBase = 64;
  // Send machine states: the common ones and Class 1's.
  enum class SendState : std::uint8_t {
    NextFax, Prepare, Dial, WaitToRedial,
    SelectClass1, DialResult, SendTsi, SendDcs, StartTraining, SendTraining, TrainingSent, AwaitCfr,
    StartPageCarrier, AwaitXon, AwaitBufferRoom,
    PageStart, CoverPage, DocumentPage, PageData, PageEnd,
    PageCarrierOff, PostPageRetry, SendPostPage, PostPageSent, AwaitPostPageResponse,
    SendDcn, HangUp, AwaitHangUp, FaxDone, FaxFailed, Stopped,
    // Class 2 and 2.0 (their names and kinds are in fax_class2_states.cpp).
    C2SelectClass = kClass2StateBase, C2LocalIdSet, C2FlowControlSet, C2SendCapabilities, C2CapabilitiesSet,
    C2DialResult, C2Negotiation, C2PageSent, C2SendEndOfPage, C2AwaitPageStatus, C2PageRetransmit,
    C2NextPageOrEnd, C2AwaitPageStatus20, C2Abort,
  };
  enum class ReceiveState : std::uint8_t {
    IdleSetup, SelectClass1, WaitForRing, Answer, AwaitAnswerConnect, SendDis, AwaitDcs, RetryDis, RestartDis,
    AwaitTraining, CheckTraining, SendFtt, TrainingEnd, SendCfr, AwaitPageCarrier,
    PageStart, PageData, PageCarrierLost, AwaitPostPage, StorePage, SendMcf, AwaitDcn, HangUp,
    CallDone, CallFailed, Stopped, AwaitRepeat, SendRtn,
    C2SelectClass = kClass2StateBase, C2FlowControl, C2Reporting, C2CapabilitiesSet, C2AwaitConnection,
    C2NegotiationReports, C2AwaitPage, C2AwaitPageStatus, C2AwaitHangUp, C2Abort,
  };
  static const StateInfo& Class2StateInfo(bool sender, std::uint8_t state);
  static const StateInfo& InfoOf(SendState s);
  static const StateInfo& InfoOf(ReceiveState s);

  // Driving.
  void DriveLocked(std::uint16_t msg, int trigger);
  const StateInfo& CurrentInfo() const;
  Kind CurrentKind() const { return CurrentInfo().StateKind; }
  bool CurrentHasTimeoutRule() const { return CurrentInfo().TimeoutRule; }
  void Fail();
  bool CheckLineForEnd();
  void UseSpeed(int index);
  void RunSendStep(Event event);
  void RunReceiveStep(Event event);
  void SetState(SendState next);
  void SetState(ReceiveState next);
  Collect CollectResponse();
  void HandleFrame();
  bool LineHas(const char* text) const { return line_.find(text) != std::string::npos; }

  // Send states.
  void SendNextFax();
  void SendPrepare();
  void SendDial();
  void SendDialResult(Event event);
  void SendAwaitCfr(Event event);
  void SendAwaitPostPageResponse(Event event);
  void SendPageStart();
  void SendPageData(Event event);
  void SendFaxDone();
  void SendFaxFailed();
  // Receive states.
  void AnswerAfterRings();
  void ReceiveAwaitDcs(Event event);
  void ReceiveCheckTraining(Event event);
  void ReceiveSendCfr(Event event);
  void ReceivePageData(Event event);
  void ReceiveSendMcf(Event event);
  void ReceiveCallDone();
  void ReceiveCallFailed();

  // Modem talk.
  int SendCommand(const std::string& command);
  void ResetResponse();
  int SendFrame(std::uint8_t control, std::uint8_t fcf, const std::vector<std::uint8_t>& fif);
  int SendTcf();
  void HangUpModem();
  void ResetByDtr();
  void SwitchToNormal();
  void SwitchToInit();
  // The engine never sleeps on the dispatch thread. A pause holds back what the engine does to
  // the port after it (commands, frames, line control): those actions wait in a queue and go
  // out, in order, when the pause timer fires; the machine takes no event meanwhile and runs
  // on when the queue is empty. During the preparation, which runs synchronously on the
  // starting thread, a pause is a wait on the program's clock.
  void Pause(int ms);
  // Runs the action now when nothing waits before it, else queues it; its negative return
  // fails the call. Returns the action's code when it ran now, else 0.
  int Act(std::function<int()> action);
  int Write(const std::string& text);
  int Write(std::vector<std::uint8_t> bytes);
  bool Holding() const { return !timed_.empty(); }
  void RunTimedActions();
  void ArmPauseTimer();
  std::int64_t HoldRemainingMs() const;
  std::int64_t EngineMs(std::int64_t ms) const;
  Tick Scaled(Tick ticks) const;
  void ArmTimeout(Tick ticks);
  void StopTimeout();
  void ArmStatusTimer();

  // Class 2 and 2.0 (fax_class2_states.cpp).
  bool IsClass2() const { return FaxClass.load() == fcClass2 || FaxClass.load() == fcClass2_0; }
  bool Is20() const { return FaxClass.load() == fcClass2_0; }
  void RunClass2SendStep(Event event);
  void RunClass2ReceiveStep(Event event);
  void Class2SendSetup();
  void Class2ReceiveSetup();
  void Class2Answer();
  void Class2DialResult(Event event);
  void Class2Negotiation();
  void Class2PageStatus();
  void Class2PageRetransmit();
  void Class2NextPageOrEnd();
  void Class2NegotiationReports();
  void Class2ReceivePageStatus();
  void Class2ReceivePageStart();
  void Class2ReceivedPageEnd();
  bool Class2StartAbort();
  void Class2Abort(Event event);
  void Class2EndSession();
  bool Class2SetupAnswer(bool ok);
  bool Class2LineForEnd();
  void ReadSessionReport();
  std::vector<std::uint8_t> Class2PageEndBytes() const;
  bool Class2TextByte(std::uint8_t c);
  void Class2DrainText();

  // Preparation (user-interface thread).
  int Prepare();
  int PrepareSend();
  int PrepareReceive();
  // 1 OK (or an answer), 0 failed; lines gets every line seen.
  bool SyncExchange(const std::string& command, std::vector<std::string>* lines = nullptr);
  bool ClassQuery(bool reset, ClassSupport& support);
  TFaxClass DetectClass();
  bool Class1SpeedQuery(bool sending);
  void DiscardInput();

  // Owner messages.
  bool SendToOwner(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t* result = nullptr);
  void SendStatusReport(int kind);
  void SetStatus(int code, bool due = true);
  void ReportError(int code);
  void Log(TFaxLogCode code);
  void Finish();

  void TraceState(const char* from, const char* to);
  void FailWith(int code);
  void Command(const std::string& command);
  void SendCoverPage();
  bool IsApfName(const std::string& name) const;
  ApfReader* CurrentReader();
  int NextSendPage(bool again);
  void AppendRow(const std::uint8_t* data, std::size_t length, bool pad);
  void AppendTextRows(const std::string& text, bool large);
  bool ProducePageData(int& rc);
  void StoreReceived(std::uint8_t c);

  // Page data (sending).
  int OpenDocument();
  void CloseDocument();
  std::string ExpandMacros(const std::string& text) const;
  bool MorePagesFollow() const;
  // Page data (receiving).
  int CreateReceiveFile();
  void StartReceivePage();
  int CompleteReceivedPage();
  void CloseReceiveFile(bool ok);
  void DiscardWaiting();

  const bool sender_;
  PortHandle port_;
  const WindowHandle window_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> ready_{false};
  bool modemReady_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  // Serialises the machine's steps: the dispatch thread's triggers and the first step, which
  // runs on the starting thread.
  std::mutex driveMutex_;

  // Triggers.
  TriggerHandle timeoutTimer_ = 0;
  TriggerHandle statusTimer_ = 0;
  TriggerHandle bufferFree_ = 0;
  TriggerHandle bufferUsed_ = 0;
  TriggerHandle modemStatus_ = 0;
  TriggerHandle pauseTimer_ = 0;
  static constexpr int kDataTrigger = -1;

  // The timed actions (see Pause()).
  struct TimedAction {
    std::int64_t AfterMs = 0;      // after the action before it
    std::function<int()> Action;   // none: a pause alone
  };
  std::deque<TimedAction> timed_;
  std::int64_t timedDueMs_ = 0;     // when the first queued action is due
  std::size_t insertAt_ = kNoInsert;  // while an action runs: where its own actions go
  static constexpr std::size_t kNoInsert = static_cast<std::size_t>(-1);
  int timedFailure_ = 0;            // the first failure of a queued action
  bool synchronous_ = false;        // the preparation runs: pauses are waits
  bool finishPending_ = false;      // Finish() waits for the queue
  Event deferred_ = Event::None;    // a timer or buffer event that came during a pause

  SendState sendState_ = SendState::NextFax;
  ReceiveState receiveState_ = ReceiveState::IdleSetup;

  // The session record.
  std::atomic<int> status_{0};
  std::atomic<int> error_{0};
  bool statusDue_ = false;
  bool statusShown_ = false;
  std::atomic<int> currentPage_{1};
  std::atomic<int> pageCount_{0};
  std::atomic<long> bytesTransferred_{0};
  std::atomic<long> pageLength_{0};
  int coverPages_ = 0;
  bool coverInProgress_ = false;
  std::atomic<int> dialAttempt_{0};
  std::string remoteId_;
  std::string faxFile_;
  std::string coverFile_;
  std::string phone_;
  std::string modemInit_;
  std::string defaultInit_ = "ATE0Q0V1X4S0=0S2=43";
  bool blindDial_ = false;
  bool detectBusy_ = true;
  int hangupCode_ = 0;

  // The protocol record.
  std::string response_;
  std::string line_;
  bool inFrame_ = false;
  bool frameDle_ = false;
  bool finalFrame_ = false;
  bool cfrSeen_ = false;
  std::uint8_t lastFcf_ = 0;
  FrameKind lastFrame_ = FrameKind::Other;
  bool morePagesSignalled_ = false;
  std::atomic<bool> fine_{false};
  std::atomic<bool> wide_{false};
  bool remoteFine_ = false;
  bool remoteWide_ = false;
  bool pageFine_ = false;
  bool pageWide_ = false;
  char previousResolution_ = ' ';
  int scanCode_ = 0;
  int minRowBytes_ = 0;
  int speedIndex_ = 1;
  std::atomic<int> sessionBps_{0};
  std::string modulation_ = "24";
  std::array<bool, kMaxSpeedIndex + 1> localSpeeds_{};
  std::array<bool, kMaxSpeedIndex + 1> remoteSpeeds_{};
  int retryCounter_ = 0;
  int pageRetries_ = 0;
  int pageRetryLimit_ = 2;
  bool resendPage_ = false;
  int ringsCounted_ = 0;
  bool atInitSpeed_ = false;
  EventTimer waitTimer_;
  ClassSupport classes_;
  bool classesKnown_ = false;
  bool refused_ = false;
  bool carrierRetried_ = false;
  bool connected_ = false;
  // Class 2 and 2.0.
  Class2Commands c2_;
  PageDisposition disposition_ = pdNewFile;
  bool c2DataMode_ = false;      // page data is flowing between us and the modem
  bool c2CallUp_ = false;        // the modem has reported a fax connection, and no hang-up yet
  char c2PageStatus_ = '\0';    // the last page status report of the page just sent
  bool c2PageText_ = false;      // received page data has not begun: text is the modem's
  std::string c2Text_;           // a line of the modem's between CONNECT and page data
  bool pageGood_ = false;
  bool pageConfirmed_ = false;  // the last page received was answered with MCF  // the dialled call has connected

  // Training check (receiver).
  long trainingAll_ = 0;
  long trainingNonZero_ = 0;
  bool trainingDle_ = false;

  // Document being sent.
  std::unique_ptr<ApfReader> document_;
  std::unique_ptr<ApfReader> coverApf_;
  bool coverIsApf_ = false;
  bool coverTextOpen_ = false;
  std::vector<std::string> coverLines_;
  std::size_t coverLine_ = 0;
  TPageHeaderRec pageHeader_;
  bool pageDataDone_ = false;
  bool sendingCoverText_ = false;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> pending_;  // DLE-doubled bytes waiting for room in the output
  std::size_t pendingAt_ = 0;
  EventTimer localStatusTimer_;
  bool nextFaxGiven_ = false;

  // Document being received.
  std::unique_ptr<TApfWriter> writer_;
  bool pageOpen_ = false;
  bool receiveDle_ = false;
  bool pageCut_ = false;
  int pagesCut_ = 0;
  std::atomic<int> pagesReceived_{0};
  std::atomic<int> lastReceivedPages_{0};
  std::string lastReceivedFile_;
  std::vector<std::uint8_t> receiveBuffer_;

  mutable std::mutex textMutex_;  // remote ID and the last file name, read by the owner
};

// The most bytes a received page may take before the rest is cut: far more than any real
// page (the decoder's row cap at the longest coded rows), small enough for any disk.
inline constexpr long kMaxReceivedPageBytes = 16L * 1024 * 1024;

}  // namespace quillon
