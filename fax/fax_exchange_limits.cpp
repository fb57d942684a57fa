// Every exchange with the modem ends: a state that takes lines from the collector is given a
// bounded number of them and a bounded time, however its own wait is re-armed. A modem that
// answers OK to everything, rings without end or repeats a report would otherwise keep a call
// (and the port) forever, one re-armed wait at a time.
#include "errors/errors.h"
#include "fax/fax_session.h"
#include "fax/fax_timing.h"

namespace quillon {

using namespace fax_timing;

namespace {

// Far more lines than any exchange of T.30 or of a Class 2 modem gives in one state (a
// negotiation gives fewer than ten), far fewer than a flood brings.
constexpr int kExchangeLines = 40;
// Five minutes of line time: longer than any wait of T.30 (T1 is 35 s) and than the modem's
// answer after a dense page at 2400 bit/s.
constexpr Tick kExchangeTime = 5460;

}  // namespace

bool FaxSession::ExchangeOverrun() {
  const int state = sender_ ? static_cast<int>(sendState_) : static_cast<int>(receiveState_);
  if (state != limitState_) {
    limitState_ = state;
    limitLines_ = 0;
    StartTimer(limitTimer_, Scaled(kExchangeTime));
  }
  // Idle receive mode waits for calls, as long as it is left on.
  if (!sender_ && receiveState_ == ReceiveState::WaitForRing) return false;
  // The modem's answer after a page follows the page's line time, whatever that is; the lines
  // are still counted.
  const bool afterPage = sender_ && (sendState_ == SendState::PageCarrierOff || sendState_ == SendState::C2SendEndOfPage ||
                                     sendState_ == SendState::C2AwaitPageStatus ||
                                     sendState_ == SendState::C2AwaitPageStatus20);
  if (++limitLines_ <= kExchangeLines && (afterPage || !TimerExpired(limitTimer_))) return false;
  if (StateTrace) StateTrace(std::string("exchange without end in ") + StateName() + ": given up");
  limitState_ = -1;
  // States that end a call already end it without the modem's answer; the others fail as at
  // their time-out.
  if (sender_) {
    switch (sendState_) {
      case SendState::C2Abort:
        c2DataMode_ = false;
        c2CallUp_ = false;
        SetState(SendState::FaxFailed);
        return true;
      case SendState::HangUp:
      case SendState::AwaitHangUp:
        HangUpModem();
        SetState(SendState::FaxDone);
        return true;
      default: break;
    }
  } else {
    switch (receiveState_) {
      case ReceiveState::C2Abort:
        c2DataMode_ = false;
        c2CallUp_ = false;
        SetState(ReceiveState::CallFailed);
        return true;
      case ReceiveState::C2AwaitHangUp:
      case ReceiveState::AwaitDcn:
      case ReceiveState::HangUp:
        c2CallUp_ = false;
        SetState(ReceiveState::CallDone);
        return true;
      default: break;
    }
  }
  ReportError(ecTimeout);
  Fail();
  return true;
}

}  // namespace quillon
