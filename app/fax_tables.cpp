/*
 * Owns the program's four xBase tables (sent faxes, received faxes, cover sheets and the phone
 * book) and creates, opens, reopens, repairs and rebuilds them in the data folder. Each table is
 * wired to a data source and an xBase object, and callers go through those. OpenTable is the
 * common path. It creates a missing table from its field list and opens it exclusively, then sets
 * the grid columns. It moves a damaged index aside and builds the tag again, then filters out
 * deleted records. Rich text memos pass through a temporary file. Problems that do not stop the
 * work are written to a time-stamped log line rather than thrown.
 */
#include "app/fax_tables.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "db/file_io.h"
#include "richtext/rich_edit.h"

namespace quillon {

using db::EDatabaseError;
using db::TTable;
using db::TXBase;

namespace {

// Four digits: a fax of a hundred pages or more is listed. Tables made with two keep them.
constexpr int kPagesWidth = 4;

// localtime_r fills a local struct instead of shared static storage. strftime returns 0 when the
// text does not fit 64 bytes, which would give an empty string.
std::string Now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

// "<path>.damaged-<yyyymmdd>-<hhmmss>", with "-2", "-3", ... when that is taken.
std::string AsideName(const std::string& path) {
  const std::string base = path + ".damaged-" + Now("%Y%m%d-%H%M%S");
  std::string name = base;
  std::error_code ignored;
  // Tries "-2", "-3" and so on until a name is free. The error_code overload makes a failed check
  // count as "not there" instead of throwing.
  for (int n = 2; std::filesystem::exists(name, ignored); ++n) name = base + "-" + std::to_string(n);
  return name;
}

}  // namespace

TFaxStore::TFaxStore(std::string appDir) : appDir_(std::move(appDir)) {
  // The trailing '/' lets every path below be built as appDir_ + name. An empty folder stays
  // empty, so the paths become relative to the working directory.
  if (!appDir_.empty() && appDir_.back() != '/') appDir_ += '/';
  XBaseEnv.SetDeleted(true);  // records with the deletion flag are hidden
  // A three-character calculated column, filled for each record by FaxTableCalcFields.
  FaxTable.AddCalcField("SentYesNo", db::TFieldType::ftString, 3);
  FaxTable.OnCalcFields = &TFaxStore::FaxTableCalcFields;
  FaxTable.IndexName = "DATESENT";
  RecFaxTable.IndexName = "DATETIME";
  // Each table feeds a data source and each xBase object works through that source; this wiring
  // has to exist before any Open.
  FaxSource.SetDataSet(&FaxTable);
  RecFaxSource.SetDataSet(&RecFaxTable);
  CoverSource.SetDataSet(&CoverTable);
  PhoneSource.SetDataSet(&PhoneTable);
  FaxXBase.SetDataSource(&FaxSource);
  RecFaxXBase.SetDataSource(&RecFaxSource);
  CoverXBase.SetDataSource(&CoverSource);
  PhoneXBase.SetDataSource(&PhoneSource);
}

TFaxStore::~TFaxStore() {
  // Each table is closed in turn, and a failure on one does not stop the others from closing.
  for (TTable* table : {&FaxTable, &RecFaxTable, &CoverTable, &PhoneTable}) {
    try {
      table->Close();
    } catch (const EDatabaseError&) {
      // Closing at the end: the indexes are rebuilt at the next open if they were not written.
    }
  }
}

const std::vector<TGridColumn>& TFaxStore::FaxGridColumns() {
  // Built once, on first use. A width of 0 keeps the field's own display width, because
  // ApplyColumns only sets positive widths.
  static const std::vector<TGridColumn> columns = {{"SentYesNo", "Sent", 3},     {"DATESENT", "Date Sent", 0},
                                                   {"TIMESENT", "Time Sent", 0}, {"RECIPIENT", "Recipient", 20},
                                                   {"PHONE", "Phone", 15},       {"PAGES", "Pages", 5},
                                                   {"SUBJECT", "Subject", 20},   {"LASTRESULT", "Last Attempt", 35}};
  return columns;
}

const std::vector<TGridColumn>& TFaxStore::RecFaxGridColumns() {
  static const std::vector<TGridColumn> columns = {{"DATEREC", "Date Rec'd", 0},
                                                   {"TIMEREC", "Time Rec'd", 0},
                                                   {"FROM", "From", 0},
                                                   {"PAGES", "Pages", 0},
                                                   {"NOTES", "Notes", 60}};
  return columns;
}

const std::vector<TGridColumn>& TFaxStore::CoverGridColumns() {
  static const std::vector<TGridColumn> columns = {{"DESCRIPT", "Description", 100}};
  return columns;
}

const std::vector<TGridColumn>& TFaxStore::PhoneGridColumns() {
  static const std::vector<TGridColumn> columns = {{"NAME", "Name", 31}, {"PHONE", "Fax #", 0}};
  return columns;
}

void TFaxStore::ApplyColumns(TTable& table, const std::vector<TGridColumn>& columns) {
  // Every field is hidden first, so only the listed ones show. A listed name that the table lacks
  // is skipped.
  for (const auto& field : table.Fields()) field->Visible = false;
  for (const auto& column : columns) {
    if (db::TField* field = table.FindField(column.field)) {
      field->Visible = true;
      field->DisplayLabel = column.caption;
      if (column.width > 0) field->DisplayWidth = column.width;
    }
  }
}

void TFaxStore::FaxTableCalcFields(TTable& table) {
  // "No " is padded to the three characters of the calculated field, the same width as "Yes".
  table.FieldByName("SentYesNo").SetAsString(table.FieldByName("SENT").AsBoolean() ? "Yes" : "No ");
}

void TFaxStore::PutPageCount(TTable& table, long pages) {
  db::TField& field = table.FieldByName("PAGES");
  // The limit comes from the PAGES width in the file's own header, so older narrower tables keep
  // their smaller limit. With width 2, most becomes 99, and a 120-page fax is stored as 99 with a
  // log line.
  const int width = table.Area().Header().fields[std::size_t(field.FieldNo)].width;
  long most = 1;
  for (int i = 0; i < width; ++i) most *= 10;
  --most;
  if (pages > most) {
    Log(table.TableName + ": a fax of " + std::to_string(pages) + " pages is listed with " + std::to_string(most) +
        ", the most its PAGES field holds");
    pages = most;
  }
  // A negative count is stored as 0.
  field.SetAsInteger(std::max(0L, pages));
}

void TFaxStore::Log(const std::string& line) const {
  // The log is opened in append mode for each line and closed at the end of this statement.
  std::ofstream(LogPath(), std::ios::app) << Now("%Y-%m-%d %H:%M:%S") << ' ' << line << '\n';
}

std::vector<std::string> TFaxStore::MoveTableAside(const std::string& tableName) {
  const std::string table = appDir_ + tableName;
  std::vector<std::pair<std::string, std::string>> moved;
  for (const char* ext : {".DBF", ".FPT", ".CDX"}) {
    const std::string from = db::ReplaceExtension(table, ext);
    std::error_code error;
    // symlink_status makes a dangling link count as present, so the link itself is moved. A status
    // error counts as absent, and that file is skipped.
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, error))) continue;
    const std::string to = AsideName(from);
    std::filesystem::rename(from, to, error);
    if (error) {
      // When one rename fails, the files already moved get their old names back before the
      // exception, so the table is not left half moved.
      for (const auto& [original, aside] : moved) std::filesystem::rename(aside, original, error);
      throw EDatabaseError(from + " could not be renamed: " + error.message());
    }
    moved.emplace_back(from, to);
  }
  std::vector<std::string> names;
  for (const auto& [original, aside] : moved) {
    // Lines are logged only after every rename has worked.
    Log(original + " was moved aside to " + aside);
    names.push_back(aside);
  }
  return names;
}

