// quillon-fax modem PORT: the first check of a modem. Opens the port, sends a command (AT by
// default) and prints what the modem answers.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/commands.h"
#include "cli/port_option.h"
#include "comm/com_port.h"
#include "errors/messages.h"
#include "platform/app_dir.h"
#include "platform/com_ports.h"
#include "platform/ini_file.h"
#include "platform/message_loop.h"
#include "platform/ticks.h"

namespace quillon::cli {

namespace {

constexpr const char* kName = "modem";

struct ModemOptions {
  std::string port;
  std::string command = "AT";
  std::string traceFile;
  std::string logFile;
  std::int32_t baud = 19200;
  int seconds = 3;
};

bool ParseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == 0 && value >= low && value <= high;
}

// A line of the answer is ended by CR; control characters other than CR are dropped and empty
// lines are skipped, as the fax engine reads modem answers.
class AnswerLines {
 public:
  // Returns true when c completed a non-empty line, which is then in line.
  bool Add(char c, std::string& line) {
    if (c == '\r') {
      if (current_.empty()) return false;
      line.swap(current_);
      current_.clear();
      return true;
    }
    if (static_cast<unsigned char>(c) >= 32) current_ += c;
    return false;
  }

 private:
  std::string current_;
};

bool IsFinal(const std::string& line) {
  return line == "OK" || line == "ERROR" || line == "NO CARRIER" || line == "BUSY" || line == "NO DIALTONE";
}

int Run(const ModemOptions& options) {
  MessageLoop loop;
  TComPort port;
  port.SetAutoOpen(false);
  port.SetTriggerLength(0);  // the answer is read here, not through events
  const std::string device = ApplyPortArgument(port, options.port);
  port.SetBaud(options.baud);
  if (!options.traceFile.empty()) {
    port.SetTraceName(options.traceFile);
    port.SetTracing(tlOn);
  }
  if (!options.logFile.empty()) {
    port.SetLogName(options.logFile);
    port.SetLogging(tlOn);
  }
  try {
    port.SetOpen(true);
    port.PutString(options.command + "\r");
    EventTimer timer;
    StartTimer(timer, SecondsToTicks(options.seconds));
    AnswerLines lines;
    std::string line;
    bool answered = false;
    std::string final;
    while (final.empty() && !TimerExpired(timer)) {
      if (!port.CharReady()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (!lines.Add(port.GetChar(), line)) continue;
      if (line == options.command) continue;  // the modem's echo
      std::printf("%s\n", line.c_str());
      answered = true;
      if (IsFinal(line)) final = line;
    }
    port.SetOpen(false);
    if (final == "OK") return kExitOk;
    if (!answered) {
      std::fprintf(stderr, "quillon-fax modem: no answer from %s within %d s\n", device.c_str(), options.seconds);
    } else if (final.empty()) {
      std::fprintf(stderr, "quillon-fax modem: the answer from %s did not end in OK\n", device.c_str());
    }
    return kExitFailed;
  } catch (const ECommException& error) {
    std::fprintf(stderr, "quillon-fax modem: %s: %s (%d)\n", device.c_str(), error.what(), error.ErrorCode);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillon-fax modem: %s: %s\n", device.c_str(), error.what());
  }
  return kExitFailed;
}

int Modem(const Arguments& args) {
  ModemOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    long number = 0;
    if (arg == "--trace") {
      if (!value(options.traceFile)) return UsageError(kName, "--trace needs a file name");
    } else if (arg == "--log") {
      if (!value(options.logFile)) return UsageError(kName, "--log needs a file name");
    } else if (arg == "--command") {
      if (!value(options.command) || options.command.empty()) return UsageError(kName, "--command needs a command");
    } else if (arg == "--baud") {
      if (!value(text) || !ParseNumber(text, 50, 921600, number)) return UsageError(kName, "--baud needs a speed");
      options.baud = static_cast<std::int32_t>(number);
    } else if (arg == "--wait") {
      if (!value(text) || !ParseNumber(text, 1, 600, number)) return UsageError(kName, "--wait needs 1 to 600 seconds");
      options.seconds = static_cast<int>(number);
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError(kName, "unknown option " + arg);
    } else if (options.port.empty()) {
      options.port = arg;
    } else {
      return UsageError(kName, "one port only");
    }
  }
  if (options.port.empty()) return UsageError(kName, "which port? A COM number (1 to 6) or a device path");
  return Run(options);
}

QUILLON_CLI_COMMAND({kName, "PORT [--command AT] [--baud 19200] [--wait 3] [--trace FILE] [--log FILE]",
                     "Sends AT (or another command) to the modem on PORT, a COM number or a device, and "
                     "prints its answer",
                     Modem});

}  // namespace

}  // namespace quillon::cli
