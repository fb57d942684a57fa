/*
 * Tests the APF fax document format from both ends. TApfWriter writes a 64-byte file header, a
 * 16-byte header for each page, and the page data as blocks, each with a two-byte little-endian
 * length, or as raw data. ApfReader opens a file, FindPage locates a numbered page's header, and
 * DecodeApfPage decodes that page's rows into a sink. Further tests cover appending files, failure
 * codes, a writer that only replaces the old file on Close, and DOS date packing.
 */
#include "faxdoc/apf_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "errors/errors.h"
#include "faxdoc/t4_coder.h"
#include "tests/faxdoc/apf_test_files.h"
#include "tests/faxdoc/codec_helpers.h"
#include "tests/faxdoc/test_pages.h"

namespace quillon {
namespace {

using ApfFile = testing::ApfFolder;

// Opens a fresh reader on every call and returns the first nonzero code from Open, FindPage or the
// decode, so each failure case is reported with its own code.
int DecodePage(const std::string& path, unsigned page, testing::CollectingSink& sink, PageDecodeResult& result) {
  ApfReader reader;
  if (int rc = reader.Open(path)) return rc;
  TPageHeaderRec header;
  if (int rc = reader.FindPage(page, header)) return rc;
  return DecodeApfPage(reader, header, sink, result);
}

TEST_F(ApfFile, WriterLaysOutHeadersBlocksAndTheEndOfPage) {
  std::string path = Path("one.apf");
  TApfWriter writer;
  ASSERT_EQ(writer.Create(path), 0);
  writer.SetPageFormat(true, false);
  std::vector<std::uint8_t> white(216, 0), coded(MaxCodedLineBytes(1728));
  std::size_t n = T4EncodeApfLine(white.data(), 1728, coded.data());
  ASSERT_EQ(writer.WriteBlock(coded.data(), n), 0);
  ASSERT_EQ(writer.WriteBlock(coded.data(), n), 0);
  ASSERT_EQ(writer.EndPage(), 0);
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 12;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 31;
  when.tm_isdst = -1;
  ASSERT_EQ(writer.Close("ABC", std::mktime(&when)), 0);

  std::vector<std::uint8_t> bytes = ReadAll(path);
  // That is 64 for the file header and 16 for the page header. Each of the two blocks is a 2-byte
  // count plus 6 coded bytes, and the end-of-page block is a 2-byte count plus 12 bytes, for a
  // total of 110.
  ASSERT_EQ(bytes.size(), 64u + 16 + 2 * (2 + 6) + 2 + 12);
  EXPECT_EQ(std::memcmp(bytes.data(), "APF10\x1A", 6), 0);
  std::uint32_t date = bytes[6] | bytes[7] << 8 | bytes[8] << 16 | static_cast<std::uint32_t>(bytes[9]) << 24;
  // DOS packing: the year is 2026 - 1980 = 46, the month is tm_mon 11 + 1 = 12, and the day is 12.
  // The time is 13:45 with 31 seconds stored as 31 / 2 = 15, so the odd second is lost.
  EXPECT_EQ(date, ((46u << 9 | 12u << 5 | 12u) << 16) | (13u << 11 | 45u << 5 | 15u));
  EXPECT_EQ(bytes[10], 3);
  EXPECT_EQ(std::string(bytes.begin() + 11, bytes.begin() + 31), "ABC" + std::string(17, ' '));
  EXPECT_EQ(bytes[31], 0);
  EXPECT_EQ(bytes[32] | bytes[33] << 8, 1);                                     // PageCount
  EXPECT_EQ(bytes[34] | bytes[35] << 8 | bytes[36] << 16 | bytes[37] << 24, 64);  // FirstPageOffset
  EXPECT_TRUE(std::all_of(bytes.begin() + 38, bytes.begin() + 64, [](std::uint8_t b) { return b == 0; }));
  // Page header: ImageLength without the header itself, flags high resolution and block form.
  EXPECT_EQ(bytes[64] | bytes[65] << 8, 2 * 8 + 14);
  EXPECT_EQ(bytes[68] | bytes[69] << 8, pfHighRes | pfLengthWords);
  // The first block starts right after the page header at offset 80: a count of 6, then the six
  // coded bytes of the white row.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 80, bytes.begin() + 88),
            (std::vector<std::uint8_t>{6, 0, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 14, bytes.end()),
            (std::vector<std::uint8_t>{12, 0, 0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00}));
}

TEST_F(ApfFile, PagesAreFoundAndDecoded) {
  MonoBitmap first = testpages::DenseText(1728, 300);
  MonoBitmap second = testpages::DitheredPhoto(2048, 120);
  std::string path = Path("two.apf");
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(path), 0);
    BitmapLineSource a(first), b(second);
    // The pages differ in width and resolution, so FindPage on page 2 must report normal
    // resolution and the wide 2048 format.
    ASSERT_EQ(WriteApfPage(writer, a, true), 0);
    ASSERT_EQ(WriteApfPage(writer, b, false), 0);
    ASSERT_EQ(writer.Close("SENDER"), 0);
  }
  ApfReader reader;
  ASSERT_EQ(reader.Open(path), 0);
  EXPECT_EQ(reader.Header().PageCount, 2);
  EXPECT_EQ(reader.Header().SenderID, "SENDER");
  TPageHeaderRec header;
  ASSERT_EQ(reader.FindPage(2, header), 0);
  EXPECT_FALSE(header.HighRes());
  EXPECT_TRUE(header.Wide());

