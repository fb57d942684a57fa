// The table engine: numbered work areas with aliases, one of them current, and the options
// that hold for all of them. The calls keep the engine's contract: a failed call gives false,
// 0 or an empty result and leaves its reason in LastError(); nothing is thrown.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/work_area.h"

namespace quillon::db {

enum class IndexDriver { kNone = 0, kNtx = 1, kCdx = 2, kNsx = 3 };

class XbEngine {
 public:
  static constexpr const char* kVersion = "2.40.00 Quillon";
  // System properties the table layer reads and sets.
  static constexpr int kPropAreaBufferSize = 65010;
  static constexpr int kPropStartup = 1009;
  static constexpr int kPropShutdown = 65005;
  static constexpr int kPropStrictSkip = 1006;

  XbEngine();
  ~XbEngine();
  XbEngine(const XbEngine&) = delete;
  XbEngine& operator=(const XbEngine&) = delete;

  std::string Version() const { return kVersion; }
  void SetStringType(int type) { stringType_ = type; }
  void SetErrorLevel(int level) { errorLevel_ = level; }
  int SysProp(int code, int value);  // sets the property; returns its previous value
  int GetSysProp(int code) const;

  // Options.
  EngineSettings& Settings() { return settings_; }
  void SetDeleted(bool on) { settings_.deleted = on; }
  void SetExact(bool on) { settings_.exact = on; }
  void SetSoftSeek(bool on) { settings_.softSeek = on; }
  void SetLockTimeout(int seconds) { settings_.lockTimeoutSeconds = seconds < 0 ? 0 : seconds; }
  void SetMemoBlockSize(int size) { settings_.memoBlockSize = size; }

  // Areas. Use gives the new area's number or 0.
  int Use(const std::string& path, const std::string& alias, OpenMode mode, IndexDriver driver);
  int WorkAreaOf(const std::string& alias) const;  // 0 = no such alias open
  int Select(int area);                            // returns the previous area
  int Current() const { return current_; }
  WorkArea* Area(int area);  // nullptr when not open
  WorkArea* CurrentArea() { return Area(current_); }
  IndexDriver DriverOf(int area) const;
  bool Close(int area);
  void CloseAll();

  // Creating a table: CreateNew, then CreateField for each field, then CreateExec.
  int CreateNew(const std::string& path, const std::string& alias, IndexDriver driver, int fieldCount);
  bool CreateField(const std::string& name, char type, int width, int decimals);
  bool CreateExec();

  const std::string& LastError() const { return lastError_; }
  void SetLastError(std::string text) { lastError_ = std::move(text); }

 private:
  struct OpenArea {
    std::unique_ptr<WorkArea> area;
    IndexDriver driver = IndexDriver::kCdx;
  };
  struct Creation {
    int area = 0;
    std::string path;
    std::vector<FieldDesc> fields;
  };

  EngineSettings settings_;
  std::map<int, OpenArea> areas_;
  int current_ = 0;
  int nextArea_ = 1;
  int stringType_ = 1;
  int errorLevel_ = 1;
  std::map<int, int> props_;
  std::unique_ptr<Creation> creation_;
  std::string lastError_;
};

// The engine of the program; the table layer reaches its tables through it.
XbEngine& Engine();

}  // namespace quillon::db
