/*
 * Manages the memo file's block layout: CreateEmpty writes a header whose free pointer is the
 * first block past the 512-byte header, Open reads the block size, and Read and Append turn block
 * numbers into byte offsets by multiplying by that size. Append rereads the free pointer from disk
 * on every call rather than keeping it in memory.
 */
#include "db/memo_file.h"

#include <algorithm>
#include <vector>

#include "db/db_error.h"

namespace quillon::db {

void MemoFile::CreateEmpty(const std::string& path, int blockSize) {
  // Sizes outside 1..65535 fall back to 64, since the size is stored in two bytes. With 64 the
  // first free block is (512 + 63) / 64 = 8, byte offset 512; with 1000 it is block 1.
  if (blockSize < 1 || blockSize > 65535) blockSize = 64;
  File file = File::Create(path);
  std::vector<std::uint8_t> header(kHeaderSize, 0);
  const std::uint32_t firstFree = (kHeaderSize + std::uint32_t(blockSize) - 1) / std::uint32_t(blockSize);
  PutBe32(header.data(), firstFree);
  header[6] = std::uint8_t(blockSize >> 8);
  header[7] = std::uint8_t(blockSize);
  file.WriteAt(0, header.data(), header.size());
  file.Sync();
}

void MemoFile::Open(const std::string& path, bool writable) {
  File file = File::Open(path, writable);
  std::uint8_t header[8];
  file.ReadAt(0, header, sizeof header);
  // Big-endian 16-bit block size at bytes 6 and 7; a size of 0 would put every block at offset 0.
  const int blockSize = header[6] << 8 | header[7];
  if (blockSize < 1) ThrowBadFile(path, "memo block size 0");
  file_ = std::move(file);
  blockSize_ = blockSize;
  reservedThrough_ = 0;
}

std::string MemoFile::Read(std::uint32_t block, std::uint32_t* type) const {
  if (type) *type = kTypeText;
  // Block 0 is the empty memo and reports the text type.
  if (block == 0) return {};
  const std::uint64_t offset = std::uint64_t(block) * std::uint64_t(blockSize_);
  const std::uint64_t size = file_.Size();
  // Block 8 with 64-byte blocks is offset 512; a block inside the header or without room for the
  // 8-byte type and length counts as damage.
  if (offset < kHeaderSize || offset + 8 > size) ThrowBadFile(file_.Path(), "memo pointer outside the file");
  std::uint8_t head[8];
  file_.ReadAt(offset, head, sizeof head);
  if (type) *type = GetBe32(head);
  const std::uint32_t length = GetBe32(head + 4);
  if (length > size - offset - 8) ThrowBadFile(file_.Path(), "memo longer than the file");
  std::string data(length, '\0');
  file_.ReadAt(offset + 8, data.data(), length);
  return data;
}

std::uint32_t MemoFile::Append(std::string_view data, std::uint32_t type, bool sync) {
  if (data.empty()) return 0;
  const std::uint64_t bs = std::uint64_t(blockSize_);
  std::uint8_t header[4];
  file_.ReadAt(0, header, sizeof header);
  // The larger of the header's pointer and the file's end: blocks past a pointer that a crash
  // kept from being updated may already be referenced by nothing, but never reuse the file's tail.
  const std::uint64_t minBlock = (kHeaderSize + bs - 1) / bs;
  const std::uint64_t endBlock = (file_.Size() + bs - 1) / bs;
  // With 64-byte blocks a 100-byte memo needs 108 bytes, two blocks, so next is block + 2 and 128
  // zero-padded bytes are written.
  const std::uint64_t block =
      std::max<std::uint64_t>({GetBe32(header), minBlock, endBlock, std::uint64_t(reservedThrough_) + 1});
  const std::uint64_t total = 8 + std::uint64_t(data.size());
  const std::uint64_t next = block + (total + bs - 1) / bs;
  // next must fit the 32-bit free pointer in the header.
  if (next > 0xFFFFFFFFu || data.size() > 0xFFFFFFFFu) {
    throw DbError(DbErrorKind::kIo, file_.Path() + ": the memo file is full");
  }
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(8, std::size_t((next - block) * bs)), 0);
  PutBe32(bytes.data(), type);
  PutBe32(bytes.data() + 4, std::uint32_t(data.size()));
  std::copy(data.begin(), data.end(), bytes.begin() + 8);
  file_.WriteAt(block * bs, bytes.data(), bytes.size());
  // The pointer moves past the memo only after the memo's bytes are written.
  PutBe32(header, std::uint32_t(next));
  file_.WriteAt(0, header, sizeof header);
  if (sync) file_.Sync();
  return std::uint32_t(block);
}

}  // namespace quillon::db
