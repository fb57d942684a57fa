// The serial port component: the property-driven shell through which the program talks to a fax
// modem. Every property is kept here and, while the port is open, pushed down to the port's
// record in the dispatcher; trigger messages reach the component's message window on the
// thread that created it (the user-interface thread) and become its events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device_layer.h"
#include "comm/dispatcher.h"
#include "errors/errors.h"
#include "platform/com_ports.h"
#include "platform/message_loop.h"

namespace quillon {

enum TDeviceLayer { dlNone, dlComm, dlFossil, dlWin32, dlWinsock, dlOther };
enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum TDispatcherMode { dNone, dTimer, dCommEvents, dAuto, dWin32 };
enum THWFlowOptions { hwfUseDTR, hwfUseRTS, hwfRequireDSR, hwfRequireCTS };
using THWFlowOptionSet = std::uint8_t;  // bit (1 << option) per member
constexpr THWFlowOptionSet HWFlow(std::initializer_list<THWFlowOptions> options) {
  THWFlowOptionSet set = 0;
  for (auto option : options) set = static_cast<THWFlowOptionSet>(set | (1u << option));
  return set;
}
enum TSWFlowOptions { swfNone, swfReceive, swfTransmit, swfBoth };
enum TTraceLogState { tlOff, tlOn, tlDump, tlAppend, tlClear, tlPause };
enum TTapiMode { tmNone, tmAuto, tmOn, tmOff };

// Told to the registered port users' windows when the port opens and closes.
inline constexpr std::uint32_t MsgPortOpen = 0x7E10;
inline constexpr std::uint32_t MsgPortClose = 0x7E11;

// The size of the global table of components by port handle.
inline constexpr int kComPortTableSize = 100;

class TCustomComPort;

// A component that owns others (a window's components): SearchComPort walks them in order.
class TComponentContainer {
 public:
  virtual ~TComponentContainer() = default;
  virtual std::vector<TComponent*> Components() const = 0;
};

// The first serial port component in a depth-first walk of the owner's components, or null.
TCustomComPort* SearchComPort(const TComponent* owner);

// The component whose port has the given handle, or null.
TCustomComPort* ComPortOfHandle(PortHandle port);

// Where an exception raised by an event handler of a component goes (the application shows it);
// without one it is dropped.
void SetComponentExceptionHandler(std::function<void(const std::exception&)> handler);

// The text of the refusal to open a device the user's account may not use.
std::string AccessDeniedMessage(const std::string& device);

class TCustomComPort : public TComponent {
 public:
  using TTriggerEvent = std::function<void(TCustomComPort& CP, std::uint16_t Msg, std::uint16_t TriggerHandle,
                                           std::uint16_t Data)>;
  using TTriggerAvailEvent = std::function<void(TCustomComPort& CP, std::uint16_t Count)>;
  using TTriggerHandleEvent = std::function<void(TCustomComPort& CP, std::uint16_t TriggerHandle)>;
  using TTriggerLineErrorEvent = std::function<void(TCustomComPort& CP, std::uint16_t Error, bool LineBreak)>;
  using TNotifyEvent = std::function<void(TCustomComPort& CP)>;
  using TWaitCharEvent = std::function<void(TCustomComPort& CP, char C)>;
  using TDeviceLayerHook = std::function<void()>;
  using TPortCallback = std::function<void(TCustomComPort& CP, bool Opening)>;

  TCustomComPort();
  ~TCustomComPort() override;
  TCustomComPort(const TCustomComPort&) = delete;
  TCustomComPort& operator=(const TCustomComPort&) = delete;

