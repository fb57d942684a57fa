/*
 * Implements the device layer over Linux terminal devices. Opening a path takes a UUCP lock file,
 * opens the device nonblocking and raw, and registers a SerialDevice under its descriptor in a
 * process-wide map. The operations on a handle look it up again through Find, so a closed handle
 * answers "not open" rather than touching an old descriptor. Each device has two eventfds, one
 * ending a WaitEvent and one ending a Write; close and detach signal both after removing the
 * entry. Lock files held are also recorded in fixed atomic slots, so RemoveHeldPortLocks can
 * delete them from a signal handler.
 */
#include "comm/device_layer.h"

#include "platform/termination.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <linux/serial.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "errors/errors.h"

namespace quillon {

namespace {

// Reason for the calling thread's last failed open, set through SetDeviceLastError by DoOpen;
// being per thread, opens on different threads do not overwrite each other's reason.
thread_local int t_lastError = 0;

std::mutex g_lockDirMutex;
// Read and written only under g_lockDirMutex; LockDirectory hands out a copy, so a concurrent
// SetLockDirectory cannot change a path being built.
std::string g_lockDir = "/var/lock";

// ---------------------------------------------------------------------------------------------
// The process-wide list of open devices. A wait or a write in progress keeps its entry alive
// through its own reference, so closing a handle never pulls the descriptor from under a thread
// that is still polling it: the descriptor closes when the last user lets go.

struct SerialDevice {
  // Also the handle callers use and the key of DeviceList.
  int fd = -1;
  bool ownsFd = true;  // false for a descriptor attached from elsewhere: its owner closes it
  int waitWake = -1;   // ends a WaitEvent
  int writeWake = -1;  // ends a Write
  // Empty for an attached descriptor, so closing it releases no lock file.
  std::string lockPath;

  std::mutex mutex;  // everything below
  // Starts with every event bit of kCommEventMask wanted.
  std::uint32_t mask = kCommEventMask;
  // Once set, by poll reporting hang-up or error or by a read failing with EIO, every later
  // WaitEvent returns ecDeviceRead at once.
  bool hungUp = false;
  // Reading is edge-triggered, as the driver's "character received" event is: once reported,
  // bytes that nobody has read are not reported again until more arrive.
  bool rxReported = false;
  // Bytes queued when evRxChar was last reported; only a larger count reports again.
  int rxCountAtReport = 0;
  // Whether TIOCGICOUNT works here: waits then compare counters, and fall back to modem-line
  // snapshots (haveLines) only when it does not.
  bool haveCounters = false;
  serial_icounter_struct eventCounters{};
  // Separate baselines: WaitEvent advances eventCounters and GetErrors advances errorCounters, so
  // neither call consumes changes the other has not yet seen.
  serial_icounter_struct errorCounters{};
  bool haveLines = false;
  int lastLines = 0;
  // The settings last written: what termios cannot hold (the DTR and RTS control modes, DSR
  // flow, the XON and XOFF limits) is given back from here by GetLine.
  LineSettings shadow;

