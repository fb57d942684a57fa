/*
 * Drives one fax send or receive on a serial port through the port's trigger events. Start runs
 * the preparation synchronously (class detection, init strings, Class 1 speed query), then
 * registers TriggerHandler, which locks driveMutex_ and calls DriveLocked for each timer, status
 * or data trigger. DriveLocked turns the trigger into an event and loops RunSendStep or
 * RunReceiveStep until the current state has to wait. Outside preparation, modem writes and pauses
 * go into the timed_ queue that the pause timer works off, and events that arrive while it is held
 * are deferred. CollectResponse assembles answer lines and HDLC frames, and HandleFrame turns
 * frames into the negotiated parameters. Finish removes every trigger and posts MsgFaxFinish.
 */
#include "fax/fax_session.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

#include "errors/errors.h"
#include "fax/fax_timing.h"
#include "errors/messages.h"

namespace quillon {

using namespace fax_timing;

namespace {


// rfind with position 0 is a prefix test. SendCommand gives these commands kFrameCommandPacingMs
// instead of kCommandPacingMs.
bool IsFrameCommand(const std::string& command) {
  return command == "AT+FRH=3" || command == "AT+FTH=3" || command.rfind("AT+FRM=", 0) == 0 ||
         command.rfind("AT+FTM=", 0) == 0;
}

// Strips every byte of value 32 or below from both ends, so CR, LF, tabs and spaces all go.
std::string Trim(const std::string& text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= 32) ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(start, end - start);
}

}  // namespace

std::string FaxStatusText(int code) {
  // Codes 1 to 43 map to resources 13001 to 13043; any other code yields an empty string.
  if (code < 1 || code > 43) return {};
  return LoadResString(13000 + code);
}

FaxSession::FaxSession(bool sender, const std::string& stationId, PortHandle port, WindowHandle window)
    : StationID(stationId.substr(0, 20)), sender_(sender), port_(port), window_(window) {
  block_.resize(kApfMaxBlock);
  localSpeeds_[1] = localSpeeds_[2] = true;
}

