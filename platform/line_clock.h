// The time of a simulated telephone line, shared with the programs on its modems.
//
// A line that runs faster than real time publishes its time in a small file beside each
// modem's device (DEVICE.clock): eight bytes of magic, then the line's milliseconds as one
// 64-bit word that the line stores atomically after every block. A program on such a modem
// maps the file and takes the line's time as its own, so that its pauses and time-outs keep
// their meaning however fast the line manages to run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ticks.h"

namespace quillon {

std::string LineClockPath(const std::string& device);

// The line's side. Creates (or replaces) the file; throws std::system_error when it cannot.
class LineClockWriter {
 public:
  explicit LineClockWriter(std::string path);
  ~LineClockWriter();  // removes the file
  LineClockWriter(const LineClockWriter&) = delete;
  LineClockWriter& operator=(const LineClockWriter&) = delete;

  void Publish(std::int64_t ms);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  void* map_ = nullptr;
};

// The program's side: the line's time, read from its file; null when there is no such file
// (or it is not a line's clock). `speed` is how much faster than real time the line means to
// run, for how long a waiter sleeps. A line that stops publishing (it was stopped or died) is
// followed at real time once it has been still for a second, so that no wait is endless.
std::shared_ptr<const TimeSource> OpenLineClock(const std::string& path, double speed);

// Installs the clock of the line on `device` as the program's time; false when there is none.
bool FollowLineClock(const std::string& device, double speed);

}  // namespace quillon