  // Properties.
  TDeviceLayer DeviceLayer() const { return deviceLayer_; }
  void SetDeviceLayer(TDeviceLayer value);
  int ComNumber() const { return comNumber_; }
  void SetComNumber(int value);
  std::int32_t Baud() const { return baud_; }
  void SetBaud(std::int32_t value);
  TParity Parity() const { return parity_; }
  void SetParity(TParity value);
  int DataBits() const { return dataBits_; }
  void SetDataBits(int value);
  int StopBits() const { return stopBits_; }
  void SetStopBits(int value);
  int InSize() const { return inSize_; }
  void SetInSize(int value);
  int OutSize() const { return outSize_; }
  void SetOutSize(int value);
  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool value) { autoOpen_ = value; }
  TDispatcherMode DispatcherMode() const { return dispatcherMode_; }
  void SetDispatcherMode(TDispatcherMode value);
  bool Open() const { return open_; }
  void SetOpen(bool value);
  bool DTR() const { return dtr_; }
  void SetDTR(bool value);
  bool RTS() const { return rts_; }
  void SetRTS(bool value);
  THWFlowOptionSet HWFlowOptions() const { return hwFlowOptions_; }
  void SetHWFlowOptions(THWFlowOptionSet value);
  TSWFlowOptions SWFlowOptions() const { return swFlowOptions_; }
  void SetSWFlowOptions(TSWFlowOptions value);
  char XOnChar() const { return xOnChar_; }
  void SetXOnChar(char value);
  char XOffChar() const { return xOffChar_; }
  void SetXOffChar(char value);
  int BufferFull() const { return bufferFull_; }
  void SetBufferFull(int value);
  int BufferResume() const { return bufferResume_; }
  void SetBufferResume(int value);
  TTraceLogState Tracing() const { return tracing_; }
  void SetTracing(TTraceLogState value);
  int TraceSize() const { return traceSize_; }
  void SetTraceSize(int value);
  const std::string& TraceName() const { return traceName_; }
  void SetTraceName(const std::string& value) { traceName_ = value; }
  bool TraceHex() const { return traceHex_; }
  void SetTraceHex(bool value) { traceHex_ = value; }
  TTraceLogState Logging() const { return logging_; }
  void SetLogging(TTraceLogState value);
  int LogSize() const { return logSize_; }
  void SetLogSize(int value);
  const std::string& LogName() const { return logName_; }
  void SetLogName(const std::string& value) { logName_ = value; }
  bool LogHex() const { return logHex_; }
  void SetLogHex(bool value) { logHex_ = value; }
  bool UseMSRShadow() const { return useMSRShadow_; }
  virtual void SetUseMSRShadow(bool value);
  bool UseEventWord() const { return useEventWord_; }
  void SetUseEventWord(bool value);
  bool ReadInEvents() const { return readInEvents_; }
  void SetReadInEvents(bool value);
  int TriggerLength() const { return triggerLength_; }
  void SetTriggerLength(int value);
  int CommNotificationLevel() const { return commNotificationLevel_; }
  void SetCommNotificationLevel(int value);
  TTapiMode TapiMode() const { return tapiMode_; }
  void SetTapiMode(TTapiMode value) { tapiMode_ = value; }
  std::int32_t Tag = 0;

  // Where the COM numbers lead (the settings' section "Ports").
  const ComPortMap& Ports() const { return ports_; }
  void SetPorts(const ComPortMap& ports) { ports_ = ports; }
  // A device path used instead of the COM number's device when set.
  const std::string& DevicePath() const { return devicePath_; }
  void SetDevicePath(const std::string& path) { devicePath_ = path; }
  // The device handle taken over by the attach open (TapiMode tmOn).
  DeviceHandle AttachHandle = -1;
  // Installs the device layer when DeviceLayer is dlOther; by default the serial device layer.
  TDeviceLayerHook DeviceLayerHook;

  // Events.
  TTriggerEvent OnTrigger;
  TTriggerAvailEvent OnTriggerAvail;
  TTriggerHandleEvent OnTriggerData;
  TTriggerHandleEvent OnTriggerStatus;
  TTriggerHandleEvent OnTriggerTimer;
  TTriggerLineErrorEvent OnTriggerLineError;
  TNotifyEvent OnTriggerModemStatus;
  TNotifyEvent OnTriggerOutbuffFree;
  TNotifyEvent OnTriggerOutbuffUsed;
  TNotifyEvent OnTriggerOutSent;
  TWaitCharEvent OnWaitChar;
  // Unpublished: after open and before close.
  std::function<void(TCustomComPort&)> OnPortOpened;
  std::function<void(TCustomComPort&)> OnPortClosing;

