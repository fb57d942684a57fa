// PDF, PNG and JPEG documents: read back by OCR, tones kept, and damaged or hostile files
// refused with the reason, quickly and without leaving anything behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faxdoc/converter.h"
#include "faxdoc/converter_fit.h"
#include "faxdoc/converter_pdf.h"
#include "tests/faxdoc/converter_helpers.h"
#include "tests/faxdoc/pdf_fixture.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::DecodeApf;
using testing::MakePdf;
using testing::PdfPage;
using testing::Words;
using testing::kSentences;
using testing::DecodedPage;
using testing::Tool;

void WritePbm(const MonoBitmap& bitmap, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << bitmap.Width() << " " << bitmap.Height() << "\n";
  const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width()) + 7) / 8;
  for (int y = 0; y < bitmap.Height(); ++y) out.write(reinterpret_cast<const char*>(bitmap.Row(y)), rowBytes);
}

std::string Ocr(const std::string& image) {
  const std::string command = "tesseract " + image + " stdout 2>/dev/null";
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

class DocumentConversion : public ::testing::Test {
 protected:
  std::vector<DecodedPage> Convert(const std::string& input, TFaxResolution resolution = frHigh) {
    converter_.SetInputDocumentType(DetectInputType(input));
    converter_.SetDocumentFile(input);
    converter_.SetResolution(resolution);
    converter_.ConvertToFile();
    return DecodeApf(converter_.GetOutFileName());
  }
  testing::TempDir dir_;
  TFaxConverter converter_;
};

TEST_F(DocumentConversion, PdfTextIsReadBackByOcrOnFinePages) {
  const char* fonts[] = {"F1", "F2", "F3"};
  const int sizes[] = {10, 12, 14, 18};
  std::vector<PdfPage> pages = {{595, 842, {}}, {612, 792, {}}};  // A4, US Letter
  std::vector<std::string> expected;
  int n = 0;
  for (PdfPage& page : pages) {
    for (const char* font : fonts) {
      for (int size : sizes) {
        const std::string text = kSentences[n++ % std::size(kSentences)];
        page.lines.push_back({font, size, text});
        for (const std::string& w : Words(text)) expected.push_back(w);
      }
    }
  }
  const std::string pdf = dir_ / "letter.pdf";
  testing::WriteFile(pdf, MakePdf(pages));
  EXPECT_EQ(DetectInputType(pdf), idPdf);
  const std::vector<DecodedPage> fax = Convert(pdf);
  ASSERT_EQ(fax.size(), 2u);
  // The page's width fills the line; the height follows at 196 lines an inch.
  EXPECT_EQ(fax[0].header.PageFlags, pfLengthWords | pfHighRes);
  EXPECT_NEAR(fax[0].bitmap.Height(), 842 / 72.0 * 1728 / (595 / 72.0) * 196 / 204, 2);
  EXPECT_NEAR(fax[1].bitmap.Height(), 792 / 72.0 * 1728 / (612 / 72.0) * 196 / 204, 2);

  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < fax.size(); ++i) {
    const std::string image = dir_ / ("page" + std::to_string(i) + ".pbm");
    // OCR wants square pixels: fine fax pages are near enough (204 x 196).
    WritePbm(fax[i].bitmap, image);
    for (const std::string& w : Words(Ocr(image))) ++seen[w];
  }
  int found = 0;
  for (const std::string& w : expected) {
    if (seen[w] > 0) {
      --seen[w];
      ++found;
    }
  }
  EXPECT_GE(found * 100, static_cast<int>(expected.size()) * 95) << found << " of " << expected.size();
}

