/*
 * These tests check how TFaxStore opens the fax, received-fax, cover-sheet and phone-book tables,
 * creating each with its index file when absent, and how TTableModel shows them to grids in index
 * order. SetUp makes the Qt application and each test works in a fresh temporary folder; AddFax
 * appends a posted fax record and Subjects walks a table in its active index order. Several tests
 * damage the files on disk by truncating, deleting or replacing them with a folder, then check
 * what the store reports, asks and leaves untouched. Others cover rebuilding and packing indexes,
 * rich-text memos passed through a temporary file, page counts too wide for a field, and the
 * windows that report these outcomes.
 */
#include "app/fax_tables.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "app/cover_sheets.h"
#include "app/page_render.h"
#include "app/phone_book.h"
#include "app/rebuild_indexes.h"
#include "app/start_tables.h"
#include "app/table_model.h"
#include "db/dbf_format.h"
#include "db/file_io.h"
#include "richtext/rich_edit.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

// Showing a window loads fonts, and Qt keeps its font engines until the process ends: the
// leak checker of the sanitizer build is told to pass over what Qt's font stack holds.
extern "C" const char* __lsan_default_suppressions() {
  // The newline-separated patterns are matched against the libraries in a leak's stack.
  return "leak:libQt6Gui.so\nleak:libfontconfig.so\nleak:libfreetype.so\n";
}

namespace quillon {
namespace {

using TestDir = quillon::testing::TempDir;

class FaxTablesTest : public ::testing::Test {
 protected:
  // Models and windows need the Qt application to exist before anything is built.
  void SetUp() override { quillon::testing::TestApplication(); }

  // Each record gets PAGES 2. The date is stored as a day count converted from year, month and
  // day, and Post writes the record and its index keys.
  static void AddFax(TFaxStore& store, const std::string& subject, db::Ymd date, const std::string& time, bool sent) {
    db::TTable& t = store.FaxTable;
    t.Append();
    t.FieldByName("SUBJECT").SetAsString(subject);
    t.FieldByName("SENT").SetAsBoolean(sent);
    t.FieldByName("DATESENT").SetAsDate(db::DaysFromYmd(date));
    t.FieldByName("TIMESENT").SetAsString(time);
    t.FieldByName("PAGES").SetAsInteger(2);
    t.Post();
  }

  // The cursor ends at Eof, and the order follows whichever index tag is active.
  static std::vector<std::string> Subjects(db::TTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("SUBJECT").AsString());
    return out;
  }

