/*
 * Wraps a POSIX descriptor in a movable File that reports failures by throwing DbError, through
 * ThrowIo for system errors and ThrowBadFile for bad contents. Reads and writes use pread and
 * pwrite at explicit offsets, so no shared file position is involved. Whole-file locks use flock
 * and single-byte record locks use fcntl. Path helpers, a rename followed by a folder sync, and
 * CRC-32 complete it.
 */
#include "db/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "db/db_error.h"

namespace quillon::db {

void ThrowBadFile(const std::string& path, const std::string& what) {
  throw DbError(DbErrorKind::kBadFile, path + ": " + what);
}

void ThrowIo(const std::string& what, const std::string& path) {
  // errno is copied before any string work can change it; a missing file maps to kNoSuchFile,
  // every other error to kIo.
  const int error = errno;
  const DbErrorKind kind = error == ENOENT ? DbErrorKind::kNoSuchFile : DbErrorKind::kIo;
  std::string text = what;
  text.append(" ").append(path).append(": ").append(std::strerror(error));
  throw DbError(kind, text);
}

File::~File() { Close(); }

// The source keeps -1 so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed first; skipping self-assignment keeps it from closing its
    // own descriptor.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File File::Open(const std::string& path, bool writable) {
  File file;
  file.fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (file.fd_ < 0) ThrowIo("cannot open", path);
  struct stat st {};
  // A failed fstat is let pass; only a file known not to be regular is refused, and the throw
  // leaves file owning the descriptor, so its destructor closes it.
  if (::fstat(file.fd_, &st) == 0 && !S_ISREG(st.st_mode)) ThrowBadFile(path, "not a regular file");
  file.path_ = path;
  return file;
}

File File::Create(const std::string& path) {
  File file;
  // O_EXCL makes creation fail when the path already exists instead of overwriting it.
  file.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file.fd_ < 0) ThrowIo("cannot create", path);
  file.path_ = path;
  return file;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowIo("cannot read the size of", path_);
  return std::uint64_t(st.st_size);
}

std::size_t File::ReadSomeAt(std::uint64_t offset, void* data, std::size_t size) const {
  auto* out = static_cast<char*>(data);
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so it loops; EINTR is retried and end of file stops
  // the loop, so the result may be below size.
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("cannot read", path_);
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  return done;
}

void File::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
  // Running out of file is reported as a damaged file, not an I/O error.
  if (ReadSomeAt(offset, data, size) != size) ThrowBadFile(path_, "the file ends early");
}

void File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, in + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("cannot write", path_);
    }
    done += std::size_t(n);
  }
}

void File::Truncate(std::uint64_t size) {
  if (::ftruncate(fd_, off_t(size)) != 0) ThrowIo("cannot truncate", path_);
}

void File::Sync() {
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) ThrowIo("cannot flush", path_);
  }
}

bool File::TryLock(bool exclusive) {
  // LOCK_NB returns false at once when another holder conflicts instead of waiting.
  while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    ThrowIo("cannot lock", path_);
  }
  return true;
}

namespace {

bool SetByteLock(int fd, std::uint64_t offset, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = 1;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

bool File::LockByte(std::uint64_t offset, int timeoutMs) {
  // Polls every 10 ms until the deadline; timeoutMs 0 makes exactly one attempt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (SetByteLock(fd_, offset, F_WRLCK)) return true;
    // EAGAIN and EACCES both mean a conflicting lock, depending on the system; other errors throw.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) ThrowIo("cannot lock a record of", path_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void File::UnlockByte(std::uint64_t offset) { SetByteLock(fd_, offset, F_UNLCK); }

bool FileExists(const std::string& path) {
  struct stat st {};
  // Directories and other non-regular entries count as absent.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveFile(const std::string& path) {
  // A file already gone is not an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowIo("cannot delete", path);
}

void SyncFolderOf(const std::string& path) {
  const std::string parent = FolderOf(path);
  // The folder is fsynced so the renamed directory entry reaches the disk; a path without a folder
  // means the current directory.
  const std::string folder = parent.empty() ? std::string(".") : parent;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a folder we cannot open cannot be synced either; the rename stands
  ::fsync(fd);
  ::close(fd);
}

void RenameDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowIo("cannot rename to " + to + ":", from);
  SyncFolderOf(to);
}

// Keeps the trailing slash: "a/b/c.dbf" gives "a/b/", and a path without a slash gives "".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  std::string name = path.substr(FolderOf(path).size());
  const auto dot = name.find_last_of('.');
  // Example: "a/b/c.dbf" gives "c"; ".x", whose only dot leads, is kept whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
  const std::size_t nameStart = FolderOf(path).size();
  const auto dot = path.find_last_of('.');
  // A dot in the folder part is ignored: "a.d/c" with ".fpt" gives "a.d/c.fpt", and "a/c.dbf"
  // gives "a/c.fpt".
  if (dot == std::string::npos || dot < nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Reflected CRC-32 table for polynomial 0xEDB88320, built at compile time.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Inverting on entry and exit lets a result be passed back as crc to continue over the next
  // block; starting from 0 gives the CRC of the data alone.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace quillon::db
