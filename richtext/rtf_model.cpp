/*
 * Reads RTF, or plain text when the data lacks the RTF signature, into a TDocument of paragraphs
 * made of formatted runs, and writes a TDocument back out as RTF or plain text. TReader walks the
 * bytes once and keeps a stack of group states: each '{' copies the current state and each '}'
 * drops it. Every decoded character goes through Emit, which sends it to the font name being read,
 * to a field instruction, or to the current run. Merge fields become runs carrying a number that
 * MergeFieldNumber and MergeField look up, and Write turns them back into MERGEFIELD fields.
 */
#include "richtext/rtf_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <mutex>

namespace quillon::rtf {

namespace {

// Windows code page 1252 from 0x80 to 0x9F; the rest of the page is Latin-1. Holes read as
// U+FFFD rather than as control characters.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// A byte from 0x80 to 0x9F indexes the table at the byte minus 0x80, so 0x80 reads entry 0,
// U+20AC. Every other byte is the code point of the same value.
char32_t FromCp1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char32_t(byte);
}

// The byte of code page 1252 for a character, or -1.
int ToCp1252(char32_t c) {
  // Below 0x80, and from 0xA0 to 0xFF, code page 1252 and Latin-1 agree, so the byte is the
  // character itself.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
  // This is a linear search of the 32 high entries. The U+FFFD check keeps the replacement
  // character from being written as one of the holes' bytes.
  for (std::size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == c && c != 0xFFFD) return int(0x80 + i);
  return -1;
}

// The upper half of a single-byte Windows code page other than 1252 (older word processors write
// Central European, Cyrillic or Greek text as bytes of its font's code page), or nothing when
// the system cannot convert from it.
using THighHalf = std::array<char32_t, 128>;
// Each code page's table is built once. iconv converts every byte from 0x80 to 0xFF alone into
// UTF-32LE, and the mutex guards the shared cache.
const THighHalf* CodePageTable(int codePage) {
  static std::mutex mutex;
  static std::map<int, std::optional<THighHalf>> tables;
  const std::scoped_lock lock(mutex);
  // The first request inserts an empty optional. A page whose converter could not be opened
  // therefore stays empty, and later calls for it return null without trying again.
  auto [it, added] = tables.try_emplace(codePage);
  if (!added) return it->second ? &*it->second : nullptr;
  // For example, 1251 gives the name "CP1251".
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t converter = ::iconv_open("UTF-32LE", name.c_str());
  if (converter == iconv_t(-1)) return nullptr;
  THighHalf table;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in = char(byte);
    unsigned char out[4] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = 4;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // A byte counts only when all four output bytes were filled, that is, when exactly one UTF-32
    // character came out. Otherwise its entry becomes U+FFFD.
    const bool ok = ::iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != std::size_t(-1) && outLeft == 0;
    table[std::size_t(byte - 0x80)] = ok ? char32_t(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24) : 0xFFFD;
  }
  ::iconv_close(converter);
  // Stored values live in map nodes that never move, and no entry is ever erased, so the returned
  // pointer stays valid.
  it->second = table;
  return &*it->second;
}

// The code page of a font's \fcharset; 0 when it names none of the single-byte Windows pages.
int CodePageOfCharset(int charset) {
  // Maps \fcharset numbers to single-byte Windows code pages; for example, 204 gives 1251.
  switch (charset) {
    case 0: return 1252;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

// Surrogates and values above U+10FFFF become U+FFFD, so the output is always well-formed UTF-8.
// For example, U+20AC becomes 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes UTF-8; a byte that starts no valid sequence stands for itself in code page 1252, so
// text of either kind reads sensibly.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    // extra is the number of continuation bytes the lead byte promises: F0 to F4 promise three, E0
    // to EF two, and C2 to DF one. C0, C1 and 80 to BF get zero and fall back to code page 1252.
    int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    if (b >= 0xF5) extra = 0;
    char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
    bool ok = extra > 0;
    for (int k = 1; ok && k <= extra; ++k) {
      // A missing byte, or a byte that is not 10xxxxxx, rejects the whole sequence.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
    }
    // Rejects overlong three- and four-byte forms, values above U+10FFFF and encoded surrogates.
    // Two-byte overlongs are already excluded by the C2 minimum. For example, E0 80 80 decodes to
    // 0, which is below 0x800 and so is rejected.
    if (ok && ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF)))
      ok = false;
    if (b < 0x80) {
      out += char32_t(b);
      ++i;
    } else if (ok) {
      out += c;
      i += extra + 1;
    } else {
      // After a rejection only the lead byte is consumed, so each following byte gets its own
      // chance. A lone 0x93, for example, becomes U+201C.
      out += FromCp1252(b);
      ++i;
    }
  }
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Groups nested deeper than this are read as if their content were not there: real documents
// stay far below it, and a hostile one cannot make the reader's state grow without bound.
constexpr std::size_t kMaxDepth = 256;

