// The real device layer, driven through pseudo-terminals: the test holds the master side, the
// port opens the slave as it would open a serial device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "comm/com_port.h"
#include "comm/dispatcher.h"
#include "tests/comm/scripted_device.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// The master is blocking, so Read polls before each read.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  ~PseudoTerminal() { CloseMaster(); }
  // Copies are forbidden because each would close the same master.
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& SlavePath() const { return slave_; }
  int Master() const { return master_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Partial writes continue from where they stopped; EINTR and EAGAIN are retried, and any other
  // error gives up with the rest unsent.
  void Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN) return;
    }
  }

  // Reads what arrives within the limit, up to count bytes.
  std::string Read(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    // Ends when count bytes have arrived or the limit has passed, whichever comes first.
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{master_, POLLIN, 0};
      // A timed-out or interrupted poll goes back to recompute the time left, which ends the loop
      // once it reaches zero.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      // Never reads past count, so extra bytes stay on the master for the next Read.
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// The same seed always gives the same bytes, so the two directions of the bulk test use seeds 1
// and 2 for distinct data.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// User plus system time of the whole process, every thread included.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class PtyTest : public ::testing::Test {
 protected:
  // Locks go to a temporary folder so the tests leave the system lock folder alone.
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    SetLockDirectory(locks_.Path());
    InstallDeviceLayer(SerialDeviceLayer());
  }
  void TearDown() override {
    // port_ is 0 when no port is open; tests that close their own port reset it to 0.
    if (port_ > 0) ClosePort(port_);
    // Every port must be closed before the null device layer and the system lock folder are
    // restored for later tests.
    EXPECT_TRUE(Eventually([] { return OpenPortCount() == 0; }));
    InstallDeviceLayer(NullDeviceLayer());
    SetLockDirectory("/var/lock");
  }

  int Open(std::int32_t baud = 19200) {
    // A descriptor of -1 makes the port open the path itself; AnAttachedDeviceStaysWithItsOwner
    // passes a descriptor and an empty path instead.
    const int result = OpenPort(port_, 0, pty_.SlavePath(), -1, 8192, 8192, 1, 8, 0, baud);
    EXPECT_EQ(result, 0);
    return port_;
  }

  testing::TempDir locks_;
  PseudoTerminal pty_;
  int port_ = 0;
};

TEST_F(PtyTest, OpeningTakesTheLockAndRefusesASecondUser) {
  const int port = Open();
  const std::string lock = locks_ / LockFileName(pty_.SlavePath());
  EXPECT_TRUE(std::filesystem::exists(lock));
  int second = 0;
  // Errors come back negated, so a port already held gives -deInUse.
  EXPECT_EQ(OpenPort(second, 0, pty_.SlavePath(), -1, 8192, 8192, 1, 8, 0, 19200), -deInUse);
  ClosePort(port);
  port_ = 0;
  EXPECT_FALSE(std::filesystem::exists(lock)) << "closing removes the lock";

  // A lock left by a process that is gone is taken over; one of a live process is respected.
  auto writeLock = [&](int pid) {
    std::FILE* file = std::fopen(lock.c_str(), "w");
    std::fprintf(file, "%10d\n", pid);
    std::fclose(file);
  };
  // 0x7FFFFFF0 is taken as a process id no live process has, so the lock counts as stale and the
  // open takes it over.
  writeLock(0x7FFFFFF0);
  Open();
  ClosePort(port_);
  port_ = 0;
  // The test's parent is alive, so its lock must be respected.
  writeLock(static_cast<int>(::getppid()));
  EXPECT_EQ(OpenPort(second, 0, pty_.SlavePath(), -1, 8192, 8192, 1, 8, 0, 19200), -deInUse);
  std::filesystem::remove(lock);

  EXPECT_EQ(OpenPort(second, 0, locks_ / "no-such-device", -1, 8192, 8192, 1, 8, 0, 19200), -deNotFound);
  // /dev/null exists but is not a terminal; it gives the same code as a missing device, and only
  // DeviceLastError tells the two apart.
  EXPECT_EQ(OpenPort(second, 0, "/dev/null", -1, 8192, 8192, 1, 8, 0, 19200), -deNotFound) << "not a terminal";
  EXPECT_EQ(DeviceLastError(), deNotSerial) << "though the reason tells it from a missing one";
}

