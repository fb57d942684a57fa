/*
 * Checks the line clock. LineClockWriter publishes a millisecond time to a file derived from a
 * device path, and OpenLineClock reads it back, returning null when there is no file or it holds
 * the wrong content. FollowLineClock makes ClockMs move with the published time. When publishing
 * stops, the reader keeps advancing on its own, and its value never goes back when the line
 * returns with an earlier time.
 */
#include "platform/line_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

TEST(LineClock, AProgramFollowsTheTimeTheLinePublishes) {
  testing::TempDir dir;
  const std::string device = dir / "ttyFAX0";
  EXPECT_EQ(OpenLineClock(LineClockPath(device), 20), nullptr) << "no line, no clock";
  {
    LineClockWriter line(LineClockPath(device));
    const auto clock = OpenLineClock(LineClockPath(device), 20);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->NowMs(), 0);
    line.Publish(12340);
    EXPECT_EQ(clock->NowMs(), 12340);
    line.Publish(99000);
    EXPECT_EQ(clock->NowMs(), 99000);
    {
      ASSERT_TRUE(FollowLineClock(device, 20));
      const std::int64_t start = ClockMs();
      line.Publish(100000);
      // From 99000 to 100000 is 1000 ms, so ClockMs moved exactly with the published time.
      EXPECT_EQ(ClockMs() - start, 1000) << "the program's time is the line's";
      SetTimeSource(nullptr);
    }
  }
  // Destroying the writer removes the clock file.
  EXPECT_FALSE(std::filesystem::exists(LineClockPath(device))) << "the line takes its clock away";
  std::ofstream(LineClockPath(device)) << "not a clock, 16 bytes";
  // A file with the wrong content is refused.
  EXPECT_EQ(OpenLineClock(LineClockPath(device), 20), nullptr);
}

TEST(LineClock, ALineThatStopsIsFollowedAtRealTimeSoThatNoWaitIsEndless) {
  testing::TempDir dir;
  LineClockWriter line(dir / "ttyFAX0.clock");
  const auto clock = OpenLineClock(line.Path(), 20);
  ASSERT_NE(clock, nullptr);
  line.Publish(5000);
  EXPECT_EQ(clock->NowMs(), 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  const std::int64_t later = clock->NowMs();
  // After 1.3 s of real time with nothing published, the value has moved at least 250 ms past
  // 5000, but no more than 1000 ms.
  EXPECT_GE(later, 5250);
  EXPECT_LE(later, 5000 + 1000);
  line.Publish(5100);  // the line comes back, behind the time already given out
  EXPECT_GE(clock->NowMs(), later) << "time never goes back";
}

}  // namespace
}  // namespace quillon
