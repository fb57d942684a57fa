// The converter component and engine: coding of lines, options, names, events, status, yield,
// abort, and the clean-up of a failed conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "faxdoc/converter_images.h"
#include "platform/message_loop.h"
#include "tests/faxdoc/converter_helpers.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::DecodeApf;
using testing::WriteFile;

using Bytes = std::vector<std::uint8_t>;

// CodeRasterLine is given an all-white raster at widths 1728 and 2048 with a margin argument of
// 50. Each blank line must code to the same six bytes, so any change in how white runs or line
// ends are written shows up here first.
TEST(CodeRasterLine, BlankLinesHaveTheirFixedBytes) {
  const std::uint8_t raster[kRasterBufferSize] = {};
  std::uint8_t out[600];
  std::size_t n = CodeRasterLine(raster, sizeof raster, 1728, 50, false, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}));
  n = CodeRasterLine(raster, sizeof raster, 2048, 50, true, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x00, 0x80, 0x80, 0xCC, 0x0A, 0x00}));
  // The top margin's blank line: a 12-bit EOL and the white run.
  EXPECT_EQ(TopMarginLine(1728).size(), 4u);
  EXPECT_EQ(TopMarginLine(2048).size(), 5u);
  EXPECT_EQ(TopMarginLine(1728)[0], 0x00);
  EXPECT_EQ(TopMarginLine(1728)[1] & 0x0F, 0x08);
}

// Every entry of the 16 by 16 matrix is a multiple of 4 no greater than 124, so the thresholds
// come in at most 32 steps from 0 to 124. Only the first row is pinned value by value.
TEST(TDitherMatrix, FirstRowAndRange) {
  const TDitherMatrix matrix;
  const int firstRow[16] = {0, 96, 48, 112, 24, 120, 56, 120, 12, 108, 60, 124, 28, 124, 60, 124};
  for (int j = 0; j < 16; ++j) EXPECT_EQ(matrix(0, j), firstRow[j]) << j;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      EXPECT_EQ(matrix(i, j) % 4, 0);
      EXPECT_LE(matrix(i, j), 124);
    }
  }
}

TEST(FaxConverterProperties, DefaultsAndOptionRule) {
  TFaxConverter converter;
  EXPECT_EQ(converter.GetInputDocumentType(), idNone);
  // 13 is the option set a new converter starts with; the test checks it only as a number.
  EXPECT_EQ(converter.GetOptions(), 13u);
  EXPECT_EQ(converter.GetResolution(), frNormal);
  EXPECT_EQ(converter.GetWidth(), fwNormal);
  EXPECT_EQ(converter.GetTopMargin(), 0u);
  EXPECT_EQ(converter.GetLeftMargin(), 50u);
  EXPECT_EQ(converter.GetLinesPerPage(), 60u);
  EXPECT_EQ(converter.GetTabStop(), 4u);
  EXPECT_EQ(converter.GetFontFile(), "QLFAX.FNT");
  EXPECT_EQ(converter.GetFontType(), ffStandard);
  // SetOptions replaces the whole set rather than adding to it, yet asking for coYieldOften alone
  // also turns on coYield.
  converter.SetOptions(coYieldOften);
  EXPECT_EQ(converter.GetOptions(), unsigned{coYield | coYieldOften});
  converter.SetOptions(coHalfHeight);
  EXPECT_EQ(converter.GetOptions(), unsigned{coHalfHeight});
}

TEST(FaxConverterProperties, DocumentFileNamesTheOutputUnlessLoading) {
  TFaxConverter converter;
  // With no output name chosen yet, the document name supplies one: same folder and stem, with the
  // extension replaced by APF.
  converter.SetDocumentFile("/tmp/faxes/letter.txt");
  EXPECT_EQ(converter.GetOutFileName(), "/tmp/faxes/letter.APF");
  converter.SetOutFileName("other.apf");
  converter.SetDocumentFile("/tmp/faxes/letter.txt");  // unchanged: the output name stays
  EXPECT_EQ(converter.GetOutFileName(), "other.apf");
  // While Loading is set, a different document name also leaves the output name alone.
  converter.Loading = true;
  converter.SetDocumentFile("picture.bmp");
  EXPECT_EQ(converter.GetOutFileName(), "other.apf");
}