  TestDir dir;
};

TEST_F(FaxTablesTest, TablesAreCreatedWithTheirLayoutsAndOpenEmpty) {
  TFaxStore store(dir.Path());
  int refreshed = 0;
  // Opening all four tables fires the callback once in total.
  store.RefreshFaxGrid = [&] { ++refreshed; };
  ASSERT_TRUE(store.OpenFaxDBF());
  ASSERT_TRUE(store.OpenRecFaxDBF());
  ASSERT_TRUE(store.OpenCoverDBF());
  ASSERT_TRUE(store.OpenPhoneDBF(store.PhoneTable, store.PhoneXBase));
  EXPECT_EQ(refreshed, 1);
  struct Layout {
    db::TTable* table;
    std::vector<std::string> fields;
  };
  // The field names must come back in creation order; SentYesNo is listed after RTFDOC.
  for (const auto& layout :
       {Layout{&store.FaxTable,
               {"SUBJECT", "SENT", "DATESENT", "TIMESENT", "RECIPIENT", "PHONE", "PAGES", "LASTRESULT", "RTFCOVER",
                "RTFDOC", "SentYesNo"}},
        Layout{&store.RecFaxTable, {"DATEREC", "TIMEREC", "FROM", "PAGES", "FAXFILE", "NOTES"}},
        Layout{&store.CoverTable, {"DESCRIPT", "COVER"}}, Layout{&store.PhoneTable, {"NAME", "PHONE"}}}) {
    std::vector<std::string> names;
    for (const auto& f : layout.table->Fields()) names.push_back(f->FieldName);
    EXPECT_EQ(names, layout.fields);
  }
  EXPECT_EQ(store.FaxTable.FieldByName("PAGES").DataType, db::TFieldType::ftSmallint);
  // Each table has its own compound index file beside it.
  for (const char* file : {"QLN.CDX", "QLNREC.CDX", "QLNCOV.CDX", "QLNPB.CDX"})
    EXPECT_TRUE(db::FileExists(dir / file)) << file;
  // An empty table: the current record number is the count plus one.
  EXPECT_TRUE(store.FaxTable.IsEmpty());
  // The table is empty, so RecNo is 0 + 1 = 1.
  EXPECT_EQ(store.FaxXBase.RecNo(), store.FaxXBase.RecCount() + 1);
  TTableModel model(store.FaxSource);  // a grid's look at the rows leaves the table as it was
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_TRUE(store.FaxTable.IsEmpty());
  // The filter hides records marked deleted.
  EXPECT_EQ(store.FaxXBase.Filter(), ".not. deleted()");
  // Only one program at a time: a second store cannot open the tables.
  TFaxStore second(dir.Path());
  // The first store still holds the tables open, so the second store's open fails.
  EXPECT_FALSE(second.OpenFaxDBF());
}

TEST_F(FaxTablesTest, SentColumnAndGridModel) {
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  AddFax(store, "unsent", {2024, 5, 1}, "09:00", false);
  AddFax(store, "sent", {2024, 5, 2}, "10:00", true);
  // The fax with the later DATESENT comes first, so the index runs newest first.
  store.FaxTable.First();
  EXPECT_EQ(store.FaxTable.FieldByName("SentYesNo").AsString(), "Yes");
  store.FaxTable.Next();
  // Padded to three characters, the same width as "Yes".
  EXPECT_EQ(store.FaxTable.FieldByName("SentYesNo").AsString(), "No ");

  QStringList columns;
  for (const auto& c : TFaxStore::FaxGridColumns()) columns << QString::fromLatin1(c.field);
  TTableModel model(store.FaxSource, columns);
  // The columns come from FaxGridColumns, so their captions and order are fixed there.
  ASSERT_EQ(model.columnCount(), 8);
  QStringList captions;
  for (int c = 0; c < model.columnCount(); ++c) captions << model.headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(captions,
            (QStringList{"Sent", "Date Sent", "Time Sent", "Recipient", "Phone", "Pages", "Subject", "Last Attempt"}));
  EXPECT_EQ(model.DisplayWidth(7), 35);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Yes");
  EXPECT_EQ(model.data(model.index(1, 0)).toString(), "No ");
  // The date shows as month/day with a two-digit year.
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "05/01/24");
  EXPECT_EQ(model.data(model.index(1, 6)).toString(), "unsent");
  // Showing rows does not move the table's cursor.
  EXPECT_EQ(store.FaxTable.FieldByName("SUBJECT").AsString(), "unsent");
  // A new record shows after the table is closed and opened again, in its place.
  AddFax(store, "newest", {2024, 6, 1}, "08:00", false);
  // The model sees the new row only after the reopen. The cursor then sits on the first row in
  // index order, which is the newest fax.
  store.FaxTableCloseAndOpen();
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.data(model.index(0, 6)).toString(), "newest");
  EXPECT_EQ(store.FaxTable.FieldByName("SUBJECT").AsString(), "newest");
  // RTFDOC is hidden from grids.
  EXPECT_FALSE(store.FaxTable.FieldByName("RTFDOC").Visible);
}

TEST_F(FaxTablesTest, LargeTableShowsItsFirstRowsWithoutReadingAll) {
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  // There are more records than one fetch batch.
  for (int i = 0; i < 200; ++i) AddFax(store, "f" + std::to_string(i), {2024, 1 + i % 12, 1 + i % 28}, "12:00", false);
  TTableModel model(store.FaxSource);
  // Only the first kFetchBatch rows are loaded, and canFetchMore tells the view that more remain.
  EXPECT_EQ(model.rowCount(), TTableModel::kFetchBatch);
  EXPECT_TRUE(model.canFetchMore({}));
  while (model.canFetchMore({})) model.fetchMore({});
  EXPECT_EQ(model.rowCount(), 200);
}

