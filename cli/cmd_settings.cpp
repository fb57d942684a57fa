// quillon-fax settings: reads and changes single keys of the settings file, for scripts and for
// setting a value the windows do not offer (such as the device behind a COM number).
#include <cstdio>

#include "cli/commands.h"
#include "platform/app_dir.h"
#include "platform/ini_file.h"

namespace quillon::cli {
namespace {

int Settings(const Arguments& args) {
  const std::string path = AppDir() + "QLN.INI";
  if (args.empty()) {
    std::printf("%s\n", path.c_str());
    return kExitOk;
  }
  if (args.size() < 2 || args.size() > 3) return UsageError("settings", "give SECTION and KEY, and VALUE to change it");
  IniFile ini(path);
  if (args.size() == 2) {
    const auto value = ini.Find(args[0], args[1]);
    if (!value) {
      std::fprintf(stderr, "quillon-fax settings: [%s] %s is not set in %s\n", args[0].c_str(), args[1].c_str(),
                   path.c_str());
      return kExitFailed;
    }
    std::printf("%s\n", value->c_str());
    return kExitOk;
  }
  if (!IniFile::Update(path, [&args](IniFile& latest) { latest.WriteString(args[0], args[1], args[2]); })) {
    std::fprintf(stderr, "quillon-fax settings: Unable to write to %s\n", path.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

QUILLON_CLI_COMMAND({"settings", "[SECTION KEY [VALUE]]",
                     "Shows the settings file, or reads or changes one of its keys (quit Quillon first: it "
                     "writes its settings whole)",
                     Settings});

}  // namespace
}  // namespace quillon::cli
