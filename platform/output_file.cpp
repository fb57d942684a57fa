#include "platform/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors/errors.h"

namespace quillon {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename stands; only its durability is not forced
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string DescribeFileProblem(const std::string& path, int errnoValue) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
  }
  if (errnoValue == ENOENT || errnoValue == ENOTDIR) {
    const std::string folder = FolderOf(path);
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) != 0) return "folder " + folder + " does not exist";
    if (!S_ISDIR(parent.st_mode)) return folder + " is not a folder";
  }
  return std::strerror(errnoValue);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int ReplacingOutput::FailWith(int errnoValue, const std::string& problem) {
  problem_ = problem;
  Discard();
  return IoErrorCode(errnoValue);
}

int ReplacingOutput::Create(const std::string& target) {
  Discard();
  problem_.clear();
  target_ = target;
  if (target.empty()) {
    problem_ = "no file name";
    return ecFileNotFound;
  }
  struct stat info {};
  mode_t mode = 0644;
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return FailWith(EISDIR, "is a folder");
    // A device, a pipe or a socket is nothing the tool may replace or remove.
    if (!S_ISREG(info.st_mode)) return FailWith(EACCES, "is not a regular file");
    // A rename would replace a file that may not be written to; writing in place would not.
    if (::access(target.c_str(), W_OK) != 0) {
      const int error = errno;
      return FailWith(error, std::strerror(error));
    }
    mode = info.st_mode & 07777;
    // A link to a file: the file is replaced, the link stays.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(target, error);
    if (!error) target_ = real.string();
  }
  std::string pattern = FolderOf(target_) + "/." + BaseOf(target_) + ".XXXXXX";
  {
    // Created and registered as one step, as far as a termination signal can tell.
    TerminationSignalsHeld held;
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) incomplete_.Arm(pattern);
  }
  if (fd_ < 0) {
    const int error = errno;
    return FailWith(error, DescribeFileProblem(target_, error));
  }
  temporary_ = pattern;
  ::fchmod(fd_, mode);
  return ecOK;
}

int ReplacingOutput::ReleaseDescriptor() {
  const int fd = fd_;
  if (fd >= 0) released_ = true;
  fd_ = -1;
  return fd;
}

int ReplacingOutput::Commit() {
  if (temporary_.empty()) return ecNotOpen;
  if (released_) {
    // Whoever took the descriptor has closed it; the data still has to reach the disk.
    fd_ = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    released_ = false;
  }
  if (fd_ >= 0) {
    const bool synced = ::fsync(fd_) == 0;
    const int syncErrno = errno;
    const bool closed = ::close(fd_) == 0;
    const int closeErrno = errno;
    fd_ = -1;
    if (!synced) return FailWith(syncErrno, std::strerror(syncErrno));
    if (!closed) return FailWith(closeErrno, std::strerror(closeErrno));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    return FailWith(error, DescribeFileProblem(target_, error));
  }
  incomplete_.Disarm();
  temporary_.clear();
  SyncFolder(FolderOf(target_));
  return ecOK;
}

void ReplacingOutput::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  released_ = false;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  incomplete_.Disarm();
}

}  // namespace quillon