TEST(ConversionNames, ExtensionsAreAddedWhereMissing) {
  testing::TempDir dir;
  WriteFile(dir / "memo.txt", "x");
  WriteFile(dir / "README", "x");
  // A name is kept as given when that file exists (README). Otherwise an existing file with the
  // extension wins, found here as memo.txt although TXT was asked for. When neither exists, the
  // extension is appended as passed.
  EXPECT_EQ(InputNameWithExtension(dir / "memo", "TXT"), dir / "memo.txt");
  EXPECT_EQ(InputNameWithExtension(dir / "README", "TXT"), dir / "README");
  EXPECT_EQ(InputNameWithExtension(dir / "missing", "TXT"), dir / "missing.TXT");
  // The dot in the folder name a.dir is not taken as an extension, so TXT is still appended;
  // ApfNameFor treats v1.0 the same way.
  EXPECT_EQ(InputNameWithExtension("a.dir/memo", "TXT"), "a.dir/memo.TXT");
  // OutputNameFor falls back to the input's name when the second argument is empty. It adds APF to
  // a name without an extension and keeps a name that has its own.
  EXPECT_EQ(OutputNameFor("/x/letter.txt", ""), "/x/letter.APF");
  EXPECT_EQ(OutputNameFor("/x/letter.txt", "/y/out"), "/y/out.APF");
  EXPECT_EQ(OutputNameFor("/x/letter.txt", "/y/out.fax"), "/y/out.fax");
  EXPECT_EQ(ApfNameFor("v1.0/letter"), "v1.0/letter.APF");
}

TEST(FaxConverterErrors, BitmapAndNoneThroughConvertToFileAreBadArguments) {
  // Bitmaps have their own entry point, ConvertBitmapToFile, and idNone selects no input at all.
  // ConvertToFile therefore refuses both, throwing EBadArgument whose code is ecBadArgument.
  for (TFaxInputDocumentType type : {idBitmap, idNone}) {
    TFaxConverter converter;
    converter.SetInputDocumentType(type);
    converter.SetDocumentFile("whatever.bmp");
    try {
      converter.ConvertToFile();
      ADD_FAILURE() << "no exception";
    } catch (const EBadArgument& error) {
      EXPECT_EQ(error.ErrorCode, ecBadArgument);
    }
  }
}

class ConverterRun : public ::testing::Test {
 protected:
  // Writes body to doc.txt in the temporary folder and selects text input. Returns the output path
  // that SetDocumentFile derives from that name.
  std::string Text(const std::string& body) {
    const std::string path = dir_ / "doc.txt";
    WriteFile(path, body);
    converter_.SetInputDocumentType(idText);
    converter_.SetDocumentFile(path);
    return dir_ / "doc.APF";
  }
  testing::TempDir dir_;
  TFaxConverter converter_;
};

