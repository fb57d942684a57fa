// quillon-fax receive PORT: answers calls on the modem and stores the faxes that arrive.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/fax_cli.h"
#include "cli/port_option.h"
#include "comm/device_layer.h"
#include "errors/messages.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"

namespace quillon::cli {

namespace {

// The command's name, used for registration, usage errors, the trace and history problems.
constexpr const char* kName = "receive";

// Filled by Receive and read by Run; an empty dir means RECEIVE in the data folder, and rings is
// kept within 1 to 20 by the parser.
struct ReceiveOptions {
  FaxOptions fax;
  TraceOptions trace;
  std::string dir;
  bool once = false;
  int rings = 1;
};

// Sets up port, fax and history, then runs the message loop until OnFaxFinish sets finished, and
// turns what the callbacks gathered into a report and an exit code.
int Run(const ReceiveOptions& options) {
  MessageLoop loop;
  // The first Ctrl-C hangs up and closes the port the ordinary way; confirmed pages stay.
  InstallPortStopHandlers();
  // The error_code form of create_directories never throws, so the is_directory test decides: an
  // existing folder passes, and a folder that could not be made fails here with exit 1.
  const std::string dir = options.dir.empty() ? AppDir() + "RECEIVE" : options.dir;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "quillon-fax receive: cannot make the folder %s\n", dir.c_str());
    return kExitFailed;
  }

  FaxTraceFile trace;  // outlives the fax, whose engine writes to it
  TComPort port;
  TReceiveFax fax;
  TFaxLog history;
  history.SetFaxHistoryName(AppDir() + "DIREZEV.HIS");
  fax.SetFaxLog(&history);
  // SetUpFax returns the device path behind the port option; PortPathProblem gives a non-empty
  // text when that path cannot be used.
  const std::string device = SetUpFax(port, fax, options.fax);
  if (const std::string problem = PortPathProblem(device); !problem.empty()) {
    std::fprintf(stderr, "quillon-fax receive: %s\n", problem.c_str());
    return kExitFailed;
  }
  if (!StartTrace(kName, options.trace, trace, fax, device)) return kExitFailed;
  fax.SetDestinationDir(dir);
  fax.SetAnswerOnRing(options.rings);
  fax.SetOneFax(options.once);
  // One call is all --once waits for, whether it brings a fax or not.
  fax.SetExitOnError(options.once);

