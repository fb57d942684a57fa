#include "faxdoc/converter_text.h"

#include <algorithm>
#include <cstring>

#include "errors/errors.h"
#include "faxdoc/apf_file.h"

namespace quillon {

namespace {

// Code page 1252 in 0x80 to 0x9F; 0 where it has no character.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr std::uint32_t kByteOrderMark = 0xFEFF;
constexpr std::uint8_t kMissingGlyph = '?';

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one.
int SequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool Cp1252FromUnicode(std::uint32_t codePoint, std::uint8_t& code) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    code = static_cast<std::uint8_t>(codePoint);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == codePoint) {
      code = static_cast<std::uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

bool LooksLikeUtf8(const std::uint8_t* bytes, std::size_t length) {
  bool beyondAscii = false;
  std::size_t i = 0;
  while (i < length) {
    const int n = SequenceLength(bytes[i]);
    if (n == 0) return false;
    if (n > 1) beyondAscii = true;
    for (int k = 1; k < n; ++k) {
      if (i + k >= length) return beyondAscii;  // cut by the end of the sample
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    // Overlong and surrogate forms are not UTF-8.
    if (n == 3 && ((bytes[i] == 0xE0 && bytes[i + 1] < 0xA0) || (bytes[i] == 0xED && bytes[i + 1] >= 0xA0))) {
      return false;
    }
    if (n == 4 && ((bytes[i] == 0xF0 && bytes[i + 1] < 0x90) || (bytes[i] == 0xF4 && bytes[i + 1] >= 0x90))) {
      return false;
    }
    i += static_cast<std::size_t>(n);
  }
  return beyondAscii;
}

int TextReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  std::unique_ptr<ByteSource> source;
  if (const int code = OpenFileSource(fileName, source); code != ecOK) return code;
  return OpenSource(std::move(source), geometry);
}

int TextReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  source_ = std::move(source);
  geometry_ = &geometry;
  // Text is drawn at the line's own scale: never doubled, halved or shifted.
  geometry.doubleWidth = false;
  geometry.halfHeight = false;
  geometry.centerBytes = 0;
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = static_cast<std::int64_t>(source_->Size());

  std::vector<std::uint8_t> sample(static_cast<std::size_t>(std::min<std::uint64_t>(source_->Size(), kEncodingSample)));
  std::size_t got = 0;
  if (const int code = source_->ReadAt(0, sample.data(), sample.size(), got); code != ecOK) return code;
  // A fax file drawn as text would be a page of noise, and the fax would be lost if it was its
  // own output.
  if (got >= sizeof kApfSignature && std::memcmp(sample.data(), kApfSignature, sizeof kApfSignature) == 0) {
    return Refuse("is an APF fax file already, not text", ecBadGraphicsFormat);
  }
  utf8_ = LooksLikeUtf8(sample.data(), got);
  missing_ = 0;
  input_.Reset(source_.get(), 0, source_->Size());

  font_ = std::make_unique<FaxFont>(fontType_, geometry.highRes);
  const int width = font_->Width();
  const int limit = geometry.resWidth / width - geometry.leftMargin / width;
  charLimit_ = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  text_.clear();
  row_ = 0;
  drawing_ = false;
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

std::string TextReader::Warning() const {
  if (missing_ == 0) return {};
  return std::to_string(missing_) + (missing_ == 1 ? " character has" : " characters have") +
         " no glyph in the fax font and " + (missing_ == 1 ? "is" : "are") + " shown as \"?\"";
}

bool TextReader::Peek(std::uint8_t& byte) { return input_.Peek(byte); }

bool TextReader::TakeLineEnd() {
  std::uint8_t byte = 0;
  if (!Peek(byte) || (byte != '\n' && byte != '\r')) return false;
  input_.Get(byte);
  if (byte == '\r') {
    std::uint8_t next = 0;
    if (Peek(next) && next == '\n') input_.Get(next);
  }
  return true;
}

bool TextReader::NextCharacter(std::uint8_t& code) {
  for (;;) {
    std::uint8_t lead = 0;
    if (!input_.Get(lead)) return false;
    if (!utf8_ || lead < 0x80) {
      code = lead;
      return true;
    }
    const int n = SequenceLength(lead);
    std::uint32_t point = n == 2 ? lead & 0x1Fu : n == 3 ? lead & 0x0Fu : lead & 0x07u;
    bool valid = n > 1;
    for (int k = 1; valid && k < n; ++k) {
      std::uint8_t next = 0;
      if (!Peek(next) || (next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      input_.Get(next);
      point = point << 6 | (next & 0x3Fu);
    }
    if (valid && point == kByteOrderMark) continue;
    if (valid && Cp1252FromUnicode(point, code)) return true;
    ++missing_;
    code = kMissingGlyph;
    return true;
  }
}

bool TextReader::NextTextLine() {
  text_.clear();
  if (input_.AtEnd()) return false;
  // Without wrapping the spare room of a line is never drawn, and at most 144 characters of
  // it are looked at; what lies beyond is skipped up to the line's end or a form feed.
  const std::size_t limit = charLimit_;
  std::size_t taken = 0;
  bool full = false;
  std::uint8_t code = 0;
  while (NextCharacter(code)) {
    if (code == '\n') break;
    if (code == '\r') {
      std::uint8_t next = 0;
      if (Peek(next) && next == '\n') input_.Get(next);
      break;
    }
    if (code == '\f') {
      pageBreak_ = true;
      // Nothing after the feed on its line: the next page begins with the next line.
      TakeLineEnd();
      break;
    }
    if (full) continue;
    if (!wrap_ && ++taken > kMaxInputLine) {
      full = true;
      continue;
    }
    if (code == '\t') {
      text_.append(tabStop_ - text_.size() % tabStop_, ' ');
    } else {
      text_.push_back(static_cast<char>(code));
    }
    if (text_.size() >= limit) {
      text_.resize(limit);
      if (wrap_ && limit > 0) {
        // The rest of the line is the next text line; a line end or feed right here belongs
        // to this one.
        std::uint8_t next = 0;
        if (Peek(next) && next == '\f') {
          input_.Get(next);
          pageBreak_ = true;
          TakeLineEnd();
        } else {
          TakeLineEnd();
        }
        break;
      }
      full = true;
    }
  }
  geometry_->bytesConverted =
      std::min<std::int64_t>(static_cast<std::int64_t>(input_.Position()), geometry_->bytesToConvert);
  return true;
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
    // A new line starts a new page once the page is full; the end of the file does not.
    if (linesPerPage_ != 0 && linesOnPage_ >= linesPerPage_) {
      if (input_.AtEnd()) return endPage(false);
      return endPage(true);
    }
    if (!NextTextLine()) {
      if (input_.Error() != ecOK) return input_.Error();
      if (rasterOnPage_ == 0) {
        // Every page has at least one line, an empty file included.
        ++rasterOnPage_;
        result.length = lineBytes;
        return ecOK;
      }
      return endPage(false);
    }
    if (input_.Error() != ecOK) return input_.Error();
    row_ = 0;
    drawing_ = true;
    ++linesOnPage_;
  }
  font_->RenderRow(text_, row_, raster, lineBytes);
  if (++row_ >= font_->Rows()) drawing_ = false;
  ++rasterOnPage_;
  result.length = lineBytes;
  return ecOK;
}

}  // namespace quillon
