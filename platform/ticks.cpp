#include "platform/ticks.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_loop.h"

namespace quillon {

namespace {

using namespace std::chrono;

// The longest a waiter sleeps on a clock it cannot predict before it looks again.
constexpr auto kLongestBlindWait = milliseconds(50);
// A line's speed varies (it runs in real time while a modem waits on its program), so a waiter
// on it never sleeps longer than this between looks.
constexpr auto kLineLook = milliseconds(5);

nanoseconds ForMs(double ms) { return duration_cast<nanoseconds>(duration<double, std::milli>(std::max(ms, 0.0))); }

std::int64_t SteadyMs() { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); }

struct ClockState {
  std::mutex Mutex;
  std::shared_ptr<const TimeSource> Source;  // null: the monotonic clock
  // Added to the source's reading, so that the program's time goes on from where it was when
  // the source is replaced (a line that stops leaves the clock of the machine behind it).
  std::int64_t Offset = 0;
  std::map<int, ClockWaker> Wakers;
  int NextWaker = 1;
};

ClockState& State() {
  // Never destroyed: dispatch threads may still read the time while the process exits.
  static auto* state = new ClockState;
  return *state;
}

}  // namespace

std::int64_t MonotonicClock::NowMs() const { return SteadyMs(); }
nanoseconds MonotonicClock::RealWaitFor(std::int64_t ms) const { return ForMs(static_cast<double>(ms)); }

ScaledClock::ScaledClock(double speed) : speed_(std::max(speed, 1e-3)), startMs_(SteadyMs()), start_(steady_clock::now()) {}

std::int64_t ScaledClock::NowMs() const {
  const double real = duration<double, std::milli>(steady_clock::now() - start_).count();
  return startMs_ + static_cast<std::int64_t>(real * speed_);
}

nanoseconds ScaledClock::RealWaitFor(std::int64_t ms) const { return ForMs(static_cast<double>(ms) / speed_); }

FunctionClock::FunctionClock(std::function<std::int64_t()> nowMs, double speed)
    : now_(std::move(nowMs)), speed_(std::max(speed, 1e-3)) {}

nanoseconds FunctionClock::RealWaitFor(std::int64_t ms) const {
  return std::min<nanoseconds>(ForMs(static_cast<double>(ms) / speed_), kLineLook);
}

std::int64_t DrivenClock::NowMs() const {
  std::scoped_lock lock(mutex_);
  return now_;
}

nanoseconds DrivenClock::RealWaitFor(std::int64_t) const { return kLongestBlindWait; }

void DrivenClock::Advance(std::int64_t ms) {
  {
    std::scoped_lock lock(mutex_);
    now_ += std::max<std::int64_t>(ms, 0);
  }
  WakeClockWaiters();
}

std::shared_ptr<const TimeSource> SetTimeSource(std::shared_ptr<const TimeSource> source) {
  std::shared_ptr<const TimeSource> previous;
  {
    std::scoped_lock lock(State().Mutex);
    const std::int64_t now = (State().Source ? State().Source->NowMs() : SteadyMs()) + State().Offset;
    State().Offset = now - (source ? source->NowMs() : SteadyMs());
    previous = std::exchange(State().Source, std::move(source));
  }
  WakeClockWaiters();
  return previous;
}

std::shared_ptr<const TimeSource> CurrentTimeSource() {
  std::scoped_lock lock(State().Mutex);
  if (State().Source) return State().Source;
  static const auto monotonic = std::make_shared<const MonotonicClock>();
  return monotonic;
}

bool RealTimeClock() {
  std::scoped_lock lock(State().Mutex);
  return State().Source == nullptr;
}

int AddClockWaker(ClockWaker waker) {
  std::scoped_lock lock(State().Mutex);
  const int id = State().NextWaker++;
  State().Wakers.emplace(id, std::move(waker));
  return id;
}

void RemoveClockWaker(int id) {
  std::scoped_lock lock(State().Mutex);
  State().Wakers.erase(id);
}

void WakeClockWaiters() {
  // Called outside the lock, so that a waker may take locks of its own in any order.
  std::vector<ClockWaker> wakers;
  {
    std::scoped_lock lock(State().Mutex);
    for (const auto& [id, waker] : State().Wakers) wakers.push_back(waker);
  }
  for (const ClockWaker& wake : wakers) wake();
}

std::int64_t ClockMs() {
  std::shared_ptr<const TimeSource> source;
  std::int64_t offset = 0;
  {
    std::scoped_lock lock(State().Mutex);
    source = State().Source;
    offset = State().Offset;
  }
  return (source ? source->NowMs() : SteadyMs()) + offset;
}

std::int32_t MilliClock() { return static_cast<std::int32_t>(ClockMs() & 0x7FFFFFFF); }

Tick CurrentTick() { return TickFromMilliseconds(MilliClock()); }

void StartTimerAt(EventTimer& timer, Tick ticks, Tick now) {
  timer.StartTicks = now;
  timer.ExpireTicks = now + std::min(ticks, kMaxTick);
}

bool TimerExpiredAt(const EventTimer& timer, Tick now) {
  if (now > timer.ExpireTicks) return true;
  if (now < timer.StartTicks) return now + kMaxTick > timer.ExpireTicks;
  return false;
}

Tick ElapsedTimeInTicksAt(const EventTimer& timer, Tick now) {
  Tick elapsed = now - timer.StartTicks;
  if (now < timer.StartTicks) elapsed += kMaxTick;
  return elapsed;
}

Tick RemainingTimeInTicksAt(const EventTimer& timer, Tick now) {
  Tick remaining = timer.ExpireTicks - now;
  if (now < timer.StartTicks) remaining -= kMaxTick;
  return std::max(remaining, 0);
}

bool DelayTicks(Tick ticks, bool pumpMessages) { return DelayMs(std::int64_t{ticks} * kMillisecondsPerTick, pumpMessages); }

bool DelayMs(std::int64_t ms, bool pumpMessages) {
  const std::int64_t deadline = ClockMs() + ms;
  MessageLoop* loop = pumpMessages ? MessageLoop::Current() : nullptr;
  // A toolkit's own events are only seen through the pump hook, so wake for it now and then.
  constexpr auto kPumpInterval = milliseconds(10);
  for (;;) {
    if (loop) {
      loop->PumpMessages();
      if (loop->QuitPosted()) return false;
    }
    const std::int64_t now = ClockMs();
    if (now >= deadline) return true;
    auto wait = CurrentTimeSource()->RealWaitFor(deadline - now);
    if (!loop) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    wait = std::min<nanoseconds>(wait, kPumpInterval);
    if (!loop->WaitAndProcess(steady_clock::now() + duration_cast<steady_clock::duration>(wait))) return false;
  }
}

}  // namespace quillon
