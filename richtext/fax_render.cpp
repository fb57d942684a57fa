#include "richtext/fax_render.h"

#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "richtext/fax_page.h"
#include "richtext/rich_document.h"
#include "richtext/rich_edit.h"

namespace quillon {

namespace {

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
  TWorkDir() {
    std::string pattern = QDir::tempPath().toStdString() + "/quillon-pages-XXXXXX";
    if (!::mkdtemp(pattern.data())) CheckException(nullptr, ecFileNotFound);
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

// The process's file mode mask as the kernel reports it; the most private mask when it cannot
// be read, so that a file is never more open than meant.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 077;
  char line[256];
  unsigned mask = 077;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask & 0777);
}

}  // namespace

bool RichTextIsEmpty(const TRichEdit& editor) {
  if (editor.IsEmpty()) return true;
  if (editor.TextLength() >= 256) return false;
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

namespace {

// One rendering's budget, shared by its documents (cover and document), and who hears of its
// pages.
struct TRenderRun {
  TRenderBudget budget;
  std::chrono::steady_clock::time_point deadline;
  std::function<void(int done, int pages)> progress;
  std::function<void()> processMessages;
  int pages = 0;  // of all documents, once laid out
};

constexpr int kPagesShown = 10;

[[noreturn]] void Refuse(const std::string& problem) { throw EBadGraphicsFormat(problem, ecBadGraphicsFormat); }

std::string TooManyPages(int maxPages) {
  return "the fax has more than " + std::to_string(maxPages) + " pages, the most a document may have";
}

// The fewest pages a document's paragraphs can fill, each one line at least as tall as the
// smallest font of the document (its lines are taken as 0.8 of the font's size, below any font's
// spacing) or its exact line height. A document of hundreds of thousands of paragraphs is then
// refused before its text is laid out, or even made into a document for the layout.
int LeastPages(const rtf::TDocument& model, const TPageGeometry& page) {
  int smallest = INT_MAX;  // twips of the smallest font
  for (const rtf::TParagraph& paragraph : model.Paragraphs) {
    for (const rtf::TRun& run : paragraph.Runs) smallest = std::min(smallest, run.Format.HalfPoints * 10);
  }
  if (smallest == INT_MAX) smallest = rtf::TCharFormat{}.HalfPoints * 10;
  double line = 0.8 * smallest;
  for (const rtf::TParagraph& paragraph : model.Paragraphs) {
    if (paragraph.LineHeight < 0 && !paragraph.LineMultiple) line = std::min(line, -double(paragraph.LineHeight));
    if (paragraph.LineMultiple) line = std::min(line, 0.8 * smallest * paragraph.LineHeight / 240);
  }
  const double height = double(page.Height - page.Top - page.Bottom);
  if (!(line > 0) || !(height > 0)) return 0;
  return int(std::min(double(model.Paragraphs.size()) * line / height, double(INT_MAX)));
}

// The document laid out on fax pages, refused when it needs more pages than the budget.
std::unique_ptr<TPagedDocument> LayOut(const QTextDocument& document, const TPageGeometry& page,
                                       const TFieldTextFunc& fields, TRenderRun& run) {
  auto paged = std::make_unique<TPagedDocument>(document, page, kFaxPagePixelsPerInch, fields,
                                                run.budget.MaxPages - run.pages);
  if (paged->TooManyPages() || run.pages + paged->PageCount() > run.budget.MaxPages) {
    Refuse(TooManyPages(run.budget.MaxPages));
  }
  if (std::chrono::steady_clock::now() > run.deadline) {
    Refuse("the fax takes longer than " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                              run.budget.MaxTime).count()) +
           " s to draw, the most a document may take");
  }
  run.pages += paged->PageCount();
  return paged;
}

