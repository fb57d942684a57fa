/*
 * Turns the PORT argument into a device, and port failures into sentences. ApplyPortArgument asks
 * ComNumberOf whether the argument is a COM number. If it is, the port table is loaded from
 * QLN.INI in the application folder and the number is set; otherwise the argument is set as the
 * device path. PortPathProblem checks a path before any open. OpenProblem and PortFailure turn an
 * open or use error into text that names the device.
 */
#include "cli/port_option.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "comm/device_layer.h"
#include "errors/errors.h"
#include "platform/app_dir.h"
#include "platform/com_ports.h"
#include "platform/ini_file.h"

namespace quillon::cli {

int ComNumberOf(const std::string& port) {
  std::string digits = port;
  // Requiring more than 3 characters stops "COM" alone from being stripped to nothing; only
  // all-upper or all-lower prefixes are removed, so "Com3" stays a path.
  if (digits.size() > 3 && (digits.compare(0, 3, "COM") == 0 || digits.compare(0, 3, "com") == 0)) {
    digits = digits.substr(3);
  }
  if (digits.empty()) return 0;
  char* end = nullptr;
  const long number = std::strtol(digits.c_str(), &end, 10);
  // Every character must be consumed and the number must lie in 1..kComPortCount: "3" and "COM3"
  // give 3, while "0" and "/dev/ttyS0" give 0 and are used as paths.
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

// Why a path cannot be a serial port before it is opened, or "" when it may be one.
std::string PortPathProblem(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) {
    // errno is read right after stat; a missing device is reported plainly, other errors with the
    // system's text.
    return errno == ENOENT ? "there is no device " + device : device + " cannot be reached: " + std::strerror(errno);
  }
  if (S_ISDIR(info.st_mode)) return device + " is a folder, not a serial port";
  if (!S_ISCHR(info.st_mode)) return device + " is a file, not a serial port";
  return "";
}

// A failure to open the port, in words: the table's texts name internal codes.
std::string OpenProblem(const std::string& device, int code) {
  switch (code) {
    case ecBadId:
      // ecBadId covers both a missing device and one that is not a serial port; the device layer's
      // last error tells which applies.
      if (DeviceLastError() == deNotSerial) return device + " is not a serial port";
      return "there is no device " + device;
    case ecAlreadyOpen: {
      const pid_t holder = PortLockHolder(device);
      // The holding process is named only when a lock holder is found.
      if (holder > 0) return device + " is in use by another program (process " + std::to_string(holder) + ")";
      return device + " is in use by another program";
    }
    case ecBaudRate: return device + " does not take that speed";
    case ecNoHandles: return "too many ports are open in this program";
    case ecInternal: return "the port's threads could not be started";
    case ecNoPortSelected: return "no device is set for that COM number";
    case ecPutBlockFail: return "the command could not be sent to " + device;
    default: break;
  }
  // Codes from -1 to -999 are taken as negated errno values: -13 gives the system's text for
  // EACCES.
  if (code < 0 && code > -1000) return device + " cannot be used: " + std::strerror(-code);
  return device + " cannot be used (error " + std::to_string(code) + ")";
}

std::string PortFailure(const std::string& device, const Exception& error) {
  // Only the failures of the port itself are put in other words; the fax's own errors keep
  // their texts.
  const auto* comm = dynamic_cast<const ECommException*>(&error);
  // Exceptions that are not port exceptions keep their own text.
  if (!comm) return error.what();
  switch (comm->ErrorCode) {
    case ecBadId:
    case ecAlreadyOpen:
    case ecBaudRate:
    case ecNoHandles:
    case ecInternal:
    case ecNoPortSelected:
      return OpenProblem(device, comm->ErrorCode);
    default:
      // Other port codes in the errno range still get OpenProblem's wording; all remaining codes
      // keep the exception's text.
      return comm->ErrorCode < 0 && comm->ErrorCode > -1000 ? OpenProblem(device, comm->ErrorCode) : error.what();
  }
}

}  // namespace quillon::cli