FaxSession::~FaxSession() {
  // Taking the drive lock keeps the destructor from running while TriggerHandler is inside a step.
  // The user slot is cleared only while it still points at this session.
  std::scoped_lock lock(driveMutex_);
  if (running_.load() && port_ > 0) {
    RemoveTriggerHandler(port_, 0, &FaxSession::TriggerHandler);
    for (TriggerHandle t : {timeoutTimer_, statusTimer_, bufferFree_, bufferUsed_, modemStatus_, pauseTimer_}) {
      if (t > 0) RemoveTrigger(port_, t);
    }
    void* slot = nullptr;
    if (GetUserSlot(port_, 2, slot) == 0 && slot == this) SetUserSlot(port_, 2, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Owner operations.

void FaxSession::SetNextFax(const std::string& phone, const std::string& faxFile, const std::string& coverFile) {
  // The number is capped at 40 characters.
  phone_ = phone.substr(0, 40);
  // File names keep their case: on this system it tells files apart.
  faxFile_ = faxFile;
  coverFile_ = coverFile;
  nextFaxGiven_ = true;
}

void FaxSession::SetModemInit(const std::string& init) {
  // An empty string keeps the previous setting. The text is uppercased, given "AT" unless it
  // starts with 'A', and capped at 40, so "e0" becomes "ATE0".
  if (init.empty()) return;
  std::string value;
  for (char c : init) value += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (value[0] != 'A') value = "AT" + value;
  modemInit_ = value.substr(0, 40);
}

void FaxSession::SetBlindDial(bool on) {
  blindDial_ = on;
  static constexpr const char* kInits[4] = {"ATE0Q0V1X2S0=0S2=43", "ATE0Q0V1X1S0=0S2=43", "ATE0Q0V1X4S0=0S2=43",
                                            "ATE0Q0V1X3S0=0S2=43"};
  // detectBusy_ adds 2 and blindDial_ adds 1 to the index, so both on picks the fourth string.
  defaultInit_ = kInits[(detectBusy_ ? 2 : 0) + (blindDial_ ? 1 : 0)];
}

void FaxSession::SetDetectBusy(bool on) {
  detectBusy_ = on;
  // Re-runs SetBlindDial only to recompute defaultInit_ from both flags.
  SetBlindDial(blindDial_);
}

FaxStatusValues FaxSession::StatusValues() const {
  FaxStatusValues v;
  if (sender_) {
    v.TotalPages = pageCount_.load();
    // The cover page is reported as page 0.
    v.CurrentPage = coverInProgress_ ? 0 : currentPage_.load();
    long inBuffer = port_ > 0 && running_.load() ? OutBuffUsed(port_) : 0;
    // Bytes still in the output buffer are subtracted so that the count shows what has left the
    // port. Any figure of 1 or less is treated as empty.
    if (inBuffer <= 1) inBuffer = 0;
    v.BytesTransferred = std::max(0L, bytesTransferred_.load() - inBuffer);
    v.PageLength = pageLength_.load();
  } else {
    v.CurrentPage = currentPage_.load();
    v.BytesTransferred = bytesTransferred_.load();
  }
  return v;
}

std::string FaxSession::RemoteID() const {
  std::scoped_lock lock(textMutex_);
  return remoteId_;
}

std::string FaxSession::LastReceivedFile() const {
  std::scoped_lock lock(textMutex_);
  return lastReceivedFile_;
}

// ---------------------------------------------------------------------------------------------
// Starting, driving and ending.

int FaxSession::Start(PortHandle port) {
  // Every flag of an earlier run is reset, because a session object can be started again.
  port_ = port;
  finished_ = false;
  stopped_ = false;
  cancelled_ = false;
  cancelRequested_ = false;
  timed_.clear();
  timedFailure_ = 0;
  finishPending_ = false;
  deferred_ = Event::None;
  SetAvailTriggerLength(port_, 1);
  timeoutTimer_ = AddTimerTrigger(port_);
  statusTimer_ = AddTimerTrigger(port_);
  pauseTimer_ = AddTimerTrigger(port_);
  bufferFree_ = AddStatusTrigger(port_, stOutFree);
  bufferUsed_ = AddStatusTrigger(port_, stOutUsed);
  modemStatus_ = AddStatusTrigger(port_, stModem);
  running_ = true;
  // Any negative handle means a trigger could not be created. running_ is already true, so the
  // destructor would also remove the handles that did get made.
  if (timeoutTimer_ < 0 || statusTimer_ < 0 || bufferFree_ < 0 || bufferUsed_ < 0 || modemStatus_ < 0 ||
      pauseTimer_ < 0) {
    ReportError(ecNoMoreTriggers);
    Finish();
    return 0;
  }
  // Slot 2 is how the static TriggerHandler finds this session from the port alone.
  SetUserSlot(port_, 2, this);
  error_ = 0;
  // While synchronous_ is set, Pause sleeps and Act runs at once, so Prepare's exchanges happen in
  // order on this thread.
  synchronous_ = true;
  Prepare();
  synchronous_ = false;
  if (error_.load() != 0) {
    // Status report kind 2 goes out before Finish when preparation failed.
    SendStatusReport(2);
    Finish();
    return 0;
  }
  // Registered before the first step, under the drive lock, so that an answer that comes
  // back at once is delivered after that step rather than announced to no one.
  std::scoped_lock lock(driveMutex_);
  const int registered = AddTriggerHandler(port_, 0, &FaxSession::TriggerHandler, false);
  if (registered < 0) {
    ReportError(registered);
    Finish();
    return 0;
  }
  // msg 0 passes DriveLocked's filter and runs the first step with Event::None.
  DriveLocked(0, 0);
  // The status timer is armed only when the first step did not end the session.
  if (!stopped_) ArmStatusTimer();
  return 0;
}

void FaxSession::Cancel() {
  // A session that is not running ignores the request.
  if (!running_.load()) return;
  cancelRequested_ = true;
  // The timeout timer is re-armed to fire at once: the cancel is then taken on the dispatch
  // thread at its next pass, never beside a running step.
  SetTimerTrigger(port_, timeoutTimer_, 1, true);
}

void FaxSession::TriggerHandler(WindowHandle, std::uint16_t msg, std::uint16_t wParam, std::int32_t lParam) {
  // The port number travels in the high 16 bits of lParam. Without a session in its slot, the
  // message is dropped.
  const PortHandle port = static_cast<PortHandle>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFF);
  void* slot = nullptr;
  if (GetUserSlot(port, 2, slot) != 0 || slot == nullptr) return;
  auto* session = static_cast<FaxSession*>(slot);
  std::scoped_lock lock(session->driveMutex_);
  session->DriveLocked(msg, wParam);
}

// Steps the state machine for one trigger. It first maps msg and trigger to an Event, then loops:
// it handles cancel and status reports, collects a response where the state needs one, runs one
// step, and decides from the new state's Kind whether to go on.
void FaxSession::DriveLocked(std::uint16_t msg, int trigger) {
  if (stopped_) return;
  Event event = Event::None;
  if (msg == MsgTriggerTimer && trigger == pauseTimer_) {
    // The pause timer works off the entries of the timed_ queue that are due before anything else
    // is decided.
    RunTimedActions();
    if (Holding()) return;
    // A Finish that was asked for while the queue held runs once the queue has drained.
    if (finishPending_) return Finish();
    if (timedFailure_ < 0) {
      // The first negative result of a queued action fails the session now, and the stored value
      // is reset to 0.
      FailWith(std::exchange(timedFailure_, 0));
    } else {
      // The machine runs on where the pause held it, with what came meanwhile.
      event = std::exchange(deferred_, Event::None);
      // With nothing deferred, a state that waits for an event has nothing to run yet.
      if (event == Event::None && CurrentKind() == Kind::Waits) return;
    }
  } else if (msg == MsgTriggerAvail) {
    event = Event::Data;
  } else if (msg == MsgTriggerTimer && trigger == timeoutTimer_) {
    event = Event::Timeout;
  } else if (msg == MsgTriggerTimer && trigger == statusTimer_) {
    event = Event::StatusTimer;
  } else if (msg == MsgTriggerStatus && trigger == bufferFree_) {
    event = Event::BufferFree;
  } else if (msg == MsgTriggerStatus && trigger == bufferUsed_) {
    event = Event::BufferUsed;
  } else if (msg != 0 && !cancelRequested_.load()) {
    return;
  }
  // The guard bounds a state machine that keeps returning Continues, so a step loop cannot spin
  // without end.
  for (int guard = 0; guard < 100000; ++guard) {
    // exchange takes the request once, so a cancel is handled only on one pass.
    if (cancelRequested_.exchange(false)) {
      cancelled_ = true;
      SetStatus(fpCancel, false);
      ReportError(ecCancelRequested);
      Fail();
      event = Event::None;
    } else if (event == Event::StatusTimer || statusDue_) {
      statusDue_ = false;
      SendStatusReport(0);
      ArmStatusTimer();
      if (event == Event::StatusTimer) {
        // The receiver only reports on a status tick. The sender goes on only if its state
        // continues or bytes are already waiting.
        if (!sender_) return;
        const Kind kind = CurrentKind();
        if (kind == Kind::Waits) return;
        if (kind != Kind::Continues) {
          if (CharReady(port_) != 1) return;
          event = Event::Data;
        } else {
          event = Event::None;
        }
      }
    }
    if (stopped_) return;
    // While the queue holds, received bytes stay in the port buffer. Only the latest timer or
    // buffer event is kept for when the pause timer releases the machine.
    if (Holding()) {
      // Received bytes wait in the port; a timer or buffer event is kept for the end.
      if (event == Event::Timeout || event == Event::BufferFree || event == Event::BufferUsed) deferred_ = event;
      return;
    }
    const Kind kind = CurrentKind();
    if (kind == Kind::Response) {
      if (event == Event::Data) {
        // Nothing means no whole line or frame yet, and the next data trigger resumes it. Aborted
        // means a frame or line already changed the state or ended the session, so the loop looks
        // again.
        const Collect c = CollectResponse();
        if (c == Collect::Nothing) return;
        if (c == Collect::Aborted) {
          event = Event::None;
          continue;
        }
      } else if (event == Event::Timeout) {
        // A state without a rule of its own for time-outs fails the session.
        if (!CurrentHasTimeoutRule()) {
          ReportError(ecTimeout);
          Fail();
          event = Event::None;
          continue;
        }
      } else if (event != Event::None) {
        return;
      } else {
        // Entered without a line: wait for one.
        if (CharReady(port_) != 1) return;
        event = Event::Data;
        continue;
      }
    }
    if (sender_) {
      RunSendStep(event);
    } else {
      RunReceiveStep(event);
    }
    // The line is cleared after each step so that the next step never sees a stale answer.
    line_.clear();
    if (stopped_ || Holding()) return;
    // The new state's Kind decides the next pass. Response and WhileChars go on only when a byte
    // is ready now; otherwise the next data trigger resumes.
    switch (CurrentKind()) {
      case Kind::Continues: event = Event::None; break;
      case Kind::Waits: return;
      case Kind::Response:
      case Kind::WhileChars:
        if (CharReady(port_) != 1) return;
        event = Event::Data;
        break;
    }
  }
}

void FaxSession::Finish() {
  // Repeated calls do nothing after the first.
  if (finished_) return;
  // What the engine still has to do to the modem (a hang-up's pauses) is done first.
  if (Holding() && !synchronous_) {
    // While queued modem work remains outside preparation, Finish only marks itself pending;
    // DriveLocked calls it again once the pause timer has drained the queue.
    finishPending_ = true;
    return;
  }
  finished_ = true;
  finishPending_ = false;
  timed_.clear();
  stopped_ = true;
  if (port_ > 0) {
    RemoveTriggerHandler(port_, 0, &FaxSession::TriggerHandler);
    // Pointers are used so that every handle is zeroed after its removal.
    for (TriggerHandle* t : {&timeoutTimer_, &statusTimer_, &bufferFree_, &bufferUsed_, &modemStatus_, &pauseTimer_}) {
      if (*t > 0) RemoveTrigger(port_, *t);
      *t = 0;
    }
    void* slot = nullptr;
    if (GetUserSlot(port_, 2, slot) == 0 && slot == this) SetUserSlot(port_, 2, nullptr);
  }
  ready_ = false;
  modemReady_ = false;
  running_ = false;
  // The last error code rides in wParam and the session pointer in lParam.
  PostWindowMessage(window_, MsgFaxFinish, static_cast<std::uint16_t>(error_.load()),
                    reinterpret_cast<std::intptr_t>(this));
}

void FaxSession::Fail() {
  // Fail only moves to the failed state of the session's direction; what follows is up to that
  // state's step.
  if (sender_) {
    SetState(SendState::FaxFailed);
  } else {
    SetState(ReceiveState::CallFailed);
  }
}

// ---------------------------------------------------------------------------------------------
// Owner messages.

bool FaxSession::SendToOwner(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t* result) {
  std::intptr_t answer = 0;
  // The result is true only when the owner handled the message within kOwnerAnswerTimeout.
  const SendResult r =
      SendWindowMessage(window_, msg, wParam, reinterpret_cast<std::intptr_t>(this), kOwnerAnswerTimeout, &answer);
  if (result) *result = answer;
  return r == SendResult::Handled;
}

void FaxSession::SendStatusReport(int kind) { SendToOwner(MsgFaxStatus, static_cast<std::uintptr_t>(kind)); }

void FaxSession::SetStatus(int code, bool due) {
  status_ = code;
  // A due status makes the next pass of DriveLocked send a report before running a step.
  if (due) statusDue_ = true;
}

void FaxSession::ReportError(int code) {
  error_ = code;
  SendToOwner(MsgFaxError, static_cast<std::uint16_t>(code));
}

void FaxSession::Log(TFaxLogCode code) { SendToOwner(MsgFaxLog, code); }

// ---------------------------------------------------------------------------------------------
// Modem talk.

std::int64_t FaxSession::EngineMs(std::int64_t ms) const {
  // Under the real-time clock, times are divided by TimeScale, taken as at least 1: 100 ms with
  // TimeScale 4 becomes 25.
  return RealTimeClock() ? ms / std::max(1, TimeScale) : ms;
}

Tick FaxSession::Scaled(Tick ticks) const {
  // A scaled time-out never drops below 1 tick, so a timer armed with it still fires.
  return RealTimeClock() ? std::max<Tick>(1, ticks / std::max(1, TimeScale)) : ticks;
}

// A pause that scales to 0 ms or less is skipped. Inside a running queued action, insertAt_ places
// the pause right after that action's earlier entries. Only a pause that lands in an empty queue
// arms the pause timer.
void FaxSession::Pause(int ms) {
  const std::int64_t wait = EngineMs(ms);
  if (wait <= 0) return;
  if (synchronous_) {
    DelayMs(wait, true);
    return;
  }
  const TimedAction pause{wait, nullptr};
  if (insertAt_ != kNoInsert) {
    timed_.insert(timed_.begin() + static_cast<std::ptrdiff_t>(insertAt_++), pause);
    return;
  }
  timed_.push_back(pause);
  if (timed_.size() == 1) ArmPauseTimer();
}

int FaxSession::Act(std::function<int()> action) {
  // The action runs at once only when nothing is queued ahead of it. Otherwise it is queued with
  // no delay and 0 is returned, and a later failure shows through timedFailure_ instead.
  const bool nothingBefore = insertAt_ != kNoInsert ? insertAt_ == 0 : timed_.empty();
  if (synchronous_ || nothingBefore) return action();
  TimedAction entry{0, std::move(action)};
  if (insertAt_ != kNoInsert) {
    timed_.insert(timed_.begin() + static_cast<std::ptrdiff_t>(insertAt_++), std::move(entry));
  } else {
    timed_.push_back(std::move(entry));
  }
  return 0;
}

int FaxSession::Write(const std::string& text) {
  // The text is copied into the closure because the write may run later.
  return Act([this, text] { return PutString(port_, text); });
}

int FaxSession::Write(std::vector<std::uint8_t> bytes) {
  return Act([this, bytes = std::move(bytes)] { return PutBlock(port_, bytes.data(), static_cast<int>(bytes.size())); });
}

// The first queued entry became first: its time counts from now, as a sleep's would.
void FaxSession::ArmPauseTimer() {
  // timedDueMs_ is the absolute time at which the front entry becomes due.
  timedDueMs_ = ClockMs() + timed_.front().AfterMs;
  SetTimerTriggerMs(port_, pauseTimer_, timed_.front().AfterMs);
}

void FaxSession::RunTimedActions() {
  while (!timed_.empty()) {
    // A front pause that is not yet due re-arms the timer for what is left. Entries with no delay
    // run straight through. For example, queue [pause 50, write, pause 20]: after 50 ms the pause
    // is popped, the write runs at once, and the timer is armed for 20 ms.
    if (ClockMs() <= timedDueMs_ && timed_.front().AfterMs > 0) {
      SetTimerTriggerMs(port_, pauseTimer_, timedDueMs_ - ClockMs());
      return;
    }
    TimedAction entry = std::move(timed_.front());
    timed_.pop_front();
    if (entry.Action) {
      // Pauses and actions of the action's own go before the rest of the queue.
      insertAt_ = 0;
      const int rc = entry.Action();
      insertAt_ = kNoInsert;
      // Only the first failure is kept, for DriveLocked to report.
      if (rc < 0 && timedFailure_ == 0) timedFailure_ = rc;
    }
    if (timed_.empty()) break;
    timedDueMs_ = ClockMs() + timed_.front().AfterMs;
  }
}

// Adds the time left on the front entry to every later entry's delay; actions add 0.
std::int64_t FaxSession::HoldRemainingMs() const {
  if (timed_.empty()) return 0;
  std::int64_t total = std::max<std::int64_t>(0, timedDueMs_ - ClockMs());
  for (std::size_t i = 1; i < timed_.size(); ++i) total += timed_[i].AfterMs;
  return total;
}

void FaxSession::ArmTimeout(Tick ticks) {
  // A time-out counts from when the command it waits on goes out, not from when it was queued.
  const std::int64_t hold = HoldRemainingMs();
  // With a hold of 120 ms, the time-out is armed in ms as the scaled ticks * kMillisecondsPerTick
  // + 120.
  if (hold == 0) {
    SetTimerTrigger(port_, timeoutTimer_, Scaled(ticks), true);
  } else {
    SetTimerTriggerMs(port_, timeoutTimer_, std::int64_t{Scaled(ticks)} * kMillisecondsPerTick + hold);
  }
}

void FaxSession::StopTimeout() { SetTimerTrigger(port_, timeoutTimer_, 0, false); }

void FaxSession::ArmStatusTimer() {
  // The interval is taken as at least 1 second.
  if (statusTimer_ > 0) SetTimerTrigger(port_, statusTimer_, SecondsToEngineTicks(std::max(1, StatusInterval)), true);
}

int FaxSession::SendCommand(const std::string& command) {
  Pause(IsFrameCommand(command) ? kFrameCommandPacingMs : kCommandPacingMs);
  // Clears finalFrame_ before a frame receive, so only a frame read after this command can set it
  // again.
  if (command == "AT+FRH=3") finalFrame_ = false;
  const int rc = Act([this, command] {
    if (StateTrace) StateTrace("> " + command);
    return PutString(port_, command + "\r");
  });
  // ResetResponse also arms the response time-out, counted from when the queued command goes out.
  ResetResponse();
  StartTimer(waitTimer_, Scaled(kResponseTimeout));
  // A failure can only show here when the write ran at once; a queued write reports through
  // timedFailure_.
  return rc < 0 ? rc : 0;
}

void FaxSession::ResetResponse() {
  response_.clear();
  line_.clear();
  inFrame_ = false;
  frameDle_ = false;
  ArmTimeout(kResponseTimeout);
}


int FaxSession::SendFrame(std::uint8_t control, std::uint8_t fcf, const std::vector<std::uint8_t>& fif) {
  Pause(kHdlcPacingMs);
  // The frame is address 0xFF, the control octet, the FCF and the FIF. Any octet equal to kDle
  // goes out twice, and DLE ETX ends it.
  std::vector<std::uint8_t> frame{0xFF, control, fcf};
  frame.insert(frame.end(), fif.begin(), fif.end());
  // T.31 shields a DLE inside frame data by doubling it, as in page data.
  std::vector<std::uint8_t> out;
  for (std::uint8_t b : frame) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  }
  out.push_back(kDle);
  out.push_back(kEtx);
  return Write(std::move(out));
}

int FaxSession::SendTcf() {
  // The training check is TcfLength zero bytes at the current session speed, closed by DLE ETX.
  std::vector<std::uint8_t> tcf(static_cast<std::size_t>(TcfLength(sessionBps_.load())), 0);
  tcf.push_back(kDle);
  tcf.push_back(kEtx);
  return Write(std::move(tcf));
}

void FaxSession::ResetByDtr() {
  // Both buffers are flushed before SetModem drops both lines, so bytes from before the reset are
  // neither read nor sent after it. Both lines are raised again after kDtrDropMs.
  Act([this] {
    FlushInBuffer(port_);
    FlushOutBuffer(port_);
    SetModem(port_, false, false);
    return 0;
  });
  Pause(kDtrDropMs);
  Act([this] { return SetModem(port_, true, true), 0; });
  Pause(kDtrDropMs);
}

void FaxSession::HangUpModem() {
  const auto flushInput = [this] { return FlushInBuffer(port_), 0; };
  if (sender_) {
    // With carrier present, the sender escapes to command mode with guard pauses around "+++",
    // sends ATH0, and falls back to a reset by DTR if carrier is still there. That reset runs
    // inside a queued action, so insertAt_ puts its pauses ahead of the rest of the queue.
    if (CheckDcd(port_) == 1) {
      Pause(kEscapeGuardMs);
      Write("+++");
      Pause(kEscapeGuardMs);
      Write("ATH0\r");
      Pause(kEscapeGuardMs);
      Act([this] {
        FlushInBuffer(port_);
        if (CheckDcd(port_) == 1) ResetByDtr();
        return 0;
      });
    } else {
      Write("ATH0\r");
      Pause(kEscapeGuardMs);
      Act(flushInput);
    }
  } else {
    // The receiver always resets by DTR first, then escapes and hangs up as well.
    ResetByDtr();
    Pause(kEscapeGuardMs);
    Write("+++");
    Pause(kEscapeGuardMs);
    Write("ATH\r");
    Pause(kEscapeGuardMs);
    Act(flushInput);
  }
}

void FaxSession::SwitchToNormal() {
  // Nothing happens without an InitBaud or when the line is already at normal speed. atInitSpeed_
  // changes when the switch is queued, not when it runs.
  if (InitBaud == 0 || !atInitSpeed_) return;
  Pause(kBaudSettle * kMillisecondsPerTick);
  Act([this] { return SetLine(port_, NormalBaud, kKeepParity, kKeepDataBits, kKeepStopBits), 0; });
  atInitSpeed_ = false;
}

void FaxSession::SwitchToInit() {
  if (InitBaud == 0 || atInitSpeed_) return;
  Pause(kBaudSettle * kMillisecondsPerTick);
  Act([this] { return SetLine(port_, InitBaud, kKeepParity, kKeepDataBits, kKeepStopBits), 0; });
  atInitSpeed_ = true;
}

void FaxSession::DiscardWaiting() {
  std::uint8_t c = 0;
  // Reads until no byte is ready or a read fails.
  while (CharReady(port_) == 1 && GetChar(port_, c) == 0) {
  }
}

// ---------------------------------------------------------------------------------------------
// The response collector.

FaxSession::Collect FaxSession::CollectResponse() {
  std::uint8_t c = 0;
  // Works like ResponseCollector::Take, but on the session's own buffer, and hands each finished
  // frame straight to HandleFrame.
  while (CharReady(port_) == 1) {
    if (GetChar(port_, c) != 0) break;
    if (inFrame_) {
      if (frameDle_) {
        frameDle_ = false;
        if (c == kEtx) {
          HandleFrame();
          response_.clear();
          inFrame_ = false;
          // HandleFrame may have failed the session or moved it to a state that does not read
          // responses, so DriveLocked must look again.
          if (stopped_ || CurrentKind() != Kind::Response) return Collect::Aborted;
          continue;
        }
        // DLE DLE is one DLE of the frame; a DLE before anything else is dropped.
        if (c != kDle) continue;
      } else if (c == kDle) {
        frameDle_ = true;
        continue;
      }
      // A frame longer than any T.30 frame we read is cut; its DLE ETX still ends it.
      if (response_.size() < kResponseCap) response_ += static_cast<char>(c);
      continue;
    }
    // 0xFF starts a frame only when nothing but blanks came before it on the line.
    if (c == 0xFF && Trim(response_).empty()) {
      response_.assign(1, static_cast<char>(c));
      inFrame_ = true;
      continue;
    }
    // A line ends only at CR LF. Blank lines are skipped, and a lone LF stays in the buffer.
    if (c == '\n' && !response_.empty() && response_.back() == '\r') {
      std::string line = Trim(response_);
      response_.clear();
      if (line.empty()) continue;
      line_ = line;
      if (StateTrace) StateTrace("< " + SafeText(line, 128));
      if (CheckLineForEnd()) return Collect::Aborted;
      return Collect::Line;
    }
    // At the cap, the oldest byte is dropped so that the end of a long line survives.
    if (response_.size() >= kResponseCap) response_.erase(0, 1);
    response_ += static_cast<char>(c);
  }
  return Collect::Nothing;
}

// Conditions that end the session whatever the state.
bool FaxSession::CheckLineForEnd() {
  // Class 2 modems have their own end rules.
  if (IsClass2()) return Class2LineForEnd();
  // +FCERROR (T.31: a carrier other than the one asked for) is how a spoilt training check or
  // a sender still repeating its DCS shows; the two states that can meet it handle it.
  if (line_ == "+FCERROR" && !sender_ &&
      (receiveState_ == ReceiveState::AwaitTraining || receiveState_ == ReceiveState::AwaitPageCarrier)) {
    return false;
  }
  if (LineHas("ERROR")) {
    // A sender's post-page states handle ERROR themselves; any other ERROR fails the session.
    if (sender_ && (sendState_ == SendState::SendPostPage || sendState_ == SendState::AwaitPostPageResponse)) {
      return false;
    }
    ReportError(ecFaxBadModemResult);
    Fail();
    return true;
  }
  return false;
}

void FaxSession::HandleFrame() {
  const auto* r = reinterpret_cast<const std::uint8_t*>(response_.data());
  const std::size_t size = response_.size();
  // A frame shorter than three octets or without the 0xFF address is ignored. For a 7-octet frame,
  // the FIF is the 2 octets after the FCF.
  if (size < 3 || r[0] != 0xFF) return;
  const std::uint8_t control = r[1];
  const std::uint8_t fcf = r[2];
  const std::uint8_t* fif = r + 3;
  // The two octets before DLE ETX are the frame check sequence.
  const std::size_t fifLength = size >= 5 ? size - 5 : 0;
  finalFrame_ = (control & 0x10) != 0;
  lastFcf_ = fcf;
  lastFrame_ = ClassifyFcf(fcf);
  if (StateTrace) StateTrace(std::string("< frame ") + FrameName(lastFrame_) + " " + std::to_string(fcf) + (finalFrame_ ? " (final)" : ""));
  switch (lastFrame_) {
    case FrameKind::Ident: {
      std::scoped_lock lock(textMutex_);
      remoteId_ = IdentifierFromFif(fif, fifLength);
      SetStatus(fpGotRemoteID);
      break;
    }
    case FrameKind::Dis: {
      if (!sender_) break;
      const DisCaps caps = ReadDis(fif, fifLength);
      remoteSpeeds_ = caps.Speeds;
      remoteFine_ = caps.Fine;
      remoteWide_ = caps.Wide;
      // A page that needs fine or wide resolution fails when the remote does not offer it.
      if ((pageFine_ && !remoteFine_) || (pageWide_ && !remoteWide_)) {
        ReportError(ecFaxBadMachine);
        Fail();
        return;
      }
      const int index = ChooseSpeed(localSpeeds_, remoteSpeeds_, DesiredBPS);
      if (index == 0) {
        ReportError(ecFaxBadMachine);
        Fail();
        return;
      }
      // Resolution and scan code are set before UseSpeed, which computes minRowBytes_ from them.
      scanCode_ = caps.ScanCode;
      fine_ = pageFine_;
      wide_ = pageWide_;
      UseSpeed(index);
      SetStatus(fpSessionParams);
      break;
    }
    case FrameKind::Dcs: {
      if (sender_) break;
      const DcsParams p = ReadDcs(fif, fifLength);
      // Rate bits that name no speed leave the earlier settings in place.
      if (p.Index == 0) break;
      speedIndex_ = p.Index;
      sessionBps_ = kFaxSpeeds[static_cast<std::size_t>(p.Index)].Bps;
      modulation_ = p.Modulation;
      fine_ = p.Fine;
      wide_ = p.Wide;
      scanCode_ = p.ScanCode;
      SetStatus(fpSessionParams);
      break;
    }
    case FrameKind::Cfr: cfrSeen_ = true; break;
    case FrameKind::Ftt:
      if (sender_) {
        // After FTT, the sender steps down to the next speed both sides share, and fails when none
        // is left.
        const int lower = LowerSpeed(localSpeeds_, remoteSpeeds_, speedIndex_);
        if (lower == 0) {
          ReportError(ecFaxTrainError);
          Fail();
          return;
        }
        UseSpeed(lower);
      }
      break;
    case FrameKind::Dcn:
      // DCN is expected only while the receiver waits for it; anywhere else it ends the session as
      // a cancel.
      if (!sender_ && receiveState_ == ReceiveState::AwaitDcn) break;
      ReportError(ecCancelRequested);
      Fail();
      return;
    default: break;
  }
}

void FaxSession::UseSpeed(int index) {
  // The index must already be 1 to kMaxSpeedIndex; there is no clamp here. For example, with scan
  // code 3 at fine resolution, index 4 gives a minimum of 12 bytes a row.
  speedIndex_ = index;
  const auto& speed = kFaxSpeeds[static_cast<std::size_t>(index)];
  sessionBps_ = speed.Bps;
  modulation_ = speed.Modulation;
  minRowBytes_ = MinimumRowBytes(scanCode_, fine_.load(), speed.Bps);
}

// ---------------------------------------------------------------------------------------------
// Preparation: synchronous exchanges on the user-interface thread.

void FaxSession::DiscardInput() {
  std::uint8_t c = 0;
  // Same loop as DiscardWaiting.
  while (CharReady(port_) == 1 && GetChar(port_, c) == 0) {
  }
}

bool FaxSession::SyncExchange(const std::string& command, std::vector<std::string>* lines) {
  bool oldBusy = false;
  // The handler is marked busy for the whole exchange, and its previous setting is put back at the
  // end.
  SetHandlerBusy(port_, oldBusy, true);
  DelayMs(EngineMs(kCommandPacingMs), true);
  bool ok = false;
  if (PutString(port_, command + "\r") == 0) {
    EventTimer timer;
    StartTimer(timer, Scaled(kResponseTimeout));
    std::string current;
    bool information = false;
    bool done = false;
    while (!done && !TimerExpired(timer)) {
      std::uint8_t c = 0;
      if (CharReady(port_) != 1 || GetChar(port_, c) != 0) {
        if (MessageLoop* loop = MessageLoop::Current()) loop->PumpMessages();
        ProcessCommunications(port_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // Lines end at CR. LF and other control bytes are dropped, and the modem's echo of the
      // command is skipped.
      if (c != '\r') {
        if (c >= 32) current += static_cast<char>(c);
        continue;
      }
      if (current.empty()) continue;
      std::string line = Trim(current);
      current.clear();
      if (line.empty() || line == command) continue;
      if (lines) lines->push_back(line);
      // ERROR fails the exchange and OK succeeds. Any line after a first information line also
      // ends it as a success, e.g. "0,1,2" followed by anything else.
      if (line.find("ERROR") != std::string::npos) {
        done = true;
      } else if (line.find("OK") != std::string::npos || information) {
        ok = true;
        done = true;
      } else {
        information = true;
      }
    }
  }
  DiscardInput();
  bool ignored = false;
  SetHandlerBusy(port_, ignored, oldBusy);
  return ok;
}

bool FaxSession::ClassQuery(bool reset, ClassSupport& support) {
  support = {};
  // Up to two tries of a DTR reset and the default init. After a second try without OK, the query
  // still goes ahead.
  if (reset) {
    bool good = false;
    for (int attempt = 0; attempt < 2 && !good; ++attempt) {
      ResetByDtr();
      std::vector<std::string> lines;
      if (!SyncExchange(defaultInit_, &lines)) return false;
      good = !lines.empty() && lines.back().find("OK") != std::string::npos;
    }
  }
  std::vector<std::string> lines;
  if (!SyncExchange("AT+FCLASS=?", &lines)) return false;
  for (const auto& line : lines) {
    // The first line that is not exactly "OK" is taken as the class list.
    if (line != "OK") {
      support = ReadClassList(line);
      break;
    }
  }
  return true;
}

TFaxClass FaxSession::DetectClass() {
  ClassSupport support;
  if (!ClassQuery(true, support)) return fcUnknown;
  classes_ = support;
  classesKnown_ = true;
  // The modem's own T.30 first: it keeps the procedure's timing on the modem, where it cannot
  // be upset by a busy computer.
  if (support.Class2_0) return fcClass2_0;
  if (support.Class2) return fcClass2;
  if (support.Class1) return fcClass1;
  return fcUnknown;
}

ClassSupport FaxSession::SupportedClasses(PortHandle port, int& error) {
  error = 0;
  port_ = port;
  // A ready session with known classes answers from its cache.
  if (ready_.load() && classesKnown_) return classes_;
  ClassSupport support;
  const bool idle = !running_.load();
  if (idle) synchronous_ = true;
  // ClassQuery without reset sends only SyncExchange commands, which pace themselves with DelayMs.
  const bool answered = ClassQuery(false, support);
  if (idle) synchronous_ = false;
  if (!answered) {
    error = ecFaxBadModemResult;
    return {};
  }
  classes_ = support;
  classesKnown_ = true;
  return support;
}

bool FaxSession::Class1SpeedQuery(bool sending) {
  // Only failure of AT+FCLASS=1 returns false. A speed query that times out still leaves 2400 and
  // 4800.
  if (!SyncExchange("AT+FCLASS=1")) return false;
  localSpeeds_ = {};
  localSpeeds_[1] = localSpeeds_[2] = true;
  speedIndex_ = 1;
  bool oldBusy = false;
  SetHandlerBusy(port_, oldBusy, true);
  DelayMs(EngineMs(kCommandPacingMs), true);
  PutString(port_, sending ? "AT+FTM=?\r" : "AT+FRM=?\r");
  EventTimer timer;
  StartTimer(timer, Scaled(kResponseTimeout));
  std::string current;
  bool done = false;
  while (!done && !TimerExpired(timer)) {
    std::uint8_t c = 0;
    if (CharReady(port_) != 1 || GetChar(port_, c) != 0) {
      if (MessageLoop* loop = MessageLoop::Current()) loop->PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (c != '\r') {
      if (c >= 32) current += static_cast<char>(c);
      continue;
    }
    const std::string line = Trim(current);
    current.clear();
    if (line.empty()) continue;
    // OK or ERROR ends the list. Each list line restarts the timer with the shorter
    // kSpeedQueryLineWait.
    if (line.find("OK") != std::string::npos || line.find("ERROR") != std::string::npos) break;
    ReadModulationList(line, localSpeeds_);
    StartTimer(timer, Scaled(kSpeedQueryLineWait));
  }
  // speedIndex_ becomes the highest local speed found.
  for (int i = kMaxSpeedIndex; i >= 1; --i) {
    if (localSpeeds_[static_cast<std::size_t>(i)]) {
      speedIndex_ = i;
      break;
    }
  }
  DiscardInput();
  bool ignored = false;
  SetHandlerBusy(port_, ignored, oldBusy);
  return true;
}

int FaxSession::Prepare() { return sender_ ? PrepareSend() : PrepareReceive(); }

int FaxSession::PrepareSend() {
  // A send starts with no fax, cover or number, so SetNextFax must supply them later.
  previousResolution_ = ' ';
  sendState_ = SendState::NextFax;
  status_ = fpInitModem;
  error_ = 0;
  SendStatusReport(1);
  bytesTransferred_ = 0;
  pageLength_ = 0;
  {
    std::scoped_lock lock(textMutex_);
    remoteId_.clear();
  }
  currentPage_ = 1;
  faxFile_.clear();
  coverFile_.clear();
  phone_.clear();
  dialAttempt_ = 0;
  // Preparation talks to the modem at a fixed 19200 until SwitchToNormal.
  SetLine(port_, 19200, kKeepParity, kKeepDataBits, kKeepStopBits);
  SetModem(port_, true, true);
  if (FaxClass.load() == fcUnknown) FaxClass = fcDetect;
  if (FaxClass.load() == fcDetect) {
    FaxClass = DetectClass();
    if (FaxClass.load() == fcUnknown) {
      ReportError(ecFaxBadModemResult);
      return ecFaxBadModemResult;
    }
  }
  if (!modemReady_) {
    // A custom init string, when set, goes first; failure of either string fails preparation.
    if ((!modemInit_.empty() && !SyncExchange(modemInit_)) || !SyncExchange(defaultInit_)) {
      ReportError(ecFaxBadModemResult);
      return ecFaxBadModemResult;
    }
    modemReady_ = true;
  }
  if (IsClass2()) c2_ = Class2Commands(FaxClass.load());
  SwitchToNormal();
  // The result of the Class 1 speed query is not checked here.
  if (FaxClass.load() == fcClass1) Class1SpeedQuery(true);
  ready_ = true;
  return 0;
}

// ready_ is set only when every exchange succeeded; the return value is 0 either way.
int FaxSession::PrepareReceive() {
  receiveState_ = ReceiveState::IdleSetup;
  error_ = 0;
  status_ = 0;
  statusShown_ = false;
  if (FaxClass.load() == fcUnknown || FaxClass.load() == fcDetect) {
    FaxClass = DetectClass();
    if (FaxClass.load() == fcUnknown) {
      ReportError(ecFaxBadModemResult);
      return ecFaxBadModemResult;
    }
  }
  if (IsClass2()) c2_ = Class2Commands(FaxClass.load());
  bool oldBusy = false;
  SetHandlerBusy(port_, oldBusy, true);
  bool good = true;
  if (!modemReady_) {
    good = (modemInit_.empty() || SyncExchange(modemInit_)) && SyncExchange(defaultInit_);
    if (good) modemReady_ = true;
  }
  if (good && FaxClass.load() == fcClass1) {
    good = SyncExchange("AT+FCLASS=1");
    if (good) {
      SwitchToNormal();
      good = Class1SpeedQuery(false);
    }
    if (good) {
      while (speedIndex_ > 1 && kFaxSpeeds[static_cast<std::size_t>(speedIndex_)].Bps > DesiredBPS) --speedIndex_;
    }
  } else if (good && IsClass2()) {
    good = SyncExchange(c2_[C2::ClassSelect]);
    if (good) {
      SwitchToNormal();
      // Class 2 receiving turns on fax reception, sets the local ID and sets adaptive answer from
      // FaxAndData.
      good = SyncExchange("AT+FCR=1") && SyncExchange(LocalIdCommand(c2_, StationID)) &&
             SyncExchange(std::string("AT+FAA=") + (FaxAndData ? "1" : "0"));
    }
  }
  if (good) ready_ = true;
  DiscardInput();
  bool ignored = false;
  SetHandlerBusy(port_, ignored, oldBusy);
  return 0;
}

}  // namespace quillon
