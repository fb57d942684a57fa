// The FPT memo file: a 512-byte header (next free block, big-endian, at 0; block size,
// big-endian, at 6) and blocks, each memo starting on a block with its type and length
// (both big-endian) before the data. Memos are only ever appended: a record keeps pointing at
// its old memo until the record itself is rewritten, so no crash can leave a record pointing
// at a half-written memo.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/file_io.h"

namespace quillon::db {

class MemoFile {
 public:
  static constexpr std::uint32_t kHeaderSize = 512;
  static constexpr std::uint32_t kTypeText = 1;

  // Writes a new empty memo file (replacing none).
  static void CreateEmpty(const std::string& path, int blockSize);

  void Open(const std::string& path, bool writable);
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Path() const { return file_.Path(); }
  int BlockSize() const { return blockSize_; }
  std::uint64_t Size() const { return file_.Size(); }
  // No new memo starts at or below this block (one that a damaged record points at).
  void ReserveThrough(std::uint32_t block) { reservedThrough_ = std::max(reservedThrough_, block); }

  // The memo that starts at the block; 0 is the empty memo. A pointer or length outside the
  // file is a damaged file.
  // The memo's type (text, picture, ...) is left in *type when asked for.
  std::string Read(std::uint32_t block, std::uint32_t* type = nullptr) const;
  // Writes the memo at the end, brings the header's free pointer after it and syncs (unless a
  // caller writing many syncs once with Sync()); returns its first block, or 0 for an empty
  // memo (nothing is written then).
  std::uint32_t Append(std::string_view data, std::uint32_t type = kTypeText, bool sync = true);
  void Sync() { file_.Sync(); }

 private:
  File file_;
  int blockSize_ = 64;
  std::uint32_t reservedThrough_ = 0;
};

}  // namespace quillon::db
