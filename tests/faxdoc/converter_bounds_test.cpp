// Bounded work on any input: sizes the data cannot hold are refused, and nothing the converter
// writes is longer than our own decoder reads whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "faxdoc/converter.h"
#include "faxdoc/converter_tiff.h"
#include "faxdoc/t4_decoder.h"
#include "tests/faxdoc/converter_helpers.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::DecodeApf;
using testing::DecodedPage;

std::string Le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::uint32_t count;
  std::uint32_t value;  // the value, or the offset of the values
};

// A little-endian TIFF: header, one directory at offset 8, then `tail` (values and data), whose
// first byte lies at TailStart(entries).
std::string Tiff(const std::vector<Entry>& entries, const std::string& tail) {
  std::string t = "II" + Le16(42) + Le32(8) + Le16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    t += Le16(e.tag) + Le16(e.type) + Le32(e.count);
    t += e.type == 3 && e.count == 1 ? Le16(e.value) + Le16(0) : Le32(e.value);
  }
  return t + Le32(0) + tail;
}
std::uint32_t TailStart(std::size_t entries) { return static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4); }

// PackBits for `rows` rows of `rowBytes` bytes of `value`: runs of at most 128 bytes.
std::string PackBitsRuns(std::size_t bytes, std::uint8_t value) {
  std::string out;
  while (bytes > 0) {
    const std::size_t n = std::min<std::size_t>(bytes, 128);
    out += static_cast<char>(static_cast<std::uint8_t>(257 - n));
    out += static_cast<char>(value);
    bytes -= n;
  }
  return out;
}

class BoundedConversion : public ::testing::Test {
 protected:
  std::vector<DecodedPage> Convert(TFaxInputDocumentType type, const std::string& name, const std::string& bytes) {
    const std::string input = dir_ / name;
    testing::WriteFile(input, bytes);
    converter_.SetInputDocumentType(type);
    converter_.SetDocumentFile(input);
    converter_.ConvertToFile();
    return DecodeApf(converter_.GetOutFileName());
  }
  testing::TempDir dir_;
  TFaxConverter converter_;
};

TEST_F(BoundedConversion, ImageSizesTheDataCannotHoldAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::uint32_t rows;
    std::uint32_t strips;  // all pointing at the same 1 KB run
    std::uint16_t compression;
    const char* problem;  // in what the user is told
  };
  const Case cases[] = {
      {"four thousand million rows over one shared packbits run", 0xFFFE0000u, 65534, 32773, "holds data for at most"},
      {"a row count whose strips cannot be counted", 0xFFFFFFFFu, 65536, 32773, "strips"},
      {"a million rows in 1 KB of packbits", 1u << 20, 1, 32773, "holds data for at most"},
      {"uncompressed rows past the data", 5000, 1, 1, "holds data for at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t tail = TailStart(7);
    const std::uint32_t offsets = tail;
    const std::uint32_t counts = offsets + 4 * c.strips;
    const std::uint32_t data = counts + 4 * c.strips;
    std::string values;
    for (std::uint32_t i = 0; i < c.strips; ++i) values += Le32(data);
    for (std::uint32_t i = 0; i < c.strips; ++i) values += Le32(1024);
    const std::string bytes = Tiff({{256, 3, 1, 1728},
                                    {257, 4, 1, c.rows},
                                    {258, 3, 1, 1},
                                    {259, 3, 1, c.compression},
                                    {273, 4, c.strips, c.strips == 1 ? data : offsets},
                                    {278, 4, 1, c.strips == 1 ? c.rows : 65536},
                                    {279, 4, c.strips, c.strips == 1 ? 1024 : counts}},
                                   (c.strips == 1 ? std::string() : values) +
                                       PackBitsRuns(64 * 1024, 0).substr(0, 1024));
    try {
      Convert(idTiff, "huge.tif", bytes);
      ADD_FAILURE() << "converted";
    } catch (const EBadGraphicsFormat&) {
      EXPECT_NE(converter_.LastFailure().problem.find(c.problem), std::string::npos)
          << converter_.LastFailure().problem;
    }
    EXPECT_EQ(testing::FileNames(dir_.Path()), std::vector<std::string>{"huge.tif"});
  }
}

TEST_F(BoundedConversion, PagesLongerThanTheDecoderReadsGoOnToFurtherPages) {
  const int limit = T4Decoder::kMaxLines;
  // An image 40000 rows tall with a black row at the top of each would-be page and at the end.
  const std::uint32_t rows = 40000;
  std::string pixels;
  for (std::uint32_t row = 0; row < rows; ++row) {
    const bool black = row % limit == 0 || row == rows - 1;
    pixels += static_cast<char>(black ? 0xFF : 0x00);
  }
  const std::uint32_t data = TailStart(7);
  const std::string tall = Tiff({{256, 3, 1, 8},
                                 {257, 3, 1, rows},
                                 {258, 3, 1, 1},
                                 {259, 3, 1, 1},
                                 {273, 4, 1, data},
                                 {278, 3, 1, rows},
                                 {279, 4, 1, rows}},
                                pixels);
  std::vector<DecodedPage> pages = Convert(idTiff, "tall.tif", tall);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].bitmap.Height(), limit);
  EXPECT_EQ(pages[1].bitmap.Height(), limit);
  EXPECT_EQ(pages[2].bitmap.Height(), static_cast<int>(rows) - 2 * limit);
  for (const DecodedPage& page : pages) EXPECT_GT(testing::BlackInRow(page.bitmap, 0), 0);
  EXPECT_GT(testing::BlackInRow(pages[2].bitmap, pages[2].bitmap.Height() - 1), 0);

  // Text without a page length, with a top margin, the same way.
  converter_.SetLinesPerPage(0);
  converter_.SetTopMargin(10);
  std::string text;
  for (int i = 0; i < 1100; ++i) text += "line\n";
  pages = Convert(idText, "long.txt", text);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].bitmap.Height(), limit);
  EXPECT_EQ(pages[0].bitmap.Height() + pages[1].bitmap.Height(), 1100 * 16 + 2 * 10);
}

}  // namespace
}  // namespace quillon
