/*
 * Tests the database table layer against a real xBase file made afresh for each test. The fixture
 * builds PEOPLE.DBF through TXBase with one field each of character, date, logical, two numeric
 * and memo type, then opens it exclusively as a TTable. The tests cover field-type mapping, the
 * record's byte layout under any locale, number and date formatting, cursor moves and their return
 * codes, record locking against another process, aliases, failed opens, memo replacement and
 * data-link notices. Each test reaches the same file through both the TTable and the TXBase, so a
 * change made through one is read back through the other.
 */
#include "db/table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "db/file_io.h"
#include "db/xbase.h"
#include "tests/support/temp_dir.h"

namespace quillon::db {
namespace {

using TestDir = quillon::testing::TempDir;

class TableTest : public ::testing::Test {
 protected:
  // The file must be created and all its fields defined before table.Open reads it from the
  // fixture's folder. With these widths the record is 1 + 20 + 8 + 1 + 2 + 6 + 10 = 48 bytes, so
  // NAME sits at offsets 1–20, BORN at 21–28, OK at 29, PAGES at 30–31, RATE at 32–37 and NOTE at
  // 38–47.
  void SetUp() override {
    env.SetDeleted(true);
    // The source is pointed at the table before xbase is pointed at the source.
    source.SetDataSet(&table);
    xbase.SetDataSource(&source);
    ASSERT_TRUE(xbase.CreateNew(dir / "PEOPLE.DBF", IndexDriver::kCdx, 6));
    ASSERT_TRUE(xbase.CreateField("NAME", 'C', 0, 20));
    ASSERT_TRUE(xbase.CreateField("BORN", 'D', 0, 8));
    ASSERT_TRUE(xbase.CreateField("OK", 'L', 0, 1));
    ASSERT_TRUE(xbase.CreateField("PAGES", 'N', 0, 2));
    ASSERT_TRUE(xbase.CreateField("RATE", 'N', 2, 6));
    ASSERT_TRUE(xbase.CreateField("NOTE", 'M', 0, 10));
    ASSERT_TRUE(xbase.CreateExec());
    table.DatabaseName = dir.Path();
    table.TableName = "PEOPLE.DBF";
    table.Exclusive = true;
    table.Open();
  }

  // Sets only NAME and PAGES and posts at once. The records therefore get numbers 1, 2, 3 and so
  // on in the order they are added, which the cursor tests depend on.
  void Add(const std::string& name, int pages) {
    table.Append();
    table.FieldByName("NAME").SetAsString(name);
    table.FieldByName("PAGES").SetAsInteger(pages);
    table.Post();
  }

