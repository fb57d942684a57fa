// The millisecond clock and the 55 ms ticks in which the serial and fax code count time.
#pragma once

#include <cstdint>

namespace quillon {

// Milliseconds of the monotonic clock, masked to 31 bits as the tick arithmetic expects.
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

}  // namespace quillon
