/*
 * Presents one engine work area as a data set: TTable opens the area, builds TField objects from
 * the table header, copies the current record into buffer_, and keeps a state (inactive, browse,
 * edit, insert, calc fields) that decides which writes are allowed. Field getters and setters read
 * and write buffer_ and a per-record memo cache; Post hands the buffer and changed memos to the
 * work area, and every move or post reloads the buffer through LoadFromEngine. Changes reach
 * attached TDataSource objects, which forward events to their TDataLinks. Engine DbErrors become
 * EDatabaseError at each call into the engine.
 */
#include "db/table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/db_error.h"
#include "db/file_io.h"
#include "db/xbase.h"

namespace quillon::db {

namespace {

// toupper is given an unsigned char value because passing a negative char is undefined.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strips trailing spaces and NUL bytes, both of which pad record fields.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Reads a number as it stands in a record, always with "." as the decimal point.
double ReadNumber(const std::string& text) {
  // Takes an optional sign, digits and at most one '.', stopping at the first other character: "
  // -12.5 " gives 12, then 0.5 from scale 10, then -12.5; "1e5" gives 1; text with no digits gives
  // 0.
  std::string s = TrimRight(text);
  const auto start = s.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  s = s.substr(start);
  double value = 0, scale = 0;
  bool negative = false, any = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        value += (c - '0') / scale;
        scale *= 10;
      }
    } else if (c == '.' && scale == 0) {
      scale = 10;
    } else {
      break;
    }
  }
  if (!any) return 0;
  return negative ? -value : value;
}

// The boundary between the engine and the table layer: the engine's errors leave as the table
// layer's database error, which is what the application catches. Called from a handler.
[[noreturn]] void RethrowAsDatabaseError() {
  // Only DbError is converted, a locked error becoming kErrRecordLocked and every other kind code
  // 0; any other exception passes through unchanged.
  try {
    throw;
  } catch (const DbError& e) {
    throw EDatabaseError(e.what(), e.Kind() == DbErrorKind::kLocked ? kErrRecordLocked : 0);
  }
}

// Runs engine work at that boundary.
template <typename F>
decltype(auto) AtBoundary(F&& work) {
  // decltype(auto) keeps the lambda's return type, so value-returning work passes its result
  // through.
  try {
    return work();
  } catch (const DbError&) {
    RethrowAsDatabaseError();
  }
}

}  // namespace

// The type letter is matched in any case. Character fields report width + 1 as size, which Open
// takes back off. A number with no decimals and width under 5 holds at most four characters, such
// as "9999" or "-999", and maps to a smallint; other numbers map to float.
FieldMapping MapFieldType(char letter, int width, int decimals, bool variable) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'C':
      return variable ? FieldMapping{TFieldType::ftString, 254} : FieldMapping{TFieldType::ftString, width + 1};
    case 'D':
      return {TFieldType::ftDate, 4};
    case 'L':
      return {TFieldType::ftBoolean, 2};
    case 'N':
    case 'F':
      if (decimals == 0 && width < 5) return {TFieldType::ftSmallint, 2};
      return {TFieldType::ftFloat, 8};
    case 'M':
    case 'B':
    case 'P':
      return {TFieldType::ftMemo, 0};
    default:
      throw EDatabaseError("Invalid Field Type");
  }
}

// Right-aligned in the width: -42 in width 5 gives "  -42"; in width 2 "-42" is too long and
// throws.
std::string FormatIntegerField(long value, int width) {
  const std::string text = std::to_string(value);
  if (int(text.size()) > width) throw EDatabaseError("Value " + text + " does not fit its field", kErrValueDoesNotFit);
  return std::string(std::size_t(width) - text.size(), ' ') + text;
}

