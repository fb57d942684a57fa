/*
 * Turns the fax engine's messages into application events and keeps the engine session's settings
 * in step with the serial port. Each component owns a FaxSession and a hidden MessageWindow. The
 * window's callback runs the virtual HandleMessage, which sends each message to a Do* method.
 * Those methods feed the status display, the history log and the On* handlers. The send component
 * answers the engine's requests for the next fax and checks the dial characters. The receive
 * component answers the accept and naming requests, and NextReceiveFileName picks a file name that
 * is not yet in use.
 */
#include "fax/fax_components.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "errors/messages.h"
#include "fax/dial_number.h"

namespace quillon {

namespace {

// Used both to size the port's buffers in SetComPort and as the floor that CheckPort enforces;
// raising it makes ports configured with the old size fail with ecOutputBufferTooSmall.
constexpr int kMinOutputBuffer = 8192;

// lstat looks at a link itself, so a dangling symbolic link still counts as taken.
bool NameTaken(const std::string& path) {
  struct stat st {};
  // Anything of that name, a folder too: a file could not be created there.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Folder(const std::string& dir) {
  if (dir.empty()) return {};
  // An empty folder stays empty so names are relative to the working directory; "in" becomes
  // "in/", while "in/" is kept as it is.
  return dir.back() == '/' ? dir : dir + "/";
}

std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64] = {};
  // The buffer starts zeroed, so if strftime fails the text is empty rather than garbage.
  std::strftime(buffer, sizeof buffer, "%x %X", &local);
  return buffer;
}

}  // namespace

std::string NextReceiveFileName(const std::string& folder, int method, const std::string& extension) {
  const std::string dir = Folder(folder);
  char name[64];
  // For example, on March 5 with extension "APF", n=12 gives "03050012." and so "03050012.APF";
  // the dot is part of the formatted name.
  if (method == 2) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for (int n = 1; n <= 9999; ++n) {
      std::snprintf(name, sizeof name, "%02d%02d%04d.", local.tm_mon + 1, local.tm_mday, n);
      if (!NameTaken(dir + name + extension)) return dir + name + extension;
    }
  }
  for (int n = 1; n <= 99999; ++n) {
    // n=7 gives "FAX0007.", n=10000 gives "FAX10000."; this loop also takes over when method 2 has
    // used all 9999 names for the day.
    std::snprintf(name, sizeof name, n <= 9999 ? "FAX%04d." : "FAX%05d.", n);
    if (!NameTaken(dir + name + extension)) return dir + name + extension;
  }
  // An empty result is passed on unchanged by DoFaxName to the session as the file name.
  return {};
}

// ---------------------------------------------------------------------------------------------
// Status display and log.

// A display or log that goes before its fax component tells it, so the component never calls a
// destroyed one (the component tells them likewise when it goes first).
TAbstractFaxStatus::~TAbstractFaxStatus() {
  if (fax_ && fax_->StatusDisplay() == this) fax_->SetStatusDisplay(nullptr);
}

TFaxLog::~TFaxLog() {
  if (fax_ && fax_->FaxLog() == this) fax_->SetFaxLog(nullptr);
}

