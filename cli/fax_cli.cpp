/*
 * Shared helpers for the fax commands: option parsers that read args[i] and report bad values
 * through UsageError, setup that points the port and fax components at the chosen device and
 * settings, trace startup, and stop handling. TakeFaxOption and TakeTraceOption move the caller's
 * index past any value they take, so the caller's loop carries on from the next argument. After
 * SetUpFax, WatchForStop installs a pump hook so that waits during the modem's preparation still
 * notice a stop signal. RunUntilFinished then drives the loop until the finish flag is set and
 * removes that hook. The file-scope g_cancelSent lets both paths cancel the fax at most once per
 * run.
 */
#include "cli/fax_cli.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>
#include <cstdio>
#include <cstdlib>

#include "cli/port_option.h"
#include "comm/device_layer.h"
#include "platform/line_clock.h"

namespace quillon::cli {

const char* const kFaxOptionsUsage = "[--class 1|2|2.0|detect] [--speed BPS] [--station-id ID] [--line-speed N]";

void HistoryProblem(const std::string& command, const std::string& problem) {
  // A static flag: however many history writes fail in a run, only the first one is reported.
  static bool told = false;
  if (told) return;
  told = true;
  std::fprintf(stderr, "quillon-fax %s: the history could not be written: %s\n", command.c_str(), problem.c_str());
}

std::string FilesystemProblem(const std::filesystem::filesystem_error& error) {
  // A filesystem_error may carry no path; then only the system's message is returned, without a
  // leading ": ".
  std::string text = error.path1().empty() ? std::string() : error.path1().string() + ": ";
  return text + error.code().message();
}

bool ParseInt(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be digits for end to reach the terminator, so "9600x" fails; the range
  // check then bounds the value, so low 2400 and high 14400 reject 19200.
  return *end == 0 && value >= low && value <= high;
}

int TakeFaxOption(const std::string& command, const Arguments& args, std::size_t& i, FaxOptions& options) {
  const std::string& arg = args[i];
  // Takes the next argument as the option's value and moves i past it; returns false, leaving i
  // unchanged, when the option is the last argument.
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
    // The value is read before the search; when it is missing, given stays false and no entry
    // matches, so a missing value and an unknown one give the same usage error.
    const bool given = value(text);
    const auto* found = std::find_if(std::begin(kClasses), std::end(kClasses),
                                     [&](const auto& c) { return given && text == c.first; });
    if (found == std::end(kClasses)) {
      UsageError(command, "--class takes 1, 2, 2.0 or detect");
      return -1;
    }
    options.faxClass = found->second;
  } else if (arg == "--speed") {
    // The range and the multiple of 2400 together allow only the six listed rates: 9600 passes
    // (9600 % 2400 == 0), 10000 fails.
    if (!value(text) || !ParseInt(text, 2400, 14400, number) || number % 2400 != 0) {
      UsageError(command, "--speed takes 2400, 4800, 7200, 9600, 12000 or 14400");
      return -1;
    }
    options.speed = static_cast<int>(number);
  } else if (arg == "--station-id") {
    // size() counts bytes, so the limit of 20 applies to bytes.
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
    // Not a fax option: i is left untouched so the caller can try its own options on the same
    // argument.
    return 0;
  }
  return 1;
}

int TakeTraceOption(const std::string& command, const Arguments& args, std::size_t& i, TraceOptions& options) {
  if (args[i] == "-v") {
    options.verbose = true;
    return 1;
  }
  if (args[i] != "--trace") return 0;
  // An empty file name counts as missing, because StartTrace reads an empty file as "no trace
  // file".
  if (i + 1 >= args.size() || args[i + 1].empty()) {
    UsageError(command, "--trace needs a file");
    return -1;
  }
  options.file = args[++i];
  return 1;
}

bool StartTrace(const std::string& command, const TraceOptions& options, FaxTraceFile& trace,
                TCustomAbstractFax& fax, const std::string& device) {
  // With neither a file nor -v, no hook is set on the fax at all.
  if (options.file.empty() && !options.verbose) return true;
  if (!options.file.empty()) {
    std::string problem;
    if (!trace.Open(options.file, problem)) {
      std::fprintf(stderr, "quillon-fax %s: cannot write the trace: %s\n", command.c_str(), problem.c_str());
      return false;
    }
  }
  // With -v and no file, the trace is used without Open; only its echo to standard error is asked
  // for.
  if (options.verbose) trace.EchoStateChanges(stderr);
  trace.Write("quillon-fax " + command + " on " + device);
  // The hook is attached after the heading line is written, so the fax's first event comes after
  // it in the trace.
  fax.SetStateTrace(trace.Hook());
  return true;
}

std::string SetUpFax(TComPort& port, TCustomAbstractFax& fax, const FaxOptions& options) {
  // Auto-open lets the port open itself on the first use of its handle (see
  // TCustomComPort::Handle) instead of here.
  port.SetAutoOpen(true);
  // The port argument is resolved before the fax is attached, so the returned device names the
  // path the port will open.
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


namespace {
// File-scope and never reset: in one run, one cancel is sent no matter how often the loop checks.
bool g_cancelSent = false;

// The first stop signal cancels the fax, once: a second one must not cut its hang-up short.
void CancelOnStop(TCustomAbstractFax& fax) {
  if (PortStopRequested() == 0 || g_cancelSent) return;
  g_cancelSent = true;
  fax.CancelFax();
}
}  // namespace

void WatchForStop(MessageLoop& loop, TCustomAbstractFax& fax) {
  // The hook captures loop and fax by reference; RunUntilFinished clears it before returning.
  loop.SetPumpHook([&loop, &fax] {
    loop.ProcessPending();
    CancelOnStop(fax);
  });
}

void RunUntilFinished(MessageLoop& loop, TCustomAbstractFax& fax, const bool& finished) {
  // finished is read through the reference on each pass; each wait lasts at most 100 ms, so a stop
  // signal is noticed within about that time even when no message arrives.
  while (!finished) {
    CancelOnStop(fax);
    loop.WaitAndProcess(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  }
  // Removed so that later waits no longer run a hook that refers to this fax.
  loop.SetPumpHook(nullptr);
}

}  // namespace quillon::cli
