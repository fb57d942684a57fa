/*
 * Implements the serial port component on top of handle-based port functions. A process-wide,
 * mutex-guarded table maps each open handle to its component, so the message window can route the
 * dispatcher's trigger messages back to the right object. Setters store a property and, when the
 * port is open, push it to the device at once. After an open, AfterOpen replays every property
 * with force_ set, so values chosen while the port was closed take effect. Closing dumps the trace
 * and log, saves the triggers for the next open and clears the table entry. Registered users are
 * notified of each open and close, newest first.
 */
#include "comm/com_port.h"

#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "comm/trace_log.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;

// A port user's window answers the open and close notices at once; this only bounds a hung one.
constexpr auto kUserNoticeTimeout = 10000ms;

// Ports is indexed by handle from 1 to kComPortTableSize, so slot 0 stays unused; ExceptionHandler
// serves every component.
struct ComPortTable {
  std::mutex Mutex;
  std::array<TCustomComPort*, kComPortTableSize + 1> Ports{};
  std::function<void(const std::exception&)> ExceptionHandler;
};

// A function-local static, so the table is built on first use whatever the static initialisation
// order.
ComPortTable& Table() {
  static ComPortTable table;
  return table;
}

void SetTableEntry(PortHandle port, TCustomComPort* component) {
  // Handles outside the table are ignored instead of being written past its end.
  if (port < 1 || port > kComPortTableSize) return;
  auto& table = Table();
  std::scoped_lock lock(table.Mutex);
  table.Ports[static_cast<std::size_t>(port)] = component;
}

// Goes through unsigned char, because passing a negative char to toupper is undefined.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

TCustomComPort* ComPortOfHandle(PortHandle port) {
  if (port < 1 || port > kComPortTableSize) return nullptr;
  auto& table = Table();
  std::scoped_lock lock(table.Mutex);
  return table.Ports[static_cast<std::size_t>(port)];
}

void SetComponentExceptionHandler(std::function<void(const std::exception&)> handler) {
  auto& table = Table();
  std::scoped_lock lock(table.Mutex);
  table.ExceptionHandler = std::move(handler);
}

std::string AccessDeniedMessage(const std::string& device) {
  return "Access to " + device +
         " was denied: this user account needs permission to use the device (on Debian, membership of "
         "the group \"dialout\"; log in again after joining it)";
}

// Searches depth first: each child's own children are searched before the next sibling, and the
// first port found is returned.
TCustomComPort* SearchComPort(const TComponent* owner) {
  const auto* container = dynamic_cast<const TComponentContainer*>(owner);
  if (!container) return nullptr;
  for (TComponent* component : container->Components()) {
    if (auto* port = dynamic_cast<TCustomComPort*>(component)) return port;
    if (auto* found = SearchComPort(component)) return found;
  }
  return nullptr;
}

// -----------------------------------------------------------------------------------------------

TCustomComPort::TCustomComPort() {
  // The default hook installs the serial layer, so dlOther opens as dlWin32 does unless the hook
  // is replaced.
  DeviceLayerHook = [] { InstallDeviceLayer(SerialDeviceLayer()); };
}

TCustomComPort::~TCustomComPort() {
  try {
    ClosePortComponent();
  } catch (const std::exception&) {
    // A trace or log that cannot be written must not keep the port open past its component.
  }
}

PortHandle TCustomComPort::Handle() {
  // While loading, or with auto-open off, a closed port's handle is returned as it is, which is 0
  // after a close.
  if (!Loading && !isOpen_ && autoOpen_) SetOpen(true);
  return handle_;
}

PortHandle TCustomComPort::ComHandle() { return Handle(); }

void TCustomComPort::SetDeviceLayer(TDeviceLayer value) {
  // The layer changes only while the port is closed; values other than the three listed are
  // ignored.
  if (isOpen_ || value == deviceLayer_) return;
  if (value != dlNone && value != dlWin32 && value != dlOther) return;
  deviceLayer_ = value;
  DeviceLayerChanged();
}

