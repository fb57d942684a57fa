// quillon-fax info FILE.APF: what a fax file holds, page by page.
#include <cstdio>
#include <ctime>
#include <string>

#include "cli/commands.h"
#include "cli/fax_export.h"
#include "errors/messages.h"

namespace quillon::cli {

namespace {

int Info(const Arguments& args) {
  if (args.size() != 1) return UsageError("info", "one fax file, please");
  const std::string& file = args[0];
  ApfReader reader;
  if (int rc = reader.Open(file)) return FileFailure("info", file, rc);
  const TFaxHeaderRec& header = reader.Header();
  // The sender and the date come from whoever wrote the file: shown escaped, and a date that
  // cannot be one is said to be so rather than printed as if it were real.
  std::printf("%s: %u page%s, sender \"%s\"", Printable(file).c_str(), header.PageCount,
              header.PageCount == 1 ? "" : "s", Printable(header.SenderID).c_str());
  std::tm written;
  char date[32];
  if (UnpackDosDateTime(header.FileDate, written) && std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &written)) {
    std::printf(", written %s", date);
  } else if (header.FileDate != 0) {
    std::printf(", date invalid (0x%08x)", header.FileDate);
  }
  std::printf("\n");
  if (header.PageCount == 0) return kExitOk;
  std::printf("%5s  %-10s %5s  %11s  %6s  %-5s  %s\n", "page", "resolution", "width", "coded bytes", "lines", "form",
              "notes");
  int status = kExitOk;
  for (unsigned page = 1; page <= header.PageCount; ++page) {
    TPageHeaderRec found;
    if (int rc = reader.FindPage(page, found)) {
      // No page header to be found: the pages stop here.
      std::fprintf(stderr, "quillon-fax info: %s: page %u of %u: %s\n", Printable(file).c_str(), page,
                   header.PageCount, DescribeFault(file, rc).c_str());
      return kExitFailed;
    }
    ApfPageImage image;
    const int rc = ReadApfPage(reader, page, image);
    std::string notes;
    if (image.result.codingErrors) notes += std::to_string(image.result.codingErrors) + " coding errors; ";
    if (image.result.lineLimit) notes += "more rows than a page may have, cut; ";
    if (rc != 0) {
      notes += ErrorMsg(rc) + " (" + std::to_string(rc) + "); ";
      status = kExitFailed;
    }
    if (!notes.empty()) notes.resize(notes.size() - 2);
    std::printf("%5u  %-10s %5d  %11u  %6d  %-5s  %s\n", page, image.header.HighRes() ? "fine" : "normal",
                image.header.Width(), image.header.ImageLength, image.result.lines,
                image.header.BlockForm() ? "block" : "raw", notes.c_str());
  }
  return status;
}

QUILLON_CLI_COMMAND({"info", "FILE.APF",
                     "Shows the pages of a fax file: resolution, width, coded bytes and decoded lines", Info});

}  // namespace

}  // namespace quillon::cli
