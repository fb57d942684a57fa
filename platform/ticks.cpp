#include "platform/ticks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/message_loop.h"

namespace quillon {

std::int32_t MilliClock() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<std::int32_t>(ms & 0x7FFFFFFF);
}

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

bool DelayTicks(Tick ticks, bool pumpMessages) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(std::int64_t{ticks} * kMillisecondsPerTick);
  MessageLoop* loop = pumpMessages ? MessageLoop::Current() : nullptr;
  if (!loop) {
    std::this_thread::sleep_until(deadline);
    return true;
  }
  // A toolkit's own events are only seen through the pump hook, so wake for it now and then.
  constexpr auto kPumpInterval = milliseconds(10);
  for (;;) {
    loop->PumpMessages();
    if (loop->QuitPosted()) return false;
    const auto now = steady_clock::now();
    if (now >= deadline) return true;
    if (!loop->WaitAndProcess(std::min(deadline, now + kPumpInterval))) return false;
  }
}

}  // namespace quillon