// Tries the requested decimals first, then one fewer each time until the text fits: 3.14159 in
// width 3 with 2 decimals gives "3.14", too long, then "3.1". The 9e17 limit keeps the cast below
// unsigned long long's range; past it the value is reported as not fitting.
std::string FormatNumberField(double value, int width, int decimals) {
  if (!std::isfinite(value)) throw EDatabaseError("Value does not fit its field", kErrValueDoesNotFit);
  // Formatted by hand in the "C" manner: snprintf's %f is locale-free for the decimal point
  // only in the "C" locale, and the program may run under another.
  for (int d = decimals; d >= 0; --d) {
    const double rounded = std::round(std::fabs(value) * std::pow(10.0, d));
    if (rounded > 9e17) break;
    auto whole = static_cast<unsigned long long>(rounded);
    std::string digits = std::to_string(whole);
    // Pads so a digit stays before the point: 0.05 with 2 decimals rounds to 5, becomes "005",
    // then "0.05".
    if (int(digits.size()) <= d) digits = std::string(std::size_t(d + 1) - digits.size(), '0') + digits;
    std::string text =
        d > 0 ? digits.substr(0, digits.size() - std::size_t(d)) + "." + digits.substr(digits.size() - std::size_t(d))
              : digits;
    // A value that rounds to zero gets no minus sign, so -0.004 with 2 decimals is "0.00".
    if (value < 0 && whole != 0) text = "-" + text;
    if (int(text.size()) <= width) return std::string(std::size_t(width) - text.size(), ' ') + text;
  }
  throw EDatabaseError("Value does not fit its field", kErrValueDoesNotFit);
}

// An explicit table type decides the driver; otherwise only names ending ".DBF" in any case are
// inspected, and any other name, an unreadable file or an empty file gets kCdx.
IndexDriver DriverForTable(const std::string& path, TTableType type) {
  switch (type) {
    case TTableType::ttSXNTX:
      return IndexDriver::kNtx;
    case TTableType::ttSXFOX:
      return IndexDriver::kCdx;
    case TTableType::ttSXNSX:
      return IndexDriver::kNsx;
    default:
      break;
  }
  const std::string ext = path.size() >= 4 ? Upper(path.substr(path.size() - 4)) : "";
  if (ext != ".DBF") return IndexDriver::kCdx;
  std::uint8_t first = 0;
  try {
    File file = File::Open(path, false);
    if (file.ReadSomeAt(0, &first, 1) != 1) return IndexDriver::kCdx;
  } catch (const DbError&) {
    return IndexDriver::kCdx;
  }
  // Both spellings are tried because the file system may be case-sensitive.
  auto exists = [&](const char* upper, const char* lower) {
    return FileExists(ReplaceExtension(path, upper)) || FileExists(ReplaceExtension(path, lower));
  };
  // The table's first byte picks the driver; for 0x03 and 0x06 an existing companion index file
  // decides, CDX before NSX.
  switch (first) {
    case 0x03:
    case 0x06:
      if (exists(".CDX", ".cdx")) return IndexDriver::kCdx;
      if (exists(".NSX", ".nsx")) return IndexDriver::kNsx;
      return IndexDriver::kCdx;
    case 0x83:
    case 0x86:
      return IndexDriver::kNtx;
    case 0xE5:
    case 0xE6:
      return IndexDriver::kNsx;
    default:
      return IndexDriver::kCdx;
  }
}

// The upper-cased base name cut to 8 characters with '~', '-' and ' ' turned into '_'; while a
// work area uses it, "_1", "_2" and so on are tried. "my-data.dbf" gives "MY_DATA", or "MY_DATA_1"
// if that is taken.
std::string AliasFor(const std::string& fileName, const XbEngine& engine) {
  std::string base = Upper(BaseNameOf(fileName)).substr(0, 8);
  for (char& c : base) {
    if (c == '~' || c == '-' || c == ' ') c = '_';
  }
  std::string alias = base;
  for (int n = 1; engine.WorkAreaOf(alias) != 0; ++n) alias = base + "_" + std::to_string(n);
  return alias;
}

// ---- fields

TField::TField(TTable& table, std::string name, TFieldType type, int size, int fieldNo)
    : FieldName(std::move(name)), DataType(type), Size(size), DisplayWidth(size), FieldNo(fieldNo), table_(table) {}

namespace {

// The header's descriptor at index fieldNo.
const FieldDesc& Desc(const TTable& table, int fieldNo) { return table.Area().Header().fields[std::size_t(fieldNo)]; }

// Copies the field's fixed-width bytes out of the current record buffer, padding included.
std::string Raw(const TTable& table, int fieldNo) {
  const FieldDesc& f = Desc(table, fieldNo);
  const auto& buffer = table.Buffer();
  return std::string(reinterpret_cast<const char*>(buffer.data() + f.offset), std::size_t(f.width));
}

// Blanks the whole field with spaces, then copies at most width bytes, so longer text is cut and
// empty text leaves the field blank, which IsNull reports as null.
void PutRaw(TTable& table, const TField& field, const std::string& text) {
  table.RequireEditing(field);
  const FieldDesc& f = Desc(table, field.FieldNo);
  auto& buffer = table.Buffer();
  std::fill(buffer.begin() + f.offset, buffer.begin() + f.offset + f.width, ' ');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), std::size_t(f.width)), buffer.begin() + f.offset);
  table.MarkModified();
}

}  // namespace