TEST_F(ConverterRun, StatusReportsStartLinesAndEndAndAnAbortKeepsTheFileThatWasThere) {
  const std::string out = Text("one\ntwo\n");
  struct Report {
    bool starting, ending;
    int pages, lines;
    std::int64_t done, total;
  };
  std::vector<Report> reports;
  // Records every report; the last bool is the abort flag, left untouched in this first run.
  converter_.OnStatus() = [&](TCustomFaxConverter&, bool starting, bool ending, int pages, int lines,
                              std::int64_t done, std::int64_t total, bool&) {
    reports.push_back({starting, ending, pages, lines, done, total});
  };
  converter_.ConvertToFile();
  ASSERT_EQ(reports.size(), 2u + 32u);
  EXPECT_TRUE(reports.front().starting);
  EXPECT_TRUE(reports.back().ending);
  EXPECT_EQ(reports[1].pages, 1);
  EXPECT_EQ(reports[1].lines, 1);
  EXPECT_EQ(reports[32].lines, 32);
  // total and done are in bytes of input: "one\ntwo\n" is 8 bytes, and done finishes equal to
  // total.
  EXPECT_EQ(reports.back().total, 8);
  EXPECT_EQ(reports.back().done, 8);  // two lines of 3 + 2, never past the size

  // The first run's output is kept to compare against after the aborted second run.
  const std::vector<std::uint8_t> before = testing::ReadBytes(out);
  converter_.OnStatus() = [](TCustomFaxConverter&, bool, bool, int, int lines, std::int64_t, std::int64_t,
                             bool& abort) { abort = lines == 5; };
  try {
    converter_.ConvertToFile();
    ADD_FAILURE() << "no exception";
  } catch (const EConvertAbort& error) {
    EXPECT_EQ(error.ErrorCode, ecConvertAbort);
  }
  // After the abort the earlier APF is byte for byte the same, and the folder holds only the input
  // and that file. Nothing written during the aborted run remains.
  EXPECT_EQ(testing::ReadBytes(out), before);
  EXPECT_EQ(testing::FileNames(dir_.Path()), (std::vector<std::string>{"doc.APF", "doc.txt"}));
}

TEST_F(ConverterRun, FailuresAfterTheOutputExistsLeaveNoFile) {
  const std::string input = dir_ / "bad.tif";
  // A little-endian TIFF header whose first directory, at offset 8, has zero entries. The reader
  // rejects it after ConvertToFile has begun, and bad.APF must not be left behind.
  WriteFile(input, std::string("II*\0\x08\0\0\0\0\0", 10));
  converter_.SetInputDocumentType(idTiff);
  converter_.SetDocumentFile(input);
  EXPECT_THROW(converter_.ConvertToFile(), EBadGraphicsFormat);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bad.APF"));
  // For a file that does not exist, either exception type is accepted, each checked against its
  // own code. In both cases no output file may remain.
  converter_.SetDocumentFile(dir_ / "absent.tif");
  try {
    converter_.ConvertToFile();
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode, 2);
  } catch (const ECommException& error) {
    EXPECT_EQ(error.ErrorCode, ecFileNotFound);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.APF"));
}

TEST_F(ConverterRun, StationIdReachesTheHeader) {
  const std::string out = Text("x\n");
  // The ID is longer than the header field, and SenderID keeps only its first 20 characters.
  converter_.SetStationID("+49 30 1234567890123456");
  converter_.ConvertToFile();
  ApfReader reader;
  ASSERT_EQ(reader.Open(out), 0);
  EXPECT_EQ(reader.Header().SenderID, "+49 30 1234567890123");
  EXPECT_EQ(reader.Header().PageCount, 1);
}

TEST_F(ConverterRun, UserLinesComeThroughTheEvents) {
  std::string opened;
  int closed = 0;
  int calls = 0;
  // idUser takes its lines from the events below. With the default extension USR, the document
  // name lines is opened as lines.USR, which the open handler records.
  converter_.SetInputDocumentType(idUser);
  converter_.SetDefUserExtension("USR");
  converter_.SetDocumentFile(dir_ / "lines");
  converter_.OnOpenUserFile() = [&](TCustomFaxConverter&, const std::string& name) { opened = name; };
  converter_.OnCloseUserFile() = [&](TCustomFaxConverter&) { ++closed; };
  // Two pages: three lines with one black pixel, then two lines.
  converter_.OnReadUserLine() = [&](TCustomFaxConverter&, std::uint8_t* data, std::size_t& length, bool& endOfPage,
                                    bool& morePages) {
    // The call that sets endOfPage adds no row. Calls 1 to 3 give page one's three rows, call 4
    // ends that page with morePages, calls 5 and 6 give page two's rows, and call 7 ends the
    // document. 0x80 in data[0] is the line's leftmost pixel.
    ++calls;
    endOfPage = calls == 4 || calls == 7;
    morePages = calls == 4;
    data[0] = 0x80;
    length = 1;
  };
  converter_.ConvertToFile();
  EXPECT_EQ(opened, dir_ / "lines.USR");
  // The close event fires once for the whole run, not once per page.
  EXPECT_EQ(closed, 1);
  std::vector<testing::DecodedPage> pages = DecodeApf(dir_ / "lines.APF");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].bitmap.Height(), 3);
  EXPECT_EQ(pages[1].bitmap.Height(), 2);
  // The user's pixel 0 lands behind the left margin.
  EXPECT_EQ(testing::BlackSpan(pages[0].bitmap, 0), std::make_pair(50, 50));
}

