// A lock held for the life of the process, telling a second copy of the program that the first
// one runs. The kernel drops it when the holder ends, however it ends.
#pragma once

#include <string>

namespace quillon {

class InstanceLock {
 public:
  // Tries to take the lock on the given file, creating the file when needed.
  explicit InstanceLock(std::string path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when another process holds the lock.
  bool HeldElsewhere() const { return heldElsewhere_; }
  bool Owned() const { return fd_ >= 0; }
  void Release();

 private:
  std::string path_;
  int fd_ = -1;
  bool heldElsewhere_ = false;
};

}  // namespace quillon
