// quillon-fax send PORT NUMBER FILE...: sends one fax made of the files given (fax files, or
// documents converted on the fly) and reports each step.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/commands.h"
#include "cli/fax_cli.h"
#include "cli/port_option.h"
#include "comm/device_layer.h"
#include "errors/messages.h"
#include "fax/dial_number.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/converter.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"

namespace quillon::cli {

namespace {

// The command's name, used for registration, usage errors, the trace and history problems.
constexpr const char* kName = "send";

// Filled by Send; files holds at least one existing file, and an empty cover means no cover page.
struct SendOptions {
  FaxOptions fax;
  TraceOptions trace;
  std::string number;
  std::vector<std::string> files;
  std::string header;
  std::string cover;
  // Kept within 1 to 100 by the parser; retryWait is passed unchanged to SetDialRetryWait and kept
  // within 0 to 3600.
  int attempts = 3;
  int retryWait = 60;
  // The budget of each file converted on the fly, as convert has it.
  long maxPages = static_cast<long>(TFaxConvertEngine::kDefaultMaxPages);
  long maxSeconds = static_cast<long>(TFaxConvertEngine::kDefaultMaxTime.count());
};

// A file counts as a fax file only when ApfReader opens it with result 0; anything else, an
// unreadable file included, goes to conversion.
bool IsApf(const std::string& path) {
  ApfReader reader;
  return reader.Open(path) == 0;
}

// A folder for the converted document, removed with what is in it.
class WorkDir {
 public:
  // Never leaves a half-made state: either path_ names a fresh folder or problem_ says why there
  // is none, naming TMPDIR when that is set.
  WorkDir() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
      const char* named = std::getenv("TMPDIR");
      problem_ = std::string(named ? named : "the temporary folder") + ": " + error.message();
      return;
    }
    // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern holds the folder's name
    // once it succeeds.
    std::string pattern = (base / "quillon-send-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
    } else {
      problem_ = base.string() + ": " + std::strerror(errno);
    }
  }
  // Removes the folder and all it holds, ignoring errors, and does nothing when no folder was
  // made.
  ~WorkDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  // Why there is no folder, when there is none.
  const std::string& Problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

// Makes one fax file of the inputs; the name of the file to send, empty after an error.
std::string BuildDocument(const std::vector<std::string>& files, const WorkDir& work, const SendOptions& options) {
  // A single fax file is sent as it stands and needs no folder; several files, even all fax files,
  // are joined into fax.APF in the folder.
  if (files.size() == 1 && IsApf(files[0])) return files[0];
  if (work.Path().empty()) {
    std::fprintf(stderr, "quillon-fax send: no folder for the converted files: %s\n", work.Problem().c_str());
    return {};
  }
  const std::string document = work.Path() + "/fax.APF";
  // Only converted inputs are numbered: a.pdf, b.APF, c.txt give part1.APF, b.APF itself and
  // part2.APF.
  int n = 0;
  for (const std::string& file : files) {
    std::string apf = file;
    if (!IsApf(file)) {
      apf = work.Path() + "/part" + std::to_string(++n) + ".APF";
      TFaxInputDocumentType type = DetectInputType(file);
      // An input of unknown type is converted as text.
      if (type == idNone) type = idText;
      TFaxConverter converter;
      converter.SetInputDocumentType(type);
      converter.SetDocumentFile(file);
      converter.SetOutFileName(apf);
      // The budget holds for each converted file, not for the whole fax.
      converter.SetBudget(static_cast<std::size_t>(options.maxPages), std::chrono::seconds(options.maxSeconds));
      try {
        converter.ConvertToFile();
      } catch (const Exception& error) {
        // The converter's own reason (a budget passed, a damaged picture) says more than the code.
        const ConvertFailure& failure = converter.LastFailure();
        // A code of 0 means the converter recorded no reason, so the exception's text is shown;
        // otherwise FileFailure reports the file the converter names, or the input when it names
        // none.
        if (failure.code == 0) {
          std::fprintf(stderr, "quillon-fax send: %s: %s\n", Printable(file).c_str(), error.what());
        } else {
          FileFailure(kName, failure.file.empty() ? file : failure.file, failure.code, failure.problem);
        }
        return {};
      }
    }
    // The folder starts empty, so the first part is copied to fax.APF and later parts are
    // appended; copy_file throws on failure, which Send catches, and a negative append result is
    // reported here.
    const int rc = std::filesystem::exists(document) ? AppendApfFile(document, apf)
                                                     : (std::filesystem::copy_file(apf, document), 0);
    if (rc < 0) {
      std::fprintf(stderr, "quillon-fax send: %s: %s\n", file.c_str(), ErrorMsg(rc).c_str());
      return {};
    }
  }
  return document;
}

// The line for the fax's status; `attempt` is the dial attempt the dialing status began with
// (the count moves on when a dial fails, before the next one).
std::string Describe(TSendFax& fax, const std::string& number, int attempt) {
  const int status = fax.FaxProgress();
  std::string text = TCustomAbstractFax::StatusMsg(status);
  if (status == fpDialing) text += " " + number + " (attempt " + std::to_string(attempt) + ")";
  // While waiting to redial, the line says "No answer" unless the last dial met a busy line.
  if (status == fpBusyWait && !fax.LastDialBusy()) text = "No answer, waiting until redial...";
  if (status == fpSendPage) {
    // Page 0 is the cover page; other pages are counted against TotalPages.
    text = fax.CurrentPage() == 0 ? "Sending the cover page"
                                  : "Sending page " + std::to_string(fax.CurrentPage()) + " of " +
                                        std::to_string(fax.TotalPages());
  }
  // The speed is shown only for statuses from fpSendPage to fpPageOK in the enumeration's order,
  // and only once a speed is known.
  if (fax.SessionBPS() != 0 && status >= fpSendPage && status <= fpPageOK) {
    text += " at " + std::to_string(fax.SessionBPS()) + " bit/s";
  }
  const std::string remote = fax.RemoteID();
  // The remote ID is left off while dialing.
  if (!remote.empty() && status != fpDialing) text += ", remote \"" + remote + "\"";
  return text;
}

int Run(const SendOptions& options) {
  MessageLoop loop;
  // The first Ctrl-C hangs up and closes the port the ordinary way; confirmed pages stay.
  InstallPortStopHandlers();
  // Declared before the fax so the converted document outlives the fax that sends it; the folder
  // is removed when Run returns.
  WorkDir work;
  const std::string document = BuildDocument(options.files, work, options);
  // BuildDocument has already reported why there is no document.
  if (document.empty()) return kExitFailed;

  FaxTraceFile trace;  // outlives the fax, whose engine writes to it
  TComPort port;
  TSendFax fax;
  TFaxLog history;
  history.SetFaxHistoryName(AppDir() + "DIREZEV.HIS");
  fax.SetFaxLog(&history);
  const std::string device = SetUpFax(port, fax, options.fax);
  if (const std::string problem = PortPathProblem(device); !problem.empty()) {
    std::fprintf(stderr, "quillon-fax send: %s\n", problem.c_str());
    return kExitFailed;
  }
  if (!StartTrace(kName, options.trace, trace, fax, device)) return kExitFailed;
  fax.SetPhoneNumber(options.number);
  fax.SetFaxFile(document);
  fax.SetCoverFile(options.cover);
  fax.SetHeaderLine(options.header);
  fax.SetDialAttempts(options.attempts);
  fax.SetDialRetryWait(options.retryWait);
  // Together with SetExitOnError these make a failed connection or an error end the session, so
  // OnFaxFinish follows and the loop ends.
  fax.SetAbortNoConnect(true);
  fax.SetExitOnError(true);

  bool finished = false;
  bool confirmed = false;
  int lastError = 0;
  std::string lastLine;
  int lastStatus = 0;
  // Read when dialing begins and kept while the status stays dialing, because the engine's count
  // moves on when a dial fails before the next one starts.
  int attempt = 1;
  fax.OnFaxStatus = [&](TCustomAbstractFax&, bool, bool) {
    if (fax.FaxProgress() == fpDialing && lastStatus != fpDialing) attempt = fax.DialAttempt();
    lastStatus = fax.FaxProgress();
    const std::string line = Describe(fax, options.number, attempt);
    // A line is printed only when it differs from the last one and the status is not 0; lastLine
    // follows every status either way.
    if (line != lastLine && fax.FaxProgress() != 0) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    lastLine = line;
  };
  // Each error is printed as it happens, and the last one names the reason in the closing "Not
  // sent" line.
  fax.OnFaxError = [&](TCustomAbstractFax&, int code) {
    lastError = code;
    std::printf("Error: %s (%d)\n", ErrorMsg(code).c_str(), code);
  };
  fax.OnFaxLog = [&](TCustomAbstractFax&, TFaxLogCode code) {
    // Only a confirmed transmission counts as sent; every other outcome ends with "Not sent".
    if (code == lfTransmitOk) confirmed = true;
  };
  fax.OnFaxFinish = [&](TCustomAbstractFax&, int) { finished = true; };
  fax.OnFaxHistoryError = [&](TCustomAbstractFax&, const std::string& problem) { HistoryProblem(kName, problem); };
  // The page count comes from the document's header before sending, 0 when it cannot be read; the
  // cover adds one, so 3 pages and a cover report "Sent 4 pages".
  const int pages = [&] {
    ApfReader reader;
    return reader.Open(document) == 0 ? static_cast<int>(reader.Header().PageCount) : 0;
  }();
  WatchForStop(loop, fax);
  try {
    fax.StartTransmit();
  } catch (const Exception& error) {
    std::fprintf(stderr, "quillon-fax send: %s: %s\n", options.fax.port.c_str(), PortFailure(device, error).c_str());
    return kExitFailed;
  }
  RunUntilFinished(loop, fax, finished);
  port.SetOpen(false);
  if (confirmed) {
    std::printf("Sent %d page%s to %s at %d bit/s, remote \"%s\"\n", pages + (options.cover.empty() ? 0 : 1),
                pages + (options.cover.empty() ? 0 : 1) == 1 ? "" : "s", options.number.c_str(), fax.SessionBPS(),
                fax.RemoteID().c_str());
    return kExitOk;
  }
  // Without any recorded error the session ended some other way, such as a stop, and the reason
  // reads "stopped".
  std::printf("Not sent: %s\n", lastError != 0 ? ErrorMsg(lastError).c_str() : "stopped");
  return kExitFailed;
}

int Send(const Arguments& args) {
  SendOptions options;
  // Set before the options are read, so a class given on the command line still overrides it.
  options.fax.faxClass = fcDetect;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const int common = TakeFaxOption(kName, args, i, options.fax);
    if (common < 0) return kExitUsage;
    if (common > 0) continue;
    const int traced = TakeTraceOption(kName, args, i, options.trace);
    if (traced < 0) return kExitUsage;
    if (traced > 0) continue;
    // Consumes the next argument as the option's value, or returns false when there is none.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string text;
    long number = 0;
    if (arg == "--header") {
      if (!value(options.header)) return UsageError(kName, "--header needs a text");
    } else if (arg == "--cover") {
      if (!value(options.cover)) return UsageError(kName, "--cover needs a text file");
    } else if (arg == "--attempts") {
      if (!value(text) || !ParseInt(text, 1, 100, number)) return UsageError(kName, "--attempts takes 1 to 100");
      options.attempts = static_cast<int>(number);
    } else if (arg == "--retry-wait") {
      if (!value(text) || !ParseInt(text, 0, 3600, number)) return UsageError(kName, "--retry-wait takes 0 to 3600");
      options.retryWait = static_cast<int>(number);
    } else if (arg == "--max-pages") {
      if (!value(text) || !ParseInt(text, 1, 1'000'000, number)) return UsageError(kName, "--max-pages takes 1 to 1000000");
      options.maxPages = number;
    } else if (arg == "--max-seconds") {
      if (!value(text) || !ParseInt(text, 1, 86'400, number)) return UsageError(kName, "--max-seconds takes 1 to 86400");
      options.maxSeconds = number;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(kName, "unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // Options may stand anywhere; the positional arguments are PORT, NUMBER and then the files, in
  // that order.
  if (positional.size() < 3) return UsageError(kName, "PORT, NUMBER and at least one FILE are needed");
  options.fax.port = positional[0];
  const DialNumber dial = CheckDialNumber(positional[1]);
  if (!dial.Valid) return UsageError(kName, dial.Problem);
  // The number dialed is the one CheckDialNumber returns, not the raw argument.
  options.number = dial.Number;
  options.files.assign(positional.begin() + 2, positional.end());
  try {
    // Missing files and cover are usage errors with exit 2, found before any conversion or port
    // work; is_regular_file may throw, which the catch below turns into exit 1.
    for (const std::string& file : options.files) {
      if (!std::filesystem::is_regular_file(file)) return UsageError(kName, "no file " + file);
    }
    if (!options.cover.empty() && !std::filesystem::is_regular_file(options.cover)) {
      return UsageError(kName, "no cover file " + options.cover);
    }
    return Run(options);
  } catch (const std::filesystem::filesystem_error& error) {
    std::fprintf(stderr, "quillon-fax send: %s\n", FilesystemProblem(error).c_str());
    return kExitFailed;
  }
}

QUILLON_CLI_COMMAND({kName,
                     std::string("PORT NUMBER FILE... [--header TEXT] [--cover TEXTFILE] [--attempts 1-100] "
                                 "[--retry-wait 60] [--max-pages 1000] [--max-seconds 120] ") +
                         kFaxOptionsUsage + " " + kTraceOptionsUsage,
                     "Sends one fax of the files (fax files, or PDF, PNG, JPEG, text, TIFF, fax TIFF, PCX, DCX and BMP "
                     "files converted on the fly, each within --max-pages and --max-seconds) through the modem on PORT; --trace writes every command, answer, "
                     "frame and state to FILE, -v shows the states",
                     Send});

}  // namespace

}  // namespace quillon::cli
