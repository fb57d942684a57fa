// The index file (".CDX" by name, our own format, described in INDEX_FORMAT.md): named tags,
// each an ordered set of (key, record number) over an xBase key expression, with an optional
// condition and a descending flag. The whole file is held in memory while the table is open
// and written back whole (to a temporary file renamed over it); the table file is the
// record of truth, so an index that cannot be trusted is simply built again from it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/dbf_format.h"
#include "db/xbase_expr.h"

namespace quillon::db {

struct IndexEntry {
  std::string key;
  std::uint32_t recno = 0;
  bool operator<(const IndexEntry& o) const {
    const int c = key.compare(o.key);
    return c < 0 || (c == 0 && recno < o.recno);
  }
};

struct Tag {
  std::string name;  // upper case, at most 10 characters
  std::string keyText;
  std::string conditionText;
  bool descending = false;
  Expression key;
  Expression condition;
  std::set<IndexEntry> entries;

  // Whether the record belongs in the tag, and its key.
  bool Includes(const EvalContext& cx) const { return condition.Test(cx); }
};

// What the index remembers of the table it was written for.
struct TableStamp {
  std::uint32_t recordCount = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const TableStamp&) const = default;
};
TableStamp StampOf(int fd);

class IndexFile {
 public:
  static constexpr std::size_t kHeaderSize = 64;
  static constexpr std::uint32_t kMaxTags = 64;

  std::string path;
  std::vector<Tag> tags;
  std::uint64_t generation = 0;

  // Reads the file. Tag definitions that cannot be read (or compiled against the table) make
  // the file unusable: DbError (bad file). Returns true when the entries can be trusted for a
  // table with this stamp; false when they must be rebuilt (the tags are then empty).
  bool Load(const std::string& filePath, const DbfHeader& header, const TableStamp& stamp);
  // Writes the whole file marked clean, with the stamp, to a temporary file renamed over it.
  void Save(const TableStamp& stamp);
  // Marks the file on disk as being changed: if we crash before the next Save, the next open
  // rebuilds it. Synced, since the table's writes that follow must not overtake it.
  void MarkDirty();
  // Reads the generation of the file on disk (0 when it cannot be read).
  static std::uint64_t GenerationOnDisk(const std::string& filePath);

  int FindTag(const std::string& name) const;  // -1 when absent; without case
};

}  // namespace quillon::db