  // The order of declaration is the order of construction: dir comes first, and engine comes
  // before env and table, which take it by reference. Destruction runs in reverse, so the folder
  // is removed only after every object using its files is gone.
  TestDir dir;
  XbEngine engine;
  TXBaseEnv env{engine};
  TTable table{engine};
  TDataSource source;
  TXBase xbase;
};

TEST_F(TableTest, FieldsFollowTheMappingTable) {
  struct Case {
    const char* name;
    TFieldType type;
  };
  // Each of the six fields must come back with the TFieldType its xBase letter maps to.
  for (const Case& c :
       {Case{"NAME", TFieldType::ftString}, Case{"BORN", TFieldType::ftDate}, Case{"OK", TFieldType::ftBoolean},
        Case{"PAGES", TFieldType::ftSmallint}, Case{"RATE", TFieldType::ftFloat}, Case{"NOTE", TFieldType::ftMemo}}) {
    EXPECT_EQ(table.FieldByName(c.name).DataType, c.type) << c.name;
  }
  // The final flag changes a 'C' field's size from width + 1 (21 here) to 254. A width of 5
  // already makes 'N' a float, while a width of 4 or less (PAGES has 2) gives ftSmallint.
  EXPECT_EQ(MapFieldType('C', 20, 0, false).size, 21);
  EXPECT_EQ(MapFieldType('C', 20, 0, true).size, 254);
  EXPECT_EQ(MapFieldType('N', 5, 0, false).type, TFieldType::ftFloat);
  EXPECT_EQ(MapFieldType('N', 4, 0, false).type, TFieldType::ftSmallint);
  EXPECT_EQ(MapFieldType('P', 10, 0, false).type, TFieldType::ftMemo);
  try {
    MapFieldType('Q', 1, 0, false);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Invalid Field Type");
  }
  EXPECT_THROW(table.FieldByName("NOPE"), EDatabaseError);
}

// Makes the German locale (decimal comma) current for numbers, compiling it into a folder of
// the test's own when the system has not got it compiled; false when it cannot be had.
bool UseGermanNumbers(const TestDir& folder) {
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  // The locale is compiled into folder/de_DE.UTF-8 with its output discarded; a nonzero exit
  // status means it cannot be had.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + folder / "de_DE.UTF-8" + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  ::setenv("LOCPATH", folder.Path().c_str(), 1);
  // LOCPATH is set only for this lookup and removed straight after. Later locale lookups go back
  // to the system's, while the locale already loaded stays current.
  const bool found = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return found;
}

TEST_F(TableTest, ValuesAreWrittenInTheRecordLayoutWhateverTheLocale) {
  // A locale with a decimal comma must not reach the file.
  TestDir locales;
  if (!UseGermanNumbers(locales)) {
    GTEST_SKIP() << "no German locale to test a decimal comma with: de_DE.UTF-8 is not installed and cannot be "
                    "compiled (the package locales provides its source)";
  }
  // Confirms that the comma locale really is in force, so a pass proves the values were written
  // under it.
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');
  table.Append();
  table.FieldByName("NAME").SetAsString("Zoë");
  table.FieldByName("BORN").SetAsDate(DaysFromYmd({1999, 12, 31}));
  table.FieldByName("OK").SetAsBoolean(true);
  table.FieldByName("PAGES").SetAsInteger(7);
  table.FieldByName("RATE").SetAsFloat(12.345);
  table.FieldByName("NOTE").SetAsString("{\\rtf1 hi}");
  table.Post();
  // Numbers are switched back to "C" before any reading, so the checks below cannot themselves
  // depend on the German locale.
  std::setlocale(LC_NUMERIC, "C");
  const auto& rec = table.Area().Record();
  const std::string raw(rec.begin(), rec.end());
  EXPECT_EQ(raw.substr(1, 20), std::string("Zo\xEB") + std::string(17, ' '));  // Windows-1252
  EXPECT_EQ(raw.substr(21, 8), "19991231");
  EXPECT_EQ(raw.substr(29, 1), "T");
  EXPECT_EQ(raw.substr(30, 2), " 7");
  // RATE has width 6 and 2 decimals, so 12.345 is rounded to " 12.35", with a point and not the
  // locale's comma. PAGES, width 2, gives " 7" in the same way.
  EXPECT_EQ(raw.substr(32, 6), " 12.35");
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "Zoë");
  EXPECT_DOUBLE_EQ(table.FieldByName("RATE").AsFloat(), 12.35);
  EXPECT_EQ(table.FieldByName("NOTE").AsString(), "{\\rtf1 hi}");
  // The default date text is two-digit-year mm/dd/yy. After century and the German format are set
  // below, the same day reads "31.12.1999".
  EXPECT_EQ(table.FieldByName("BORN").AsString(), "12/31/99");
  env.SetCentury(true);
  env.SetDateFormat(TXBaseDateFrmt::dfGerman);
  EXPECT_EQ(table.FieldByName("BORN").AsString(), "31.12.1999");
  EXPECT_EQ(FormatSettings().DateSeparator, '.');
}

TEST(ValueFormattingTest, NumbersUseFewerDecimalsOrFailWith10019) {
  // Numbers are right-aligned in the width. 1234.56 with 2 decimals would take 7 characters, so
  // one decimal is dropped to give "1234.6". 123456.4 keeps no decimals at all.
  EXPECT_EQ(FormatNumberField(3.14159, 6, 2), "  3.14");
  EXPECT_EQ(FormatNumberField(-2.5, 6, 1), "  -2.5");
  EXPECT_EQ(FormatNumberField(1234.56, 6, 2), "1234.6");  // fewer decimals rather than fail
  EXPECT_EQ(FormatNumberField(123456.4, 6, 2), "123456");
  EXPECT_EQ(FormatIntegerField(42, 4), "  42");
  // The unary + turns each captureless lambda into a plain function pointer, so both share one
  // element type in the list. 1234567 needs 7 digits in a width of 6, and 100 needs 3 in a width
  // of 2.
  for (auto format : {+[] { FormatNumberField(1234567, 6, 2); }, +[] { FormatIntegerField(100, 2); }}) {
    try {
      format();
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Code(), kErrValueDoesNotFit);
    }
  }
  struct DateCase {
    TXBaseDateFrmt format;
    bool century;
    const char* text;
  };
  for (const auto& c :
       {DateCase{TXBaseDateFrmt::dfAmerican, false, "mm/dd/yy"}, DateCase{TXBaseDateFrmt::dfAnsi, true, "yyyy.mm.dd"},
        DateCase{TXBaseDateFrmt::dfFrench, false, "dd/mm/yy"},
        DateCase{TXBaseDateFrmt::dfSpanish, true, "dd-mm-yyyy"}}) {
    EXPECT_EQ(DateFormatFor(c.format, c.century), c.text);
  }
  // 2024 is a leap year, so 29 February parses to its day count. 30 February is no date at all and
  // gives 0.
  EXPECT_EQ(ParseDate("02/29/24", "mm/dd/yy"), DaysFromYmd({2024, 2, 29}));
  EXPECT_EQ(ParseDate("02/30/24", "mm/dd/yy"), 0);
}

