/*
 * Maps the six COM numbers to device paths and moves that map to and from the "Ports" section of a
 * settings file.
 */
#include "platform/com_ports.h"

#include "platform/ini_file.h"

namespace quillon {

namespace {
constexpr const char* kSection = "Ports";
// Index 0 gives the key "COM1", and index 5 gives "COM6".
std::string KeyOf(int index) { return "COM" + std::to_string(index + 1); }
}  // namespace

std::string ComPortMap::DeviceFor(int comNumber) const {
  if (comNumber < 1 || comNumber > kComPortCount) return {};
  return Devices[static_cast<std::size_t>(comNumber - 1)];
}

ComPortMap LoadComPorts(const IniFile& ini) {
  ComPortMap ports;
  for (int i = 0; i < kComPortCount; ++i) {
    auto& device = ports.Devices[static_cast<std::size_t>(i)];
    const std::string value = ini.ReadString(kSection, KeyOf(i), device);
    // The default is also the fallback, so only a non-empty stored value replaces it.
    if (!value.empty()) device = value;
  }
  return ports;
}

void SaveComPorts(const ComPortMap& ports, IniFile& ini) {
  for (int i = 0; i < kComPortCount; ++i) ini.WriteString(kSection, KeyOf(i), ports.Devices[static_cast<std::size_t>(i)]);
}

}  // namespace quillon