  // Runs when the last shared_ptr goes, after the map entry and every reference held by a wait or
  // write are released.
  ~SerialDevice() {
    if (fd >= 0 && ownsFd) ::close(fd);
    if (waitWake >= 0) ::close(waitWake);
    if (writeWake >= 0) ::close(writeWake);
  }
};

struct DeviceList {
  std::mutex mutex;
  std::map<DeviceHandle, std::shared_ptr<SerialDevice>> devices;
};

// Never destroyed, for the same reason as the port table: threads still polling a device at
// process exit must not find the list gone.
DeviceList& Devices() {
  // Built on first call; a function-local static is initialised once even with several threads
  // calling.
  static auto* list = new DeviceList;
  return *list;
}

// Copies the shared_ptr under the list mutex, keeping the device alive for the caller even if
// DoClose removes it meanwhile; null for an unknown handle.
std::shared_ptr<SerialDevice> Find(DeviceHandle handle) {
  auto& list = Devices();
  std::scoped_lock lock(list.mutex);
  auto it = list.devices.find(handle);
  return it == list.devices.end() ? nullptr : it->second;
}

// Adds 1 to the eventfd counter, making it readable; EINTR is retried and other failures are
// ignored.
void Signal(int eventFd) {
  const std::uint64_t one = 1;
  while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read returns and zeroes the whole counter, so several Signals before a wait are consumed
// together and do not wake the next wait.
void Drain(int eventFd) {
  std::uint64_t value;
  while (::read(eventFd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// False when the driver offers no interrupt counters for this descriptor.
bool ReadCounters(int fd, serial_icounter_struct& counters) { return ::ioctl(fd, TIOCGICOUNT, &counters) == 0; }

// Maps TIOCM bits onto the ms bits, e.g. CTS and carrier up gives 0x10 | 0x80 = 0x90; -1 on
// failure, distinct from 0 meaning every line down.
int ReadLines(int fd) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) return -1;
  int lines = 0;
  if (bits & TIOCM_CTS) lines |= msCts;
  if (bits & TIOCM_DSR) lines |= msDsr;
  if (bits & TIOCM_RI) lines |= msRing;
  if (bits & TIOCM_CD) lines |= msDcd;
  return lines;
}

// A failed FIONREAD counts as 0 bytes, so callers see no data rather than an error.
int InQueue(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

// ---------------------------------------------------------------------------------------------
// UUCP lock files: a file named after the device holding the owner's process id as ten ASCII
// digits and a line break, as the other serial programs on the system write and respect.

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The process id in a lock file, or 0. Only async-signal-safe calls: RemoveHeldPortLocks runs
// in signal handlers.
pid_t LockOwner(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A missing or unreadable file gives 0, which ProcessAlive treats as no owner.
  if (fd < 0) return 0;
  // One read of up to 31 bytes covers the eleven-byte "%10d\n" record TakeLock writes.
  char text[32];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  long pid = 0;
  // Skips leading spaces, accumulates digits and stops at the first other character or at the
  // bound on the value; e.g. "      4242\n" gives 4242. A failed read (n < 0) leaves 0.
  for (ssize_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == ' ' && pid == 0) continue;
    if (c < '0' || c > '9' || pid > 0x7FFFFFF) break;
    pid = pid * 10 + (c - '0');
  }
  return static_cast<pid_t>(pid);
}

pid_t LockOwner(const std::string& path) { return LockOwner(path.c_str()); }

// The lock files this process holds, kept where a signal handler can reach them without
// allocating or locking: a slot is claimed (state 1), filled, then published (state 2).
constexpr int kHeldLockSlots = 2 * 50;  // every port of the port table, twice over
// The path is a fixed array so that a signal handler reads it without allocating.
struct HeldLock {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 held
  char path[PATH_MAX];
};
// Zero-initialised as a static, so every slot starts free (state 0).
HeldLock g_heldLocks[kHeldLockSlots];

// Claims the first free slot by moving it from 0 to 1, copies the path with its terminator, then
// publishes 2 with release order, so a reader that sees 2 sees the whole path. A path of PATH_MAX
// or more, or a full table, goes unrecorded, and RemoveHeldPortLocks will not find that file.
void NoteHeldLock(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (auto& slot : g_heldLocks) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2, std::memory_order_release);
    return;
  }
}

// Clears only the first slot holding the path: 2 to 1, then 0, so a handler never reads a held
// slot with a half-changed path and NoteHeldLock cannot claim it midway.
void ForgetHeldLock(const std::string& path) {
  for (auto& slot : g_heldLocks) {
    int expected = 2;
    if (slot.state.load(std::memory_order_acquire) != 2 || path != slot.path) continue;
    if (slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      slot.state.store(0, std::memory_order_release);
    }
    return;
  }
}

// Removes a lock file if this process holds it.
void ReleaseLock(const std::string& path) {
  // Unlinks only a file naming this process, so a lock another process took after ours is left
  // alone.
  ForgetHeldLock(path);
  if (LockOwner(path) == ::getpid()) ::unlink(path.c_str());
}

// 0 when no stop is asked, -1 for a request without a signal, otherwise the signal number.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by signal handlers");

// 0 when the lock is ours (or the lock folder cannot be used at all), deInUse when a live
// process holds it.
int TakeLock(const std::string& path) {
  // Two attempts: a lock left by a dead process is unlinked and the exclusive create tried once
  // more; losing that second race also ends in deInUse.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes the creation atomic between processes racing for the same lock.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      // The pid right-aligned in ten columns plus a newline: pid 4242 gives six spaces, "4242" and
      // "\n", 11 bytes.
      const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
      const bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
      ::close(fd);
      // After a short write the file is removed rather than left with a partial id; the open still
      // proceeds.
      if (!written) {
        ::unlink(path.c_str());
      } else {
        NoteHeldLock(path);
      }
      return 0;
    }
    if (errno != EEXIST) return 0;  // no usable lock folder: the exclusive open still guards
    // An owner of 0 (empty or unreadable file) is not alive, so such a file is removed as stale.
    const pid_t owner = LockOwner(path);
    if (ProcessAlive(owner)) return deInUse;
    ::unlink(path.c_str());  // left behind by a process that is gone
  }
  return deInUse;
}

// ---------------------------------------------------------------------------------------------
// Line settings.

struct BaudEntry {
  std::int32_t baud;
  speed_t speed;
};

// Only these exact rates are accepted; anything else has no speed_t here.
constexpr std::array<BaudEntry, 19> kBauds{{{50, B50},
                                            {75, B75},
                                            {110, B110},
                                            {134, B134},
                                            {150, B150},
                                            {300, B300},
                                            {600, B600},
                                            {1200, B1200},
                                            {1800, B1800},
                                            {2400, B2400},
                                            {4800, B4800},
                                            {9600, B9600},
                                            {19200, B19200},
                                            {38400, B38400},
                                            {57600, B57600},
                                            {115200, B115200},
                                            {230400, B230400},
                                            {460800, B460800},
                                            {921600, B921600}}};

