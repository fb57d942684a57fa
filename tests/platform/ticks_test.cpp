/*
 * Checks the program's clock and the timers built on it. A tick is a fixed number of milliseconds,
 * and tick counts wrap back to 0 after kMaxTick. Timers are checked at given ticks, so the wrap
 * can be tested without waiting. The tests install a driven or scaled time source through
 * ScopedTimeSource to show that ClockMs, timers, wakers and DelayTicks all follow whatever source
 * is installed. They also check that DelayTicks either pumps the message loop and stops on a quit,
 * or leaves posted messages queued.
 */
#include "platform/ticks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/message_loop.h"

namespace quillon {
namespace {

TEST(Ticks, TickCountWrapsAt31Bits) {
  // Tick values stay in 0..kMaxTick, the largest count that 0x7FFFFFFF milliseconds convert to.
  EXPECT_EQ(kMaxTick, 39045157);
  EXPECT_EQ(TickFromMilliseconds(0x7FFFFFFF), 39045157);
  // Conversion truncates: 54 ms is still tick 0, and tick 1 begins at 55 ms.
  EXPECT_EQ(TickFromMilliseconds(54), 0);
  EXPECT_EQ(TickFromMilliseconds(55), 1);
  const Tick now = CurrentTick();
  EXPECT_GE(now, 0);
  EXPECT_LE(now, kMaxTick);
}

TEST(Ticks, TimerExpiresOnlyAfterItsExpiryTick) {
  EventTimer timer;
  // Arguments are duration then start tick, so expiry is 1000 + 36 = 1036.
  StartTimerAt(timer, 36, 1000);
  EXPECT_EQ(timer.ExpireTicks, 1036);
  EXPECT_FALSE(TimerExpiredAt(timer, 1035));
  // A timer expires only once the current tick is past its expiry tick, not on it.
  EXPECT_FALSE(TimerExpiredAt(timer, 1036));
  EXPECT_TRUE(TimerExpiredAt(timer, 1037));
  EXPECT_EQ(ElapsedTimeInTicksAt(timer, 1010), 10);
  EXPECT_EQ(RemainingTimeInTicksAt(timer, 1010), 26);
  // Remaining time never goes negative; past expiry it reads 0.
  EXPECT_EQ(RemainingTimeInTicksAt(timer, 2000), 0);
}

TEST(Ticks, TimerStartedJustBeforeTheWrapStillExpiresAfterItsDuration) {
  EventTimer timer;
  // Starting at kMaxTick - 3 with 10 ticks puts the expiry beyond the wrap, in the small tick
  // numbers.
  StartTimerAt(timer, 10, kMaxTick - 3);  // expiry lies past the wrap
  EXPECT_FALSE(TimerExpiredAt(timer, kMaxTick));
  EXPECT_FALSE(TimerExpiredAt(timer, 2));  // 6 ticks after the start
  // Across the wrap the last tick before 0 counts as 0 again, so such a timer may end one
  // (short) tick late, never early.
  EXPECT_FALSE(TimerExpiredAt(timer, 7));
  EXPECT_TRUE(TimerExpiredAt(timer, 8));
  // Both elapsed and remaining come out as 5 at tick 2, because the wrap loses one tick.
  EXPECT_EQ(ElapsedTimeInTicksAt(timer, 2), 5);
  EXPECT_EQ(RemainingTimeInTicksAt(timer, 2), 5);
}

TEST(Ticks, DurationsAreCappedAtTheWrap) {
  EventTimer timer;
  StartTimerAt(timer, 0x7FFFFFFF / 2, 5);
  // A duration longer than the tick range is reduced to kMaxTick before the start tick is added.
  EXPECT_EQ(timer.ExpireTicks, 5 + kMaxTick);
}

TEST(Ticks, SecondsAndTicksConvert) {
  struct Case {
    int seconds, ticks;
  };
  // The factor is not a whole 18 ticks per second: 60 s gives 1092, not 1080.
  for (const Case c : {Case{0, 0}, Case{1, 18}, Case{2, 36}, Case{60, 1092}, Case{3600, 65543}}) {
    EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds << " s";
  }
  EXPECT_EQ(TicksToSeconds(0), 0);
  // TicksToSeconds rounds: 9 ticks give 0 s and 10 ticks give 1 s.
  EXPECT_EQ(TicksToSeconds(9), 0);
  EXPECT_EQ(TicksToSeconds(10), 1);
  EXPECT_EQ(TicksToSeconds(1092), 60);
}

TEST(Ticks, TheProgramsTimeComesFromTheSourceInstalled) {
  const std::int64_t before = ClockMs();
  {
    const auto driven = std::make_shared<DrivenClock>(5000);
    const ScopedTimeSource scoped(driven);
    EXPECT_FALSE(RealTimeClock());
    // A newly installed source continues from the previous reading, so ClockMs never jumps
    // backwards.
    const std::int64_t start = ClockMs();
    EXPECT_GE(start, before) << "the program's time goes on from where it was";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ClockMs(), start);
    driven->Advance(55);
    EXPECT_EQ(ClockMs(), start + 55);
    EventTimer timer;
    StartTimer(timer, 2);
    driven->Advance(110);
    // After 110 ms, two ticks have not yet passed; the extra 55 ms moves the clock past the expiry
    // tick.
    EXPECT_FALSE(TimerExpired(timer));
    driven->Advance(55);
    EXPECT_TRUE(TimerExpired(timer));
  }
  EXPECT_TRUE(RealTimeClock());
  // When the scope ends, the real clock comes back and carries on from at least the driven time
  // reached.
  EXPECT_GE(ClockMs(), before + 55 + 165) << "the machine's clock is back, and time never goes back";
  const ScopedTimeSource fast(std::make_shared<ScaledClock>(20));
  const std::int64_t start = ClockMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(ClockMs() - start, 1000) << "20 times real time";
}

TEST(Ticks, AWaiterWakesWhenTheDrivenClockMoves) {
  const auto driven = std::make_shared<DrivenClock>();
  const ScopedTimeSource scoped(driven);
  int woken = 0;
  // A waker is called each time the driven clock advances, which lets a thread blocked in
  // DelayTicks recheck the time.
  const int id = AddClockWaker([&] { ++woken; });
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    DelayTicks(3, false);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(done) << "real time does not move a driven clock";
  driven->Advance(3 * kMillisecondsPerTick);
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(woken, 1);
  RemoveClockWaker(id);
  // Once the waker is removed, further advances no longer call it.
  driven->Advance(1);
  EXPECT_EQ(woken, 1);
}

TEST(Ticks, DelayPumpsMessagesAndStopsEarlyOnQuit) {
  MessageLoop loop;
  int handled = 0;
  MessageWindow window([&](const Message& m) {
    ++handled;
    if (m.msg == 2) loop.PostQuit(0);
    return std::intptr_t{0};
  });
  std::thread poster([h = window.Handle()] {
    PostWindowMessage(h, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostWindowMessage(h, 2);
  });
  const auto start = std::chrono::steady_clock::now();
  // With pumping on, the quit posted while message 2 is handled ends the 30-second delay early,
  // and DelayTicks returns false.
  EXPECT_FALSE(DelayTicks(SecondsToTicks(30), true));
  poster.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(handled, 2);
}

TEST(Ticks, DelayWithoutPumpingLeavesMessagesQueued) {
  MessageLoop loop;
  int handled = 0;
  MessageWindow window([&](const Message&) { return std::intptr_t{++handled}; });
  PostWindowMessage(window.Handle(), 1);
  const auto start = std::chrono::steady_clock::now();
  // Without pumping, the delay runs its full two ticks (at least 110 ms), returns true, and
  // handles nothing.
  EXPECT_TRUE(DelayTicks(2, false));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(110));
  EXPECT_EQ(handled, 0);
  // The message posted before the delay is still queued and is handled only here.
  loop.ProcessPending();
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace quillon
