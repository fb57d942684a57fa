// Rich text rendered into fax files: every page drawn at fax resolution, made a one-page fax
// file by the converter, and the pages joined into one file.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "richtext/rich_document.h"

namespace quillon {

class TRichEdit;

// Empty by the component's word, or when shorter than 256 characters and its first 201 lines
// are blank.
bool RichTextIsEmpty(const TRichEdit& editor);

// "QLN_" + n + ".APF" in appDir with the smallest n from 1 whose file does not exist. Counting
// goes on past 1000 rather than reuse a name: an existing fax file is never written over.
std::string NewFaxFileName(const std::string& appDir);

// Renders the pages of one editor onto the end of pageFiles. The first page of all goes to
// firstFile; later pages are "QLNAX" + k + ".APF" (k counted over all pages) in workDir, a
// folder of the caller's. On failure every file this call made is removed and the error raised.
void RenderPages(TRichEdit& editor, std::vector<std::string>& pageFiles, const std::string& firstFile,
                 const std::string& workDir, const std::function<void()>& processMessages = {});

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
TFaxRenderResult RenderFax(const std::string& coverRtf, const std::string& documentRtf, const TFieldTextFunc& fields,
                           const std::string& appDir, const std::function<void(const QString&)>& status = {},
                           const std::function<void()>& processMessages = {});

// One rich-text document into the fax file `output`, laid out on its own paper and margins
// (at most as wide as a fax page); the file appears whole or not at all. Returns the pages.
int RenderRtfToFaxFile(const std::string& rtf, const std::string& output);

}  // namespace quillon