TEST_F(TableTest, CursorMovesRecordNumbersAndDeletion) {
  // Records 1–4 are ann, bob, cid and dee, in that order.
  for (const char* name : {"ann", "bob", "cid", "dee"}) Add(name, 1);
  xbase.IndexTag("", "NAME", ".not. deleted()", true, 0, "NAME");
  EXPECT_EQ(table.IndexName, "NAME");
  xbase.Query(".not. deleted()");
  // With this tag, First lands on "dee", so the order runs dee, cid, bob, ann.
  table.First();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "dee");
  // MoveBy returns the distance actually moved: only 3 records lie past "dee", however far was
  // asked.
  EXPECT_EQ(table.MoveBy(10), 3);
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "ann");
  EXPECT_EQ(table.MoveBy(-10), -3);
  EXPECT_TRUE(table.Bof());
  table.Next();
  EXPECT_EQ(xbase.RecNo(), 3u);  // "cid"
  table.Delete();
  // After a delete the cursor stands on the next record in the index order. QueryRecCount counts
  // the 3 records passing the filter, while RecCount still counts all 4 in the file.
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "bob");
  EXPECT_EQ(xbase.QueryRecCount(), 3u);
  EXPECT_EQ(xbase.RecCount(), 4u);
  xbase.SetOrder(0);
  EXPECT_EQ(table.IndexName, "");
  table.First();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "ann");
  xbase.Go(99);
  // Going past the end leaves the record number at count + 1, which is 4 + 1 here.
  EXPECT_EQ(xbase.RecNo(), 5u);
  xbase.Go(2);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "bob");
  EXPECT_EQ(xbase.SetOrder(7), 0);  // beyond the tags: ignored
  EXPECT_EQ(xbase.TagName(1), "NAME");
}

