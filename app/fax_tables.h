// The four tables of the program's folder (the faxes, the received faxes, the cover sheets and
// the phone book), each with its table access components: how they are laid out, created,
// opened, closed and reindexed, and how rich text travels between a memo and an editor.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/table.h"
#include "db/xbase.h"

namespace quillon {

class TRichEdit;

inline constexpr const char* kFaxTableName = "QLN.DBF";
inline constexpr const char* kRecFaxTableName = "QLNREC.DBF";
inline constexpr const char* kCoverTableName = "QLNCOV.DBF";
inline constexpr const char* kPhoneTableName = "QLNPB.DBF";
inline constexpr const char* kNotDeleted = ".not. deleted()";
inline constexpr const char* kRichTextTempName = "Eraseme.rtf";
inline constexpr const char* kTableLogName = "QLNTABLE.LOG";

// One grid column: the field, its caption and display width (0 = the field's own width).
struct TGridColumn {
  const char* field;
  const char* caption;
  int width;
};

class TFaxStore {
 public:
  // The tables live in appDir (ending in "/").
  explicit TFaxStore(std::string appDir);
  ~TFaxStore();
  TFaxStore(const TFaxStore&) = delete;
  TFaxStore& operator=(const TFaxStore&) = delete;

  const std::string& AppDir() const { return appDir_; }

  db::TXBaseEnv XBaseEnv;
  db::TTable FaxTable, RecFaxTable, CoverTable, PhoneTable;
  db::TDataSource FaxSource, RecFaxSource, CoverSource, PhoneSource;
  db::TXBase FaxXBase, RecFaxXBase, CoverXBase, PhoneXBase;

  // Hooks of the window that owns the tables: the fax grid's refresh, and the processing of
  // pending messages between long steps.
  std::function<void()> RefreshFaxGrid;
  std::function<void()> ProcessMessages;

  // Why the last open of a table failed ("QLN.FPT is missing"); "" after one that succeeded.
  std::string LastOpenError;

  bool OpenFaxDBF();
  bool OpenRecFaxDBF();
  bool OpenCoverDBF();
  // Opens a phone book table: the store's own, or a phone book window's.
  bool OpenPhoneDBF(db::TTable& table, db::TXBase& xbase);

  bool MakeFaxDBF(db::TXBase& xbase);
  bool MakeRecFaxDBF(db::TXBase& xbase);
  bool MakeCoverDBF(db::TXBase& xbase);
  bool MakePhoneDBF(db::TXBase& xbase);

  static void FaxTableCalcFields(db::TTable& table);

  // Stores a page count in a table's PAGES field. A count the field cannot hold (a table made
  // when the field had two digits) is stored as the largest it holds and noted in the log:
  // the row is never lost over it.
  void PutPageCount(db::TTable& table, long pages);
  // Appends a line, with the date and time, to the tables' log in the program's folder.
  void Log(const std::string& line) const;
  std::string LogPath() const { return appDir_ + kTableLogName; }
  // Renames a table's files (table, memo and index) to "<name>.damaged-<date>-<time>" in the
  // same folder, so that a new table can be made in their place; returns the new names of the
  // files there were. Throws EDatabaseError when one cannot be renamed (the others are back then).
  std::vector<std::string> MoveTableAside(const std::string& tableName);

  // The current record's memo as RTF text, through the temporary file; "" when the memo
  // cannot be copied (an empty memo among others).
  std::string LoadRichText(const std::string& memoField, db::TXBase& xbase);
  // Stores RTF text in the current record's memo through the temporary file, which stays.
  void SaveRichText(const std::string& rtf, const std::string& memoField, db::TXBase& xbase);
  // Why the last LoadRichText gave "" for a memo that is there but cannot be read (a damaged
  // memo file); "" when it read or the memo is empty.
  std::string LastRichTextError;

  // An editor's side of the two: a memo that cannot be read is not shown as an empty text
  // (which Accept would store over it) but as a warning, and the warning left as it is is
  // not stored: the memo stays.
  void LoadRichTextInto(TRichEdit& editor, const std::string& memoField, db::TXBase& xbase);
  void SaveRichTextFrom(const TRichEdit& editor, const std::string& memoField, db::TXBase& xbase);

  void FaxTableCloseAndOpen();
  void RecTableCloseAndOpen();

  // The index rebuild's steps; each step's text goes to status. The phone book and cover
  // tables are closed afterwards.
  void RebuildIndexes(const std::function<void(const std::string&)>& status);

  // The grid columns in their order, and the captions, widths and hidden columns set on the
  // fields of an open table.
  static const std::vector<TGridColumn>& FaxGridColumns();
  static const std::vector<TGridColumn>& RecFaxGridColumns();
  static const std::vector<TGridColumn>& CoverGridColumns();
  static const std::vector<TGridColumn>& PhoneGridColumns();
  static void ApplyColumns(db::TTable& table, const std::vector<TGridColumn>& columns);

 private:
  bool OpenTable(db::TTable& table, db::TXBase& xbase, const char* name, bool closeFirst,
                 bool (TFaxStore::*make)(db::TXBase&), const char* tag, const char* key, bool descending,
                 const std::vector<TGridColumn>& columns);
  bool CreateTable(db::TXBase& xbase, const char* name, int fieldCount,
                   const std::vector<std::tuple<const char*, char, int>>& fields);
  void CloseAndOpen(db::TTable& table, db::TXBase& xbase);
  void Pump() const {
    if (ProcessMessages) ProcessMessages();
  }
  std::string IndexFileOf(const db::TTable& table) const;
  void RebuildOne(db::TTable& table, db::TXBase& xbase, const std::function<void(const std::string&)>& status,
                  const char* removing, const char* rebuilding, const char* tag, const char* key, bool descending,
                  bool statusBeforeDelete);

  std::string appDir_;
};

}  // namespace quillon