  for (auto [page, bitmap] : {std::pair{1u, &first}, std::pair{2u, &second}}) {
    testing::CollectingSink sink;
    PageDecodeResult result;
    ASSERT_EQ(DecodePage(path, page, sink, result), 0);
    EXPECT_EQ(result.lines, bitmap->Height());
    EXPECT_TRUE(testing::RowsToBitmap(sink.rows, bitmap->Width()) == *bitmap);
  }
}

// Pages count from 1, so page 0 is a format error, as is page 3 of two. A file with no pages, a
// file that is not APF and a file cut off inside its header are format errors too. An empty path
// or a missing file gives ecFileNotFound.
TEST_F(ApfFile, PageSearchFailures) {
  std::string empty = Path("empty.apf");
  TApfWriter writer;
  ASSERT_EQ(writer.Create(empty), 0);
  ASSERT_EQ(writer.Close(""), 0);
  std::string two = WritePages("two.apf", {MonoBitmap(1728, 2), MonoBitmap(1728, 2)});
  std::string notApf = Path("not.apf");
  WriteAll(notApf, std::vector<std::uint8_t>(100, 'x'));
  std::string shortFile = Path("short.apf");
  WriteAll(shortFile, {'A', 'P', 'F', '1', '0', 0x1A, 0});

  struct Case {
    std::string path;
    unsigned page;
    int expect;
  } cases[] = {
      {empty, 1, ecFaxBadFormat},   {two, 3, ecFaxBadFormat},     {two, 0, ecFaxBadFormat},
      {notApf, 1, ecFaxBadFormat},  {shortFile, 1, ecFaxBadFormat}, {"", 1, ecFileNotFound},
      {Path("missing.apf"), 1, ecFileNotFound}, {two, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " page " + std::to_string(c.page));
    testing::CollectingSink sink;
    PageDecodeResult result;
    EXPECT_EQ(DecodePage(c.path, c.page, sink, result), c.expect);
  }
}

// A page of raw-form data as the receiver stores it.
std::string WriteRawPage(testing::ApfFolder& folder, const std::string& name, const std::vector<std::uint8_t>& data,
                         const std::vector<std::uint8_t>& nextPage = {}) {
  std::string path = folder.Path(name);
  TApfWriter writer;
  EXPECT_EQ(writer.Create(path), 0);
  // The third argument false selects raw form: WriteRaw stores the bytes as they are, without
  // block counts.
  writer.SetPageFormat(true, false, false);
  EXPECT_EQ(writer.WriteRaw(data.data(), data.size()), 0);
  EXPECT_EQ(writer.EndPage(), 0);
  if (!nextPage.empty()) {
    EXPECT_EQ(writer.WriteRaw(nextPage.data(), nextPage.size()), 0);
    EXPECT_EQ(writer.EndPage(), 0);
  }
  EXPECT_EQ(writer.Close(""), 0);
  return path;
}