// False for any rate not listed, e.g. 14400, which makes DoSetLine and DoBuildSettings fail.
bool SpeedOf(std::int32_t baud, speed_t& speed) {
  for (const auto& entry : kBauds) {
    if (entry.baud == baud) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

// 0 for a speed not in the table.
std::int32_t BaudOf(speed_t speed) {
  for (const auto& entry : kBauds) {
    if (entry.speed == speed) return entry.baud;
  }
  return 0;
}

// Starts from the shadow, for the fields termios cannot hold, then overwrites the rest from the
// driver's current termios, so another program's change to those shows up. A failed tcgetattr
// leaves settings untouched.
int DoGetLine(SerialDevice& device, LineSettings& settings) {
  termios tio{};
  if (::tcgetattr(device.fd, &tio) != 0) return -1;
  {
    std::scoped_lock lock(device.mutex);
    settings = device.shadow;
  }
  settings.Baud = BaudOf(cfgetospeed(&tio));
  // Inverse of DoSetLine's mapping: CMSPAR with PARODD is 3 (mark) and without it 4 (space); plain
  // PARENB is 1 with PARODD, else 2.
  if (!(tio.c_cflag & PARENB)) {
    settings.Parity = 0;
  } else if (tio.c_cflag & CMSPAR) {
    settings.Parity = (tio.c_cflag & PARODD) ? 3 : 4;
  } else {
    settings.Parity = (tio.c_cflag & PARODD) ? 1 : 2;
  }
  switch (tio.c_cflag & CSIZE) {
    case CS5: settings.ByteSize = 5; break;
    case CS6: settings.ByteSize = 6; break;
    case CS7: settings.ByteSize = 7; break;
    // CS8 is the only remaining size value, so default covers it.
    default: settings.ByteSize = 8; break;
  }
  if (!(tio.c_cflag & CSTOPB)) {
    settings.StopBits = 0;
  } else {
    // CSTOPB means one and a half stop bits with five data bits and two otherwise: CS5 | CSTOPB
    // gives 1, CS8 | CSTOPB gives 2.
    settings.StopBits = settings.ByteSize == 5 ? 1 : 2;
  }
  settings.OutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
  settings.OutX = (tio.c_iflag & IXON) != 0;
  settings.InX = (tio.c_iflag & IXOFF) != 0;
  settings.XonChar = static_cast<char>(tio.c_cc[VSTART]);
  settings.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
  return 0;
}

// TIOCMBIS raises and TIOCMBIC drops only the bits passed; other lines keep their state.
int SetModemBits(int fd, int bits, bool on) { return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits); }

// Validates first, builds the new mode on top of the current termios, applies it, then drives DTR
// and RTS; the shadow is stored only after tcsetattr succeeded, and nothing changes on a rejected
// setting.
int DoSetLine(SerialDevice& device, const LineSettings& settings) {
  termios tio{};
  if (::tcgetattr(device.fd, &tio) != 0) return -1;
  speed_t speed;
  if (!SpeedOf(settings.Baud, speed)) return -1;
  // These checks keep kSizes[ByteSize - 5] within its four entries (5 to 8 gives 0 to 3).
  if (settings.Parity > 4 || settings.ByteSize < 5 || settings.ByteSize > 8 || settings.StopBits > 2) return -1;
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  // The modem lines are watched by the dispatcher; the driver must not hang the line up or
  // refuse to read on its own.
  tio.c_cflag |= CLOCAL | CREAD;
  // Clears every field set below so no bit of the previous mode mixes with the new one.
  tio.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSIZE | CSTOPB | CRTSCTS);
  switch (settings.Parity) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag |= kSizes[settings.ByteSize - 5];
  // StopBits 1 and 2 both set CSTOPB; the driver chooses one and a half or two by the byte size.
  if (settings.StopBits != 0) tio.c_cflag |= CSTOPB;
  // The driver has one switch for RTS/CTS handshaking in both directions.
  if (settings.OutxCtsFlow || settings.RtsControl == kRtsControlHandshake) tio.c_cflag |= CRTSCTS;
  // IXANY is always cleared, so only the XON character restarts output.
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (settings.OutX) tio.c_iflag |= IXON;
  if (settings.InX) tio.c_iflag |= IXOFF;
  tio.c_cc[VSTART] = static_cast<cc_t>(settings.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(settings.XoffChar);
  // With VMIN and VTIME both 0 a read returns at once with whatever is queued.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  int result;
  do {
    result = ::tcsetattr(device.fd, TCSANOW, &tio);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return -1;
  // In handshake mode the line is left to the driver (RTS through CRTSCTS above); otherwise 0
  // drops and any other value raises it. Failures here are ignored.
  if (settings.DtrControl != kDtrControlHandshake) SetModemBits(device.fd, TIOCM_DTR, settings.DtrControl != 0);
  if (settings.RtsControl != kRtsControlHandshake) SetModemBits(device.fd, TIOCM_RTS, settings.RtsControl != 0);
  // Taken because DoGetLine reads the shadow from other threads.
  std::scoped_lock lock(device.mutex);
  device.shadow = settings;
  return 0;
}

// "19200,n,8,1" or "baud=19200 parity=n data=8 stop=1", as the mode command writes them.
int DoBuildSettings(const std::string& text, LineSettings& settings) {
  // Fields the text does not name keep their value from settings, and settings changes only when
  // the whole text parses.
  LineSettings result = settings;
  // The letter's position in "noems" is the Parity code, case-insensitive: 'E' gives 2 (even), 's'
  // gives 4 (space).
  auto parity = [&](const std::string& value) {
    static const std::string kLetters = "noems";
    if (value.size() != 1) return false;
    const auto at = kLetters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(value[0]))));
    if (at == std::string::npos) return false;
    result.Parity = static_cast<std::uint8_t>(at);
    return true;
  };
  // The whole string must parse as a decimal number: "19200x" stops before the end and is
  // rejected.
  auto number = [](const std::string& value, long& out) {
    if (value.empty()) return false;
    char* end = nullptr;
    out = std::strtol(value.c_str(), &end, 10);
    return *end == 0;
  };
  // Maps the spoken stop bits to StopBits codes: "1" to 0, "1.5" to 1, "2" to 2.
  auto stop = [&](const std::string& value) {
    if (value == "1") result.StopBits = 0;
    else if (value == "1.5") result.StopBits = 1;
    else if (value == "2") result.StopBits = 2;
    else return false;
    return true;
  };
  std::string body = text;
  // Everything up to the first colon is dropped: "port:9600,n,8,1" parses as "9600,n,8,1".
  if (const auto colon = body.find(':'); colon != std::string::npos) body = body.substr(colon + 1);
  long value = 0;
  // Any '=' selects the keyword form: each word must be key=value, keys are case-insensitive, and
  // an unknown key or a bad value fails the whole text.
  if (body.find('=') != std::string::npos) {
    std::istringstream words(body);
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq == std::string::npos) return -1;
      std::string key = word.substr(0, eq);
      const std::string arg = word.substr(eq + 1);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      if (key == "baud" && number(arg, value)) result.Baud = static_cast<std::int32_t>(value);
      else if (key == "parity" && parity(arg)) continue;
      else if (key == "data" && number(arg, value) && value >= 5 && value <= 8) result.ByteSize = static_cast<std::uint8_t>(value);
      else if (key == "stop" && stop(arg)) continue;
      else return -1;
    }
  } else {
    // Positional form: fields split at commas with spaces removed. "19200, e, 7, 1" gives Baud
    // 19200, Parity 2, ByteSize 7, StopBits 0; fields after the rate are optional, an empty one
    // such as "9600,,8" fails, and a fifth fails.
    std::vector<std::string> fields;
    std::string field;
    std::istringstream parts(body);
    while (std::getline(parts, field, ',')) {
      field.erase(std::remove_if(field.begin(), field.end(), [](unsigned char c) { return std::isspace(c); }), field.end());
      fields.push_back(field);
    }
    if (fields.empty() || !number(fields[0], value)) return -1;
    result.Baud = static_cast<std::int32_t>(value);
    if (fields.size() > 1 && !parity(fields[1])) return -1;
    if (fields.size() > 2) {
      if (!number(fields[2], value) || value < 5 || value > 8) return -1;
      result.ByteSize = static_cast<std::uint8_t>(value);
    }
    if (fields.size() > 3 && !stop(fields[3])) return -1;
    if (fields.size() > 4) return -1;
  }
  // The rate is checked last, so both forms reject rates SpeedOf lacks.
  speed_t speed;
  if (!SpeedOf(result.Baud, speed)) return -1;
  settings = result;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Waiting for line events.

