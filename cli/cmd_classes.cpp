// quillon-fax classes PORT: the fax classes the modem supports.
#include <cstdio>

#include "cli/commands.h"
#include "cli/fax_cli.h"
#include "cli/port_option.h"
#include "platform/message_loop.h"

namespace quillon::cli {

namespace {

constexpr const char* kName = "classes";

int Classes(const Arguments& args) {
  FaxOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Common fax options are consumed here: a negative return is a usage error, a positive one
    // means the argument was taken. The rest are checked below.
    const int common = TakeFaxOption(kName, args, i, options);
    if (common < 0) return kExitUsage;
    if (common > 0) continue;
    // A lone "-" is not treated as an option, so it becomes the port.
    if (args[i].size() > 1 && args[i][0] == '-') return UsageError(kName, "unknown option " + args[i]);
    if (!options.port.empty()) return UsageError(kName, "one port only");
    options.port = args[i];
  }
  if (options.port.empty()) return UsageError(kName, "which port? A COM number (1 to 6) or a device path");
  MessageLoop loop;
  TComPort port;
  TSendFax fax;
  const std::string device = SetUpFax(port, fax, options);
  // The device path is checked before anything is said to the modem.
  if (const std::string problem = PortPathProblem(device); !problem.empty()) {
    std::fprintf(stderr, "quillon-fax classes: %s\n", problem.c_str());
    return kExitFailed;
  }
  try {
    const ClassSupport classes = fax.SupportedFaxClasses();
    // The port is closed before anything is printed.
    port.SetOpen(false);
    if (!classes.Class1 && !classes.Class2 && !classes.Class2_0) {
      std::printf("No fax class\n");
      return kExitFailed;
    }
    if (classes.Class1) std::printf("Class 1\n");
    if (classes.Class2) std::printf("Class 2\n");
    if (classes.Class2_0) std::printf("Class 2.0\n");
    return kExitOk;
  } catch (const Exception& error) {
    // The port is named as the user typed it, with the reason worked out from the device.
    std::fprintf(stderr, "quillon-fax classes: %s: %s\n", options.port.c_str(), PortFailure(device, error).c_str());
    return kExitFailed;
  }
}

QUILLON_CLI_COMMAND({kName, std::string("PORT ") + kFaxOptionsUsage,
                     "Prints the fax classes that the modem on PORT supports", Classes});

}  // namespace

}  // namespace quillon::cli
