// quillon-fax info FILE.APF: what a fax file holds, page by page.
#include <cstdio>
#include <ctime>
#include <string>

#include "cli/commands.h"
#include "cli/fax_export.h"
#include "errors/messages.h"

namespace quillon::cli {

namespace {

int Fail(const std::string& file, int code) {
  std::fprintf(stderr, "quillon-fax info: %s: %s (%d)\n", file.c_str(), ErrorMsg(code).c_str(), code);
  return kExitFailed;
}

int Info(const Arguments& args) {
  if (args.size() != 1) return UsageError("info", "one fax file, please");
  const std::string& file = args[0];
  ApfReader reader;
  if (int rc = reader.Open(file)) return Fail(file, rc);
  const TFaxHeaderRec& header = reader.Header();
  std::printf("%s: %u page%s, sender \"%s\"", file.c_str(), header.PageCount, header.PageCount == 1 ? "" : "s",
              header.SenderID.c_str());
  std::tm written;
  char date[32];
  if (UnpackDosDateTime(header.FileDate, written) && std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &written)) {
    std::printf(", written %s", date);
  }
  std::printf("\n");
  if (header.PageCount == 0) return kExitOk;
  std::printf("%5s  %-10s %5s  %11s  %6s  %-5s  %s\n", "page", "resolution", "width", "coded bytes", "lines", "form",
              "notes");
  int status = kExitOk;
  for (unsigned page = 1; page <= header.PageCount; ++page) {
    TPageHeaderRec found;
    if (int rc = reader.FindPage(page, found)) return Fail(file, rc);  // the pages stop here
    ApfPageImage image;
    int rc = ReadApfPage(file, page, image);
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
