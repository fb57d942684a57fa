// The device behind each of the program's COM numbers.
#pragma once

#include <array>
#include <string>

namespace quillon {

class IniFile;

inline constexpr int kComPortCount = 6;

struct ComPortMap {
  // Index 0 is COM1. The USB entries cover the common USB fax modems.
  std::array<std::string, kComPortCount> Devices{"/dev/ttyS0", "/dev/ttyS1",   "/dev/ttyS2",
                                                 "/dev/ttyS3", "/dev/ttyUSB0", "/dev/ttyACM0"};

  // The device of COM number n (1 to 6), or "" for any other number.
  std::string DeviceFor(int comNumber) const;
};

// Section "Ports", keys "COM1" to "COM6"; missing or empty keys keep their defaults.
ComPortMap LoadComPorts(const IniFile& ini);
void SaveComPorts(const ComPortMap& ports, IniFile& ini);

}  // namespace quillon
