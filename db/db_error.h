// Failures of the table engine. Inside the engine they travel as exceptions; at the engine's
// calls they become a false or zero result and the engine's last error.
#pragma once

#include <stdexcept>
#include <string>

namespace quillon::db {

// Engine error numbers, kept apart from the table layer's numbers (9990, 10245, ...).
enum class DbErrorKind {
  kNone = 0,
  kIo,       // the operating system refused a read, write or sync
  kBadFile,  // the file is not a table, memo or index file we can read, or is damaged
  kLocked,   // another program holds the file or record
  kNoSuchFile,
  kBadArgument,  // a caller's mistake: unknown field, bad expression, closed area
  kNoRecord,
};

class DbError : public std::runtime_error {
 public:
  DbError(DbErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  DbErrorKind Kind() const { return kind_; }

 private:
  DbErrorKind kind_;
};

[[noreturn]] void ThrowBadFile(const std::string& path, const std::string& what);
// Throws kIo with the text of errno.
[[noreturn]] void ThrowIo(const std::string& what, const std::string& path);

}  // namespace quillon::db