bool TFaxStore::CreateTable(TXBase& xbase, const char* name, int fieldCount,
                            const std::vector<std::tuple<const char*, char, int>>& fields) {
  try {
    // The field count is given to the engine before the fields are added. A false return at any
    // step, or an engine exception, gives false.
    if (!xbase.CreateNew(appDir_ + name, db::IndexDriver::kCdx, fieldCount)) return false;
    for (const auto& [field, type, width] : fields) {
      if (!xbase.CreateField(field, type, 0, width)) return false;
    }
    xbase.CreateExec();
  } catch (const EDatabaseError&) {
    return false;
  }
  // Success also requires that the table file really exists afterwards.
  return db::FileExists(appDir_ + name);
}

bool TFaxStore::MakeFaxDBF(TXBase& xbase) {
  // The types are the usual xBase ones: C text, L logical, D date, N number and M memo.
  return CreateTable(xbase, kFaxTableName, 11,
                     {{"SUBJECT", 'C', 50},
                      {"SENT", 'L', 1},
                      {"DATESENT", 'D', 8},
                      {"TIMESENT", 'C', 5},
                      {"RECIPIENT", 'C', 35},
                      {"PHONE", 'C', 25},
                      {"PAGES", 'N', kPagesWidth},
                      {"LASTRESULT", 'C', 100},
                      {"RTFCOVER", 'M', 10},
                      {"RTFDOC", 'M', 10}});
}

