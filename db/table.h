// The table access layer: a data set (TTable) with one field object per column, reached by
// grids and windows through a TDataSource, whose every cursor operation goes to a work area
// of the table engine.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/xb_engine.h"

namespace quillon::db {

// Codes of the data-set framework that the layer reports.
inline constexpr int kErrWorkAreaNotOpen = 9990;
inline constexpr int kErrValueDoesNotFit = 10019;
inline constexpr int kErrRecordLocked = 10245;
inline constexpr int kErrOpenFailed = 11011;
inline constexpr int kMoveBeforeFirst = 8705;  // 0x2201
inline constexpr int kMovePastLast = 8706;     // 0x2202
inline constexpr int kMoveLostRecord = 8709;   // 0x2205
inline constexpr const char* kNotSupportedText = "This function not supported by the xBase table layer : ";

class EDatabaseError : public std::runtime_error {
 public:
  EDatabaseError(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

enum class TFieldType { ftString, ftBoolean, ftDate, ftSmallint, ftFloat, ftMemo };
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };
enum class TTableType { ttDefault, ttParadox, ttDBase, ttASCII, ttSXNTX, ttSXFOX, ttSXNSX };
enum class TDataEvent { deDataSetChange, deRecordChange, deDataSetScroll, deUpdateState };
enum class TGetMode { gmCurrent, gmNext, gmPrior };

// The field class and buffer size for an engine field (the field mapping table).
struct FieldMapping {
  TFieldType type;
  int size;
};
// Throws EDatabaseError "Invalid Field Type" for a letter the layer has no class for.
FieldMapping MapFieldType(char letter, int width, int decimals, bool variable);

// Value formatting into the record layout; EDatabaseError 10019 when the value cannot fit.
std::string FormatNumberField(double value, int width, int decimals);
std::string FormatIntegerField(long value, int width);
// The driver for a table: from the table type, or for ttDefault from the first byte of a
// ".DBF" file and the index files beside it.
IndexDriver DriverForTable(const std::string& path, TTableType type);
// The alias for a table file: the base name cut to 8 characters with "~", "-" and blanks made
// "_", then "_1", "_2", ... while the engine has that alias open.
std::string AliasFor(const std::string& fileName, const XbEngine& engine);

class TTable;
class TDataSource;

class TField {
 public:
  TField(TTable& table, std::string name, TFieldType type, int size, int fieldNo);
  virtual ~TField() = default;

  std::string FieldName;
  TFieldType DataType;
  int Size;
  std::string DisplayLabel;  // the grid's caption; the field name when empty
  int DisplayWidth;          // in characters
  bool Visible = true;
  bool Calculated = false;
  int FieldNo;  // the engine's field index, -1 for a calculated field

  bool IsNull() const;
  std::string AsString() const;  // UTF-8; trailing blanks of character fields removed
  bool AsBoolean() const;
  long AsInteger() const;
  double AsFloat() const;
  int AsDate() const;  // day count (693594 = 30 December 1899), 0 for none
  void SetAsString(const std::string& value);
  void SetAsBoolean(bool value);
  void SetAsInteger(long value);
  void SetAsFloat(double value);
  void SetAsDate(int days);
  void SetDateString(const std::string& text);  // in the program's short date format
  void Clear();
  // The text a grid shows: dates in the short date format, numbers as they read.
  std::string DisplayText() const;
  std::string Caption() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }

 protected:
  TTable& table_;
};

class TStringField : public TField {
  using TField::TField;
};
class TBooleanField : public TField {
  using TField::TField;
};
class TDateField : public TField {
  using TField::TField;
};
class TSmallintField : public TField {
  using TField::TField;
};
class TFloatField : public TField {
  using TField::TField;
};
class TMemoField : public TField {
  using TField::TField;
};

// Hears about a data set through a data source.
class TDataLink {
 public:
  virtual ~TDataLink();
  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  virtual void ActiveChanged(bool /*active*/) {}
  virtual void DataEvent(TDataEvent /*event*/) {}

 private:
  TDataSource* source_ = nullptr;
};

class TDataSource {
 public:
  TDataSource() = default;
  explicit TDataSource(TTable* table) { SetDataSet(table); }
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TTable* DataSet() const { return table_; }
  void SetDataSet(TTable* table);

