// Settings files are edited by hand; whatever they hold must read without harm.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillon::IniFile;
  IniFile ini = IniFile::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* key : {"ComPort", "Name", "x", ""}) {
    (void)ini.ReadString("Modem", key, "default");
    (void)ini.ReadInteger("Modem", key, -1);
  }
  ini.WriteString("Modem", "ComPort", "2");
  ini.WriteString("New Section", "Key", "value");
  // Writing must keep what was read: the text read back again gives the written values.
  IniFile again = IniFile::FromText(ini.Text());
  if (again.ReadString("Modem", "ComPort", "") != "2" || again.ReadString("New Section", "Key", "") != "value") {
    __builtin_trap();
  }
  return 0;
}