// Stored fields are null when only spaces and NULs; memos when their text is empty; calculated
// fields when no value is set.
bool TField::IsNull() const {
  if (Calculated) return table_.CalcValue(*this).empty();
  if (DataType == TFieldType::ftMemo) return table_.MemoValue(FieldNo).empty();
  return TrimRight(Raw(table_, FieldNo)).empty();
}

std::string TField::AsString() const {
  if (Calculated) return table_.CalcValue(*this);
  switch (DataType) {
    case TFieldType::ftMemo:
      return table_.MemoValue(FieldNo);
    case TFieldType::ftString:
      return Cp1252ToUtf8(TrimRight(Raw(table_, FieldNo)));
    case TFieldType::ftBoolean:
      // A blank logical field gives "", not "False".
      return IsNull() ? std::string() : AsBoolean() ? "True" : "False";
    case TFieldType::ftDate:
      return FormatDate(AsDate(), FormatSettings().ShortDateFormat);
    // Numbers are returned as stored, trimmed on both sides.
    default: {
      std::string s = TrimRight(Raw(table_, FieldNo));
      const auto start = s.find_first_not_of(' ');
      return start == std::string::npos ? std::string() : s.substr(start);
    }
  }
}

std::string TField::DisplayText() const { return AsString(); }

bool TField::AsBoolean() const {
  if (Calculated) return !table_.CalcValue(*this).empty();
  const std::string raw = Raw(table_, FieldNo);
  // Only a first byte of T, t, Y or y is true; a blank field is false.
  return !raw.empty() && (raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y');
}

// lround rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
long TField::AsInteger() const { return std::lround(AsFloat()); }

double TField::AsFloat() const {
  if (Calculated) return ReadNumber(table_.CalcValue(*this));
  return ReadNumber(Raw(table_, FieldNo));
}

int TField::AsDate() const {
  if (Calculated) return 0;
  return DaysFromDtos(Raw(table_, FieldNo));
}

void TField::SetAsString(const std::string& value) {
  if (Calculated) {
    table_.SetCalcValue(*this, value);
    return;
  }
  switch (DataType) {
    case TFieldType::ftMemo:
      table_.RequireEditing(*this);
      table_.SetMemoValue(FieldNo, value);
      return;
    case TFieldType::ftString: {
      PutRaw(table_, *this, Utf8ToCp1252(value));
      return;
    }
    case TFieldType::ftBoolean: {
      // TRUE, T, Y and YES in any case are true; anything else stores "F".
      const std::string v = Upper(value);
      SetAsBoolean(v == "TRUE" || v == "T" || v == "Y" || v == "YES");
      return;
    }
    case TFieldType::ftDate:
      SetDateString(value);
      return;
    case TFieldType::ftSmallint:
      // Parsed and rounded, so "12.6" is stored as 13.
      SetAsInteger(std::lround(ReadNumber(value)));
      return;
    case TFieldType::ftFloat:
      SetAsFloat(ReadNumber(value));
      return;
  }
}

void TField::SetAsBoolean(bool value) {
  if (Calculated) {
    table_.SetCalcValue(*this, value ? "T" : "");
    return;
  }
  PutRaw(table_, *this, value ? "T" : "F");
}

// With decimals the integer is formatted as a number, so 7 in a width 6 field with 2 decimals
// becomes "  7.00"; without decimals it must fit as an integer or throws. Other types take its
// decimal text.
void TField::SetAsInteger(long value) {
  if (DataType == TFieldType::ftFloat || DataType == TFieldType::ftSmallint) {
    const FieldDesc& f = Desc(table_, FieldNo);
    PutRaw(table_, *this,
           f.decimals > 0 ? FormatNumberField(double(value), f.width, f.decimals) : FormatIntegerField(value, f.width));
    return;
  }
  SetAsString(std::to_string(value));
}

void TField::SetAsFloat(double value) {
  if (DataType == TFieldType::ftFloat || DataType == TFieldType::ftSmallint) {
    const FieldDesc& f = Desc(table_, FieldNo);
    PutRaw(table_, *this, FormatNumberField(value, f.width, f.decimals));
    return;
  }
  // Non-numeric fields receive the value as %g text.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", value);
  SetAsString(buf);
}

void TField::SetAsDate(int days) {
  if (DataType != TFieldType::ftDate) throw EDatabaseError("Field '" + FieldName + "' is not a date");
  PutRaw(table_, *this, DtosFromDays(days));
}

void TField::SetDateString(const std::string& text) {
  // Blank text stores day 0; a ParseDate result of 0 marks text that does not match the short date
  // format.
  if (TrimRight(text).empty()) {
    SetAsDate(0);
    return;
  }
  const int days = ParseDate(text, FormatSettings().ShortDateFormat);
  if (days == 0) throw EDatabaseError("'" + text + "' is not a valid date");
  SetAsDate(days);
}

// Each path writes an empty value: an empty calc value, an empty memo, or a space-filled field.
void TField::Clear() {
  if (Calculated) {
    table_.SetCalcValue(*this, "");
  } else if (DataType == TFieldType::ftMemo) {
    table_.RequireEditing(*this);
    table_.SetMemoValue(FieldNo, "");
  } else {
    PutRaw(table_, *this, "");
  }
}

// ---- data links and sources

TDataLink::~TDataLink() { SetDataSource(nullptr); }

// Moves the link from its old source's list to the new one, then tells it whether the new source
// has an active table; a null source detaches it and reports inactive.
void TDataLink::SetDataSource(TDataSource* source) {
  if (source_ == source) return;
  if (source_) std::erase(source_->links_, this);
  source_ = source;
  if (source_) source_->links_.push_back(this);
  ActiveChanged(source_ && source_->DataSet() && source_->DataSet()->Active());
}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Iterates over a copy because SetDataSource(nullptr) erases the link from links_.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TTable* table) {
  if (table_ == table) return;
  if (table_) table_->Detach(this);
  table_ = table;
  if (table_) table_->Attach(this);
  BroadcastActive(table_ && table_->Active());
}