TEST_F(FaxTablesTest, ARowThatCannotBeReadIsReportedNotShownBlank) {
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  AddFax(store, "a", {2024, 1, 1}, "12:00", false);
  AddFax(store, "b", {2024, 1, 2}, "12:00", false);
  TTableModel model(store.FaxSource);
  ASSERT_EQ(model.rowCount(), 2);
  QSignalSpy failures(&model, &TTableModel::ReadFailed);
  // The records vanish from under the open table (a full disk, a file cut by another program).
  // The header's bytes 8 and 9 hold its length; what follows are the records.
  std::ifstream header(dir / "QLN.DBF", std::ios::binary);
  // Bytes 8 and 9 are a little-endian length, the low byte plus the high byte times 256. Cutting
  // the file to that length keeps the header and drops every record.
  unsigned char start[10] = {};
  header.read(reinterpret_cast<char*>(start), sizeof start);
  std::filesystem::resize_file(dir / "QLN.DBF", start[8] | start[9] << 8);
  // The failed read shows as an empty cell; the report comes later, through the ReadFailed signal,
  // so the spy waits for it.
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "");
  ASSERT_TRUE(failures.wait(2000));
  // The signal's first argument carries a non-empty message.
  EXPECT_FALSE(failures.front().front().toString().isEmpty());
  // Repainting the row does not read and report again.
  model.data(model.index(0, 1));
  QCoreApplication::processEvents();
  // Still one report, because the failed row is remembered.
  EXPECT_EQ(failures.size(), 1);
}

