#include "cli/fax_cli.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>
#include <cstdlib>

#include "cli/port_option.h"
#include "comm/device_layer.h"
#include "platform/line_clock.h"

namespace quillon::cli {

const char* const kFaxOptionsUsage = "[--class 1|2|2.0|detect] [--speed BPS] [--station-id ID] [--line-speed N]";

bool ParseInt(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == 0 && value >= low && value <= high;
}

int TakeFaxOption(const std::string& command, const Arguments& args, std::size_t& i, FaxOptions& options) {
  const std::string& arg = args[i];
  auto value = [&](std::string& out) {
    if (i + 1 >= args.size()) return false;
    out = args[++i];
    return true;
  };
  std::string text;
  long number = 0;
  if (arg == "--class") {
    static constexpr std::pair<const char*, TFaxClass> kClasses[] = {
        {"1", fcClass1}, {"2", fcClass2}, {"2.0", fcClass2_0}, {"detect", fcDetect}};
    const bool given = value(text);
    const auto* found = std::find_if(std::begin(kClasses), std::end(kClasses),
                                     [&](const auto& c) { return given && text == c.first; });
    if (found == std::end(kClasses)) {
      UsageError(command, "--class takes 1, 2, 2.0 or detect");
      return -1;
    }
    options.faxClass = found->second;
  } else if (arg == "--speed") {
    if (!value(text) || !ParseInt(text, 2400, 14400, number) || number % 2400 != 0) {
      UsageError(command, "--speed takes 2400, 4800, 7200, 9600, 12000 or 14400");
      return -1;
    }
    options.speed = static_cast<int>(number);
  } else if (arg == "--station-id") {
    if (!value(options.stationId) || options.stationId.size() > 20) {
      UsageError(command, "--station-id takes at most 20 characters");
      return -1;
    }
  } else if (arg == "--line-speed") {
    if (!value(text) || !ParseInt(text, 1, 1000, number)) {
      UsageError(command, "--line-speed takes 1 to 1000");
      return -1;
    }
    options.lineSpeed = static_cast<int>(number);
  } else {
    return 0;
  }
  return 1;
}

std::string SetUpFax(TComPort& port, TCustomAbstractFax& fax, const FaxOptions& options) {
  port.SetAutoOpen(true);
  const std::string device = ApplyPortArgument(port, options.port);
  fax.SetComPort(&port);
  fax.SetFaxClass(options.faxClass);
  fax.SetDesiredBPS(options.speed);
  fax.SetStationID(options.stationId);
  fax.SetLineTimeScale(options.lineSpeed);
  // A simulated line that publishes its time is followed; otherwise the waits are divided.
  if (options.lineSpeed > 1) FollowLineClock(device, options.lineSpeed);
  return device;
}


void RunUntilFinished(MessageLoop& loop, TCustomAbstractFax& fax, const bool& finished) {
  bool cancelled = false;
  while (!finished) {
    if (PortStopRequested() != 0 && !cancelled) {
      cancelled = true;
      fax.CancelFax();
    }
    loop.WaitAndProcess(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  }
}

}  // namespace quillon::cli
