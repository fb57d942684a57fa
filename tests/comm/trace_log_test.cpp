/*
 * Tests the byte trace ring and the dispatch log. For the trace, the checks cover how bytes are
 * formatted in blocks by direction and by the hex flag, how long lines wrap, and how a full ring
 * keeps only its newest bytes. For the log, they cover the column layout of its records, and how
 * its ring drops old records or a record too large to fit. For both, they check that writing a
 * file replaces or appends and ends the recording, and what a failed write leaves behind.
 */
#include "comm/trace_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "errors/errors.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Starts a ring of the given size and adds each byte tagged with its kind, block by block in
// order. Start must return 0.
TraceRing TraceOf(int size, const std::vector<std::pair<char, std::string>>& blocks) {
  TraceRing trace;
  EXPECT_EQ(trace.Start(size), 0);
  for (const auto& [kind, bytes] : blocks) {
    for (char c : bytes) trace.Add(kind, static_cast<std::uint8_t>(c));
  }
  return trace;
}

TEST(TraceFile, ItemsByTheHexFlag) {
  struct Case {
    std::string bytes;
    bool hex;
    std::string text;
  };
  // The hex flag picks hex or decimal for bytes shown in brackets. A space is printed as is only
  // in decimal mode, while 0x7F, 0xFF and NUL are always bracketed.
  const Case cases[] = {
      {"AT\r", true, "AT[0D]"},   {"AT\r", false, "AT[13]"}, {"a b", false, "a b"},
      {"a b", true, "a[20]b"},    {"\xFF", false, "[255]"},  {"\xFF", true, "[FF]"},
      {"\x7F~!", false, "[127]~!"}, {std::string(1, '\0'), false, "[0]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(TraceOf(100, {{'R', test.bytes}}).Format(test.hex), "Receive: \n" + test.text);
  }
}

TEST(TraceFile, BlocksOfEachDirection) {
  const TraceRing trace = TraceOf(100, {{'T', "AT\r"}, {'R', "OK"}, {'Z', "!"}});
  // Blocks are separated by a blank line, and a kind other than T or R is named Special- followed
  // by its letter.
  EXPECT_EQ(trace.Format(true), "Transmit: \nAT[0D]\n\nReceive: \nOK\n\nSpecial-Z: \n!");
}

TEST(TraceFile, LinesBreakAfterSeventyEightColumns) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('a' + i % 26);
  EXPECT_EQ(TraceOf(200, {{'R', bytes}}).Format(true), "Receive: \n" + bytes.substr(0, 78) + "\n" + bytes.substr(78));
  // An item that would cross the limit moves to the next line whole.
  const std::string codes = std::string(76, 'x') + "\r";
  // The 76 x's plus the 4 columns of "[13]" would reach 80, which is past 78, so "[13]" starts the
  // next line.
  EXPECT_EQ(TraceOf(200, {{'R', codes}}).Format(false), "Receive: \n" + std::string(76, 'x') + "\n[13]");
}

TEST(TraceFile, AWrappedRingKeepsTheNewestEntriesOldestFirst) {
  // A ring of 10 that is given 25 bytes keeps the last 10, "p" through "y".
  const TraceRing trace = TraceOf(10, {{'R', "abcdefghijklmnopqrstuvwxy"}});
  EXPECT_EQ(trace.Format(true), "Receive: \npqrstuvwxy");
}