// Says where the content of the current group goes.
enum class TDest { Text, Skip, FontTable, FieldInstruction };

// The properties a group inherits from its parent. OpenGroup copies this state, so every change
// made inside a group is undone at its '}'.
struct TState {
  TDest Dest = TDest::Text;
  int FontIndex = -1;
  TCharFormat Char;
  TParagraph Para;  // properties only; runs collect elsewhere
  int UnicodeSkip = 1;
  bool Hidden = false;
};

// A \field group being read. Fields can nest, so open fields are kept as a stack.
struct TOpenField {
  std::size_t Depth;     // the stack depth of the \field group
  std::string Instruction;
  // Set to -1 when a paragraph ends inside the field, which makes FinishField leave the field's
  // text as it was read.
  std::size_t Paragraph;  // where its result began
  std::size_t Run;
  std::size_t Offset;     // bytes into that run
};

// Destinations whose content is never text of the document.
constexpr std::string_view kSkippedDestinations[] = {
    "stylesheet", "info",     "colortbl", "pict",      "object",  "header",   "footer",   "headerl",
    "headerr",    "headerf",  "footerl",  "footerr",   "footerf", "footnote", "annotation", "xe",
    "tc",         "listtext", "pntext",   "shp",       "nonshppict", "do",    "txe",      "revtbl",
    "filetbl",    "listtable", "listoverridetable", "rsidtbl", "generator", "themedata", "pn",
    "bkmkstart",  "bkmkend",  "atnid",    "atnauthor", "fldtype", "datafield", "template", "userprops",
    "latentstyles", "colorschememapping", "datastore", "xmlnstbl", "mmathPr", "pgdsctbl", "wgrffmtfilter"};

// Every underline style sets the same single Underline flag.
constexpr std::string_view kUnderlineOn[] = {"ul",     "uld",     "uldash",  "uldashd", "uldashdd", "uldb",
                                             "ulhwave", "ulldash", "ulth",   "ulthd",   "ulthdash", "ulthdashd",
                                             "ulthdashdd", "ulthldash", "ululdbwave", "ulw", "ulwave"};

// A single-pass RTF reader. Run dispatches each source character, and the member functions share
// the state stack, the runs collected for the current paragraph and the open fields.
class TReader {
 public:
  explicit TReader(std::string_view data) : in_(data) {}

  // The base state is never popped, so S() always has a state to return. Reading stops at the end
  // of the data or once the document group closes. Finish also runs for input that is cut short.
  TDocument Run() {
    stack_.push_back(TState{});
    while (pos_ < in_.size() && !done_) {
      const char c = in_[pos_++];
      if (c == '{') {
        OpenGroup();
      } else if (c == '}') {
        CloseGroup();
      } else if (c == '\\') {
        ControlWord();
      } else if (c == '\r' || c == '\n') {
        // line ends in RTF source carry no meaning
      } else {
        Byte(static_cast<unsigned char>(c));
      }
    }
    Finish();
    return std::move(doc_);
  }

 private:
  TState& S() { return stack_.back(); }

  // Past kMaxDepth no state is pushed. overflow_ counts the unmatched opens so that the same
  // number of closes are swallowed, and Skipping ignores everything between them.
  void OpenGroup() {
    if (overflow_ > 0 || stack_.size() >= kMaxDepth) {
      ++overflow_;
      return;
    }
    stack_.push_back(S());
    skip_ = 0;
    pendingHigh_ = 0;
  }

