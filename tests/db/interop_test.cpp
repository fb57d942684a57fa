// Standard tools read our tables, and we read theirs: the Debian python3-dbf module is the
// other side.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "db/table.h"
#include "db/xbase.h"
#include "tests/support/temp_dir.h"

namespace quillon::db {
namespace {

using TestDir = quillon::testing::TempDir;

// Writes the script into the test directory and returns everything it printed, stderr included; a
// nonzero exit prefixes "python3 failed: ", so any failure mismatches the exact output the tests
// expect, and an empty result means a clean run.
std::string RunPython(const std::string& script, const TestDir& dir) {
  const std::string file = dir / "script.py";
  std::ofstream(file) << script;
  std::string output;
  FILE* pipe = ::popen(("/usr/bin/python3 " + file + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run python3";
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = ::pclose(pipe);
  if (status != 0) output = "python3 failed: " + output;
  return output;
}

TEST(InteropTest, Python3DbfReadsEveryFieldOfOurTable) {
  TestDir dir;
  XbEngine engine;
  TXBaseEnv env(engine);
  TTable table(engine);
  TDataSource source(&table);
  TXBase xbase;
  xbase.SetDataSource(&source);
  ASSERT_TRUE(xbase.CreateNew(dir / "QLN.DBF", IndexDriver::kCdx, 6));
  for (auto [name, type, width] : {std::tuple{"SUBJECT", 'C', 50},
                                   {"SENT", 'L', 1},
                                   {"DATESENT", 'D', 8},
                                   {"PAGES", 'N', 2},
                                   {"RTFCOVER", 'M', 10},
                                   {"RTFDOC", 'M', 10}}) {
    // In this layer the width is the last argument and the 0 comes before it.
    ASSERT_TRUE(xbase.CreateField(name, type, 0, width));
  }
  ASSERT_TRUE(xbase.CreateExec());
  // DatabaseName is the directory and TableName the file in it.
  table.DatabaseName = dir.Path();
  table.TableName = "QLN.DBF";
  table.Exclusive = true;
  table.Open();
  xbase.IndexTag("", "DATESENT", ".not. deleted()", true, 0, "DTOS(DATESENT)");
  // 12 characters of prefix, 200000 x's and the closing brace give the 200013 length Python
  // reports, ending in "xxxxx}".
  const std::string bigRtf = "{\\rtf1\\ansi " + std::string(200000, 'x') + "}";
  table.Append();
  table.FieldByName("SUBJECT").SetAsString("Quarterly report – draft");
  table.FieldByName("SENT").SetAsBoolean(true);
  table.FieldByName("DATESENT").SetAsDate(DaysFromYmd({2024, 3, 1}));
  table.FieldByName("PAGES").SetAsInteger(12);
  table.FieldByName("RTFCOVER").SetAsString("{\\rtf1 cover}");
  table.FieldByName("RTFDOC").SetAsString(bigRtf);
  table.Post();
  table.Append();
  table.FieldByName("SUBJECT").SetAsString("second");
  table.Post();
  table.Close();

  const std::string out = RunPython(
      "import dbf\n"
      "t = dbf.Table('" +
          dir / "QLN.DBF" +
          "')\n"
          "t.open(dbf.READ_ONLY)\n"
          "for r in t:\n"
          "    print(repr(r.subject.rstrip()), r.sent, r.datesent, r.pages, repr(r.rtfcover), len(r.rtfdoc), "
          "r.rtfdoc[-6:])\n",
      dir);
  // Python's repr doubles each backslash, hence four in the literal; in the second record the
  // blank date, logical and number read as None and the empty memo as ''.
  EXPECT_EQ(out,
            "'Quarterly report – draft' True 2024-03-01 12 '{\\\\rtf1 cover}' 200013 xxxxx}\n"
            "'second' None None None '' 0 \n");  // a blank logical is unknown
}

TEST(InteropTest, TableWrittenByPython3DbfInFoxProFormatOpens) {
  TestDir dir;
  const std::string out = RunPython(
      "import dbf, datetime\n"
      "t = dbf.Table('" +
          dir / "PY.DBF" +
          "', 'NAME C(20); BORN D; OK L; PAGES N(2,0); RATE N(6,2); NOTE M', "
          "dbf_type='fp', codepage='cp1252')\n"
          "t.open(dbf.READ_WRITE)\n"
          "t.append(('Zoë', datetime.date(2024, 1, 2), True, 3, 1.5, '{\\\\rtf1 memo}'))\n"
          "t.append(('bob', None, False, 12, -2.25, ''))\n"
          "t.close()\n",
      dir);
  // Empty output means the script ran without error.
  ASSERT_EQ(out, "");
  XbEngine engine;
  TTable table(engine);
  table.DatabaseName = dir.Path();
  table.TableName = "PY.DBF";
  table.Open();
  EXPECT_EQ(table.Driver(), IndexDriver::kCdx);
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "Zoë");
  EXPECT_EQ(table.FieldByName("BORN").AsDate(), DaysFromYmd({2024, 1, 2}));
  EXPECT_TRUE(table.FieldByName("OK").AsBoolean());
  EXPECT_EQ(table.FieldByName("PAGES").AsInteger(), 3);
  EXPECT_EQ(table.FieldByName("NOTE").AsString(), "{\\rtf1 memo}");
  table.Next();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "bob");
  EXPECT_DOUBLE_EQ(table.FieldByName("RATE").AsFloat(), -2.25);
  // A date Python left empty reads as 0.
  EXPECT_EQ(table.FieldByName("BORN").AsDate(), 0);
  // And our writes go into their file.
  table.Edit();
  table.FieldByName("NOTE").SetAsString("added by us");
  table.Post();
  table.Close();
  // t[1] is the second record, the one edited above.
  EXPECT_EQ(
      RunPython("import dbf\nt = dbf.Table('" + dir / "PY.DBF" + "')\nt.open(dbf.READ_ONLY)\nprint(t[1].note)\n", dir),
      "added by us\n");
}

TEST(InteropTest, RecordsAnotherToolLeftPastTheCountAreReadByItAfterOurAppend) {
  TestDir dir;
  ASSERT_EQ(RunPython("import dbf\n"
                      "t = dbf.Table('" +
                          dir / "REC.DBF" +
                          "', 'SENDER C(20); PAGES N(4,0)', dbf_type='db3', codepage='cp1252')\n"
                          "t.open(dbf.READ_WRITE)\n"
                          "for n in ('one', 'two', 'three'): t.append((n, 1))\n"
                          "t.close()\n",
                      dir),
            "");
  // The other tool's header says 1 (a crash between its records and its count).
  {
    std::fstream io(dir / "REC.DBF", std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(4);
    // Sets the low byte of the record count to 1 while three records remain on disk; after our
    // append Python must list all four.
    io.put('\x01');
  }
  XbEngine engine;
  TTable table(engine);
  table.DatabaseName = dir.Path();
  table.TableName = "REC.DBF";
  table.Exclusive = true;
  table.Open();
  table.Append();
  table.FieldByName("SENDER").SetAsString("four");
  table.FieldByName("PAGES").SetAsInteger(120);
  table.Post();
  table.Close();
  EXPECT_EQ(RunPython("import dbf\nt = dbf.Table('" + dir / "REC.DBF" +
                          "')\nt.open(dbf.READ_ONLY)\nfor r in t: print(r.sender.strip(), r.pages)\n",
                      dir),
            "one 1\ntwo 1\nthree 1\nfour 120\n");
}

}  // namespace
}  // namespace quillon::db