void TCustomComPort::SetComNumber(int value) {
  if (value == comNumber_ && !force_) return;
  // While the port is closed, the number is only stored and used at the next open.
  if (!isOpen_) {
    comNumber_ = value;
    return;
  }
  // Reopen on the new device with the same triggers, so that handles held elsewhere stay valid.
  const TTraceLogState tracing = tracing_;
  const TTraceLogState logging = logging_;
  std::exception_ptr failure;  // a trace that could not be written is reported after the reopen
  try {
    ClosePortComponent();
  } catch (...) {
    failure = std::current_exception();
  }
  // The new number is set only after the close, so the close still dumps records and saves
  // triggers for the old device; a failed close does not stop the reopen.
  comNumber_ = value;
  SetOpen(true);
  // Closing turned both records off; the states taken before the close are restored on the new
  // handle.
  SetTracing(tracing);
  SetLogging(logging);
  if (failure) std::rethrow_exception(failure);
}

void TCustomComPort::SetBaud(std::int32_t value) {
  if (!Applies(value != baud_)) return;
  baud_ = value;
  // SetLine gets the new baud and keep-markers for the rest, so only the baud changes on the
  // device.
  if (isOpen_) Check(SetLine(handle_, value, kKeepParity, kKeepDataBits, kKeepStopBits));
}

void TCustomComPort::SetParity(TParity value) {
  if (!Applies(value != parity_)) return;
  parity_ = value;
  if (isOpen_) Check(SetLine(handle_, kKeepBaud, value, kKeepDataBits, kKeepStopBits));
}

void TCustomComPort::SetDataBits(int value) {
  if (!Applies(value != dataBits_)) return;
  dataBits_ = value;
  if (isOpen_) Check(SetLine(handle_, kKeepBaud, kKeepParity, value, kKeepStopBits));
}

void TCustomComPort::SetStopBits(int value) {
  if (!Applies(value != stopBits_)) return;
  stopBits_ = value;
  if (isOpen_) Check(SetLine(handle_, kKeepBaud, kKeepParity, kKeepDataBits, value));
}

void TCustomComPort::SetInSize(int value) {
  if (!Applies(value != inSize_)) return;
  inSize_ = value;
  // Both sizes are passed together, so changing either one resizes both queues with their current
  // values.
  if (isOpen_) Check(SetupQueues(handle_, inSize_, outSize_));
}

void TCustomComPort::SetOutSize(int value) {
  if (!Applies(value != outSize_)) return;
  outSize_ = value;
  if (isOpen_) Check(SetupQueues(handle_, inSize_, outSize_));
}

void TCustomComPort::SetDispatcherMode(TDispatcherMode value) {
  // Accepted only while closed and only as dNone or dWin32, because the mode is passed to
  // OpenPort.
  if (isOpen_ || (value != dNone && value != dWin32)) return;
  dispatcherMode_ = value;
}

void TCustomComPort::SetOpen(bool value) {
  // While loading, the request is only remembered; Loaded performs the open once loading ends.
  if (Loading) {
    open_ = value;
    openRequested_ = value;
    return;
  }
  // Asking for the current state just brings open_ back in line with isOpen_.
  if (value == isOpen_) {
    open_ = isOpen_;
    return;
  }
  if (value) {
    // tmOn attaches to an existing handle instead of opening a device by name.
    if (tapiMode_ == tmOn) {
      AttachOpen();
    } else {
      NormalOpen();
    }
  } else {
    ClosePortComponent();
  }
}

// Called when loading ends: an open requested during loading happens here.
void TCustomComPort::Loaded() {
  Loading = false;
  if (openRequested_) {
    openRequested_ = false;
    // open_ stays false unless the open succeeds, since only AfterOpen sets it to true.
    open_ = false;
    SetOpen(true);
  }
}

void TCustomComPort::SetDTR(bool value) {
  if (!Applies(value != dtr_)) return;
  dtr_ = value;
  if (isOpen_) Check(SetDtr(handle_, value));
}

void TCustomComPort::SetRTS(bool value) {
  if (!Applies(value != rts_)) return;
  rts_ = value;
  if (isOpen_) Check(SetRts(handle_, value));
}

