/*
 * TXBase runs engine operations on the work area of the table behind its data source. For each
 * call it selects that area with AreaScope and rethrows DbError as EDatabaseError, and after
 * changes it resyncs the table and usually notifies it. TXBaseEnv stores its options and forwards
 * each one to the engine, and writes the program-wide date format. TXBaseLayer sets the engine's
 * start-up properties and closes every area when it ends. The date helpers convert between day
 * counts and text in formats built from yyyy, yy, mm and dd.
 */
#include "db/xbase.h"

#include <cctype>

#include "db/db_error.h"
#include "db/file_io.h"

namespace quillon::db {

namespace {

// Only the message is kept; the DbError's own code does not reach EDatabaseError.
[[noreturn]] void Raise(const DbError& e) { throw EDatabaseError(e.what()); }

}  // namespace

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

// Example: dfGerman with century gives "dd.mm.yyyy", and dfGerman without it gives "dd.mm.yy".
std::string DateFormatFor(TXBaseDateFrmt format, bool century) {
  const char* yy = century ? "yyyy" : "yy";
  switch (format) {
    case TXBaseDateFrmt::dfAmerican:
      return std::string("mm/dd/") + yy;
    case TXBaseDateFrmt::dfAnsi:
      return std::string(yy) + ".mm.dd";
    case TXBaseDateFrmt::dfBritish:
    case TXBaseDateFrmt::dfFrench:
      return std::string("dd/mm/") + yy;
    case TXBaseDateFrmt::dfGerman:
      return std::string("dd.mm.") + yy;
    case TXBaseDateFrmt::dfItalian:
    case TXBaseDateFrmt::dfSpanish:
      return std::string("dd-mm-") + yy;
  }
  return "mm/dd/yy";
}

// At each position the longest token is tried first, so "yyyy" is never read as two "yy"; any
// other character is copied as it is. Example: 5 March 2024 with "dd.mm.yy" gives "05.03.24".
std::string FormatDate(int days, const std::string& format) {
  if (days <= 0) return {};
  const Ymd d = YmdFromDays(days);
  std::string out;
  for (std::size_t i = 0; i < format.size();) {
    auto take = [&](const char* token) {
      const std::size_t n = std::char_traits<char>::length(token);
      if (format.compare(i, n, token) != 0) return false;
      i += n;
      return true;
    };
    char buf[8];
    if (take("yyyy")) {
      std::snprintf(buf, sizeof buf, "%04d", d.year);
    } else if (take("yy")) {
      std::snprintf(buf, sizeof buf, "%02d", d.year % 100);
    } else if (take("mm")) {
      std::snprintf(buf, sizeof buf, "%02d", d.month);
    } else if (take("dd")) {
      std::snprintf(buf, sizeof buf, "%02d", d.day);
    } else {
      buf[0] = format[i++];
      buf[1] = 0;
    }
    out += buf;
  }
  return out;
}

// Each number token takes up to four digits, whatever its width, so "3/5/24" matches "mm/dd/yy".
// Literal characters must match exactly. A missing number or text left over gives 0.
int ParseDate(const std::string& text, const std::string& format) {
  Ymd d;
  int yearDigits = 0;
  std::size_t t = 0;
  for (std::size_t i = 0; i < format.size();) {
    int* target = nullptr;
    std::size_t width = 0;
    if (format.compare(i, 4, "yyyy") == 0) {
      target = &d.year, width = 4;
    } else if (format.compare(i, 2, "yy") == 0) {
      target = &d.year, width = 2;
    } else if (format.compare(i, 2, "mm") == 0) {
      target = &d.month, width = 2;
    } else if (format.compare(i, 2, "dd") == 0) {
      target = &d.day, width = 2;
    }
    if (!target) {
      if (t >= text.size() || text[t] != format[i]) return 0;
      ++i, ++t;
      continue;
    }
    i += width;
    int value = 0, digits = 0;
    while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])) && digits < 4) {
      value = value * 10 + (text[t++] - '0');
      ++digits;
    }
    if (digits == 0) return 0;
    *target = value;
    // The digit count decides the century window below: "24" becomes 2024 and "75" becomes 1975,
    // while a four-digit "1975" is kept as it is.
    if (target == &d.year) yearDigits = digits;
  }
  if (t != text.size()) return 0;
  if (yearDigits <= 2) d.year += d.year < 50 ? 2000 : 1900;  // the two-digit window of the old program
  return ValidYmd(d) ? DaysFromYmd(d) : 0;
}

