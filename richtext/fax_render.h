// Rich text rendered into fax files: every page drawn at fax resolution, made a one-page fax
// file by the converter, and the pages joined into one file.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "faxdoc/converter.h"
#include "richtext/rich_document.h"

namespace quillon {

class TRichEdit;

// Empty by the component's word, or when shorter than 256 characters and its first 201 lines
// are blank.
bool RichTextIsEmpty(const TRichEdit& editor);

// "QLN_" + n + ".APF" in appDir with the smallest n from 1 whose file does not exist. Counting
// goes on past 1000 rather than reuse a name: an existing fax file is never written over.
std::string NewFaxFileName(const std::string& appDir);

// The most pages and time the drawing of one fax may take, as for any document converted into
// a fax: beyond them it is refused (EBadGraphicsFormat, with the reason).
struct TRenderBudget {
  int MaxPages = int(TFaxConvertEngine::kDefaultMaxPages);
  std::chrono::milliseconds MaxTime = TFaxConvertEngine::kDefaultMaxTime;
};

// Appends the pages of source to dest (both fax files); raises the file error.
void AppendFaxFile(const std::string& dest, const std::string& source);

// Joins every page file onto the first and removes the others; the first file is the result.
// On failure all of them are removed and the error raised.
std::string CombinePages(const std::vector<std::string>& pageFiles);

// A fax's cover and document rendered into one new fax file in appDir.
struct TFaxRenderResult {
  std::string FileName;  // empty when the fax has no contents
  int PageCount = 0;
};
// `status` hears the steps, and for a fax of ten pages or more each page drawn ("Creating fax
// file: page 2 of 12").
TFaxRenderResult RenderFax(const std::string& coverRtf, const std::string& documentRtf, const TFieldTextFunc& fields,
                           const std::string& appDir, const std::function<void(const QString&)>& status = {},
                           const std::function<void()>& processMessages = {}, const TRenderBudget& budget = {});

// One rich-text document into the fax file `output`, laid out on its own paper and margins
// (at most as wide as a fax page); the file appears whole or not at all. `progress` hears each
// page drawn, of all. Returns the pages.
int RenderRtfToFaxFile(const std::string& rtf, const std::string& output, const TRenderBudget& budget = {},
                       const std::function<void(int done, int pages)>& progress = {});

}  // namespace quillon