// Pages are drawn several at once: they still come in their order. Page n has n lines of text.
TEST_F(DocumentConversion, PdfPagesKeepTheirOrder) {
  std::vector<PdfPage> pages;
  for (int n = 1; n <= 8; ++n) {
    PdfPage page{595, 842, {}};
    for (int line = 0; line < n; ++line) page.lines.push_back({"F1", 12, kSentences[line % std::size(kSentences)]});
    pages.push_back(page);
  }
  const std::string pdf = dir_ / "numbered.pdf";
  testing::WriteFile(pdf, MakePdf(pages));
  const std::vector<DecodedPage> fax = Convert(pdf);
  ASSERT_EQ(fax.size(), pages.size());
  for (std::size_t i = 0; i < fax.size(); ++i) {
    int lines = 0;
    bool inked = false;
    for (int y = 0; y < fax[i].bitmap.Height(); ++y) {
      const bool black = testing::BlackInRow(fax[i].bitmap, y) > 0;
      lines += black && !inked;
      inked = black;
    }
    EXPECT_EQ(lines, static_cast<int>(i) + 1) << "fax page " << i + 1;
  }
}

// Pages longer than a fax machine takes: Legal fits the longest fax page and stays whole; a
// page a metre long is split into parts of about A4's length, each cut between lines of text.
TEST_F(DocumentConversion, LongPdfPagesAreSplitBetweenLinesOfText) {
  PdfPage legal{612, 1008, {}};
  PdfPage receipt{612, 2835, {}};  // a metre long
  for (PdfPage* page : {&legal, &receipt}) {
    for (int line = 0; line * 20 < page->height - 150; ++line) {
      page->lines.push_back({"F1", 10, kSentences[line % std::size(kSentences)]});
    }
  }
  const std::string pdf = dir_ / "long.pdf";
  testing::WriteFile(pdf, MakePdf({legal, receipt}));
  const std::vector<DecodedPage> fax = Convert(pdf);
  const double rowsPerPoint = 1728 / 612.0 * 196 / 204;
  const int longest = static_cast<int>(std::lround(364 / 25.4 * 196));
  ASSERT_EQ(fax.size(), 5u);
  EXPECT_NEAR(fax[0].bitmap.Height(), 1008 * rowsPerPoint, 2);
  int total = 0;
  for (std::size_t i = 1; i < fax.size(); ++i) {
    SCOPED_TRACE(i);
    const MonoBitmap& page = fax[i].bitmap;
    total += page.Height();
    EXPECT_LE(page.Height(), longest);
    if (i + 1 < fax.size()) {
      // About A4's length, ending and beginning in the white between two lines.
      EXPECT_NEAR(page.Height(), 297 / 25.4 * 196, 300);
      EXPECT_EQ(testing::BlackInRow(page, page.Height() - 1), 0);
      EXPECT_EQ(testing::BlackInRow(fax[i + 1].bitmap, 0), 0);
    }
  }
  EXPECT_NEAR(total, 2835 * rowsPerPoint, 2);  // nothing lost, nothing twice
}