// ---- TXBaseDataLink

void TXBaseDataLink::ActiveChanged(bool active) { owner_.TableActiveChanged(active); }

// ---- TXBase

// Makes the table's work area current for one operation and puts the previous one back.
class TXBase::AreaScope {
 public:
  // For an active table its area is selected, and the engine's previous current area is stored in
  // the owner. For an inactive table only the current number is stored and nothing is selected, so
  // the destructor does nothing.
  AreaScope(TXBase& owner, TTable* table) : owner_(owner), table_(table) {
    if (table_ && table_->Active()) {
      owner_.previousArea_ = table_->Engine().Select(table_->WorkAreaNumber());
      selected_ = true;
    } else if (table_) {
      owner_.previousArea_ = table_->Engine().Current();
    }
  }
  // Puts the previous area back, unless that area was this table's own.
  ~AreaScope() {
    if (selected_ && owner_.previousArea_ != table_->WorkAreaNumber()) table_->Engine().Select(owner_.previousArea_);
  }
  AreaScope(const AreaScope&) = delete;
  AreaScope& operator=(const AreaScope&) = delete;

 private:
  TXBase& owner_;
  TTable* table_;
  bool selected_ = false;
};

TXBase::TXBase() : link_(*this) {}
TXBase::~TXBase() { link_.SetDataSource(nullptr); }

void TXBase::SetDataSource(TDataSource* source) { link_.SetDataSource(source); }

TTable* TXBase::Table() const { return DataSource() ? DataSource()->DataSet() : nullptr; }

TTable& TXBase::OpenTable() const {
  TTable* table = Table();
  if (!table || !table->Active()) throw EDatabaseError("Work area not open", kErrWorkAreaNotOpen);
  return *table;
}

// When the table closes the record buffer is emptied. When it opens, the stored filter is applied
// again, the extra index files are opened and the buffer is filled with blanks to the record
// length.
void TXBase::TableActiveChanged(bool active) {
  if (!active) {
    recordBuffer_.clear();
    return;
  }
  TTable* table = Table();
  if (!table || !table->Active()) return;
  if (!filter_.empty()) Query(filter_);
  OpenExtraIndexes();
  recordBuffer_.assign(table->Area().Header().recordLength, ' ');
}

// The files are opened at once only while the table is active; otherwise TableActiveChanged opens
// them at the next open.
void TXBase::SetExtraIndexes(const std::vector<std::string>& files) {
  extraIndexes_ = files;
  if (Table() && Table()->Active()) OpenExtraIndexes();
}

void TXBase::OpenExtraIndexes() {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  WorkArea& area = table.Area();
  const int orderBefore = area.IndexOrd();
  int firstExtra = 0;
  for (const auto& name : extraIndexes_) {
    std::string file = name;
    // When the name after its folder equals its base name, the table type's extension is added, so
    // "CUST" on a ttSXNTX table becomes "CUST.NTX". Other types add nothing.
    if (BaseNameOf(file) == file.substr(FolderOf(file).size())) {
      switch (table.TableType) {
        case TTableType::ttSXNTX:
          file += ".NTX";
          break;
        case TTableType::ttSXFOX:
          file += ".IDX";
          break;
        case TTableType::ttSXNSX:
          file += ".NSX";
          break;
        default:
          break;
      }
    }
    // A name with no folder is looked for in the table's DatabaseName folder, with a '/' added
    // between them when missing.
    if (FolderOf(file).empty()) {
      std::string folder = table.DatabaseName;
      if (!folder.empty() && folder.back() != '/') folder += '/';
      file = folder + file;
    }
    // The first failure ends the loop: files opened before it stay open, and the order is not
    // reset.
    try {
      const int order = area.IndexOpen(file);
      if (firstExtra == 0) firstExtra = order;
    } catch (const DbError& e) {
      Raise(e);
    }
  }
  // An order chosen before is kept. Otherwise the first extra file's order becomes current, or the
  // natural order 0 when the list is empty.
  area.SetOrder(orderBefore != 0 ? orderBefore : firstExtra);
  table.Resync();
}