// The interval at which the modem lines and error counters are looked at; the driver offers
// no descriptor that becomes ready when a line changes.
constexpr int kLinePollMs = 50;
// While received bytes wait unread, how often to look whether more have arrived.
constexpr int kRxRecheckMs = 20;

// A counter changing by any amount reports its event; the ring counter cannot tell edges apart, so
// both ring events are reported, and any error counter reports evErr.
std::uint32_t CounterEvents(const serial_icounter_struct& was, const serial_icounter_struct& now) {
  std::uint32_t events = 0;
  if (now.cts != was.cts) events |= evCts;
  if (now.dsr != was.dsr) events |= evDsr;
  if (now.dcd != was.dcd) events |= evRlsd;
  if (now.rng != was.rng) events |= evRing | evRingTe;
  if (now.brk != was.brk) events |= evBreak;
  if (now.frame != was.frame || now.overrun != was.overrun || now.parity != was.parity ||
      now.buf_overrun != was.buf_overrun) {
    events |= evErr;
  }
  return events;
}

// XOR finds the changed lines; a ring change is a leading edge when RI is now up and a trailing
// edge when it is down. E.g. was 0x40, now 0: evRingTe.
std::uint32_t LineEvents(int was, int now) {
  std::uint32_t events = 0;
  const int changed = was ^ now;
  if (changed & msCts) events |= evCts;
  if (changed & msDsr) events |= evDsr;
  if (changed & msDcd) events |= evRlsd;
  if (changed & msRing) events |= (now & msRing) ? evRing : evRingTe;
  return events;
}

