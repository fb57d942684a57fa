#include "cli/port_option.h"

#include <cstdlib>

#include "platform/app_dir.h"
#include "platform/com_ports.h"
#include "platform/ini_file.h"

namespace quillon::cli {

int ComNumberOf(const std::string& port) {
  std::string digits = port;
  if (digits.size() > 3 && (digits.compare(0, 3, "COM") == 0 || digits.compare(0, 3, "com") == 0)) {
    digits = digits.substr(3);
  }
  if (digits.empty()) return 0;
  char* end = nullptr;
  const long number = std::strtol(digits.c_str(), &end, 10);
  return *end == 0 && number >= 1 && number <= kComPortCount ? static_cast<int>(number) : 0;
}

std::string ApplyPortArgument(TCustomComPort& port, const std::string& argument) {
  const int number = ComNumberOf(argument);
  if (number == 0) {
    port.SetDevicePath(argument);
    return argument;
  }
  port.SetPorts(LoadComPorts(IniFile(AppDir() + "QLN.INI")));
  port.SetComNumber(number);
  return port.Ports().DeviceFor(number);
}

}  // namespace quillon::cli