  void CloseGroup() {
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    skip_ = 0;
    if (stack_.size() <= 1) return;  // a stray brace
    // A stack of two means the base state plus the document's own group.
    if (stack_.size() == 2) {
      // The document's own group: its state holds the last paragraph's properties, and
      // whatever follows it is not part of the document.
      Finish();
      return;
    }
    // Closing a font entry's group commits that entry even when no ';' ended its name.
    if (S().Dest == TDest::FontTable) CommitFont();
    // Depth was recorded inside the \field group, after OpenGroup had pushed it. So the sizes
    // match only when that very group is closing.
    if (!fields_.empty() && fields_.back().Depth == stack_.size()) FinishField();
    stack_.pop_back();
  }

  bool Skipping() const { return overflow_ > 0; }

  // Runs after a backslash. For example, "\fs24 " yields the word "fs" and the parameter 24, and
  // consumes the space that delimits them.
  void ControlWord() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      Symbol(c);
      return;
    }
    const std::size_t start = pos_;
    while (pos_ < in_.size() && pos_ - start < 32 && std::isalpha(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    const std::string_view word = in_.substr(start, pos_ - start);
    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_]))) ++pos_;  // overlong: cut
    bool hasParam = false;
    long param = 0;
    bool negative = false;
    // A '-' counts as a sign only when a digit follows it.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
        std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
      negative = true;
      ++pos_;
    }
    const std::size_t digits = pos_;
    while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
      // Digits past the tenth are consumed but add nothing to the value.
      if (pos_ - digits < 10) param = param * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    if (pos_ > digits) {
      hasParam = true;
      param = std::clamp(negative ? -param : param, -2147483647L, 2147483647L);
    }
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    // The word and its digits are consumed even while skipping, so they are never read as text.
    if (Skipping()) return;
    Word(word, hasParam, int(param));
  }

  // Handles control symbols. '*' returns before starred_ is reset, so the flag survives until the
  // next word.
  void Symbol(char c) {
    if (Skipping()) return;
    switch (c) {
      case '\\': case '{': case '}': Char(char32_t(c)); break;
      case '~': Char(0x00A0); break;
      case '_': Char(0x2011); break;
      case '-': break;  // optional hyphen
      case '*': starred_ = true; return;
      case '\'': {
        if (pos_ + 2 <= in_.size() && std::isxdigit(static_cast<unsigned char>(in_[pos_])) &&
            std::isxdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
          // Two hex digits: "\'e9", for example, gives 233. The byte is passed as escaped, so it
          // is decoded like text and is never taken as the font name's ';' or dropped as a control
          // byte.
          const int value = std::stoi(std::string(in_.substr(pos_, 2)), nullptr, 16);
          pos_ += 2;
          Byte(static_cast<unsigned char>(value), true);
        }
        break;
      }
      // A backslash before a line end acts like \par.
      case '\r': case '\n': Paragraph(); break;
      default: break;
    }
    starred_ = false;
  }

  // Returns true when the word decides where its group's content goes.
  bool Destination(std::string_view word) {
    if (word == "fonttbl") {
      S().Dest = TDest::FontTable;
      fontNumber_ = -1;
      fontName_.clear();
      return true;
    }
    if (word == "field") {
      // Records where the field's text would begin: the paragraph count, the run count and the
      // length of the last run.
      fields_.push_back({stack_.size(), {}, doc_.Paragraphs.size(), runs_.size(),
                         runs_.empty() ? 0 : runs_.back().Text.size()});
      return true;
    }
    if (word == "fldinst") {
      // \fldinst is read only when nested inside the open \field group; otherwise its content is
      // skipped.
      if (!fields_.empty() && fields_.back().Depth < stack_.size()) S().Dest = TDest::FieldInstruction;
      else S().Dest = TDest::Skip;
      return true;
    }
    // The start position is recorded again, so anything read inside the field before \fldrslt is
    // not taken as its result.
    if (word == "fldrslt") {
      if (!fields_.empty()) {
        TOpenField& f = fields_.back();
        f.Paragraph = doc_.Paragraphs.size();
        f.Run = runs_.size();
        f.Offset = runs_.empty() ? 0 : runs_.back().Text.size();
      }
      S().Dest = TDest::Text;
      return true;
    }
    for (std::string_view skipped : kSkippedDestinations)
      if (word == skipped) {
        S().Dest = TDest::Skip;
        return true;
      }
    return false;
  }

  // Destinations are checked first. An unknown word marked with '*' turns its whole group to Skip.
  void Word(std::string_view w, bool hasParam, int p) {
    const bool starred = starred_;
    starred_ = false;
    if (Destination(w)) return;
    if (starred) {  // an optional destination we do not know
      S().Dest = TDest::Skip;
      return;
    }
    if (w == "bin") {  // binary data: skipped by its length, never read as text
      // Skips as many bytes as the parameter gives, clipped to what remains.
      if (hasParam && p > 0) pos_ += std::min<std::size_t>(std::size_t(p), in_.size() - pos_);
      return;
    }
    TState& s = S();
    // Inside the font table only font numbers, charsets and Unicode characters matter. A numbered
    // \f commits the previous entry, so entries that are not in groups of their own are still
    // read.
    if (s.Dest == TDest::FontTable) {
      if (w == "f" && hasParam) {
        CommitFont();
        fontNumber_ = p;
      } else if (w == "fcharset" && hasParam) {
        fontCodePage_ = CodePageOfCharset(p);
      } else if (w == "u" && hasParam) {
        Unicode(p);
      } else if (w == "uc" && hasParam) {
        s.UnicodeSkip = std::clamp(p, 0, 8);
      }
      return;
    }
    if (s.Dest == TDest::Skip) return;
    TParagraph& para = s.Para;
    TCharFormat& ch = s.Char;
    // A toggle with no parameter, or with a nonzero one, turns the property on; \b0 turns bold
    // off.
    const bool on = !hasParam || p != 0;
    // Row and section ends start a paragraph and cells become tabs, so tables flatten into lines
    // of tab-separated text.
    if (w == "par" || w == "sect" || w == "row" || w == "nestrow") return Paragraph();
    if (w == "page") return PageBreak();
    if (w == "line") return Char(0x2028);
    if (w == "tab" || w == "cell" || w == "nestcell") return Char('\t');
    if (w == "emdash") return Char(0x2014);
    if (w == "endash") return Char(0x2013);
    if (w == "bullet") return Char(0x2022);
    if (w == "lquote") return Char(0x2018);
    if (w == "rquote") return Char(0x2019);
    if (w == "ldblquote") return Char(0x201C);
    if (w == "rdblquote") return Char(0x201D);
    if (w == "emspace" || w == "enspace" || w == "qmspace") return Char(' ');
    if (w == "u" && hasParam) return Unicode(p);
    if (w == "uc" && hasParam) {
      s.UnicodeSkip = std::clamp(p, 0, 8);
      return;
    }
    if (w == "pard") {
      para = TParagraph{};
      return;
    }
    if (w == "plain") {
      ch = TCharFormat{};
      // \plain also goes back to the default font set by \deff.
      s.FontIndex = defaultFont_;
      s.Hidden = false;
      return;
    }
    if (w == "ansicpg" && hasParam) {
      // Code pages outside 1 to 65535 are ignored.
      if (p > 0 && p < 65536) codePage_ = p;
      return;
    }
    if (w == "deff" && hasParam) {
      defaultFont_ = p;
      s.FontIndex = p;
      return;
    }
    if (w == "f" && hasParam) {
      s.FontIndex = p;
      return;
    }
    if (w == "fs" && hasParam) {
      // The size is in half-points, so the clamp keeps fonts between 1 and 1638 points.
      ch.HalfPoints = std::clamp(p, 2, 3276);
      return;
    }
    if (w == "b") { ch.Bold = on; return; }
    if (w == "i") { ch.Italic = on; return; }
    if (w == "ulnone") { ch.Underline = false; return; }
    for (std::string_view u : kUnderlineOn)
      if (w == u) {
        ch.Underline = on;
        return;
      }
    if (w == "v") { s.Hidden = on; return; }
    if (w == "ql") { para.Align = TAlign::Left; return; }
    if (w == "qr") { para.Align = TAlign::Right; return; }
    if (w == "qc") { para.Align = TAlign::Center; return; }
    if (w == "qj" || w == "qd") { para.Align = TAlign::Justify; return; }
    if (w == "pagebb") {
      para.PageBreakBefore = on;
      return;
    }
    // Lengths are in twips, 1440 to the inch; 31680 is 22 inches, and \li720, for example, means
    // half an inch.
    const int twips = std::clamp(p, -31680, 31680);  // lengths beyond 22 inches are nonsense
    if (!hasParam) return;
    if (w == "fi") para.FirstIndent = twips;
    else if (w == "li") para.LeftIndent = twips;
    else if (w == "ri") para.RightIndent = twips;
    else if (w == "sb") para.SpaceBefore = std::max(0, twips);
    else if (w == "sa") para.SpaceAfter = std::max(0, twips);
    else if (w == "sl") para.LineHeight = twips;
    else if (w == "slmult") para.LineMultiple = p != 0;
    else if (w == "tx" && para.Tabs.size() < 64) para.Tabs.push_back(std::max(0, twips));
    else if (w == "paperw") Page().Width = std::max(1440, twips);
    else if (w == "paperh") Page().Height = std::max(1440, twips);
    else if (w == "margl") Page().Left = std::max(0, twips);
    else if (w == "margr") Page().Right = std::max(0, twips);
    else if (w == "margt") Page().Top = std::max(0, twips);
    else if (w == "margb") Page().Bottom = std::max(0, twips);
  }

  TPageLayout& Page() {
    if (!doc_.Page) doc_.Page.emplace();
    return *doc_.Page;
  }

  void Unicode(int p) {
    char32_t c = char32_t(p < 0 ? p + 65536 : p) & 0xFFFF;
    skip_ = S().UnicodeSkip;
    if (c >= 0xD800 && c < 0xDC00) {
      pendingHigh_ = c;
      return;
    }
    if (c >= 0xDC00 && c < 0xE000) {
      // A low surrogate with no high one before it is dropped.
      if (pendingHigh_ == 0) return;
      c = 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (c - 0xDC00);
    }
    pendingHigh_ = 0;
    Emit(c);
  }

  // A byte of text: plain, or a \'hh escape.
  void Byte(unsigned char b, bool escaped = false) {
    if (Skipping()) return;
    if (skip_ > 0) {  // the fallback of a \u character
      --skip_;
      return;
    }
    TState& s = S();
    if (s.Dest == TDest::FontTable) {
      if (b == ';' && !escaped) CommitFont();
      else Emit(Decode(b, fontCodePage_ ? fontCodePage_ : codePage_));
      return;
    }
    // Raw control bytes other than tab are dropped, while escaped bytes are kept.
    if (b < 0x20 && !escaped && b != '\t') return;
    auto font = fontCodePages_.find(s.FontIndex);
    Char(Decode(b, font != fontCodePages_.end() ? font->second : codePage_));
  }

  // ASCII and code page 1252 use the built-in table. For other pages, a page the system cannot
  // convert falls back to 1252.
  static char32_t Decode(unsigned char b, int codePage) {
    if (b < 0x80 || codePage == 1252) return FromCp1252(b);
    const THighHalf* table = CodePageTable(codePage);
    return table ? (*table)[b - 0x80] : FromCp1252(b);
  }

  void Char(char32_t c) {
    if (Skipping()) return;
    skip_ = 0;
    pendingHigh_ = 0;
    Emit(c);
  }

  // Font names are capped at 256 bytes and field instructions at 1024. Text is kept only in a Text
  // destination that is not hidden.
  void Emit(char32_t c) {
    TState& s = S();
    if (s.Dest == TDest::FontTable) {
      if (c >= 0x20 && fontName_.size() < 256) AppendUtf8(fontName_, c);
      return;
    }
    if (s.Dest == TDest::FieldInstruction) {
      if (fields_.back().Instruction.size() < 1024) AppendUtf8(fields_.back().Instruction, c);
      return;
    }
    if (s.Dest != TDest::Text || s.Hidden) return;
    if (c < 0x20 && c != '\t') return;
    TCharFormat format = s.Char;
    auto font = fonts_.find(s.FontIndex);
    if (font != fonts_.end() && !font->second.empty()) format.Font = font->second;
    // A new run starts when the format changes or when the last run is a field run, so a field run
    // never absorbs the text that follows it.
    if (runs_.empty() || runs_.back().Field != 0 || !(runs_.back().Format == format)) runs_.push_back({{}, format, 0});
    AppendUtf8(runs_.back().Text, c);
  }

  // The first entry for a font number wins, because emplace never replaces an existing key. Both
  // maps stop growing at 4096 entries.
  void CommitFont() {
    if (fontNumber_ >= 0) {
      std::string name = fontName_;
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
      std::size_t lead = 0;
      while (lead < name.size() && std::isspace(static_cast<unsigned char>(name[lead]))) ++lead;
      name.erase(0, lead);
      if (!name.empty() && fonts_.size() < 4096) fonts_.emplace(fontNumber_, name);
      if (fontCodePage_ != 0 && fontCodePages_.size() < 4096) fontCodePages_.emplace(fontNumber_, fontCodePage_);
    }
    fontNumber_ = -1;
    fontCodePage_ = 0;
    fontName_.clear();
  }

  // The instruction is split at whitespace and quotes, so ` MERGEFIELD "NAME" ` gives the words
  // MERGEFIELD and NAME. An unknown name, or a paragraph break inside the field, leaves the result
  // as ordinary runs.
  void FinishField() {
    TOpenField f = std::move(fields_.back());
    fields_.pop_back();
    std::string inst = f.Instruction;
    auto words = [&inst] {
      std::vector<std::string> out;
      std::string cur;
      for (char c : inst) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '"') {
          if (!cur.empty()) out.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      if (!cur.empty()) out.push_back(cur);
      return out;
    }();
    if (words.size() < 2 || !EqualNoCase(words[0], "MERGEFIELD")) return;
    const int number = MergeFieldNumber(words[1]);
    if (number == 0 || f.Paragraph != doc_.Paragraphs.size() || f.Run > runs_.size()) return;
    // The field's result becomes one field run in place of the text read for it.
    std::string shown;
    TCharFormat format = S().Char;
    // The result is everything read from the recorded position onward. For example, if a run "Dear
    // " (Offset 5) grew to "Dear Smith" inside the field, "Smith" is cut off it and takes that
    // run's format.
    if (f.Run < runs_.size() || (f.Run > 0 && f.Run == runs_.size())) {
      std::size_t first = f.Run;
      if (f.Run > 0 && f.Offset < runs_[f.Run - 1].Text.size()) {
        TRun& before = runs_[f.Run - 1];
        shown = before.Text.substr(f.Offset);
        format = before.Format;
        before.Text.erase(f.Offset);
      }
      for (std::size_t i = first; i < runs_.size(); ++i) {
        if (i == first && shown.empty()) format = runs_[i].Format;
        shown += runs_[i].Text;
      }
      runs_.erase(runs_.begin() + std::ptrdiff_t(first), runs_.end());
      // Runs emptied by the cut are removed, but field runs stay even when their text is empty.
      std::erase_if(runs_, [](const TRun& r) { return r.Text.empty() && r.Field == 0; });
    }
    // When no result text was read, the field shows the display text of its table entry.
    if (shown.empty()) shown = MergeField(number)->Display;
    runs_.push_back({shown, format, number});
  }

  // Open fields are closed before the last paragraph ends. done_ stops Run and makes later calls
  // do nothing.
  void Finish() {
    if (done_) return;
    while (!fields_.empty()) FinishField();
    EndParagraph();
    // Word processors end every paragraph with \par, the last one too: what follows the last
    // \par is a paragraph only when it holds something.
    if (doc_.Paragraphs.size() > 1 && doc_.Paragraphs.back().Runs.empty()) doc_.Paragraphs.pop_back();
    done_ = true;
  }

  // Paragraph breaks inside skipped groups, the font table or a field instruction are ignored.
  void Paragraph() {
    if (S().Dest != TDest::Text) return;
    EndParagraph();
  }

  // The paragraph takes its properties from the current group state and takes all the runs
  // collected so far.
  void EndParagraph() {
    TParagraph p = S().Para;
    if (p.LineHeight == 0) p.LineMultiple = false;  // single spacing either way
    p.Runs = std::move(runs_);
    runs_.clear();
    if (pageBreakPending_) p.PageBreakBefore = true;
    pageBreakPending_ = false;
    doc_.Paragraphs.push_back(std::move(p));
    // Fields that span paragraphs keep their text as it was read.
    for (TOpenField& f : fields_) f.Paragraph = std::size_t(-1);
  }

  // A paragraph ends only if it has text, and the next one gets PageBreakBefore; so "\page" right
  // after "\par" adds no empty paragraph.
  void PageBreak() {
    if (S().Dest != TDest::Text) return;
    if (!runs_.empty()) EndParagraph();
    pageBreakPending_ = true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<TState> stack_;
  // The number of opened groups ignored beyond kMaxDepth that are still open.
  std::size_t overflow_ = 0;
  bool starred_ = false;
  int skip_ = 0;
  // A high surrogate waiting for its low half, or 0 when none is waiting.
  char32_t pendingHigh_ = 0;
  std::map<int, std::string> fonts_;
  std::map<int, int> fontCodePages_;
  int codePage_ = 1252;
  int fontCodePage_ = 0;  // of the font table entry being read
  int defaultFont_ = 0;
  int fontNumber_ = -1;
  std::string fontName_;
  std::vector<TOpenField> fields_;
  std::vector<TRun> runs_;
  bool pageBreakPending_ = false;
  bool done_ = false;
  TDocument doc_;
};