// The setting reaches the work area at once only while the table is active.
void TXBase::SetTurboRead(bool on) {
  turboRead_ = on;
  if (Table() && Table()->Active()) Table()->Area().SetTurboRead(on);
}

// The placeholder alias is the one XbEngine::WorkAreaOf recognises for a pending creation. The
// table's engine is used when there is a table, else the program's engine.
bool TXBase::CreateNew(const std::string& path, IndexDriver driver, int fieldCount) {
  AreaScope scope(*this, Table());
  XbEngine& engine = Table() ? Table()->Engine() : Engine();
  createdArea_ = engine.CreateNew(path, "XXXXXXXXXX", driver, fieldCount);
  return createdArea_ != 0;
}

// This call takes decimals before width, while the engine takes width before decimals; the
// arguments are swapped here.
bool TXBase::CreateField(const std::string& name, char type, int decimals, int width) {
  XbEngine& engine = Table() ? Table()->Engine() : Engine();
  return engine.CreateField(name, type, width, decimals);
}

// createdArea_ is cleared whatever the outcome, as the engine drops its pending creation on both.
bool TXBase::CreateExec() {
  XbEngine& engine = Table() ? Table()->Engine() : Engine();
  const bool written = engine.CreateExec();
  createdArea_ = 0;
  return written;
}

// The option argument is unused. The new tag's name becomes the table's IndexName, so the table
// follows the new order at once.
int TXBase::IndexTag(const std::string& file, const std::string& tag, const std::string& condition, bool descending,
                     int /*option*/, const std::string& key) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  try {
    const int order = table.Area().IndexTag(file, tag, key, condition, descending);
    table.IndexName = table.Area().TagName(order);
    table.Resync();
    table.NotifyDataSetChange();
    return order;
  } catch (const DbError& e) {
    Raise(e);
  }
}

// A positive order from the file becomes current. An order of 0 leaves both the order and
// IndexName as they were.
int TXBase::IndexOpen(const std::string& file) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  try {
    const int order = table.Area().IndexOpen(file);
    if (order > 0) {
      table.Area().SetOrder(order);
      table.IndexName = table.Area().TagName(order);
    }
    table.Resync();
    return order;
  } catch (const DbError& e) {
    Raise(e);
  }
}

int TXBase::TagArea(const std::string& tag) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  return table.Area().TagArea(tag);
}

std::string TXBase::TagName(int order) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  return table.Area().TagName(order);
}

int TXBase::IndexOrd() {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  return table.Area().IndexOrd();
}

// An order below 0 or beyond the tag count returns the previous order with no change and no
// notification. Order 0 clears IndexName, giving the natural order.
int TXBase::SetOrder(int order) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  WorkArea& area = table.Area();
  const int previous = area.IndexOrd();
  if (order < 0 || order > area.TagCount()) return previous;
  table.IndexName = order == 0 ? std::string() : area.TagName(order);
  area.SetOrder(order);
  table.Resync();
  table.NotifyDataSetChange();
  return previous;
}

