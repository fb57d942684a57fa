// quillon-fax convert: a text file, an image or a fax TIFF into an APF fax file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/commands.h"
#include "cli/convert_progress.h"
#include "cli/rtf_convert.h"
#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "platform/termination.h"

namespace quillon::cli {

namespace {

constexpr const char* kName = "convert";

struct TypeName {
  const char* name;
  TFaxInputDocumentType type;
};
// The words --type accepts, searched in order by Convert.
constexpr TypeName kTypes[] = {
    {"text", idText}, {"tiff", idTiff}, {"pcx", idPcx},  {"dcx", idDcx},
    {"bmp", idBmp},   {"faxtiff", idFaxTiff}, {"pdf", idPdf}, {"png", idPng}, {"jpeg", idJpeg},
};

// A whole number of at least 1 for a budget option; false when `text` is none.
bool ParseBudget(const std::string& text, long long& value) {
  char* end = nullptr;
  // errno is cleared so that an error left over from earlier cannot fail the parse. "" fails,
  // "12x" stops early at 'x', and "0" is below the range. value is written even on failure, but
  // callers then return at once.
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == 0 && errno == 0 && value >= 1 && value <= 1'000'000'000;
}

// The output name for `-o`: a folder (one that exists, or a name ending in "/") takes the fax
// inside it under the input's name.
std::string OutputInFolder(const std::string& input, const std::string& output) {
  struct stat info {};
  // An empty output cannot be a folder, since stat on "" fails, so back() below is only reached on
  // a non-empty name.
  const bool folder = (!output.empty() && output.back() == '/') ||
                      (::stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
  if (!folder) return output;
  const std::size_t slash = input.rfind('/');
  const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  // Input "docs/letter.txt" with output "out", an existing folder, gives "out/" followed by
  // ApfNameFor("letter.txt").
  return output + (output.back() == '/' ? "" : "/") + ApfNameFor(base);
}

int Convert(const Arguments& args) {
  std::string input;
  std::string output;
  bool fine = false;
  bool wide = false;
  bool cut = false;
  TFaxInputDocumentType type = idNone;
  long long maxPages = static_cast<long long>(TFaxConvertEngine::kDefaultMaxPages);
  long long maxSeconds = TFaxConvertEngine::kDefaultMaxTime.count();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-o") {
      if (++i == args.size()) return UsageError(kName, "-o needs a file name");
      output = args[i];
    } else if (arg == "--fine") {
      fine = true;
    } else if (arg == "--wide") {
      wide = true;
    } else if (arg == "--cut") {
      cut = true;
    } else if (arg == "--max-pages" || arg == "--max-seconds") {
      if (++i == args.size()) return UsageError(kName, arg + " needs a number");
      // The option name picks which budget the number goes into.
      if (!ParseBudget(args[i], arg == "--max-pages" ? maxPages : maxSeconds)) {
        return UsageError(kName, arg + " needs a whole number of at least 1, not \"" + args[i] + "\"");
      }
    } else if (arg == "--type") {
      if (++i == args.size()) return UsageError(kName, "--type needs a type");
      for (const TypeName& t : kTypes) {
        // A word that matches no entry leaves type at idNone, which is caught just below.
        if (args[i] == t.name) type = t.type;
      }
      if (type == idNone) return UsageError(kName, "unknown type \"" + args[i] + "\"");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(kName, "unknown option \"" + arg + "\"");
    } else if (input.empty()) {
      input = arg;
    } else {
      return UsageError(kName, "more than one input file");
    }
  }
  if (input.empty()) return UsageError(kName, "no input file");
  // The folder form is resolved before the RTF branch, so both paths get the final name.
  if (!output.empty()) output = OutputInFolder(input, output);
  // Rich text is looked for only when no --type was given. Its converter is a callable that may be
  // empty, and then the command fails.
  if (type == idNone && LooksLikeRtf(input)) {
    if (RtfConverter()) {
      return RtfConverter()(input, output, {static_cast<std::size_t>(maxPages), std::chrono::seconds(maxSeconds)});
    }
    std::fprintf(stderr, "quillon-fax convert: %s: rich text needs the tool built with its windows\n", input.c_str());
    return kExitFailed;
  }
  // Detection happens only when no type was given, and no type at all falls back to the text
  // reader.
  if (type == idNone) type = DetectInputType(input);
  // A file that cannot be read goes to the text reader, which reports why.
  if (type == idNone) type = idText;

  // Stopped half way, the tool leaves no half-written fax behind.
  InstallTerminationHandlers(TerminationMode::kImmediate);
  TFaxConverter converter;
  converter.SetInputDocumentType(type);
  converter.SetDocumentFile(input);
  if (!output.empty()) converter.SetOutFileName(output);
  converter.SetResolution(fine ? frHigh : frNormal);
  converter.SetWidth(wide ? fwWide : fwNormal);
  converter.SetWrapLongLines(!cut);
  converter.SetFitImages(true);
  converter.SetBudget(static_cast<std::size_t>(maxPages), std::chrono::seconds(maxSeconds));
  // The progress display is drawn only when stderr is a terminal.
  Progress progress(::isatty(STDERR_FILENO) == 1);
  int pages = 0;
  converter.OnStatus() = [&](TCustomFaxConverter& sender, bool, bool, int page, int, std::int64_t done,
                             std::int64_t total, bool&) {
    // The last page number reported is kept for the count printed at the end.
    pages = page;
    progress.Update(page, sender.DocumentPages(), done, total);
  };
  try {
    converter.ConvertToFile();
  } catch (const Exception& error) {
    progress.Finish();
    const ConvertFailure& failure = converter.LastFailure();
    // A code of 0 means the converter recorded no file failure, so the exception's own text is
    // printed. Otherwise the failing file is named, or the input when none is recorded.
    if (failure.code == 0) {
      std::fprintf(stderr, "quillon-fax convert: %s: %s\n", Printable(input).c_str(), error.what());
      return kExitFailed;
    }
    return FileFailure(kName, failure.file.empty() ? input : failure.file, failure.code, failure.problem);
  }
  progress.Finish();
  if (!converter.LastWarning().empty()) {
    std::fprintf(stderr, "quillon-fax convert: warning: %s: %s\n", Printable(input).c_str(),
                 converter.LastWarning().c_str());
  }
  // The name printed comes from the converter's output name, so it is the file actually written.
  const std::string written = OutputNameFor(input, converter.GetOutFileName());
  // One page prints "1 page"; any other count, zero included, takes "pages".
  std::printf("%s: %d page%s\n", Printable(written).c_str(), pages, pages == 1 ? "" : "s");
  return kExitOk;
}

// Registers the command with its usage line and description.
QUILLON_CLI_COMMAND({kName,
                     "INPUT [-o OUT.APF|FOLDER] [--fine] [--wide] [--cut] [--max-pages 1000] [--max-seconds 120] "
                     "[--type text|tiff|pcx|dcx|bmp|faxtiff|pdf|png|jpeg]",
                     "Converts a text file, an RTF document, a PDF, a PNG, JPEG, TIFF, PCX, DCX or BMP picture or "
                     "a fax TIFF into an APF fax file",
                     Convert});

}  // namespace

}  // namespace quillon::cli
