/*
 * Helpers shared by the modem windows: they set up a port component for one-off use and turn open
 * failures into messages that name the COM number, its device and the reason. They also send a
 * reset command and wait for "OK", and list USB serial device nodes.
 */
#include "modem_probe.h"

#include <algorithm>
#include <filesystem>

#include "comm/com_port.h"
#include "comm/device_layer.h"
#include "errors/errors.h"
#include "errors/messages.h"
#include "platform/app_dir.h"

namespace quillon {

namespace {
// Longer than a port probe's wait, since a reset can take the modem more time to answer.
constexpr Tick kResetWait = 36;  // about two seconds
}

// Flow stops when the 8192-byte input buffer holds 7372 bytes (90%) and resumes at 819 (10%).
void SetupUtilityPort(TCustomComPort& port) {
  port.SetComNumber(1);
  port.SetInSize(8192);
  port.SetOutSize(8192);
  port.SetAutoOpen(false);
  port.SetHWFlowOptions(HWFlow({hwfUseRTS, hwfRequireCTS}));
  port.SetBufferFull(7372);
  port.SetBufferResume(819);
  port.SetTraceSize(32000);
  port.SetTraceName(AppDir() + "QLN2.TRC");
  port.SetLogName(AppDir() + "QLN2.LOG");
}

// A device path set on the port wins over the device the COM map gives for its number.
std::string PortDeviceOf(const TCustomComPort& port) {
  return port.DevicePath().empty() ? port.Ports().DeviceFor(port.ComNumber()) : port.DevicePath();
}

// An empty result means the device exists and is a character device; not_found is checked before
// error because a missing path also sets error.
std::string PortDeviceProblem(const std::string& device) {
  if (device.empty()) return "no device is set for it";
  std::error_code error;
  const auto status = std::filesystem::status(device, error);
  if (status.type() == std::filesystem::file_type::not_found) return "no such device";
  if (error) return error.message();
  if (status.type() != std::filesystem::file_type::character) return "not a serial port";
  return {};
}

bool OpenPortWithMessage(TCustomComPort& port, std::string& message) {
  message.clear();
  const std::string n = std::to_string(port.ComNumber());
  // A port that cannot be opened is named with its device, why, and where to choose another.
  auto inWords = [&](std::string reason) {
    const std::string device = PortDeviceOf(port);
    if (const std::string problem = PortDeviceProblem(device); !problem.empty()) reason = problem;
    return "Com" + n + " is " + (device.empty() ? std::string("not set") : device) + ": " + reason +
           "; choose the port in Preferences";
  };
  try {
    port.SetOpen(true);
  } catch (const ECommException& e) {
    if (e.ErrorCode == ecAlreadyOpen || e.ErrorCode == ecHardware) {
      message = "The communications port is in use ( Com " + n + " )\r\rPlease make sure that all communication "
                "programs (internet, AOL, etc) are closed, and then try again.";
    } else if (e.ErrorCode == ecBadId || e.ErrorCode == ecNoPortSelected) {
      switch (DeviceLastError()) {
        case deNoAccess: message = inWords("no permission to use it (add your account to the group dialout)"); break;
        case deNotSerial: message = inWords("not a serial port"); break;
        case deNotFound: message = inWords("no such device"); break;
        default: message = inWords("it cannot be opened"); break;
      }
    } else {
      std::string text = ErrorMsg(e.ErrorCode);
      if (text.empty()) text = "Unknown error";
      message = inWords(text);
    }
    return false;
  } catch (const std::exception& e) {
    message = inWords(e.what());
    return false;
  }
  // May still return false with an empty message when opening raised nothing but the port is not
  // open.
  return port.Open();
}

namespace {
// Any exception while sending or waiting counts as no "OK".
bool Exchange(TCustomComPort& port, const std::string& command) {
  try {
    port.PutString(command + "\r");
    return port.WaitForString("OK", kResetWait, false, true);
  } catch (const std::exception&) {
    return false;
  }
}

// Case-insensitive and anywhere in the string, so "at&f" and "&FAT" both count as having the
// prefix.
bool HasAt(const std::string& s) {
  std::string upper = s;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper.find("AT") != std::string::npos;
}
}  // namespace

std::string WithAtPrefix(const std::string& s) { return HasAt(s) ? s : "AT" + s; }

bool SendResetString(TCustomComPort& port, std::string& s) {
  s = WithAtPrefix(s);
  return Exchange(port, s);
}

bool FactoryReset(TCustomComPort& port) { return Exchange(port, "AT&F"); }

// An unreadable folder leaves the iterator at its end and gives an empty list; names are sorted so
// the order is stable.
std::vector<std::string> UsbSerialDevices(const std::string& devFolder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(devFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyACM", 0) == 0 || name.rfind("ttyUSB", 0) == 0) found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace quillon