// CR, LF and CRLF each end a paragraph, and so does the end of the data. Empty input therefore
// gives one empty paragraph, and "a\n" gives "a" and an empty one. Control characters other than
// tab are dropped.
TDocument ReadPlain(std::string_view data) {
  TDocument doc;
  const std::u32string text = DecodeUtf8(data);
  TParagraph para;
  std::string line;
  auto flush = [&] {
    TParagraph p;
    if (!line.empty()) p.Runs.push_back({line, {}, 0});
    doc.Paragraphs.push_back(std::move(p));
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
    } else if (c >= 0x20 || c == '\t') {
      AppendUtf8(line, c);
    }
  }
  flush();
  return doc;
}

void EscapeText(std::string& out, std::string_view utf8) {
  for (char32_t c : DecodeUtf8(utf8)) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += char(c);
    } else if (c == '\t') {
      out += "\\tab ";
    } else if (c == 0x2028) {
      out += "\\line ";
    } else if (c == 0x00A0) {
      out += "\\~";
    } else if (c < 0x20) {
      continue;
    } else if (c < 0x80) {
      out += char(c);
    } else if (int b = ToCp1252(c); b >= 0) {
      static const char hex[] = "0123456789abcdef";
      out += "\\'";
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      // short() makes units above 0x7FFF negative, as RTF expects; 0xD83D, for example, becomes
      // -10179.
      auto u = [&out](unsigned unit) { out += "\\u" + std::to_string(int(short(unit))) + "?"; };
      if (c >= 0x10000) {
        u(0xD800 + ((c - 0x10000) >> 10));
        u(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        u(unsigned(c));
      }
    }
  }
}

}  // namespace