// The thresholds that flow control needs: with no level set (or one beyond the queue), the
// given fractions of the receive queue.
void TCustomComPort::SetHWFlowOptions(THWFlowOptionSet value) {
  if (!Applies(value != hwFlowOptions_)) return;
  int bits = 0;
  // The four options map to bits 1, 2, 4 and 8 for the port layer: DTR with CTS required gives 9.
  if (value & HWFlow({hwfUseDTR})) bits |= 1;
  if (value & HWFlow({hwfUseRTS})) bits |= 2;
  if (value & HWFlow({hwfRequireDSR})) bits |= 4;
  if (value & HWFlow({hwfRequireCTS})) bits |= 8;
  if (bits != 0) {
    // With inSize_ 4096 and no levels set, flow stops at 3686 bytes (9/10) and resumes at 409
    // (1/10).
    if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = inSize_ * 9 / 10;
    if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = inSize_ / 10;
  }
  // No bits clears hardware flow on the device; the option set is stored only after the device has
  // accepted it, so a refusal leaves the old value.
  if (isOpen_) Check(bits != 0 ? SetHwFlow(handle_, bufferFull_, bufferResume_, bits) : ClearHwFlow(handle_));
  hwFlowOptions_ = value;
}

void TCustomComPort::SetSWFlowOptions(TSWFlowOptions value) {
  if (!Applies(value != swFlowOptions_)) return;
  static constexpr int kBits[] = {0, 2, 1, 3};
  const int bits = kBits[value];
  if (bits != 0) {
    // Software flow uses wider margins: with inSize_ 4096, flow stops at 3072 and resumes at 1024.
    if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = inSize_ * 3 / 4;
    if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = inSize_ / 4;
  }
  if (isOpen_) Check(bits != 0 ? SetSwFlow(handle_, bufferFull_, bufferResume_, bits) : ClearSwFlow(handle_));
  swFlowOptions_ = value;
}

void TCustomComPort::ApplyFlowThresholds(THWFlowOptionSet hw, TSWFlowOptions sw) {
  // force_ is saved and restored, even when a setter throws, so a caller that had force_ set keeps
  // it.
  const bool force = force_;
  force_ = true;
  try {
    SetHWFlowOptions(hw);
    SetSWFlowOptions(sw);
  } catch (...) {
    force_ = force;
    throw;
  }
  force_ = force;
}

void TCustomComPort::SetBufferFull(int value) {
  if (!Applies(value != bufferFull_)) return;
  bufferFull_ = value > inSize_ ? value * 9 / 10 : value;
  // Both flow setters run again with force_ set, to pass the new level on.
  ApplyFlowThresholds(hwFlowOptions_, swFlowOptions_);
}

void TCustomComPort::SetBufferResume(int value) {
  if (!Applies(value != bufferResume_)) return;
  bufferResume_ = value > bufferFull_ ? bufferFull_ / 10 : value;
  ApplyFlowThresholds(hwFlowOptions_, swFlowOptions_);
}

void TCustomComPort::SetXOnChar(char value) {
  if (!Applies(value != xOnChar_)) return;
  xOnChar_ = value;
  if (isOpen_) Check(SetFlowChars(handle_, xOnChar_, xOffChar_));
}

void TCustomComPort::SetXOffChar(char value) {
  if (!Applies(value != xOffChar_)) return;
  xOffChar_ = value;
  if (isOpen_) Check(SetFlowChars(handle_, xOnChar_, xOffChar_));
}

