// Writing a file without ever destroying the one that is there: the data goes to a temporary
// file in the target's folder, which replaces the target by a rename only once it is complete.
// A failed or interrupted write leaves the target exactly as it was, and the temporary file is
// removed (also when the program is stopped by a signal, see termination.h).
#pragma once

#include <string>

#include "platform/termination.h"

namespace quillon {

class ReplacingOutput {
 public:
  ReplacingOutput() = default;
  ~ReplacingOutput() { Discard(); }
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  // Checks the target and creates the temporary file beside it. The target may be missing or a
  // regular file (a link to one is followed); a folder or a special file such as a device is
  // refused. 0 or the negated input/output error; Problem() says what is wrong in words.
  int Create(const std::string& target);
  // The temporary file, open for writing; -1 when none is open.
  int Descriptor() const { return fd_; }
  // The caller takes over the descriptor (a library that closes it itself); Commit still works.
  int ReleaseDescriptor();
  const std::string& TemporaryPath() const { return temporary_; }
  const std::string& Target() const { return target_; }

  // Flushes the temporary file to the disk and renames it over the target. 0 or the error; the
  // target is untouched on failure.
  int Commit();
  // Removes the temporary file, unless it was committed.
  void Discard();

  const std::string& Problem() const { return problem_; }

 private:
  int FailWith(int errnoValue, const std::string& problem);

  std::string target_;
  std::string temporary_;
  std::string problem_;
  int fd_ = -1;
  bool released_ = false;
  IncompleteOutput incomplete_;
};

// Whether two names lead to the same file (same device and inode); false when either is missing.
bool SameFile(const std::string& a, const std::string& b);

// What is wrong with a path that could not be opened or created, in words: "is a folder",
// "folder /x does not exist", or the system's text of `errnoValue`.
std::string DescribeFileProblem(const std::string& path, int errnoValue);

}  // namespace quillon
