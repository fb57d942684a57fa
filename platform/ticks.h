// The millisecond clock and the 55 ms ticks in which the serial and fax code count time.
//
// The program's time comes from one replaceable source: the monotonic clock, a clock a test
// moves by hand, or the time of a simulated telephone line that runs faster than real time.
// The fax engine and the dispatcher's timers read only this time, so that a line running at
// any speed, or a test, sees the engine keep its T.30 timing in the line's own terms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quillon {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Milliseconds since some start; never goes back.
  virtual std::int64_t NowMs() const = 0;
  // How long, in real time, a waiter may sleep before it looks at this clock again when it
  // waits for `ms` more of it. A clock that moves only when told (it wakes its waiters then)
  // gives the longest wait it allows.
  virtual std::chrono::nanoseconds RealWaitFor(std::int64_t ms) const = 0;
};

// The monotonic clock of the machine.
class MonotonicClock final : public TimeSource {
 public:
  std::int64_t NowMs() const override;
  std::chrono::nanoseconds RealWaitFor(std::int64_t ms) const override;
};

// Real time run `speed` times faster, from the moment the clock is made: for a simulated line
// that cannot publish its own time.
class ScaledClock final : public TimeSource {
 public:
  explicit ScaledClock(double speed);
  std::int64_t NowMs() const override;
  std::chrono::nanoseconds RealWaitFor(std::int64_t ms) const override;

 private:
  double speed_;
  std::int64_t startMs_;
  std::chrono::steady_clock::time_point start_;
};

// A clock read through a function (a line's sample counter, say) that runs about `speed` times
// faster than real time, now and then slower: waiters look again often.
class FunctionClock final : public TimeSource {
 public:
  FunctionClock(std::function<std::int64_t()> nowMs, double speed);
  std::int64_t NowMs() const override { return now_(); }
  std::chrono::nanoseconds RealWaitFor(std::int64_t ms) const override;

 private:
  std::function<std::int64_t()> now_;
  double speed_;
};

// A clock that moves only when the test moves it; every waiter on the program's time wakes then.
class DrivenClock final : public TimeSource {
 public:
  explicit DrivenClock(std::int64_t startMs = 1000000) : now_(startMs) {}
  std::int64_t NowMs() const override;
  std::chrono::nanoseconds RealWaitFor(std::int64_t ms) const override;
  void Advance(std::int64_t ms);

 private:
  mutable std::mutex mutex_;
  std::int64_t now_;
};

// Replaces the program's time source (null: the monotonic clock) and returns the one before.
// The program's time goes on from where it was: it never jumps back or ahead at a change.
std::shared_ptr<const TimeSource> SetTimeSource(std::shared_ptr<const TimeSource> source);
std::shared_ptr<const TimeSource> CurrentTimeSource();
// True while the program's time is the machine's monotonic clock.
bool RealTimeClock();

// Installs a source for the life of a scope (a test), then puts the earlier one back.
class ScopedTimeSource {
 public:
  explicit ScopedTimeSource(std::shared_ptr<const TimeSource> source) : previous_(SetTimeSource(std::move(source))) {}
  ~ScopedTimeSource() { SetTimeSource(previous_); }
  ScopedTimeSource(const ScopedTimeSource&) = delete;
  ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;

 private:
  std::shared_ptr<const TimeSource> previous_;
};

// Waiters on the program's time (the dispatch threads) are woken through these when a clock
// that moves only when told has moved, or when the source is replaced. The waker must not block.
using ClockWaker = std::function<void()>;
int AddClockWaker(ClockWaker waker);
void RemoveClockWaker(int id);
void WakeClockWaiters();

// Milliseconds of the program's time.
std::int64_t ClockMs();
// The same masked to 31 bits, as the tick arithmetic expects.
std::int32_t MilliClock();

using Tick = std::int32_t;

inline constexpr std::int32_t kMillisecondsPerTick = 55;
// The tick count wraps here: 0x7FFFFFFF div 55.
inline constexpr Tick kMaxTick = 0x7FFFFFFF / kMillisecondsPerTick;

constexpr Tick TickFromMilliseconds(std::int32_t ms) { return (ms & 0x7FFFFFFF) / kMillisecondsPerTick; }
Tick CurrentTick();

struct EventTimer {
  Tick StartTicks = 0;
  Tick ExpireTicks = 0;
};

// Each takes "now" explicitly in its second form, so that the wrap can be tested exactly.
void StartTimerAt(EventTimer& timer, Tick ticks, Tick now);
bool TimerExpiredAt(const EventTimer& timer, Tick now);
Tick ElapsedTimeInTicksAt(const EventTimer& timer, Tick now);
Tick RemainingTimeInTicksAt(const EventTimer& timer, Tick now);

inline void StartTimer(EventTimer& timer, Tick ticks) { StartTimerAt(timer, ticks, CurrentTick()); }
inline bool TimerExpired(const EventTimer& timer) { return TimerExpiredAt(timer, CurrentTick()); }
inline Tick ElapsedTimeInTicks(const EventTimer& timer) { return ElapsedTimeInTicksAt(timer, CurrentTick()); }
inline Tick RemainingTimeInTicks(const EventTimer& timer) { return RemainingTimeInTicksAt(timer, CurrentTick()); }

// 1 s is 1000/55 = 18.2 ticks; 1675/92 is that ratio in integers that cannot overflow here.
constexpr std::int32_t SecondsToTicks(std::int32_t seconds) { return seconds * 1675 / 92; }
constexpr std::int32_t TicksToSeconds(std::int32_t ticks) { return (ticks + 9) * 92 / 1675; }

// Waits for the given number of ticks. With pumpMessages, the calling thread's message loop
// (if it has one) keeps handling messages meanwhile, and the wait ends early when quit is
// posted to it. Returns false when it ended early because of a quit.
bool DelayTicks(Tick ticks, bool pumpMessages);
// The same for milliseconds of the program's time.
bool DelayMs(std::int64_t ms, bool pumpMessages);

}  // namespace quillon