// Each pass snapshots the device state under its mutex, sleeps in poll on the wake eventfd and the
// device, then rechecks the queue and the counters or lines, returning kWaitEvent with the masked
// events found or looping until the deadline.
int DoWaitEvent(SerialDevice& device, std::uint32_t& events, int timeoutMs) {
  using namespace std::chrono;
  events = 0;
  // A timeout of 0 or less puts the deadline at the start, so the wait returns kWaitTimeout at
  // once unless the device has hung up.
  const auto deadline = steady_clock::now() + milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    std::uint32_t mask;
    bool watchLines, rxReported, hungUp;
    {
      std::scoped_lock lock(device.mutex);
      mask = device.mask;
      watchLines = device.haveCounters || device.haveLines;
      rxReported = device.rxReported;
      hungUp = device.hungUp;
    }
    if (hungUp) return ecDeviceRead;
    const auto now = steady_clock::now();
    if (now >= deadline) return kWaitTimeout;
    // The extra millisecond keeps poll from waking just short of the deadline and spinning: 0.4 ms
    // left truncates to 0 and becomes 1.
    int wait = static_cast<int>(duration_cast<milliseconds>(deadline - now).count()) + 1;
    // Line changes are only found by reading counters, so the sleep is capped at kLinePollMs
    // whenever events are wanted and counters or lines are readable.
    if (mask != 0 && watchLines) wait = std::min(wait, kLinePollMs);
    // Once bytes are reported the descriptor is not polled for input, since it would stay ready;
    // the queue is rechecked on this shorter interval instead.
    if ((mask & evRxChar) && rxReported) wait = std::min(wait, kRxRecheckMs);

    // With no events requested, poll still reports POLLHUP, POLLERR and POLLNVAL for the device.
    pollfd fds[2] = {{device.waitWake, POLLIN, 0}, {device.fd, 0, 0}};
    if ((mask & evRxChar) && !rxReported) fds[1].events = POLLIN;
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ecDeviceRead;
    }
    if (fds[0].revents & POLLIN) {
      // Drained so the same signal does not end the next wait; events stays 0.
      Drain(device.waitWake);
      return kWaitTimeout;  // woken: the caller looks at why
    }
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      std::scoped_lock lock(device.mutex);
      device.hungUp = true;
      return ecDeviceRead;
    }
    // With an empty mask nothing is reported: the loop runs until the deadline or a wake.
    if (mask == 0) continue;
    std::uint32_t found = 0;
    {
      std::scoped_lock lock(device.mutex);
      if (mask & evRxChar) {
        const int count = InQueue(device.fd);
        // Edge trigger: after 5 bytes are reported, a queue still at 5 reports nothing and one at
        // 8 reports again and records 8; Read and an input Flush clear rxReported.
        if (count > 0 && (!device.rxReported || count > device.rxCountAtReport)) {
          found |= evRxChar;
          device.rxReported = true;
          device.rxCountAtReport = count;
        }
      }
      // Counters are preferred and lines read only without them; the baseline moves even for
      // events outside the mask, so a change masked out now is not reported later.
      if (device.haveCounters) {
        serial_icounter_struct counters{};
        if (ReadCounters(device.fd, counters)) {
          found |= CounterEvents(device.eventCounters, counters);
          device.eventCounters = counters;
        }
      } else if (device.haveLines) {
        const int lines = ReadLines(device.fd);
        if (lines >= 0) {
          found |= LineEvents(device.lastLines, lines);
          device.lastLines = lines;
        }
      }
    }
    found &= mask;
    if (found) {
      events = found;
      return kWaitEvent;
    }
  }
}

constexpr std::int64_t kWriteRetryMs = 10;

// A nonblocking write; any positive count returns at once, possibly fewer bytes than asked, for
// the caller to resubmit the rest. EAGAIN or a zero write waits for room and retries until the
// deadline, then returns 0.
int DoWrite(SerialDevice& device, const std::uint8_t* data, int count, int timeoutMs) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const ssize_t written = ::write(device.fd, data, static_cast<std::size_t>(count));
    if (written > 0) return static_cast<int>(written);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) return ecDeviceWrite;
    const auto now = steady_clock::now();
    // A timeout of 0 or less gives up after the first attempt that finds no room.
    if (now >= deadline) return 0;
    pollfd fds[2] = {{device.writeWake, POLLIN, 0}, {device.fd, POLLOUT, 0}};
    // A pseudo-terminal announces room only once its reader has drained it almost empty, and a
    // modem that reads a little at a time as its own buffer allows never does: the write is
    // tried again every few milliseconds, so that the modem is fed as room appears.
    const int wait = static_cast<int>(std::min<std::int64_t>(duration_cast<milliseconds>(deadline - now).count() + 1,
                                                             kWriteRetryMs));
    if (::poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      return ecDeviceWrite;
    }
    // An AbortWrite or close ends the write with 0 bytes taken.
    if (fds[0].revents & POLLIN) {
      Drain(device.writeWake);
      return 0;
    }
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) return ecDeviceWrite;
  }
}

// The counters and lines read now are the baselines, so the first wait reports only later changes.
// fd is set only after both eventfds exist, so a device discarded on failure does not close the
// caller's descriptor; the caller closes it.
std::shared_ptr<SerialDevice> MakeDevice(int fd) {
  auto device = std::make_shared<SerialDevice>();
  device->waitWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  device->writeWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (device->waitWake < 0 || device->writeWake < 0) return nullptr;
  device->fd = fd;
  device->haveCounters = ReadCounters(fd, device->eventCounters);
  // GetErrors starts from the same snapshot, reporting only errors after open.
  device->errorCounters = device->eventCounters;
  const int lines = ReadLines(fd);
  device->haveLines = lines >= 0;
  // A failed line read leaves 0 as the baseline.
  device->lastLines = std::max(lines, 0);
  return device;
}