bool TFaxStore::MakeRecFaxDBF(TXBase& xbase) {
  return CreateTable(xbase, kRecFaxTableName, 6,
                     {{"DATEREC", 'D', 8},
                      {"TIMEREC", 'C', 5},
                      {"FROM", 'C', 20},
                      {"PAGES", 'N', kPagesWidth},
                      {"FAXFILE", 'C', 12},
                      {"NOTES", 'C', 60}});
}

bool TFaxStore::MakeCoverDBF(TXBase& xbase) {
  return CreateTable(xbase, kCoverTableName, 2, {{"DESCRIPT", 'C', 35}, {"COVER", 'M', 10}});
}

bool TFaxStore::MakePhoneDBF(TXBase& xbase) {
  return CreateTable(xbase, kPhoneTableName, 2, {{"NAME", 'C', 35}, {"PHONE", 'C', 25}});
}

std::string TFaxStore::IndexFileOf(const TTable& table) const {
  std::string name = table.TableName;
  // Swaps the last three characters for CDX, so "X.DBF" becomes "X.CDX"; a name shorter than three
  // characters is used as it is.
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "CDX");
  return appDir_ + name;
}

bool TFaxStore::OpenTable(TTable& table, TXBase& xbase, const char* name, bool closeFirst,
                          bool (TFaxStore::*make)(TXBase&), const char* tag, const char* key, bool descending,
                          const std::vector<TGridColumn>& columns) {
  table.DatabaseName = appDir_;
  table.TableName = name;
  table.Exclusive = true;
  // Cleared first, so that a successful open leaves it empty.
  LastOpenError.clear();
  // The make member is called only when the table file is missing.
  if (!db::FileExists(appDir_ + name) && !(this->*make)(xbase)) {
    LastOpenError = std::string(name) + " could not be created in " + appDir_;
    return false;
  }
  try {
    if (closeFirst) table.Close();
    table.Open();
  } catch (const EDatabaseError& e) {
    // The engine's own words name the file and what is wrong with it.
    LastOpenError = e.what();
    const std::string prefix = "Cannot open table " + appDir_ + name + ": ";
    // Removes the engine's leading "Cannot open table <path>: " so only its reason remains.
    if (LastOpenError.starts_with(prefix)) LastOpenError.erase(0, prefix.size());
    return false;
  }
  for (const auto& note : table.Area().Notes()) Log(note);
  try {
    ApplyColumns(table, columns);
    // An index file that could not be read (damaged, a folder, not ours) is moved aside, not
    // deleted, and built again beside it; so is a missing one.
    if (table.Area().StructuralIndexDamaged() && !table.ReadOnly) {
      std::error_code ignored;
      const std::string aside = AsideName(IndexFileOf(table));
      std::filesystem::rename(IndexFileOf(table), aside, ignored);
      Log(ignored ? IndexFileOf(table) + " could not be moved aside: " + ignored.message()
                  : IndexFileOf(table) + " was moved to " + aside + " and built again");
    }
    // The tag is built when the index file is missing (just moved aside, or never made) or does
    // not contain the tag (TagArea 0).
    if (!db::FileExists(IndexFileOf(table)) || xbase.TagArea(tag) == 0) {
      xbase.IndexTag("", tag, kNotDeleted, descending, 0, key);
    }
    // The fax table goes to its first record; the cover and phone tables take their tag as the
    // order; the received table gets neither here.
    if (&table == &FaxTable) {
      table.First();
    } else if (&table != &RecFaxTable) {
      xbase.SetOrder(xbase.TagArea(tag));
    }
    xbase.Query(kNotDeleted);
    // The grid hook is optional and is called only for the fax table.
    if (&table == &FaxTable && RefreshFaxGrid) RefreshFaxGrid();
  } catch (const EDatabaseError&) {
    // The table is open; what failed after that is not worth a failed start.
  }
  // The result is true once Open has worked, even if a later step threw.
  return true;
}