// Locks are named after the device the link points to, so the link and the device cannot both be
// held at once.
TEST_F(PtyTest, EveryNameOfADeviceSharesItsLock) {
  const std::string link = locks_ / "ttyFAX0";
  ASSERT_EQ(::symlink(pty_.SlavePath().c_str(), link.c_str()), 0);
  const std::string lock = locks_ / LockFileName(pty_.SlavePath());

  // Held through the link, the device itself is locked.
  ASSERT_EQ(OpenPort(port_, 0, link, -1, 8192, 8192, 1, 8, 0, 19200), 0);
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_FALSE(std::filesystem::exists(locks_ / LockFileName(link)));
  // PortLockHolder resolves names the same way, so both the device and the link report this
  // process.
  EXPECT_EQ(PortLockHolder(pty_.SlavePath()), ::getpid());
  EXPECT_EQ(PortLockHolder(link), ::getpid());
  int second = 0;
  EXPECT_EQ(OpenPort(second, 0, pty_.SlavePath(), -1, 8192, 8192, 1, 8, 0, 19200), -deInUse);
  ClosePort(port_);
  port_ = 0;
  EXPECT_FALSE(std::filesystem::exists(lock));

  // Another program's lock on the device keeps us off it, whichever name we use.
  std::FILE* file = std::fopen(lock.c_str(), "w");
  std::fprintf(file, "%10d\n", static_cast<int>(::getppid()));
  std::fclose(file);
  // Another program's lock on the device also blocks an open through the link.
  EXPECT_EQ(OpenPort(second, 0, link, -1, 8192, 8192, 1, 8, 0, 19200), -deInUse);
  EXPECT_EQ(PortLockHolder(link), ::getppid());
  EXPECT_TRUE(std::filesystem::exists(lock)) << "another program's lock stays";
}

