/*
 * Drives a serial port or pty as a scripted program would. The constructor opens the port
 * non-blocking in raw mode, and writes go out through WriteAll. Every read goes through Fill,
 * which appends the bytes that arrived both to pending_, the input not yet consumed, and to raw_,
 * the full history. ReadLine and ReadData both take their results off the front of pending_, so
 * callers must read lines and DLE-framed data in the order the modem sends them. StuffDle builds
 * the framing that ReadData undoes.
 */
#include "dte_client.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace quillon::faxline::test {
namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;

// Turns a deadline into a poll timeout. A deadline already past gives 0, so poll returns at once
// instead of getting a negative value, which would make it wait forever.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return static_cast<int>(
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
}

}  // namespace

DteClient::DteClient(const std::string& path) {
  // With O_NONBLOCK, write reports EAGAIN instead of blocking. If the open fails, fd_ stays
  // negative and IsOpen reports false.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  // Raw mode turns off echo, line editing, CR translation and XON/XOFF handling in the tty driver,
  // so the modem's bytes arrive unchanged.
  termios t{};
  ::tcgetattr(fd_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd_, TCSANOW, &t);
}

DteClient::~DteClient() { Close(); }

void DteClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DteClient::Send(const std::string& text) {
  WriteAll(std::vector<std::uint8_t>(text.begin(), text.end()), std::chrono::seconds(5));
}

bool DteClient::WriteAll(const std::vector<std::uint8_t>& bytes,
                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // EAGAIN means the port is not taking bytes, for example while the modem holds us off, and
    // EINTR is retried. Any other error fails the write.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // While the modem holds us off, keep reading what it says (XOFF, XON).
    pollfd p{fd_, POLLOUT | POLLIN, 0};
    // Waits at most 50 ms at a time, so the deadline is checked regularly even when nothing
    // becomes ready.
    if (::poll(&p, 1, std::min(MillisecondsUntil(deadline), 50)) < 0 && errno != EINTR) return false;
    // Passing "now" as the deadline makes Fill poll with a timeout of 0, so it only takes bytes
    // that are already waiting.
    if (p.revents & POLLIN) Fill(std::chrono::steady_clock::now());
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

bool DteClient::Fill(std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, MillisecondsUntil(deadline));
  // On timeout or error nothing is read, and callers loop on their own deadlines.
  if (r <= 0) return false;
  std::array<std::uint8_t, 4096> buf{};
  const ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n <= 0) return false;
  pending_.insert(pending_.end(), buf.begin(), buf.begin() + n);
  // raw_ is never trimmed, while readers erase what they consume from pending_.
  raw_.insert(raw_.end(), buf.begin(), buf.begin() + n);
  return true;
}

std::optional<std::string> DteClient::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (;;) {
      auto end = std::find_if(pending_.begin(), pending_.end(),
                              [](std::uint8_t c) { return c == '\r' || c == '\n'; });
      if (end == pending_.end()) break;
      std::string line;
      for (auto it = pending_.begin(); it != end; ++it) {
        // XON (0x11) and XOFF (0x13) can arrive in the middle of a response, so they are dropped
        // from the line text.
        if (*it != 0x11 && *it != 0x13) line += static_cast<char>(*it);
      }
      // A CR LF pair ends one line, so that data read next starts clean.
      auto next = end + 1;
      if (*end == '\r' && next != pending_.end() && *next == '\n') ++next;
      pending_.erase(pending_.begin(), next);
      // Empty lines, such as the blank line before a response, are skipped.
      if (!line.empty()) return line;
    }
    // The check comes after parsing, so a line that is already buffered is returned even when the
    // time is up.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Fill(deadline);
  }
}

std::string DteClient::Ask(const std::string& command, std::chrono::milliseconds timeout) {
  Send(command + "\r");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto line = ReadLine(timeout);
  // The second read gets only what is left of the shared deadline, so Ask never waits longer than
  // the timeout in total.
  if (line && *line == command) {  // the modem's echo, until it is told "E0"
    line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
  }
  return line ? *line : "(nothing)";
}

std::optional<std::vector<std::uint8_t>> DteClient::ReadData(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> data;
  std::size_t i = 0;
  for (;;) {
    while (i < pending_.size()) {
      if (pending_[i] != kDle) {
        data.push_back(pending_[i++]);
        continue;
      }
      // A DLE as the last buffered byte waits for more input, because its meaning depends on the
      // byte after it.
      if (i + 1 >= pending_.size()) break;
      const std::uint8_t next = pending_[i + 1];
      i += 2;
      if (next == kEtx) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
        return data;
      }
      // A DLE followed by any byte other than ETX or DLE is dropped together with that byte. For
      // example, 41 10 10 42 10 03 gives 41 10 42.
      if (next == kDle) data.push_back(kDle);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Fill(deadline);
  }
}

std::vector<std::uint8_t> StuffDle(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> stuffed;
  stuffed.reserve(payload.size() + payload.size() / 64 + 2);
  for (std::uint8_t byte : payload) {
    stuffed.push_back(byte);
    // For example, a payload of 10 20 becomes 10 10 20 10 03.
    if (byte == kDle) stuffed.push_back(kDle);
  }
  stuffed.push_back(kDle);
  stuffed.push_back(0x03);  // ETX
  return stuffed;
}

}  // namespace quillon::faxline::test