TEST_F(FaxTablesTest, DeletedIndexFilesAreRecreatedWithTheCreationKeys) {
  {
    TFaxStore store(dir.Path());
    ASSERT_TRUE(store.OpenFaxDBF());
    ASSERT_TRUE(store.OpenRecFaxDBF());
    // Two faxes share a date and differ by time, so the recreated key has to include TIMESENT to
    // order them.
    AddFax(store, "a", {2024, 1, 1}, "23:00", false);
    AddFax(store, "b", {2024, 1, 1}, "07:00", false);
    AddFax(store, "c", {2023, 12, 31}, "12:00", false);
  }
  std::filesystem::remove(dir / "QLN.CDX");
  std::filesystem::remove(dir / "QLNREC.CDX");
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  ASSERT_TRUE(store.OpenRecFaxDBF());
  EXPECT_TRUE(db::FileExists(dir / "QLN.CDX"));
  EXPECT_EQ(store.FaxTable.Area().CurrentTag()->keyText, "DTOS(DATESENT)+TIMESENT");
  EXPECT_EQ(store.RecFaxTable.Area().CurrentTag()->keyText, "DTOS(DATEREC)+TIMEREC");
  // Date and time in descending order: the later time on the same day comes first, and the older
  // day comes last.
  EXPECT_EQ(Subjects(store.FaxTable), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(FaxTablesTest, RichTextTravelsThroughTheTemporaryFile) {
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  AddFax(store, "rtf", {2024, 1, 1}, "10:00", false);
  // Nothing has been saved yet.
  EXPECT_EQ(store.LoadRichText("RTFDOC", store.FaxXBase), "");  // an empty memo: an empty editor
  std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl{\\f0 Arial;}}";
  while (rtf.size() < (1 << 20)) rtf += "\\f0\\fs20 Some text of the document\\par\n";
  rtf += "}";
  store.FaxTable.Edit();
  store.FaxTable.FieldByName("SUBJECT").SetAsString("edited");
  store.SaveRichText(rtf, "RTFDOC", store.FaxXBase);
  // Saving leaves the record in edit mode; the caller must still Post, and the SUBJECT edited
  // beforehand is kept.
  EXPECT_EQ(store.FaxTable.State(), db::TDataSetState::dsEdit);
  store.FaxTable.Post();
  EXPECT_TRUE(db::FileExists(dir / "Eraseme.rtf"));  // left in place after saving
  EXPECT_EQ(store.LoadRichText("RTFDOC", store.FaxXBase), rtf);
  EXPECT_FALSE(db::FileExists(dir / "Eraseme.rtf"));  // deleted after loading
  EXPECT_EQ(store.FaxTable.FieldByName("SUBJECT").AsString(), "edited");
}

TEST_F(FaxTablesTest, RebuildPacksAndOrdersTheFaxTableByDateAlone) {
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  ASSERT_TRUE(store.OpenRecFaxDBF());
  // "gone" has the latest date, so it comes first and is the one marked deleted.
  AddFax(store, "early", {2024, 2, 1}, "08:00", false);
  AddFax(store, "gone", {2024, 3, 1}, "09:00", false);
  AddFax(store, "late", {2024, 2, 1}, "18:00", false);
  store.FaxTable.First();
  ASSERT_EQ(store.FaxTable.FieldByName("SUBJECT").AsString(), "gone");
  store.FaxTable.Delete();
  ASSERT_TRUE(store.OpenCoverDBF());
  store.CoverTable.Append();
  store.CoverTable.FieldByName("DESCRIPT").SetAsString("Standard");
  store.CoverTable.Post();
  // The cover table is closed before the rebuild, which still packs it.
  store.CoverTable.Close();

  std::vector<std::string> steps;
  // The callback receives two steps per table, in the order fax, received, phone, cover.
  store.RebuildIndexes([&](const std::string& text) { steps.push_back(text); });
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "Removing FAX file records marked for deletion", "Rebuilding FAX file indexes",
                       "Removing Received FAX records marked for deletion", "Rebuilding Received FAX indexes",
                       "Removing PHONE file records marked for deletion", "Rebuilding PHONE file indexes",
                       "Removing COVER file records marked for deletion", "Rebuilding COVER file indexes"}));
  // Packing removed the deleted record from the file, not just from view.
  EXPECT_EQ(store.FaxXBase.RecCount(), 2u);  // the deleted fax is gone from the file
  // After the rebuild the tag is "datesent", not the creation key with the time.
  EXPECT_EQ(store.FaxTable.Area().CurrentTag()->keyText, "datesent");
  // Same date: the date alone orders them, and a descending tag then takes the later record first.
  EXPECT_EQ(Subjects(store.FaxTable), (std::vector<std::string>{"late", "early"}));
  // The rebuild leaves the cover and phone tables closed, even though the phone table was never
  // opened.
  EXPECT_FALSE(store.CoverTable.Active());
  EXPECT_FALSE(store.PhoneTable.Active());
  ASSERT_TRUE(store.OpenCoverDBF());
  EXPECT_EQ(store.CoverTable.FieldByName("DESCRIPT").AsString(), "Standard");
}