namespace {

// The port operations behind one of the two records, so that tracing and logging share the
// rules of their states.
struct RecordOps {
  int (*Start)(PortHandle, int);
  int (*Clear)(PortHandle);
  int (*Pause)(PortHandle);
  int (*Resume)(PortHandle);
  int (*Stop)(PortHandle);
  int (*Write)(PortHandle, const std::string&, bool, bool);
};

// Both tables hold their functions in the same order, so ApplyRecordState treats trace and log
// alike.
constexpr RecordOps kTraceOps{StartTrace, ClearTrace, PauseTrace, ResumeTrace, StopTrace, WriteTrace};
constexpr RecordOps kLogOps{StartLog, ClearLog, PauseLog, ResumeLog, StopLog, WriteLog};

// Moves an open port's record to a new state; the state is updated before a write that may
// raise, so a failed dump still leaves the record off.
void ApplyRecordState(const TComponent* component, const RecordOps& ops, PortHandle port, TTraceLogState& state,
                      TTraceLogState value, int size, const std::string& name, bool hex) {
  // A record is active when on or paused; only then does the port hold a record to stop, clear or
  // write.
  const bool active = state == tlOn || state == tlPause;
  switch (value) {
    case tlOff:
      if (active) ops.Stop(port);
      state = tlOff;
      break;
    case tlOn:
      // A paused record resumes with its contents; otherwise a new one starts at the given size.
      if (state == tlPause) {
        ops.Resume(port);
      } else {
        CheckException(component, ops.Start(port, size));
      }
      state = tlOn;
      break;
    case tlDump:
    case tlAppend:
      state = tlOff;
      if (active) {
        // A paused record is resumed before writing; tlAppend adds to the file named, while tlDump
        // writes with append false.
        ops.Resume(port);
        CheckException(component, ops.Write(port, name, value == tlAppend, hex));
      }
      break;
    case tlClear:
      // Clearing keeps the state, so a cleared record goes on recording.
      if (active) ops.Clear(port);
      break;
    case tlPause:
      if (state == tlOn) ops.Pause(port);
      state = tlPause;
      break;
  }
}

// A new size while active: the record starts again empty; a paused one ends.
void ResizeRecord(const TComponent* component, const RecordOps& ops, PortHandle port, TTraceLogState& state,
                  int size) {
  // An active record is stopped and started again at the new size, so its contents are lost.
  if (state == tlOn) {
    ops.Stop(port);
    CheckException(component, ops.Start(port, size));
  } else if (state == tlPause) {
    ops.Stop(port);
    state = tlOff;
  }
}

}  // namespace

void TCustomComPort::SetTracing(TTraceLogState value) {
  if (!Applies(value != tracing_)) return;
  if (!isOpen_) {
    // While closed only on or off is kept: pause, dump, append and clear all need an open record,
    // so they store off.
    tracing_ = value == tlOn ? tlOn : tlOff;
    return;
  }
  ApplyRecordState(this, kTraceOps, handle_, tracing_, value, traceSize_, traceName_, traceHex_);
}

void TCustomComPort::SetTraceSize(int value) {
  // The size is capped before the comparison, so any value above kMaxTraceEntries counts as the
  // maximum.
  value = std::min(value, kMaxTraceEntries);
  if (!Applies(value != traceSize_)) return;
  traceSize_ = value;
  if (isOpen_) ResizeRecord(this, kTraceOps, handle_, tracing_, traceSize_);
}

void TCustomComPort::SetLogging(TTraceLogState value) {
  if (!Applies(value != logging_)) return;
  if (!isOpen_) {
    logging_ = value == tlOn ? tlOn : tlOff;
    return;
  }
  ApplyRecordState(this, kLogOps, handle_, logging_, value, logSize_, logName_, logHex_);
}

void TCustomComPort::SetLogSize(int value) {
  // Capped first as well, at kMaxLogSize.
  value = std::min(value, kMaxLogSize);
  if (!Applies(value != logSize_)) return;
  logSize_ = value;
  if (isOpen_) ResizeRecord(this, kLogOps, handle_, logging_, logSize_);
}

void TCustomComPort::SetUseMSRShadow(bool value) {
  if (!Applies(value != useMSRShadow_)) return;
  useMSRShadow_ = value;
  if (isOpen_) Check(SetOptionBits(handle_, kOptionMsrShadow, value));
}

void TCustomComPort::SetUseEventWord(bool value) {
  if (!Applies(value != useEventWord_)) return;
  useEventWord_ = value;
  if (isOpen_) Check(SetOptionBits(handle_, kOptionEventWord, value));
}

void TCustomComPort::SetReadInEvents(bool value) {
  if (!Applies(value != readInEvents_)) return;
  readInEvents_ = value;
  if (isOpen_) Check(SetOptionBits(handle_, kOptionReadInEvents, value));
}