// A copy is iterated so that a handler attaching or detaching links does not invalidate the loop.
void TDataSource::Broadcast(TDataEvent event) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event);
}

void TDataSource::BroadcastActive(bool active) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->ActiveChanged(active);
}

// ---- the table

TTable::TTable(XbEngine& engine) : engine_(engine) {}

// Errors from Close are swallowed, since a destructor must not throw; attached sources are then
// detached so none keeps a pointer to this table.
TTable::~TTable() {
  try {
    Close();
  } catch (const EDatabaseError&) {
  }
  for (TDataSource* source : std::vector<TDataSource*>(sources_)) source->SetDataSet(nullptr);
}

void TTable::Attach(TDataSource* source) { sources_.push_back(source); }
void TTable::Detach(TDataSource* source) { std::erase(sources_, source); }

// The definition stays in calcDefs_ and is copied into fields_ on each Open; the returned
// reference is the definition, not the field object used while open.
TField& TTable::AddCalcField(const std::string& name, TFieldType type, int size) {
  auto field = std::make_unique<TStringField>(*this, name, type, size, -1);
  field->Calculated = true;
  calcDefs_.push_back(std::move(field));
  return *calcDefs_.back();
}

// area_ 0 means closed; any use of a closed table throws kErrWorkAreaNotOpen.
WorkArea& TTable::Area() const {
  WorkArea* area = area_ ? engine_.Area(area_) : nullptr;
  if (!area) throw EDatabaseError("Work area not open", kErrWorkAreaNotOpen);
  return *area;
}

std::string TTable::Alias() const { return Area().Alias(); }

void TTable::CheckActive() const { (void)Area(); }

void TTable::NotSupported(const std::string& operation) const { throw EDatabaseError(kNotSupportedText + operation); }
bool TTable::Locate(const std::string&, const std::string&) { NotSupported("Locate"); }
void TTable::SetRange(const std::vector<std::string>&, const std::vector<std::string>&) { NotSupported("SetRange"); }
bool TTable::FindKey(const std::vector<std::string>&) { NotSupported("FindKey"); }

