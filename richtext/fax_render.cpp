/*
 * Turns rich text into fax files. RenderPages walks an editor's pages through DrawFaxPage and
 * writes each page as a one-page file with the converter: the first page of the fax goes to the
 * caller's file name, later pages go to a private work folder. CombinePages then appends every
 * later page onto the first and deletes the rest. RenderFax lays out a cover and a document,
 * settles the page-count field and writes a new numbered file in appDir. RenderRtfToFaxFile lays
 * one document on its own paper and renames a hidden file onto the output once it is complete. On
 * failure the page files made so far are removed and the error is rethrown.
 */
#include "richtext/fax_render.h"

#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "richtext/fax_page.h"
#include "richtext/rich_edit.h"

namespace quillon {

namespace {

// Errors are ignored so that this cleanup, which runs inside catch blocks, cannot throw over the
// exception being rethrown.
void RemoveFiles(const std::vector<std::string>& files, std::size_t from = 0) {
  for (std::size_t i = from; i < files.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(files[i], ignored);
  }
}

// A folder of its own in the temporary folder for the pages of one rendering, removed with
// whatever is left in it.
class TWorkDir {
 public:
  // mkdtemp replaces the XXXXXX with unique characters and creates the folder with owner-only
  // permissions; when it fails, the failure is raised as ecFileNotFound.
  TWorkDir() {
    std::string pattern = QDir::tempPath().toStdString() + "/quillon-pages-XXXXXX";
    if (!::mkdtemp(pattern.data())) CheckException(nullptr, ecFileNotFound);
    // The trailing slash lets callers append page file names directly.
    path_ = pattern + "/";
  }
  ~TWorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

bool RichTextIsEmpty(const TRichEdit& editor) {
  if (editor.IsEmpty()) return true;
  // 256 characters or more count as content without looking at any line.
  if (editor.TextLength() >= 256) return false;
  // Only the first 201 lines are examined; a short text whose lines are all blank counts as empty.
  const int lines = std::min(editor.LineCount(), 201);
  for (int i = 0; i < lines; ++i)
    if (!editor.LineText(i).trimmed().isEmpty()) return false;
  return true;
}

std::string NewFaxFileName(const std::string& appDir) {
  for (unsigned long n = 1;; ++n) {
    std::string name = appDir + "QLN_" + std::to_string(n) + ".APF";
    std::error_code error;
    // A folder that cannot be looked into ends the search: writing there fails with its reason.
    if (!std::filesystem::exists(name, error) || error) return name;
  }
}

void RenderPages(TRichEdit& editor, std::vector<std::string>& pageFiles, const std::string& firstFile,
                 const std::string& workDir, const std::function<void()>& processMessages) {
  // Files from an earlier call (the cover's pages) stay in the vector; only the files added by
  // this call are rolled back here.
  const std::size_t first = pageFiles.size();
  // The counter continues from earlier calls, so only the fax's very first page takes firstFile.
  // With a two-page cover, the pages are firstFile and QLNAX2.APF, and the document then starts at
  // QLNAX3.APF.
  int counter = int(pageFiles.size());
  TFaxConverter converter;
  converter.SetOptions(coYield);
  converter.SetResolution(frHigh);
  MonoBitmap page;
  int start = 0;
  try {
    do {
      // DrawFaxPage returns 0 after the last page, which ends the loop; starting at 0, every call
      // makes at least one page.
      start = DrawFaxPage(editor, start, page);
      ++counter;
      const std::string file = counter == 1 ? firstFile : workDir + "QLNAX" + std::to_string(counter) + ".APF";
      // The last pixel keeps the page its full length in the converter, whose trailing white
      // lines would otherwise shorten it.
      page.SetPixel(kFaxPageWidth - 1, kFaxPageHeight - 1, true);
      if (processMessages) processMessages();
      converter.SetOutFileName(file);
      // The name is recorded before converting, so a half-written file is also removed by the
      // catch below.
      pageFiles.push_back(file);
      converter.ConvertBitmapToFile(page);
    } while (start > 0);
  } catch (...) {
    RemoveFiles(pageFiles, first);
    pageFiles.resize(first);
    throw;
  }
}

void AppendFaxFile(const std::string& dest, const std::string& source) {
  std::error_code error;
  if (!std::filesystem::exists(dest, error) || !std::filesystem::exists(source, error))
    CheckException(nullptr, ecFileNotFound);
  CheckException(nullptr, AppendApfFile(dest, source));
}

std::string CombinePages(const std::vector<std::string>& pageFiles) {
  if (pageFiles.empty()) return {};
  try {
    // Pages are appended in order onto the first file, which becomes the whole fax.
    for (std::size_t i = 1; i < pageFiles.size(); ++i) AppendFaxFile(pageFiles[0], pageFiles[i]);
  } catch (...) {
    RemoveFiles(pageFiles);
    throw;
  }
  // The page files are deleted only after every append has succeeded, so a failure never loses
  // pages that are not yet in the first file.
  RemoveFiles(pageFiles, 1);
  return pageFiles[0];
}

TFaxRenderResult RenderFax(const std::string& coverRtf, const std::string& documentRtf, const TFieldTextFunc& fields,
                           const std::string& appDir, const std::function<void(const QString&)>& status,
                           const std::function<void()>& processMessages) {
  auto say = [&](const char* text) {
    if (status) status(QString::fromLatin1(text));
    if (processMessages) processMessages();
  };
  TRichEdit cover, document;
  // The page count field shows the pages of the whole fax, which only the layout of both parts
  // tells; its text may move the text after it, so it is counted until it stays the same.
  auto pages = std::make_shared<int>(0);
  // The lambda holds the shared counter, so the copies given to both editors see each later
  // update. While the count is 0, the field falls through to the caller's fields.
  const TFieldTextFunc withPages = [fields, pages](int number) -> std::optional<QString> {
    if (number == rtf::kPageCountField && *pages > 0) return QString::number(*pages);
    return fields ? fields(number) : std::nullopt;
  };
  for (TRichEdit* editor : {&cover, &document}) {
    editor->SetFieldText(withPages);
    // 720 twips is half an inch on each side.
    editor->SetMargins(720, 720, 720, 720);
  }
  cover.LoadRtf(coverRtf);
  document.LoadRtf(documentRtf);
  const bool coverEmpty = RichTextIsEmpty(cover);
  const bool documentEmpty = RichTextIsEmpty(document);
  // With nothing to send, the result has an empty name and no file is created.
  if (coverEmpty && documentEmpty) return {};
  // At most three rounds. For example, the first round counts 3 pages, stores 3 and refreshes the
  // fields; if the next round counts 3 again, the loop stops.
  for (int round = 0; round < 3; ++round) {
    int count = 0;
    if (!coverEmpty) count += int(cover.FaxPageStarts().size());
    if (!documentEmpty) count += int(document.FaxPageStarts().size());
    if (count == *pages) break;
    *pages = count;
    cover.RefreshFields();
    document.RefreshFields();
  }
  say("Creating fax file....");
  TWorkDir work;
  std::vector<std::string> pageFiles;
  // The fax's first page is written straight to this new name in appDir, and the others are
  // appended to it.
  const std::string combined = NewFaxFileName(appDir);
  try {
    if (!coverEmpty) RenderPages(cover, pageFiles, combined, work.Path(), processMessages);
    if (!documentEmpty) RenderPages(document, pageFiles, combined, work.Path(), processMessages);
  } catch (...) {
    RemoveFiles(pageFiles);
    throw;
  }
  TFaxRenderResult result;
  // CombinePages leaves the vector unchanged, so its size still gives the page count.
  result.PageCount = int(pageFiles.size());
  say("Creating fax file........");
  result.FileName = CombinePages(pageFiles);
  return result;
}

int RenderRtfToFaxFile(const std::string& rtf, const std::string& output) {
  TRichEdit editor;
  const rtf::TDocument model = rtf::Read(rtf);
  if (model.Page) {
    // The document's own paper, its text no wider or taller than the fax page can hold.
    const rtf::TPageLayout& page = *model.Page;
    // At 1440 twips an inch, 1566 pixels is 1566 * 1440 / 200 = 11275 twips wide, and 2058 pixels
    // is 14817 twips tall (integer division).
    const int maxWidth = (kFaxPageWidth - 2 * kFaxPageInset) * kTwipsPerInch / int(kFaxPagePixelsPerInch);
    const int maxHeight = (kFaxPageHeight - 2 * kFaxPageInset) * kTwipsPerInch / int(kFaxPagePixelsPerInch);
    editor.SetPageSize(page.Width, page.Height);
    editor.SetMargins(page.Left, page.Top, page.Right, page.Bottom);
    // The margins are computed from the geometry the editor reports after the paper and margins
    // are set.
    const TPageGeometry& g = editor.PageGeometry();
    // Any excess is split between both margins, with the odd twip on the right or bottom. For
    // example, paper 14400 wide with 720 margins leaves 12960 of text, 1685 too wide; the left
    // margin becomes 1562 and the right 1563.
    const int extraWidth = std::max(0, g.Width - g.Left - g.Right - maxWidth);
    const int extraHeight = std::max(0, g.Height - g.Top - g.Bottom - maxHeight);
    editor.SetMargins(g.Left + extraWidth / 2, g.Top + extraHeight / 2, g.Right + extraWidth - extraWidth / 2,
                      g.Bottom + extraHeight - extraHeight / 2);
  } else {
    editor.SetMargins(720, 720, 720, 720);
  }
  editor.LoadRtf(rtf);
  std::filesystem::path target(output);
  const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  // The hidden file sits in the output's folder, so the final rename stays on one file system and
  // replaces the output in one step.
  std::string pattern = folder + "/." + target.filename().string() + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) CheckException(nullptr, ecFileNotFound);
  // The finished file is the user's, with the permissions any new file of theirs gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  TWorkDir work;
  std::vector<std::string> pageFiles;
  try {
    // The temporary file takes the first page, and every later page goes to the work folder before
    // being appended to it.
    RenderPages(editor, pageFiles, pattern, work.Path());
    CombinePages(pageFiles);
    std::filesystem::rename(pattern, output);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(pattern, ignored);
    throw;
  }
  return int(pageFiles.size());
}

}  // namespace quillon