TEST_F(ApfFile, RawPageEndsWithItsData) {
  // Two rows and no end-of-page sequence; the next page's rows must not be taken as this
  // page's, however the data falls into reads.
  testing::Bits bits;
  bits.Eol() << testing::kWhite1728;
  bits.Eol() << testing::kWhite1728;
  // The last EOL ends the second row; without it that row would not be counted, as the cut file
  // further down shows.
  bits.Eol();
  std::vector<std::uint8_t> next = testing::CodePage(MonoBitmap(1728, 5));
  std::string path = WriteRawPage(*this, "raw.apf", bits.Bytes(), next);
  testing::CollectingSink sink;
  PageDecodeResult result;
  ASSERT_EQ(DecodePage(path, 1, sink, result), 0);
  EXPECT_EQ(result.lines, 2);
  // The decoder stops at this page's ImageLength, so it consumes exactly the first page's bytes
  // and the next page's five rows stay on page 2.
  EXPECT_EQ(result.bytesConsumed, bits.Bytes().size());
  testing::CollectingSink second;
  ASSERT_EQ(DecodePage(path, 2, second, result), 0);
  EXPECT_EQ(result.lines, 5);
}

TEST_F(ApfFile, RawPageLongerThanTheFile) {
  std::string path = WriteRawPage(*this, "cut.apf", testing::CodePage(MonoBitmap(1728, 3)));
  std::vector<std::uint8_t> bytes = ReadAll(path);
  // ImageLength is set to 0xFFFF and the last 12 bytes are dropped, so the decoder runs out of
  // file before the length it was promised.
  bytes[64] = 0xFF;  // ImageLength far beyond the end of the file
  bytes[65] = 0xFF;
  bytes.resize(bytes.size() - 12);  // and no end-of-page sequence
  WriteAll(path, bytes);
  testing::CollectingSink sink;
  PageDecodeResult result;
  EXPECT_EQ(DecodePage(path, 1, sink, result), ecFaxBadFormat);
  EXPECT_EQ(sink.rows.size(), 2u);  // the third row lacks the EOL that ends it
}

TEST_F(ApfFile, BlockPageWithoutEndOfPage) {
  // The converter's page with its end-of-page block cut off, followed by a second page: the
  // rows of the first stand, its end is a read past the end, and the second is not touched.
  std::string path = WritePages("noeop.apf", {MonoBitmap(1728, 4), testpages::DenseText(1728, 50)});
  std::vector<std::uint8_t> bytes = ReadAll(path);
  // The end-of-page block is the last 14 bytes of page 1's data, which starts at offset 80. It is
  // cut out and ImageLength is lowered by 14 in both little-endian bytes, so page 2 keeps its
  // place right after page 1.
  std::uint32_t length = bytes[64] | bytes[65] << 8;
  bytes.erase(bytes.begin() + 80 + length - 14, bytes.begin() + 80 + length);
  length -= 14;
  bytes[64] = static_cast<std::uint8_t>(length);
  bytes[65] = static_cast<std::uint8_t>(length >> 8);
  WriteAll(path, bytes);
  testing::CollectingSink sink;
  PageDecodeResult result;
  EXPECT_EQ(DecodePage(path, 1, sink, result), ecReadPastEOF);
  EXPECT_EQ(sink.rows.size(), 3u);  // the last row has no EOL after it
}

TEST_F(ApfFile, OversizedBlockIsCutTo4096Bytes) {
  // A block of 5000 bytes: the first 4096 are decoded, the rest skipped; the next block reads
  // from where the count said.
  std::string path = Path("big.apf");
  std::vector<std::uint8_t> page;
  auto block = [&page](const std::vector<std::uint8_t>& data) {
    // A two-byte little-endian count, which holds 5000 but limits one block to 65535 bytes.
    page.push_back(static_cast<std::uint8_t>(data.size()));
    page.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    page.insert(page.end(), data.begin(), data.end());
  };
  std::vector<std::uint8_t> rows(std::begin(kApfEndOfPage), std::end(kApfEndOfPage));
  std::vector<std::uint8_t> big;
  std::vector<std::uint8_t> white = {0x00, 0x80, 0xB2, 0x59, 0x01, 0x00};
  while (big.size() + 6 <= 4096) big.insert(big.end(), white.begin(), white.end());
  big.resize(5000, 0xFF);  // bytes past 4096 would be coding errors if read
  block(big);
  block(rows);
  std::vector<std::uint8_t> bytes = EncodeFileHeader(TFaxHeaderRec{0, "", 1, 64});
  std::uint8_t header[16];
  EncodePageHeader(TPageHeaderRec{static_cast<std::uint32_t>(page.size()), pfHighRes | pfLengthWords}, header);
  bytes.insert(bytes.end(), header, header + 16);
  bytes.insert(bytes.end(), page.begin(), page.end());
  WriteAll(path, bytes);
  testing::CollectingSink sink;
  PageDecodeResult result;
  ASSERT_EQ(DecodePage(path, 1, sink, result), 0);
  // 4096 / 6 is 682 in integer division, the number of whole rows that fit in the first 4096
  // bytes.
  EXPECT_EQ(result.lines, 4096 / 6);
  EXPECT_EQ(result.codingErrors, 0);
}

