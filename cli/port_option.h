// The PORT argument of the commands that talk to a modem: a COM number ("3", "COM3") mapped
// through the settings' section "Ports", or a device path.
#pragma once

#include <string>

#include "comm/com_port.h"

namespace quillon::cli {

// The COM number named by the argument, or 0 when it is a device path.
int ComNumberOf(const std::string& port);
// Points the port component at the argument's device; returns the device path, for messages.
std::string ApplyPortArgument(TCustomComPort& port, const std::string& argument);

}  // namespace quillon::cli