TEST_F(TableTest, MovesReportTheFrameworkCodes) {
  for (const char* name : {"a", "b", "c"}) Add(name, 1);
  table.First();
  // A move that fails leaves the cursor where it was rather than off the file.
  EXPECT_EQ(table.GetRecord(TGetMode::gmPrior), kMoveBeforeFirst);
  EXPECT_EQ(table.RecNo(), 1u);  // put back on the first record
  EXPECT_EQ(table.GetRecord(TGetMode::gmNext), 0);
  EXPECT_EQ(table.GetRecord(TGetMode::gmNext), 0);
  // The third move runs off the end and leaves RecNo at count + 1, 3 + 1.
  EXPECT_EQ(table.GetRecord(TGetMode::gmNext), kMovePastLast);
  EXPECT_EQ(table.RecNo(), 4u);
  // With a filter, a record that no longer passes it is lost to the cursor.
  xbase.Query("NAME <> 'b'");
  xbase.Go(2);
  EXPECT_EQ(table.GetRecord(TGetMode::gmCurrent), kMoveLostRecord);
  EXPECT_EQ(table.RecNo(), 2u);  // the same number, being below the count
  xbase.Go(3);
  EXPECT_EQ(table.GetRecord(TGetMode::gmCurrent), 0);
  xbase.Query("NAME <> 'c'");
  xbase.Go(3);
  EXPECT_EQ(table.GetRecord(TGetMode::gmCurrent), kMoveLostRecord);
  EXPECT_TRUE(table.Area().Eof());  // the last record: past the end
  // Without a filter only the engine's strict-skip property asks for the check.
  xbase.Query("");
  xbase.Go(1);
  // Deletes record 1 directly through the work area.
  table.Area().Delete();
  EXPECT_EQ(table.GetRecord(TGetMode::gmCurrent), 0);
  engine.SysProp(XbEngine::kPropStrictSkip, 1);
  EXPECT_EQ(table.GetRecord(TGetMode::gmCurrent), kMoveLostRecord);
}

TEST_F(TableTest, ExtraIndexesOpenWithTheTableAndSharedEditsLock) {
  // In physical order the records are 1 b, 2 a and 3 c, so record 2 is "a", the one edited below.
  for (const char* name : {"b", "a", "c"}) Add(name, 1);
  xbase.IndexTag(dir / "BYNAME.CDX", "BYNAME", "", false, 0, "NAME");
  table.Close();
  xbase.SetExtraIndexes({"BYNAME.CDX"});
  table.Exclusive = false;
  table.Open();
  EXPECT_EQ(xbase.IndexOrd(), 1);
  EXPECT_EQ(xbase.TagName(1), "BYNAME");
  table.First();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "a");
  // A record being edited here is locked against another program.
  table.Edit();
  const pid_t pid = ::fork();
  // The child uses its own engine with a lock timeout of 0, so a locked record fails at once
  // instead of waiting. Its exit status reports the outcome: 3 for the record-locked error, 4 for
  // any other database error, and 0 if the edit went through.
  if (pid == 0) {
    XbEngine other;
    TXBaseEnv otherEnv(other);
    otherEnv.SetLockTimeout(0);
    TTable t(other);
    t.DatabaseName = dir.Path();
    t.TableName = "PEOPLE.DBF";
    int code = 0;
    try {
      t.Open();
      t.GoToRecord(2);
      t.Edit();
    } catch (const EDatabaseError& e) {
      code = e.Code() == kErrRecordLocked ? 3 : 4;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // Ends the edit once the child has finished.
  table.Cancel();
}

TEST_F(TableTest, EmptyTableHasRecNoCountPlusOne) {
  EXPECT_TRUE(table.IsEmpty());
  // An empty table stands at record 1, which is count + 1.
  EXPECT_EQ(xbase.RecNo(), 1u);
  Add("x", 1);
  table.Delete();
  xbase.Query(".not. deleted()");
  // The only record is deleted and filtered out, so the position is the physical count + 1, which
  // is 2.
  EXPECT_EQ(xbase.RecNo(), 2u);
}

TEST_F(TableTest, ClosedTableGives9990AndUnofferedOperationsSaySo) {
  table.Close();
  try {
    xbase.RecCount();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Code(), kErrWorkAreaNotOpen);
  }
  // On a closed table the filter is stored and 0 is returned, not an error.
  EXPECT_EQ(xbase.Query(".not. deleted()"), 0u);  // only remembered
  EXPECT_EQ(xbase.Filter(), ".not. deleted()");
  table.Open();  // and applied when the table opens
  Add("a", 1);
  table.Delete();
  EXPECT_EQ(xbase.QueryRecCount(), 0u);
  try {
    table.Locate("NAME", "a");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kNotSupportedText) + "Locate");
  }
}