bool TFaxStore::OpenFaxDBF() {
  // DTOS gives the date as yyyymmdd text, so the key sorts by date and then time; descending puts
  // the newest first.
  return OpenTable(FaxTable, FaxXBase, kFaxTableName, true, &TFaxStore::MakeFaxDBF, "DATESENT",
                   "DTOS(DATESENT)+TIMESENT", true, FaxGridColumns());
}

bool TFaxStore::OpenRecFaxDBF() {
  return OpenTable(RecFaxTable, RecFaxXBase, kRecFaxTableName, true, &TFaxStore::MakeRecFaxDBF, "DATETIME",
                   "DTOS(DATEREC)+TIMEREC", true, RecFaxGridColumns());
}

bool TFaxStore::OpenCoverDBF() {
  // The cover and phone tables are not closed before opening, unlike the two fax tables.
  return OpenTable(CoverTable, CoverXBase, kCoverTableName, false, &TFaxStore::MakeCoverDBF, "DESCRIPT", "DESCRIPT",
                   false, CoverGridColumns());
}

bool TFaxStore::OpenPhoneDBF(TTable& table, TXBase& xbase) {
  return OpenTable(table, xbase, kPhoneTableName, false, &TFaxStore::MakePhoneDBF, "NAME", "NAME", false,
                   PhoneGridColumns());
}