// The whole file is read as bytes; a file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The files in the folder whose names begin with prefix.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  // Sorted, because directory_iterator gives no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FaxTablesTest, ADamagedTableAtStartUpIsNamedAndWhatIsChosenIsDone) {
  // Three faxes and a received one, as an earlier run left them.
  {
    TFaxStore store(dir.Path());
    ASSERT_TRUE(store.OpenFaxDBF());
    ASSERT_TRUE(store.OpenRecFaxDBF());
    AddFax(store, "a", {2024, 1, 1}, "10:00", false);
    AddFax(store, "b", {2024, 1, 2}, "10:00", false);
    AddFax(store, "c", {2024, 1, 3}, "10:00", false);
  }
  const std::string table = ReadFile(dir / "QLN.DBF");
  const std::string memo = ReadFile(dir / "QLN.FPT");
  const std::string index = ReadFile(dir / "QLN.CDX");
  // The header length is in bytes 8 and 9 and the record length in bytes 10 and 11, both
  // little-endian; they are used to cut the file inside record 3.
  const std::size_t headerLength = std::uint8_t(table[8]) | std::uint8_t(table[9]) << 8;
  const std::size_t recordLength = std::uint8_t(table[10]) | std::uint8_t(table[11]) << 8;
  // Every QLN.* entry is removed, including set-aside copies and a folder (hence remove_all), and
  // then the saved files are written back, so each case starts from the same intact table.
  auto restore = [&] {
    for (const auto& name : FilesStartingWith(dir.Path(), "QLN.")) std::filesystem::remove_all(dir / name);
    std::ofstream(dir / "QLN.DBF", std::ios::binary) << table;
    std::ofstream(dir / "QLN.FPT", std::ios::binary) << memo;
    std::ofstream(dir / "QLN.CDX", std::ios::binary) << index;
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* problem;  // "" when the table opens without a question
    bool canOpenReadOnly;
    TableChoice choice;
  };
  // Header + 2 records + 30 bytes leaves record 3 with only 30 of its bytes. A table cut to 10
  // bytes cannot be offered read-only, and an index that is a folder raises no question at all.
  const std::vector<Case> cases = {
      {"cut short", [&] { std::filesystem::resize_file(dir / "QLN.DBF", 10); }, "QLN.DBF is cut short at 10 bytes",
       false, TableChoice::kStartNew},
      {"memo file missing", [&] { std::filesystem::remove(dir / "QLN.FPT"); }, "QLN.FPT is missing", true,
       TableChoice::kOpenReadOnly},
      {"record cut mid-way",
       [&] { std::filesystem::resize_file(dir / "QLN.DBF", headerLength + 2 * recordLength + 30); },
       "QLN.DBF ends in the middle of record 3 (30 of its", true, TableChoice::kOpenReadOnly},
      {"closing", [&] { std::filesystem::resize_file(dir / "QLN.DBF", 10); }, "QLN.DBF is cut short at 10 bytes",
       false, TableChoice::kClose},
      {"index is a folder",
       [&] {
         std::filesystem::remove(dir / "QLN.CDX");
         std::filesystem::create_directory(dir / "QLN.CDX");
       },
       "", false,
       TableChoice::kClose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    c.damage();
    // Kept so the files can later be checked as unchanged.
    const std::string damaged = ReadFile(dir / "QLN.DBF");
    std::vector<TableTrouble> asked;
    std::vector<std::string> told;
    bool started = false;
    {
      TFaxStore store(dir.Path());
      started = OpenTablesAtStart(
          store,
          [&](const TableTrouble& trouble) {
            asked.push_back(trouble);
            return c.choice;
          },
          [&](const std::string& text) { told.push_back(text); });
      // An empty problem means the store opens without asking.
      if (*c.problem == 0) {
        EXPECT_TRUE(asked.empty());
        ASSERT_TRUE(started);
        // The index is built again beside the folder, and the faxes show in its order.
        EXPECT_EQ(Subjects(store.FaxTable), (std::vector<std::string>{"c", "b", "a"}));
        EXPECT_TRUE(db::FileExists(dir / "QLN.CDX"));
        // The folder is moved aside under a name starting with QLN.CDX.damaged-.
        EXPECT_EQ(FilesStartingWith(dir.Path(), "QLN.CDX.damaged-").size(), 1u);
        continue;
      }
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].tableName, "QLN.DBF");
      EXPECT_EQ(asked[0].kind, "FAX datafile");
      EXPECT_NE(asked[0].problem.find(c.problem), std::string::npos) << asked[0].problem;
      EXPECT_EQ(asked[0].canOpenReadOnly, c.canOpenReadOnly);
      EXPECT_TRUE(told.empty());
      // Startup succeeds unless the choice was to close.
      EXPECT_EQ(started, c.choice != TableChoice::kClose);
      if (c.choice == TableChoice::kOpenReadOnly) {
        EXPECT_TRUE(store.FaxTable.ReadOnly);
        // Index 4 of "QLN.FPT is missing" is 'F', and all three records are whole. "QLN.DBF ends…"
        // has 'D' there, and only two whole records remain.
        EXPECT_EQ(Subjects(store.FaxTable).size(), c.problem[4] == 'F' ? 3u : 2u);
        // Appending to a read-only table throws.
        EXPECT_THROW(AddFax(store, "new", {2024, 2, 1}, "10:00", false), db::EDatabaseError);
        // Nor does the index rebuild touch it or its index.
        const std::string indexNow = ReadFile(dir / "QLN.CDX");
        ASSERT_FALSE(indexNow.empty());
        store.RebuildIndexes([](const std::string&) {});
        EXPECT_EQ(ReadFile(dir / "QLN.CDX"), indexNow);
      }
      if (c.choice == TableChoice::kStartNew) {
        // A new, empty table; the damaged one is beside it, whole.
        EXPECT_TRUE(store.FaxTable.IsEmpty());
        // The damaged table and its memo are moved aside with a .damaged- suffix, with their bytes
        // unchanged.
        const auto aside = FilesStartingWith(dir.Path(), "QLN.DBF.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadFile(dir / aside[0]), damaged);
        EXPECT_EQ(FilesStartingWith(dir.Path(), "QLN.FPT.damaged-").size(), 1u);
        // The received table still opens after a fresh fax table is started.
        EXPECT_TRUE(store.RecFaxTable.Active());
      }
      if (c.choice == TableChoice::kClose) {
        // Closing stops startup, so the received table is not opened.
        EXPECT_FALSE(store.RecFaxTable.Active());
      }
    }
    // Whatever was chosen, not a byte of the damaged table changed where it stood.
    if (c.choice != TableChoice::kStartNew) {
      EXPECT_EQ(ReadFile(dir / "QLN.DBF"), damaged);
    }
  }
  // The folder case is only written to the table log, never asked about.
  EXPECT_NE(ReadFile(dir / kTableLogName).find("QLN.CDX is a folder"), std::string::npos);
}