TEST_F(ApfFile, AppendJoinsPagesAndKeepsTheFirstHeader) {
  std::string first = WritePages("first.apf", {testpages::DenseText(1728, 40)});
  std::string second = WritePages("second.apf", {MonoBitmap(1728, 3), testpages::DitheredPhoto(1728, 20)}, false);
  std::vector<std::uint8_t> before = ReadAll(first);
  ASSERT_EQ(AppendApfFile(first, second), 0);
  std::vector<std::uint8_t> after = ReadAll(first);
  // Bytes 6 to 31, the date and sender ID fields, are unchanged, so only the page count and the
  // pages grow.
  EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 6, after.begin() + 32),
            std::vector<std::uint8_t>(before.begin() + 6, before.begin() + 32));
  ApfReader reader;
  ASSERT_EQ(reader.Open(first), 0);
  EXPECT_EQ(reader.Header().PageCount, 3);
  testing::CollectingSink sink;
  PageDecodeResult result;
  // Page 3 of the joined file is the second file's second page.
  ASSERT_EQ(DecodePage(first, 3, sink, result), 0);
  EXPECT_TRUE(testing::RowsToBitmap(sink.rows, 1728) == testpages::DitheredPhoto(1728, 20));

  EXPECT_EQ(AppendApfFile(first, Path("missing.apf")), ecFileNotFound);
  EXPECT_EQ(AppendApfFile(Path("missing.apf"), second), ecFileNotFound);
}

TEST_F(ApfFile, UnclosedOrFailedWriterLeavesNoFile) {
  std::string path = Path("unclosed.apf");
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(path), 0);
    writer.SetPageFormat(true, false);
    ASSERT_EQ(writer.WriteBlock(kApfEndOfPage, sizeof kApfEndOfPage), 0);
  }
  // The writer was destroyed without Close, so no file is left behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  TApfWriter writer;
  EXPECT_EQ(writer.Create(Path("no/such/folder.apf")), ecFileNotFound);
  std::vector<std::uint8_t> tooLong(kApfMaxBlock + 1);
  ASSERT_EQ(writer.Create(path), 0);
  EXPECT_EQ(writer.WriteBlock(tooLong.data(), tooLong.size()), ecBadArgument);
}

