// Bounded work on any input: sizes the data cannot hold are refused, and nothing the converter
// writes is longer than our own decoder reads whole.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "faxdoc/converter.h"
#include "faxdoc/converter_tiff.h"
#include "faxdoc/t4_decoder.h"
#include "tests/faxdoc/converter_helpers.h"
#include "tests/faxdoc/pdf_fixture.h"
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

// A grey picture coded by libjpeg: progressive or baseline, `rows` rows of `width` pixels whose
// level `level(x, y)` gives.
std::string Jpeg(std::uint32_t width, std::uint32_t rows, bool progressive,
                 const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& level) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &data, &size);
  info.image_width = width;
  info.image_height = rows;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(width);
  while (info.next_scanline < rows) {
    for (std::uint32_t x = 0; x < width; ++x) row[x] = level(x, info.next_scanline);
    JSAMPROW rowPointer = row.data();
    jpeg_write_scanlines(&info, &rowPointer, 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  jpeg_destroy_compress(&info);
  std::free(data);
  return bytes;
}

// A grey PNG of `width` x `rows` pixels, every one `level`.
std::string Png(std::uint32_t width, std::uint32_t rows, std::uint8_t level) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string raw;
  for (std::uint32_t y = 0; y < rows; ++y) raw += '\0' + std::string(width, static_cast<char>(level));
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", be32(width) + be32(rows) + std::string("\x08\0\0\0\0", 5)) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

// Where the first scan's header begins, and where its coded data ends (the next marker).
std::pair<std::size_t, std::size_t> FirstScan(const std::string& jpeg) {
  const std::size_t start = jpeg.find("\xFF\xDA");
  std::size_t end = start + 2;
  while (end + 1 < jpeg.size() && !(jpeg[end] == '\xFF' && jpeg[end + 1] != '\0')) ++end;
  return {start, end};
}

// What one conversion in a process of its own did: its code and reason, its time, and the
// memory it took beyond what it started with (its peak resident size, less its size at start).
struct Measured {
  int code = 0;
  std::string problem;
  double seconds = 0;
  long megabytes = 0;
};

long ResidentKb() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

Measured ConvertAlone(TFaxInputDocumentType type, const std::string& input, const std::string& output,
                      std::size_t maxPages, std::chrono::milliseconds maxTime) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {-1, "no pipe"};
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const long before = ResidentKb();
    TFaxConverter converter;
    converter.SetInputDocumentType(type);
    converter.SetDocumentFile(input);
    converter.SetOutFileName(output);
    converter.SetFitImages(true);
    converter.SetBudget(maxPages, maxTime);
    try {
      converter.ConvertToFile();
    } catch (const Exception&) {
    }
    const std::string said = std::to_string(converter.LastFailure().code) + " " + std::to_string(before) + " " +
                             converter.LastFailure().problem;
    if (::write(pipe[1], said.data(), said.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Measured measured;
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t space = said.find(' ');
  const std::size_t second = space == std::string::npos ? space : said.find(' ', space + 1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || second == std::string::npos) return {-1, "the child failed"};
  measured.code = std::stoi(said.substr(0, space));
  measured.megabytes = (usage.ru_maxrss - std::stol(said.substr(space + 1, second - space - 1))) / 1024;
  measured.problem = said.substr(second + 1);
  return measured;
}

// Small files that ask for work or memory without measure, each within its bounds of time and
// memory: refused with the reason and nothing left behind, or converted with little memory.
TEST(HostileDocument, StaysWithinItsBoundsOfTimeAndMemory) {
  testing::TempDir dir;
  const auto noise = [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x * 7 + y * 13) % 251); };
  const auto white = [](std::uint32_t, std::uint32_t) { return std::uint8_t{255}; };

  // A progressive picture that claims 10000 x 10000 pixels: a small one with its frame's size
  // changed, so that its data ends long before such a picture would.
  std::string claims = Jpeg(64, 64, true, noise);
  const std::size_t frame = claims.find("\xFF\xC2");
  claims[frame + 5] = claims[frame + 7] = static_cast<char>(10000 >> 8);
  claims[frame + 6] = claims[frame + 8] = static_cast<char>(10000 & 0xFF);
  // A progressive picture whose first scan comes 3000 times.
  std::string scans = Jpeg(512, 512, true, noise);
  const auto [scanStart, scanEnd] = FirstScan(scans);
  std::string repeated;
  for (int i = 0; i < 3000; ++i) repeated += scans.substr(scanStart, scanEnd - scanStart);
  scans.insert(scanEnd, repeated);
  // A baseline picture whose data ends at its end marker, half way down.
  const std::string whole = Jpeg(400, 400, false, noise);
  const std::string cut = whole.substr(0, whole.size() / 2) + "\xFF\xD9";
  // The same for a progressive picture, cut in its first scan.
  const std::string progressive = Jpeg(400, 400, true, noise);
  const std::string cutScan = progressive.substr(0, FirstScan(progressive).first + 40) + "\xFF\xD9";
  // 8000 x 8000 pixels of paper, of which the fax page shows a fraction.
  const std::string large = Jpeg(8000, 8000, false, white);
  // A PDF of twelve pages, and one whose page count is no count.
  const std::string twelve = testing::MakePdf(std::vector<testing::PdfPage>(12, {595, 842, {{"F1", 12, "Hello"}}}));
  std::string lying = testing::MakePdf({{595, 842, {{"F1", 12, "Hello"}}}});
  lying.replace(lying.find("/Count 1"), 8, "/Count 99999999");
  // A page of 300,000 long strokes: slow to draw, well within the minute a page may take.
  std::string strokes;
  for (int i = 0; i < 300000; ++i) strokes += "10 10 m 580 830 l S\n";
  const std::string slow = testing::PdfFromObjects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
       "<< /Length " + std::to_string(strokes.size()) + " >>\nstream\n" + strokes + "\nendstream"});
  // A text of 500 pages.
  std::string text;
  for (int i = 0; i < 500 * 60; ++i) text += "line\n";

  struct Case {
    const char* name;
    TFaxInputDocumentType type;
    std::string bytes;
    std::uint64_t trailing;  // bytes of nothing after the file's own (a sparse file)
    std::size_t maxPages;
    std::chrono::milliseconds maxTime;
    const char* problem;  // empty: converted
    double seconds;
    long megabytes;
  };
  const std::size_t pages = TFaxConvertEngine::kDefaultMaxPages;
  const std::chrono::milliseconds time = TFaxConvertEngine::kDefaultMaxTime;
  const Case cases[] = {
      {"progressive picture claiming 10000 x 10000", idJpeg, claims, 0, pages, time, "JPEG", 5, 40},
      {"3000 scans", idJpeg, scans, 0, pages, time, "more than 500 scans", 5, 40},
      {"data ending at a marker", idJpeg, cut, 0, pages, time, "ends before its picture does", 5, 40},
      {"progressive data ending at a marker", idJpeg, cutScan, 0, pages, time, "ends before its picture does", 5, 40},
      {"a picture far larger than the page", idJpeg, large, 0, pages, time, "", 20, 24},
      {"300 MB after the PNG's end", idPng, Png(300, 200, 128), 300u << 20, pages, time, "", 10, 20},
      {"300 MB after the JPEG's end", idJpeg, whole, 300u << 20, pages, time, "", 10, 20},
      {"more pages than the budget", idPdf, twelve, 0, 5, time, "has more than 5 pages", 30, 40},
      {"a page count that lies", idPdf, lying, 0, pages, time, "damaged PDF file", 10, 40},
      {"slower than the budget", idPdf, slow, 0, pages, std::chrono::milliseconds(500),
       "takes longer than 0.5 s to convert", 5, 40},
      {"a text longer than the budget", idText, text, 0, 100, time, "has more than 100 pages", 30, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir / "hostile";
    const std::string output = dir / "hostile.APF";
    testing::WriteFile(input, c.bytes);
    if (c.trailing > 0) {
      ASSERT_EQ(::truncate(input.c_str(), static_cast<off_t>(c.bytes.size() + c.trailing)), 0);
    }
    const Measured m = ConvertAlone(c.type, input, output, c.maxPages, c.maxTime);
    if (*c.problem == 0) {
      EXPECT_EQ(m.code, 0) << m.problem;
      EXPECT_TRUE(std::filesystem::exists(output));
    } else {
      EXPECT_NE(m.code, 0);
      EXPECT_NE(m.problem.find(c.problem), std::string::npos) << m.problem;
      EXPECT_FALSE(std::filesystem::exists(output));
    }
    EXPECT_LT(m.seconds, c.seconds);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(m.megabytes, c.megabytes);
#endif
    std::filesystem::remove(output);
  }
}

}  // namespace
}  // namespace quillon