void TCustomComPort::SetTriggerLength(int value) {
  if (!Applies(value != triggerLength_)) return;
  triggerLength_ = value;
  if (isOpen_) Check(SetAvailTriggerLength(handle_, value));
}

void TCustomComPort::SetCommNotificationLevel(int value) {
  // The three-thread dispatcher has no notification level; the value is only kept.
  commNotificationLevel_ = value;
}

// -----------------------------------------------------------------------------------------------
// Opening and closing.

void TCustomComPort::InitDeviceLayer() {
  switch (deviceLayer_) {
    case dlWin32: InstallDeviceLayer(SerialDeviceLayer()); break;
    case dlOther:
      // dlOther uses DeviceLayerHook when one is set; without a hook it falls through to
      // ecNullApi, as every other layer value does.
      if (DeviceLayerHook) {
        DeviceLayerHook();
        break;
      }
      [[fallthrough]];
    default: Check(ecNullApi);
  }
}

void TCustomComPort::ValidatePort() {
  // A COM number of 0 with no path means no port was chosen.
  if (comNumber_ == 0 && devicePath_.empty()) {
    Check(ecNoPortSelected);
  }
}

int TCustomComPort::OpenDevice(PortHandle& handle) {
  // A device path takes precedence over the COM number, which is looked up in the ports table.
  const std::string name = devicePath_.empty() ? ports_.DeviceFor(comNumber_) : devicePath_;
  if (name.empty()) return ecBadId;
  return OpenPort(handle, dispatcherMode_, name, -1, outSize_, inSize_, stopBits_, dataBits_, parity_, baud_);
}

void TCustomComPort::CheckDeviceGone() {
  if (!isOpen_) return;
  const int lost = PortDeviceError(handle_);
  // A non-negative value means the device is still there.
  if (lost >= 0) return;
  const std::string device = devicePath_.empty() ? ports_.DeviceFor(comNumber_) : devicePath_;
  // The code is ecDeviceRead negated, as CheckOpenResult does for a denied access.
  throw EInOutError("The device " + device + " has gone away: it was unplugged, switched off or hung up",
                    -ecDeviceRead);
}

void TCustomComPort::CheckOpenResult(int result, PortHandle handle) {
  // Device-layer codes are mapped onto the port codes that OpenProblem puts in words: in use
  // becomes ecAlreadyOpen, a missing file or path becomes ecBadId.
  if (result == -deInUse) result = ecAlreadyOpen;
  if (result == ecFileNotFound || result == ecPathNotFound) result = ecBadId;
  if (result == -deNoAccess) {
    const std::string device = devicePath_.empty() ? ports_.DeviceFor(comNumber_) : devicePath_;
    throw EInOutError(AccessDeniedMessage(device), -ecFileAccessDenied);
  }
  // A zero result with a handle outside 1..kComPortTableSize is still a failure (ecBadHandle),
  // because such a handle cannot be put in the table.
  if (result != 0 || handle <= 0 || handle > kComPortTableSize) Check(result != 0 ? result : ecBadHandle);
}

void TCustomComPort::NormalOpen() {
  // Runs first, so a port with neither number nor path fails before any device layer is installed.
  ValidatePort();
  InitDeviceLayer();
  PortHandle handle = 0;
  const int result = OpenDevice(handle);
  CheckOpenResult(result, handle);
  AfterOpen(handle);
}

void TCustomComPort::AttachOpen() {
  InitDeviceLayer();
  PortHandle handle = 0;
  const int result =
      OpenPort(handle, dispatcherMode_, "", AttachHandle, outSize_, inSize_, stopBits_, dataBits_, parity_, baud_);
  CheckOpenResult(result, handle);
  LineParams line;
  // An attached handle's line settings are read back so the properties match the device; if the
  // read fails, the stored values stay.
  if (GetLine(handle, line) == 0) {
    baud_ = line.Baud;
    parity_ = static_cast<TParity>(line.Parity);
    dataBits_ = line.DataBits;
    stopBits_ = line.StopBits;
  }
  AfterOpen(handle);
}

