// The exchanges the modem utilities have with a modem: opening a port with a message a user can
// act on, the reset string, the factory reset and the probe for an answering modem.
#pragma once

#include <string>
#include <vector>

namespace quillon {

class TCustomComPort;

// The settings of the utilities' own port component: buffers, hardware flow control, the trace
// and log files.
void SetupUtilityPort(TCustomComPort& port);

// Opens the port; false with the reason in `message` when it cannot be opened: the COM number,
// its device, why ("no such device") and where to choose another.
bool OpenPortWithMessage(TCustomComPort& port, std::string& message);
// The device a port component opens: its own path, or its COM number's.
std::string PortDeviceOf(const TCustomComPort& port);
// Why a device path cannot be a fax modem's port before anything is opened ("no such device",
// "not a serial port"), or "" when it may be one.
std::string PortDeviceProblem(const std::string& device);

// Sends the reset string (with "AT" put in front when it has none; the caller sees the change)
// and waits about two seconds for "OK".
bool SendResetString(TCustomComPort& port, std::string& s);
// A modem command as typed by the user: "AT" is put in front unless it is there already
// (anywhere, in either case).
std::string WithAtPrefix(const std::string& s);
bool FactoryReset(TCustomComPort& port);

// The USB serial devices present (/dev/ttyACM*, /dev/ttyUSB*), in name order.
std::vector<std::string> UsbSerialDevices(const std::string& devFolder = "/dev");

}  // namespace quillon