TEST_F(FaxTablesTest, AHundredPagesAreListedAndATwoDigitTableKeepsTheRow) {
  {
    TFaxStore store(dir.Path());
    ASSERT_TRUE(store.OpenRecFaxDBF());
    store.RecFaxTable.Append();
    // With the field as created here, 120 is stored whole.
    store.PutPageCount(store.RecFaxTable, 120);
    store.RecFaxTable.Post();
    EXPECT_EQ(store.RecFaxTable.FieldByName("PAGES").AsInteger(), 120);
  }
  // A table made when the field had two digits.
  for (const char* name : {"QLNREC.DBF", "QLNREC.CDX"}) std::filesystem::remove(dir / name);
  {
    db::XbEngine engine;
    db::TTable table(engine);
    db::TDataSource source(&table);
    db::TXBase xbase;
    xbase.SetDataSource(&source);
    ASSERT_TRUE(xbase.CreateNew(dir / "QLNREC.DBF", db::IndexDriver::kCdx, 6));
    for (auto [field, type, width] : {std::tuple{"DATEREC", 'D', 8}, {"TIMEREC", 'C', 5}, {"FROM", 'C', 20},
                                      {"PAGES", 'N', 2}, {"FAXFILE", 'C', 12}, {"NOTES", 'C', 60}}) {
      ASSERT_TRUE(xbase.CreateField(field, type, 0, width));
    }
    // Writes the table with the fields declared above.
    ASSERT_TRUE(xbase.CreateExec());
  }
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenRecFaxDBF());
  // 12 fits. 120 does not fit in two digits and is stored as 99, the largest value the field
  // holds; the row is kept and a line goes to the store's log.
  for (long pages : {12L, 120L}) {
    store.RecFaxTable.Append();
    store.RecFaxTable.FieldByName("FAXFILE").SetAsString("F" + std::to_string(pages) + ".APF");
    store.PutPageCount(store.RecFaxTable, pages);
    store.RecFaxTable.Post();
  }
  std::vector<long> pages;
  for (store.RecFaxTable.First(); !store.RecFaxTable.Eof(); store.RecFaxTable.Next())
    pages.push_back(store.RecFaxTable.FieldByName("PAGES").AsInteger());
  // Sorted, because the index order is not what is being checked.
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<long>{12, 99}));
  EXPECT_NE(ReadFile(store.LogPath()).find("QLNREC.DBF: a fax of 120 pages is listed with 99"), std::string::npos);
}

