#include "tools/faxline/virtual_modem.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace quillon::faxline {
namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
// Small reads keep the modem's own buffer from running past its high-water mark between two
// looks at whether it wants more.
constexpr std::size_t kReadChunk = 256;
constexpr std::size_t kFeedChunk = 64;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

VirtualModem::VirtualModem(Line& line, ModemOptions options)
    : line_(line), options_(std::move(options)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) ThrowErrno("posix_openpt");
  std::array<char, 128> name{};
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name.data(), name.size()) != 0) {
    const int e = errno;
    ::close(master_);
    errno = e;
    ThrowErrno("pty setup");
  }
  slavePath_ = name.data();

  // The slave starts in cooked mode with echo: our own answers would come back to us as
  // commands. Raw mode set now stays with the pty while we hold the master, whatever the
  // program later does with the port until it sets its own.
  const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
  }

  struct stat st {};
  if (::lstat(options_.Link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      ::close(master_);
      throw std::runtime_error(options_.Link + " exists and is not a symbolic link");
    }
    ::unlink(options_.Link.c_str());
  }
  if (::symlink(slavePath_.c_str(), options_.Link.c_str()) != 0) {
    const int e = errno;
    ::close(master_);
    errno = e;
    ThrowErrno("symlink " + options_.Link);
  }
  if (!line_.Attach(*this)) {
    ::unlink(options_.Link.c_str());
    ::close(master_);
    throw std::runtime_error("number " + options_.Number + " is already on the line");
  }
}

VirtualModem::~VirtualModem() {
  line_.Detach(*this);
  std::array<char, 256> target{};
  const ssize_t n = ::readlink(options_.Link.c_str(), target.data(), target.size() - 1);
  if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == slavePath_) {
    ::unlink(options_.Link.c_str());
  }
  ::close(master_);
}

short VirtualModem::WantedEvents() const {
  if (!dteOpen_) return 0;
  short events = 0;
  if (!held_) events |= POLLIN;
  if (!urgent_.empty() || (!out_.empty() && !dtePaused_)) events |= POLLOUT;
  return events;
}

void VirtualModem::Service(short) {
  CheckDte();
  if (!dteOpen_) return;
  ReadInput();
  FeedInput();
  WriteOutput();
}

// Without a slave descriptor open anywhere the master reports POLLHUP; that is the only sign
// of the program that a pty gives.
void VirtualModem::CheckDte() {
  pollfd p{master_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  const bool open = r >= 0 && !(p.revents & POLLHUP);
  if (open == dteOpen_) return;
  dteOpen_ = open;
  if (!open) {
    in_.clear();
    out_.clear();
    urgent_.clear();
    commandLine_.clear();
    xonXoff_ = false;
    dtePaused_ = false;
    // What the modem said that the program did not read stays in the pty and would greet the
    // next program to open the port; a serial line forgets it with the program.
    const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) {
      ::tcflush(slave, TCIOFLUSH);
      ::close(slave);
    }
    DteGone();
  }
}

void VirtualModem::ReadInput() {
  if (held_ || in_.size() >= kReadChunk) return;
  std::array<std::uint8_t, kReadChunk> buf{};
  const ssize_t n = ::read(master_, buf.data(), buf.size() - in_.size());
  if (n <= 0) return;  // EAGAIN, or EIO as the program closes: CheckDte sees it next time
  for (ssize_t i = 0; i < n; ++i) {
    const std::uint8_t b = buf[static_cast<std::size_t>(i)];
    if (xonXoff_ && !InDataMode() && (b == kXon || b == kXoff)) {
      dtePaused_ = b == kXoff;
      continue;
    }
    in_.push_back(b);
  }
}

void VirtualModem::FeedInput() {
  std::array<std::uint8_t, kFeedChunk> chunk{};
  while (!held_ && !in_.empty()) {
    std::size_t n = 0;
    const bool command = InCommandMode();
    while (n < chunk.size() && n < in_.size()) {
      chunk[n] = in_[n];
      ++n;
      // A command may change the mode; the bytes after it wait until it has.
      if (command && chunk[n - 1] == '\r') break;
    }
    if (command && chunk[n - 1] == '\r') {
      std::string line = commandLine_;
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto c = static_cast<char>(std::toupper(chunk[i]));
        if (c != ' ' && c != '\n' && chunk[i] != 0x08) line += c;
      }
      if (HoldsCommand(line)) break;
    }
    if (command) {
      for (std::size_t i = 0; i < n; ++i) WatchCommand(chunk[i]);
    }
    const std::size_t taken = Consume(std::span(chunk.data(), n));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (taken < n) break;
  }
}

void VirtualModem::WriteOutput() {
  while (!urgent_.empty()) {
    const ssize_t n = ::write(master_, urgent_.data(), urgent_.size());
    if (n <= 0) return;
    urgent_.erase(0, static_cast<std::size_t>(n));
  }
  std::array<std::uint8_t, 4096> buf{};
  while (!out_.empty() && !dtePaused_) {
    const std::size_t len = std::min(buf.size(), out_.size());
    std::copy_n(out_.begin(), len, buf.begin());
    const ssize_t n = ::write(master_, buf.data(), len);
    if (n <= 0) return;  // the program is not reading; the rest waits here, never dropped
    out_.erase(out_.begin(), out_.begin() + n);
  }
}

// Flow control is chosen with a command the emulation may not know itself; the modem only
// needs to know which kind the program asked for.
void VirtualModem::WatchCommand(std::uint8_t byte) {
  if (byte != '\r') {
    if (byte == 0x08) {
      if (!commandLine_.empty()) commandLine_.pop_back();
    } else if (byte != '\n' && byte != ' ' && commandLine_.size() < 256) {
      commandLine_ += static_cast<char>(std::toupper(byte));
    }
    return;
  }
  const std::string& c = commandLine_;
  if (c.starts_with("AT")) {
    struct Setting {
      const char* Command;
      bool XonXoff;
    };
    static constexpr Setting kSettings[] = {
        {"&K4", true},    {"\\Q1", true},   {"+IFC=1", true}, {"&K0", false}, {"&K3", false},
        {"\\Q0", false},  {"\\Q3", false},  {"+IFC=0", false}, {"+IFC=2", false}, {"&F", false},
        // Class 2.0's own flow control command.
        {"+FLO=1", true}, {"+FLO=0", false}, {"+FLO=2", false},
    };
    for (const Setting& s : kSettings) {
      if (c.find(s.Command) != std::string::npos) xonXoff_ = s.XonXoff;
    }
  }
  commandLine_.clear();
}

void VirtualModem::SendToDte(std::span<const std::uint8_t> bytes) {
  if (!dteOpen_) return;  // no one listens: a real modem's answers are lost the same way
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  WriteOutput();
}

void VirtualModem::SendToDte(std::string_view text) {
  SendToDte(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void VirtualModem::SetLine(bool ModemLines::*line, bool on) {
  if (lines_.*line == on) return;
  lines_.*line = on;
  if (linesObserver_) linesObserver_(*this, lines_);
}

void VirtualModem::HoldInput(bool hold) {
  if (hold == held_) return;
  held_ = hold;
  SetLine(&ModemLines::Cts, !hold);
  if (xonXoff_ && dteOpen_) {
    urgent_ += static_cast<char>(hold ? kXoff : kXon);
    WriteOutput();
  }
}

}  // namespace quillon::faxline