std::string TFaxStore::LoadRichText(const std::string& memoField, TXBase& xbase) {
  const std::string path = appDir_ + kRichTextTempName;
  LastRichTextError.clear();
  try {
    // A false return gives empty text with no error, and the editor then loads it as an empty
    // memo.
    if (!xbase.BlobToFile(memoField, path)) return {};
  } catch (const EDatabaseError& e) {
    LastRichTextError = e.what();
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::string rtf((std::istreambuf_iterator<char>(in)), {});
  in.close();
  std::error_code ignored;
  // The temporary file is removed after it is read; a failed removal is ignored. Saving uses the
  // same name.
  std::filesystem::remove(path, ignored);
  return rtf;
}

void TFaxStore::SaveRichText(const std::string& rtf, const std::string& memoField, TXBase& xbase) {
  const std::string path = appDir_ + kRichTextTempName;
  {
    // The inner block closes the stream before Replace reads the file, so every byte has been
    // written by then.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(rtf.data(), std::streamsize(rtf.size()));
    if (!out) throw EDatabaseError("Cannot write " + path);
  }
  xbase.Replace(memoField, TXBase::kReplaceMemoFile, path);
}

namespace {

constexpr const char* kUnreadableProperty = "quillonUnreadableMemo";

}  // namespace

void TFaxStore::LoadRichTextInto(TRichEdit& editor, const std::string& memoField, TXBase& xbase) {
  const std::string rtf = LoadRichText(memoField, xbase);
  if (LastRichTextError.empty()) {
    editor.LoadRtf(rtf);
    // An invalid QVariant clears any earlier warning, so the next save writes the editor's text.
    editor.setProperty(kUnreadableProperty, QVariant());
    return;
  }
  editor.LoadRtf("This text cannot be read from the table: " + LastRichTextError +
                 ".\n\nIt stays in the table as it is unless you replace this warning with a new text.");
  // The warning's plain text is stored, so that SaveRichTextFrom can tell whether the user changed
  // it.
  editor.setProperty(kUnreadableProperty, editor.toPlainText());
}

void TFaxStore::SaveRichTextFrom(const TRichEdit& editor, const std::string& memoField, TXBase& xbase) {
  const QVariant warning = editor.property(kUnreadableProperty);
  // If the warning is still there unchanged, the memo is kept as it is; any edit replaces the memo
  // with the editor's text.
  if (warning.isValid() && warning.toString() == editor.toPlainText()) {
    Log(xbase.DataSource()->DataSet()->TableName + ": the unreadable " + memoField + " of record " +
        std::to_string(xbase.RecNo()) + " was left as it is");
    return;
  }
  SaveRichText(editor.SaveRtf(), memoField, xbase);
}

void TFaxStore::CloseAndOpen(TTable& table, TXBase& xbase) {
  // Post writes any pending edit before the close, so the edit is not lost.
  table.Post();
  // 0 is remembered when the table is not active.
  const std::uint32_t recno = table.Active() ? xbase.RecNo() : 0;
  // Bound controls are disabled so they do not redraw while the table is closed.
  table.DisableControls();
  try {
    table.Close();
    Pump();
    table.Open();
    xbase.Query(kNotDeleted);
    try {
      // A record that cannot be found again is ignored, and the position stays wherever Query left
      // it.
      xbase.Go(recno);
    } catch (const EDatabaseError&) {
    }
  } catch (...) {
    // Controls are enabled again before the exception goes on, so a failure never leaves them
    // disabled.
    table.EnableControls();
    throw;
  }
  table.EnableControls();
}

void TFaxStore::FaxTableCloseAndOpen() {
  CloseAndOpen(FaxTable, FaxXBase);
  // Column visibility and labels are set again after the reopen, as OpenTable does after its open.
  ApplyColumns(FaxTable, FaxGridColumns());
}

void TFaxStore::RecTableCloseAndOpen() {
  CloseAndOpen(RecFaxTable, RecFaxXBase);
  ApplyColumns(RecFaxTable, RecFaxGridColumns());
}

void TFaxStore::RebuildOne(TTable& table, TXBase& xbase, const std::function<void(const std::string&)>& status,
                           const char* removing, const char* rebuilding, const char* tag, const char* key,
                           bool descending, bool statusBeforeDelete) {
  // A table opened read-only because it is damaged is left exactly as it is, index and all.
  if (table.ReadOnly) {
    Log(table.TableName + " is open read-only: it was neither packed nor reindexed");
    return;
  }
  auto say = [&](const char* text) {
    status(text);
    Pump();
  };
  // This flag only decides whether the "removing" message is shown before or after the index file
  // is deleted.
  if (statusBeforeDelete) say(removing);
  // The indexes are closed before their file is deleted.
  xbase.CloseIndexes();
  std::error_code ignored;
  std::filesystem::remove(IndexFileOf(table), ignored);
  if (!statusBeforeDelete) say(removing);
  try {
    // A failed pack is tried once more; a second failure is let go.
    xbase.Pack();
  } catch (const EDatabaseError&) {
    try {
      xbase.Pack();
    } catch (const EDatabaseError&) {
      // A second failure leaves the deleted records for the next rebuild.
    }
  }
  say(rebuilding);
  // The tag is built from scratch, because its file was deleted above, and becomes the table's
  // order.
  xbase.SetOrder(xbase.IndexTag("", tag, kNotDeleted, descending, 0, key));
}

void TFaxStore::RebuildIndexes(const std::function<void(const std::string&)>& status) {
  try {
    // The fax and received tables are used as they are open. The phone and cover tables are opened
    // here and closed again afterwards.
    RebuildOne(FaxTable, FaxXBase, status, "Removing FAX file records marked for deletion",
               "Rebuilding FAX file indexes", "DATESENT", "datesent", true, true);
    RebuildOne(RecFaxTable, RecFaxXBase, status, "Removing Received FAX records marked for deletion",
               "Rebuilding Received FAX indexes", "DATETIME", "DTOS(DATEREC)+TIMEREC", true, false);
    if (OpenPhoneDBF(PhoneTable, PhoneXBase)) {
      RebuildOne(PhoneTable, PhoneXBase, status, "Removing PHONE file records marked for deletion",
                 "Rebuilding PHONE file indexes", "NAME", "NAME", false, false);
      PhoneTable.Close();
    }
    // If the cover table cannot be opened, only its rebuild is skipped.
    if (!OpenCoverDBF()) return;
    RebuildOne(CoverTable, CoverXBase, status, "Removing COVER file records marked for deletion",
               "Rebuilding COVER file indexes", "DESCRIPT", "DESCRIPT", false, false);
    CoverTable.Close();
  } catch (const EDatabaseError&) {
    // However the steps end, the window closes; the next open rebuilds what is missing.
  }
}

}  // namespace quillon