// Renders the pages of one document onto the end of pageFiles. The first page of all goes to
// firstFile; later pages are "QLNAX" + k + ".APF" (k counted over all pages) in workDir, a
// folder of the caller's. On failure every file this call made is removed and the error raised.
void RenderPages(const TPagedDocument& paged, std::vector<std::string>& pageFiles, const std::string& firstFile,
                 const std::string& workDir, TRenderRun& run) {
  const std::size_t first = pageFiles.size();
  int counter = int(pageFiles.size());
  TFaxConverter converter;
  converter.SetOptions(coYield);
  converter.SetResolution(frHigh);
  MonoBitmap page;
  int start = 0;
  try {
    do {
      if (std::chrono::steady_clock::now() > run.deadline) {
        Refuse("the fax takes longer than " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(run.budget.MaxTime).count()) +
               " s to draw, the most a document may take");
      }
      start = DrawFaxPage(paged, start, page);
      ++counter;
      const std::string file = counter == 1 ? firstFile : workDir + "QLNAX" + std::to_string(counter) + ".APF";
      // The last pixel keeps the page its full length in the converter, whose trailing white
      // lines would otherwise shorten it.
      page.SetPixel(kFaxPageWidth - 1, kFaxPageHeight - 1, true);
      if (run.processMessages) run.processMessages();
      converter.SetOutFileName(file);
      pageFiles.push_back(file);
      converter.ConvertBitmapToFile(page);
      if (run.progress) run.progress(counter, run.pages);
    } while (start > 0);
  } catch (...) {
    RemoveFiles(pageFiles, first);
    pageFiles.resize(first);
    throw;
  }
}

// Empty as RichTextIsEmpty tells, for a document that no editor shows.
bool DocumentIsEmpty(const QTextDocument& document, const TFieldTextFunc& fields) {
  if (document.characterCount() <= 1) return true;
  if (document.characterCount() - 1 >= 256) return false;
  TMergeFieldHandler handler(fields, false);
  int lines = 0;
  for (QTextBlock block = document.begin(); block.isValid() && lines < 201; block = block.next(), ++lines) {
    QString text;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      text += fragment.charFormat().objectType() == kMergeFieldObject ? handler.Text(fragment.charFormat())
                                                                       : fragment.text();
    }
    if (!text.trimmed().isEmpty()) return false;
  }
  return true;
}

}  // namespace

void AppendFaxFile(const std::string& dest, const std::string& source) {
  std::error_code error;
  if (!std::filesystem::exists(dest, error) || !std::filesystem::exists(source, error))
    CheckException(nullptr, ecFileNotFound);
  CheckException(nullptr, AppendApfFile(dest, source));
}

std::string CombinePages(const std::vector<std::string>& pageFiles) {
  if (pageFiles.empty()) return {};
  try {
    for (std::size_t i = 1; i < pageFiles.size(); ++i) AppendFaxFile(pageFiles[0], pageFiles[i]);
  } catch (...) {
    RemoveFiles(pageFiles);
    throw;
  }
  RemoveFiles(pageFiles, 1);
  return pageFiles[0];
}

TFaxRenderResult RenderFax(const std::string& coverRtf, const std::string& documentRtf, const TFieldTextFunc& fields,
                           const std::string& appDir, const std::function<void(const QString&)>& status,
                           const std::function<void()>& processMessages, const TRenderBudget& budget) {
  auto say = [&](const QString& text) {
    if (status) status(text);
    if (processMessages) processMessages();
  };
  // The documents are laid out for the fax page only: an editor's own layout for the screen
  // would be work twice over.
  TRichEdit sizing;
  sizing.SetMargins(720, 720, 720, 720);
  // The page count field shows the pages of the whole fax, which only the layout of both parts
  // tells; its text may move the text after it, so it is counted until it stays the same.
  auto pages = std::make_shared<int>(0);
  const TFieldTextFunc withPages = [fields, pages](int number) -> std::optional<QString> {
    if (number == rtf::kPageCountField && *pages > 0) return QString::number(*pages);
    return fields ? fields(number) : std::nullopt;
  };
  QTextDocument cover, document;
  bool countsPages = false;
  {
    const rtf::TDocument coverModel = rtf::Read(coverRtf);
    const rtf::TDocument documentModel = rtf::Read(documentRtf);
    if (LeastPages(coverModel, sizing.PageGeometry()) + LeastPages(documentModel, sizing.PageGeometry()) >
        budget.MaxPages) {
      Refuse(TooManyPages(budget.MaxPages));
    }
    for (const rtf::TDocument* model : {&coverModel, &documentModel}) {
      for (const rtf::TParagraph& paragraph : model->Paragraphs) {
        for (const rtf::TRun& run : paragraph.Runs) countsPages = countsPages || run.Field == rtf::kPageCountField;
      }
    }
    ToQTextDocument(coverModel, cover);
    ToQTextDocument(documentModel, document);
  }
  const bool coverEmpty = DocumentIsEmpty(cover, withPages);
  const bool documentEmpty = DocumentIsEmpty(document, withPages);
  if (coverEmpty && documentEmpty) return {};
  say(QStringLiteral("Creating fax file...."));
  TRenderRun run;
  run.budget = budget;
  run.deadline = std::chrono::steady_clock::now() + budget.MaxTime;
  run.processMessages = processMessages;
  // A page takes about a tenth of a second to draw and code: a fax of ten pages or more takes
  // long enough to be shown page by page.
  run.progress = [&](int done, int all) {
    if (all >= kPagesShown) say(QStringLiteral("Creating fax file: page %1 of %2").arg(done).arg(all));
  };
  std::unique_ptr<TPagedDocument> pagedCover, pagedDocument;
  for (int round = 0;; ++round) {
    run.pages = 0;
    pagedCover.reset();
    pagedDocument.reset();
    if (!coverEmpty) pagedCover = LayOut(cover, sizing.PageGeometry(), withPages, run);
    if (!documentEmpty) pagedDocument = LayOut(document, sizing.PageGeometry(), withPages, run);
    if (!countsPages || run.pages == *pages || round == 3) break;
    *pages = run.pages;
  }
  TWorkDir work;
  std::vector<std::string> pageFiles;
  const std::string combined = NewFaxFileName(appDir);
  try {
    if (pagedCover) RenderPages(*pagedCover, pageFiles, combined, work.Path(), run);
    if (pagedDocument) RenderPages(*pagedDocument, pageFiles, combined, work.Path(), run);
  } catch (...) {
    RemoveFiles(pageFiles);
    throw;
  }
  TFaxRenderResult result;
  result.PageCount = int(pageFiles.size());
  say(QStringLiteral("Creating fax file........"));
  result.FileName = CombinePages(pageFiles);
  return result;
}

