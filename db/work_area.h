// One open table: its DBF and FPT files, its index files, its filter and its record pointer.
//
// Data safety: every write is on the disk before the call returns. A memo is appended and
// synced before the record that points at it is written; an appended record and the end mark
// are synced before the header's record count is raised; the index files are marked as being
// changed before the first write of a session and written back clean when the table closes
// (or at once after every write while the table is shared), so an index that a crash left
// behind is recognised and rebuilt at the next open.
//
// The calls report failures by throwing DbError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/dbf_format.h"
#include "db/file_io.h"
#include "db/index_file.h"
#include "db/memo_file.h"
#include "db/xbase_expr.h"

namespace quillon::db {

enum class OpenMode { kShared = 0, kReadOnly = 1, kExclusive = 2 };

// The engine-wide options that reach every area.
struct EngineSettings {
  bool deleted = false;  // records with the deletion flag are passed over by every move
  bool exact = false;
  bool softSeek = false;
  int lockTimeoutSeconds = 1;
  int memoBlockSize = 64;
};

class WorkArea {
 public:
  // Opens the table; its own compound index (same base name, ".CDX") is opened with it when
  // present and readable. Throws DbError: kLocked when another program's open conflicts.
  static std::unique_ptr<WorkArea> Open(const std::string& path, const std::string& alias, OpenMode mode,
                                        const EngineSettings& settings);
  // Writes a new empty table (and its memo file when a field is a memo); fails if it exists.
  static void Create(const std::string& path, const std::vector<FieldDesc>& fields, int memoBlockSize);

  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // Writes back the indexes and releases the files. Errors are thrown; the area is closed anyway.
  void Close();

  const std::string& Path() const { return path_; }
  const std::string& Alias() const { return alias_; }
  OpenMode Mode() const { return mode_; }
  const DbfHeader& Header() const { return header_; }
  int FindField(std::string_view name) const { return header_.FindField(name); }
  // Whether the structural index was present but unreadable and left closed.
  bool StructuralIndexDamaged() const { return structuralDamaged_; }
  // What the open found wrong with the files and what it did about it, one sentence each
  // naming the file ("QLN.DBF counts 3 records but holds 5: the 2 after the count were
  // recovered"); empty for sound files.
  const std::vector<std::string>& Notes() const { return notes_; }
  // Set when bytes after the last record cannot be read as records (a record cut in the
  // middle, something another program left): they are kept as they are, so no record can be
  // appended over them and the table cannot be packed. The text says what is there.
  const std::string& AppendBlocked() const { return appendBlocked_; }
  std::string StructuralIndexPath() const;

