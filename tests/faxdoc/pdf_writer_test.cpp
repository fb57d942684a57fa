// PDF export checked by an outside reader: poppler's pdftoppm draws each page at the fax's own
// resolution, which must give back the fax's raster pixel for pixel.
#include "faxdoc/pdf_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "errors/errors.h"
#include "faxdoc/t4_coder.h"
#include "tests/faxdoc/apf_test_files.h"
#include "tests/faxdoc/test_pages.h"
#include "tests/support/files.h"

namespace quillon {
namespace {

using testing::ApfFolder;
using testpages::DenseText;
using testpages::DitheredPhoto;

// A binary PBM as pdftoppm -mono writes it.
MonoBitmap ReadPbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0;
  in >> magic >> width >> height;
  in.get();
  if (magic != "P4" || !in) return {};
  MonoBitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) in.read(reinterpret_cast<char*>(bitmap.Row(y)), std::streamsize(bitmap.Stride()));
  return in ? bitmap : MonoBitmap();
}

// Page n of the PDF drawn at 204 by `lpi` dots an inch.
MonoBitmap Rasterise(const std::string& pdf, int page, int lpi, const std::string& prefix) {
  const std::string command = "pdftoppm -mono -rx 204 -ry " + std::to_string(lpi) + " -f " + std::to_string(page) +
                              " -l " + std::to_string(page) + " -singlefile '" + pdf + "' '" + prefix + "'";
  if (std::system(command.c_str()) != 0) return {};
  return ReadPbm(prefix + ".pbm");
}

// Rows coded as a receiver stores them: raw, EOLs wherever the bits fall, no fill.
std::vector<std::uint8_t> RawPage(const MonoBitmap& page) {
  std::vector<std::uint8_t> out(std::size_t(page.Height()) * MaxCodedLineBytes(page.Width()) + 64);
  T4BitWriter bits(out.data());
  for (int y = 0; y < page.Height(); ++y) {
    bits.Put(0x800, 12);
    bits.PutRuns(page.Row(y), page.Width());
  }
  for (int i = 0; i < 6; ++i) bits.Put(0x800, 12);
  out.resize(bits.Finish());
  return out;
}

class PdfWriterTest : public ApfFolder {};

struct PageCase {
  const char* name;
  int width;
  bool highRes;
  bool raw;
};

TEST_F(PdfWriterTest, EveryPageDrawsAsTheFaxRasterAtItsTrueSize) {
  const PageCase cases[] = {
      {"normal 1728", 1728, false, false},
      {"fine 1728", 1728, true, false},
      {"normal 2048", 2048, false, false},
      {"fine 2048", 2048, true, false},
      {"fine 1728 as received", 1728, true, true},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MonoBitmap text = DenseText(c.width, 240);
    const MonoBitmap photo = DitheredPhoto(c.width, 160);
    const std::string apf = Path(std::string(c.name) + ".apf");
    if (c.raw) {
      TApfWriter writer;
      ASSERT_EQ(writer.Create(apf), 0);
      for (const MonoBitmap* page : {&text, &photo}) {
        writer.SetPageFormat(c.highRes, c.width == 2048, false);
        const auto data = RawPage(*page);
        ASSERT_EQ(writer.WriteRaw(data.data(), data.size()), 0);
        ASSERT_EQ(writer.EndPage(), 0);
      }
      ASSERT_EQ(writer.Close("RAW"), 0);
    } else {
      TApfWriter writer;
      ASSERT_EQ(writer.Create(apf), 0);
      for (const MonoBitmap* page : {&text, &photo}) {
        writer.SetPageFormat(c.highRes, c.width == 2048);
        BitmapLineSource source(*page);
        ASSERT_EQ(WriteApfPage(writer, source, c.highRes), 0);
      }
      ASSERT_EQ(writer.Close("PAGES"), 0);
    }
    const std::string pdf = Path(std::string(c.name) + ".pdf");
    ASSERT_EQ(WriteFaxPdf(apf, pdf), 0);

    const int lpi = c.highRes ? 196 : 98;
    EXPECT_EQ(Rasterise(pdf, 1, lpi, Path("p1")), text);
    EXPECT_EQ(Rasterise(pdf, 2, lpi, Path("p2")), photo);
    // The coded data goes in as it is: the PDF is hardly larger than the fax.
    EXPECT_LT(std::filesystem::file_size(pdf), std::filesystem::file_size(apf) + 2048);
  }
}

TEST_F(PdfWriterTest, AFailureLeavesNoFileAndAnExistingFileIsKept) {
  const std::string apf = WritePages("one.apf", {DenseText(1728, 40)});
  // A file that is no fax: nothing is written.
  WriteAll(Path("text.apf"), {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(WriteFaxPdf(Path("text.apf"), Path("text.pdf")), ecFaxBadFormat);
  EXPECT_EQ(WriteFaxPdf(Path("missing.apf"), Path("missing.pdf")), ecFileNotFound);
  // A file the user already has stays as it was when the export fails, and is replaced whole
  // when it succeeds.
  WriteAll(Path("mine.pdf"), {'m', 'i', 'n', 'e'});
  EXPECT_EQ(WriteFaxPdf(Path("text.apf"), Path("mine.pdf")), ecFaxBadFormat);
  EXPECT_EQ(testing::ReadFile(Path("mine.pdf")), "mine");
  ASSERT_EQ(WriteFaxPdf(apf, Path("mine.pdf")), 0);
  EXPECT_EQ(testing::ReadFile(Path("mine.pdf")).substr(0, 5), "%PDF-");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mine.pdf", "one.apf", "text.apf"}));
}

TEST_F(PdfWriterTest, APageCutShortShowsTheRowsThatArrived) {
  const MonoBitmap page = DenseText(1728, 200);
  std::string apf = WritePages("cut.apf", {page});
  auto bytes = ReadAll(apf);
  bytes.resize(bytes.size() * 2 / 3);  // the end of the page and its end-of-page sequence are gone
  WriteAll(apf, bytes);
  ASSERT_EQ(WriteFaxPdf(apf, Path("cut.pdf")), 0);
  const MonoBitmap drawn = Rasterise(Path("cut.pdf"), 1, 196, Path("cut"));
  ASSERT_GT(drawn.Height(), 50);
  ASSERT_LT(drawn.Height(), 200);
  for (int y = 0; y < drawn.Height(); ++y) {
    ASSERT_EQ(std::memcmp(drawn.Row(y), page.Row(y), page.Stride()), 0) << "row " << y;
  }
}

}  // namespace
}  // namespace quillon