// ReadOnly wins over Exclusive when the mode is chosen. The engine's current area is remembered so
// that a failed open can select it again.
void TTable::Open() {
  if (Active()) return;
  std::string folder = DatabaseName;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string path = folder + TableName;
  driver_ = DriverForTable(path, TableType);
  const OpenMode mode = ReadOnly ? OpenMode::kReadOnly : Exclusive ? OpenMode::kExclusive : OpenMode::kShared;
  const int previous = engine_.Current();
  const int area = engine_.Use(path, AliasFor(TableName, engine_), mode, driver_);
  // Use returns 0 on failure, with the reason in LastError.
  if (area == 0) {
    engine_.Select(previous);
    throw EDatabaseError("Cannot open table " + path + ": " + engine_.LastError(), kErrOpenFailed);
  }
  area_ = area;
  WorkArea& wa = Area();
  // On any failure after Use the area is closed, the table reset to inactive, the previous area
  // selected and the error rethrown, DbErrors as EDatabaseError.
  try {
    std::vector<std::unique_ptr<TField>> fields;
    for (std::size_t i = 0; i < wa.Header().fields.size(); ++i) {
      const FieldDesc& f = wa.Header().fields[i];
      const FieldMapping map = MapFieldType(f.type, f.width, f.decimals, false);
      std::unique_ptr<TField> field;
      switch (map.type) {
        case TFieldType::ftString:
          // map.size - 1 gives back the field width.
          field = std::make_unique<TStringField>(*this, f.name, map.type, map.size - 1, int(i));
          break;
        case TFieldType::ftBoolean:
          field = std::make_unique<TBooleanField>(*this, f.name, map.type, map.size, int(i));
          break;
        case TFieldType::ftDate:
          field = std::make_unique<TDateField>(*this, f.name, map.type, map.size, int(i));
          break;
        case TFieldType::ftSmallint:
          field = std::make_unique<TSmallintField>(*this, f.name, map.type, map.size, int(i));
          break;
        case TFieldType::ftFloat:
          field = std::make_unique<TFloatField>(*this, f.name, map.type, map.size, int(i));
          break;
        case TFieldType::ftMemo:
          field = std::make_unique<TMemoField>(*this, f.name, map.type, map.size, int(i));
          break;
      }
      field->DisplayWidth = map.type == TFieldType::ftDate ? 10 : map.type == TFieldType::ftMemo ? 10 : f.width;
      fields.push_back(std::move(field));
    }
    // Calculated fields follow the stored ones with FieldNo -1 and take their look from the
    // definitions.
    for (auto& calc : calcDefs_) {
      auto copy = std::make_unique<TStringField>(*this, calc->FieldName, calc->DataType, calc->Size, -1);
      copy->Calculated = true;
      copy->DisplayLabel = calc->DisplayLabel;
      copy->DisplayWidth = calc->DisplayWidth;
      copy->Visible = calc->Visible;
      fields.push_back(std::move(copy));
    }
    fields_ = std::move(fields);
    // For NTX the index name is a file in the table's folder, opened only if present; for the
    // other drivers it selects a tag.
    if (!IndexName.empty()) {
      if (driver_ == IndexDriver::kNtx) {
        const std::string file = folder + IndexName;
        if (FileExists(file)) wa.IndexOpen(file);
      } else {
        wa.SetOrder(wa.TagArea(IndexName));
      }
    }
    // Entries without '/' are taken relative to the table's folder.
    for (const auto& file : IndexFiles) wa.IndexOpen(file.find('/') == std::string::npos ? folder + file : file);
    wa.GoTop();
  } catch (...) {
    engine_.Close(area_);
    area_ = 0;
    fields_.clear();
    engine_.Select(previous);
    RethrowAsDatabaseError();
  }
  state_ = TDataSetState::dsBrowse;
  LoadFromEngine();
  // Sources hear that the table is active, then receive one deDataSetChange.
  for (TDataSource* source : std::vector<TDataSource*>(sources_)) source->BroadcastActive(true);
  Notify(TDataEvent::deDataSetChange);
}

// The table is marked inactive and cleared before the engine close, so a failed close still leaves
// it closed; sources hear of it before the error is thrown.
void TTable::Close() {
  if (!Active()) return;
  const int area = area_;
  area_ = 0;
  state_ = TDataSetState::dsInactive;
  fields_.clear();
  memos_.clear();
  memoChanged_.clear();
  buffer_.clear();
  bof_ = eof_ = true;
  const bool ok = engine_.Close(area);
  for (TDataSource* source : std::vector<TDataSource*>(sources_)) source->BroadcastActive(false);
  if (!ok) throw EDatabaseError(engine_.LastError());
}

// Takes a fresh copy of the engine's record and position flags and drops the memo cache and the
// modified flag, discarding any unposted change; calculated fields are recomputed.
void TTable::LoadFromEngine() {
  WorkArea& wa = Area();
  buffer_ = wa.Record();
  bof_ = wa.Bof();
  eof_ = wa.Eof();
  memos_.clear();
  memoChanged_.clear();
  modified_ = false;
  CalculateFields();
}

