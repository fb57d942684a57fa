// The text reader of the fax converter: lines of a text file drawn in the built-in fax font.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "faxdoc/converter_input.h"
#include "faxdoc/fax_font.h"

namespace quillon {

class TextReader : public TFaxReader {
 public:
  // Input lines longer than this are cut; the rest of the line is skipped.
  static constexpr std::size_t kMaxInputLine = 144;

  TextReader() = default;

  // Tab width in characters; 0 keeps the current one (4 to begin with).
  void SetTabStop(unsigned tabStop) {
    if (tabStop != 0) tabStop_ = tabStop;
  }
  // Text lines a page; 0 means no limit.
  void SetLinesPerPage(unsigned linesPerPage) { linesPerPage_ = linesPerPage; }
  void SetFontType(TFaxFont type) { fontType_ = type; }

  std::string DefaultExtension() const override { return "TXT"; }
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry);
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override;

  // The characters that fit on a line at the current geometry.
  std::size_t CharacterLimit() const { return charLimit_; }

 private:
  // Takes the next input line; false at the end of the file.
  bool NextInputLine(std::string& line);
  // Makes `text` the current line: cut at a form feed, tabs expanded, cut to the limit.
  void StartTextLine(std::string text);

  std::unique_ptr<ByteSource> source_;
  SequentialInput input_;
  std::unique_ptr<FaxFont> font_;
  ConvertGeometry* geometry_ = nullptr;
  unsigned tabStop_ = 4;
  unsigned linesPerPage_ = 60;
  TFaxFont fontType_ = ffStandard;
  std::size_t charLimit_ = 0;

  std::string text_;                    // the text line being drawn
  int row_ = 0;                         // its next glyph row
  bool drawing_ = false;                // rows of text_ remain
  std::optional<std::string> carried_;  // text after a form feed, for the next page
  bool pageBreak_ = false;              // a form feed ended the page
  unsigned linesOnPage_ = 0;
  unsigned rasterOnPage_ = 0;
};

}  // namespace quillon
