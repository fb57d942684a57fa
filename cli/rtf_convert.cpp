// The rich-text path of "quillon-fax convert": the document is laid out and drawn by the same
// renderer the program uses for a fax, on Qt's offscreen platform, so no display is needed.
#include "cli/rtf_convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/commands.h"
#include "cli/convert_progress.h"
#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "platform/output_file.h"
#include "richtext/fax_render.h"

namespace quillon::cli {

namespace {

class TempRuntimeDir {
 public:
  TempRuntimeDir() {
    if (!qgetenv("XDG_RUNTIME_DIR").isEmpty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-fax-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;  // mode 0700
    path_ = pattern;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(path_));
  }
  ~TempRuntimeDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

int ConvertRtf(const std::string& input, const std::string& output, const ConvertBudget& budget) {
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quillon-fax convert: %s: cannot be read\n", input.c_str());
    return kExitFailed;
  }
  const std::string rtf((std::istreambuf_iterator<char>(in)), {});
  // Only this path of the tool uses Qt; it never needs the user's display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a runtime folder of the user's and, without one, complains and makes one under
  // /tmp that others could have made first: a private folder of our own, removed at the end,
  // takes its place.
  static TempRuntimeDir runtime;
  (void)runtime;
  static int argc = 1;
  static char name[] = "quillon-fax";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);  // lives until the tool ends
  (void)application;
  const std::string written = OutputNameFor(input, output);
  // The same rules as every other output of the tool: never the input itself, never a folder
  // or a device (the finished file is renamed over the name).
  if (SameFile(input, written)) {
    std::fprintf(stderr, "quillon-fax convert: %s: is the input itself; give another name\n", written.c_str());
    return kExitFailed;
  }
  struct stat target {};
  if (::stat(written.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    std::fprintf(stderr, "quillon-fax convert: %s: %s\n", written.c_str(),
                 S_ISDIR(target.st_mode) ? "is a folder" : "is not a regular file");
    return kExitFailed;
  }
  try {
    Progress progress(::isatty(STDERR_FILENO) == 1);
    const TRenderBudget limits{static_cast<int>(std::min<std::size_t>(budget.maxPages, INT_MAX)), budget.maxTime};
    const int pages = RenderRtfToFaxFile(rtf, written, limits, [&progress](int done, int all) {
      progress.Update(done, static_cast<std::size_t>(all), done, all);
    });
    progress.Finish();
    std::printf("%s: %d page%s\n", written.c_str(), pages, pages == 1 ? "" : "s");
    return kExitOk;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillon-fax convert: %s: %s\n", input.c_str(), error.what());
    return kExitFailed;
  }
}

const bool registered = (RtfConverter() = &ConvertRtf, true);

}  // namespace

}  // namespace quillon::cli
