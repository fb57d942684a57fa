/*
 * Keeps the open work areas in a map keyed by a number taken from a counter that only grows, and
 * tracks which one is current. Each area is opened with a reference to the engine's settings, so
 * later option changes reach the areas already open. The calls that reach a work area turn its
 * DbError into a 0 or false result, with the text in lastError_. A table is created in three
 * calls: CreateNew starts a pending Creation, CreateField adds checked fields, and CreateExec
 * writes the table and drops the pending state either way.
 */
#include "db/xb_engine.h"

#include <algorithm>
#include <cctype>

#include "db/db_error.h"

namespace quillon::db {

namespace {

// Alias and field names go through this, so "cust" and "CUST" name the same area.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

XbEngine::XbEngine() { props_[kPropAreaBufferSize] = 65536; }

XbEngine::~XbEngine() { CloseAll(); }

// A code that was never set reports 0 as its previous value.
int XbEngine::SysProp(int code, int value) {
  const int previous = props_.count(code) ? props_[code] : 0;
  props_[code] = value;
  return previous;
}

int XbEngine::GetSysProp(int code) const {
  const auto it = props_.find(code);
  return it == props_.end() ? 0 : it->second;
}

int XbEngine::Use(const std::string& path, const std::string& alias, OpenMode mode, IndexDriver driver) {
  const std::string name = Upper(alias);
  if (WorkAreaOf(name) != 0) {
    lastError_ = "alias " + name + " is in use";
    return 0;
  }
  try {
    OpenArea open;
    open.area = WorkArea::Open(path, name, mode, settings_);
    open.driver = driver;
    // The counter moves only after the open succeeded, so a failed open uses up no number.
    const int number = nextArea_++;
    areas_.emplace(number, std::move(open));
    current_ = number;
    return number;
  } catch (const DbError& e) {
    lastError_ = e.what();
    return 0;
  }
}

int XbEngine::WorkAreaOf(const std::string& alias) const {
  const std::string name = Upper(alias);
  for (const auto& [number, open] : areas_) {
    if (open.area->Alias() == name) return number;
  }
  // A pending creation answers to the placeholder alias that TXBase::CreateNew passes, so its
  // reserved number can be found before the table exists.
  if (creation_ && name == "XXXXXXXXXX") return creation_->area;
  return 0;
}

int XbEngine::Select(int area) {
  const int previous = current_;
  current_ = area;
  return previous;
}

WorkArea* XbEngine::Area(int area) {
  const auto it = areas_.find(area);
  return it == areas_.end() ? nullptr : it->second.area.get();
}

IndexDriver XbEngine::DriverOf(int area) const {
  const auto it = areas_.find(area);
  return it == areas_.end() ? IndexDriver::kNone : it->second.driver;
}

// The entry is erased even when Close throws, since the area closes anyway; false then carries the
// error. If the closed area was current, none is current afterwards.
bool XbEngine::Close(int area) {
  const auto it = areas_.find(area);
  if (it == areas_.end()) return false;
  bool ok = true;
  try {
    it->second.area->Close();
  } catch (const DbError& e) {
    lastError_ = e.what();
    ok = false;
  }
  areas_.erase(it);
  if (current_ == area) current_ = 0;
  return ok;
}

void XbEngine::CloseAll() {
  while (!areas_.empty()) Close(areas_.begin()->first);
  creation_.reset();
}

// Alias and driver are unused here. A new call replaces any pending creation and its fields.
// fieldCount only reserves room and is not checked against the fields added later.
int XbEngine::CreateNew(const std::string& path, const std::string&, IndexDriver, int fieldCount) {
  if (path.empty() || fieldCount < 1) {
    lastError_ = "a new table needs a path and fields";
    return 0;
  }
  creation_ = std::make_unique<Creation>();
  creation_->area = nextArea_++;
  creation_->path = path;
  creation_->fields.reserve(std::size_t(fieldCount));
  return creation_->area;
}

bool XbEngine::CreateField(const std::string& name, char type, int width, int decimals) {
  if (!creation_) {
    lastError_ = "no table is being created";
    return false;
  }
  FieldDesc f;
  f.name = Upper(name);
  f.type = char(std::toupper(static_cast<unsigned char>(type)));
  f.width = width;
  f.decimals = decimals;
  const std::string why = CheckFieldDesc(f);
  if (!why.empty()) {
    lastError_ = why;
    return false;
  }
  creation_->fields.push_back(std::move(f));
  return true;
}

bool XbEngine::CreateExec() {
  if (!creation_) {
    lastError_ = "no table is being created";
    return false;
  }
  // Moving the creation out first ends it on both outcomes, so after a failed write CreateNew must
  // be called again.
  const std::unique_ptr<Creation> creation = std::move(creation_);
  try {
    WorkArea::Create(creation->path, creation->fields, settings_.memoBlockSize);
    return true;
  } catch (const DbError& e) {
    lastError_ = e.what();
    return false;
  }
}

XbEngine& Engine() {
  static XbEngine engine;
  return engine;
}

}  // namespace quillon::db
