// The text reader of the fax converter: lines of a text file drawn in the built-in fax font.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "faxdoc/converter_input.h"
#include "faxdoc/fax_font.h"

namespace quillon {

class TextReader : public TFaxReader {
 public:
  // Without wrapping, input lines longer than this are cut.
  static constexpr std::size_t kMaxInputLine = 144;
  // The start of a file that is looked at to tell UTF-8 from code page 1252.
  static constexpr std::size_t kEncodingSample = 65536;

  TextReader() = default;

  // Tab width in characters; 0 keeps the current one (4 to begin with).
  void SetTabStop(unsigned tabStop) {
    if (tabStop != 0) tabStop_ = tabStop;
  }
  // Text lines a page; 0 means no limit.
  void SetLinesPerPage(unsigned linesPerPage) { linesPerPage_ = linesPerPage; }
  void SetFontType(TFaxFont type) { fontType_ = type; }
  // A line longer than the page continues on the next line (true) or is cut (false, the
  // default); either way a form feed in it and the text after it are kept.
  void SetWrapLongLines(bool wrap) { wrap_ = wrap; }

  std::string DefaultExtension() const override { return "TXT"; }
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry);
  int ReadLine(std::uint8_t* raster, ReadLineResult& result) override;
  void Close() override;
  std::string Warning() const override;

  // The characters that fit on a line at the current geometry.
  std::size_t CharacterLimit() const { return charLimit_; }
  // Whether the file was read as UTF-8, and how many of its characters the font lacks (drawn
  // as "?").
  bool Utf8() const { return utf8_; }
  std::uint64_t MissingCharacters() const { return missing_; }

 private:
  // Reads the next text line into text_: up to a line end, a form feed (which ends the page
  // after it) or, when wrapping, as many characters as fit. false at the end of the file.
  bool NextTextLine();
  // The next character in the font's code page; false at the end of the input.
  bool NextCharacter(std::uint8_t& code);
  // Takes a line end (LF, CR LF or CR) if one comes next.
  bool TakeLineEnd();
  bool Peek(std::uint8_t& byte);

  std::unique_ptr<ByteSource> source_;
  SequentialInput input_;
  std::unique_ptr<FaxFont> font_;
  ConvertGeometry* geometry_ = nullptr;
  unsigned tabStop_ = 4;
  unsigned linesPerPage_ = 60;
  TFaxFont fontType_ = ffStandard;
  bool wrap_ = false;
  std::size_t charLimit_ = 0;
  bool utf8_ = false;
  std::uint64_t missing_ = 0;

  std::string text_;        // the text line being drawn
  int row_ = 0;             // its next glyph row
  bool drawing_ = false;    // rows of text_ remain
  bool pageBreak_ = false;  // a form feed ended the page
  unsigned linesOnPage_ = 0;
  unsigned rasterOnPage_ = 0;
};

// The code page 1252 character for a Unicode code point; false when the code page has none.
bool Cp1252FromUnicode(std::uint32_t codePoint, std::uint8_t& code);

// Whether `bytes` are UTF-8 with at least one character beyond ASCII (a sequence cut by the end
// of the bytes counts as valid).
bool LooksLikeUtf8(const std::uint8_t* bytes, std::size_t length);

}  // namespace quillon
