// A fax rendered into one fax file: the pages of the cover and of the document drawn at fax
// resolution, each made a one-page fax file by the converter, and the pages joined.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "richtext/rich_document.h"

class QWidget;

namespace quillon {

class TFaxStore;
class TRichEdit;

inline constexpr int kMaxFieldText = 100;

// Empty by the component's word, or when shorter than 256 characters and its first 201 lines
// are blank.
bool RichTextIsEmpty(const TRichEdit& editor);

// "QLN_" + n + ".APF" in appDir with the smallest n from 1 whose file does not exist. Counting
// goes on past 1000 rather than reuse a name: an existing fax file is never written over.
std::string NewFaxFileName(const std::string& appDir);

// Renders the pages of one editor onto the end of pageFiles. The first page of a rendering is a
// fresh combined-file name in appDir; later pages are "QLNAX" + k + ".APF" (k counted over all
// pages) in workDir, a folder of the caller's. On failure every file this call made is removed
// and the error raised.
void RenderPages(TRichEdit& editor, std::vector<std::string>& pageFiles, const std::string& appDir,
                 const std::string& workDir, const std::function<void()>& processMessages = {});

// Appends the pages of source to dest (both fax files); raises the file error.
void AppendFaxFile(const std::string& dest, const std::string& source);

// Joins every page file onto the first and removes the others; the first file is the result.
// On failure all of them are removed and the error raised.
std::string CombinePages(const std::vector<std::string>& pageFiles);

// The merge field texts of a fax: 1 recipient, 2 fax number, 3 subject, 4 today's date in the
// short date format, 5 the current time; each cut to 100 characters.
TFieldTextFunc FaxFieldTexts(std::function<QString()> recipient, std::function<QString()> number,
                             std::function<QString()> subject);

// A fax's cover and document rendered into one fax file.
struct TFaxRenderResult {
  std::string FileName;  // empty when the fax has no contents
  int PageCount = 0;
};
TFaxRenderResult RenderFax(const std::string& coverRtf, const std::string& documentRtf, const TFieldTextFunc& fields,
                           const std::string& appDir, const std::function<void(const QString&)>& status = {},
                           const std::function<void()>& processMessages = {});

// The main window's command: renders the fax table's current record with the hourglass, the
// button bar disabled and the status texts, and returns the combined file, or "" after telling
// the user "Fax has no contents or cover sheet". Errors of the converter and of the files are
// raised after the pointer, button bar and status line are restored.
std::string CreateFaxFile(TFaxStore& store, int& lastPageCount, QWidget* buttonBar,
                          const std::function<void(const QString&)>& status);

}  // namespace quillon
