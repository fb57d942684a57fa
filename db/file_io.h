// The few file operations the engine needs, over POSIX descriptors, each one either done
// completely or reported as a DbError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::db {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file; read-only or read-write.
  static File Open(const std::string& path, bool writable);
  // Creates a new file, replacing none: fails when it exists.
  static File Create(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  void Close();

  std::uint64_t Size() const;
  // Reads exactly size bytes at offset; a short file is a damaged file.
  void ReadAt(std::uint64_t offset, void* data, std::size_t size) const;
  // Reads up to size bytes; returns how many there were.
  std::size_t ReadSomeAt(std::uint64_t offset, void* data, std::size_t size) const;
  void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  void Truncate(std::uint64_t size);
  void Sync();  // the data on the disk (fdatasync)

  // flock on the whole file; false when another open file description holds a conflicting lock.
  bool TryLock(bool exclusive);
  // A POSIX byte-range lock of one byte, for record locks between processes; waits up to
  // timeoutMs milliseconds (0 = try once).
  bool LockByte(std::uint64_t offset, int timeoutMs);
  void UnlockByte(std::uint64_t offset);

 private:
  int fd_ = -1;
  std::string path_;
};

bool FileExists(const std::string& path);
void RemoveFile(const std::string& path);  // no error when it is already gone
// rename(2), then the folder synced so that the new name survives a power loss.
void RenameDurably(const std::string& from, const std::string& to);
void SyncFolderOf(const std::string& path);
std::string ReplaceExtension(const std::string& path, const std::string& ext);  // ext with the dot
std::string FolderOf(const std::string& path);    // with its trailing "/", or "" for a bare name
std::string BaseNameOf(const std::string& path);  // without folder and extension

// Little- and big-endian integers in byte buffers.
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint16_t GetLe16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t GetBe32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[3 - i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace quillon::db
