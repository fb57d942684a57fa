// The dispatcher: for every open port a record with the device, a receive ring and an output
// ring, three threads (line events, dispatch, output) and a small set of triggers through which
// the rest of the program waits for received bytes, time-outs and line changes.
//
// Every operation takes a port handle (1 to 50) and returns 0 (or a value) or a negative code;
// a handle that is not an open port gives -1001.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "comm/device_layer.h"
#include "platform/message_loop.h"
#include "platform/ticks.h"

namespace quillon {

using PortHandle = int;
using TriggerHandle = int;

inline constexpr int kMaxPorts = 50;
inline constexpr int kReceiveRingSize = 8192;
inline constexpr int kOutputTimeoutMs = 60000;

// Trigger messages: wParam the trigger handle (the byte count for avail), lParam the port
// handle in the high word and the data in the low word.
inline constexpr std::uint32_t MsgTriggerAvail = 0x7E01;
inline constexpr std::uint32_t MsgTriggerData = 0x7E02;
inline constexpr std::uint32_t MsgTriggerTimer = 0x7E03;
inline constexpr std::uint32_t MsgTriggerStatus = 0x7E04;

inline constexpr TriggerHandle kAvailTrigger = 1;
inline constexpr int kTriggerHandles = 40;  // handles 2 to 41
inline constexpr int kTimerSlots = 10;
inline constexpr int kDataSlots = 20;
inline constexpr int kStatusSlots = 10;
inline constexpr int kMatchCounters = 22;  // also the longest data trigger
inline constexpr int kUserSlots = 10;

// Status trigger subtypes.
inline constexpr int stModem = 1;
inline constexpr int stLine = 2;
inline constexpr int stOutFree = 3;
inline constexpr int stOutUsed = 4;
inline constexpr int stOutSent = 5;

// Option bits of a port.
inline constexpr int kOptionMsrShadow = 2;
inline constexpr int kOptionReadInEvents = 4;  // handlers of avail and data events consume at once
inline constexpr int kOptionEventWord = 16;

// Trigger kinds of the handle table.
inline constexpr std::uint8_t tkTimer = 2;
inline constexpr std::uint8_t tkData = 3;
inline constexpr std::uint8_t tkStatus = 4;

struct TriggerHandleEntry {
  std::uint8_t Kind = 0;  // 0 free
  std::uint8_t Slot = 0;
};

struct TimerTriggerSlot {
  std::uint16_t Handle = 0;
  EventTimer Timer;
  Tick Duration = 0;
  std::int64_t DueMs = 0;  // an armed timer fires once the program's time (ClockMs) is past it
  bool Allocated = false;
  bool Armed = false;
};

struct DataTriggerSlot {
  std::uint16_t Handle = 0;
  std::uint8_t Length = 0;  // 0: free
  std::array<std::uint16_t, kMatchCounters> State{};
  bool Matched = false;
  bool IgnoreCase = false;
  std::array<char, 24> Text{};
};

struct StatusTriggerSlot {
  std::uint16_t Handle = 0;
  std::uint8_t Subtype = 0;
  bool Armed = false;
  std::uint16_t Value = 0;
};

// The triggers of a port, as SaveTriggers and RestoreTriggers carry them across a reopen.
struct TriggerTables {
  std::uint16_t AvailLength = 0;
  std::array<TriggerHandleEntry, kTriggerHandles> Handles{};
  std::array<TimerTriggerSlot, kTimerSlots> Timers{};
  std::array<DataTriggerSlot, kDataSlots> Data{};
  std::array<StatusTriggerSlot, kStatusSlots> Status{};
};

// Feeds one received byte to a data trigger; true when it completes the match (the counters
// are then cleared). At most one new partial match starts per byte.
bool FeedDataTrigger(DataTriggerSlot& slot, std::uint8_t c);

// A procedure handler, called on the dispatch thread with the window field of its registration
// (0 for procedures), the message, wParam and lParam; its return is ignored.
using TriggerProc = void (*)(WindowHandle window, std::uint16_t msg, std::uint16_t wParam, std::int32_t lParam);

// A port's error hook: given the code of a failing operation, returns the code to report.
using PortErrorHook = std::function<int(int code, PortHandle port)>;

// The device layer copied into every port opened from now on.
void InstallDeviceLayer(const DeviceLayerTable& table);

// Opening and closing. attach is a device handle to take over, or -1 to open name.
int OpenPort(PortHandle& port, int mode, const std::string& name, DeviceHandle attach, int outSize, int inSize,
             int stopBits, int dataBits, int parity, std::int32_t baud);
int ClosePort(PortHandle port);
int SaveTriggers(PortHandle port, TriggerTables& tables);
int RestoreTriggers(PortHandle port, const TriggerTables& tables);

// Receiving.
int GetChar(PortHandle port, std::uint8_t& c);
int CharReady(PortHandle port);  // 1, 0 or a code
int InBuffUsed(PortHandle port);
int FlushInBuffer(PortHandle port);

// Sending.
int PutBlock(PortHandle port, const void* data, int count);
int PutChar(PortHandle port, char c);
int PutString(PortHandle port, const std::string& s);
int OutBuffUsed(PortHandle port);
int OutBuffFree(PortHandle port);
int FlushOutBuffer(PortHandle port);

// Triggers.
int SetAvailTriggerLength(PortHandle port, int length);
int AddTimerTrigger(PortHandle port);
int AddStatusTrigger(PortHandle port, int subtype);
// Text of 1 to 22 bytes (-5002 when longer); stored upper-cased when case is ignored.
int AddDataTrigger(PortHandle port, const std::string& text, bool ignoreCase);
int SetTimerTrigger(PortHandle port, TriggerHandle trigger, Tick ticks, bool arm);
// Arms a timer for a number of milliseconds of the program's time, for waits shorter or finer
// than a tick (the gaps of T.30). The timer fires on time even while line events keep coming.
int SetTimerTriggerMs(PortHandle port, TriggerHandle trigger, std::int64_t ms);
int SetStatusTrigger(PortHandle port, TriggerHandle trigger, int value, bool arm);
int RemoveTrigger(PortHandle port, TriggerHandle trigger);
// The subtype of a status trigger, or -5003.
int StatusTriggerSubtype(PortHandle port, TriggerHandle trigger);
int AddTriggerHandler(PortHandle port, WindowHandle window, TriggerProc proc, bool passOn);
int RemoveTriggerHandler(PortHandle port, WindowHandle window, TriggerProc proc);

int SetUserSlot(PortHandle port, int index, void* pointer);
int GetUserSlot(PortHandle port, int index, void*& pointer);
int SetHandlerBusy(PortHandle port, bool& old, bool busy);
int ProcessCommunications(PortHandle port);
int SetOptionBits(PortHandle port, int bits, bool on);
int SetErrorHook(PortHandle port, PortErrorHook hook);
// Asks the device for new queue sizes; InSize becomes the reference of the flow thresholds, the
// output ring keeps its size until the port is reopened.
int SetupQueues(PortHandle port, int inSize, int outSize);

// Line and modem control.
inline constexpr std::int32_t kKeepBaud = 0;
inline constexpr int kKeepParity = 5;
inline constexpr int kKeepDataBits = 9;
inline constexpr int kKeepStopBits = 3;

struct LineParams {
  std::int32_t Baud = 0;
  int Parity = 0;
  int DataBits = 0;
  int StopBits = 0;  // 1 or 2
};

int SetLine(PortHandle port, std::int32_t baud, int parity, int dataBits, int stopBits);
int GetLine(PortHandle port, LineParams& params);
int SetDtr(PortHandle port, bool on);
int SetRts(PortHandle port, bool on);
int SetModem(PortHandle port, bool dtr, bool rts);
int SetHwFlow(PortHandle port, int full, int resume, int options);
int ClearHwFlow(PortHandle port);
int SetSwFlow(PortHandle port, int full, int resume, int options);
int ClearSwFlow(PortHandle port);
int SetFlowChars(PortHandle port, char xon, char xoff);
int GetModemStatus(PortHandle port, int keepMask);
int CheckDcd(PortHandle port);  // 1, 0 or a code
int GetLineError(PortHandle port);
int CheckLineBreak(PortHandle port);  // 1, 0 or a code
// The line settings block as the device holds it now.
int GetLineSettings(PortHandle port, LineSettings& settings);

// Tracing and the dispatch log.
int StartTrace(PortHandle port, int entries);
int ClearTrace(PortHandle port);
int PauseTrace(PortHandle port);
int ResumeTrace(PortHandle port);
int StopTrace(PortHandle port);
int WriteTrace(PortHandle port, const std::string& name, bool append, bool hex);
int StartLog(PortHandle port, int size);
int ClearLog(PortHandle port);
int PauseLog(PortHandle port);
int ResumeLog(PortHandle port);
int StopLog(PortHandle port);
int WriteLog(PortHandle port, const std::string& name, bool append, bool hex);

// 0 while the port's device works; once it has gone away (a modem unplugged or hung up, so that
// the device reports an error or a hang-up), the negative code of that failure. Bytes received
// before it stay readable.
int PortDeviceError(PortHandle port);

// How many passes the dispatch thread has made over a port since it opened, for tests and
// diagnostics that must know the dispatcher has looked at something and let it be.
struct DispatchPasses {
  std::uint64_t Idle = 0;    // passes that found no line event
  std::uint64_t Events = 0;  // passes that handled one
};
int GetDispatchPasses(PortHandle port, DispatchPasses& passes);

// The number of ports open now, for tests and diagnostics.
int OpenPortCount();

}  // namespace quillon
