// The send and receive state machines: the states common to every class and Class 1's.
#include <algorithm>
#include <cstdio>

#include "comm/trace_log.h"
#include "errors/errors.h"
#include "fax/fax_timing.h"
#include "fax/fax_session.h"

namespace quillon {

using namespace fax_timing;

namespace {

constexpr int kPostPageTries = 3;
constexpr int kDisTries = 3;
constexpr int kDcsTries = 3;

}  // namespace

using K = FaxSession::Kind;

// Indexed by the state enums; the names are those the trace shows.
static constexpr FaxSession::StateInfo kSendStates[] = {
    {"Next fax", K::Continues, false},
    {"Prepare", K::Continues, false},
    {"Dial", K::Continues, false},
    {"Wait to redial", K::Waits, true},
    {"Select Class 1", K::Response, false},
    {"Dial result", K::Response, true},
    {"Send TSI", K::Response, false},
    {"Send DCS", K::Response, false},
    {"Start training", K::Response, false},
    {"Send training", K::Response, false},
    {"Training sent", K::Response, false},
    {"Await CFR", K::Response, true},
    {"Start page carrier", K::Response, false},
    {"Await XON", K::WhileChars, true},
    {"Await buffer room", K::Waits, false},
    {"Page start", K::Continues, false},
    {"Cover page", K::Continues, false},
    {"Document page", K::Continues, false},
    {"Page data", K::Waits, false},
    {"Page end", K::Waits, false},
    {"Page carrier off", K::Response, false},
    {"Post-page retry", K::Continues, false},
    {"Send post-page message", K::Response, false},
    {"Post-page sent", K::Response, false},
    {"Await post-page response", K::Response, true},
    {"Send DCN", K::Response, false},
    {"Hang up", K::Response, false},
    {"Await hang-up", K::Response, true},
    {"Fax done", K::Continues, false},
    {"Fax failed", K::Continues, false},
    {"Stopped", K::Waits, true},
};

static constexpr FaxSession::StateInfo kReceiveStates[] = {
    {"Idle setup", K::Continues, false},
    {"Select Class 1", K::Response, false},
    {"Wait for ring", K::Response, true},
    {"Answer", K::Continues, false},
    {"Await answer connect", K::Response, true},
    {"Send DIS", K::Response, false},
    {"Await DCS", K::Response, true},
    {"Retry DIS", K::Continues, false},
    {"Restart DIS", K::Waits, true},
    {"Await training", K::Response, false},
    {"Check training", K::WhileChars, false},
    {"Send FTT", K::Response, false},
    {"Training end", K::Response, false},
    {"Send CFR", K::Response, false},
    {"Await page carrier", K::Response, true},
    {"Page start", K::Continues, false},
    {"Page data", K::WhileChars, false},
    {"Page carrier lost", K::Response, false},
    {"Await post-page message", K::Response, false},
    {"Store page", K::Continues, false},
    {"Send MCF", K::Response, false},
    {"Await DCN", K::Response, true},
    {"Hang up", K::Response, false},
    {"Call done", K::Continues, false},
    {"Call failed", K::Continues, false},
    {"Stopped", K::Waits, true},
    {"Await repeated command", K::Response, true},
    {"Send RTN", K::Response, false},
    {"Send DCN", K::Response, false},
};

static_assert(std::size(kSendStates) == static_cast<std::size_t>(31));
static_assert(std::size(kReceiveStates) == static_cast<std::size_t>(29));

const FaxSession::StateInfo& FaxSession::InfoOf(SendState s) {
  const auto i = static_cast<std::uint8_t>(s);
  return i >= kClass2StateBase ? Class2StateInfo(true, i) : kSendStates[i];
}

const FaxSession::StateInfo& FaxSession::InfoOf(ReceiveState s) {
  const auto i = static_cast<std::uint8_t>(s);
  return i >= kClass2StateBase ? Class2StateInfo(false, i) : kReceiveStates[i];
}

const FaxSession::StateInfo& FaxSession::CurrentInfo() const {
  return sender_ ? InfoOf(sendState_) : InfoOf(receiveState_);
}

const char* FaxSession::StateName() const { return CurrentInfo().Name; }

void FaxSession::SetState(SendState next) {
  if (next == sendState_) return;
  // A step that failed (a command the port would not take, say) does not go on where it meant
  // to: its failure stands.
  if (failing_ && sendState_ == SendState::FaxFailed) return;
  TraceState(InfoOf(sendState_).Name, InfoOf(next).Name);
  sendState_ = next;
}

void FaxSession::SetState(ReceiveState next) {
  if (next == receiveState_) return;
  if (failing_ && receiveState_ == ReceiveState::CallFailed) return;
  TraceState(InfoOf(receiveState_).Name, InfoOf(next).Name);
  receiveState_ = next;
}

void FaxSession::TraceState(const char* from, const char* to) {
  if (StateTrace) StateTrace(std::string(from) + " -> " + to);
}

// ---------------------------------------------------------------------------------------------
// Send machine.

void FaxSession::RunSendStep(Event event) {
  const bool ok = line_ == "OK";
  const bool connect = line_.rfind("CONNECT", 0) == 0;
  if (static_cast<std::uint8_t>(sendState_) >= kClass2StateBase) return RunClass2SendStep(event);
  switch (sendState_) {
    case SendState::NextFax: SendNextFax(); break;
    case SendState::Prepare: SendPrepare(); break;
    case SendState::Dial: SendDial(); break;
    case SendState::WaitToRedial:
      if (event == Event::Timeout) {
        SetState(SendState::Dial);
      } else if (event == Event::Data) {
        DiscardWaiting();
      }
      break;
    case SendState::SelectClass1:
      if (ok) {
        SetState(SendState::Dial);
      } else {
        ReportError(ecFaxInitError);
        Fail();
      }
      break;
    case SendState::DialResult: SendDialResult(event); break;
    case SendState::SendTsi:
      if (connect) {
        if (const int rc = SendFrame(kControlNotFinal, kFcfTsi, IdentifierFif(StationID)); rc < 0) return FailWith(rc);
        ResetResponse();
        SetState(SendState::SendDcs);
      }
      break;
    case SendState::SendDcs:
      if (connect) {
        const int rc = SendFrame(kControlFinal, kFcfDcs, DcsFif(speedIndex_, pageFine_, pageWide_, scanCode_));
        if (rc < 0) return FailWith(rc);
        ResetResponse();
        SetState(SendState::StartTraining);
      }
      break;
    case SendState::StartTraining:
      if (ok) {
        Pause(kSignalGapMs - kFrameCommandPacingMs);
        Command("AT+FTM=" + modulation_);
        SetState(SendState::SendTraining);
      }
      break;
    case SendState::SendTraining:
      if (connect) {
        if (Options & foSoftwareFlow) SetSwFlow(port_, 0, 0, 2);
        if (const int rc = SendTcf(); rc < 0) return FailWith(rc);
        ResetResponse();
        SetState(SendState::TrainingSent);
      }
      break;
    case SendState::TrainingSent:
      if (ok) {
        if (Options & foSoftwareFlow) ClearSwFlow(port_);
        Pause(kTurnAroundMs);
        Command("AT+FRH=3");
        cfrSeen_ = false;
        SetState(SendState::AwaitCfr);
      }
      break;
    case SendState::AwaitCfr: SendAwaitCfr(event); break;
    case SendState::StartPageCarrier:
      if (connect) {
        ArmTimeout(kXonWait);
        SetState(SendState::AwaitXon);
      }
      break;
    case SendState::AwaitXon: {
      bool end = event == Event::Timeout;
      std::uint8_t c = 0;
      while (!end && CharReady(port_) == 1 && GetChar(port_, c) == 0) end = IsClass2() ? Class2TextByte(c) : c == 0x11;
      if (end) {
        modemText_.clear();
        SetStatusTrigger(port_, bufferFree_, kBufferRoom, true);
        ArmTimeout(kDataTimeout);
        SetState(SendState::AwaitBufferRoom);
      }
      break;
    }
    case SendState::AwaitBufferRoom:
      if (event == Event::BufferFree) {
        SetStatus(fpSendPage);
        if (Options & foSoftwareFlow) SetSwFlow(port_, 0, 0, 2);
        SetState(SendState::PageStart);
      } else if (event == Event::Timeout) {
        FailWith(ecTimeout);
      } else if (event == Event::Data) {
        if (IsClass2()) {
          Class2DrainText();
        } else if (const int error = ModemTextInPageData(); error != 0) {
          FailWith(error);
        }
      }
      break;
    case SendState::PageStart: SendPageStart(); break;
    case SendState::CoverPage: SendCoverPage(); break;
    case SendState::DocumentPage:
      bytesTransferred_ = 0;
      pageLength_ = static_cast<long>(pageHeader_.ImageLength);
      statusDue_ = true;
      SetState(SendState::PageData);
      // The first blocks go out at once; later ones when the output has room.
      SendPageData(Event::None);
      break;
    case SendState::PageData: SendPageData(event); break;
    case SendState::PageEnd:
      if (event == Event::BufferUsed) {
        if (Options & foSoftwareFlow) ClearSwFlow(port_);
        SetStatus(fpSendPage);
        ResetResponse();
        // The modem's own buffer still holds seconds of page data at the lower speeds.
        ArmTimeout(PageEndWait());
        SetState(IsClass2() ? SendState::C2PageSent : SendState::PageCarrierOff);
      } else if (event == Event::Timeout) {
        FailWith(ecTimeout);
      } else if (event == Event::Data) {
        // The modem's OK after the carrier may come before the output is seen to be empty; it
        // is read in the next state.
      }
      break;
    case SendState::PageCarrierOff:
      if (LineHas("RRIER")) {
        // The line dropped under the page: no post-page message can reach anyone.
        FailWith(ecFaxNoCarrier);
      } else if (ok) {
        tries_.PostPage = 0;
        // Status 5 names EOP; after a page that MPS follows the page is still what is shown.
        if (!MorePagesFollow()) SetStatus(fpSendPageStatus);
        SetState(SendState::PostPageRetry);
      }
      break;
    case SendState::PostPageRetry:
      if (++tries_.PostPage <= kPostPageTries) {
        Pause(kPostPagePauseMs);
        Command("AT+FTH=3");
        SetState(SendState::SendPostPage);
      } else {
        FailWith(ecTimeout);
      }
      break;
    case SendState::SendPostPage:
      if (LineHas("ERROR")) {
        // The modem refused to send the frame now; T.30 allows the message three tries.
        SetState(SendState::PostPageRetry);
      } else if (connect) {
        const int rc = SendFrame(kControlFinal, MorePagesFollow() ? kFcfMps : kFcfEop, {});
        if (rc < 0) return FailWith(rc);
        ResetResponse();
        SetState(SendState::PostPageSent);
      }
      break;
    case SendState::PostPageSent:
      if (ok) {
        Pause(kTurnAroundMs);
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
        SetState(SendState::AwaitPostPageResponse);
      }
      break;
    case SendState::AwaitPostPageResponse: SendAwaitPostPageResponse(event); break;
    case SendState::SendDcn:
      if (connect) {
        SendFrame(kControlFinal, kFcfDcn, {});
        ResetResponse();
        SetState(SendState::HangUp);
      }
      break;
    case SendState::HangUp:
      if (ok) {
        Command("ATH");
        ArmTimeout(kHangUpWait);
        SetState(SendState::AwaitHangUp);
      }
      break;
    case SendState::AwaitHangUp:
      if (event == Event::Timeout) {
        HangUpModem();
        SetState(SendState::FaxDone);
      } else if (ok) {
        SetState(SendState::FaxDone);
      }
      break;
    case SendState::FaxDone: SendFaxDone(); break;
    case SendState::FaxFailed: SendFaxFailed(); break;
    case SendState::Stopped: break;
    default: break;
  }
}

void FaxSession::FailWith(int code) {
  ReportError(code);
  Fail();
}

void FaxSession::Command(const std::string& command) {
  if (const int rc = SendCommand(command); rc < 0) FailWith(rc);
}

void FaxSession::SendNextFax() {
  std::intptr_t answer = 0;
  nextFaxGiven_ = false;
  const bool answered = SendToOwner(MsgFaxNext, 0, &answer);
  if (!answered) {
    // An owner that does not answer in time has not given a fax: the run ends, and says why,
    // without making the fax before a failure.
    ReportNotice(ecTimeout);
  }
  if (!answered || answer == 0) {
    SendStatusReport(2);
    SetState(SendState::Stopped);
    Finish();
    return;
  }
  Log(lfTransmitStart);
  // The run's finish code is the outcome of this fax from here on.
  error_ = 0;
  tries_ = {};
  dialAttempt_ = 0;
  coverInProgress_ = false;
  coverPages_ = 0;
  bytesTransferred_ = 0;
  pageLength_ = 0;
  pageCount_ = 0;
  pageRetries_ = 0;
  resendPage_ = false;
  hangupCode_ = 0;
  {
    std::scoped_lock lock(textMutex_);
    remoteId_.clear();
  }
  currentPage_ = 1;
  if (!faxFile_.empty()) {
    if (const int rc = OpenDocument(); rc < 0) return FailWith(rc);
  } else if (coverFile_.empty()) {
    return FailWith(ecNoFilename);
  }
  if (Options & foSoftwareFlow) ClearSwFlow(port_);
  SetState(SendState::Prepare);
}

void FaxSession::SendPrepare() {
  for (char& c : StationID) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  pageFine_ = false;
  pageWide_ = false;
  if (!coverFile_.empty()) {
    coverPages_ = 1;
    coverInProgress_ = true;
    coverIsApf_ = IsApfName(coverFile_);
  }
  if (document_) {
    if (const int rc = document_->FindPage(1, pageHeader_); rc < 0) return FailWith(rc);
    pageFine_ = pageHeader_.HighRes();
    pageWide_ = pageHeader_.Wide();
  } else if (coverIsApf_) {
    ApfReader cover;
    TPageHeaderRec page;
    if (const int rc = cover.Open(coverFile_); rc < 0) return FailWith(rc);
    if (const int rc = cover.FindPage(1, page); rc < 0) return FailWith(rc);
    pageFine_ = page.HighRes();
    pageWide_ = page.Wide();
  }
  previousResolution_ = pageFine_ ? '1' : '0';
  SetStatus(fpInitModem);
  if (IsClass2()) return Class2SendSetup();
  Command("AT+FCLASS=1");
  SetState(SendState::SelectClass1);
}

void FaxSession::SendDial() {
  connected_ = false;
  Command("ATD" + std::string(ToneDial ? "T" : "P") + DialPrefix + phone_);
  ArmTimeout(DialWait);
  SetStatus(fpDialing);
  SetState(IsClass2() ? SendState::C2DialResult : SendState::DialResult);
}

void FaxSession::SendDialResult(Event event) {
  const bool noAnswer = event == Event::Timeout && !connected_;
  if (event == Event::Timeout && connected_) return FailWith(ecTimeout);
  if (noAnswer) {
    // No connection within the dial wait is no answer: any character ends the modem's call.
    PutChar(port_, ' ');
  }
  if (line_.rfind("CONNECT", 0) == 0) {
    connected_ = true;
    ResetResponse();
    ArmTimeout(DialWait);
  } else if (line_ == "OK") {
    if (finalFrame_) {
      Pause(kTurnAroundMs);
      Command("AT+FTH=3");
      finalFrame_ = false;
      SetState(SendState::SendTsi);
    } else {
      Command("AT+FRH=3");
    }
  } else if (noAnswer || line_ == "BUSY" || LineHas("ANSWER")) {
    // Busy is said only of a busy line; a call nobody answered failed to connect.
    lastDialBusy_ = line_ == "BUSY";
    const int failure = lastDialBusy_.load() ? ecFaxBusy : ecFaxNoCarrier;
    ++dialAttempt_;
    if (DialAttempts == 0 || dialAttempt_.load() < DialAttempts) {
      SetStatus(fpBusyWait);
      ArmTimeout(DialRetryWait);
      SetState(SendState::WaitToRedial);
    } else if (Options & foAbortNoConnect) {
      SendStatusReport(0);
      FailWith(failure);
    } else {
      SendStatusReport(0);
      CloseDocument();
      ReportError(failure);
      Log(lfTransmitFail);
      SetStatus(fpInitModem);
      SwitchToInit();
      SetState(SendState::NextFax);
    }
  } else if (LineHas("VOICE")) {
    FailWith(ecFaxVoiceCall);
  } else if (LineHas("NO DIAL")) {
    FailWith(ecFaxNoDialTone);
  } else if (LineHas("RRIER")) {
    FailWith(ecFaxNoCarrier);
  }
}

void FaxSession::SendAwaitCfr(Event event) {
  if (event == Event::Timeout || LineHas("RRIER")) {
    // No answer to the DCS and training: T.30 sends them again, three times at most.
    if (++tries_.Dcs > kDcsTries) return FailWith(ecTimeout);
    if (event == Event::Timeout) PutChar(port_, ' ');
    Pause(kTurnAroundMs);
    Command("AT+FTH=3");
    SetState(SendState::SendDcs);
    return;
  }
  if (line_.rfind("CONNECT", 0) == 0) {
    ResetResponse();
  } else if (line_ == "OK") {
    if (finalFrame_ && cfrSeen_) {
      tries_.Dcs = 0;
      // The page starts T.30's 75 ms after the confirmation, as after MCF.
      Pause(kSignalGapMs - kFrameCommandPacingMs);
      Command("AT+FTM=" + PageModulation(modulation_));
      finalFrame_ = false;
      SetState(SendState::StartPageCarrier);
    } else if (finalFrame_) {
      // FTT (the speed is already lowered; running out of speeds ends the call) or anything
      // else, such as RTN or the DIS again: train again, three times for the same answer.
      if (lastFrame_ != FrameKind::Ftt && ++tries_.Dcs > kDcsTries) return FailWith(ecFaxTrainError);
      Pause(kTurnAroundMs);
      Command("AT+FTH=3");
      SetState(SendState::SendDcs);
    } else {
      Command("AT+FRH=3");
    }
  }
}

void FaxSession::SendAwaitPostPageResponse(Event event) {
  if (event == Event::Timeout) {
    // Any character ends the modem's wait for a frame.
    PutChar(port_, ' ');
    SetState(SendState::PostPageRetry);
    return;
  }
  if (line_.rfind("CONNECT", 0) == 0) {
    ResetResponse();
    ArmTimeout(kFrameWait);
    return;
  }
  if (LineHas("ERROR") || LineHas("RRIER")) {
    SetState(SendState::PostPageRetry);
    return;
  }
  if (line_ != "OK") return;
  if (!finalFrame_) {
    Command("AT+FRH=3");
    return;
  }
  switch (lastFrame_) {
    case FrameKind::Mcf:
    case FrameKind::Rtp: {
      SetStatus(fpPageOK);
      pageRetries_ = 0;
      const bool more = MorePagesFollow();
      if (more) {
        if (const int rc = NextSendPage(false); rc < 0) return FailWith(rc);
      }
      if (more && lastFrame_ == FrameKind::Mcf) {
        Pause(kSignalGapMs - kFrameCommandPacingMs);
        Command("AT+FTM=" + PageModulation(modulation_));
        SetState(SendState::StartPageCarrier);
      } else {
        Command("AT+FTH=3");
        SetState(more ? SendState::SendDcs : SendState::SendDcn);
      }
      break;
    }
    case FrameKind::Rtn: {
      // The page was not good enough: train again, at a lower speed while there is one, and
      // send the same page from its start, as often as the retries allow.
      if (++pageRetries_ > pageRetryLimit_) return FailWith(ecFaxSessionError);
      SetStatus(fpPageError);
      if (const int lower = LowerSpeed(localSpeeds_, remoteSpeeds_, speedIndex_); lower != 0) UseSpeed(lower);
      if (const int rc = NextSendPage(true); rc < 0) return FailWith(rc);
      Command("AT+FTH=3");
      SetState(SendState::SendDcs);
      break;
    }
    default:
      FailWith(ecFaxPageError);
      break;
  }
}

void FaxSession::SendFaxDone() {
  CloseDocument();
  pageRetries_ = 0;
  coverInProgress_ = false;
  SetStatus(fpFinished);
  Log(lfTransmitOk);
  SwitchToInit();
  SetState(SendState::NextFax);
}

void FaxSession::SendFaxFailed() {
  if (IsClass2() && Class2StartAbort()) return;
  CloseDocument();
  Log(lfTransmitFail);
  HangUpModem();
  SwitchToInit();
  if ((Options & (foExitOnError | foAbortNoConnect)) || cancelled_) {
    // "User abort" only when the user stopped it: the error reported says why it failed.
    if (cancelled_) SetStatus(fpCancel, false);
    SendStatusReport(2);
    SetState(SendState::Stopped);
    Finish();
    return;
  }
  SetState(SendState::NextFax);
}

// ---------------------------------------------------------------------------------------------
// Receive machine.

void FaxSession::RunReceiveStep(Event event) {
  const bool ok = line_ == "OK";
  const bool connect = line_.rfind("CONNECT", 0) == 0;
  if (static_cast<std::uint8_t>(receiveState_) >= kClass2StateBase) return RunClass2ReceiveStep(event);
  switch (receiveState_) {
    case ReceiveState::IdleSetup:
      ringsCounted_ = 0;
      retryCounter_ = 0;
      tries_ = {};
      eomSignalled_ = false;
      faxFile_.clear();
      pagesReceived_ = 0;
      currentPage_ = 1;
      bytesTransferred_ = 0;
      if (ConstantStatus && !statusShown_) {
        SendStatusReport(1);
        statusShown_ = true;
      }
      ClearSwFlow(port_);
      SetModem(port_, true, true);
      if (IsClass2()) {
        Class2ReceiveSetup();
        break;
      }
      Command("AT+FCLASS=1");
      SetState(ReceiveState::SelectClass1);
      break;
    case ReceiveState::SelectClass1:
      if (ok) {
        SwitchToNormal();
        StopTimeout();
        SetStatus(fpWaiting);
        SetState(ReceiveState::WaitForRing);
        // Rings heard while the modem was being set up count towards the answer.
        if (ringsCounted_ >= AnswerOnRing) AnswerAfterRings();
      } else if (LineHas("RING")) {
        // The next call rings before the modem has answered the set-up command: the modem
        // still answers the command, and the call is taken once it has.
        ++ringsCounted_;
      } else {
        FailWith(ecFaxInitError);
      }
      break;
    case ReceiveState::WaitForRing:
      if (event == Event::Timeout) break;
      if (LineHas("RING")) {
        if (++ringsCounted_ >= AnswerOnRing) AnswerAfterRings();
      } else if (LineHas("NO C")) {
        SetStatus(fpNoConnect);
      } else if (connect) {
        FailWith(ecFaxDataCall);
      } else if (LineHas("VOICE")) {
        FailWith(ecFaxVoiceCall);
      }
      break;
    case ReceiveState::Answer:
      if (IsClass2()) {
        Class2Answer();
        break;
      }
      Command("ATA");
      ArmTimeout(DialWait);
      StartTimer(waitTimer_, Scaled(DialWait));
      SetStatus(fpAnswer);
      SetState(ReceiveState::AwaitAnswerConnect);
      break;
    case ReceiveState::AwaitAnswerConnect:
      if (event == Event::Timeout) {
        if (tries_.Dis != 0) {
          SetState(ReceiveState::RetryDis);
        } else {
          FailWith(ecTimeout);
        }
      } else if (connect) {
        if (const int rc = SendFrame(kControlNotFinal, kFcfCsi, IdentifierFif(StationID)); rc < 0) return FailWith(rc);
        ResetResponse();
        SetState(ReceiveState::SendDis);
      } else if (LineHas("RRIER")) {
        FailWith(ecFaxNoCarrier);
      }
      break;
    case ReceiveState::SendDis:
      if (connect) {
        if (const int rc = SendFrame(kControlFinal, kFcfDis, DisFif(speedIndex_)); rc < 0) return FailWith(rc);
        ResetResponse();
      } else if (ok) {
        Pause(kTurnAroundMs);
        Pause(kTurnAroundMs);
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
        SetState(ReceiveState::AwaitDcs);
      }
      break;
    case ReceiveState::AwaitDcs: ReceiveAwaitDcs(event); break;
    case ReceiveState::RetryDis:
      if (++tries_.Dis > kDisTries) return FailWith(ecTimeout);
      Command("AT");
      SetState(ReceiveState::RestartDis);
      break;
    case ReceiveState::RestartDis:
      Command("AT+FTH=3");
      SetState(ReceiveState::AwaitAnswerConnect);
      break;
    case ReceiveState::AwaitTraining:
      if (line_ == "+FCERROR") {
        // No training at the speed the DCS named: as bad as a spoilt one.
        Command("AT+FTH=3");
        SetState(ReceiveState::SendFtt);
      } else if (ok) {
        // The modem gave up its receive command without a carrier: ask again, a bounded
        // number of times.
        if (++tries_.Training > kDisTries) return FailWith(ecFaxTrainError);
        Command("AT+FRM=" + modulation_);
      } else if (connect) {
        tries_.Training = 0;
        trainingAll_ = 0;
        trainingNonZero_ = 0;
        trainingDle_ = false;
        ArmTimeout(kResponseTimeout);
        SetState(ReceiveState::CheckTraining);
      }
      break;
    case ReceiveState::CheckTraining: ReceiveCheckTraining(event); break;
    case ReceiveState::SendFtt:
      if (connect) {
        SendFrame(kControlFinal, kFcfFtt, {});
        if (modulation_ == "24") return FailWith(ecFaxTrainError);
        ResetResponse();
      } else if (ok) {
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
        SetState(ReceiveState::AwaitDcs);
      }
      break;
    case ReceiveState::TrainingEnd:
      if (LineHas("RRIER")) {
        if (Options & foSoftwareFlow) ClearSwFlow(port_);
        Pause(20);
        Command("AT+FTH=3");
        SetState(ReceiveState::SendCfr);
      }
      break;
    case ReceiveState::SendCfr: ReceiveSendCfr(event); break;
    case ReceiveState::AwaitPageCarrier:
      if (event == Event::Timeout) {
        // No page within T.30's T2: the sender has most likely missed our answer and repeats
        // its command; hear it rather than wait for a page that is not coming.
        if (++tries_.Carrier > kDisTries) return FailWith(ecTimeout);
        // Nothing heard: a page may have come and gone unseen (our AT+FRM came late), so no page
        // since the last confirmation may be confirmed.
        pageConfirmed_ = false;
        PutChar(port_, ' ');
        ListenForRepeat();
      } else if (line_ == "+FCERROR") {
        // The carrier was not the page's yet: look again once; then the sender is most likely
        // training again, not having heard the CFR, and its DCS is read.
        if (++tries_.Carrier > kDisTries) return FailWith(ecFaxSessionError);
        if (!carrierRetried_) {
          carrierRetried_ = true;
          Command("AT+FRM=" + PageModulation(modulation_));
          return;
        }
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
        SetState(ReceiveState::AwaitDcs);
      } else if (connect) {
        carrierRetried_ = false;
        tries_.Carrier = 0;
        SetStatus(fpSessionParams);
        SetState(ReceiveState::PageStart);
      }
      break;
    case ReceiveState::PageStart:
      if (IsClass2()) {
        Class2ReceivePageStart();
        break;
      }
      pageConfirmed_ = false;
      StartReceivePage();
      ArmTimeout(kResponseTimeout);
      SetState(ReceiveState::PageData);
      break;
    case ReceiveState::PageData: ReceivePageData(event); break;
    case ReceiveState::PageCarrierLost:
      if (LineHas("RRIER")) {
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
        SetState(ReceiveState::AwaitPostPage);
      }
      break;
    case ReceiveState::AwaitPostPage:
      if (connect) {
        ResetResponse();
      } else if (ok) {
        if (finalFrame_ && IsPostPageCommand(lastFcf_) && pageCut_) {
          // A page longer than any page is not taken whole, so it is not confirmed: RTN, and
          // after the tries T.30 allows the call ends with a page error.
          pageOpen_ = false;
          receiveBuffer_.clear();
          AnswerPostPageCommand();
        } else if (finalFrame_ && IsPostPageCommand(lastFcf_)) {
          morePagesSignalled_ = lastFrame_ == FrameKind::Mps;
          eomSignalled_ = lastFrame_ == FrameKind::Eom;
          SetStatus(fpGetPageResult);
          SetState(ReceiveState::StorePage);
        } else {
          Command("AT+FRH=3");
        }
      }
      break;
    case ReceiveState::StorePage:
      // The page is on the disk before the sender hears that it arrived. A page that cannot be
      // stored is never confirmed: the sender is told the call is over, and the pages stored
      // before it stay in their file.
      if (const int rc = CompleteReceivedPage(); rc < 0) {
        ReportError(rc);
        Command("AT+FTH=3");
        SetState(ReceiveState::SendDcn);
        return;
      }
      tries_.PageAgain = 0;
      Command("AT+FTH=3");
      SetStatus(fpCheckMorePages);
      SetState(ReceiveState::SendMcf);
      break;
    case ReceiveState::SendMcf: ReceiveSendMcf(event); break;
    case ReceiveState::AwaitDcn:
      if (event == Event::Timeout) {
        // The sender went without a word: the line is ours to put down before the modem is
        // set up for the next call.
        HangUpModem();
        SetState(ReceiveState::CallDone);
      } else if (connect) {
        ResetResponse();
      } else if (ok) {
        if (finalFrame_ && lastFrame_ == FrameKind::Eop) {
          // The sender did not hear our MCF and says EOP again: it hears MCF again.
          AnswerPostPageCommand();
        } else if (finalFrame_) {
          Command("ATH");
          SetState(ReceiveState::HangUp);
        } else {
          Command("AT+FRH=3");
        }
      }
      break;
    case ReceiveState::HangUp:
      if (ok) {
        SetStatus(fpGotHangup);
        SetState(ReceiveState::CallDone);
      }
      break;
    case ReceiveState::AwaitRepeat:
      if (event == Event::Timeout) {
        // A page we missed the start of goes on for as long as it lasts; its post-page message
        // comes after it.
        if (TimerExpired(exchangeDeadline_)) return FailWith(ecTimeout);
        PutChar(port_, ' ');
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
      } else if (connect) {
        ResetResponse();
        ArmTimeout(kFrameWait);
      } else if (LineHas("RRIER")) {
        // The page's carrier, not a frame: listen on.
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
      } else if (ok && finalFrame_ && lastFrame_ == FrameKind::Dcs) {
        Command("AT+FRM=" + modulation_);
        SetState(ReceiveState::AwaitTraining);
      } else if (ok && finalFrame_ && IsPostPageCommand(lastFcf_)) {
        AnswerPostPageCommand();
      } else if (ok) {
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
      }
      break;
    case ReceiveState::SendDcn:
      if (connect) {
        SendFrame(kControlFinal, kFcfDcn, {});
        ResetResponse();
      } else if (ok || LineHas("RRIER")) {
        Fail();
      }
      break;
    case ReceiveState::SendRtn:
      if (connect) {
        if (const int rc = SendFrame(kControlFinal, kFcfRtn, {}); rc < 0) return FailWith(rc);
        ResetResponse();
      } else if (ok) {
        Command("AT+FRH=3");
        ArmTimeout(kFrameWait);
        SetState(ReceiveState::AwaitDcs);
      }
      break;
    case ReceiveState::CallDone: ReceiveCallDone(); break;
    case ReceiveState::CallFailed: ReceiveCallFailed(); break;
    case ReceiveState::Stopped: break;
    default: break;
  }
}

void FaxSession::ListenForRepeat() {
  StartTimer(exchangeDeadline_, Scaled(kDataTimeout));
  Command("AT+FRH=3");
  ArmTimeout(kFrameWait);
  SetState(ReceiveState::AwaitRepeat);
}

void FaxSession::AnswerPostPageCommand() {
  if (pageConfirmed_) {
    // The command for the page already stored and confirmed: the sender missed our MCF. The
    // answer is the same; the page is not stored again.
    morePagesSignalled_ = lastFrame_ == FrameKind::Mps;
    eomSignalled_ = lastFrame_ == FrameKind::Eom;
    Command("AT+FTH=3");
    SetState(ReceiveState::SendMcf);
    return;
  }
  // A page we never received: it must not be confirmed; ask for it again.
  if (++tries_.PageAgain > kDisTries) return FailWith(ecFaxPageError);
  Command("AT+FTH=3");
  SetState(ReceiveState::SendRtn);
}

void FaxSession::AnswerAfterRings() {
  if (!statusShown_) {
    SendStatusReport(1);
    statusShown_ = true;
  }
  ArmTimeout(kResponseTimeout);
  SetState(ReceiveState::Answer);
}

void FaxSession::ReceiveAwaitDcs(Event event) {
  if (event == Event::Timeout) {
    SetState(ReceiveState::RetryDis);
  } else if (line_.rfind("CONNECT", 0) == 0) {
    ResetResponse();
    ArmTimeout(kFrameWait);
  } else if (line_ == "OK") {
    if (finalFrame_ && writer_ && IsPostPageCommand(lastFcf_)) {
      // The command again for the page confirmed last (our MCF was lost), or for a page that
      // never reached us (T.30's RTN).
      AnswerPostPageCommand();
    } else if (finalFrame_ && lastFrame_ == FrameKind::Dcs) {
      tries_.Dis = 0;
      if (Options & foSoftwareFlow) SetSwFlow(port_, 6144, 2048, 1);
      Command("AT+FRM=" + modulation_);
      SetState(ReceiveState::AwaitTraining);
    } else {
      Command("AT+FRH=3");
      ArmTimeout(kFrameWait);
    }
  }
}

void FaxSession::ReceiveCheckTraining(Event event) {
  // A training that never ends is no training.
  if (event == Event::Timeout) return FailWith(ecFaxTrainError);
  std::uint8_t c = 0;
  while (CharReady(port_) == 1 && GetChar(port_, c) == 0) {
    if (trainingDle_) {
      trainingDle_ = false;
      if (c == 0x03) {
        if (TrainingGood(trainingAll_, trainingNonZero_)) {
          ResetResponse();
          SetState(ReceiveState::TrainingEnd);
        } else {
          Command("AT+FTH=3");
          SetState(ReceiveState::SendFtt);
        }
        return;
      }
    } else if (c == 0x10) {
      trainingDle_ = true;
      continue;
    }
    ++trainingAll_;
    if (c != 0) ++trainingNonZero_;
  }
}

void FaxSession::ReceiveSendCfr(Event) {
  if (line_.rfind("CONNECT", 0) == 0) {
    if (Options & foSoftwareFlow) SetSwFlow(port_, 6144, 2048, 1);
    if (const int rc = SendFrame(kControlFinal, kFcfCfr, {}); rc < 0) return FailWith(rc);
    ResetResponse();
    return;
  }
  if (line_ != "OK") return;
  if (writer_) {
    // A retrain in the middle of a document: the file is already open.
    Command("AT+FRM=" + PageModulation(modulation_));
    SetState(ReceiveState::AwaitPageCarrier);
    return;
  }
  Command("AT+FRM=" + PageModulation(modulation_));
  std::intptr_t answer = 0;
  // An owner that does not answer in time has not accepted the call.
  const bool accepted = SendToOwner(MsgFaxAccept, 0, &answer) && answer != 0;
  if (!accepted) {
    ReportError(ecFileRejected);
    HangUpModem();
    statusDue_ = true;
    Log(lfReceiveSkip);
    faxFile_.clear();
    SetState(ReceiveState::CallFailed);
    return;
  }
  if (const int rc = CreateReceiveFile(); rc < 0) return FailWith(rc);
  pageConfirmed_ = false;
  Log(lfReceiveStart);
  currentPage_ = 0;
  SetState(ReceiveState::AwaitPageCarrier);
}

void FaxSession::ReceiveSendMcf(Event) {
  if (line_.rfind("CONNECT", 0) == 0) {
    SendFrame(kControlFinal, kFcfMcf, {});
    pageConfirmed_ = true;
    ResetResponse();
  } else if (line_ == "OK") {
    if (morePagesSignalled_) {
      Command("AT+FRM=" + PageModulation(modulation_));
      ArmTimeout(kPageCarrierWait);
      SetState(ReceiveState::AwaitPageCarrier);
    } else {
      Pause(kTurnAroundMs);
      if (eomSignalled_) {
        // EOM: another document follows in this call, negotiated afresh (T.30 phase B) into a
        // file of its own.
        Command("AT+FTH=3");
        if (writer_) {
          CloseReceiveFile(true);
          Log(lfReceiveOk);
        }
        faxFile_.clear();
        eomSignalled_ = false;
        pageConfirmed_ = false;
        tries_.Dis = 0;
        ArmTimeout(kResponseTimeout);
        SetState(ReceiveState::AwaitAnswerConnect);
        return;
      }
      Command("AT+FRH=3");
      // A repeated EOP is answered again, but the document is closed and logged once.
      if (writer_) {
        CloseReceiveFile(true);
        Log(lfReceiveOk);
      }
      faxFile_.clear();
      SetStatus(fpGetHangup);
      SetState(ReceiveState::AwaitDcn);
    }
  }
}

void FaxSession::ReceiveCallDone() {
  SwitchToInit();
  if (OneFax) {
    SetState(ReceiveState::Stopped);
    Finish();
    return;
  }
  if (!ConstantStatus) {
    SendStatusReport(2);
    statusShown_ = false;
  }
  SetState(ReceiveState::IdleSetup);
}

void FaxSession::ReceiveCallFailed() {
  if (IsClass2() && Class2StartAbort()) return;
  if (writer_) {
    CloseReceiveFile(false);
    Log(lfReceiveFail);
    faxFile_.clear();
  }
  HangUpModem();
  SwitchToInit();
  if ((statusShown_ && !ConstantStatus) || cancelled_) {
    SendStatusReport(2);
    statusShown_ = false;
  }
  if ((Options & foExitOnError) || cancelled_) {
    SetState(ReceiveState::Stopped);
    Finish();
    return;
  }
  SetState(ReceiveState::IdleSetup);
}

}  // namespace quillon