  // State shared with the callbacks below, captured by reference; the callbacks run only inside
  // RunUntilFinished, while these locals are still alive.
  bool finished = false;
  int received = 0;
  int failed = 0;
  int lastError = 0;
  int lastStatus = 0;
  // Only a change of status is looked at, and of those only waiting and answering print a line;
  // other statuses update lastStatus quietly, so going back to waiting after a call prints
  // "Waiting" again.
  fax.OnFaxStatus = [&](TCustomAbstractFax&, bool, bool) {
    const int status = fax.FaxProgress();
    if (status == lastStatus) return;
    lastStatus = status;
    if (status == fpWaiting) std::printf("Waiting for calls on %s\n", options.fax.port.c_str());
    if (status == fpAnswer) std::printf("Answering a call\n");
    std::fflush(stdout);
  };
  // Keeps only the latest code, for the failure lines below and for the closing report and exit
  // code.
  fax.OnFaxError = [&](TCustomAbstractFax&, int code) { lastError = code; };
  fax.OnFaxLog = [&](TCustomAbstractFax&, TFaxLogCode code) {
    if (code == lfReceiveOk) {
      ++received;
      // The plural follows the page count: 1 gives "page", 3 gives "pages".
      std::printf("%s: %d page%s from \"%s\" at %d bit/s, complete\n", fax.ReceivedFile().c_str(),
                  fax.PagesReceived(), fax.PagesReceived() == 1 ? "" : "s", fax.RemoteID().c_str(), fax.SessionBPS());
    } else if (code == lfReceiveFail) {
      ++failed;
      // Pages received before the failure are named with their file; the reason is whatever error
      // OnFaxError stored last.
      if (fax.PagesReceived() > 0) {
        std::printf("%s: %d page%s from \"%s\", incomplete: %s\n", fax.ReceivedFile().c_str(), fax.PagesReceived(),
                    fax.PagesReceived() == 1 ? "" : "s", fax.RemoteID().c_str(), ErrorMsg(lastError).c_str());
      } else {
        std::printf("Call from \"%s\" failed before a page was complete: %s\n", fax.RemoteID().c_str(),
                    ErrorMsg(lastError).c_str());
      }
    } else if (code == lfReceiveSkip) {
      // A refused call counts neither as received nor as failed.
      std::printf("Call from \"%s\" refused\n", fax.RemoteID().c_str());
    }
    std::fflush(stdout);
  };
  // The only place that ends the loop in RunUntilFinished.
  fax.OnFaxFinish = [&](TCustomAbstractFax&, int) { finished = true; };
  fax.OnFaxHistoryError = [&](TCustomAbstractFax&, const std::string& problem) { HistoryProblem(kName, problem); };
  // Ties the stop handlers to this loop and fax before the session starts.
  WatchForStop(loop, fax);
  try {
    // A thrown Exception here means receiving never started; PortFailure words it for the device
    // path.
    fax.StartReceive();
  } catch (const Exception& e) {
    std::fprintf(stderr, "quillon-fax receive: %s: %s\n", options.fax.port.c_str(), PortFailure(device, e).c_str());
    return kExitFailed;
  }
  RunUntilFinished(loop, fax, finished);
  port.SetOpen(false);
  // A vanished modem always gets its own line; a general "Stopped" line appears only when no call
  // was reported and the error is not a requested stop.
  if (lastError == ecDeviceRead) {
    std::printf("Stopped: the modem on %s has gone away (unplugged, switched off or closed)\n",
                options.fax.port.c_str());
  } else if (received == 0 && failed == 0 && lastError != 0 && lastError != ecCancelRequested) {
    std::printf("Stopped: %s\n", ErrorMsg(lastError).c_str());
  }
  // With --once only a received fax gives exit 0, so a refused or failed call gives 1; otherwise
  // any last error but a requested stop gives 1, even after faxes arrived (two faxes and then an
  // unplugged modem exit with 1).
  if (options.once) return received > 0 ? kExitOk : kExitFailed;
  return lastError == 0 || lastError == ecCancelRequested ? kExitOk : kExitFailed;
}

int Receive(const Arguments& args) {
  ReceiveOptions options;
  // Fax and trace options are offered first: a negative result is a usage error already reported,
  // a positive one means the option was consumed (moving i past any value), zero means it is not
  // theirs.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const int common = TakeFaxOption(kName, args, i, options.fax);
    if (common < 0) return kExitUsage;
    if (common > 0) continue;
    const int traced = TakeTraceOption(kName, args, i, options.trace);
    if (traced < 0) return kExitUsage;
    if (traced > 0) continue;
    std::string text;
    long number = 0;
    if (arg == "--dir") {
      if (i + 1 >= args.size()) return UsageError(kName, "--dir needs a folder");
      options.dir = args[++i];
    } else if (arg == "--once") {
      options.once = true;
    } else if (arg == "--rings") {
      // The value is consumed only when one is there; a missing value, or one outside 1 to 20, is
      // a usage error.
      if (i + 1 >= args.size() || !ParseInt(args[++i], 1, 20, number)) return UsageError(kName, "--rings takes 1 to 20");
      options.rings = static_cast<int>(number);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(kName, "unknown option " + arg);
    } else if (options.fax.port.empty()) {
      options.fax.port = arg;
    } else {
      return UsageError(kName, "one port only");
    }
  }
  // The port is the only required argument; the first positional one becomes the port and a second
  // is refused.
  if (options.fax.port.empty()) return UsageError(kName, "which port? A COM number (1 to 6) or a device path");
  try {
    return Run(options);
  } catch (const std::filesystem::filesystem_error& error) {
    // Filesystem errors that Run lets through, such as from is_directory, end here with exit 1.
    std::fprintf(stderr, "quillon-fax receive: %s\n", FilesystemProblem(error).c_str());
    return kExitFailed;
  }
}

QUILLON_CLI_COMMAND({kName,
                     std::string("PORT [--dir D] [--once] [--rings 1] ") + kFaxOptionsUsage + " " + kTraceOptionsUsage,
                     "Answers calls on PORT and stores the faxes that arrive (in RECEIVE in the data folder unless "
                     "--dir says otherwise); --once ends after one call; --trace writes every command, answer, frame "
                     "and state to FILE, -v shows the states",
                     Receive});

}  // namespace

}  // namespace quillon::cli