void TTable::CalculateFields() {
  calcValues_.clear();
  // Nothing is calculated without a handler or on an empty table, where bof_ and eof_ are both
  // set.
  if (!OnCalcFields || (eof_ && bof_)) return;
  const TDataSetState saved = state_;
  // dsCalcFields lets RequireEditing accept writes to calculated fields only; the old state comes
  // back whether the handler returns or throws.
  state_ = TDataSetState::dsCalcFields;
  try {
    OnCalcFields(*this);
  } catch (...) {
    state_ = saved;
    throw;
  }
  state_ = saved;
}

void TTable::Resync() { LoadFromEngine(); }

void TTable::Notify(TDataEvent event) {
  // While controls are disabled events are only remembered; the last EnableControls sends one
  // deDataSetChange in their place.
  if (disableCount_ > 0) {
    changedWhileDisabled_ = true;
    return;
  }
  for (TDataSource* source : std::vector<TDataSource*>(sources_)) source->Broadcast(event);
}

void TTable::NotifyDataSetChange() { Notify(TDataEvent::deDataSetChange); }

void TTable::DisableControls() { ++disableCount_; }

void TTable::EnableControls() {
  if (disableCount_ > 0 && --disableCount_ == 0 && changedWhileDisabled_) {
    changedWhileDisabled_ = false;
    Notify(TDataEvent::deDataSetChange);
  }
}

void TTable::First() {
  // A pending edit or insert is posted before moving; if Post throws, the move does not happen.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
  AtBoundary([&] { Area().GoTop(); });
  LoadFromEngine();
  Notify(TDataEvent::deDataSetScroll);
}

void TTable::Last() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
  AtBoundary([&] { Area().GoBottom(); });
  LoadFromEngine();
  Notify(TDataEvent::deDataSetScroll);
}

// Returns 0 when on a record, kMovePastLast after skipping off the end, or kMoveBeforeFirst after
// skipping off the start, which first goes back to the top; gmCurrent returns CheckCurrentRecord's
// result.
int TTable::GetRecord(TGetMode mode) {
  WorkArea& wa = Area();
  return AtBoundary([&] {
    switch (mode) {
      case TGetMode::gmCurrent:
        return CheckCurrentRecord();
      case TGetMode::gmNext:
        wa.Skip(1);
        return wa.Eof() ? kMovePastLast : 0;
      case TGetMode::gmPrior:
        wa.Skip(-1);
        if (!wa.Bof()) return 0;
        wa.GoTop();
        return kMoveBeforeFirst;
    }
    return 0;
  });
}

// Steps one record at a time so running off either end stops at once: from record 3 of 5,
// MoveBy(5) reaches 4 and 5, runs off the end, goes back to the bottom, returns 2 and sets eof_.
int TTable::MoveBy(int distance) {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
  WorkArea& wa = Area();
  int moved = 0;
  bool hitBof = false, hitEof = false;
  const int step = distance > 0 ? 1 : -1;
  for (int i = 0; i != distance; i += step) {
    const int result = GetRecord(step > 0 ? TGetMode::gmNext : TGetMode::gmPrior);
    if (result == kMovePastLast) {
      // The data set stays on the last record.
      AtBoundary([&] { wa.GoBottom(); });
      hitEof = true;
      break;
    }
    if (result == kMoveBeforeFirst) {
      hitBof = true;
      break;
    }
    moved += step;
  }
  LoadFromEngine();
  // Set after LoadFromEngine, which copies the engine's flags, so the data set reports the end it
  // hit rather than the flags after the repositioning.
  bof_ = hitBof;
  eof_ = hitEof;
  Notify(TDataEvent::deDataSetScroll);
  return moved;
}

void TTable::Next() { MoveBy(1); }
void TTable::Prior() { MoveBy(-1); }

// An empty table is at both EOF and BOF.
bool TTable::IsEmpty() {
  WorkArea& wa = Area();
  return wa.Eof() && wa.Bof();
}

std::uint32_t TTable::RecNo() const {
  WorkArea& wa = Area();
  return wa.RecNo();
}

std::uint32_t TTable::RecordCount() {
  return AtBoundary([&] { return Area().QueryRecCount(); });
}