void TCustomComPort::ApplyProperties() {
  // force_ makes each setter apply its stored value to the device even though it equals the field.
  force_ = true;
  SetTracing(tracing_);
  SetLogging(logging_);
  SetHWFlowOptions(hwFlowOptions_);
  SetSWFlowOptions(swFlowOptions_);
  SetXOnChar(xOnChar_);
  SetXOffChar(xOffChar_);
  SetTriggerLength(triggerLength_);
  SetDTR(dtr_);
  if (deviceLayer_ != dlFossil) SetRTS(rts_);
  SetUseMSRShadow(useMSRShadow_);
  SetReadInEvents(readInEvents_);
  SetUseEventWord(useEventWord_);
  SetCommNotificationLevel(commNotificationLevel_);
  force_ = false;
}

void TCustomComPort::AfterOpen(PortHandle handle) {
  // isOpen_ and handle_ are set before ApplyProperties, because each setter talks to the device
  // only when isOpen_ is true.
  isOpen_ = true;
  handle_ = handle;
  try {
    ApplyProperties();
  } catch (...) {
    // A property the port refuses leaves no half-open port behind.
    force_ = false;
    ClosePort(handle);
    isOpen_ = false;
    handle_ = 0;
    // Any state other than on goes back to off, as the setters store it while closed; on is kept
    // for the next open.
    if (tracing_ != tlOn) tracing_ = tlOff;
    if (logging_ != tlOn) logging_ = tlOff;
    throw;
  }
  open_ = true;
  // The table entry is added only after the properties succeed, so WindowProc never finds a port
  // whose open failed.
  SetTableEntry(handle, this);
  window_ = std::make_unique<MessageWindow>([this](const Message& message) { return WindowProc(message); });
  // The trigger handler is attached after the table entry, so its messages can be routed to this
  // component.
  AddTriggerHandler(handle, window_->Handle(), nullptr, true);
  if (triggersSaved_) {
    triggersSaved_ = false;
    // Triggers saved at the last close are restored once, onto the new handle.
    RestoreTriggers(handle, savedTriggers_);
  }
  NotifyUsers(true);
  if (OnPortOpened) OnPortOpened(*this);
}

void TCustomComPort::NotifyUsers(bool opening) {
  // A copy is iterated, newest user first, so a user that registers or deregisters while being
  // notified does not disturb the loop.
  const auto users = users_;
  for (auto it = users.rbegin(); it != users.rend(); ++it) {
    if (it->Window != 0) {
      // The wait is bounded: a window that never answers holds up the open or close for at most
      // kUserNoticeTimeout, 10 s.
      SendWindowMessage(it->Window, opening ? MsgPortOpen : MsgPortClose, 0, 0, kUserNoticeTimeout);
    } else if (it->Callback) {
      it->Callback(*this, opening);
    }
  }
}