TEST_F(TableTest, AliasesDriverAndFailedOpens) {
  // The alias is the table name without ".DBF".
  EXPECT_EQ(table.Alias(), "PEOPLE");
  TTable second(engine);
  second.DatabaseName = dir.Path();
  second.TableName = "PEOPLE.DBF";
  try {
    second.Open();  // the first holds it exclusively
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Code(), kErrOpenFailed);
  }
  table.Close();
  table.Exclusive = false;
  table.Open();
  second.Open();
  // A name already in use on the engine gets the suffix "_1".
  EXPECT_EQ(second.Alias(), "PEOPLE_1");
  // Here the result is the first eight characters, upper-cased, with '-' and '~' each turned into
  // '_'.
  EXPECT_EQ(AliasFor("my-long~name file.dbf", engine), "MY_LONG_");
  EXPECT_EQ(DriverForTable(dir / "PEOPLE.DBF", TTableType::ttDefault), IndexDriver::kCdx);
  EXPECT_EQ(DriverForTable(dir / "PEOPLE.DBF", TTableType::ttSXNTX), IndexDriver::kNtx);
}

TEST_F(TableTest, AnIndexThatCannotBeOpenedIsADatabaseError) {
  Add("a", 1);
  table.Close();
  std::FILE* damaged = std::fopen((dir / "DAMAGED.CDX").c_str(), "w");
  std::fputs("not an index at all, but long enough to be read as one's header .........", damaged);
  std::fclose(damaged);
  // Both a file that is absent and one with a bad header must fail the open with EDatabaseError
  // and leave the table inactive.
  for (const char* file : {"MISSING.CDX", "DAMAGED.CDX"}) {
    SCOPED_TRACE(file);
    table.IndexFiles = {file};
    // The application catches the table layer's error only: the engine's must not get past.
    EXPECT_THROW(table.Open(), EDatabaseError);
    EXPECT_FALSE(table.Active());
  }
  table.IndexFiles.clear();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 1u);
}

TEST_F(TableTest, MemoReplaceFromFileKeepsTheEditState) {
  Add("memo", 1);
  table.Edit();
  table.FieldByName("NAME").SetAsString("edited");
  {
    std::FILE* f = std::fopen((dir / "in.rtf").c_str(), "wb");
    std::fputs("{\\rtf1 from file}", f);
    std::fclose(f);
  }
  ASSERT_TRUE(xbase.Replace("NOTE", TXBase::kReplaceMemoFile, dir / "in.rtf"));
  // Replacing the memo from a file leaves the record in edit state with the NAME change still in
  // place.
  EXPECT_EQ(table.State(), TDataSetState::dsEdit);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "edited");  // posted before the memo
  table.Cancel();
  // The memo read after Cancel is the file's text: the cancel does not take it back.
  EXPECT_EQ(table.FieldByName("NOTE").AsString(), "{\\rtf1 from file}");
  ASSERT_TRUE(xbase.BlobToFile("NOTE", dir / "out.rtf"));
  EXPECT_TRUE(FileExists(dir / "out.rtf"));
}

TEST_F(TableTest, DataLinksHearOpenAndClose) {
  struct Probe : TDataLink {
    std::vector<bool> seen;
    void ActiveChanged(bool active) override { seen.push_back(active); }
  } probe;
  probe.SetDataSource(&source);
  table.Close();
  table.Open();
  EXPECT_EQ(probe.seen, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(xbase.RecordBuffer().size(), table.Area().Header().recordLength);
}

TEST(LayerStartTest, StartsOnTheEngineAndClosesEverythingAtTheEnd) {
  TestDir dir;
  XbEngine engine;
  {
    TXBaseLayer layer(engine);
    // The layer's constructor sets the engine's area buffer to 65536 bytes.
    EXPECT_EQ(layer.AreaBufferSize(), 65536u);
    engine.CreateNew(dir / "A.DBF", "XXXXXXXXXX", IndexDriver::kCdx, 1);
    engine.CreateField("A", 'C', 1, 0);
    engine.CreateExec();
    EXPECT_NE(engine.Use(dir / "A.DBF", "A", OpenMode::kExclusive, IndexDriver::kCdx), 0);
  }
  // A work-area number of 0 for "A" shows the layer's destruction closed the file it never opened
  // itself.
  EXPECT_EQ(engine.WorkAreaOf("A"), 0);
}

}  // namespace
}  // namespace quillon::db