int TTable::CheckCurrentRecord() {
  WorkArea& wa = Area();
  if (wa.Eof()) return 0;
  // The visibility check runs only with a filter or when the strict-skip property is 1; otherwise
  // the record is kept as it is.
  if (wa.FilterText().empty() && engine_.GetSysProp(XbEngine::kPropStrictSkip) != 1) return 0;
  const std::uint32_t current = wa.RecNo();
  // Skipping forward and back returns to the same record only while it is still visible.
  wa.Skip(1);
  wa.Skip(-1);
  if (wa.RecNo() == current && !wa.Eof()) return 0;
  // The record has left the visible set: keep its place as well as the file allows.
  const std::uint32_t count = wa.RecCount();
  // Otherwise the cursor goes to the record's number when below the count, or to one past the last
  // record number, and the caller gets kMoveLostRecord.
  if (current < count) {
    wa.Go(current);
  } else {
    wa.Go(count + 1);
  }
  return kMoveLostRecord;
}

void TTable::Refresh() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
  // The refreshed data may hide the current record, hence the check right after.
  AtBoundary([&] {
    Area().Refresh();
    CheckCurrentRecord();
  });
  LoadFromEngine();
  Notify(TDataEvent::deDataSetChange);
}

bool TTable::GoToRecord(std::uint32_t recno) {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
  WorkArea& wa = Area();
  AtBoundary([&] { wa.Go(recno); });
  LoadFromEngine();
  Notify(TDataEvent::deDataSetScroll);
  return !wa.Eof();
}

// Stored fields may be written only in edit or insert; calculated fields also during OnCalcFields.
void TTable::RequireEditing(const TField& field) const {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert &&
      !(state_ == TDataSetState::dsCalcFields && field.Calculated)) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
}

void TTable::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  WorkArea& wa = Area();
  if (ReadOnly) throw EDatabaseError("Cannot modify a read-only dataset");
  // Editing at EOF becomes an append.
  if (wa.Eof()) {
    Append();
    return;
  }
  AtBoundary([&] {
    // The lock is taken before the record is reread, so the edit starts from the stored copy as it
    // stands under the lock; Post or Cancel releases it. A refused lock throws kErrRecordLocked.
    if (!wa.Rlock(wa.RecNo())) throw EDatabaseError("Record locked by another user", kErrRecordLocked);
    wa.Refresh();
  });
  LoadFromEngine();
  state_ = TDataSetState::dsEdit;
  Notify(TDataEvent::deUpdateState);
}

void TTable::Append() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
  if (ReadOnly) throw EDatabaseError("Cannot modify a read-only dataset");
  WorkArea& wa = Area();
  // A new record is a space-filled buffer of the header's record length; nothing reaches the file
  // and no lock is taken until Post.
  buffer_.assign(wa.Header().recordLength, ' ');
  memos_.clear();
  memoChanged_.clear();
  calcValues_.clear();
  modified_ = false;
  state_ = TDataSetState::dsInsert;
  Notify(TDataEvent::deUpdateState);
}

void TTable::Post() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  WorkArea& wa = Area();
  std::vector<std::pair<int, std::string>> memos;
  // Only memos set since the last load are written.
  for (const auto& [field, changed] : memoChanged_) {
    if (changed) memos.emplace_back(field, memos_[field]);
  }
  const bool append = state_ == TDataSetState::dsInsert;
  // If the write throws, state_ stays edit or insert with the buffer intact, so the caller can
  // correct it and post again or cancel.
  AtBoundary([&] {
    if (!append && wa.Eof()) throw EDatabaseError("No current record");
    wa.PutRecordWithMemos(buffer_, memos, append);
    // Appends took no lock, so only a rewrite unlocks.
    if (!append) wa.Unlock(wa.RecNo());
  });
  state_ = TDataSetState::dsBrowse;
  LoadFromEngine();
  Notify(TDataEvent::deDataSetChange);
}

void TTable::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  WorkArea& wa = Area();
  // Only an edit holds a lock to release; reloading then discards the buffer.
  if (state_ == TDataSetState::dsEdit) wa.Unlock(wa.RecNo());
  state_ = TDataSetState::dsBrowse;
  LoadFromEngine();
  Notify(TDataEvent::deDataSetChange);
}

