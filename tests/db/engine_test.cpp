/*
 * Exercises the table engine end to end on real files in a temporary directory: creating tables,
 * appending, walking an index in order, deleting and recalling, memos, packing, repair at open,
 * locking between processes, and the expression, date, code page and area helpers beneath it. The
 * EngineTest fixture owns the directory and the settings passed to each open. Most tests call
 * Create once, then Open, and add rows through Add, which fills fields by name and writes the memo
 * in the same call. Subjects walks the current order from the top, so it reports only what the
 * active tag and filter leave visible.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "db/db_error.h"
#include "db/file_io.h"
#include "db/memo_file.h"
#include "db/work_area.h"
#include "db/xb_engine.h"
#include "tests/support/temp_dir.h"

namespace quillon::db {
namespace {

using TestDir = quillon::testing::TempDir;

// Column layout of every EngineTest table; NewTableHasFoxProHeaderAndNoStructuralFlag reads bytes
// at offsets computed from six 32-byte field descriptors, so adding or removing a field here moves
// the offsets it checks.
std::vector<FieldDesc> FaxFields() {
  return {{"SUBJECT", 'C', 50}, {"SENT", 'L', 1},  {"DATESENT", 'D', 8},
          {"TIMESENT", 'C', 5}, {"PAGES", 'N', 2}, {"RTFDOC", 'M', 10}};
}

class EngineTest : public ::testing::Test {
 protected:
  // Every open uses the alias "QLN" and the fixture's settings; with no argument the open is
  // exclusive.
  std::unique_ptr<WorkArea> Open(OpenMode mode = OpenMode::kExclusive) {
    return WorkArea::Open(dir / "QLN.DBF", "QLN", mode, settings);
  }
  // Create throws DbError when the table already exists, so a test calls it only once.
  void Create() { WorkArea::Create(dir / "QLN.DBF", FaxFields(), 64); }

  // Appends a record with the given date ("yyyymmdd") and time.
  static void Add(WorkArea& area, const std::string& subject, const std::string& date, const std::string& time,
                  const std::string& memo = {}) {
    // Starts all blank, so any field that Add does not fill reads as empty.
    std::vector<std::uint8_t> rec(area.Header().recordLength, ' ');
    auto put = [&](const char* name, const std::string& text) {
      const FieldDesc& f = area.Header().fields[std::size_t(area.FindField(name))];
      // Copies at most the field's width, so long text is cut short instead of running into the
      // next field; shorter text keeps the blanks to its right, e.g. "b" in the 50-wide SUBJECT is
      // 'b' followed by 49 blanks.
      std::copy_n(text.begin(), std::min<std::size_t>(text.size(), std::size_t(f.width)), rec.begin() + f.offset);
    };
    put("SUBJECT", subject);
    put("DATESENT", date);
    put("TIMESENT", time);
    put("SENT", "F");
    // Right-aligned in the two-character numeric PAGES field.
    put("PAGES", " 1");
    // With no memo text no field/text pair is passed, so RTFDOC stays blank; otherwise the pair is
    // the memo field's index and its text.
    area.PutRecordWithMemos(rec,
                            memo.empty() ? std::vector<std::pair<int, std::string>>{}
                                         : std::vector<std::pair<int, std::string>>{{area.FindField("RTFDOC"), memo}},
                            true);
  }

  static std::vector<std::string> Subjects(WorkArea& area) {
    std::vector<std::string> out;
    // Loop ends at Eof, so the list follows the current order and filter.
    for (area.GoTop(); !area.Eof(); area.Skip(1)) out.push_back(area.GetTrimString(area.FindField("SUBJECT")));
    return out;
  }

  TestDir dir;
  EngineSettings settings;
};

TEST_F(EngineTest, NewTableHasFoxProHeaderAndNoStructuralFlag) {
  Create();
  std::ifstream in(dir / "QLN.DBF", std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  // 32 header bytes, six 32-byte descriptors, then the byte checked at 304; the final byte is
  // checked at 305.
  ASSERT_GE(bytes.size(), 32u + 6 * 32 + 2);
  EXPECT_EQ(bytes[0], 0xF5);
  EXPECT_EQ(bytes[28], 0);  // no structural index flag: our .CDX is not a FoxPro CDX
  EXPECT_EQ(bytes[32 + 6 * 32], 0x0D);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_TRUE(FileExists(dir / "QLN.FPT"));
  EXPECT_THROW(Create(), DbError);  // never over an existing table
}

TEST_F(EngineTest, DescendingDateTimeOrderWithOutOfOrderAppends) {
  Create();
  auto area = Open();
  // Descending key of date text plus time: "d" gives "2024030208:00", "c" "2024030117:30", "b"
  // "2024030109:00" and "a" "2023123123:59", so the expected order is d, c, b, a however they were
  // appended.
  area->IndexTag("", "DATESENT", "DTOS(DATESENT)+TIMESENT", ".not. deleted()", true);
  Add(*area, "b", "20240301", "09:00");
  Add(*area, "d", "20240302", "08:00");
  Add(*area, "a", "20231231", "23:59");
  Add(*area, "c", "20240301", "17:30");
  EXPECT_EQ(Subjects(*area), (std::vector<std::string>{"d", "c", "b", "a"}));
  area->GoBottom();
  EXPECT_EQ(area->GetTrimString(0), "a");
  area->Skip(-1);
  EXPECT_EQ(area->GetTrimString(0), "b");
  area->GoTop();
  // Stepping back from the top sets Bof but leaves the position on the first record, "d".
  area->Skip(-1);
  EXPECT_TRUE(area->Bof());
  EXPECT_EQ(area->GetTrimString(0), "d");
  area->GoBottom();
  area->Skip(1);
  EXPECT_TRUE(area->Eof());
  // At Eof the record number is the count plus one: four records give 5.
  EXPECT_EQ(area->RecNo(), 5u);  // count + 1
  // The order survives closing and opening.
  area->Close();
  area = Open();
  // The tag is found by a lowercase name.
  area->SetOrder(area->TagArea("datesent"));
  EXPECT_EQ(Subjects(*area), (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST_F(EngineTest, FilterAndIndexAgreeAfterDeletes) {
  Create();
  settings.deleted = true;
  auto area = Open();
  area->IndexTag("", "DATESENT", "DTOS(DATESENT)+TIMESENT", ".not. deleted()", true);
  for (int i = 0; i < 20; ++i)
    Add(*area, "s" + std::to_string(i),
        "202401" + std::string(i < 10 ? "0" : "") + std::to_string(i + 1 > 28 ? 28 : i + 1), "12:00");
  EXPECT_EQ(area->Query(".not. deleted()"), 20u);
  // Deletes s0, s4, s5 and s19, so 20 - 4 = 16 stay visible while RecCount still counts all 20.
  for (std::uint32_t r : {1u, 5u, 6u, 20u}) {
    area->Go(r);
    area->Delete();
  }
  const std::vector<std::string> inOrder = Subjects(*area);
  EXPECT_EQ(inOrder.size(), 16u);
  EXPECT_EQ(area->QueryRecCount(), 16u);
  EXPECT_EQ(area->RecCount(), 20u);
  EXPECT_EQ(std::count(inOrder.begin(), inOrder.end(), "s4"), 0);
  // With the option off the filter alone hides them, and the tag condition keeps them out.
  settings.deleted = false;
  // With settings.deleted off, the tag's own ".not. deleted()" condition keeps the deleted records
  // out of the indexed walk.
  EXPECT_EQ(area->QueryRecCount(), 16u);
  EXPECT_EQ(Subjects(*area).size(), 16u);
  // Natural order and an empty query clear both the tag and the filter, so all 20 records show,
  // deleted ones included.
  area->SetOrder(0);
  area->Query("");
  EXPECT_EQ(Subjects(*area).size(), 20u);
  area->Go(5);
  // Recalls s4; the tag condition now admits it, giving 17 in tag order.
  area->Recall();
  area->SetOrder(1);
  EXPECT_EQ(Subjects(*area).size(), 17u);
}

TEST_F(EngineTest, MemoRoundTripOfOneMegabyteAndMemoToFile) {
  Create();
  std::string rtf = "{\\rtf1\\ansi ";
  // Fixed seed, so the text is the same on every run; the loop stops once it reaches one mebibyte.
  std::mt19937 random(7);
  while (rtf.size() < (1 << 20)) rtf += "Line " + std::to_string(random()) + "\\par\n";
  rtf += "}";
  {
    auto area = Open();
    Add(*area, "big", "20240101", "10:00", rtf);
  }
  auto area = Open();
  area->Go(1);
  EXPECT_EQ(area->GetMemo(area->FindField("RTFDOC")), rtf);
  ASSERT_TRUE(area->BlobToFile(area->FindField("RTFDOC"), dir / "out.rtf"));
  std::ifstream in(dir / "out.rtf", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), rtf);
  // An empty memo gives no file.
  area->ReplaceMemo(area->FindField("RTFDOC"), "");
  EXPECT_FALSE(area->BlobToFile(area->FindField("RTFDOC"), dir / "none.rtf"));
  EXPECT_FALSE(FileExists(dir / "none.rtf"));
  // Loaded back from a file.
  area->ReplaceMemoFromFile(area->FindField("RTFDOC"), dir / "out.rtf");
  EXPECT_EQ(area->GetMemo(area->FindField("RTFDOC")), rtf);
}

TEST_F(EngineTest, PackDropsDeletedCompactsMemosAndRebuildsIndex) {
  Create();
  auto area = Open();
  area->IndexTag("", "DATESENT", "DTOS(DATESENT)+TIMESENT", ".not. deleted()", true);
  // Dates are day i % 9 + 1, so r0 and r9 both fall on 20240101; each record carries a 5000-byte
  // memo of its own letter.
  for (int i = 0; i < 10; ++i)
    Add(*area, "r" + std::to_string(i), "2024010" + std::to_string(i % 9 + 1), "10:00",
        std::string(5000, char('a' + i)));
  // Edits leave old memo blocks behind.
  area->Go(2);
  // The replaced memo of r1 leaves its old blocks behind in the memo file.
  area->ReplaceMemo(area->FindField("RTFDOC"), std::string(5000, 'Z'));
  const auto memoBefore = std::filesystem::file_size(dir / "QLN.FPT");
  // Deletes records 1, 3, 5, 7 and 9 (r0, r2, r4, r6, r8), leaving r1, r3, r5, r7, r9.
  for (std::uint32_t r = 1; r <= 10; r += 2) {
    area->Go(r);
    area->Delete();
  }
  area->Pack();
  EXPECT_EQ(area->RecCount(), 5u);
  // Eleven 5000-byte memos were written before the pack, and only five are still referenced after
  // it.
  EXPECT_LT(std::filesystem::file_size(dir / "QLN.FPT"), memoBefore / 2);
  area->Go(1);
  // Pack renumbers the records: r1, once record 2, is now record 1 and keeps its replaced memo.
  EXPECT_EQ(area->GetTrimString(0), "r1");
  EXPECT_EQ(area->GetMemo(area->FindField("RTFDOC")), std::string(5000, 'Z'));
  EXPECT_EQ(Subjects(*area).size(), 5u);
  EXPECT_FALSE(FileExists(dir / "QLN.DBF.pk~"));
  area->Close();
  area = Open();
  area->SetOrder(1);
  // Descending by day: r7 (8), r5 (6), r3 (4), r1 (2), then r9, whose day wraps to 1.
  EXPECT_EQ(Subjects(*area), (std::vector<std::string>{"r7", "r5", "r3", "r1", "r9"}));
}

TEST_F(EngineTest, PackKeepsTheTypeOfEachMemo) {
  Create();
  auto area = Open();
  Add(*area, "gone", "20240101", "10:00", "deleted before the pack");
  Add(*area, "picture", "20240102", "10:00", std::string("\x89PNG\r\n\x1a\n", 8));
  Add(*area, "text", "20240103", "10:00", "{\\rtf1 hello}");
  area->Close();
  // The second record's memo becomes a picture memo (type 0), as another program writes them.
  {
    MemoFile memo;
    memo.Open(dir / "QLN.FPT", true);
    area = Open();
    area->Go(2);
    const int field = area->FindField("RTFDOC");
    // The memo field holds the block number as text; multiplying by the block size gives the byte
    // offset, and the first four bytes written there set the memo's type.
    const std::string pointer = area->GetTrimString(field);
    area->Close();
    const std::uint64_t offset = std::stoull(pointer) * std::uint64_t(memo.BlockSize());
    File fpt = File::Open(dir / "QLN.FPT", true);
    const std::uint8_t picture[4] = {0, 0, 0, 0};
    fpt.WriteAt(offset, picture, sizeof picture);
  }
  area = Open();
  area->Go(1);
  // With "gone" deleted, the pack moves the picture memo to record 1 and the text memo to record
  // 2.
  area->Delete();
  area->Pack();
  const int field = area->FindField("RTFDOC");
  struct Expect {
    std::uint32_t recno;
    std::uint32_t type;
    std::string data;
  };
  const std::string memoPath = dir / "QLN.FPT";
  for (const Expect& e : {Expect{1, 0, std::string("\x89PNG\r\n\x1a\n", 8)}, Expect{2, MemoFile::kTypeText, "{\\rtf1 hello}"}}) {
    area->Go(e.recno);
    const std::uint32_t block = std::uint32_t(std::stoul(area->GetTrimString(field)));
    MemoFile memo;
    memo.Open(memoPath, false);
    // Starts at a value neither case expects, so a Read that never sets the type fails the check.
    std::uint32_t type = 99;
    EXPECT_EQ(memo.Read(block, &type), e.data) << e.recno;
    EXPECT_EQ(type, e.type) << e.recno;
  }
}

TEST_F(EngineTest, InterruptedPackIsFinishedAtOpen) {
  Create();
  {
    auto area = Open();
    for (int i = 0; i < 4; ++i) Add(*area, "r" + std::to_string(i), "20240101", "10:00", "memo" + std::to_string(i));
    area->Go(1);
    area->Delete();
  }
  // A packed copy written and marked complete, as a crash after the marker leaves it.
  {
    auto area = Open();
    area->Pack();
  }
  // Copies of the packed files plus the marker file are what the open takes as a finished pack
  // still to be copied into place.
  std::filesystem::copy_file(dir / "QLN.DBF", dir / "QLN.DBF.pk~");
  std::filesystem::copy_file(dir / "QLN.FPT", dir / "QLN.FPT.pk~");
  std::ofstream(dir / "QLN.DBF.pk!").put('x');
  std::filesystem::resize_file(dir / "QLN.DBF", 40);  // the copy over the table had just begun
  // A shared open refuses to finish the interrupted pack; the exclusive open after it completes
  // the pack.
  EXPECT_THROW(Open(OpenMode::kShared), DbError);
  auto area = Open();
  // Four records less the deleted one; record 3 is r3 with its memo.
  EXPECT_EQ(area->RecCount(), 3u);
  area->Go(3);
  EXPECT_EQ(area->GetMemo(area->FindField("RTFDOC")), "memo3");
  EXPECT_FALSE(FileExists(dir / "QLN.DBF.pk!"));
}

TEST_F(EngineTest, StaleOrDamagedIndexIsRebuiltAtOpen) {
  Create();
  {
    auto area = Open();
    area->IndexTag("", "DATESENT", "DTOS(DATESENT)+TIMESENT", ".not. deleted()", true);
    Add(*area, "a", "20240101", "10:00");
    Add(*area, "b", "20240102", "10:00");
  }
  // Snapshot of the index while it covers "a" and "b".
  const std::string good = [&] {
    std::ifstream in(dir / "QLN.CDX", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  // A record added behind the index's back (another tool, or an index from before a crash).
  {
    auto area = Open();
    // With the index closed, the third Add leaves the index without an entry for "c"; the snapshot
    // is then written back over the index.
    area->CloseIndexes();
    Add(*area, "c", "20240103", "10:00");
  }
  std::ofstream(dir / "QLN.CDX", std::ios::binary) << good;
  {
    auto area = Open();
    area->SetOrder(1);
    // The open notices the stale index and rebuilds it, so "c" leads in descending order.
    EXPECT_EQ(Subjects(*area), (std::vector<std::string>{"c", "b", "a"}));
  }
  // Damaged entries: rebuilt from the table.
  {
    std::fstream io(dir / "QLN.CDX", std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(-3, std::ios::end);
    io.put('\x7F');
  }
  {
    auto area = Open();
    area->SetOrder(1);
    EXPECT_EQ(Subjects(*area), (std::vector<std::string>{"c", "b", "a"}));
  }
  // Damaged tag definitions: the table opens without the index, which the owner builds anew.
  {
    std::fstream io(dir / "QLN.CDX", std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(66);
    io.put('\x01');
  }
  auto area = Open();
  // The tag is gone (TagArea gives 0) until IndexTag builds it again and returns its area number,
  // 1.
  EXPECT_TRUE(area->StructuralIndexDamaged());
  EXPECT_EQ(area->TagArea("DATESENT"), 0);
  EXPECT_EQ(area->IndexTag("", "DATESENT", "DTOS(DATESENT)+TIMESENT", ".not. deleted()", true), 1);
  EXPECT_EQ(Subjects(*area), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(EngineTest, ExclusiveOpenShutsOutOtherProgramsCleanly) {
  Create();
  auto area = Open(OpenMode::kExclusive);
  auto tryInChild = [&](OpenMode mode) {
    // The open is tried from a separate process; its exit code tells the parent the outcome: 0
    // opened, 3 refused with kLocked, 4 any other DbError.
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        EngineSettings s;
        WorkArea::Open(dir / "QLN.DBF", "QLN", mode, s);
      } catch (const DbError& e) {
        code = e.Kind() == DbErrorKind::kLocked ? 3 : 4;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(tryInChild(OpenMode::kExclusive), 3);
  EXPECT_EQ(tryInChild(OpenMode::kShared), 3);
  EXPECT_EQ(tryInChild(OpenMode::kReadOnly), 3);
  // Once the exclusive area is released, a shared open succeeds; another shared open is let in and
  // an exclusive one is refused.
  area.reset();
  auto shared = Open(OpenMode::kShared);
  EXPECT_EQ(tryInChild(OpenMode::kShared), 0);
  EXPECT_EQ(tryInChild(OpenMode::kExclusive), 3);
}

TEST_F(EngineTest, SharedOpensSeeEachOthersAppends) {
  Create();
  {
    auto area = Open();
    // Ascending tag with no condition.
    area->IndexTag("", "DATESENT", "DTOS(DATESENT)+TIMESENT", "", false);
  }
  auto first = Open(OpenMode::kShared);
  EngineSettings other;
  // A second shared area under another alias, with its own settings.
  auto second = WorkArea::Open(dir / "QLN.DBF", "QLN2", OpenMode::kShared, other);
  first->SetOrder(1);
  second->SetOrder(1);
  Add(*first, "late", "20240105", "10:00");
  Add(*second, "early", "20240101", "10:00");
  // The first area sees the second's append, and ascending date puts "early" (20240101) ahead of
  // "late".
  EXPECT_EQ(Subjects(*first), (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(first->RecCount(), 2u);
  first->Go(2);
  // Pack is refused on a shared open.
  EXPECT_THROW(first->Pack(), DbError);
}

TEST_F(EngineTest, TornAppendIsDroppedAtOpen) {
  Create();
  {
    auto area = Open();
    Add(*area, "a", "20240101", "10:00");
  }
  // The header names a second record whose bytes never reached the disk.
  {
    std::fstream io(dir / "QLN.DBF", std::ios::binary | std::ios::in | std::ios::out);
    // Sets the low byte of the record count to 2, naming a second record; the file then grows by
    // 200 bytes, which resize_file fills with zeros.
    io.seekp(4);
    io.put('\x02');
    auto size = std::filesystem::file_size(dir / "QLN.DBF");
    io.close();
    std::filesystem::resize_file(dir / "QLN.DBF", size + 200);
  }
  auto area = Open();
  EXPECT_EQ(area->RecCount(), 1u);
  EXPECT_EQ(area->Notes(), std::vector<std::string>{"QLN.DBF: the last 1 of the records it counts were never written"});
  EXPECT_EQ(area->AppendBlocked(), "");  // zeros that never held data
}

TEST(ExpressionTest, EvaluatesTheKeysAndConditionsTheProgramUses) {
  DbfHeader header = MakeDbfHeader({{"NAME", 'C', 10}, {"D", 'D', 8}, {"T", 'C', 5}, {"N", 'N', 5, 1}, {"L", 'L', 1}});
  std::vector<std::uint8_t> rec(header.recordLength, ' ');
  auto put = [&](int field, const std::string& text) {
    std::copy(text.begin(), text.end(), rec.begin() + header.fields[std::size_t(field)].offset);
  };
  put(0, "Smith");
  put(1, "20240229");
  put(2, "09:05");
  put(3, " -2.5");
  put(4, "T");
  // Record number 3 and not deleted, which the RECNO() + 1 and deleted() cases below depend on.
  EvalContext cx{&header, rec.data(), 3, false};
  struct Case {
    const char* text;
    XValue value;
  };
  const Case cases[] = {
      {"DTOS(D)+T", std::string("2024022909:05")},
      {"name", std::string("Smith     ")},
      {".not. deleted()", true},
      {"!DELETED() .AND. L", true},
      {"N < 0 .or. .F.", true},
      {"UPPER(TRIM(NAME)) = 'SMI'", true},
      {"TRIM(NAME) == 'SMI'", false},
      {"STR(N, 6, 2)", std::string(" -2.50")},
      {"RECNO() + 1", 4.0},
      {"SUBSTR(DTOS(D), 5, 2)", std::string("02")},
      {"IIF(EMPTY(T), 'x', 'y')", std::string("y")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Expression::Compile(c.text, header).Evaluate(cx), c.value) << c.text;
  }
  // Unknown field, DTOS of a character field, unclosed parenthesis, dangling operator, unknown
  // function, unterminated string and .AND. on a character field must each fail at compile.
  for (const char* bad : {"NOPE", "DTOS(NAME)", "UPPER(", "1 +", "FOO()", "'open", "NAME .AND. L"}) {
    EXPECT_THROW(Expression::Compile(bad, header), DbError) << bad;
  }
  // Numeric keys sort as the numbers do, negatives included.
  DbfHeader nh = MakeDbfHeader({{"N", 'N', 6, 1}});
  std::vector<std::string> keys;
  for (const char* v : {"  -3.5", "  12.0", "   0.0", " -12.0", "   2.0"}) {
    std::vector<std::uint8_t> r(nh.recordLength, ' ');
    // Offset 1 is where field N starts in this header.
    std::copy(v, v + 6, r.begin() + 1);
    keys.push_back(Expression::Compile("N", nh).Key(EvalContext{&nh, r.data(), 1, false}));
  }
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // Numerically the values run -12.0, -3.5, 0.0, 2.0, 12.0, i.e. keys 3, 0, 2, 4, 1, so a
  // byte-wise sort of the keys must give that order.
  EXPECT_EQ(sorted, (std::vector<std::string>{keys[3], keys[0], keys[2], keys[4], keys[1]}));
}

TEST(DbfFormatTest, DatesAndCodePage) {
  EXPECT_EQ(DaysFromYmd({1899, 12, 30}), 693594);
  EXPECT_EQ(DtosFromDays(DaysFromDtos("20000229")), "20000229");
  // 2023 has no 29 February, so the date is invalid and gives 0, as a blank date does; 0 converts
  // back to eight blanks.
  EXPECT_EQ(DaysFromDtos("20230229"), 0);
  EXPECT_EQ(DaysFromDtos("        "), 0);
  EXPECT_EQ(DtosFromDays(0), "        ");
  // Characters the code page holds survive the round trip; the last one, which it lacks, comes
  // back as '?'.
  EXPECT_EQ(Cp1252ToUtf8(Utf8ToCp1252("Grüße € \xe2\x84\xa2 \xe4\xb8\xad")), "Grüße € \xe2\x84\xa2 ?");
}

TEST(XbEngineTest, AreasAliasesAndCreation) {
  TestDir dir;
  XbEngine engine;
  // CreateNew returns nonzero on success; fields are then added and CreateExec writes the table,
  // and a second CreateExec returns false.
  ASSERT_NE(engine.CreateNew(dir / "PB.DBF", "XXXXXXXXXX", IndexDriver::kCdx, 2), 0);
  EXPECT_TRUE(engine.CreateField("NAME", 'C', 35, 0));
  EXPECT_FALSE(engine.CreateField("BAD", 'Q', 3, 0));
  EXPECT_TRUE(engine.CreateField("PHONE", 'C', 25, 0));
  EXPECT_TRUE(engine.CreateExec());
  EXPECT_FALSE(engine.CreateExec());
  // Use returns the new area's number, or 0 on failure; the alias is matched regardless of case,
  // so "pb" is found as "PB" and a second "PB" is refused.
  const int a = engine.Use(dir / "PB.DBF", "pb", OpenMode::kShared, IndexDriver::kCdx);
  ASSERT_NE(a, 0);
  EXPECT_EQ(engine.WorkAreaOf("PB"), a);
  EXPECT_EQ(engine.Use(dir / "PB.DBF", "PB", OpenMode::kShared, IndexDriver::kCdx), 0);  // alias taken
  const int b = engine.Use(dir / "PB.DBF", "PB_1", OpenMode::kShared, IndexDriver::kCdx);
  EXPECT_NE(b, 0);
  // Select returns the area that was current before it, which the second Use had made b.
  EXPECT_EQ(engine.Select(a), b);
  EXPECT_EQ(engine.Use(dir / "NONE.DBF", "NONE", OpenMode::kShared, IndexDriver::kCdx), 0);
  EXPECT_FALSE(engine.LastError().empty());
  EXPECT_TRUE(engine.Close(a));
  // Closing the area frees its alias.
  EXPECT_EQ(engine.WorkAreaOf("PB"), 0);
}

}  // namespace
}  // namespace quillon::db