void Register(const std::shared_ptr<SerialDevice>& device) {
  auto& list = Devices();
  std::scoped_lock lock(list.mutex);
  // Keyed by descriptor; an entry already there for it is replaced.
  list.devices[device->fd] = device;
}

// Hands back the removed device so the caller can wake its waiters; waits and writes in progress
// keep their own references.
std::shared_ptr<SerialDevice> Unregister(DeviceHandle handle) {
  auto& list = Devices();
  std::scoped_lock lock(list.mutex);
  auto it = list.devices.find(handle);
  if (it == list.devices.end()) return nullptr;
  auto device = it->second;
  list.devices.erase(it);
  return device;
}

// The device a path leads to, through any symbolic links ("/dev/modem" -> "/dev/ttyUSB0"), so
// that every name of one device shares one lock; the path itself when it leads nowhere.
std::string ResolvedDevice(const std::string& name) {
  char resolved[PATH_MAX];
  return ::realpath(name.c_str(), resolved) ? std::string(resolved) : name;
}

// E.g. "/dev/modem" leading to "/dev/ttyUSB0" gives "/var/lock/LCK..ttyUSB0" with the default
// folder.
std::string LockPathOf(const std::string& name) {
  return LockDirectory() + "/" + LockFileName(ResolvedDevice(name));
}

// The lock is taken before the device is opened, and every failure after that goes through fail,
// which closes the descriptor and releases the lock.
DeviceHandle DoOpen(const std::string& name) {
  const std::string lockPath = LockPathOf(name);
  if (TakeLock(lockPath) != 0) {
    SetDeviceLastError(deInUse);
    return -1;
  }
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting on the modem lines and every later read and write
    // from blocking; O_NOCTTY keeps the port from becoming the controlling terminal.
    fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  auto fail = [&](int error) {
    if (fd >= 0) ::close(fd);
    ReleaseLock(lockPath);  // only our own
    SetDeviceLastError(error);
    return -1;
  };
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENODEV:
      case ENXIO:
      case ENOTDIR: return fail(deNotFound);
      case EACCES:
      case EPERM: return fail(deNoAccess);
      case EBUSY: return fail(deInUse);
      case ENOMEM: return fail(deNoMemory);
      // Other errors are passed on as the negative of IoErrorCode(errno).
      default: return fail(-IoErrorCode(errno));
    }
  }
  if (!::isatty(fd)) return fail(deNotSerial);
  // TIOCEXCL makes further opens of the device fail with EBUSY; only an EBUSY failure of this
  // request stops the open.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno == EBUSY) return fail(deInUse);
  // A port starts raw and without flow control, whatever the last program left behind: a
  // terminal's defaults would swallow XON and XOFF bytes of binary fax data.
  termios tio{};
  // If the mode cannot be read the port is left as it was, without failing the open.
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  auto device = MakeDevice(fd);
  // MakeDevice fails only when an eventfd cannot be made, reported as deNoMemory.
  if (!device) return fail(deNoMemory);
  device->lockPath = lockPath;
  Register(device);
  return fd;
}

// Unregistering first makes new calls on the handle find nothing; the lock goes next, then both
// waits are woken. The descriptor closes when the last reference drops. -1 for an unknown handle.
int DoClose(DeviceHandle handle) {
  auto device = Unregister(handle);
  if (!device) return -1;
  if (!device->lockPath.empty()) ReleaseLock(device->lockPath);
  Signal(device->waitWake);
  Signal(device->writeWake);
  return 0;
}

template <typename F>
auto WithDevice(DeviceHandle handle, decltype(std::declval<F>()(std::declval<SerialDevice&>())) missing, F work) {
  auto device = Find(handle);
  if (!device) return missing;
  return work(*device);
}

}  // namespace

int DeviceLastError() { return t_lastError; }
void SetDeviceLastError(int error) { t_lastError = error; }

std::string LockDirectory() {
  std::scoped_lock lock(g_lockDirMutex);
  return g_lockDir;
}

void SetLockDirectory(const std::string& dir) {
  std::scoped_lock lock(g_lockDirMutex);
  g_lockDir = dir;
}

// 0 when there is no file, it is unreadable, or its owner is dead; this process counts as a live
// holder.
pid_t PortLockHolder(const std::string& devicePath) {
  const pid_t owner = LockOwner(LockPathOf(devicePath));
  return ProcessAlive(owner) ? owner : 0;
}

// Uses only atomic loads, getpid, open, read, close and unlink, so it may run in a signal handler;
// slots being filled or emptied (state 1) are skipped, and a file no longer naming this process is
// kept.
void RemoveHeldPortLocks() noexcept {
  const pid_t self = ::getpid();
  for (auto& slot : g_heldLocks) {
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    if (LockOwner(slot.path) == self) ::unlink(slot.path);
  }
}

// Signal 0 is stored as -1 so that a request without a signal still reads as nonzero.
void RequestPortStop(int signal) noexcept { g_stopSignal.store(signal == 0 ? -1 : signal, std::memory_order_relaxed); }

