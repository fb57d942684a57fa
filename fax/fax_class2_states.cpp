// The Class 2 and Class 2.0 states of the send and receive machines. The modem runs T.30
// itself; the engine sets it up, dials or answers, reads its reports and moves the page data.
// The two classes share every state: their differences are the command table, three setup
// commands of 2.0, and how the sender ends a page (Class 2: DLE ETX and AT+FET; 2.0: DLE and
// the post-page message's character).
#include <algorithm>

#include "errors/errors.h"
#include "fax/fax_session.h"
#include "fax/fax_timing.h"

namespace quillon {

using namespace fax_timing;

namespace {

using K = FaxSession::Kind;

constexpr FaxSession::StateInfo kClass2SendStates[] = {
    {"Select class", K::Response, false},
    {"Local ID set", K::Response, false},
    {"Flow control set", K::Response, false},
    {"Send capabilities", K::Response, false},
    {"Capabilities set", K::Response, false},
    {"Dial result", K::Response, true},
    {"Negotiation", K::Response, false},
    {"Page sent", K::Continues, false},
    {"Send end of page", K::Response, false},
    {"Await page status", K::Response, false},
    {"Page retransmit", K::Response, false},
    {"Next page or end", K::Continues, false},
    {"Await page status 2.0", K::Response, false},
    {"Abort", K::Response, true},
};

constexpr FaxSession::StateInfo kClass2ReceiveStates[] = {
    {"Select class", K::Response, false},
    {"Flow control", K::Response, false},
    {"Reporting", K::Response, false},
    {"Capabilities set", K::Response, false},
    {"Await connection", K::Response, false},
    {"Negotiation reports", K::Response, false},
    {"Await page", K::Response, false},
    {"Await page status", K::Response, false},
    {"Await hang-up", K::Response, true},
    {"Abort", K::Response, true},
};

constexpr FaxSession::StateInfo kUnknownState{"?", K::Waits, true};

// T.32's wait for the far end's answer to a page: the modem trains, and may train again at a
// lower speed, before it says CONNECT.
constexpr Tick kFdtWait = 546;  // 30 s

constexpr std::uint8_t kDc2 = 0x12;
constexpr std::uint8_t kCan = 0x18;

// Lines a modem may give between commands that answer none of them: a ring, or the late report
// of a call that has just ended.
bool Unsolicited(const std::string& line) { return line.rfind("+F", 0) == 0 || line == "RING"; }

}  // namespace

const FaxSession::StateInfo& FaxSession::Class2StateInfo(bool sender, std::uint8_t state) {
  const std::size_t i = static_cast<std::size_t>(state - kClass2StateBase);
  if (sender) return i < std::size(kClass2SendStates) ? kClass2SendStates[i] : kUnknownState;
  return i < std::size(kClass2ReceiveStates) ? kClass2ReceiveStates[i] : kUnknownState;
}

// ---------------------------------------------------------------------------------------------
// The response collector's rules for these classes.

// A hang-up report ends a call that is still needed, and "ERROR" is the modem's word against
// whatever the engine did last; the states that expect either take them themselves.
bool FaxSession::Class2LineForEnd() {
  // The call is being given up: nothing the modem says changes that.
  if (sender_ ? sendState_ == SendState::C2Abort : receiveState_ == ReceiveState::C2Abort) {
    if (c2_.ReportsHangUp(line_)) {
      if (const int code = ReadHangUpCode(line_, c2_.Is20()); code >= 0) hangupCode_ = code;
      c2CallUp_ = false;
    }
    return false;
  }
  const bool setup = sender_ ? (sendState_ >= SendState::C2SelectClass && sendState_ <= SendState::C2CapabilitiesSet)
                             : (receiveState_ >= ReceiveState::C2SelectClass &&
                                receiveState_ <= ReceiveState::C2CapabilitiesSet) ||
                                   receiveState_ == ReceiveState::WaitForRing;
  if (c2_.ReportsHangUp(line_)) {
    // A late report of the call before this one is no news.
    if (setup) return false;
    if (const int code = ReadHangUpCode(line_, c2_.Is20()); code >= 0) hangupCode_ = code;
    c2CallUp_ = false;
    if (sender_) {
      if (sendState_ == SendState::C2AwaitPageStatus || sendState_ == SendState::C2AwaitPageStatus20) return false;
      // The modem has hung up: the error says in which phase the call was lost.
      ReportError(SenderHangUpError(hangupCode_));
    } else {
      if (receiveState_ == ReceiveState::C2AwaitHangUp) return false;
      ReportError(ecFaxSessionError);
    }
    Fail();
    return true;
  }
  if (!LineHas("ERROR")) return false;
  if (setup) return false;
  if (sender_) {
    switch (sendState_) {
      case SendState::C2SendEndOfPage:
      case SendState::C2AwaitPageStatus:
      case SendState::C2PageRetransmit:
      case SendState::C2AwaitPageStatus20: return false;
      default: break;
    }
  } else if (receiveState_ == ReceiveState::C2AwaitPageStatus || receiveState_ == ReceiveState::C2AwaitHangUp) {
    return false;
  }
  ReportError(ecFaxBadModemResult);
  Fail();
  return true;
}

// Between CONNECT and page data a modem may still give text: some report the session only
// after CONNECT. Its lines are read, so that the rows are padded for the session's scan time
// and the text is never taken for page data. True at XON, which starts Class 2 page data.
bool FaxSession::Class2TextByte(std::uint8_t c) {
  if (c == kXon) return true;
  if (c != '\n') {
    if (c2Text_.size() < kResponseCap) c2Text_ += static_cast<char>(c);
    return false;
  }
  std::size_t start = 0;
  std::size_t end = c2Text_.size();
  while (start < end && static_cast<unsigned char>(c2Text_[start]) <= 32) ++start;
  while (end > start && static_cast<unsigned char>(c2Text_[end - 1]) <= 32) --end;
  line_ = c2Text_.substr(start, end - start);
  c2Text_.clear();
  if (!line_.empty() && StateTrace) StateTrace("< " + SafeText(line_, kResponseCap));
  if (c2_.Reports(line_, C2::SessionReport)) ReadSessionReport();
  line_.clear();
  return false;
}

void FaxSession::Class2DrainText() {
  std::uint8_t c = 0;
  while (CharReady(port_) == 1 && GetChar(port_, c) == 0) Class2TextByte(c);
}

// A setup command's answer. Anything but OK fails the run with -8073, except the lines a modem
// gives unasked, which are passed over.
bool FaxSession::Class2SetupAnswer(bool ok) {
  if (ok) return true;
  if (LineHas("ERROR") || !Unsolicited(line_)) FailWith(ecFaxInitError);
  return false;
}

void FaxSession::ReadSessionReport() {
  const Class2Parameters p = ReadClass2Parameters(line_);
  fine_ = p.Fine();
  wide_ = p.SessionWide();
  scanCode_ = p.ScanCode();
  sessionBps_ = p.Bps();
  for (int i = 1; i <= kMaxSpeedIndex; ++i) {
    if (kFaxSpeeds[static_cast<std::size_t>(i)].Bps == p.Bps()) speedIndex_ = i;
  }
  minRowBytes_ = MinimumRowBytes(scanCode_, fine_.load(), p.Bps());
  SetStatus(fpSessionParams);
}

// The modem's call has to be ended when the engine gives up on it, so that the modem takes
// commands again when the next fax or call begins: page data is closed first (the sender's end
// of data, the receiver's CAN) and its final result awaited, then the session is cancelled and
// its answer awaited. The failure state runs on when this returns false.
bool FaxSession::Class2StartAbort() {
  if (c2DataMode_) {
    c2DataMode_ = false;
    if (sender_) {
      const std::uint8_t end[2] = {kDle, kEtx};
      PutBlock(port_, end, 2);
    } else {
      PutChar(port_, kCan);
    }
    ResetResponse();
    // The modem sends what it holds of the page first: seconds of data at the lower speeds.
    ArmTimeout(kDataTimeout);
  } else if (c2CallUp_) {
    Class2EndSession();
    ResetResponse();
  } else {
    return false;
  }
  if (sender_) {
    SetState(SendState::C2Abort);
  } else {
    SetState(ReceiveState::C2Abort);
  }
  return true;
}

// AT+FKS goes out at once: the session is being given up whatever the modem says.
void FaxSession::Class2EndSession() {
  Pause(kCommandPacingMs);
  Act([this] {
    if (StateTrace) StateTrace("> AT+FKS");
    PutString(port_, "AT+FKS\r");
    return 0;
  });
  c2CallUp_ = false;
}

void FaxSession::Class2Abort(Event event) {
  if (event != Event::Timeout && line_ != "OK" && !LineHas("ERROR")) {
    ResetResponse();
    return;
  }
  if (Class2StartAbort()) return;
  if (sender_) {
    SetState(SendState::FaxFailed);
  } else {
    SetState(ReceiveState::CallFailed);
  }
}

// ---------------------------------------------------------------------------------------------
// Send machine.

void FaxSession::Class2SendSetup() {
  c2CallUp_ = false;
  c2DataMode_ = false;
  Command(c2_[C2::ClassSelect]);
  SetState(SendState::C2SelectClass);
}

std::vector<std::uint8_t> FaxSession::Class2PageEndBytes() const {
  if (!Is20()) return {kDle, kEtx};
  // T.32: DLE "," is MPS, DLE "." EOP; the modem sends the post-page message itself.
  return {kDle, static_cast<std::uint8_t>(MorePagesFollow() ? ',' : '.')};
}

void FaxSession::RunClass2SendStep(Event event) {
  const bool ok = line_ == "OK";
  switch (sendState_) {
    case SendState::C2SelectClass:
      if (!Class2SetupAnswer(ok)) break;
      Command(LocalIdCommand(c2_, StationID));
      SetState(Is20() ? SendState::C2LocalIdSet : SendState::C2SendCapabilities);
      break;
    case SendState::C2LocalIdSet:
      if (!Class2SetupAnswer(ok)) break;
      // Flow control as the port runs it: RTS/CTS, or XON/XOFF when software flow is chosen.
      Command((Options & foSoftwareFlow) ? "AT+FLO=1" : "AT+FLO=2");
      SetState(SendState::C2FlowControlSet);
      break;
    case SendState::C2FlowControlSet:
      if (!Class2SetupAnswer(ok)) break;
      Command("AT+FNR=1,1,1,0");
      SetState(SendState::C2SendCapabilities);
      break;
    case SendState::C2SendCapabilities:
      if (!Class2SetupAnswer(ok)) break;
      Command(SenderParameters(c2_, pageFine_, pageWide_, DesiredBPS, DesiredECM));
      SetState(SendState::C2CapabilitiesSet);
      break;
    case SendState::C2CapabilitiesSet:
      if (!Class2SetupAnswer(ok)) break;
      SetState(SendState::Dial);
      break;
    case SendState::C2DialResult: Class2DialResult(event); break;
    case SendState::C2Negotiation: Class2Negotiation(); break;
    case SendState::C2PageSent:
      c2DataMode_ = false;
      c2PageStatus_ = '\0';
      ResetResponse();
      ArmTimeout(kDataTimeout);
      SetStatus(fpSendPageStatus);
      SetState(Is20() ? SendState::C2AwaitPageStatus20 : SendState::C2SendEndOfPage);
      break;
    case SendState::C2SendEndOfPage:
      if (ok) {
        Command(MorePagesFollow() ? "AT+FET=0" : "AT+FET=2");
        ArmTimeout(kDataTimeout);
        SetState(SendState::C2AwaitPageStatus);
      } else if (!Unsolicited(line_)) {
        FailWith(ecFaxSessionError);
      }
      break;
    case SendState::C2AwaitPageStatus:
    case SendState::C2AwaitPageStatus20: Class2PageStatus(); break;
    case SendState::C2PageRetransmit: Class2PageRetransmit(); break;
    case SendState::C2NextPageOrEnd: Class2NextPageOrEnd(); break;
    case SendState::C2Abort: Class2Abort(event); break;
    default: break;
  }
}

void FaxSession::Class2DialResult(Event event) {
  if (event != Event::Timeout && c2_.Reports(line_, C2::ConnectReport)) {
    c2CallUp_ = true;
    ResetResponse();
    SetState(SendState::C2Negotiation);
    return;
  }
  // Busy, no answer, voice, no dial tone and no carrier take the redial rules and errors of
  // every class.
  if (event == Event::Timeout || line_ == "BUSY" || LineHas("ANSWER") || LineHas("VOICE") || LineHas("NO DIAL") ||
      LineHas("RRIER")) {
    SendDialResult(event);
  }
}

void FaxSession::Class2Negotiation() {
  if (c2_.Reports(line_, C2::RemoteCapabilitiesReport)) {
    const Class2Parameters p = ReadClass2Parameters(line_);
    remoteFine_ = p.Fine();
    remoteWide_ = p.OffersWide();
    if ((pageWide_ && !remoteWide_) || (pageFine_ && !remoteFine_)) return FailWith(ecFaxBadMachine);
    // Until the modem reports the session, rows are padded for what the remote asks of any
    // sender; a modem that reports the session only after CONNECT still gets rows it can send.
    scanCode_ = p.ScanCode();
    minRowBytes_ = MinimumRowBytes(scanCode_, pageFine_, std::min(p.Bps(), DesiredBPS));
    SetStatus(fpSessionParams);
    ResetResponse();
  } else if (c2_.Reports(line_, C2::CalledIdReport)) {
    {
      std::scoped_lock lock(textMutex_);
      remoteId_ = ReadClass2Identifier(line_);
    }
    SetStatus(fpGotRemoteID);
    ResetResponse();
  } else if (c2_.Reports(line_, C2::SessionReport)) {
    ReadSessionReport();
    ResetResponse();
  } else if (line_ == "OK") {
    Command("AT+FDT");
    ArmTimeout(kFdtWait);
    StartTimer(waitTimer_, Scaled(kFdtWait));
  } else if (line_.rfind("CONNECT", 0) == 0) {
    c2DataMode_ = true;
    c2Text_.clear();
    // What came with CONNECT is read now: no new character may come to announce it.
    if (Is20()) {
      SetStatusTrigger(port_, bufferFree_, kBufferRoom, true);
      ArmTimeout(kDataTimeout);
      SetState(SendState::AwaitBufferRoom);
      Class2DrainText();
    } else {
      ArmTimeout(kXonWait);
      SetState(SendState::AwaitXon);
      if (CharReady(port_) == 1) RunSendStep(Event::Data);
    }
  } else {
    ResetResponse();
  }
}

// After a page: the modem's page status report, its hang-up report after the last page, and its
// final result. Class 2 and 2.0 give the same reports here under their own names.
void FaxSession::Class2PageStatus() {
  if (c2_.ReportsHangUp(line_)) {
    ResetResponse();  // the collector has stored the code
    return;
  }
  if (c2_.Reports(line_, C2::PageStatusReport)) {
    c2PageStatus_ = PageStatusCode(line_);
    switch (SenderPageStatus(c2PageStatus_)) {
      case SenderPageResult::Accepted:
        SetStatus(fpPageOK);
        ResetResponse();
        return;
      case SenderPageResult::Resend:
        SetStatus(fpPageError);
        ResetResponse();
        SetState(SendState::C2PageRetransmit);
        return;
      case SenderPageResult::Interrupted: return FailWith(ecCancelRequested);
      case SenderPageResult::Failed: return FailWith(ecFaxPageError);
    }
  }
  if (line_ == "OK") {
    SetStatus(fpPageOK);
    SetState(SendState::C2NextPageOrEnd);
    return;
  }
  if (LineHas("ERROR")) {
    // The modem has given up the call. A last page the far end confirmed is delivered; one it
    // confirmed with pages still to come leaves the fax cut off in mid-session; a page it never
    // confirmed failed at its end.
    c2CallUp_ = false;
    const bool confirmed = SenderPageStatus(c2PageStatus_) == SenderPageResult::Accepted;
    if (confirmed && !MorePagesFollow()) {
      SetState(SendState::FaxDone);
      return;
    }
    return FailWith(confirmed ? ecFaxSessionError : ecFaxPageError);
  }
  FailWith(ecFaxPageError);
}

void FaxSession::Class2PageRetransmit() {
  if (line_ != "OK") return FailWith(ecFaxSessionError);
  // The count is of the whole fax: a line too poor for one page is seldom better for the next.
  // The failure state ends the modem's session (AT+FKS).
  if (++pageRetries_ > pageRetryLimit_) return FailWith(ecFaxSessionError);
  if (const int rc = NextSendPage(true); rc < 0) return FailWith(rc);
  Command("AT+FDT");
  ArmTimeout(kFdtWait);
  StartTimer(waitTimer_, Scaled(kFdtWait));
  SetState(SendState::C2Negotiation);
}

void FaxSession::Class2NextPageOrEnd() {
  if (!MorePagesFollow()) {
    c2CallUp_ = false;
    SetState(SendState::FaxDone);
    return;
  }
  if (const int rc = NextSendPage(false); rc < 0) return FailWith(rc);
  Command("AT+FDT");
  ArmTimeout(kFdtWait);
  StartTimer(waitTimer_, Scaled(kFdtWait));
  SetState(SendState::C2Negotiation);
}

// ---------------------------------------------------------------------------------------------
// Receive machine.

void FaxSession::Class2ReceiveSetup() {
  disposition_ = pdNewFile;
  c2CallUp_ = false;
  c2DataMode_ = false;
  Command(c2_[C2::ClassSelect]);
  SetState(ReceiveState::C2SelectClass);
}

void FaxSession::Class2Answer() {
  Command("ATA");
  ArmTimeout(DialWait);
  SetStatus(fpAnswer);
  SetState(ReceiveState::C2AwaitConnection);
}

void FaxSession::RunClass2ReceiveStep(Event event) {
  const bool ok = line_ == "OK";
  switch (receiveState_) {
    case ReceiveState::C2SelectClass:
      if (!Class2SetupAnswer(ok)) break;
      SwitchToNormal();
      Command(ReceiverParameters(c2_, DesiredBPS, DesiredECM));
      SetState(Is20() ? ReceiveState::C2FlowControl : ReceiveState::C2CapabilitiesSet);
      break;
    case ReceiveState::C2FlowControl:
      if (!Class2SetupAnswer(ok)) break;
      Command((Options & foSoftwareFlow) ? "AT+FLO=1" : "AT+FLO=2");
      SetState(ReceiveState::C2Reporting);
      break;
    case ReceiveState::C2Reporting:
      if (!Class2SetupAnswer(ok)) break;
      Command("AT+FNR=1,1,1,0");
      SetState(ReceiveState::C2CapabilitiesSet);
      break;
    case ReceiveState::C2CapabilitiesSet:
      if (!Class2SetupAnswer(ok)) break;
      StopTimeout();
      SetStatus(fpWaiting);
      SetState(ReceiveState::WaitForRing);
      break;
    case ReceiveState::C2AwaitConnection:
      if (c2_.Reports(line_, C2::ConnectReport)) {
        c2CallUp_ = true;
        ResetResponse();
        SetStatus(fpIncoming);
        SetState(ReceiveState::C2NegotiationReports);
      } else if (LineHas("RRIER")) {
        // The modem heard no fax on the line.
        FailWith(ecFaxNoCarrier);
      } else {
        ResetResponse();
        ArmTimeout(DialWait);
      }
      break;
    case ReceiveState::C2NegotiationReports: Class2NegotiationReports(); break;
    case ReceiveState::C2AwaitPage:
      if (c2_.Reports(line_, C2::SessionReport)) {
        ReadSessionReport();
        ResetResponse();
      } else if (line_.rfind("CONNECT", 0) == 0) {
        if (Options & foSoftwareFlow) SetSwFlow(port_, 6144, 2048, 1);
        SetState(ReceiveState::PageStart);
      } else {
        ResetResponse();
      }
      break;
    case ReceiveState::C2AwaitPageStatus: Class2ReceivePageStatus(); break;
    case ReceiveState::C2Abort: Class2Abort(event); break;
    case ReceiveState::C2AwaitHangUp:
      if (event == Event::Timeout || ok || LineHas("ERROR")) {
        // The document is complete and closed: however the modem ends the call, it was received.
        c2CallUp_ = false;
        SetState(ReceiveState::CallDone);
      } else if (c2_.ReportsHangUp(line_)) {
        SetStatus(fpGotHangup);
        response_.clear();
      } else if (LineHas("+FET")) {
        SetStatus(fpGetHangup);
        response_.clear();
      } else {
        ResetResponse();
      }
      break;
    default: break;
  }
}

void FaxSession::Class2NegotiationReports() {
  if (c2_.Reports(line_, C2::TransmitterIdReport)) {
    {
      std::scoped_lock lock(textMutex_);
      remoteId_ = ReadClass2Identifier(line_);
    }
    ResetResponse();
    // A report repeated within the call (some modems give it again on retraining) only
    // refreshes the identifier: the call was accepted once.
    if (writer_) return;
    std::intptr_t answer = 0;
    // An owner that does not answer in time has not accepted the call.
    const bool accepted = SendToOwner(MsgFaxAccept, 0, &answer) && answer != 0;
    if (!accepted) {
      // The failure state ends the modem's session (AT+FKS).
      ReportError(ecFileRejected);
      statusDue_ = true;
      Log(lfReceiveSkip);
      faxFile_.clear();
      SetState(ReceiveState::CallFailed);
      return;
    }
    SetStatus(fpGotRemoteID);
    if (const int rc = CreateReceiveFile(); rc < 0) return FailWith(rc);
    Log(lfReceiveStart);
    disposition_ = pdSameFile;
    currentPage_ = 0;
  } else if (c2_.Reports(line_, C2::SessionReport)) {
    ReadSessionReport();
    ResetResponse();
  } else if (line_ == "OK") {
    Command("AT+FDR");
    statusDue_ = true;
    SetState(ReceiveState::C2AwaitPage);
  } else {
    ResetResponse();
  }
}

void FaxSession::Class2ReceivePageStart() {
  if (disposition_ == pdNewFile) {
    // A new document: the one before it (after an EOM) is complete.
    if (writer_) {
      CloseReceiveFile(true);
      Log(lfReceiveOk);
    }
    if (const int rc = CreateReceiveFile(); rc < 0) return FailWith(rc);
    Log(lfReceiveStart);
    currentPage_ = 0;
    disposition_ = pdSameFile;
  }
  pageConfirmed_ = false;
  StartReceivePage();
  c2PageText_ = true;
  c2Text_.clear();
  // DC2: the modem holds the page until the program is ready for it.
  if (const int rc = PutChar(port_, kDc2); rc < 0) return FailWith(rc);
  c2DataMode_ = true;
  ArmTimeout(kResponseTimeout);
  SetState(ReceiveState::PageData);
}

void FaxSession::Class2ReceivedPageEnd() {
  c2DataMode_ = false;
  c2PageText_ = false;
  SetStatus(fpGetPage);
  ResetResponse();
  if (Options & foSoftwareFlow) ClearSwFlow(port_);
  SetState(ReceiveState::C2AwaitPageStatus);
}

void FaxSession::Class2ReceivePageStatus() {
  // A page the modem did not accept never reaches the file: the page's data is held until its
  // status is known, so cutting it off leaves the file as it was before the page.
  auto cutPage = [this] {
    if (!pageOpen_) return;
    receiveBuffer_.clear();
    pageOpen_ = false;
    pageGood_ = false;
    currentPage_ = std::max(0, currentPage_.load() - 1);
  };
  if (c2_.Reports(line_, C2::PageStatusReport)) {
    SetStatus(fpGetPageResult);
    const bool accepted = ReceiverPageAccepted(PageStatusCode(line_));
    ResetResponse();
    if (!pageOpen_) return;  // a repeated report for a page already settled
    if (accepted) {
      pageGood_ = true;
      if (const int rc = CompleteReceivedPage(); rc < 0) return FailWith(rc);
      pageConfirmed_ = true;
    } else {
      cutPage();
    }
  } else if (LineHas("+FET")) {
    SetStatus(fpCheckMorePages);
    disposition_ = FetDisposition(line_);
    ResetResponse();
  } else if (line_ == "OK" || LineHas("ERROR")) {
    // A page without an accepting status (or one the modem gave up on) is not kept.
    cutPage();
    if (LineHas("ERROR")) disposition_ = pdSameFile;  // whatever follows is kept
    Command("AT+FDR");
    if (disposition_ == pdEndOfDocument) {
      if (writer_) {
        CloseReceiveFile(true);
        Log(lfReceiveOk);
      }
      faxFile_.clear();
      SetStatus(fpGetHangup);
      SetState(ReceiveState::C2AwaitHangUp);
    } else {
      SetState(ReceiveState::C2AwaitPage);
    }
  } else {
    ResetResponse();
  }
}

}  // namespace quillon
