// The engine's times and limits, in one place for the session core, the machines and the page
// data. Milliseconds are busy waits on the millisecond clock; ticks are 55 ms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ticks.h"

namespace quillon::fax_timing {

inline constexpr int kCommandPacingMs = 100;       // before every AT command
inline constexpr int kFrameCommandPacingMs = 40;   // before AT+FRH/FTH/FRM/FTM
inline constexpr int kHdlcPacingMs = 20;           // before the first octet of a frame
inline constexpr int kTurnAroundMs = 200;          // between receiving and sending frames
inline constexpr int kPostPagePauseMs = 500;       // before the sender's post-page message
// T.30 starts the training check and the next page 75 +- 20 ms after the frame before them; the
// frame command's own pacing is part of that gap. A receiver that starts listening when its
// frame ends would miss a start much earlier than 55 ms.
inline constexpr int kSignalGapMs = 75;
inline constexpr int kEscapeGuardMs = 1000;        // around "+++" and after hang-up
inline constexpr int kDtrDropMs = 500;
inline constexpr Tick kBaudSettle = 9;
inline constexpr Tick kResponseTimeout = 182;      // 10 s
inline constexpr Tick kDataTimeout = 1092;         // 60 s
inline constexpr Tick kFrameWait = 54;             // 3 s: T.30's T4
inline constexpr Tick kXonWait = 18;
inline constexpr Tick kHangUpWait = 26;
inline constexpr Tick kPageCarrierWait = 109;      // 6 s: T.30's T2
inline constexpr Tick kSpeedQueryLineWait = 36;
inline constexpr int kSpeedQueryLines = 8;         // a speed list is one line, or a few
// The longest a cancelled session takes to let its modem go: the answer to the command under
// way, then the receiver's DTR drop and the guards of its hang-up.
inline constexpr int kHangUpLimitMs =
    kResponseTimeout * kMillisecondsPerTick + 2 * kDtrDropMs + 3 * kEscapeGuardMs + 2 * kCommandPacingMs;
inline constexpr int kBlankLines = 8;              // white rows before the header line
inline constexpr int kBufferRoom = 4096;
inline constexpr int kReceiveReadCap = 10000;      // bytes taken from the port in one call
inline constexpr std::size_t kResponseCap = 128;

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kXon = 0x11;

}  // namespace quillon::fax_timing