void TCustomComPort::ClosePortComponent() {
  if (!isOpen_) {
    open_ = false;
    return;
  }
  // Users are told before anything is closed, while the port can still be used.
  NotifyUsers(false);
  if (OnPortClosing) OnPortClosing(*this);
  // The files are written first; a file that cannot be written is reported once the port is
  // closed, so that it never keeps the port open.
  std::exception_ptr failure;
  try {
    SetTracing(tlDump);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    SetLogging(tlDump);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  tracing_ = tlOff;
  logging_ = tlOff;
  // Triggers are saved so the next open, possibly on another device, gets them back.
  if (SaveTriggers(handle_, savedTriggers_) == 0) triggersSaved_ = true;
  if (window_) {
    // The message window is detached while the handle is still open.
    RemoveTriggerHandler(handle_, window_->Handle(), nullptr);
    window_.reset();
  }
  ClosePort(handle_);
  SetTableEntry(handle_, nullptr);
  isOpen_ = false;
  handle_ = 0;
  open_ = false;
  if (failure) std::rethrow_exception(failure);
}

int TCustomComPort::RegisterUser(WindowHandle window) {
  users_.push_back(PortUser{nextUserId_, window, nullptr});
  // Ids go up by one from nextUserId_ and are not reused within this component.
  return nextUserId_++;
}

int TCustomComPort::RegisterUserCallback(TPortCallback callback) {
  users_.push_back(PortUser{nextUserId_, 0, std::move(callback)});
  return nextUserId_++;
}

void TCustomComPort::DeregisterUser(int id) {
  // Removing an unknown id does nothing.
  std::erase_if(users_, [id](const PortUser& user) { return user.Id == id; });
}

// -----------------------------------------------------------------------------------------------
// Messages from the dispatcher.

std::intptr_t TCustomComPort::WindowProc(const Message& message) {
  // lParam carries the port handle in its high 16 bits and trigger data in its low 16: 0x00030040
  // is port 3, data 0x40.
  const PortHandle port = static_cast<PortHandle>((static_cast<std::uint32_t>(message.lParam) >> 16) & 0xFFFF);
  TCustomComPort* component = ComPortOfHandle(port);
  // Messages for a handle no longer in the table are dropped.
  if (!component) return 0;
  const auto wParam = static_cast<std::uint16_t>(message.wParam);
  const auto data = static_cast<std::uint16_t>(message.lParam & 0xFFFF);
  try {
    switch (message.msg) {
      case MsgTriggerAvail:
        // For the available-data trigger, wParam serves as both the trigger handle and the count.
        component->TriggerEvent(MsgTriggerAvail, wParam, wParam);
        component->TriggerAvail(wParam);
        break;
      case MsgTriggerData:
        component->TriggerEvent(MsgTriggerData, wParam, data);
        component->TriggerData(wParam);
        break;
      case MsgTriggerTimer:
        component->TriggerEvent(MsgTriggerTimer, wParam, data);
        component->TriggerTimer(wParam);
        break;
      case MsgTriggerStatus:
        component->TriggerEvent(MsgTriggerStatus, wParam, data);
        component->TriggerStatus(wParam);
        switch (StatusTriggerSubtype(port, wParam)) {
          case stModem: component->TriggerModemStatus(); break;
          case stLine: {
            const int error = GetLineError(port);
            const bool lineBreak = CheckLineBreak(port) == 1;
            // A negative line error is passed on as 0.
            component->TriggerLineError(static_cast<std::uint16_t>(std::max(error, 0)), lineBreak);
            break;
          }
          case stOutFree: component->TriggerOutbuffFree(); break;
          case stOutUsed: component->TriggerOutbuffUsed(); break;
          case stOutSent: component->TriggerOutSent(); break;
          default: break;
        }
        break;
      default: break;
    }
  } catch (const std::exception& error) {
    // The handler is copied under the lock and called after the lock is released, so a handler
    // that installs a new handler does not deadlock on the mutex.
    std::function<void(const std::exception&)> handler;
    {
      auto& table = Table();
      std::scoped_lock lock(table.Mutex);
      handler = table.ExceptionHandler;
    }
    if (handler) handler(error);
  }
  return 0;
}

void TCustomComPort::TriggerEvent(std::uint16_t msg, std::uint16_t triggerHandle, std::uint16_t data) {
  if (OnTrigger) OnTrigger(*this, msg, triggerHandle, data);
}
void TCustomComPort::TriggerAvail(std::uint16_t count) {
  if (OnTriggerAvail) OnTriggerAvail(*this, count);
}
void TCustomComPort::TriggerData(std::uint16_t triggerHandle) {
  if (OnTriggerData) OnTriggerData(*this, triggerHandle);
}
void TCustomComPort::TriggerStatus(std::uint16_t triggerHandle) {
  if (OnTriggerStatus) OnTriggerStatus(*this, triggerHandle);
}
void TCustomComPort::TriggerTimer(std::uint16_t triggerHandle) {
  if (OnTriggerTimer) OnTriggerTimer(*this, triggerHandle);
}
void TCustomComPort::TriggerLineError(std::uint16_t error, bool lineBreak) {
  if (OnTriggerLineError) OnTriggerLineError(*this, error, lineBreak);
}
void TCustomComPort::TriggerModemStatus() {
  if (OnTriggerModemStatus) OnTriggerModemStatus(*this);
}
void TCustomComPort::TriggerOutbuffFree() {
  if (OnTriggerOutbuffFree) OnTriggerOutbuffFree(*this);
}
void TCustomComPort::TriggerOutbuffUsed() {
  if (OnTriggerOutbuffUsed) OnTriggerOutbuffUsed(*this);
}
void TCustomComPort::TriggerOutSent() {
  if (OnTriggerOutSent) OnTriggerOutSent(*this);
}
void TCustomComPort::WaitChar(char c) {
  if (OnWaitChar) OnWaitChar(*this, c);
}

// -----------------------------------------------------------------------------------------------
// Operations.

void TCustomComPort::PutString(const std::string& s) { Check(quillon::PutString(Handle(), s)); }

void TCustomComPort::PutBlock(const void* data, int count) { Check(quillon::PutBlock(Handle(), data, count)); }

char TCustomComPort::GetChar() {
  std::uint8_t c = 0;
  Check(quillon::GetChar(Handle(), c));
  return static_cast<char>(c);
}

bool TCustomComPort::CharReady() { return quillon::CharReady(Handle()) == 1; }

int TCustomComPort::InBuffUsed() { return Check(quillon::InBuffUsed(Handle())); }
int TCustomComPort::OutBuffUsed() { return Check(quillon::OutBuffUsed(Handle())); }
int TCustomComPort::OutBuffFree() { return Check(quillon::OutBuffFree(Handle())); }
void TCustomComPort::FlushInBuffer() { Check(quillon::FlushInBuffer(Handle())); }
void TCustomComPort::FlushOutBuffer() { Check(quillon::FlushOutBuffer(Handle())); }

void TCustomComPort::ProcessCommunications() { quillon::ProcessCommunications(Handle()); }

// The restart rule is the simple one: after a mismatch the match starts again only at the
// mismatching byte, so a match that overlaps a failed partial match by more than one byte is
// missed (AAB is not found in AAAB). Callers wait for modem answers, for which it never matters.
bool TCustomComPort::WaitForString(const std::string& s, Tick timeout, bool yield, bool ignoreCase) {
  // An empty string matches at once, without reading the port.
  if (s.empty()) return true;
  const PortHandle port = Handle();
  bool wasBusy = false;
  // The dispatcher's handler is marked busy while this loop reads the port itself; wasBusy records
  // whether it already was, so only the call that set the mark clears it.
  Check(SetHandlerBusy(port, wasBusy, true));
  EventTimer timer;
  StartTimer(timer, timeout);
  auto same = [ignoreCase](char a, char b) { return ignoreCase ? Upper(a) == Upper(b) : a == b; };
  MessageLoop* loop = yield ? MessageLoop::Current() : nullptr;
  std::size_t matched = 0;
  bool found = false;
  try {
    for (;;) {
      if (quillon::CharReady(port) == 1) {
        std::uint8_t byte = 0;
        Check(quillon::GetChar(port, byte));
        const char c = static_cast<char>(byte);
        // matched counts the byte before it is compared: for s "OK" and input "OOK", the first O
        // gives 1, the second O misses s[1] but restarts at 1 because it equals s[0], and K
        // completes the match.
        ++matched;
        // Every byte read is reported through OnWaitChar, whether it matches or not.
        WaitChar(c);
        if (!same(c, s[matched - 1])) {
          matched = same(c, s[0]) ? 1 : 0;
        } else if (matched == s.size()) {
          found = true;
          break;
        }
        continue;
      }
      // Between bytes the loop checks a lost device, a stop signal, the timeout and a posted quit,
      // in that order; the last two end the wait with false.
      CheckDeviceGone();
      // A stop signal raises ecCancelRequested as an error instead of returning false.
      if (PortStopRequested() != 0) Check(ecCancelRequested);
      if (TimerExpired(timer)) break;
      if (loop && loop->QuitPosted()) break;
      // Nothing waiting: give the line a moment instead of spinning on it.
      if (loop) {
        loop->PumpMessages();
        loop->WaitAndProcess(std::chrono::steady_clock::now() + 2ms);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  } catch (...) {
    // On an exception the busy mark is also cleared, when this call set it, before the exception
    // propagates.
    if (!wasBusy) SetHandlerBusy(port, wasBusy, false);
    throw;
  }
  if (!wasBusy) {
    bool ignored;
    SetHandlerBusy(port, ignored, false);
  }
  return found;
}

}  // namespace quillon
