// Drives a line against the wall clock and serves the virtual modems' pseudo-terminals.
//
// Everything on the line runs on the thread that calls Run(): the modems, the terminals and
// their callbacks. Another thread may only call Stop().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/faxline/line.h"
#include "tools/faxline/virtual_modem.h"

namespace quillon::faxline {

class LineRunner {
 public:
  // speed: how many times faster than real time the line runs; 0 runs it as fast as the
  // processor allows (for a line with only terminals on it).
  LineRunner(Line& line, double speed);
  ~LineRunner();
  LineRunner(const LineRunner&) = delete;
  LineRunner& operator=(const LineRunner&) = delete;

  void AddModem(VirtualModem& modem) { modems_.push_back(&modem); }
  // Before Run() only.
  void SetSpeed(double speed) { speed_ = speed; }
  // Whether the line runs in real time while a modem waits on its program (on by default):
  // T.30 gives a program 75 ms to start listening after its modem's answer, and at a hundred
  // times real time no program could. Off, the line runs on while a program thinks.
  void SetRealTimeTurns(bool on) { realTimeTurns_ = on; }
  // Checked after every block; Run() returns once it says so.
  void SetDoneCheck(std::function<bool()> done) { done_ = std::move(done); }
  // Called after every block, on the line's thread, for work that must not wait long.
  void SetAfterBlock(std::function<void()> work) { afterBlock_ = std::move(work); }

  // Runs until Stop(), the done check, or the stop descriptor (a signalfd, say) becoming
  // readable.
  void Run(int stopFd = -1);
  void Stop();

  // Simulated time over wall time of the last Run(), and the blocks that came late (the
  // processor could not keep up with the speed asked for).
  double AchievedSpeed() const { return achieved_; }
  std::int64_t LateBlocks() const { return late_; }

 private:
  Line& line_;
  double speed_;
  bool realTimeTurns_ = true;
  int wake_ = -1;  // eventfd for Stop()
  std::vector<VirtualModem*> modems_;
  std::function<bool()> done_;
  std::function<void()> afterBlock_;
  double achieved_ = 0;
  std::int64_t late_ = 0;
};

}  // namespace quillon::faxline