void TFaxLog::UpdateLog(TFaxLogCode LogCode) {
  if (historyName_.empty() || !fax_) return;
  const bool sender = fax_->IsSender();
  // A sender logs only transmit codes and a receiver only receive codes; this relies on
  // lfTransmitStart..lfTransmitFail being a contiguous range.
  if (sender != (LogCode >= lfTransmitStart && LogCode <= lfTransmitFail)) return;
  if (LogCode == lfNone) return;
  std::ofstream out(historyName_, std::ios::app | std::ios::binary);
  if (!out) {
    // Why it cannot be opened, as near as the codes say it.
    const int cause = errno;
    // errno is read at once, before any other call can change it, and mapped onto the nearest
    // error code.
    CheckException(this, cause == EACCES || cause == EPERM || cause == EISDIR || cause == EROFS ? ecFileAccessDenied
                         : cause == ENOSPC                                                       ? ecDiskFull
                                                                                                  : ecFileNotFound);
  }
  const std::string who = sender ? "Transmit " : "Receive ";
  const std::string when = NowText();
  // Outside text (the remote's identifier) is already made safe by the engine.
  switch (LogCode) {
    case lfTransmitStart: {
      // Only senders get past the filter above, and only TCustomSendFax constructs the base with
      // sender true, so this cast holds.
      auto& send = static_cast<TCustomSendFax&>(*fax_);
      out << who << send.Session().FaxFile() << " to " << send.Session().PhoneNumber() << " started at " << when
          << "\n";
      break;
    }
    case lfTransmitOk:
      out << who << "to " << fax_->RemoteID() << " finished OK at " << when << " " << fax_->HangupCode() << "\n\n";
      break;
    case lfTransmitFail:
      out << who << "failed at " << when << "\n  (" << ErrorMsg(fax_->FaxError()) << ") " << fax_->HangupCode()
          << "\n\n";
      break;
    case lfReceiveStart:
      out << who << fax_->FaxFile() << " from " << fax_->RemoteID() << " started at " << when << "\n";
      break;
    case lfReceiveOk: out << who << "finished OK at " << when << "\n\n"; break;
    case lfReceiveSkip: out << who << "skipped at " << when << "\n\n"; break;
    case lfReceiveFail:
      out << who << "failed at " << when << "\n  (" << ErrorMsg(fax_->FaxError()) << ")\n\n";
      break;
    default: break;
  }
  out.flush();
  // A write that fails after the file opened, such as a full disk partway through, shows up only
  // in the stream state after the flush.
  if (!out) CheckException(this, ecDeviceWrite);
}

// ---------------------------------------------------------------------------------------------
// The abstract fax component.

TCustomAbstractFax::TCustomAbstractFax(bool sender, TComponent* owner) {
  window_ = std::make_unique<MessageWindow>([this](const Message& m) { return HandleMessage(m); });
  if (window_->Handle() == 0) CheckException(this, ecInternal);
  // Created with port handle 0; the real handle is given by Start in StartTransmit or
  // StartReceive.
  session_ = std::make_unique<FaxSession>(sender, "", 0, window_->Handle());
  if (owner) {
    if (TCustomComPort* port = SearchComPort(owner)) SetComPort(port);
  }
}

TCustomAbstractFax::~TCustomAbstractFax() {
  if (session_->Running()) session_->Cancel();
  if (statusDisplay_ && statusDisplay_->Fax() == this) statusDisplay_->SetFax(nullptr);
  if (faxLog_ && faxLog_->Fax() == this) faxLog_->SetFax(nullptr);
  // The session is reset explicitly so it goes before window_, whose handle it was given; by
  // declaration order the window would otherwise be destroyed first.
  session_.reset();
}

void TCustomAbstractFax::SetInitBaud(std::int32_t value) {
  session_->InitBaud = value;
  // The port's speed is captured as NormalBaud only while NormalBaud is still 0, so the first call
  // remembers the speed to return to.
  if (session_->NormalBaud == 0 && comPort_) session_->NormalBaud = comPort_->Baud();
  if (value != 0 && comPort_ && comPort_->Open()) comPort_->SetBaud(value);
}

void TCustomAbstractFax::SetComPort(TCustomComPort* port) {
  comPort_ = port;
  // A port still loading keeps its loaded settings; otherwise it is forced to 8 data bits, no
  // parity, 1 stop bit, 19200 baud with RTS/CTS.
  if (!port || port->Loading) return;
  port->SetDataBits(8);
  port->SetStopBits(1);
  port->SetParity(pNone);
  port->SetBaud(19200);
  port->SetInSize(kMinOutputBuffer);
  port->SetOutSize(kMinOutputBuffer);
  port->SetHWFlowOptions(HWFlow({hwfUseRTS, hwfRequireCTS}));
}

void TCustomAbstractFax::SetStatusDisplay(TAbstractFaxStatus* display) {
  // The display let go of keeps no pointer to this component.
  if (statusDisplay_ && statusDisplay_ != display && statusDisplay_->Fax() == this) statusDisplay_->SetFax(nullptr);
  statusDisplay_ = display;
  // Only a display with no component is claimed, so one already tied to another component keeps
  // that tie; both destructors check Fax()==this before clearing.
  if (display && !display->Fax()) display->SetFax(this);
}