int RenderRtfToFaxFile(const std::string& rtf, const std::string& output, const TRenderBudget& budget,
                       const std::function<void(int done, int pages)>& progress) {
  // An editor only for its rules of paper and margins; the text is laid out for the fax page.
  TRichEdit sizing;
  const rtf::TDocument model = rtf::Read(rtf);
  if (model.Page) {
    // The document's own paper, its text no wider or taller than the fax page can hold.
    const rtf::TPageLayout& page = *model.Page;
    const int maxWidth = (kFaxPageWidth - 2 * kFaxPageInset) * kTwipsPerInch / int(kFaxPagePixelsPerInch);
    const int maxHeight = (kFaxPageHeight - 2 * kFaxPageInset) * kTwipsPerInch / int(kFaxPagePixelsPerInch);
    sizing.SetPageSize(page.Width, page.Height);
    sizing.SetMargins(page.Left, page.Top, page.Right, page.Bottom);
    const TPageGeometry& g = sizing.PageGeometry();
    const int extraWidth = std::max(0, g.Width - g.Left - g.Right - maxWidth);
    const int extraHeight = std::max(0, g.Height - g.Top - g.Bottom - maxHeight);
    sizing.SetMargins(g.Left + extraWidth / 2, g.Top + extraHeight / 2, g.Right + extraWidth - extraWidth / 2,
                      g.Bottom + extraHeight - extraHeight / 2);
  } else {
    sizing.SetMargins(720, 720, 720, 720);
  }
  if (LeastPages(model, sizing.PageGeometry()) > budget.MaxPages) Refuse(TooManyPages(budget.MaxPages));
  QTextDocument document;
  ToQTextDocument(model, document);
  TRenderRun run;
  run.budget = budget;
  run.deadline = std::chrono::steady_clock::now() + budget.MaxTime;
  run.progress = progress;
  const std::unique_ptr<TPagedDocument> paged = LayOut(document, sizing.PageGeometry(), {}, run);
  std::filesystem::path target(output);
  const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  std::string pattern = folder + "/." + target.filename().string() + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) CheckException(nullptr, ecFileNotFound);
  // The finished file is the user's, with the permissions any new file of theirs gets. The mask
  // is read, not set and set back: umask() changes it for every thread, and a file another
  // thread made in between would be open to all.
  ::fchmod(fd, 0666 & ~CurrentUmask());
  ::close(fd);
  TWorkDir work;
  std::vector<std::string> pageFiles;
  try {
    RenderPages(*paged, pageFiles, pattern, work.Path(), run);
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
