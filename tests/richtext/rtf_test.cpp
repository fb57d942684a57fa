/*
 * Checks the RTF model: Read turns RTF (or plain text) into a TDocument of paragraphs and
 * formatted runs, Write turns it back into RTF, and PlainText joins the text. Constructs lists RTF
 * inputs with their expected text and optional checks, and every one must also survive a Write
 * followed by a Read without changing its paragraphs. Further tests check that written RTF is
 * 7-bit, that documents from other word processors read correctly, and how merge-field names map
 * to numbers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "richtext/rtf_model.h"

namespace quillon::rtf {
namespace {

std::string Fixture(const std::string& name) {
  // Binary mode keeps the fixture's bytes, line endings included, exactly as they are on disk.
  std::ifstream in(std::string(QUILLON_RICHTEXT_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Returns the first run, in document order, whose text contains the given text. When none does, it
// records a failure and returns a static placeholder, so the reference it returns stays valid and
// the caller's checks can still run.
const TRun& RunWith(const TDocument& doc, const std::string& text) {
  for (const TParagraph& p : doc.Paragraphs)
    for (const TRun& r : p.Runs)
      if (r.Text.find(text) != std::string::npos) return r;
  static const TRun none{"<none>", {}, 0};
  ADD_FAILURE() << "no run holds " << text;
  return none;
}

// check may be empty, in which case only the text and the round trip are tested.
struct Construct {
  const char* name;
  std::string rtf;
  std::string text;  // paragraphs joined by "\n"
  std::function<void(const TDocument&)> check;
};

// What each construct reads as; every one is also written and read back unchanged.
const std::vector<Construct>& Constructs() {
  static const std::vector<Construct> cases = {
      {"plain paragraphs", R"({\rtf1 one\par two\par three})", "one\ntwo\nthree", {}},
      {"font table and sizes", R"({\rtf1\deff1{\fonttbl{\f0\froman Times New Roman;}{\f1 Arial;}}A\f0\fs36 B})", "AB",
       [](const TDocument& d) {
         // \deff1 makes font 1 the default, so "A", which comes before any \f, is in Arial.
         EXPECT_EQ(RunWith(d, "A").Format.Font, "Arial");
         EXPECT_EQ(RunWith(d, "B").Format.Font, "Times New Roman");
         EXPECT_EQ(RunWith(d, "B").Format.HalfPoints, 36);
       }},
      {"bold italic underline and groups", R"({\rtf1 n{\b b{\i bi}}{\ul u\ulnone n}\b0 x})", "nbbiunx",
       [](const TDocument& d) {
         EXPECT_TRUE(RunWith(d, "bi").Format.Bold);
         EXPECT_TRUE(RunWith(d, "bi").Format.Italic);
         // \b0 turns bold off again at the outer level, where the group opened by {\b had already
         // ended.
         EXPECT_FALSE(RunWith(d, "x").Format.Bold);
         EXPECT_TRUE(RunWith(d, "u").Format.Underline);
         EXPECT_FALSE(d.Paragraphs[0].Runs.back().Format.Underline);
       }},
      {"alignment, indents, spacing, line height, tabs",
       R"({\rtf1\pard\qr\li1440\ri720\fi-360\sb120\sa240\sl-360\tx720\tx2880 r\par\pard\qc c\par\pard\qj\sl360\slmult1 j})",
       "r\nc\nj", [](const TDocument& d) {
         const TParagraph& r = d.Paragraphs[0];
         EXPECT_EQ(r.Align, TAlign::Right);
         EXPECT_EQ(r.LeftIndent, 1440);
         EXPECT_EQ(r.RightIndent, 720);
         EXPECT_EQ(r.FirstIndent, -360);
         EXPECT_EQ(r.SpaceBefore, 120);
         EXPECT_EQ(r.SpaceAfter, 240);
         // A negative \sl, meaning an exact line height, keeps its sign.
         EXPECT_EQ(r.LineHeight, -360);
         EXPECT_EQ(r.Tabs, (std::vector<int>{720, 2880}));
         EXPECT_EQ(d.Paragraphs[1].Align, TAlign::Center);
         EXPECT_EQ(d.Paragraphs[1].LeftIndent, 0);  // \pard resets
         EXPECT_EQ(d.Paragraphs[2].Align, TAlign::Justify);
         EXPECT_TRUE(d.Paragraphs[2].LineMultiple);
       }},
      {"page breaks", R"({\rtf1 one\page two\par\pard\pagebb three})", "one\ntwo\nthree",
       [](const TDocument& d) {
         EXPECT_FALSE(d.Paragraphs[0].PageBreakBefore);
         // \page sets the break on the paragraph that follows it, while \pagebb sets it on its own
         // paragraph.
         EXPECT_TRUE(d.Paragraphs[1].PageBreakBefore);
         EXPECT_TRUE(d.Paragraphs[2].PageBreakBefore);
       }},
      {"tab, line break and symbols", R"({\rtf1 a\tab b\line c\~d\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote e\-f})",
       "a\tb\u2028c\u00a0d\u2014\u2013\u2022\u2018\u2019\u201c\u201d" "ef", {}},
      {"code page 1252", R"({\rtf1\ansi\ansicpg1252 M\'fcller \'80\'93\'e9})", "M\u00fcller \u20ac\u201c\u00e9", {}},
      {"other code pages, by document and by font",
       R"({\rtf1\ansi\ansicpg1250{\fonttbl{\f0\fswiss\fcharset238 Arial CE;}{\f1\fcharset204 Arial Cyr;}{\f2\fcharset0 Arial;}}\f0 \'9elu\'9dou\'e8k\'fd \f1\'cf\'f0\'e8\'e2\'e5\'f2 \f2 caf\'e9})",
       "\u017elu\u0165ou\u010dk\u00fd \u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9", {}},
      {"unicode with fallbacks", R"({\rtf1\uc1 \u1055?\u1088?{\uc2\u-3913 xx}\u55357?\u56832?z})", "\u041f\u0440\uf0b7\U0001F600z", {}},
      {"escaped braces and backslash", R"({\rtf1 \{x\}\\y})", "{x}\\y", {}},
      {"merge fields", R"({\rtf1 To {\field{\*\fldinst MERGEFIELD RECIPIENT}{\fldrslt [RECIPIENT]}} at {\field{\*\fldinst { MERGEFIELD "FAX#" \\* MERGEFORMAT }}{\fldrslt 555}}, {\field{\*\fldinst PAGE}{\fldrslt 7}}})",
       "To [RECIPIENT] at 555, 7", [](const TDocument& d) {
         // The name can be quoted and followed by switches; RECIPIENT is field 1 and FAX# is field
         // 2.
         EXPECT_EQ(RunWith(d, "[RECIPIENT]").Field, 1);
         EXPECT_EQ(RunWith(d, "555").Field, 2);
         EXPECT_EQ(RunWith(d, "7").Field, 0);  // other fields keep their result as text
       }},
      {"skipped destinations and unknown words",
       R"({\rtf1{\info{\title T}}{\colortbl;\red1;}{\stylesheet{\s0 Normal;}}{\*\unknown hidden}{\pict 0a0b}\foo12 \bar text{\v hidden}{\header head}})",
       "text", {}},
      {"binary data is skipped by its length", "{\\rtf1 a\\bin4 {{{{b}", "ab", {}},
      {"binary data longer than the file", "{\\rtf1 a\\bin99999 xyz}", "a", {}},
      {"deep nesting", "{\\rtf1 " + std::string(100000, '{') + "deep" + std::string(100000, '}') + " top}", " top", {}},
      {"empty paragraphs at the end", R"({\rtf1 one\par\par\par})", "one\n\n", {}},
      {"empty document", R"({\rtf1 })", "", {}},
      {"not RTF at all", "line one\r\nline two\nM\xfcller", "line one\nline two\nM\u00fcller", {}},
  };
  return cases;
}

TEST(RtfTest, ConstructsReadAndRoundTrip) {
  for (const Construct& c : Constructs()) {
    SCOPED_TRACE(c.name);
    const TDocument doc = Read(c.rtf);
    // Every construct is checked on its text first, then on its optional checks, and then on a
    // write followed by a read.
    EXPECT_EQ(PlainText(doc), c.text);
    if (c.check) c.check(doc);
    const std::string written = Write(doc);
    const TDocument again = Read(written);
    // The written RTF is streamed when this fails, to show what did not read back.
    EXPECT_EQ(again.Paragraphs, doc.Paragraphs) << written;
  }
}

TEST(RtfTest, WrittenTextIsSevenBitWithEscapes) {
  TDocument doc;
  doc.Paragraphs.push_back({});
  doc.Paragraphs[0].Runs.push_back({"Gr\u00fc\u00dfe {\\} \u20ac \u041f \U0001F600", {"Times New Roman", 20, true, false, true}, 0});
  doc.Paragraphs[0].Runs.push_back({"Jane", {}, 1});
  doc.Page = TPageLayout{12240, 15840, 720, 720, 720, 720};
  const std::string rtf = Write(doc);
  // Every byte written must be below 0x80, whatever the document's text holds.
  for (unsigned char c : rtf) ASSERT_LT(c, 0x80) << rtf;
  EXPECT_NE(rtf.find("{\\field{\\*\\fldinst MERGEFIELD RECIPIENT}{\\fldrslt"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\'80"), std::string::npos);  // the euro sign in code page 1252
  EXPECT_NE(rtf.find("\\u1055?"), std::string::npos);
  const TDocument back = Read(rtf);
  EXPECT_EQ(back.Paragraphs, doc.Paragraphs);
  // The page layout has to round-trip as well as the paragraphs.
  EXPECT_EQ(back.Page, doc.Page);
}

TEST(RtfTest, DocumentsOfOtherWordProcessorsKeepTheirText) {
  {
    const TDocument d = Read(Fixture("wordpad.rtf"));
    EXPECT_EQ(PlainText(d), "Dear Mr. M\u00fcller,\nQuarterly report\nPrices rose by 5\u20ac \u2013 see attached.");
    EXPECT_EQ(RunWith(d, "Dear").Format.Font, "Calibri");
    EXPECT_EQ(RunWith(d, "Dear").Format.HalfPoints, 22);
    EXPECT_EQ(d.Paragraphs[1].Align, TAlign::Center);
    EXPECT_TRUE(RunWith(d, "report").Format.Italic);
    EXPECT_EQ(d.Paragraphs[2].FirstIndent, -360);
    EXPECT_TRUE(RunWith(d, "attached").Format.Underline);
  }
  {
    const TDocument d = Read(Fixture("writer.rtf"));
    EXPECT_EQ(PlainText(d), "Offer for \u20ac 100 net\nPage two Jane Roe and 2.");
    EXPECT_EQ(RunWith(d, "Offer").Format.Font, "Liberation Serif");
    EXPECT_EQ(RunWith(d, "Jane").Field, 1);
    EXPECT_EQ(RunWith(d, "Jane").Format.Font, "Arial");
    EXPECT_TRUE(d.Paragraphs[1].PageBreakBefore);
    EXPECT_EQ(d.Paragraphs[1].Align, TAlign::Right);
    ASSERT_TRUE(d.Page);
    EXPECT_EQ(d.Page->Width, 11906);
    EXPECT_EQ(d.Page->Left, 1134);
  }
  {
    const TDocument d = Read(Fixture("word.rtf"));
    EXPECT_EQ(PlainText(d), "Hello from Word\u2019s side\nItem\tone\nAfter the breakx");
    EXPECT_TRUE(RunWith(d, "Word").Format.Bold);
    EXPECT_EQ(RunWith(d, "Hello").Format.Font, "Arial");
    EXPECT_TRUE(d.Paragraphs[2].PageBreakBefore);
    EXPECT_EQ(d.Paragraphs[1].LeftIndent, 720);
  }
}

TEST(RtfTest, MergeFieldNames) {
  for (const TMergeFieldInfo& f : kMergeFields) {
    EXPECT_EQ(MergeFieldNumber(f.Name), f.Number);
    // MergeField returns the address of the table entry itself, not a copy.
    EXPECT_EQ(MergeField(f.Number), &f);
  }
  // Name lookup ignores case.
  EXPECT_EQ(MergeFieldNumber("recipient"), 1);
  EXPECT_EQ(MergeFieldNumber("Fax#"), 2);
  // An unknown name gives 0, the number that means "no merge field".
  EXPECT_EQ(MergeFieldNumber("CITY"), 0);
  EXPECT_EQ(MergeFieldNumber("senderfax"), 7);
  EXPECT_EQ(MergeField(kPageCountField)->Display, std::string("[PAGES]"));
  // A number with no entry in the table gives nullptr.
  EXPECT_EQ(MergeField(9), nullptr);
}

}  // namespace
}  // namespace quillon::rtf