TEST(TraceFile, WritingReplacesOrAppendsAndEndsTheTrace) {
  testing::TempDir dir;
  const std::string path = dir / "ZEDU.TRC";
  TraceRing empty;
  ASSERT_EQ(empty.Start(10), 0);
  // An empty trace returns 0, creates no file and still ends the trace.
  EXPECT_EQ(empty.WriteFile(path, false, true), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "an empty trace writes no file";
  EXPECT_FALSE(empty.Exists());

  TraceRing first = TraceOf(10, {{'T', "AT\r"}});
  ASSERT_EQ(first.WriteFile(path, false, true), 0);
  EXPECT_FALSE(first.Exists());
  TraceRing second = TraceOf(10, {{'R', "OK"}});
  ASSERT_EQ(second.WriteFile(path, true, true), 0);
  // In append mode the new block follows the old file text with no separator between them.
  EXPECT_EQ(testing::ReadFile(path), "Transmit: \nAT[0D]Receive: \nOK");
  TraceRing third = TraceOf(10, {{'R', "NO"}});
  ASSERT_EQ(third.WriteFile(path, false, true), 0);
  EXPECT_EQ(testing::ReadFile(path), "Receive: \nNO");

  TraceRing lost = TraceOf(10, {{'R', "OK"}});
  // The missing folder gives ecFileNotFound, and the ring is freed anyway.
  EXPECT_EQ(lost.WriteFile(dir / "no/such/folder/x.trc", false, true), ecFileNotFound);
  EXPECT_FALSE(lost.Exists()) << "a failed write frees the ring";
}

TEST(TraceRingState, PauseClearAndLimits) {
  TraceRing trace;
  // 32760 is the largest ring size that Start accepts.
  EXPECT_EQ(trace.Start(32761), ecBadArgument);
  ASSERT_EQ(trace.Start(32760), 0);
  trace.Add('R', 'a');
  trace.Pause();
  trace.Add('R', 'b');
  trace.Resume();
  trace.Add('R', 'c');
  // The byte added while paused is dropped.
  EXPECT_EQ(trace.Format(true), "Receive: \nac");
  trace.Clear();
  EXPECT_EQ(trace.Format(true), "");
  trace.Stop();
  trace.Resume();
  // After Stop there is no ring, so Resume does not turn recording back on.
  EXPECT_FALSE(trace.Recording()) << "resume needs a ring";
}

const std::string kLogHeader =
    "Time      Type      SubType       Data  OtherData\n"
    "----      ----      -------       ----  ---------\n";

TEST(LogFile, OneLinePerRecordWithDataFromColumnFortyOne) {
  DispatchLog log;
  ASSERT_EQ(log.Start(1000), 0);
  log.Add(ltTrigger, lsAvail, 1234, 5);
  const std::uint8_t at[] = {'A', 'T', '\r'};
  log.Add(ltDispatch, lsWriteCom, 99999999, 3, at, 3);
  // Times are padded to 8 digits, and a longer time such as 123456789 shifts the rest of the line
  // right. Data prints as 4 hex digits, and a modem status record adds a second line of line names
  // starting at column 41.
  log.Add(ltDispatch, lsModemStatus, 123456789, 0xB1, at, 1);
  // A record whose type is 0 prints as "no event".
  log.Add(0, 0, 0, 0xABCD);
  EXPECT_EQ(log.Format(true), kLogHeader +
                                  "00001234  trigger   avail         0005  \n"
                                  "99999999  dispatch  writecom      0003  AT[0D]\n"
                                  "123456789  dispatch  modem status  00B1  A\n" +
                                  std::string(40, ' ') + "DCTS CTS DSR DCD \n" +
                                  "00000000  no event                ABCD  \n");
}

TEST(LogFile, LongDataContinuesUnderTheDataColumn) {
  DispatchLog log;
  ASSERT_EQ(log.Start(1000), 0);
  std::vector<std::uint8_t> bytes(50, 'x');
  // The zero byte at index 37 is the first item on the continuation line and shows as "[0]".
  bytes[37] = 0;
  log.Add(ltDispatch, lsReadCom, 7, 50, bytes.data(), 50);
  // A line holds 37 data items: the counter starts at 41 and an item that takes it to 79 wraps.
  EXPECT_EQ(log.Format(false), kLogHeader + "00000007  dispatch  readcom       0032  " + std::string(37, 'x') + "\n" +
                                   std::string(40, ' ') + "[0]" + std::string(12, 'x') + "\n");
}

TEST(LogRing, OldRecordsMakeRoomAndOversizedOnesAreDropped) {
  DispatchLog log;
  ASSERT_EQ(log.Start(64), 0);
  log.Add(ltTrigger, lsAvail, 1, 1);
  log.Add(ltTrigger, lsTimer, 2, 2);
  std::vector<std::uint8_t> data(52, 'd');
  log.Add(ltDispatch, lsReadCom, 3, 48, data.data(), 48);
  // The numbers show each record takes 12 bytes plus its data, so the 48-byte record needs 60 of
  // the 64 bytes and both 12-byte records before it are pushed out.
  EXPECT_EQ(log.Used(), 60) << "only the new record is left";
  EXPECT_EQ(log.Format(true).find("avail"), std::string::npos);
  // 12 + 52 = 64 bytes, the full ring, so the record is dropped and the old one stays.
  log.Add(ltDispatch, lsReadCom, 4, 52, data.data(), 52);
  EXPECT_EQ(log.Used(), 60) << "a record as long as the ring is dropped";
  // Records that wrap round the ring's end read back whole.
  for (std::uint32_t t = 0; t < 20; ++t) log.Add(ltTrigger, lsData, t, static_cast<std::uint16_t>(t), data.data(), 3);
  // Each 3-byte record takes 15 bytes, so four of them fill 60; the last one kept has time 19,
  // shown as data 0013.
  EXPECT_EQ(log.Used(), 60);
  EXPECT_NE(log.Format(true).find("00000019  trigger   data          0013  ddd\n"), std::string::npos);
}

TEST(LogFile, WritingEndsTheLogAndAFailureKeepsIt) {
  testing::TempDir dir;
  DispatchLog log;
  ASSERT_EQ(log.Start(100), 0);
  EXPECT_EQ(log.WriteFile(dir / "empty.log", false, true), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.log"));
  ASSERT_EQ(log.Start(100), 0);
  log.Add(ltTrigger, lsTimer, 55, 2);
  // A failed write keeps the records for another try but stops recording.
  EXPECT_EQ(log.WriteFile(dir / "missing/x.log", false, true), ecFileNotFound);
  EXPECT_TRUE(log.Exists());
  EXPECT_FALSE(log.Recording());
  ASSERT_EQ(log.WriteFile(dir / "x.log", false, true), 0);
  EXPECT_EQ(testing::ReadFile(dir / "x.log"), kLogHeader + "00000055  trigger   timer         0002  \n");
  // A successful write frees the log.
  EXPECT_FALSE(log.Exists());
}

}  // namespace
}  // namespace quillon