  // Cursor.
  std::uint32_t RecCount();
  std::uint32_t RecNo() const { return recno_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool Deleted() const { return !eof_ && record_[0] == kDeletedFlag; }
  void GoTop();
  void GoBottom();
  void Skip(long count);
  void Go(std::uint32_t recno);
  // Reads the current record again from the disk.
  void Refresh();
  // The record pointer with its end flags, to be put back after a look elsewhere.
  struct Cursor {
    std::uint32_t recno = 0;
    bool bof = true, eof = true;
  };
  Cursor SaveCursor() const { return {recno_, bof_, eof_}; }
  void RestoreCursor(const Cursor& cursor);

  // The current record (a blank record past the end).
  const std::vector<std::uint8_t>& Record() const { return record_; }
  // Reads any record without moving; false when the number is outside the table.
  bool ReadRecord(std::uint32_t recno, std::vector<std::uint8_t>& out);
  std::string GetString(int field) const;  // as stored, blanks included
  std::string GetTrimString(int field) const;
  bool GetLogical(int field) const;
  int GetDate(int field) const;  // day count, 0 for a blank date
  std::uint32_t MemoBlock(int field, const std::uint8_t* record) const;
  std::string GetMemo(int field);
  std::string MemoOf(int field, const std::vector<std::uint8_t>& record);
  // Writes the current record's memo to a file; false when the memo is empty.
  bool BlobToFile(int field, const std::string& filePath);

  // Writing.
  void PutRecord(const std::vector<std::uint8_t>& record);  // the whole current record
  void AppendBlank();
  void AppendRecord(const std::vector<std::uint8_t>& record);
  // Stores text in a field of the current record, blank-padded or cut to its width.
  void Replace(int field, std::string_view text);
  void ReplaceMemo(int field, std::string_view data);
  void ReplaceMemoFromFile(int field, const std::string& filePath);
  // Stores memos (one per memo field given) and the record together, as one posting.
  void PutRecordWithMemos(std::vector<std::uint8_t> record, const std::vector<std::pair<int, std::string>>& memos,
                          bool append);
  void Delete();
  void Recall();
  // Drops the deleted records, compacts the memo file and rebuilds the open indexes.
  // Needs the exclusive open.
  void Pack();
  // Writes the indexes back now.
  void Commit();

  // Indexes. Orders count the tags of every open index file in turn, from 1; 0 is the
  // natural order.
  int IndexTag(const std::string& file, const std::string& tag, const std::string& key, const std::string& condition,
               bool descending);
  int IndexOpen(const std::string& file);
  void CloseIndexes();
  int TagCount() const;
  int TagArea(const std::string& tag) const;
  std::string TagName(int order) const;
  int SetOrder(int order);  // returns the previous order; an order beyond the tags is ignored
  int IndexOrd() const { return order_; }
  void Reindex();
  const Tag* CurrentTag() const;

  // Filter.
  std::uint32_t Query(const std::string& condition);
  std::uint32_t QueryRecCount();
  const std::string& FilterText() const { return filter_.Text(); }

  // Record locks between programs sharing the table.
  bool Rlock(std::uint32_t recno);
  void Unlock(std::uint32_t recno);
  void UnlockAll();
  void SetTurboRead(bool on) { turboRead_ = on; }
  bool TurboRead() const { return turboRead_; }

 private:
  class WriteScope;

  WorkArea(const EngineSettings& settings) : settings_(settings) {}
  void LoadHeader();
  void FitCountToFile(std::uint32_t counted, bool atOpen);
  void CheckMemoPointers();
  void RecoverInterruptedPack();
  void OpenStructuralIndex();
  void LoadIndexFile(const std::string& file, bool structural);
  void RebuildEntries(IndexFile& file);
  void SaveIndexes();
  void MarkIndexesDirty();
  void SyncWithDisk();
  void RequireWritable() const;
  EvalContext Context(const std::uint8_t* record, std::uint32_t recno) const;
  bool Visible(std::uint32_t recno, const std::vector<std::uint8_t>& record) const;
  void Position(std::uint32_t recno);
  void PositionEof();
  std::uint32_t Edge(bool top);
  void GoEdge(bool top);
  std::uint32_t Step(int direction);
  void WriteRecordAt(std::uint32_t recno, const std::vector<std::uint8_t>& record);
  void AppendAt(const std::vector<std::uint8_t>& record);
  void UpdateIndexes(std::uint32_t recno, const std::vector<std::uint8_t>* before,
                     const std::vector<std::uint8_t>* after);
  void SetMemoPointer(std::vector<std::uint8_t>& record, int field, std::uint32_t block) const;
  void ForEachRecord(const std::function<void(std::uint32_t, const std::uint8_t*)>& visit);
  std::pair<IndexFile*, Tag*> TagAt(int order);
  void RequireField(int field) const;

  const EngineSettings& settings_;
  std::string path_;
  std::string alias_;
  OpenMode mode_ = OpenMode::kShared;
  File dbf_;
  MemoFile memo_;
  DbfHeader header_;
  std::vector<IndexFile> indexes_;
  bool structuralDamaged_ = false;
  std::vector<std::string> notes_;
  std::string appendBlocked_;
  bool dirtyMarked_ = false;
  int order_ = 0;
  Expression filter_;
  std::uint32_t recno_ = 0;
  bool bof_ = true;
  bool eof_ = true;
  std::vector<std::uint8_t> record_;
  std::set<std::uint32_t> locks_;
  bool turboRead_ = false;
};

}  // namespace quillon::db
