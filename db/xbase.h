// The engine's own operations beside a table (TXBase), the engine's global options
// (TXBaseEnv), and the link through which a TXBase hears that its table opened or closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/table.h"

namespace quillon::db {

enum class TXBaseDateFrmt { dfAmerican, dfAnsi, dfBritish, dfFrench, dfGerman, dfItalian, dfSpanish };

// The program-wide short date format and separator, which follow TXBaseEnv.
struct TFormatSettings {
  std::string ShortDateFormat = "mm/dd/yy";
  char DateSeparator = '/';
};
TFormatSettings& FormatSettings();
std::string FormatDate(int days, const std::string& format);        // "" for no date
int ParseDate(const std::string& text, const std::string& format);  // 0 when not a date
std::string DateFormatFor(TXBaseDateFrmt format, bool century);

class TXBase;

class TXBaseDataLink : public TDataLink {
 public:
  explicit TXBaseDataLink(TXBase& owner) : owner_(owner) {}
  void ActiveChanged(bool active) override;

 private:
  TXBase& owner_;
};

class TXBase {
 public:
  TXBase();
  ~TXBase();
  TXBase(const TXBase&) = delete;
  TXBase& operator=(const TXBase&) = delete;

  // Published properties.
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::vector<std::string>& ExtraIndexes() const { return extraIndexes_; }
  void SetExtraIndexes(const std::vector<std::string>& files);
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& condition) { Query(condition); }
  bool TurboRead() const { return turboRead_; }
  void SetTurboRead(bool on);

  // Type codes of Replace.
  static constexpr int kReplaceSmallint = 1, kReplaceInteger = 2, kReplaceFloat = 8, kReplaceLogical = 128,
                       kReplaceString = 1024, kReplaceZString = 1025, kReplaceDateString = 1056,
                       kReplaceMemoFile = 8192;

  bool CreateNew(const std::string& path, IndexDriver driver, int fieldCount);
  bool CreateField(const std::string& name, char type, int decimals, int width);
  bool CreateExec();
  int IndexTag(const std::string& file, const std::string& tag, const std::string& condition, bool descending,
               int option, const std::string& key);
  int IndexOpen(const std::string& file);
  int TagArea(const std::string& tag);
  std::string TagName(int order);
  int IndexOrd();
  int SetOrder(int order);
  std::uint32_t Query(const std::string& condition);
  std::uint32_t QueryRecCount();
  std::uint32_t RecCount();
  std::uint32_t RecNo();
  void Go(std::uint32_t recno);
  void Pack();
  bool BlobToFile(const std::string& field, const std::string& path);
  bool Replace(const std::string& field, int typeCode, const std::string& data);
  int SysProp(int code, int value);
  void CloseIndexes();

  // The table's record buffer, as large as a record while the table is open.
  const std::vector<std::uint8_t>& RecordBuffer() const { return recordBuffer_; }
  void TableActiveChanged(bool active);

 private:
  class AreaScope;
  TTable* Table() const;
  TTable& OpenTable() const;  // throws 9990 when there is no open table
  void OpenExtraIndexes();

  TXBaseDataLink link_;
  std::vector<std::string> extraIndexes_;
  std::string filter_;
  bool turboRead_ = false;
  int previousArea_ = 0;
  int createdArea_ = 0;
  std::vector<std::uint8_t> recordBuffer_;
};

class TXBaseEnv {
 public:
  explicit TXBaseEnv(XbEngine& engine = Engine());

  bool Exact() const { return exact_; }
  void SetExact(bool on);
  bool Century() const { return century_; }
  void SetCentury(bool on);
  TXBaseDateFrmt DateFormat() const { return dateFormat_; }
  void SetDateFormat(TXBaseDateFrmt format);
  int LockTimeout() const { return lockTimeout_; }
  void SetLockTimeout(int seconds);
  int MemoBlockSize() const { return memoBlockSize_; }
  void SetMemoBlockSize(int size);
  bool SoftSeek() const { return softSeek_; }
  void SetSoftSeek(bool on);
  bool Deleted() const { return deleted_; }
  void SetDeleted(bool on);

 private:
  void ApplyDateFormat();
  XbEngine& engine_;
  bool exact_ = false;
  bool century_ = false;
  TXBaseDateFrmt dateFormat_ = TXBaseDateFrmt::dfAmerican;
  int lockTimeout_ = 1;
  int memoBlockSize_ = 64;
  bool softSeek_ = false;
  bool deleted_ = false;
};

// Start and end of the layer: checks the engine and sets its start-up options.
class TXBaseLayer {
 public:
  explicit TXBaseLayer(XbEngine& engine = Engine());
  ~TXBaseLayer();
  TXBaseLayer(const TXBaseLayer&) = delete;
  TXBaseLayer& operator=(const TXBaseLayer&) = delete;
  std::size_t AreaBufferSize() const { return buffer_.size(); }

 private:
  XbEngine& engine_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace quillon::db
