// The PORT argument of the commands that talk to a modem: a COM number ("3", "COM3") mapped
// through the settings' section "Ports", or a device path.
#pragma once

#include <string>

#include "comm/com_port.h"
#include "errors/errors.h"

namespace quillon::cli {

// The COM number named by the argument, or 0 when it is a device path.
int ComNumberOf(const std::string& port);
// Points the port component at the argument's device; returns the device path, for messages.
std::string ApplyPortArgument(TCustomComPort& port, const std::string& argument);

// Why a path cannot be a serial port before it is opened ("... is a folder, not a serial
// port"), or "" when it may be one.
std::string PortPathProblem(const std::string& device);
// A failure to open or use the port, in words: the message table's texts name internal codes
// ("ie_Open - device already open"), and a busy port is said with the process that holds it.
std::string OpenProblem(const std::string& device, int code);
// The words for an exception of a command that talks to a modem through `device`.
std::string PortFailure(const std::string& device, const Exception& error);

}  // namespace quillon::cli
