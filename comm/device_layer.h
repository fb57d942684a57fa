// The device layer: one table of operations through which every open port reaches its device.
//
// The dispatcher copies the installed table into each port at open and calls nothing else for
// the port's input and output, so a scripted device can stand in for a serial port in tests.
// The table keeps the order and results of the original serial interface (operations 0 to 18);
// the calls that the dispatcher's threads made on the device directly (waiting for line
// events, writing a chunk, reading the modem lines) are part of the table here as well, so that
// a replacement device sees every call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

namespace quillon {

using DeviceHandle = int;  // negative: no device

// Line settings read and written as one block, in the terms of the serial driver.
struct LineSettings {
  std::int32_t Baud = 19200;
  std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t ByteSize = 8;  // 5 to 8
  std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  bool OutxCtsFlow = false;
  bool OutxDsrFlow = false;
  std::uint8_t DtrControl = 1;  // 0 disabled, 1 enabled, 2 handshake
  std::uint8_t RtsControl = 1;  // 0 disabled, 1 enabled, 2 handshake
  bool OutX = false;            // XON/XOFF while sending
  bool InX = false;             // XON/XOFF while receiving
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  char XonChar = 17;
  char XoffChar = 19;
  bool operator==(const LineSettings&) const = default;
};

inline constexpr std::uint8_t kDtrControlHandshake = 2;
inline constexpr std::uint8_t kRtsControlHandshake = 2;

// What get errors reports besides the error bits.
struct CommStatus {
  std::uint32_t Errors = 0;
  std::int32_t InQueue = 0;   // bytes the driver holds for reading
  std::int32_t OutQueue = 0;  // bytes waiting to be sent
};

// Error bits of get errors.
inline constexpr std::uint32_t ceRxOver = 0x01;
inline constexpr std::uint32_t ceOverrun = 0x02;
inline constexpr std::uint32_t ceRxParity = 0x04;
inline constexpr std::uint32_t ceFrame = 0x08;
inline constexpr std::uint32_t ceBreak = 0x10;

// Event bits of a line event wait.
inline constexpr std::uint32_t evRxChar = 0x0001;
inline constexpr std::uint32_t evCts = 0x0008;
inline constexpr std::uint32_t evDsr = 0x0010;
inline constexpr std::uint32_t evRlsd = 0x0020;  // carrier
inline constexpr std::uint32_t evBreak = 0x0040;
inline constexpr std::uint32_t evErr = 0x0080;
inline constexpr std::uint32_t evRing = 0x0100;
inline constexpr std::uint32_t evRingTe = 0x2000;  // ring trailing edge
inline constexpr std::uint32_t kCommEventMask = 0x21F9;

// Modem line bits, laid out as the high nibble of the modem status byte.
inline constexpr std::uint8_t msCts = 0x10;
inline constexpr std::uint8_t msDsr = 0x20;
inline constexpr std::uint8_t msRing = 0x40;
inline constexpr std::uint8_t msDcd = 0x80;

// Escape function codes.
inline constexpr int escSetXoff = 1;
inline constexpr int escSetXon = 2;
inline constexpr int escSetRts = 3;
inline constexpr int escClrRts = 4;
inline constexpr int escSetDtr = 5;
inline constexpr int escClrDtr = 6;

// Queues of the flush operation.
inline constexpr int kFlushOutput = 0;
inline constexpr int kFlushInput = 1;

// Why the open operation failed, as left in DeviceLastError(); the open's result is -1.
inline constexpr int deNotFound = 2;      // no such device
inline constexpr int deInUse = 5;         // another program holds it
inline constexpr int deNoAccess = 13;     // the account may not use it
inline constexpr int deNoMemory = 8;
inline constexpr int deNotSerial = 25;    // the path is no terminal device (a file, /dev/null)

// A line event wait's result besides the event mask.
inline constexpr int kWaitEvent = 0;    // the mask holds what happened
inline constexpr int kWaitTimeout = 1;  // nothing happened before the deadline
// A negative result: the device is gone (or the handle is closed); waiting again is pointless.

struct DeviceLayerTable {
  std::function<int(const std::string& text, LineSettings& settings)> BuildSettings;  // 0
  std::function<int(DeviceHandle)> ClearBreak;                                         // 1
  std::function<int(DeviceHandle)> Close;                                              // 2
  std::function<int(DeviceHandle, int code)> Escape;                                   // 3
  // Purges the driver's queue (kFlushInput or kFlushOutput); the dispatcher empties its own
  // output ring around it.
  std::function<int(DeviceHandle, int queue)> Flush;                                   // 4
  // The error bits since the last call, and the queue counts.
  std::function<int(DeviceHandle, CommStatus& status)> GetErrors;                      // 5
  std::function<int(DeviceHandle)> GetEventMask;                                       // 6
  std::function<int(DeviceHandle, LineSettings& settings)> GetLine;                    // 7
  // The handle, or -1 with the reason in DeviceLastError().
  std::function<DeviceHandle(const std::string& name)> Open;                           // 8
  // Takes up to count bytes the driver holds, without waiting.
  std::function<int(DeviceHandle, std::uint8_t* buffer, int count)> Read;              // 9
  std::function<int(DeviceHandle)> SetBreak;                                           // 10
  // The events a wait reports; 0 ends a wait in progress.
  std::function<int(DeviceHandle, std::uint32_t mask)> SetEventMask;                   // 11
  std::function<int(DeviceHandle, const LineSettings& settings)> SetLine;              // 12
  std::function<int(DeviceHandle, char c)> TransmitChar;                               // 13
  std::function<int(DeviceHandle, char c)> PushBack;                                   // 14
  // Hands bytes to the device, waiting at most timeoutMs for room; the bytes taken (0 when the
  // wait ran out or AbortWrite ended it), or a negative code when the device failed.
  std::function<int(DeviceHandle, const std::uint8_t* data, int count, int timeoutMs)> Write;  // 15
  std::function<void(DeviceHandle, int options)> OptionsChanged;                       // 16
  // Takes over (attach) or lets go of (detach) a handle opened elsewhere.
  std::function<void(DeviceHandle, bool attach)> Attach;                               // 17
  std::function<bool(DeviceHandle, int inSize, int outSize)> SetQueueSizes;            // 18