// Where a drawn page ends its fax pages, at fine resolution: the longest page is 2809 rows (364
// mm), a part 2292 (297 mm) and a cut part ends in the widest white gap of its last quarter.
TEST(FaxPageBreaks, FitCutOrSplitBetweenLines) {
  constexpr std::size_t kStride = 216;
  enum Ink { kText, kSolid, kTextThenWhite, kSolidWithOneGap };
  struct Case {
    const char* name;
    std::uint32_t height;
    Ink ink;
    std::vector<std::uint32_t> breaks;
  };
  const Case cases[] = {
      {"A4 fits", 2287, kText, {2287}},
      {"Legal fits", 2735, kText, {2735}},
      {"a few mm over is cut", 2809 + 40, kSolid, {2809}},
      // Lines 30 rows high every 45: the last whole gap before 2292 is rows 2255 to 2270.
      {"split in the gap between lines", 3400, kText, {2262, 3400}},
      {"white past the longest is cut", 3400, kTextThenWhite, {2809}},
      {"no gap: cut at A4's length", 7000, kSolid, {2292, 4584, 7000}},
      // The one gap lies past A4's length, still within the longest.
      {"a gap past A4's length", 5000, kSolidWithOneGap, {2410, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels(kStride * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      bool black = false;
      switch (c.ink) {
        case kText: black = y >= 20 && (y - 20) % 45 < 30; break;
        case kSolid: black = true; break;
        case kTextThenWhite: black = y < 2000 && y >= 20 && (y - 20) % 45 < 30; break;
        case kSolidWithOneGap: black = y < 2400 || y >= 2420; break;
      }
      if (black) pixels[y * kStride + 100] = 0x18;  // a stroke in the middle of the row
    }
    EXPECT_EQ(FaxPageBreaks(pixels.data(), kStride, c.height, kFaxDpiFine), c.breaks);
  }
}

// The black share of each fifth of a picture's rows follows its tone, neither blank nor solid.
void ExpectTonesFollowed(const MonoBitmap& page, int top, int bottom, int left, int right) {
  double last = -1;
  for (int band = 0; band < 5; ++band) {
    int black = 0, all = 0;
    for (int y = top + band * (bottom - top) / 5; y < top + (band + 1) * (bottom - top) / 5; ++y) {
      for (int x = left; x < right; ++x) black += page.Pixel(x, y);
      all += right - left;
    }
    const double share = static_cast<double>(black) / all;
    const double tone = (band + 0.5) / 5;  // the band's mean darkness
    EXPECT_NEAR(share, tone, 0.08) << "band " << band;
    EXPECT_GT(share, last);
    last = share;
  }
}

TEST_F(DocumentConversion, PicturesKeepTheirTones) {
  const std::string d = dir_.Path();
  // White at the top to black at the bottom, as a photo's sky and shadow.
  Tool("convert -size 600x400 gradient:white-black " + d + "gradient.png");
  Tool("convert -size 600x400 gradient:white-black -quality 95 " + d + "gradient.jpg");
  Tool("convert -size 600x400 gradient:white-black -colorspace sRGB -type TrueColor " + d + "colour.png");
  for (const char* file : {"gradient.png", "gradient.jpg", "colour.png"}) {
    SCOPED_TRACE(file);
    const std::vector<DecodedPage> pages = Convert(d + file, frNormal);
    ASSERT_EQ(pages.size(), 1u);
    const MonoBitmap& page = pages[0].bitmap;
    // Square pixels at normal resolution: 600 x 400 becomes 600 x 192, centred.
    EXPECT_NEAR(page.Height(), 400 * 98 / 204, 1);
    EXPECT_EQ(testing::BlackSpan(page, page.Height() - 1), std::make_pair(564, 1163));
    ExpectTonesFollowed(page, 0, page.Height(), 564, 1164);
  }

  // A picture in a PDF, under a line of text: 500 points wide from 36 points in.
  PdfPage pdfPage{595, 842, {{"F1", 14, "Gradient"}}};
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 256; ++x) pdfPage.picture.push_back(static_cast<unsigned char>(255 - y * 255 / 99));
  }
  pdfPage.pictureColumns = 256;
  pdfPage.pictureWidth = 500;
  testing::WriteFile(d + "picture.pdf", MakePdf({pdfPage}));
  const std::vector<DecodedPage> pages = Convert(d + "picture.pdf", frHigh);
  ASSERT_EQ(pages.size(), 1u);
  const MonoBitmap& page = pages[0].bitmap;
  const double pixelsPerPoint = 1728.0 / 595;
  const double rowsPerPoint = pixelsPerPoint * 196 / 204;
  const int bottom = static_cast<int>((842 - 36) * rowsPerPoint);
  const int top = static_cast<int>((842 - 36 - 500 * 100 / 256.0) * rowsPerPoint);
  ExpectTonesFollowed(page, top + 2, bottom - 2, static_cast<int>(40 * pixelsPerPoint),
                      static_cast<int>(530 * pixelsPerPoint));
}

std::string Program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillon-fax").string();
}

void PutBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Damaged, truncated, encrypted and enormous documents: each refused with what is wrong, well
// within the deadline, and no output left.
TEST_F(DocumentConversion, DamagedEncryptedAndEnormousFilesAreRefusedQuickly) {
  const std::string d = dir_.Path();
  const std::string pdf = MakePdf({{595, 842, {{"F1", 12, "Hello"}}}});
  testing::WriteFile(d + "good.pdf", pdf);
  Tool("qpdf --encrypt secret owner 256 -- " + d + "good.pdf " + d + "encrypted.pdf");
  Tool("convert -size 300x200 gradient:white-black " + d + "good.png");
  Tool("convert -size 300x200 gradient:white-black " + d + "good.jpg");
  const std::string png = testing::ReadFile(d + "good.png");
  const std::string jpg = testing::ReadFile(d + "good.jpg");

  // A PNG that says it is 60000 x 60000 pixels, its header's checksum put right.
  std::string hugePng = png;
  PutBigEndian32(hugePng, 16, 60000);
  PutBigEndian32(hugePng, 20, 60000);
  PutBigEndian32(hugePng, 29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&hugePng[12]), 17)));
  // A JPEG whose frame says 60000 x 60000.
  std::string hugeJpg = jpg;
  const std::size_t frame = hugeJpg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  hugeJpg[frame + 5] = hugeJpg[frame + 7] = static_cast<char>(0xEA);
  hugeJpg[frame + 6] = hugeJpg[frame + 8] = static_cast<char>(0x60);

  struct Case {
    const char* name;
    std::string bytes;  // empty: the file made above
    const char* message;
  };
  const Case cases[] = {
      {"truncated.pdf", pdf.substr(0, pdf.size() / 3), "damaged PDF file"},
      {"garbage.pdf", "%PDF-1.4\n" + std::string(2000, 'x'), "damaged PDF file"},
      {"encrypted.pdf", "", "encrypted and needs a password"},
      {"tall.pdf", MakePdf({{10, 100000, {}}}), "cannot be faxed"},
      {"truncated.png", png.substr(0, png.size() / 2), "damaged PNG file"},
      {"corrupt.png", png.substr(0, 60) + std::string(200, '\x55') + png.substr(260), "damaged PNG file"},
      {"enormous.png", hugePng, "picture of 60000 x 60000 pixels"},
      // A text chunk before the picture that claims 2 GB of a 60-byte file.
      {"longchunk.png", png.substr(0, 33) + std::string("\x7F\xFF\xFF\xF0tEXtComment", 15) + std::string(8, '\0'),
       "damaged PNG file (a chunk runs past its end)"},
      {"truncated.jpg", jpg.substr(0, jpg.size() / 2), "ends before its picture does"},
      {"header.jpg", jpg.substr(0, 100), "damaged JPEG file"},
      {"enormous.jpg", hugeJpg, "picture of 60000 x 60000 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) testing::WriteFile(d + c.name, c.bytes);
    const std::string err = d + "err.txt";
    const int status = std::system(("cd " + d + " && timeout 10 " + Program() + " convert " + c.name +
                                    " -o out.APF >/dev/null 2>" + err)
                                       .c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    const std::string message = testing::ReadFile(err);
    EXPECT_NE(message.find(std::string(c.name) + ": "), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(d + "out.APF"));
  }
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  out.resize(size);
  return out;
}

std::string Stream(const std::string& dictionary, const std::string& raw) {
  const std::string data = Deflate(raw);
  return "<< " + dictionary + " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// One A4 page that draws `content` with `resources`; `more` are objects 5 on.
std::string OnePage(const std::string& content, const std::string& resources, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << " + resources + " >> >>",
      Stream("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return testing::PdfFromObjects(objects);
}

std::string Repeat(const std::string& what, int times) {
  std::string all;
  all.reserve(what.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) all += what;
  return all;
}

// Small files that make poppler work without end or ask for memory without measure: each is
// refused with the reason within about the time a page may take, leaving no output, and this
// program's memory untouched (poppler draws in a program of its own).
TEST(HostilePdf, IsRefusedWithinBoundedTimeAndMemory) {
  testing::TempDir dir;
  const std::string stroke = "10 10 m 580 830 l S\n";
  // Forms that each draw the next twice, 2^24 strokes in all.
  std::vector<std::string> forms;
  for (int depth = 0; depth < 24; ++depth) {
    forms.push_back(Stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /XObject << /X " +
                               std::to_string(6 + depth) + " 0 R >> >>",
                           "/X Do /X Do"));
  }
  forms.push_back(Stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842]", stroke));
  struct Case {
    const char* name;
    std::string pdf;
    unsigned memoryMb;
    const char* message;
    std::chrono::seconds drawLimit{1};  // a page's
  };
  const Case cases[] = {
      {"millions of operators", OnePage(Repeat(stroke, 3'000'000), ""), PdfReader::kDrawMemoryMb,
       "page 1: takes longer than 1 s to draw"},
      {"nested forms", OnePage("/X Do", "/XObject << /X 5 0 R >>", forms), PdfReader::kDrawMemoryMb,
       "page 1: takes longer than 1 s to draw"},
      // One operation that does not end in time: poppler is not asked between its rows.
      {"an enormous picture", OnePage("q 500 0 0 700 50 50 cm /I Do Q", "/XObject << /I 5 0 R >>",
                                      {Stream("/Type /XObject /Subtype /Image /Width 60000 /Height 60000 "
                                              "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                              std::string(100000, '\x7f'))}),
       PdfReader::kDrawMemoryMb, "page 1: takes longer than 1 s to draw"},
      // Each saved state a copy of the one before: a gigabyte before the memory bound ended it.
      {"200,000 nested saves", OnePage(Repeat("q ", 200'000) + stroke, ""), PdfReader::kDrawMemoryMb,
       "page 1: saves more than 1000 graphics states one inside another"},
      // One path of them: 1.7 GB of poppler's own copies before it was drawn.
      {"2 million rectangles", OnePage(Repeat("10 10 1 1 re\n", 2'000'000) + "f\n", ""), PdfReader::kDrawMemoryMb,
       "page 1: needs more than 256 MB of memory to draw", std::chrono::seconds(20)},
      {"more memory than allowed", MakePdf({{595, 842, {{"F1", 12, "Hello"}}}}), 8,
       "needs more than the 8 MB of memory a PDF file may take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    // The drawing program leaves its address space unbounded under AddressSanitizer, whose
    // allocator the heap's measure does not see either.
    if (std::string(c.message).find("MB of memory") != std::string::npos) continue;
#endif
    const std::string input = dir / "hostile.pdf";
    const std::string output = dir / "hostile.APF";
    testing::WriteFile(input, c.pdf);
    auto reader = std::make_unique<PdfReader>();
    reader->SetDrawLimit(c.drawLimit);
    reader->SetDrawMemory(c.memoryMb);
    TFaxConvertEngine engine(std::move(reader));
    engine.SetHighRes(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.ConvertToFile(input, output), ecBadGraphicsFormat);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::min(c.drawLimit, std::chrono::seconds(10)) + std::chrono::seconds(4));
    EXPECT_NE(engine.Failure().problem.find(c.message), std::string::npos) << engine.Failure().problem;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// Bytes that are no file reach the drawing program as a file in memory, all their pages.
TEST(PdfFromMemory, EveryPageIsDrawn) {
  PdfPage page{595, 842, {{"F1", 12, "Hello"}}};
  const std::string pdf = MakePdf({page, page, page});
  const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
  PdfReader reader;
  ConvertGeometry geometry;
  int code = reader.OpenSource(MakeMemorySource(bytes), geometry);
  std::vector<std::uint8_t> raster(kRasterBufferSize);
  ReadLineResult line;
  int pages = 0;
  for (int rows = 0; code == ecOK && rows < 10000; ++rows) {
    code = reader.ReadLine(raster.data(), line);
    if (line.endOfPage && ++pages && !line.morePages) break;
  }
  reader.Close();
  EXPECT_EQ(code, ecOK) << reader.Problem();
  EXPECT_EQ(pages, 3);
}

}  // namespace
}  // namespace quillon