int PortStopRequested() noexcept {
  const int requested = g_stopSignal.load(std::memory_order_relaxed);
  // A request made here wins; otherwise the signal caught by the termination handlers, or 0.
  return requested != 0 ? requested : TerminationSignal();
}

void ClearPortStop() noexcept { g_stopSignal.store(0, std::memory_order_relaxed); }

void InstallPortStopHandlers() {
  // A second signal while the program is still stopping ends it at once, but not with our
  // locks left behind to keep others off the ports.
  AddTerminationCleanup(RemoveHeldPortLocks);
  InstallTerminationHandlers(TerminationMode::kGraceful);
}

// The "/dev/" prefix is dropped and other slashes become underscores: "/dev/usb/tty0" gives
// "LCK..usb_tty0", and "/tmp/pty" gives "LCK.._tmp_pty".
std::string LockFileName(const std::string& devicePath) {
  std::string name = devicePath;
  if (name.rfind("/dev/", 0) == 0) name = name.substr(5);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

// Int operations answer ecNullApi, void ones do nothing, SetQueueSizes is false, ModemLines 0, and
// WaitEvent clears events first.
DeviceLayerTable NullDeviceLayer() {
  DeviceLayerTable t;
  t.BuildSettings = [](const std::string&, LineSettings&) { return ecNullApi; };
  t.ClearBreak = [](DeviceHandle) { return ecNullApi; };
  t.Close = [](DeviceHandle) { return ecNullApi; };
  t.Escape = [](DeviceHandle, int) { return ecNullApi; };
  t.Flush = [](DeviceHandle, int) { return ecNullApi; };
  t.GetErrors = [](DeviceHandle, CommStatus&) { return ecNullApi; };
  t.GetEventMask = [](DeviceHandle) { return ecNullApi; };
  t.GetLine = [](DeviceHandle, LineSettings&) { return ecNullApi; };
  t.Open = [](const std::string&) { return ecNullApi; };
  t.Read = [](DeviceHandle, std::uint8_t*, int) { return ecNullApi; };
  t.SetBreak = [](DeviceHandle) { return ecNullApi; };
  t.SetEventMask = [](DeviceHandle, std::uint32_t) { return ecNullApi; };
  t.SetLine = [](DeviceHandle, const LineSettings&) { return ecNullApi; };
  t.TransmitChar = [](DeviceHandle, char) { return ecNullApi; };
  t.PushBack = [](DeviceHandle, char) { return ecNullApi; };
  t.Write = [](DeviceHandle, const std::uint8_t*, int, int) { return ecNullApi; };
  t.OptionsChanged = [](DeviceHandle, int) {};
  t.Attach = [](DeviceHandle, bool) {};
  t.SetQueueSizes = [](DeviceHandle, int, int) { return false; };
  t.WaitEvent = [](DeviceHandle, std::uint32_t& events, int) {
    events = 0;
    return ecNullApi;
  };
  t.AbortWrite = [](DeviceHandle) {};
  t.ModemLines = [](DeviceHandle) { return 0; };
  return t;
}

DeviceLayerTable SerialDeviceLayer() {
  DeviceLayerTable t;
  t.BuildSettings = DoBuildSettings;
  t.ClearBreak = [](DeviceHandle h) {
    return WithDevice(h, -1, [](SerialDevice& d) { return ::ioctl(d.fd, TIOCCBRK) == 0 ? 0 : -1; });
  };
  t.Close = DoClose;
  // An unknown escape code is -1.
  t.Escape = [](DeviceHandle h, int code) {
    return WithDevice(h, -1, [code](SerialDevice& d) {
      int result;
      switch (code) {
        case escSetDtr: result = SetModemBits(d.fd, TIOCM_DTR, true); break;
        case escClrDtr: result = SetModemBits(d.fd, TIOCM_DTR, false); break;
        case escSetRts: result = SetModemBits(d.fd, TIOCM_RTS, true); break;
        case escClrRts: result = SetModemBits(d.fd, TIOCM_RTS, false); break;
        case escSetXoff: result = ::tcflow(d.fd, TCOOFF); break;
        case escSetXon: result = ::tcflow(d.fd, TCOON); break;
        default: return -1;
      }
      // A device without modem lines (a pseudo-terminal) has no DTR or RTS to set: not a failure.
      return result == 0 || errno == ENOTTY || errno == EINVAL ? 0 : -1;
    });
  };
  // Any queue other than kFlushInput flushes output; an input flush also clears rxReported so the
  // next bytes arriving are reported anew.
  t.Flush = [](DeviceHandle h, int queue) {
    return WithDevice(h, ecNotOpen, [queue](SerialDevice& d) {
      if (::tcflush(d.fd, queue == kFlushInput ? TCIFLUSH : TCOFLUSH) != 0) return IoErrorCode(errno);
      if (queue == kFlushInput) {
        std::scoped_lock lock(d.mutex);
        d.rxReported = false;
      }
      return 0;
    });
  };
  // Error bits since the last GetErrors, from errorCounters, also returned as the result; without
  // counters they are always 0. A failed queue count reads as 0.
  t.GetErrors = [](DeviceHandle h, CommStatus& status) {
    return WithDevice(h, ecNotOpen, [&status](SerialDevice& d) {
      status.InQueue = InQueue(d.fd);
      int out = 0;
      status.OutQueue = ::ioctl(d.fd, TIOCOUTQ, &out) == 0 ? out : 0;
      std::uint32_t bits = 0;
      std::scoped_lock lock(d.mutex);
      serial_icounter_struct now{};
      if (d.haveCounters && ReadCounters(d.fd, now)) {
        const auto& was = d.errorCounters;
        if (now.buf_overrun != was.buf_overrun) bits |= ceRxOver;
        if (now.overrun != was.overrun) bits |= ceOverrun;
        if (now.parity != was.parity) bits |= ceRxParity;
        if (now.frame != was.frame) bits |= ceFrame;
        if (now.brk != was.brk) bits |= ceBreak;
        d.errorCounters = now;
      }
      status.Errors = bits;
      return static_cast<int>(bits);
    });
  };
  t.GetEventMask = [](DeviceHandle) { return 0; };
  t.GetLine = [](DeviceHandle h, LineSettings& settings) {
    return WithDevice(h, -1, [&settings](SerialDevice& d) { return DoGetLine(d, settings); });
  };
  t.Open = DoOpen;
  // Never waits: EAGAIN gives 0 and EIO marks the device hung up. Each call clears rxReported, so
  // bytes still queued are reported to the next wait.
  t.Read = [](DeviceHandle h, std::uint8_t* buffer, int count) {
    return WithDevice(h, ecNotOpen, [buffer, count](SerialDevice& d) {
      ssize_t n;
      do {
        n = ::read(d.fd, buffer, static_cast<std::size_t>(count));
      } while (n < 0 && errno == EINTR);
      const int error = n < 0 ? errno : 0;
      {
        std::scoped_lock lock(d.mutex);
        d.rxReported = false;
        if (error == EIO) d.hungUp = true;
      }
      if (n < 0) return error == EAGAIN ? 0 : static_cast<int>(ecDeviceRead);
      return static_cast<int>(n);
    });
  };
  t.SetBreak = [](DeviceHandle h) {
    return WithDevice(h, -1, [](SerialDevice& d) { return ::ioctl(d.fd, TIOCSBRK) == 0 ? 0 : -1; });
  };
  // A nonzero mask takes effect at a running wait's next pass; 0 also wakes it, and it returns
  // kWaitTimeout.
  t.SetEventMask = [](DeviceHandle h, std::uint32_t mask) {
    return WithDevice(h, -1, [mask](SerialDevice& d) {
      {
        std::scoped_lock lock(d.mutex);
        d.mask = mask;
      }
      if (mask == 0) Signal(d.waitWake);
      return 0;
    });
  };
  t.SetLine = [](DeviceHandle h, const LineSettings& settings) {
    return WithDevice(h, -1, [&settings](SerialDevice& d) { return DoSetLine(d, settings); });
  };
  t.TransmitChar = [](DeviceHandle h, char c) {
    // One nonblocking write: -1 when the driver has no room.
    return WithDevice(h, -1, [c](SerialDevice& d) { return ::write(d.fd, &c, 1) == 1 ? 0 : -1; });
  };
  t.PushBack = [](DeviceHandle, char) { return ecNotSupported; };
  t.Write = [](DeviceHandle h, const std::uint8_t* data, int count, int timeoutMs) {
    // Holds its own reference for the whole DoWrite, so a concurrent close cannot free the device
    // under it.
    auto device = Find(h);
    if (!device) return static_cast<int>(ecNotOpen);
    return DoWrite(*device, data, count, timeoutMs);
  };
  t.OptionsChanged = [](DeviceHandle, int) {};
  // Attaching registers the descriptor with no lock file and does nothing if MakeDevice fails;
  // detaching clears ownsFd before the wake-ups, so the destructor leaves the descriptor open.
  t.Attach = [](DeviceHandle h, bool attach) {
    if (attach) {
      if (auto device = MakeDevice(h)) Register(device);
      return;
    }
    if (auto device = Unregister(h)) {
      device->ownsFd = false;  // the caller that attached it closes it
      Signal(device->waitWake);
      Signal(device->writeWake);
    }
  };
  // The sizes are ignored: true just when the handle is open.
  t.SetQueueSizes = [](DeviceHandle h, int, int) { return Find(h) != nullptr; };
  t.WaitEvent = [](DeviceHandle h, std::uint32_t& events, int timeoutMs) {
    events = 0;
    auto device = Find(h);
    if (!device) return static_cast<int>(ecNotOpen);
    return DoWaitEvent(*device, events, timeoutMs);
  };
  t.AbortWrite = [](DeviceHandle h) {
    // A signal with no Write waiting stays in the counter and ends the next Write that has to
    // wait.
    if (auto device = Find(h)) Signal(device->writeWake);
  };
  t.ModemLines = [](DeviceHandle h) {
    // 0 for an unknown handle or a failed line read.
    return WithDevice(h, 0, [](SerialDevice& d) { return std::max(ReadLines(d.fd), 0); });
  };
  return t;
}

}  // namespace quillon