  // Waits up to timeoutMs for an event of the current mask: kWaitEvent with the mask,
  // kWaitTimeout, or a negative code when the device is gone.
  std::function<int(DeviceHandle, std::uint32_t& events, int timeoutMs)> WaitEvent;
  // Ends a Write in progress at once.
  std::function<void(DeviceHandle)> AbortWrite;
  // The modem lines as msCts, msDsr, msRing, msDcd (0 when the device has none).
  std::function<int(DeviceHandle)> ModemLines;
};

// The table before a device layer is installed: every operation answers -3001.
DeviceLayerTable NullDeviceLayer();

// The table over the system's serial devices (termios and the serial ioctls).
DeviceLayerTable SerialDeviceLayer();

// Why the last failed open of the calling thread failed (deNotFound, deInUse, deNoAccess, or
// another value).
int DeviceLastError();
void SetDeviceLastError(int error);

// The folder of the UUCP lock files ("/var/lock" unless changed; tests use their own).
std::string LockDirectory();
void SetLockDirectory(const std::string& dir);

// The lock file of a device: "LCK.." and the device's path below /dev with "/" as "_". A port
// is locked under the device its path leads to, symbolic links followed.
std::string LockFileName(const std::string& devicePath);

// The live process that holds the lock of the device a path leads to, or 0.
pid_t PortLockHolder(const std::string& devicePath);

// Stopping a program that holds ports, on SIGINT, SIGTERM or SIGHUP.
//
// A stop is a request: the program's waits on a port (TComPort::WaitForString, the modem
// command, a fax session) see PortStopRequested(), hang up and close their ports the ordinary
// way, which removes the lock files. InstallPortStopHandlers() installs the program's graceful
// termination handlers (platform/termination.h): the first signal is such a request, and a
// second one, or any end of the program by a signal, removes the locks before it ends.
// RequestPortStop(signal) asks for a stop without a signal (async-signal-safe); the signal
// caught by the termination handlers counts as a request too.
void InstallPortStopHandlers();
void RequestPortStop(int signal) noexcept;
// The signal that asked for the stop (-1 when asked without one), or 0.
int PortStopRequested() noexcept;
void ClearPortStop() noexcept;
// Removes every lock file that this process holds now.
void RemoveHeldPortLocks() noexcept;

}  // namespace quillon
