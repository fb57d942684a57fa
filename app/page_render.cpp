#include "app/page_render.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QTime>
#include <QWidget>
#include <filesystem>
#include <stdlib.h>

#include "app/fax_tables.h"
#include "app/forms.h"
#include "db/dbf_format.h"
#include "db/xbase.h"
#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "richtext/fax_page.h"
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

QString Cut(const QString& text) { return text.left(kMaxFieldText); }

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
    if (!std::filesystem::exists(name, error) && !error) return name;
  }
}

void RenderPages(TRichEdit& editor, std::vector<std::string>& pageFiles, const std::string& appDir,
                 const std::string& workDir, const std::function<void()>& processMessages) {
  const std::string combined = NewFaxFileName(appDir);
  const std::size_t first = pageFiles.size();
  int counter = int(pageFiles.size());
  TFaxConverter converter;
  converter.SetOptions(coYield);
  converter.SetResolution(frHigh);
  MonoBitmap page;
  int start = 0;
  try {
    do {
      start = DrawFaxPage(editor, start, page);
      ++counter;
      const std::string file = counter == 1 ? combined : workDir + "QLNAX" + std::to_string(counter) + ".APF";
      // The last pixel keeps the page its full length in the converter, whose trailing white
      // lines would otherwise shorten it.
      page.SetPixel(kFaxPageWidth - 1, kFaxPageHeight - 1, true);
      if (processMessages) processMessages();
      converter.SetOutFileName(file);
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
    for (std::size_t i = 1; i < pageFiles.size(); ++i) AppendFaxFile(pageFiles[0], pageFiles[i]);
  } catch (...) {
    RemoveFiles(pageFiles);
    throw;
  }
  RemoveFiles(pageFiles, 1);
  return pageFiles[0];
}

TFieldTextFunc FaxFieldTexts(std::function<QString()> recipient, std::function<QString()> number,
                             std::function<QString()> subject) {
  return [recipient, number, subject](int field) -> std::optional<QString> {
    switch (field) {
      case 1: return Cut(recipient());
      case 2: return Cut(number());
      case 3: return Cut(subject());
      case 4: {
        const db::Ymd today = db::Today();
        return Cut(QString::fromStdString(db::FormatDate(db::DaysFromYmd(today), db::FormatSettings().ShortDateFormat)));
      }
      case 5: return Cut(QTime::currentTime().toString(QStringLiteral("hh:mm")));
      default: return std::nullopt;
    }
  };
}

TFaxRenderResult RenderFax(const std::string& coverRtf, const std::string& documentRtf, const TFieldTextFunc& fields,
                           const std::string& appDir, const std::function<void(const QString&)>& status,
                           const std::function<void()>& processMessages) {
  auto say = [&](const char* text) {
    if (status) status(QString::fromLatin1(text));
    if (processMessages) processMessages();
  };
  TRichEdit cover, document;
  for (TRichEdit* editor : {&cover, &document}) {
    editor->SetFieldText(fields);
    editor->SetMargins(720, 720, 720, 720);
  }
  cover.LoadRtf(coverRtf);
  document.LoadRtf(documentRtf);
  const bool coverEmpty = RichTextIsEmpty(cover);
  const bool documentEmpty = RichTextIsEmpty(document);
  if (coverEmpty && documentEmpty) return {};
  say("Creating fax file....");
  TWorkDir work;
  std::vector<std::string> pageFiles;
  try {
    if (!coverEmpty) RenderPages(cover, pageFiles, appDir, work.Path(), processMessages);
    if (!documentEmpty) RenderPages(document, pageFiles, appDir, work.Path(), processMessages);
  } catch (...) {
    RemoveFiles(pageFiles);
    throw;
  }
  TFaxRenderResult result;
  result.PageCount = int(pageFiles.size());
  say("Creating fax file........");
  result.FileName = CombinePages(pageFiles);
  return result;
}

std::string CreateFaxFile(TFaxStore& store, int& lastPageCount, QWidget* buttonBar,
                          const std::function<void(const QString&)>& status) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (buttonBar) buttonBar->setEnabled(false);
  auto pump = [&store] {
    if (store.ProcessMessages) store.ProcessMessages();
  };
  auto restore = [&] {
    QApplication::restoreOverrideCursor();
    if (buttonBar) buttonBar->setEnabled(true);
    if (status) status(QString());
  };
  if (status) status(QStringLiteral("Creating fax file"));
  pump();
  TFaxRenderResult result;
  try {
    db::TTable& table = store.FaxTable;
    const QString recipient = QString::fromStdString(table.FieldByName("RECIPIENT").AsString());
    const QString number = QString::fromStdString(table.FieldByName("PHONE").AsString());
    const QString subject = QString::fromStdString(table.FieldByName("SUBJECT").AsString());
    const std::string cover = store.LoadRichText("RTFCOVER", store.FaxXBase);
    const std::string document = store.LoadRichText("RTFDOC", store.FaxXBase);
    result = RenderFax(cover, document,
                       FaxFieldTexts([=] { return recipient; }, [=] { return number; }, [=] { return subject; }),
                       store.AppDir(), status, pump);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (result.FileName.empty()) {
    InfoBox(QStringLiteral("Fax has no contents or cover sheet"));
    return {};
  }
  lastPageCount = result.PageCount;
  return result.FileName;
}

}  // namespace quillon