// The lookup ignores case, and "FAX#" is also accepted for number 2. Unknown names give 0.
int MergeFieldNumber(std::string_view name) {
  if (EqualNoCase(name, "FAX#")) return 2;
  for (const TMergeFieldInfo& f : kMergeFields)
    if (EqualNoCase(name, f.Name)) return f.Number;
  return 0;
}

// Returns null for a number not in the table.
const TMergeFieldInfo* MergeField(int number) {
  for (const TMergeFieldInfo& f : kMergeFields)
    if (f.Number == number) return &f;
  return nullptr;
}

// Whitespace before the signature is skipped, and the signature check is case-sensitive. The RTF
// reader gets the data from the signature on.
TDocument Read(std::string_view data) {
  std::size_t start = 0;
  while (start < data.size() && std::isspace(static_cast<unsigned char>(data[start]))) ++start;
  if (data.substr(start, 5) != "{\\rtf") return ReadPlain(data);
  return TReader(data.substr(start)).Run();
}

// The body is built first because the font table, which comes before it, is known only after every
// run has been seen. Each run is written in its own group starting with \plain, so no formatting
// leaks into the next run.
std::string Write(const TDocument& document) {
  std::vector<std::string> fonts;
  // Fonts are numbered in the order they are first seen, so runs in Arial, Times and Arial get 0,
  // 1 and 0.
  auto fontIndex = [&fonts](const std::string& name) {
    auto it = std::find(fonts.begin(), fonts.end(), name);
    if (it != fonts.end()) return int(it - fonts.begin());
    fonts.push_back(name);
    return int(fonts.size() - 1);
  };
  std::string body;
  for (const TParagraph& p : document.Paragraphs) {
    body += "\\pard";
    switch (p.Align) {
      case TAlign::Left: body += "\\ql"; break;
      case TAlign::Right: body += "\\qr"; break;
      case TAlign::Center: body += "\\qc"; break;
      case TAlign::Justify: body += "\\qj"; break;
    }
    auto num = [&body](const char* word, int value) {
      if (value != 0) body += std::string("\\") + word + std::to_string(value);
    };
    num("fi", p.FirstIndent);
    num("li", p.LeftIndent);
    num("ri", p.RightIndent);
    num("sb", p.SpaceBefore);
    num("sa", p.SpaceAfter);
    if (p.LineHeight != 0) {
      body += "\\sl" + std::to_string(p.LineHeight) + "\\slmult" + (p.LineMultiple ? "1" : "0");
    }
    for (int tab : p.Tabs) body += "\\tx" + std::to_string(tab);
    if (p.PageBreakBefore) body += "\\pagebb";
    // The space ends the last control word, so paragraph text that starts with a letter or digit
    // is not read as part of it.
    body += ' ';
    for (const TRun& r : p.Runs) {
      std::string format = "\\plain\\f" + std::to_string(fontIndex(r.Format.Font)) + "\\fs" +
                           std::to_string(r.Format.HalfPoints);
      if (r.Format.Bold) format += "\\b";
      if (r.Format.Italic) format += "\\i";
      if (r.Format.Underline) format += "\\ul";
      format += ' ';
      // A field number missing from the table is written as plain text.
      const TMergeFieldInfo* field = r.Field ? MergeField(r.Field) : nullptr;
      if (field) {
        body += "{\\field{\\*\\fldinst MERGEFIELD ";
        body += field->Name;
        body += "}{\\fldrslt{" + format;
        EscapeText(body, r.Text);
        body += "}}}";
      } else {
        body += '{' + format;
        EscapeText(body, r.Text);
        body += '}';
      }
    }
    body += "\\par\n";
  }
  // Without this, \deff0 would name no font in a document that has no runs.
  if (fonts.empty()) fontIndex("Arial");
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    out += "{\\f" + std::to_string(i) + "\\fnil ";
    std::string name = fonts[i];
    std::erase(name, ';');  // it would end the name early
    EscapeText(out, name);
    out += ";}";
  }
  out += "}\n";
  if (document.Page) {
    const TPageLayout& pg = *document.Page;
    out += "\\paperw" + std::to_string(pg.Width) + "\\paperh" + std::to_string(pg.Height) + "\\margl" +
           std::to_string(pg.Left) + "\\margr" + std::to_string(pg.Right) + "\\margt" + std::to_string(pg.Top) +
           "\\margb" + std::to_string(pg.Bottom) + "\n";
  }
  out += body;
  out += "}\n";
  return out;
}

// Paragraphs are joined with '\n' and no newline is added at the end. Field runs contribute the
// text they show.
std::string PlainText(const TDocument& document) {
  std::string out;
  for (std::size_t i = 0; i < document.Paragraphs.size(); ++i) {
    if (i) out += '\n';
    for (const TRun& r : document.Paragraphs[i].Runs) out += r.Text;
  }
  return out;
}

}  // namespace quillon::rtf