  // Operations; each opens the port first when AutoOpen says so.
  void PutString(const std::string& s);
  void PutBlock(const void* data, int count);
  char GetChar();
  bool CharReady();
  int InBuffUsed();
  int OutBuffUsed();
  int OutBuffFree();
  void FlushInBuffer();
  void FlushOutBuffer();
  // Waits up to timeout ticks for s in the received bytes; see the source for the restart rule.
  // Raises EInOutError (-161) as soon as the device goes away and ECommException (-6005) when
  // the program is asked to stop (PortStopRequested()), once the bytes received are read.
  bool WaitForString(const std::string& s, Tick timeout, bool yield, bool ignoreCase);
  // Raises EInOutError with a message that says so when the port's device has gone away.
  void CheckDeviceGone();
  virtual void ProcessCommunications();
  // The port handle for the dispatcher's operations (0 while closed).
  PortHandle ComHandle();

  // The port users told of open and close; the result identifies the registration.
  int RegisterUser(WindowHandle window);
  int RegisterUserCallback(TPortCallback callback);
  void DeregisterUser(int id);

  // Called by the owner when it has finished loading the stored properties.
  void Loaded();

 protected:
  virtual void InitDeviceLayer();
  virtual void DeviceLayerChanged() {}
  virtual int OpenDevice(PortHandle& handle);
  virtual void ValidatePort();
  virtual void TriggerEvent(std::uint16_t msg, std::uint16_t triggerHandle, std::uint16_t data);
  virtual void TriggerAvail(std::uint16_t count);
  virtual void TriggerData(std::uint16_t triggerHandle);
  virtual void TriggerStatus(std::uint16_t triggerHandle);
  virtual void TriggerTimer(std::uint16_t triggerHandle);
  virtual void TriggerLineError(std::uint16_t error, bool lineBreak);
  virtual void TriggerModemStatus();
  virtual void TriggerOutbuffFree();
  virtual void TriggerOutbuffUsed();
  virtual void TriggerOutSent();
  virtual void WaitChar(char c);
  virtual void ClosePortComponent();

 private:
  struct PortUser {
    int Id;
    WindowHandle Window;
    TPortCallback Callback;
  };

  PortHandle Handle();  // the auto-open rule
  void NormalOpen();
  void AttachOpen();
  void CheckOpenResult(int result, PortHandle handle);
  void AfterOpen(PortHandle handle);
  void ApplyProperties();
  void NotifyUsers(bool opening);
  std::intptr_t WindowProc(const Message& message);
  void ApplyFlowThresholds(THWFlowOptionSet hw, TSWFlowOptions sw);
  int Check(int code) { return CheckException(this, code); }
  bool Applies(bool changed) const { return changed || force_; }

  TDeviceLayer deviceLayer_ = dlWin32;
  int comNumber_ = 0;
  std::int32_t baud_ = 19200;
  TParity parity_ = pNone;
  int dataBits_ = 8;
  int stopBits_ = 1;
  int inSize_ = 4096;
  int outSize_ = 4096;
  bool autoOpen_ = true;
  TDispatcherMode dispatcherMode_ = dWin32;
  bool open_ = false;
  bool dtr_ = true;
  bool rts_ = true;
  THWFlowOptionSet hwFlowOptions_ = 0;
  TSWFlowOptions swFlowOptions_ = swfNone;
  char xOnChar_ = 17;
  char xOffChar_ = 19;
  int bufferFull_ = 0;
  int bufferResume_ = 0;
  TTraceLogState tracing_ = tlOff;
  int traceSize_ = 10000;
  std::string traceName_ = "ZEDU.TRC";
  bool traceHex_ = true;
  TTraceLogState logging_ = tlOff;
  int logSize_ = 10000;
  std::string logName_ = "ZEDU.LOG";
  bool logHex_ = true;
  bool useMSRShadow_ = true;
  bool useEventWord_ = true;
  bool readInEvents_ = false;
  int triggerLength_ = 1;
  int commNotificationLevel_ = 10;
  TTapiMode tapiMode_ = tmAuto;
  ComPortMap ports_;
  std::string devicePath_;

  std::vector<PortUser> users_;
  int nextUserId_ = 1;
  bool force_ = false;
  bool isOpen_ = false;
  bool openRequested_ = false;
  bool triggersSaved_ = false;
  TriggerTables savedTriggers_;
  std::unique_ptr<MessageWindow> window_;
  PortHandle handle_ = 0;
};

class TComPort : public TCustomComPort {
 public:
  using TCustomComPort::TCustomComPort;
};

}  // namespace quillon
