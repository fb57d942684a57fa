// A modem played by a test on a real pseudo-terminal: a dialogue is data, a list of steps of what
// the program must have sent (found anywhere in what it sent since the step before) and what the
// modem answers. The dialogue tests of every class share it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::testing {

struct Step {
  std::string Expect;  // found anywhere in what the program sent since the step before
  std::string Reply;
  // Set: the modem goes away after the reply (its side of the terminal is closed).
  bool Vanish = false;
  // A reply given again and again: every `Every` while the step is the last one matched (at
  // most `Times` in all), or, with no interval, at each repeat of `Expect` for ever.
  std::chrono::milliseconds Every{0};
  int Times = 0;
  bool Forever = false;
};

class DialogueModem {
 public:
  DialogueModem(std::string link, std::vector<Step> steps) : link_(std::move(link)), steps_(std::move(steps)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* slave = ::ptsname(master_);
    if (!slave) return;
    // Never blocked by a program that has stopped reading: the modem must still hear a stop.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Held open in raw mode, so that nothing is echoed before the program sets the line up.
    slave_ = ::open(slave, O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::unlink(link_.c_str());
    if (::symlink(slave, link_.c_str()) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }

  ~DialogueModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::unlink(link_.c_str());
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  bool Ready() const { return thread_.joinable(); }
  std::size_t StepsDone() const { return step_.load(); }
  std::string Received() {
    std::scoped_lock lock(mutex_);
    return received_;
  }
  // What the program sent after the last step was matched.
  std::string Unmatched() {
    std::scoped_lock lock(mutex_);
    return pending_;
  }

 private:
  void Run() {
    const Step* repeating = nullptr;
    int repeats = 0;
    auto last = std::chrono::steady_clock::now();
    while (!stop_) {
      if (repeating && repeats < repeating->Times && std::chrono::steady_clock::now() - last >= repeating->Every) {
        if (!Write(repeating->Reply)) return;
        ++repeats;
        last = std::chrono::steady_clock::now();
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, repeating ? 1 : 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::scoped_lock lock(mutex_);
      pending_.append(buffer, static_cast<std::size_t>(n));
      received_.append(buffer, static_cast<std::size_t>(n));
      while (step_ < steps_.size()) {
        const Step& step = steps_[step_];
        const std::size_t at = pending_.find(step.Expect);
        if (at == std::string::npos) break;
        pending_.erase(0, at + step.Expect.size());
        if (!step.Reply.empty() && !Write(step.Reply)) return;
        repeating = step.Every.count() > 0 ? &step : nullptr;
        repeats = 0;
        last = std::chrono::steady_clock::now();
        if (!step.Forever) ++step_;
        if (step.Vanish) {
          // A modem unplugged: the terminal hangs up under the program.
          ::tcdrain(master_);
          ::close(master_);
          master_ = -1;
          return;
        }
      }
    }
  }

  // Writes it all, waiting while the program does not read.
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && !stop_) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
    return true;
  }

  std::string link_;
  std::vector<Step> steps_;
  int master_ = -1;
  int slave_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> step_{0};
  std::mutex mutex_;
  std::string pending_;
  std::string received_;
};

inline const std::string kOk = "\r\nOK\r\n";
inline const std::string kInit = "ATE0Q0V1X4S0=0S2=43\r";

inline std::string Line(const std::string& text) { return "\r\n" + text + "\r\n"; }

// Page data as the modem sends it: DLE doubled, DLE ETX at the end.
inline std::string Stuffed(const std::vector<std::uint8_t>& data) {
  std::string out;
  for (std::uint8_t b : data) {
    out += static_cast<char>(b);
    if (b == 0x10) out += static_cast<char>(0x10);
  }
  return out + "\x10\x03";
}

}  // namespace quillon::testing
