#include "modem_probe.h"

#include <algorithm>
#include <filesystem>

#include "comm/com_port.h"
#include "errors/errors.h"
#include "errors/messages.h"
#include "platform/app_dir.h"

namespace quillon {

namespace {
constexpr Tick kResetWait = 36;  // about two seconds
}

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

bool OpenPortWithMessage(TCustomComPort& port, std::string& message) {
  message.clear();
  const std::string n = std::to_string(port.ComNumber());
  try {
    port.SetOpen(true);
  } catch (const ECommException& e) {
    if (e.ErrorCode == -2008 || e.ErrorCode == -2005) {
      message = "The communications port is in use ( Com " + n + " )\r\rPlease make sure that all communication "
                "programs (internet, AOL, etc) are closed, and then try again.";
    } else if (e.ErrorCode == -2001) {
      message = "Unable to open the specified communications port ( Com" + n + " )";
    } else {
      std::string text = ErrorMsg(e.ErrorCode);
      if (text.empty()) text = "Unknown error";
      message = "Unable to open the specified communications port ( Com" + n + " )\rError message: " + text;
    }
    return false;
  } catch (const std::exception& e) {
    message = "Unable to open the specified communications port( Com" + n + " )\rError message: " + e.what();
    return false;
  }
  return port.Open();
}

namespace {
bool Exchange(TCustomComPort& port, const std::string& command) {
  try {
    port.PutString(command + "\r");
    return port.WaitForString("OK", kResetWait, false, true);
  } catch (const std::exception&) {
    return false;
  }
}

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