TEST_F(ConverterRun, UnassignedUserEventsGiveOneEmptyPage) {
  // Only an output name is set and no user events are assigned. The run still writes one page,
  // with no rows.
  converter_.SetInputDocumentType(idUser);
  converter_.SetOutFileName(dir_ / "empty.APF");
  converter_.ConvertToFile();
  std::vector<testing::DecodedPage> pages = DecodeApf(dir_ / "empty.APF");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].bitmap.Height(), 0);
}

TEST_F(ConverterRun, YieldProcessesMessagesAndAQuitStopsTheConversion) {
  // The loop and window give the converter's yield a message queue to drain; the window counts
  // each message it handles.
  MessageLoop loop;
  int handled = 0;
  MessageWindow window([&](const Message&) {
    ++handled;
    return std::intptr_t{0};
  });
  const std::string out = Text(std::string(40, '\n'));
  // Without coYieldOften messages are handled once a page.
  PostWindowMessage(window.Handle(), 1);
  converter_.ConvertToFile();
  EXPECT_EQ(handled, 1);

  // With it, also every 16 lines: a message posted from the status event is handled within
  // the page.
  converter_.SetOptions(coYieldOften);
  int handledInPage = -1;
  converter_.OnStatus() = [&](TCustomFaxConverter&, bool, bool ending, int, int lines, std::int64_t, std::int64_t,
                              bool&) {
    if (lines == 1) PostWindowMessage(window.Handle(), 1);
    if (lines == 17 && !ending) handledInPage = handled;
  };
  converter_.ConvertToFile();
  EXPECT_EQ(handledInPage, 2);

  // A quit posted before the run makes the yield throw EGotQuitMsg. out is removed first, so its
  // absence afterwards shows the failed run deleted the file it had created.
  loop.PostQuit(0);
  std::filesystem::remove(out);
  EXPECT_THROW(converter_.ConvertToFile(), EGotQuitMsg);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(testing::FileNames(dir_.Path()), std::vector<std::string>{"doc.txt"});
}

TEST_F(ConverterRun, BitmapsConvertThroughTheirOwnEntryPoint) {
  // A 100 by 3 bitmap with one black pixel at column 0 of row 1; rows 0 and 2 stay white.
  MonoBitmap bitmap(100, 3);
  bitmap.SetPixel(0, 1, true);
  // Options 0 turns off centring and doubling, so column 0 lands on the 50-pixel left margin.
  converter_.SetOptions(0);
  // No extension is given, so APF is added to page.
  converter_.SetOutFileName(dir_ / "page");
  converter_.ConvertBitmapToFile(bitmap);
  std::vector<testing::DecodedPage> pages = DecodeApf(dir_ / "page.APF");
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].bitmap.Height(), 3);
  EXPECT_EQ(testing::BlackSpan(pages[0].bitmap, 1), std::make_pair(50, 50));
  EXPECT_EQ(testing::BlackInRow(pages[0].bitmap, 0), 0);
}

}  // namespace
}  // namespace quillon
