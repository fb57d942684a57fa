// Tables damaged by a crash, another program or a bad copy: each opens and says what it found,
// and no byte of a record is lost or moved by the open or by the writes that follow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "db/db_error.h"
#include "db/file_io.h"
#include "db/work_area.h"
#include "tests/support/temp_dir.h"

namespace quillon::db {
namespace {

using TestDir = quillon::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
}

Bytes MakeRecord(const DbfHeader& h, const std::string& subject) {
  Bytes rec(h.recordLength, ' ');
  std::copy(subject.begin(), subject.end(), rec.begin() + h.fields[0].offset);
  return rec;
}

class DamageTest : public ::testing::Test {
 public:
  // Five records with a memo each, and the index, as the program leaves them.
  void SetUp() override {
    WorkArea::Create(dbf, {{"SUBJECT", 'C', 10}, {"PAGES", 'N', 3}, {"RTFDOC", 'M', 10}}, 64);
    auto area = Open(OpenMode::kExclusive);
    area->IndexTag("", "SUBJECT", "SUBJECT", ".not. deleted()", false);
    for (int i = 1; i <= 5; ++i) {
      area->PutRecordWithMemos(MakeRecord(area->Header(), "r" + std::to_string(i)),
                               {{2, "memo " + std::to_string(i)}}, true);
    }
    header = area->Header();
  }

  std::unique_ptr<WorkArea> Open(OpenMode mode) { return WorkArea::Open(dbf, "QLN", mode, settings); }

  void SetCount(std::uint32_t count) {
    Bytes bytes = ReadAll(dbf);
    PutLe32(bytes.data() + 4, count);
    WriteAll(dbf, bytes);
  }

  // Everything after the header but the end marks: the records, whole or not, and whatever
  // another program left after them.
  Bytes Body() const {
    Bytes bytes = ReadAll(dbf);
    while (bytes.size() > header.headerLength && bytes.back() == kEndOfFile) bytes.pop_back();
    return Bytes(bytes.begin() + header.headerLength, bytes.end());
  }

