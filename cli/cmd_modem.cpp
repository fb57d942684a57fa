// quillon-fax modem PORT: the first check of a modem. Opens the port, sends a command (AT by
// default) and prints what the modem answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "cli/commands.h"
#include "cli/port_option.h"
#include "comm/com_port.h"
#include "comm/device_layer.h"
#include "errors/errors.h"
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

std::string ErrnoText(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why a trace or log file could not be written, or "" when it can. Nothing the user had is
// changed by looking: an existing file is opened for appending, a new one is tried as a
// temporary file beside it.
std::string OutputFileProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "is a folder";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot be written: " + ErrnoText(errno);
    ::close(fd);
    return "";
  }
  if (errno != ENOENT) return "cannot be reached: " + ErrnoText(errno);
  const std::string folder = FolderOf(path);
  if (::stat(folder.c_str(), &info) != 0) {
    return errno == ENOENT ? "is in a folder that does not exist (" + folder + ")"
                           : "is in a folder that cannot be reached (" + folder + "): " + ErrnoText(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "is in " + folder + ", which is not a folder";
  std::string probe = folder + "/.quillon-fax-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    // Creating in an existing folder fails with "no such file" only where the folder takes no
    // new files at all (/proc, /sys).
    return errno == ENOENT ? "cannot be made: the folder " + folder + " takes no new files"
                           : "cannot be made in " + folder + ": " + ErrnoText(errno);
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return "";
}

int Run(const ModemOptions& options) {
  MessageLoop loop;
  TComPort port;
  port.SetAutoOpen(false);
  port.SetTriggerLength(0);  // the answer is read here, not through events
  const int number = ComNumberOf(options.port);
  const std::string device = ApplyPortArgument(port, options.port);
  auto fail = [](const std::string& problem) {
    std::fprintf(stderr, "quillon-fax modem: %s\n", problem.c_str());
    return kExitFailed;
  };
  // Everything that can be found wrong without the modem is found first: a trace that cannot
  // be written would otherwise be noticed only after the modem was spoken to.
  for (const auto& [file, what] : {std::pair{options.traceFile, "trace"}, std::pair{options.logFile, "log"}}) {
    if (file.empty()) continue;
    const std::string problem = OutputFileProblem(file);
    if (!problem.empty()) return fail(std::string("the ") + what + " file " + file + " " + problem);
  }
  if (device.empty()) return fail("no device is set for COM" + std::to_string(number));
  // A COM number is named with its device, which is where the user will look.
  const std::string which = number != 0 ? " (COM" + std::to_string(number) + ")" : "";
  if (const std::string problem = PortPathProblem(device); !problem.empty()) return fail(problem + which);

  port.SetBaud(options.baud);
  if (!options.traceFile.empty()) {
    port.SetTraceName(options.traceFile);
    port.SetTracing(tlOn);
  }
  if (!options.logFile.empty()) {
    port.SetLogName(options.logFile);
    port.SetLogging(tlOn);
  }
  InstallPortStopHandlers();
  try {
    try {
      port.SetOpen(true);
    } catch (const ECommException& error) {
      return fail(OpenProblem(device, error.ErrorCode) + which);
    }
    port.PutString(options.command + "\r");
    EventTimer timer;
    StartTimer(timer, SecondsToTicks(options.seconds));
    AnswerLines lines;
    std::string line;
    bool answered = false;
    std::string final;
    while (final.empty() && !TimerExpired(timer) && PortStopRequested() == 0) {
      if (!port.CharReady()) {
        port.CheckDeviceGone();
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
    if (const int signal = PortStopRequested(); signal != 0) {
      std::fprintf(stderr, "quillon-fax modem: stopped; %s is closed again\n", device.c_str());
      return 128 + std::max(signal, 0);
    }
    if (final == "OK") return kExitOk;
    if (!answered) return fail("no answer from " + device + " within " + std::to_string(options.seconds) + " s");
    if (final.empty()) return fail("the answer from " + device + " did not end in OK");
    return kExitFailed;
  } catch (const ECommException& error) {
    return fail(OpenProblem(device, error.ErrorCode));
  } catch (const std::exception& error) {
    // Already in words: a device that went away, an account without access to it.
    return fail(error.what());
  }
}

constexpr const char* kUsage = "PORT [--command AT] [--baud 19200] [--wait 3] [--trace FILE] [--log FILE]";

int ShowHelp() {
  std::printf(
      "quillon-fax %s %s\n"
      "  Sends AT (or another command) to the modem on PORT and prints its answer.\n\n"
      "  PORT            a COM number (1 to 6, or COM1 to COM6, as set in QLN.INI) or a device path\n"
      "  --command TEXT  the command to send instead of AT\n"
      "  --baud SPEED    the line speed (19200 unless given)\n"
      "  --wait SECONDS  how long to wait for the answer, 1 to 600 (3 unless given)\n"
      "  --trace FILE    writes the bytes sent and received to FILE\n"
      "  --log FILE      writes what the port did to FILE\n\n"
      "  Exits with 0 when the modem answers OK, 1 when it does not, 2 for a wrong command line.\n",
      kName, kUsage);
  return kExitOk;
}

int Modem(const Arguments& args) {
  ModemOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return ShowHelp();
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

QUILLON_CLI_COMMAND({kName, kUsage,
                     "Sends AT (or another command) to the modem on PORT, a COM number or a device, and "
                     "prints its answer",
                     Modem});

}  // namespace

}  // namespace quillon::cli