void TCustomAbstractFax::SetFaxLog(TFaxLog* log) {
  if (faxLog_ && faxLog_ != log && faxLog_->Fax() == this) faxLog_->SetFax(nullptr);
  faxLog_ = log;
  if (log && !log->Fax()) log->SetFax(this);
}

void TCustomAbstractFax::SetOption(std::uint16_t bit, bool on) {
  // For example, Options 0x0005 with bit 0x0004 off gives 0x0001, and with bit 0x0002 on gives
  // 0x0007.
  session_->Options = static_cast<std::uint16_t>(on ? (session_->Options | bit) : (session_->Options & ~bit));
}

PortHandle TCustomAbstractFax::CheckPort() {
  if (!comPort_) CheckException(this, ecPortNotAssigned);
  if (comPort_->DeviceLayer() == dlWinsock) CheckException(this, ecCannotUseWithWinSock);
  // The port is opened only if it is closed and AutoOpen is set; the handle check below catches a
  // port that is still closed.
  if (!comPort_->Open() && comPort_->AutoOpen()) comPort_->SetOpen(true);
  if (comPort_->OutSize() < kMinOutputBuffer) CheckException(this, ecOutputBufferTooSmall);
  const PortHandle handle = comPort_->ComHandle();
  if (handle <= 0) CheckException(this, ecNotOpen);
  return handle;
}

void TCustomAbstractFax::CancelFax() { session_->Cancel(); }

ClassSupport TCustomAbstractFax::SupportedFaxClasses() {
  // The cache is used only while the session is Ready; otherwise a separate probe session queries
  // the port so the component's own session state is untouched.
  if (session_->Ready() && supportedKnown_) return supported_;
  const PortHandle handle = CheckPort();
  FaxSession probe(IsSender(), "", handle, window_->Handle());
  // The probe waits on the same time scale as the line it tests.
  probe.TimeScale = session_->TimeScale;
  int error = 0;
  supported_ = probe.SupportedClasses(handle, error);
  CheckException(this, error);
  supportedKnown_ = true;
  return supported_;
}

void TCustomAbstractFax::DoFaxStatus(bool First, bool Last) {
  if (statusDisplay_) statusDisplay_->UpdateDisplay(First, Last);
  if (OnFaxStatus) OnFaxStatus(*this, First, Last);
}

void TCustomAbstractFax::DoFaxLog(TFaxLogCode LogCode) {
  // The history records the outcome; it is never a condition of it. Its own failure is told
  // apart, and the owner still hears of the fax.
  if (faxLog_) {
    try {
      faxLog_->UpdateLog(LogCode);
    } catch (const std::exception& e) {
      if (OnFaxHistoryError) OnFaxHistoryError(*this, faxLog_->FaxHistoryName() + ": " + e.what());
    }
  }
  if (OnFaxLog) OnFaxLog(*this, LogCode);
  // Receive outcomes clear faxFile_ only after the log and OnFaxLog have read it; this relies on
  // lfReceiveOk..lfReceiveFail being contiguous.
  if (LogCode >= lfReceiveOk && LogCode <= lfReceiveFail) faxFile_.clear();
}

void TCustomAbstractFax::DoFaxError(int ErrorCode) {
  if (OnFaxError) OnFaxError(*this, ErrorCode);
}

void TCustomAbstractFax::DoFaxFinish(int ErrorCode) {
  if (OnFaxFinish) OnFaxFinish(*this, ErrorCode);
}

