// Rich text as the editor stores it, apart from any widget: paragraphs of formatted runs, read
// from and written to RTF. The reader takes outside data (templates and memos written by other
// word processors), so it never trusts a count, a nesting depth or a length it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::rtf {

enum class TAlign { Left, Right, Center, Justify };

struct TCharFormat {
  std::string Font = "Arial";
  int HalfPoints = 24;  // RTF counts sizes in half points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  friend bool operator==(const TCharFormat&, const TCharFormat&) = default;
};

// The merge fields a cover sheet template may hold; their numbers are what the fax editor fills.
struct TMergeFieldInfo {
  int Number;
  const char* Name;     // the MERGEFIELD name written to RTF
  const char* Display;  // what the editor shows while the template is edited
};
inline constexpr TMergeFieldInfo kMergeFields[] = {
    {1, "RECIPIENT", "[RECIPIENT]"}, {2, "FAXNUMBER", "[FAX#]"},         {3, "SUBJECT", "[SUBJECT]"},
    {4, "DATE", "[DATE]"},           {5, "TIME", "[TIME]"},              {6, "SENDER", "[SENDER]"},
    {7, "SENDERFAX", "[SENDER FAX#]"}, {8, "PAGES", "[PAGES]"},
};
// The field the renderer fills with the number of pages of the whole fax.
inline constexpr int kPageCountField = 8;
// 0 when the name is none of ours (compared without case; "FAX#" is taken for the number too).
int MergeFieldNumber(std::string_view name);
const TMergeFieldInfo* MergeField(int number);

struct TRun {
  std::string Text;  // UTF-8; "\t" a tab, U+2028 a line break inside the paragraph
  TCharFormat Format;
  int Field = 0;  // a merge field's number; Text is then the field's shown text
  friend bool operator==(const TRun&, const TRun&) = default;
};

// Lengths in twips (1/1440 inch), as RTF keeps them.
struct TParagraph {
  TAlign Align = TAlign::Left;
  int FirstIndent = 0;  // relative to LeftIndent, as RTF's \fi
  int LeftIndent = 0;
  int RightIndent = 0;
  int SpaceBefore = 0;
  int SpaceAfter = 0;
  // RTF's \sl: 0 single spacing; above 0 at least that much; below 0 exactly its magnitude.
  // With LineMultiple it is a multiple of single spacing in 240ths.
  int LineHeight = 0;
  bool LineMultiple = false;
  std::vector<int> Tabs;
  bool PageBreakBefore = false;
  std::vector<TRun> Runs;
  friend bool operator==(const TParagraph&, const TParagraph&) = default;
};

struct TPageLayout {
  int Width = 12240;
  int Height = 15840;
  int Left = 1800, Top = 1440, Right = 1800, Bottom = 1440;  // RTF's own defaults
  friend bool operator==(const TPageLayout&, const TPageLayout&) = default;
};

struct TDocument {
  std::vector<TParagraph> Paragraphs;  // at least one after reading
  std::optional<TPageLayout> Page;     // when the text names its paper or margins
};

// Reads RTF; what the editor cannot express is left out, never put into the text. Input that is
// not RTF at all is read as plain text, one paragraph a line, so a text memo still opens.
TDocument Read(std::string_view data);
// RTF with code page 1252 and \u for the rest; opens in common word processors.
std::string Write(const TDocument& document);

// The plain text: paragraphs joined by "\n".
std::string PlainText(const TDocument& document);

}  // namespace quillon::rtf
