// quillon-fax export FILE.APF --tiff OUT.tif | --png DIR: a fax file for other fax viewers, or
// as pictures.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/fax_export.h"
#include "errors/errors.h"
#include "faxdoc/pdf_writer.h"
#include "platform/output_file.h"
#include "platform/termination.h"

namespace quillon::cli {

namespace {

constexpr const char* kName = "export";

// One kind of output: its option, and how the fax is written in that form. A failure names the
// file at fault: the fax when it cannot be read, the output otherwise.
struct ExportKind {
  const char* option;
  int (*write)(const std::string& apf, const std::string& target, std::string& problem);
};

int WriteTiff(const std::string& apf, const std::string& target, std::string& problem) {
  const int rc = ExportTiff(apf, target, &problem);
  if (rc == 0) std::printf("%s\n", Printable(target).c_str());
  return rc;
}

int WritePngs(const std::string& apf, const std::string& folder, std::string& problem) {
  std::vector<std::string> written;
  const int rc = ExportPng(apf, folder, written, &problem);
  for (const std::string& name : written) std::printf("%s\n", Printable(name).c_str());
  return rc;
}

int WritePdf(const std::string& apf, const std::string& target, std::string& problem) {
  const int rc = WriteFaxPdf(apf, target, &problem);
  if (rc == 0) std::printf("%s\n", Printable(target).c_str());
  return rc;
}

constexpr ExportKind kKinds[] = {
    {"--tiff", WriteTiff},
    {"--png", WritePngs},
    {"--pdf", WritePdf},
};

struct Request {
  const ExportKind* kind;
  std::string target;
};

int Export(const Arguments& args) {
  std::string apf;
  std::vector<Request> requests;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const ExportKind* kind = nullptr;
    for (const ExportKind& k : kKinds) {
      if (arg == k.option) kind = &k;
    }
    if (kind) {
      if (i + 1 >= args.size()) return UsageError(kName, arg + " needs a name");
      requests.push_back({kind, args[++i]});
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError(kName, "no option \"" + arg + "\"");
    } else if (apf.empty()) {
      apf = arg;
    } else {
      return UsageError(kName, "one fax file, please");
    }
  }
  if (apf.empty()) return UsageError(kName, "which fax file?");
  if (requests.empty()) return UsageError(kName, "say --tiff OUT.tif, --png DIR or --pdf OUT.pdf");

  // Stopped half way, the tool leaves no half-written file behind.
  InstallTerminationHandlers(TerminationMode::kImmediate);
  for (const Request& request : requests) {
    if (SameFile(apf, request.target)) {
      return FileFailure(kName, request.target, ecFileAccessDenied, "is the fax file itself; give another name");
    }
    {
      ApfReader reader;
      if (int rc = reader.Open(apf)) return FileFailure(kName, apf, rc);
    }
    std::string problem;
    if (int rc = request.kind->write(apf, request.target, problem)) {
      // Without a word about the output, the fax is what could not be read.
      const bool output = !problem.empty() || (rc > -1000 && rc != ecReadPastEOF);
      return FileFailure(kName, output ? request.target : apf, rc, problem);
    }
  }
  return kExitOk;
}

QUILLON_CLI_COMMAND({kName, "FILE.APF [--tiff OUT.tif] [--png DIR] [--pdf OUT.pdf]",
                     "Writes a fax file as TIFF Class F (Group 3) for other fax programs, one PNG a page, or a PDF",
                     Export});

}  // namespace

}  // namespace quillon::cli
