#include "faxdoc/converter_text.h"

#include <algorithm>
#include <cstring>

#include "errors/errors.h"

namespace quillon {

int TextReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  std::unique_ptr<ByteSource> source;
  if (const int code = OpenFileSource(fileName, source); code != ecOK) return code;
  return OpenSource(std::move(source), geometry);
}

int TextReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  source_ = std::move(source);
  input_.Reset(source_.get(), 0, source_->Size());
  geometry_ = &geometry;
  // Text is drawn at the line's own scale: never doubled, halved or shifted.
  geometry.doubleWidth = false;
  geometry.halfHeight = false;
  geometry.centerBytes = 0;
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = static_cast<std::int64_t>(source_->Size());
  font_ = std::make_unique<FaxFont>(fontType_, geometry.highRes);
  const int width = font_->Width();
  const int limit = geometry.resWidth / width - geometry.leftMargin / width;
  charLimit_ = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  text_.clear();
  row_ = 0;
  drawing_ = false;
  carried_.reset();
  pageBreak_ = false;
  linesOnPage_ = 0;
  rasterOnPage_ = 0;
  return ecOK;
}

void TextReader::Close() {
  source_.reset();
  input_.Reset(nullptr, 0, 0);
  geometry_ = nullptr;
}

bool TextReader::NextInputLine(std::string& line) {
  line.clear();
  if (input_.AtEnd()) return false;
  std::uint8_t byte = 0;
  bool any = false;
  while (input_.Get(byte)) {
    any = true;
    if (byte == '\n') break;
    if (byte == '\r') {
      // CR LF or a lone CR both end the line.
      const std::uint64_t at = input_.Position();
      std::uint8_t next = 0;
      if (input_.Get(next) && next != '\n') input_.Reset(source_.get(), at, source_->Size());
      break;
    }
    if (line.size() < kMaxInputLine) line.push_back(static_cast<char>(byte));
  }
  if (!any) return false;
  geometry_->bytesConverted =
      std::min<std::int64_t>(geometry_->bytesConverted + static_cast<std::int64_t>(line.size()) + 2,
                             geometry_->bytesToConvert);
  return true;
}

void TextReader::StartTextLine(std::string text) {
  if (const std::size_t feed = text.find('\f'); feed != std::string::npos) {
    pageBreak_ = true;
    if (feed + 1 < text.size()) carried_ = text.substr(feed + 1);
    text.resize(feed);
  }
  text_.clear();
  for (const char c : text) {
    if (c == '\t') {
      text_.append(tabStop_ - text_.size() % tabStop_, ' ');
    } else {
      text_.push_back(c);
    }
    if (text_.size() >= charLimit_) break;
  }
  if (text_.size() > charLimit_) text_.resize(charLimit_);
  row_ = 0;
  drawing_ = true;
  ++linesOnPage_;
}

int TextReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  result = {};
  const std::size_t lineBytes = static_cast<std::size_t>(geometry_->resWidth) / 8;
  if (!drawing_) {
    auto endPage = [&](bool more) {
      result.endOfPage = true;
      result.morePages = more;
      linesOnPage_ = 0;
      rasterOnPage_ = 0;
      return input_.Error();
    };
    if (pageBreak_) {
      pageBreak_ = false;
      return endPage(true);
    }
    std::string line;
    if (carried_) {
      line = std::move(*carried_);
      carried_.reset();
    } else {
      // A new line starts a new page once the page is full; the end of the file does not.
      if (linesPerPage_ != 0 && linesOnPage_ >= linesPerPage_) {
        if (input_.AtEnd()) return endPage(false);
        return endPage(true);
      }
      if (!NextInputLine(line)) {
        if (input_.Error() != ecOK) return input_.Error();
        if (rasterOnPage_ == 0) {
          // Every page has at least one line, an empty file included.
          ++rasterOnPage_;
          result.length = lineBytes;
          return ecOK;
        }
        return endPage(false);
      }
    }
    StartTextLine(std::move(line));
  }
  font_->RenderRow(text_, row_, raster, lineBytes);
  if (++row_ >= font_->Rows()) drawing_ = false;
  ++rasterOnPage_;
  result.length = lineBytes;
  return ecOK;
}

}  // namespace quillon