 private:
  friend class TDataLink;
  friend class TTable;
  void Broadcast(TDataEvent event);
  void BroadcastActive(bool active);
  TTable* table_ = nullptr;
  std::vector<TDataLink*> links_;
};

class TTable {
 public:
  explicit TTable(XbEngine& engine = db::Engine());
  ~TTable();
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  // Published properties.
  std::string DatabaseName;  // the folder
  std::string TableName;     // file name with extension
  bool Exclusive = false;
  bool ReadOnly = false;
  TTableType TableType = TTableType::ttDefault;
  std::string IndexName;
  std::vector<std::string> IndexFiles;
  std::function<void(TTable&)> OnCalcFields;

  // A calculated field, defined before the table opens.
  TField& AddCalcField(const std::string& name, TFieldType type, int size);

  void Open();
  void Close();
  bool Active() const { return area_ != 0; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return state_; }

  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);  // returns the distance moved
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty();
  std::uint32_t RecNo() const;  // the engine's record number; count + 1 when none
  std::uint32_t RecordCount();  // visible records
  void Refresh();
  // The current record's check after a refresh: 0, or kMoveLostRecord when the record no
  // longer belongs to the visible set.
  int CheckCurrentRecord();
  // One step of the engine's record pointer, with the framework's outcome: 0, kMoveBeforeFirst
  // (the engine is put back on the first record), kMovePastLast (the engine stays past the last
  // record) or, for gmCurrent, kMoveLostRecord. Leaves the data set's buffers alone.
  int GetRecord(TGetMode mode);
  // Moves to a record by number; false when there is no such record.
  bool GoToRecord(std::uint32_t recno);

  void Edit();
  void Append();
  void Insert() { Append(); }
  void Post();
  void Cancel();
  void Delete();

  TField* FindField(const std::string& name);
  TField& FieldByName(const std::string& name);  // "Field 'NAME' not found" when absent
  const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }
  int FieldCount() const { return int(fields_.size()); }

  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // Operations of data sets that this layer does not offer.
  bool Locate(const std::string& fields, const std::string& values);
  void SetRange(const std::vector<std::string>& start, const std::vector<std::string>& end);
  bool FindKey(const std::vector<std::string>& values);

  // The display texts of every field (calculated ones included) of a record, without moving
  // the cursor; empty when there is no such record. For grids.
  std::vector<std::string> RowTexts(std::uint32_t recno);
  // The record numbers in the current order from the current... first record on; at most max.
  std::vector<std::uint32_t> RecordsInOrder(std::uint32_t afterRecno, std::size_t max);

  // Layer internals that TXBase uses.
  XbEngine& Engine() const { return engine_; }
  int WorkAreaNumber() const { return area_; }
  WorkArea& Area() const;  // throws 9990 when closed
  IndexDriver Driver() const { return driver_; }
  std::string Alias() const;
  void Resync();  // brings buffers and position from the engine's record pointer
  void NotifyDataSetChange();
  std::vector<std::uint8_t>& Buffer() { return buffer_; }
  const std::vector<std::uint8_t>& Buffer() const { return buffer_; }
  std::string MemoValue(int fieldNo) const;
  void SetMemoValue(int fieldNo, std::string value);
  const std::string& CalcValue(const TField& field) const;
  void SetCalcValue(const TField& field, std::string value);
  void MarkModified() { modified_ = true; }
  void RequireEditing(const TField& field) const;

  // Data sources that show this table.
  void Attach(TDataSource* source);
  void Detach(TDataSource* source);

 private:
  void LoadFromEngine();
  void CalculateFields();
  void Notify(TDataEvent event);
  void CheckActive() const;
  [[noreturn]] void NotSupported(const std::string& operation) const;

  XbEngine& engine_;
  int area_ = 0;
  IndexDriver driver_ = IndexDriver::kCdx;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<std::unique_ptr<TField>> calcDefs_;
  std::vector<std::uint8_t> buffer_;
  mutable std::map<int, std::string> memos_;  // memo values read or set for the current record
  std::map<int, bool> memoChanged_;
  std::map<std::string, std::string> calcValues_;
  bool modified_ = false;
  bool bof_ = true, eof_ = true;
  int disableCount_ = 0;
  bool changedWhileDisabled_ = false;
  std::vector<TDataSource*> sources_;
};

}  // namespace quillon::db