void TTable::Delete() {
  // Deleting an unposted insert just cancels it.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  state_ = TDataSetState::dsBrowse;
  WorkArea& wa = Area();
  if (wa.Eof()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  AtBoundary([&] {
    wa.Delete();
    wa.Unlock(wa.RecNo());
    // A hidden deleted record cannot stay current: the data set moves on, or back at the end.
    if (engine_.Settings().deleted || !wa.FilterText().empty()) {
      wa.Skip(1);
      if (wa.Eof()) wa.GoBottom();
    }
  });
  LoadFromEngine();
  Notify(TDataEvent::deDataSetChange);
}

TField* TTable::FindField(const std::string& name) {
  // Case-insensitive over stored and calculated fields; the first match wins.
  const std::string upper = Upper(name);
  for (auto& f : fields_) {
    if (Upper(f->FieldName) == upper) return f.get();
  }
  return nullptr;
}

TField& TTable::FieldByName(const std::string& name) {
  TField* field = FindField(name);
  if (!field) throw EDatabaseError("Field '" + name + "' not found");
  return *field;
}

std::string TTable::MemoValue(int fieldNo) const {
  // Each memo is read once per record and cached, empty values included; in insert state or at EOF
  // there is no stored memo and the value is "".
  auto it = memos_.find(fieldNo);
  if (it != memos_.end()) return it->second;
  WorkArea& wa = Area();
  std::string value;
  if (state_ != TDataSetState::dsInsert && !wa.Eof()) {
    value = AtBoundary([&] { return wa.MemoOf(fieldNo, buffer_); });
  }
  memos_[fieldNo] = value;
  return value;
}

void TTable::SetMemoValue(int fieldNo, std::string value) {
  memos_[fieldNo] = std::move(value);
  memoChanged_[fieldNo] = true;
  modified_ = true;
}

const std::string& TTable::CalcValue(const TField& field) const {
  static const std::string kEmpty;
  // Returns a reference, so a missing value refers to a static empty string rather than a
  // temporary.
  auto it = calcValues_.find(field.FieldName);
  return it == calcValues_.end() ? kEmpty : it->second;
}

void TTable::SetCalcValue(const TField& field, std::string value) {
  RequireEditing(field);
  calcValues_[field.FieldName] = std::move(value);
}

// Shows another record without moving: its bytes are swapped into buffer_ so the field getters
// read them, and all per-record state is saved and restored both on success and when a getter or
// the calc handler throws. Memo fields show "(Memo)" and are not read; an unreadable record gives
// an empty vector.
std::vector<std::string> TTable::RowTexts(std::uint32_t recno) {
  WorkArea& wa = Area();
  std::vector<std::uint8_t> record;
  if (!AtBoundary([&] { return wa.ReadRecord(recno, record); })) return {};
  // The row is shown through the field objects, as the current record would be.
  std::swap(buffer_, record);
  auto savedMemos = std::move(memos_);
  auto savedChanged = std::move(memoChanged_);
  auto savedCalc = std::move(calcValues_);
  const bool savedBof = bof_, savedEof = eof_;
  const TDataSetState savedState = state_;
  memos_.clear();
  memoChanged_.clear();
  // Both flags are cleared so CalculateFields does not skip the row.
  bof_ = eof_ = false;
  state_ = TDataSetState::dsBrowse;
  std::vector<std::string> texts;
  auto restore = [&] {
    std::swap(buffer_, record);
    memos_ = std::move(savedMemos);
    memoChanged_ = std::move(savedChanged);
    calcValues_ = std::move(savedCalc);
    bof_ = savedBof;
    eof_ = savedEof;
    state_ = savedState;
  };
  try {
    CalculateFields();
    for (const auto& f : fields_)
      texts.push_back(f->DataType == TFieldType::ftMemo ? std::string("(Memo)") : f->DisplayText());
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return texts;
}

// Lists up to max record numbers in the current order after afterRecno, or from the top when it is
// 0, and puts the cursor back where it was.
std::vector<std::uint32_t> TTable::RecordsInOrder(std::uint32_t afterRecno, std::size_t max) {
  WorkArea& wa = Area();
  std::vector<std::uint32_t> out;
  const WorkArea::Cursor saved = wa.SaveCursor();
  try {
    if (afterRecno == 0) {
      wa.GoTop();
    } else {
      wa.Go(afterRecno);
      wa.Skip(1);
    }
    while (!wa.Eof() && out.size() < max) {
      out.push_back(wa.RecNo());
      wa.Skip(1);
    }
  } catch (...) {
    // The current record is the user's; a failed look ahead must not move it.
    try {
      wa.RestoreCursor(saved);
    } catch (const DbError&) {
      // The first failure is the one to report.
    }
    RethrowAsDatabaseError();
  }
  AtBoundary([&] { wa.RestoreCursor(saved); });
  return out;
}

}  // namespace quillon::db
