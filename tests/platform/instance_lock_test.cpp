#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// The lock is per process: a second process sees it held until the first lets go or ends.
int ExitCodeOfChildTryingLock(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    InstanceLock lock(path);
    ::_exit(lock.HeldElsewhere() ? 1 : lock.Owned() ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, ASecondProcessSeesTheLockHeldUntilItIsReleased) {
  testing::TempDir dir;
  const std::string path = dir / "quillon.lock";
  EXPECT_EQ(ExitCodeOfChildTryingLock(path), 0);  // the child's lock ended with the child
  InstanceLock first(path);
  ASSERT_TRUE(first.Owned());
  EXPECT_FALSE(first.HeldElsewhere());
  EXPECT_EQ(ExitCodeOfChildTryingLock(path), 1);
  first.Release();
  EXPECT_EQ(ExitCodeOfChildTryingLock(path), 0);
}

TEST(InstanceLock, ALockFileThatCannotBeMadeCountsAsNoOtherCopy) {
  InstanceLock lock("/nonexistent-folder/quillon.lock");
  EXPECT_FALSE(lock.Owned());
  EXPECT_FALSE(lock.HeldElsewhere());
}

}  // namespace
}  // namespace quillon