TEST_F(FaxTablesTest, AnUnreadableMemoIsAWarningInTheEditorAndStaysAsItIs) {
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  AddFax(store, "damaged", {2024, 1, 1}, "10:00", false);
  store.FaxTable.Edit();
  store.SaveRichText("{\\rtf1 the document}", "RTFDOC", store.FaxXBase);
  store.FaxTable.Post();
  // The memo file loses its end (a bad copy): the record points past it.
  std::filesystem::resize_file(dir / "QLN.FPT", 512);
  // Table bytes are saved so the record can later be shown to be unchanged.
  const std::string table = ReadFile(dir / "QLN.DBF");
  TRichEdit editor;
  store.LoadRichTextInto(editor, "RTFDOC", store.FaxXBase);
  // The editor shows a warning instead of an empty document.
  EXPECT_TRUE(editor.toPlainText().startsWith("This text cannot be read from the table:")) << editor.toPlainText().toStdString();
  // Nor is it sent as an empty page.
  int pages = 0;
  // Building the fax file throws instead of producing an empty page.
  EXPECT_THROW(CreateFaxFile(store, pages, nullptr, {}), db::EDatabaseError);
  // Accepted as it is: the record keeps its pointer to the memo.
  store.FaxTable.Edit();
  store.SaveRichTextFrom(editor, "RTFDOC", store.FaxXBase);
  store.FaxTable.Post();
  // Saving the warning unchanged writes nothing, so the table bytes are identical and the memo
  // pointer is kept.
  EXPECT_EQ(ReadFile(dir / "QLN.DBF"), table);
  // A text written in its place is stored.
  editor.LoadRtf("{\\rtf1 a new document}");
  store.FaxTable.Edit();
  store.SaveRichTextFrom(editor, "RTFDOC", store.FaxXBase);
  store.FaxTable.Post();
  EXPECT_NE(store.LoadRichText("RTFDOC", store.FaxXBase).find("a new document"), std::string::npos);
  // A successful save clears the earlier error.
  EXPECT_EQ(store.LastRichTextError, "");
}

TEST_F(FaxTablesTest, ADamagedCoverOrPhoneTableSaysWhyItDoesNotOpen) {
  // Each file is six bytes long, shorter than any table header.
  for (const char* name : {"QLNCOV.DBF", "QLNPB.DBF"}) std::ofstream(dir / name, std::ios::binary) << "\xF5short";
  TFaxStore store(dir.Path());
  QStringList told;
  QTimer watcher;
  // Each window shows a modal box; the timer reads its text and closes it so the call returns.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      told << box->text();
      box->close();
    }
  });
  watcher.start(5);
  ShowCoverSheets(store, nullptr);
  ShowPhoneBook(store, nullptr);
  // Each message names the table and the reason it did not open.
  EXPECT_EQ(told, (QStringList{"Unable to open QLNCOV.DBF: QLNCOV.DBF is cut short at 6 bytes",
                               "Unable to open QLNPB.DBF: QLNPB.DBF is cut short at 6 bytes"}));
}

TEST_F(FaxTablesTest, RebuildWindowShowsTheStepsAndClosesItself) {
  TFaxStore store(dir.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  ASSERT_TRUE(store.OpenRecFaxDBF());
  TRebuildInd window(store);
  QTimer::singleShot(10000, &window, &QDialog::reject);  // a bound, should the window not close
  // The window runs the rebuild steps and accepts itself when they are done.
  EXPECT_EQ(window.exec(), QDialog::Accepted);
  EXPECT_EQ(window.windowTitle(), "Rebuild Indexes");
  // The label keeps the last step's text.
  EXPECT_EQ(window.StatusLabel()->text(), "Rebuilding COVER file indexes");
  EXPECT_TRUE(store.FaxTable.Active());
  // The fax table stays open after the rebuild, while the cover table is left closed.
  EXPECT_FALSE(store.CoverTable.Active());
}

}  // namespace
}  // namespace quillon