TEST_F(PtyTest, AnAttachedDeviceStaysWithItsOwner) {
  const int fd = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios raw{};  // the owner sets the line up; an attached device is taken as it is
  ASSERT_EQ(::tcgetattr(fd, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
  // An empty path with a descriptor attaches that descriptor rather than opening a device.
  ASSERT_EQ(OpenPort(port_, 0, "", fd, 8192, 8192, 1, 8, 0, 19200), 0);
  ASSERT_EQ(PutString(port_, "ATZ\r"), 0);
  EXPECT_EQ(pty_.Read(4), "ATZ\r");
  pty_.Write("OK\r");
  // The three bytes "OK\r" must all reach the port's input buffer.
  ASSERT_TRUE(Eventually([&] { return InBuffUsed(port_) == 3; }));
  EXPECT_EQ(SetDtr(port_, false), 0) << "a device without modem lines has nothing to fail";
  ASSERT_EQ(ClosePort(port_), 0);
  port_ = 0;
  // Detached, the descriptor is still the caller's, and works.
  EXPECT_TRUE(Eventually([&] { return ::write(fd, "AT\r", 3) == 3; }));
  EXPECT_EQ(pty_.Read(3), "AT\r");
  EXPECT_EQ(::close(fd), 0) << "the descriptor was closed under its owner";
}

TEST_F(PtyTest, AnOpenThatRunsOutOfDescriptorsGivesMinusOneAndLeavesNoLock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own runtime needs descriptors that this test takes away";
#endif
  const std::string lock = locks_ / LockFileName(pty_.SlavePath());
  // The limit is set in a child process so the test runner keeps all its descriptors.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for one more descriptor only: the device opens, its wake-up events do not.
    const int lowest = ::dup(0);
    ::close(lowest);
    // The lowest free descriptor number plus one allows exactly one more descriptor: with 5 free,
    // the limit 6 admits descriptors 0 to 5.
    const rlimit limit{rlim_t(lowest + 1), rlim_t(lowest + 1)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    const DeviceHandle handle = SerialDeviceLayer().Open(pty_.SlavePath());
    // Each exit code names a distinct failure, decoded in the message below.
    if (handle != -1) ::_exit(handle < 0 ? 11 : 12);
    if (DeviceLastError() != deNoMemory) ::_exit(13);
    ::_exit(::access(lock.c_str(), F_OK) == 0 ? 14 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no limit, 11 a code other than -1, 12 opened, 13 wrong reason, 14 lock left";
}

// Escape must return -1 for a handle that is not open, whatever the function code, and for an
// unknown code.
TEST_F(PtyTest, EscapeReportsAHandleThatIsNotOpen) {
  const DeviceLayerTable device = SerialDeviceLayer();
  for (const int code : {escSetDtr, escClrDtr, escSetRts, escClrRts, escSetXoff, escSetXon}) {
    EXPECT_EQ(device.Escape(9999, code), -1) << code;
  }
  // A port is opened so the check with an unknown code runs with the layer holding an open device.
  const int port = Open();
  (void)port;
  EXPECT_EQ(device.Escape(9999, 77), -1) << "no such function";
}

TEST_F(PtyTest, AComponentExplainsAMissingDevice) {
  MessageLoop loop;
  TComPort port;
  port.SetAutoOpen(false);
  port.SetDevicePath(locks_ / "ttyS9");
  EXPECT_THROW(port.SetOpen(true), EBadId);
  // The access-denied message names the dialout group.
  EXPECT_NE(AccessDeniedMessage("/dev/ttyS0").find("group \"dialout\""), std::string::npos);
}

TEST_F(PtyTest, LineSettingsReachTheTerminal) {
  // A pseudo-terminal keeps the speed and the flow control flags (it drops parity and size,
  // which the scripted device's tests cover).
  const int port = Open();
  ASSERT_EQ(SetLine(port, 9600, kKeepParity, kKeepDataBits, kKeepStopBits), 0);
  LineParams line;
  ASSERT_EQ(GetLine(port, line), 0);
  EXPECT_EQ(line.Baud, 9600);
  ASSERT_EQ(SetLine(port, 115200, kKeepParity, kKeepDataBits, kKeepStopBits), 0);
  ASSERT_EQ(GetLine(port, line), 0);
  EXPECT_EQ(line.Baud, 115200);
  // A speed the terminal has no setting for is refused with ecNotSupported.
  EXPECT_EQ(SetLine(port, 12345, kKeepParity, kKeepDataBits, kKeepStopBits), ecNotSupported);
  LineSettings settings;
  ASSERT_EQ(SetSwFlow(port, 6144, 2048, 3), 0);
  ASSERT_EQ(GetLineSettings(port, settings), 0);
  // SetSwFlow turns on flow control both ways, so OutX and InX are both set.
  EXPECT_TRUE(settings.OutX);
  EXPECT_TRUE(settings.InX);
  ASSERT_EQ(SetFlowChars(port, 'Q', 'S'), 0);
  ASSERT_EQ(GetLineSettings(port, settings), 0);
  EXPECT_EQ(settings.XonChar, 'Q');
  EXPECT_EQ(settings.XoffChar, 'S');
  // After ClearSwFlow, OutX must read false again.
  ASSERT_EQ(ClearSwFlow(port), 0);
  ASSERT_EQ(GetLineSettings(port, settings), 0);
  EXPECT_FALSE(settings.OutX);
}

TEST_F(PtyTest, XoffFromTheOtherEndHoldsOutputUntilXon) {
  const int port = Open();
  ASSERT_EQ(SetSwFlow(port, 6144, 2048, 1), 0);
  // "\x13" is the XOFF character; the pause lets the port see it before anything is written.
  pty_.Write("\x13");
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(PutString(port, "ATDT5551234\r"), 0);
  // Nothing may arrive within 150 ms while output is held.
  EXPECT_EQ(pty_.Read(12, 150ms), "");
  // "\x11" is the XON character, which releases the held line.
  pty_.Write("\x11");
  EXPECT_EQ(pty_.Read(12), "ATDT5551234\r");
}

// The reading side of the bulk test: takes everything announced, on the dispatch thread.
std::mutex g_receivedMutex;
// Points at the bulk test's string only while that test runs; g_receivedMutex guards it against
// the dispatch thread.
std::string* g_received = nullptr;
// The port number is in the high 16 bits of lParam; up to count bytes are taken, stopping early if
// GetChar fails.
void TakeAll(WindowHandle, std::uint16_t msg, std::uint16_t count, std::int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  const int port = lParam >> 16;
  std::uint8_t c;
  std::scoped_lock lock(g_receivedMutex);
  for (int i = 0; i < count && GetChar(port, c) == 0; ++i) *g_received += static_cast<char>(c);
}
std::size_t ReceivedSize() {
  std::scoped_lock lock(g_receivedMutex);
  return g_received->size();
}

TEST_F(PtyTest, AMegabyteEachWayArrivesWhole) {
  constexpr std::size_t kSize = 1 << 20;
  const int port = Open(115200);
  std::string received;
  received.reserve(kSize);
  g_received = &received;
  // A trigger length of 1 makes every arrival raise an event, so TakeAll keeps the input ring
  // drained.
  SetAvailTriggerLength(port, 1);
  AddTriggerHandler(port, 0, TakeAll, true);

  const std::string inbound = RandomBytes(kSize, 1);
  std::thread writer([&] { pty_.Write(inbound); });
  // Whole means the ring is empty and every byte has reached received, within 60 s.
  const bool whole = Eventually([&] { return InBuffUsed(port) == 0 && ReceivedSize() >= kSize; }, 60000ms);
  // If the data did not all arrive, closing the master makes the writer's next write fail so it
  // returns and join does not hang.
  if (!whole) pty_.CloseMaster();
  writer.join();
  RemoveTriggerHandler(port, 0, TakeAll);
  std::scoped_lock lock(g_receivedMutex);
  ASSERT_TRUE(whole) << received.size() << " received, " << InBuffUsed(port) << " in the ring";
  EXPECT_TRUE(received == inbound);

  const std::string outbound = RandomBytes(kSize, 2);
  std::string echoed;
  // Reading in another thread drains the master while blocks are written, or output would stall on
  // a full pseudo-terminal.
  std::thread reader([&] { echoed = pty_.Read(kSize, 60000ms); });
  std::size_t sent = 0;
  while (sent < kSize) {
    const int chunk = static_cast<int>(std::min<std::size_t>(4096, kSize - sent));
    // A chunk is written only when the output buffer has room for all of it; otherwise the loop
    // sleeps 1 ms and tries again.
    if (OutBuffFree(port) >= chunk) {
      ASSERT_EQ(PutBlock(port, outbound.data() + sent, chunk), 0);
      sent += static_cast<std::size_t>(chunk);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  reader.join();
  EXPECT_EQ(echoed.size(), kSize);
  EXPECT_TRUE(echoed == outbound);
  // The pointer is reset so it does not outlive the local string.
  g_received = nullptr;
}

// Closes the port from inside its own event handler.
void CloseOnEvent(WindowHandle, std::uint16_t, std::uint16_t, std::int32_t lParam) { ClosePort(lParam >> 16); }

// Closing a port while its event is delivered must leave the handle invalid and free the device
// and its lock for a new open.
TEST_F(PtyTest, APortClosedWhileItsEventIsDelivered) {
  const int port = Open();
  SetAvailTriggerLength(port, 1);
  AddTriggerHandler(port, 0, CloseOnEvent, true);
  pty_.Write("RING\r\n");
  ASSERT_TRUE(Eventually([] { return OpenPortCount() == 0; }));
  EXPECT_EQ(CharReady(port), ecBadHandle);
  port_ = 0;
  // The device is free again.
  Open();
}

TEST_F(PtyTest, AComponentWaitingForAnAnswerHearsAtOnceThatTheDeviceWentAway) {
  MessageLoop loop;
  TComPort port;
  port.SetAutoOpen(false);
  port.SetDevicePath(pty_.SlavePath());
  port.SetOpen(true);
  // "OK" arrives without the carriage return the wait needs, and then the line hangs up.
  pty_.Write("OK");
  pty_.CloseMaster();
  const auto start = std::chrono::steady_clock::now();
  try {
    // The bytes that came first are still read; then the loss ends the wait long before its
    // 60 s are up.
    port.WaitForString("OK\r", SecondsToTicks(60), true, false);
    ADD_FAILURE() << "the wait ended without an error";
  } catch (const EInOutError& error) {
    // The error carries the negated ecDeviceRead code and a message saying the device has gone
    // away.
    EXPECT_EQ(error.ErrorCode, -ecDeviceRead);
    EXPECT_NE(std::string(error.what()).find("has gone away"), std::string::npos) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  port.SetOpen(false);
}

TEST_F(PtyTest, AStopRequestEndsAWaitAndLeavesNoLockBehind) {
  MessageLoop loop;
  TComPort port;
  port.SetAutoOpen(false);
  port.SetDevicePath(pty_.SlavePath());
  port.SetOpen(true);
  const std::string lock = locks_ / LockFileName(pty_.SlavePath());
  ASSERT_TRUE(std::filesystem::exists(lock));
  // What a signal handler does: the wait gives up, and the port closes the ordinary way.
  RequestPortStop(SIGTERM);
  EXPECT_EQ(PortStopRequested(), SIGTERM);
  EXPECT_THROW(port.WaitForString("OK", SecondsToTicks(60), true, false), ECommException);
  ClearPortStop();
  port.SetOpen(false);
  EXPECT_FALSE(std::filesystem::exists(lock));

  // The last resort of a handler that must end the program at once.
  Open();
  ASSERT_TRUE(std::filesystem::exists(lock));
  // RemoveHeldPortLocks removes the lock file of the still-open port; TearDown then closes the
  // port.
  RemoveHeldPortLocks();
  EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(PtyTest, ADeviceThatGoesAwayGivesAnErrorNotAHang) {
  const int port = Open();
  ASSERT_EQ(PutString(port, "AT\r"), 0);
  EXPECT_EQ(pty_.Read(3), "AT\r");
  pty_.CloseMaster();
  // Writes fail from now on: at once, or as soon as the loss is seen.
  EXPECT_TRUE(Eventually([&] { return PutString(port, "AT\r") == ecPutBlockFail; }));
  EXPECT_LT(PortDeviceError(port), 0);
  // And nothing spins on the dead device.
  const double before = CpuSeconds();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(CpuSeconds() - before, 0.1);
  EXPECT_EQ(ClosePort(port), 0);
  port_ = 0;
}

}  // namespace
}  // namespace quillon