// The condition is stored first, so on a closed table the call returns 0 and the filter is applied
// when the table opens.
std::uint32_t TXBase::Query(const std::string& condition) {
  filter_ = condition;
  TTable* table = Table();
  if (!table || !table->Active()) return 0;
  AreaScope scope(*this, table);
  try {
    const std::uint32_t visible = table->Area().Query(condition);
    table->Refresh();
    return visible;
  } catch (const DbError& e) {
    Raise(e);
  }
}

std::uint32_t TXBase::QueryRecCount() {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  try {
    return table.Area().QueryRecCount();
  } catch (const DbError& e) {
    Raise(e);
  }
}

std::uint32_t TXBase::RecCount() {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  return table.Area().RecCount();
}

std::uint32_t TXBase::RecNo() {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  WorkArea& area = table.Area();
  // In insert state, past the end or in an empty table the answer is one past the count, for
  // example 11 in a table of 10 records.
  if (table.State() == TDataSetState::dsInsert || area.Eof() || table.IsEmpty()) return area.RecCount() + 1;
  return area.RecNo();
}

void TXBase::Go(std::uint32_t recno) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  table.GoToRecord(recno);
}

void TXBase::Pack() {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  // Pending edits of the table are posted before the work area packs. The pack needs the exclusive
  // open.
  table.Post();
  try {
    table.Area().Pack();
  } catch (const DbError& e) {
    Raise(e);
  }
  table.Resync();
  table.NotifyDataSetChange();
}

bool TXBase::BlobToFile(const std::string& field, const std::string& path) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  WorkArea& area = table.Area();
  const int index = area.FindField(field);
  if (index < 0) throw EDatabaseError("Field '" + field + "' not found");
  try {
    return area.BlobToFile(index, path);
  } catch (const DbError& e) {
    Raise(e);
  }
}

bool TXBase::Replace(const std::string& field, int typeCode, const std::string& data) {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  WorkArea& area = table.Area();
  // The codes 32, 3072, 4096 and kReplaceMemoFile write straight to the stored record. The table's
  // edit is posted, the area writes the field, and the table is resynced and put back in edit if
  // it was editing; an insert comes back as an edit. The other codes set the field through the
  // table's own fields, where std::stol and std::stod throw on text that is not a number.
  switch (typeCode) {
    case 32:
    case 3072:
    case 4096:
    case kReplaceMemoFile: {
      const int index = area.FindField(field);
      if (index < 0) throw EDatabaseError("Field '" + field + "' not found");
      const bool wasEditing = table.State() == TDataSetState::dsEdit || table.State() == TDataSetState::dsInsert;
      table.Post();
      try {
        // This is an EDatabaseError, not a DbError, so it passes the catch below unchanged.
        if (area.Eof()) throw EDatabaseError("No current record");
        if (typeCode == kReplaceMemoFile) {
          area.ReplaceMemoFromFile(index, data);
        } else {
          area.Replace(index, data);
        }
      } catch (const DbError& e) {
        Raise(e);
      }
      table.Resync();
      table.NotifyDataSetChange();
      if (wasEditing) table.Edit();
      return true;
    }
    case kReplaceSmallint:
    case kReplaceInteger:
      table.FieldByName(field).SetAsInteger(std::stol(data));
      return true;
    case kReplaceFloat:
      table.FieldByName(field).SetAsFloat(std::stod(data));
      return true;
    case kReplaceLogical:
      // Only "T", "1" and "True" count as true; "t", "Y" or any other text stores false.
      table.FieldByName(field).SetAsBoolean(data == "T" || data == "1" || data == "True");
      return true;
    case kReplaceString:
    case kReplaceZString:
      table.FieldByName(field).SetAsString(data);
      return true;
    case kReplaceDateString:
      // The text is always read as mm/dd/yy, whatever the date format settings, and text that
      // cannot be read passes ParseDate's 0.
      table.FieldByName(field).SetAsDate(ParseDate(data, "mm/dd/yy"));
      return true;
    default:
      throw EDatabaseError("Unknown replace type " + std::to_string(typeCode));
  }
}

