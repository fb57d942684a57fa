// quillon-fax export FILE.APF --tiff OUT.tif | --png DIR: a fax file for other fax viewers, or
// as pictures.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/fax_export.h"
#include "errors/messages.h"
#include "faxdoc/pdf_writer.h"

namespace quillon::cli {

namespace {

int Export(const Arguments& args) {
  std::string apf, tiff, png, pdf;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--tiff" || arg == "--png" || arg == "--pdf") {
      if (i + 1 >= args.size()) return UsageError("export", arg + " needs a name");
      (arg == "--tiff" ? tiff : arg == "--png" ? png : pdf) = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError("export", "no option \"" + arg + "\"");
    } else if (apf.empty()) {
      apf = arg;
    } else {
      return UsageError("export", "one fax file, please");
    }
  }
  if (apf.empty()) return UsageError("export", "which fax file?");
  if (tiff.empty() && png.empty() && pdf.empty()) {
    return UsageError("export", "say --tiff OUT.tif, --png DIR or --pdf OUT.pdf");
  }

  if (!tiff.empty()) {
    if (int rc = ExportTiff(apf, tiff)) {
      std::fprintf(stderr, "quillon-fax export: %s: %s (%d)\n", apf.c_str(), ErrorMsg(rc).c_str(), rc);
      return kExitFailed;
    }
    std::printf("%s\n", tiff.c_str());
  }
  if (!png.empty()) {
    std::vector<std::string> written;
    int rc = ExportPng(apf, png, written);
    for (const std::string& name : written) std::printf("%s\n", name.c_str());
    if (rc) {
      std::fprintf(stderr, "quillon-fax export: %s: %s (%d)\n", apf.c_str(), ErrorMsg(rc).c_str(), rc);
      return kExitFailed;
    }
  }
  if (!pdf.empty()) {
    if (int rc = WriteFaxPdf(apf, pdf)) {
      std::fprintf(stderr, "quillon-fax export: %s: %s (%d)\n", apf.c_str(), ErrorMsg(rc).c_str(), rc);
      return kExitFailed;
    }
    std::printf("%s\n", pdf.c_str());
  }
  return kExitOk;
}

QUILLON_CLI_COMMAND({"export", "FILE.APF [--tiff OUT.tif] [--png DIR] [--pdf OUT.pdf]",
                     "Writes a fax file as TIFF Class F (Group 3) for other fax programs, one PNG a page, or a PDF",
                     Export});

}  // namespace

}  // namespace quillon::cli