// A write that does not end with Close never costs the file that had the name, and the writer
// never replaces or removes what is not a regular file.
TEST_F(ApfFile, AnUnfinishedWriteLeavesWhatWasThere) {
  const std::string path = Path("keep.apf");
  WriteAll(path, {'o', 'l', 'd'});
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = Path("folder");
  std::filesystem::create_directory(folder);
  const std::string locked = Path("locked.apf");
  WriteAll(locked, {'r', 'o'});
  ::chmod(locked.c_str(), 0444);
  const bool root = ::geteuid() == 0;  // root may write anything
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(path), 0);
    // The first writer is dropped after a block, and the second after EndPage and a rejected
    // block. Neither reaches Close, so the old three bytes must survive.
    ASSERT_EQ(writer.WriteBlock(kApfEndOfPage, sizeof kApfEndOfPage), 0);
  }
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(path), 0);
    EXPECT_EQ(writer.EndPage(), 0);
    std::vector<std::uint8_t> tooLong(kApfMaxBlock + 1);
    EXPECT_EQ(writer.WriteBlock(tooLong.data(), tooLong.size()), ecBadArgument);
  }
  EXPECT_EQ(ReadAll(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

  struct Refused {
    const char* name;
    std::string target;
    TApfWriter::Mode mode;
    const char* problem;
  };
  const Refused cases[] = {
      {"a pipe", fifo, TApfWriter::Mode::kReplaceOnClose, "is not a regular file"},
      {"a folder", folder, TApfWriter::Mode::kReplaceOnClose, "is a folder"},
      {"an existing file, for a new one", path, TApfWriter::Mode::kNewFile, "File exists"},
      {"a file that may not be written", locked, TApfWriter::Mode::kReplaceOnClose, "Permission denied"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    if (root && c.target == locked) continue;
    TApfWriter writer;
    // Create fails with a negative code and Problem holds the system's text, checked word for
    // word.
    EXPECT_LT(writer.Create(c.target, c.mode), 0);
    EXPECT_EQ(writer.Problem(), c.problem);
  }
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(ReadAll(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path(""))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Only the four entries made by the test remain, so the refused and abandoned writes leave no
  // other files in the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "keep.apf", "locked.apf", "pipe"}));

  // Complete, it takes the name.
  TApfWriter writer;
  ASSERT_EQ(writer.Create(path), 0);
  ASSERT_EQ(writer.EndPage(), 0);
  ASSERT_EQ(writer.Close("NEW"), 0);
  ApfReader reader;
  ASSERT_EQ(reader.Open(path), 0);
  EXPECT_EQ(reader.Header().SenderID, "NEW");
}

// Pages asked for in any order are the pages written, however the search walks.
TEST_F(ApfFile, PagesAreFoundInAnyOrder) {
  const std::string path = Path("six.apf");
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(path), 0);
    for (int page = 0; page < 6; ++page) {
      // Page p, counting from 0, gets resolution from bit 0 and width from bit 1, plus p blocks of
      // 2 bytes. The lookups below check that FindPage finds each page by these values.
      writer.SetPageFormat(page & 1, page & 2);
      for (int row = 0; row < page; ++row) ASSERT_EQ(writer.WriteBlock(kApfEndOfPage, 2), 0);
      ASSERT_EQ(writer.EndPage(), 0);
    }
    ASSERT_EQ(writer.Close(""), 0);
  }
  ApfReader reader;
  ASSERT_EQ(reader.Open(path), 0);
  for (unsigned page : {3u, 1u, 6u, 6u, 2u, 5u, 4u, 1u, 6u}) {
    SCOPED_TRACE(page);
    TPageHeaderRec header;
    ASSERT_EQ(reader.FindPage(page, header), 0);
    EXPECT_EQ(header.HighRes(), ((page - 1) & 1) != 0);
    EXPECT_EQ(header.Wide(), ((page - 1) & 2) != 0);
    // Each 2-byte block adds its own 2-byte count, 4 bytes in all, and the end-of-page block adds
    // 14. For example, page 6 has 5 blocks: 5 × 4 + 14 = 34.
    EXPECT_EQ(header.ImageLength, 4 * (page - 1) + 14);
  }
  TPageHeaderRec header;
  EXPECT_EQ(reader.FindPage(7, header), ecFaxBadFormat);
}

TEST(DosDateTime, ImpossibleDatesAreNoDates) {
  auto pack = [](int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
           static_cast<std::uint32_t>(hour << 11 | minute << 5 | second / 2);
  };
  struct Case {
    std::uint32_t dos;
    bool valid;
  };
  // 0 fails because its month and day are zero. The 2107 case fills every field to its bit width's
  // limit. The others are impossible calendar dates or times: 29 February in a non-leap year, 31
  // April, month 0, day 0, hour 24 and minute 60.
  const Case cases[] = {
      {pack(2024, 2, 29, 23, 59, 58), true},
      {pack(1980, 1, 1, 0, 0, 0), true},
      {0, false},
      {pack(2107, 15, 31, 31, 63, 62), false},
      {pack(2023, 2, 29, 12, 0, 0), false},
      {pack(2024, 4, 31, 12, 0, 0), false},
      {pack(2024, 0, 10, 12, 0, 0), false},
      {pack(2024, 5, 0, 12, 0, 0), false},
      {pack(2024, 5, 10, 24, 0, 0), false},
      {pack(2024, 5, 10, 12, 60, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    std::tm local{};
    EXPECT_EQ(UnpackDosDateTime(c.dos, local), c.valid);
  }
  std::tm local{};
  ASSERT_TRUE(UnpackDosDateTime(pack(2024, 2, 29, 23, 59, 58), local));
  // tm_year counts from 1900, giving 124, and tm_mon counts from 0, giving 1 for February. The
  // seconds, stored halved as 29, come back as 58.
  EXPECT_EQ(local.tm_year, 124);
  EXPECT_EQ(local.tm_mon, 1);
  EXPECT_EQ(local.tm_sec, 58);
}

}  // namespace
}  // namespace quillon