int TXBase::SysProp(int code, int value) {
  XbEngine& engine = Table() ? Table()->Engine() : Engine();
  return engine.SysProp(code, value);
}

void TXBase::CloseIndexes() {
  TTable& table = OpenTable();
  AreaScope scope(*this, &table);
  try {
    table.Area().CloseIndexes();
  } catch (const DbError& e) {
    Raise(e);
  }
  // IndexName is cleared only after the area closed its indexes without an error.
  table.IndexName.clear();
  table.Resync();
}

// ---- TXBaseEnv

TXBaseEnv::TXBaseEnv(XbEngine& engine) : engine_(engine) {
  // Pushes the defaults into the engine, so the engine matches this object from its construction
  // on. The date format is written too.
  engine_.SetExact(exact_);
  engine_.SetLockTimeout(lockTimeout_);
  engine_.SetMemoBlockSize(memoBlockSize_);
  engine_.SetSoftSeek(softSeek_);
  engine_.SetDeleted(deleted_);
  ApplyDateFormat();
}

void TXBaseEnv::SetExact(bool on) { engine_.SetExact(exact_ = on); }
void TXBaseEnv::SetCentury(bool on) {
  century_ = on;
  ApplyDateFormat();
}
void TXBaseEnv::SetDateFormat(TXBaseDateFrmt format) {
  dateFormat_ = format;
  ApplyDateFormat();
}
// The engine turns a negative timeout into 0, while the value stored here stays negative.
void TXBaseEnv::SetLockTimeout(int seconds) { engine_.SetLockTimeout(lockTimeout_ = seconds); }
void TXBaseEnv::SetMemoBlockSize(int size) { engine_.SetMemoBlockSize(memoBlockSize_ = size); }
void TXBaseEnv::SetSoftSeek(bool on) { engine_.SetSoftSeek(softSeek_ = on); }
void TXBaseEnv::SetDeleted(bool on) { engine_.SetDeleted(deleted_ = on); }

// The separator follows the format: '.' for dfAnsi and dfGerman, '-' for dfItalian and dfSpanish,
// '/' for the rest.
void TXBaseEnv::ApplyDateFormat() {
  TFormatSettings& settings = FormatSettings();
  settings.ShortDateFormat = DateFormatFor(dateFormat_, century_);
  switch (dateFormat_) {
    case TXBaseDateFrmt::dfAnsi:
    case TXBaseDateFrmt::dfGerman:
      settings.DateSeparator = '.';
      break;
    case TXBaseDateFrmt::dfItalian:
    case TXBaseDateFrmt::dfSpanish:
      settings.DateSeparator = '-';
      break;
    default:
      settings.DateSeparator = '/';
      break;
  }
}

// ---- start and end of the layer

TXBaseLayer::TXBaseLayer(XbEngine& engine) : engine_(engine) {
  engine_.SetStringType(1);
  engine_.SetErrorLevel(1);
  const std::string version = engine_.Version().substr(0, 8);
  if (version.empty()) {
    throw EDatabaseError("Database engine interface requires XBENGINE version 2.40.00 or later.");
  }
  // SysProp sets 65536 and returns the value before it, and the buffer takes that earlier value as
  // its size; the actual size is then written back. The engine starts the property at 65536, so
  // the buffer is 65536 bytes.
  buffer_.resize(std::size_t(engine_.SysProp(XbEngine::kPropAreaBufferSize, 65536)));
  engine_.SysProp(XbEngine::kPropAreaBufferSize, int(buffer_.size()));
  engine_.SysProp(XbEngine::kPropStartup, 0);
}

// All areas are closed before the shutdown property is set, and the area buffer size is then set
// to 0.
TXBaseLayer::~TXBaseLayer() {
  engine_.CloseAll();
  engine_.SysProp(XbEngine::kPropShutdown, 0);
  engine_.SysProp(XbEngine::kPropAreaBufferSize, 0);
}

}  // namespace quillon::db