std::intptr_t TCustomAbstractFax::HandleMessage(const Message& m) {
  // An exception from an application's handler must not cross into the engine's thread.
  try {
    switch (m.msg) {
      // wParam 1 marks the first report, 2 the last, and any other value neither.
      case MsgFaxStatus: DoFaxStatus(m.wParam == 1, m.wParam == 2); return 0;
      case MsgFaxLog: DoFaxLog(static_cast<TFaxLogCode>(m.wParam)); return 0;
      // The value is narrowed to 16 bits so negative codes come back signed, e.g. 0xFFFF becomes
      // -1.
      case MsgFaxError: DoFaxError(static_cast<std::int16_t>(m.wParam)); return 0;
      case MsgFaxFinish: DoFaxFinish(static_cast<std::int16_t>(m.wParam)); return 0;
      default: return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Sending.

TCustomSendFax::TCustomSendFax(TComponent* owner) : TCustomAbstractFax(true, owner) {
  session_->DialAttempts = 3;
  // By default a send is dialled up to 3 times, 60 seconds apart.
  session_->DialRetryWait = SecondsToTicks(60);
}

void TCustomSendFax::StartTransmit() {
  const PortHandle handle = CheckPort();
  // Reset so that, with no OnFaxNext handler, the properties are handed out exactly once per
  // transmit.
  nextFaxGiven_ = false;
  session_->Start(handle);
}

void TCustomSendFax::DoFaxNext(std::string& APhoneNumber, std::string& AFaxFile, std::string& ACoverFile) {
  if (OnFaxNext) {
    OnFaxNext(*this, APhoneNumber, AFaxFile, ACoverFile);
  } else if (!nextFaxGiven_) {
    APhoneNumber = phoneNumber_;
    AFaxFile = faxFile_;
    ACoverFile = coverFile_;
    nextFaxGiven_ = true;
  }
}

std::intptr_t TCustomSendFax::HandleMessage(const Message& m) {
  if (m.msg != MsgFaxNext) return TCustomAbstractFax::HandleMessage(m);
  try {
    std::string phone;
    std::string file;
    std::string cover;
    DoFaxNext(phone, file, cover);
    // Only a handler's answers are copied back into the properties, each cut to 255 characters.
    if (OnFaxNext) {
      phoneNumber_ = phone.substr(0, 255);
      faxFile_ = file.substr(0, 255);
      coverFile_ = cover.substr(0, 255);
    }
    if (phone.empty()) return 0;
    // The number and the prefix go to the modem inside its dial command: nothing but dial
    // characters may reach it, whoever gave them.
    const DialNumber number = CheckDialNumber(phone);
    // The "0" makes the prefix checked as a dial string that has at least one digit, even when
    // DialPrefix is empty.
    const DialNumber prefix = CheckDialNumber(session_->DialPrefix + "0");
    if (!number.Valid || !prefix.Valid) {
      DoFaxError(ecBadArgument);
      return 0;
    }
    session_->SetNextFax(number.Number, file, cover);
    // 1 tells the engine that a next fax was set; every other path returns 0.
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Receiving.

TCustomReceiveFax::TCustomReceiveFax(TComponent* owner) : TCustomAbstractFax(false, owner) {}

void TCustomReceiveFax::StartReceive() {
  const PortHandle handle = CheckPort();
  session_->Start(handle);
}

void TCustomReceiveFax::DoFaxAccept(bool& Accept) {
  // The call is accepted unless OnFaxAccept says otherwise.
  Accept = true;
  if (OnFaxAccept) OnFaxAccept(*this, Accept);
}

void TCustomReceiveFax::DoFaxName(std::string& Name) {
  if (OnFaxName) {
    OnFaxName(*this, Name);
  } else {
    Name = NextReceiveFileName(session_->DestinationDir, namingMethod_, session_->FaxFileExt);
  }
  // Never cut: a name too long for the system is refused when the file is made, while a cut
  // one loses its extension or leads out of the folder it was meant for.
}

std::intptr_t TCustomReceiveFax::HandleMessage(const Message& m) {
  try {
    if (m.msg == MsgFaxAccept) {
      bool accept = true;
      DoFaxAccept(accept);
      return accept ? 1 : 0;
    }
    if (m.msg == MsgFaxName) {
      std::string name;
      DoFaxName(name);
      // Kept so the log's lfReceiveStart line can name the file through FaxFile().
      faxFile_ = name;
      session_->SetReceiveFileName(name);
      return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
  // Other messages reach the base handler outside this try; the base has its own try.
  return TCustomAbstractFax::HandleMessage(m);
}

}  // namespace quillon
