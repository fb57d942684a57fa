#include "tools/faxline/line_runner.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace quillon::faxline {
namespace {

using Clock = std::chrono::steady_clock;

// How far behind the wall clock the line may fall before it stops trying to catch up: a
// moment's stall should not be followed by a burst that no modem could have produced.
constexpr auto kMaxLag = std::chrono::milliseconds(100);

}  // namespace

LineRunner::LineRunner(Line& line, double speed) : line_(line), speed_(speed) {
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

LineRunner::~LineRunner() { ::close(wake_); }

void LineRunner::Stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void LineRunner::Run(int stopFd) {
  const auto block =
      speed_ > 0 ? std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(kBlockSamples / (kSampleRate * speed_)))
                 : Clock::duration::zero();
  const auto realBlock = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(kBlockSamples) / kSampleRate));
  const auto started = Clock::now();
  const std::int64_t startSamples = line_.Samples();
  auto next = started;
  auto lastStep = started;
  std::vector<pollfd> fds;
  for (;;) {
    // While a modem waits on its program, the line runs in real time: the program has the
    // time to answer that a real line gives it (T.30's 75 ms to start listening, a transmit
    // buffer's worth of data), not that time divided by the speed-up.
    const bool programsTurn =
        realTimeTurns_ && std::any_of(modems_.begin(), modems_.end(), [](const VirtualModem* m) { return m->AwaitsProgram(); });
    const auto due = programsTurn ? std::max(next, lastStep + realBlock) : next;
    const auto now = Clock::now();
    const auto wait = due > now ? due - now : Clock::duration::zero();
    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    if (stopFd >= 0) fds.push_back({stopFd, POLLIN, 0});
    // poll() reports a hang-up even for no events, and a pty nobody has open is always hung
    // up: such a modem is left out and looked at after each block instead.
    for (VirtualModem* m : modems_) {
      const short events = m->WantedEvents();
      fds.push_back({events ? m->Fd() : -1, events, 0});
    }
    // At a hundred times real time a block lasts 200 us: the wait needs finer steps than
    // poll()'s milliseconds.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    int r;
    do {
      r = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (fds[0].revents || (stopFd >= 0 && fds[1].revents)) break;
    const std::size_t first = stopFd >= 0 ? 2 : 1;
    for (std::size_t i = 0; i < modems_.size(); ++i) modems_[i]->Service(fds[first + i].revents);

    // The program's answer may have ended its turn: look again before stepping.
    if (Clock::now() < due) continue;
    lastStep = Clock::now();
    line_.Step();
    for (VirtualModem* m : modems_) m->Service(0);
    // Time spent in a program's turn is not made up afterwards by a burst of blocks.
    next = (programsTurn ? lastStep : next) + block;
    if (speed_ > 0 && Clock::now() - next > kMaxLag) {
      ++late_;
      next = Clock::now();
    }
    if (afterBlock_) afterBlock_();
    if (done_ && done_()) break;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double simulated = static_cast<double>(line_.Samples() - startSamples) / kSampleRate;
  achieved_ = wall > 0 ? simulated / wall : 0;
}

}  // namespace quillon::faxline
