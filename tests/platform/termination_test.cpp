// SIGINT, SIGTERM and SIGHUP remove the outputs that are not finished and end the program as the
// signal would; in the graceful mode the first signal only asks.
#include "platform/termination.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/output_file.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Runs `body` in a child process; returns its wait status.
int InChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

void Touch(const std::string& path) { std::ofstream(path) << "partial"; }

// What a clean-up of another layer does (the serial layer removes its lock files): here it
// leaves a mark, with async-signal-safe calls only.
char g_cleanupMark[512];
void LeaveCleanupMark() noexcept { ::close(::open(g_cleanupMark, O_CREAT | O_WRONLY, 0600)); }

TEST(Termination, SignalsRemoveIncompleteOutputsAndEndTheProgramAsTheSignalWould) {
  testing::TempDir dir;
  const std::string done = dir / "done";
  Touch(done);
  struct Case {
    int signal;
    TerminationMode mode;
    int signals;  // how many are sent
  };
  const Case cases[] = {
      {SIGINT, TerminationMode::kImmediate, 1},
      {SIGTERM, TerminationMode::kImmediate, 1},
      {SIGHUP, TerminationMode::kImmediate, 1},
      {SIGINT, TerminationMode::kGraceful, 2},  // a second signal does not wait for the loop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const std::string partial = dir / "partial";
    const std::string mark = dir / "cleaned";
    std::filesystem::remove(mark);
    std::snprintf(g_cleanupMark, sizeof g_cleanupMark, "%s", mark.c_str());
    const int status = InChild([&] {
      AddTerminationCleanup(LeaveCleanupMark);
      InstallTerminationHandlers(c.mode);
      Touch(partial);
      IncompleteOutput incomplete(partial);
      IncompleteOutput finished(done);
      finished.Disarm();
      for (int i = 0; i < c.signals; ++i) ::raise(c.signal);
      ::_exit(99);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_TRUE(std::filesystem::exists(mark));
  }
}

TEST(Termination, TheGracefulModeLetsTheLoopFinishAndThenEndsWithTheSignal) {
  testing::TempDir dir;
  const std::string target = dir / "out";
  Touch(target);
  const int status = InChild([&] {
    InstallTerminationHandlers(TerminationMode::kGraceful);
    if (TerminationRequested()) ::_exit(10);
    ExitAfterTermination();  // nothing caught: returns
    ReplacingOutput output;
    if (output.Create(target) != 0) ::_exit(11);
    ::raise(SIGTERM);
    // The loop sees the request, gives up its output and ends.
    if (!TerminationRequested() || TerminationSignal() != SIGTERM) ::_exit(12);
    output.Discard();
    ExitAfterTermination();
    ::_exit(13);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"out"});
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "partial");
}

}  // namespace
}  // namespace quillon