  static bool Has(const std::vector<std::string>& notes, const std::string& text) {
    for (const auto& note : notes) {
      if (note.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TestDir dir;
  const std::string dbf = dir / "QLN.DBF";
  EngineSettings settings;
  DbfHeader header;
};

TEST_F(DamageTest, EachDamageOpensWithItsNoteAndNoRecordByteMoves) {
  struct Case {
    const char* name;
    std::function<void(DamageTest&)> damage;
    const char* note;
    std::uint32_t count;  // records the open counts
    bool canAppend;
  };
  const std::vector<Case> cases = {
      {"count too low", [](DamageTest& t) { t.SetCount(3); },
       "QLN.DBF counts 3 records but holds 5: the 2 after the count were recovered", 5, true},
      {"count too high", [](DamageTest& t) { t.SetCount(9); }, "QLN.DBF counts 9 records but holds 5", 5, true},
      {"record cut mid-way",
       [](DamageTest& t) {
         std::filesystem::resize_file(t.dbf, t.header.RecordOffset(5) + 7);
       },
       "QLN.DBF ends in the middle of record 5 (7 of its", 4, false},
      {"bytes of another program after the end mark",
       [](DamageTest& t) { std::ofstream(t.dbf, std::ios::binary | std::ios::app) << std::string(40, 'x'); },
       "QLN.DBF has 41 bytes after record 5 that are not records", 5, false},
      {"count too low over a torn record",
       [](DamageTest& t) {
         t.SetCount(3);
         std::filesystem::resize_file(t.dbf, t.header.RecordOffset(5) + 3);
       },
       "QLN.DBF ends in the middle of record 5", 4, false},
      {"index garbage", [](DamageTest& t) { WriteAll(t.dir / "QLN.CDX", Bytes(300, 0xAB)); }, "QLN.CDX cannot be read",
       5, true},
      {"index is a folder",
       [](DamageTest& t) {
         std::filesystem::remove(t.dir / "QLN.CDX");
         std::filesystem::create_directory(t.dir / "QLN.CDX");
       },
       "QLN.CDX is a folder, not an index", 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the fresh five-record table of SetUp.
    const Bytes dbfBytes = ReadAll(dbf), fptBytes = ReadAll(dir / "QLN.FPT"), cdxBytes = ReadAll(dir / "QLN.CDX");
    c.damage(*this);
    const Bytes before = Body();
    {
      auto area = Open(OpenMode::kExclusive);
      EXPECT_TRUE(Has(area->Notes(), c.note)) << (area->Notes().empty() ? "no note" : area->Notes().front());
      EXPECT_EQ(area->RecCount(), c.count);
      EXPECT_EQ(area->AppendBlocked().empty(), c.canAppend);
      const Bytes record = MakeRecord(area->Header(), "new");
      if (c.canAppend) {
        area->PutRecordWithMemos(record, {{2, "new memo"}}, true);
        EXPECT_EQ(area->RecCount(), c.count + 1);
      } else {
        EXPECT_THROW(area->PutRecordWithMemos(record, {{2, "new memo"}}, true), DbError);
        EXPECT_THROW(area->Pack(), DbError);
      }
      // Every record read is the one written, with its memo.
      for (std::uint32_t r = 1; r <= std::min<std::uint32_t>(c.count, 5); ++r) {
        area->Go(r);
        EXPECT_EQ(area->GetTrimString(0), "r" + std::to_string(r));
        EXPECT_EQ(area->GetMemo(2), "memo " + std::to_string(r));
      }
    }
    const Bytes after = Body();
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "a record byte changed";
    // Standard tools read the count: after a write it covers every record there is.
    if (c.canAppend) {
      EXPECT_EQ(GetLe32(ReadAll(dbf).data() + 4), c.count + 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir / "QLN.CDX", ignored);
    WriteAll(dbf, dbfBytes);
    WriteAll(dir / "QLN.FPT", fptBytes);
    WriteAll(dir / "QLN.CDX", cdxBytes);
  }
}

TEST_F(DamageTest, RecoveredRecordsAreCountedOnDiskAtOnce) {
  SetCount(2);
  Open(OpenMode::kExclusive).reset();
  EXPECT_EQ(GetLe32(ReadAll(dbf).data() + 4), 5u);
  // Read-only, nothing is written, and the records are there all the same.
  SetCount(2);
  {
    auto area = Open(OpenMode::kReadOnly);
    EXPECT_EQ(area->RecCount(), 5u);
    EXPECT_EQ(GetLe32(ReadAll(dbf).data() + 4), 2u);
  }
  // Shared, the count is read again before every write: an append still goes after them all.
  const Bytes before = Body();
  auto area = Open(OpenMode::kShared);
  area->AppendRecord(MakeRecord(area->Header(), "new"));
  EXPECT_EQ(area->RecCount(), 6u);
  const Bytes after = Body();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

TEST_F(DamageTest, AMemoPointerPastTheEndNeverPicksUpANewMemo) {
  // Record 2 points at the block where the next memo would be written.
  const Bytes fpt = ReadAll(dir / "QLN.FPT");
  const std::uint32_t nextFree = GetBe32(fpt.data());
  {
    Bytes bytes = ReadAll(dbf);
    const std::string pointer = std::to_string(nextFree);
    std::uint8_t* field = bytes.data() + header.RecordOffset(2) + header.fields[2].offset;
    std::fill(field, field + 10, ' ');
    std::copy(pointer.begin(), pointer.end(), field + 10 - pointer.size());
    WriteAll(dbf, bytes);
  }
  const Bytes before = Body();
  auto area = Open(OpenMode::kExclusive);
  EXPECT_TRUE(Has(area->Notes(), "QLN.FPT is shorter than its table needs: the memo of record 2 (RTFDOC) lies past its end"));
  area->PutRecordWithMemos(MakeRecord(area->Header(), "new"), {{2, "a new fax"}}, true);
  area->Go(2);
  std::string memo;
  try {
    memo = area->GetMemo(2);
  } catch (const DbError&) {
    // Still past what was ever written for it: the truth.
  }
  EXPECT_NE(memo, "a new fax");
  area->Go(6);
  EXPECT_EQ(area->GetMemo(2), "a new fax");
  area->Close();
  const Bytes after = Body();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

TEST_F(DamageTest, FilesThatCannotOpenSayWhich) {
  std::filesystem::rename(dir / "QLN.FPT", dir / "saved.FPT");
  try {
    Open(OpenMode::kExclusive);
    ADD_FAILURE() << "opened for writing without its memo file";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "QLN.FPT is missing");
  }
  // Read-only, the records can be looked at; their memos cannot.
  {
    auto area = Open(OpenMode::kReadOnly);
    EXPECT_TRUE(Has(area->Notes(), "QLN.FPT is missing"));
    area->Go(3);
    EXPECT_EQ(area->GetTrimString(0), "r3");
    EXPECT_THROW(area->GetMemo(2), DbError);
  }
  std::filesystem::resize_file(dbf, 10);
  try {
    Open(OpenMode::kReadOnly);
    ADD_FAILURE() << "opened a 10-byte table";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "QLN.DBF is cut short at 10 bytes");
  }
}

}  // namespace
}  // namespace quillon::db
