// The four tables of the program's folder (the faxes, the received faxes, the cover sheets and
// the phone book), each with its table access components: how they are laid out, created,
// opened, closed and reindexed, and how rich text travels between a memo and an editor.
#pragma once

#include <functional>
#include <string>

#include "db/table.h"
#include "db/xbase.h"

namespace quillon {

inline constexpr const char* kFaxTableName = "QLN.DBF";
inline constexpr const char* kRecFaxTableName = "QLNREC.DBF";
inline constexpr const char* kCoverTableName = "QLNCOV.DBF";
inline constexpr const char* kPhoneTableName = "QLNPB.DBF";
inline constexpr const char* kNotDeleted = ".not. deleted()";
inline constexpr const char* kRichTextTempName = "Eraseme.rtf";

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

  // The current record's memo as RTF text, through the temporary file; "" when the memo is
  // empty. Raises EDatabaseError when it cannot be read.
  std::string LoadRichText(const std::string& memoField, db::TXBase& xbase);
  // Stores RTF text in the current record's memo through the temporary file, which stays.
  void SaveRichText(const std::string& rtf, const std::string& memoField, db::TXBase& xbase);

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
