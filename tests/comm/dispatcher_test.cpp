/*
 * Tests the dispatcher's port API on its own, with a ScriptedDevice installed as the device layer.
 * It covers opening and its limits, the receive and output rings, trigger allocation, timer,
 * status, modem and data triggers, flow control, tracing and logging. It also covers closing from
 * a handler and closing while a write is stuck. FirstHandler and SecondHandler run on the dispatch
 * thread and append each delivery to g_recorder under its mutex, and the test thread polls that
 * with Eventually. To show that something did not happen, a test first waits with AwaitPasses for
 * the dispatch thread to go over the port again, then counts.
 */
#include "comm/dispatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tests/comm/scripted_device.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::ScriptedDevice;

// What the procedure handlers saw; they run on the dispatch thread.
struct Delivery {
  std::uint16_t Msg;
  std::uint16_t WParam;
  std::int32_t LParam;
  std::string Read;  // the bytes the handler took
};

// Shared by the test thread and the dispatch thread, so every field is read and written under
// Mutex. Copy returns a snapshot, so tests can inspect deliveries without holding the lock while
// handlers append.
struct Recorder {
  std::mutex Mutex;
  std::vector<Delivery> Seen;
  int ReadFirst = -1;   // bytes the first-called handler reads of an avail event (-1: all)
  int ReadSecond = -1;  // the same for the second-called handler
  // Makes each handler close its port after reading.
  bool CloseInHandler = false;

  // Restores the defaults so that one case's read limits and closing do not carry into the next.
  void Reset() {
    std::scoped_lock lock(Mutex);
    Seen.clear();
    ReadFirst = ReadSecond = -1;
    CloseInHandler = false;
  }
  std::vector<Delivery> Copy() {
    std::scoped_lock lock(Mutex);
    return Seen;
  }
  std::size_t Count() {
    std::scoped_lock lock(Mutex);
    return Seen.size();
  }
};

// Global because the handlers are plain function pointers with no context argument.
Recorder g_recorder;

// Reads up to count bytes. A negative count reads until GetChar returns anything but 0, such as
// ecBufferIsEmpty on an empty ring.
std::string Take(int port, int count) {
  std::string read;
  std::uint8_t c;
  for (int i = 0; (count < 0 || i < count) && GetChar(port, c) == 0; ++i) read += static_cast<char>(c);
  return read;
}

void Handle(int which, std::uint16_t msg, std::uint16_t wParam, std::int32_t lParam) {
  // The port handle sits in the high 16 bits of lParam, as the tests check with port << 16.
  const int port = lParam >> 16;
  int limit;
  bool close;
  {
    // The settings are copied under the lock, and the lock is released before Take and ClosePort,
    // so the recorder's mutex is not held while calling into the dispatcher.
    std::scoped_lock lock(g_recorder.Mutex);
    limit = which == 0 ? g_recorder.ReadFirst : g_recorder.ReadSecond;
    close = g_recorder.CloseInHandler;
  }
  std::string read;
  // Unless told otherwise, an avail handler takes what was announced and a data handler all.
  if (limit < 0 && msg == MsgTriggerAvail) limit = wParam;
  if (msg == MsgTriggerAvail || msg == MsgTriggerData) read = Take(port, limit);
  // The close comes after the read, so the bytes are taken before the port goes.
  if (close) ClosePort(port);
  std::scoped_lock lock(g_recorder.Mutex);
  g_recorder.Seen.push_back({msg, wParam, lParam, read});
}

// Handlers are called newest first: the one registered last is "first".
void FirstHandler(WindowHandle, std::uint16_t msg, std::uint16_t wParam, std::int32_t lParam) {
  Handle(0, msg, wParam, lParam);
}
void SecondHandler(WindowHandle, std::uint16_t msg, std::uint16_t wParam, std::int32_t lParam) {
  Handle(1, msg, wParam, lParam);
}

// Waits until the dispatch thread has made at least the given numbers of further passes over
// the port: the way to know that it has looked at something and let it be.
bool AwaitPasses(int port, std::uint64_t idle, std::uint64_t events = 0) {
  // Takes the Idle and Events pass counters, then waits until both have grown by at least the
  // given amounts. Returns false if the port cannot report or the wait runs out.
  DispatchPasses start;
  if (GetDispatchPasses(port, start) != 0) return false;
  return Eventually([&] {
    DispatchPasses now;
    return GetDispatchPasses(port, now) == 0 && now.Idle >= start.Idle + idle && now.Events >= start.Events + events;
  });
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder.Reset();
    device_ = std::make_shared<ScriptedDevice>();
    InstallDeviceLayer(device_->Table());
  }
  // Tests that close their own ports clear ports_, so no handle is closed twice. The null layer
  // goes in only after every port is gone.
  void TearDown() override {
    for (int port : ports_) ClosePort(port);
    ASSERT_TRUE(Eventually([] { return OpenPortCount() == 0; }));
    InstallDeviceLayer(NullDeviceLayer());
  }

  // Each port opened here is remembered for TearDown; only the output size and the name vary.
  int Open(int outSize = 4096, const std::string& name = "COM1") {
    int port = 0;
    const int result = OpenPort(port, 0, name, -1, outSize, 4096, 1, 8, 0, 19200);
    EXPECT_EQ(result, 0);
    ports_.push_back(port);
    return port;
  }

  std::shared_ptr<ScriptedDevice> device_;
  std::vector<int> ports_;
};

TEST_F(DispatcherTest, OpenRefusesWhatCannotBeOpened) {
  int port = 7;
  // Device failures come back negated, such as -deNotFound and -deInUse. The port number is set to
  // 0 on failure, even though it held 7.
  EXPECT_EQ(OpenPort(port, 0, "missing", -1, 4096, 4096, 1, 8, 0, 19200), -deNotFound);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(OpenPort(port, 0, "busy", -1, 4096, 4096, 1, 8, 0, 19200), -deInUse);
  device_->RejectLineSettings(true);
  // A device that refuses the line settings is closed again, and the open fails with
  // ecNotSupported.
  EXPECT_EQ(OpenPort(port, 0, "COM1", -1, 4096, 4096, 1, 8, 0, 19200), ecNotSupported);
  EXPECT_EQ(device_->OpenCount(), 0) << "a refused open closes the device again";
  InstallDeviceLayer(NullDeviceLayer());
  EXPECT_EQ(OpenPort(port, 0, "COM1", -1, 4096, 4096, 1, 8, 0, 19200), ecNullApi);
  EXPECT_EQ(OpenPortCount(), 0);
}

TEST_F(DispatcherTest, FiftyPortsAtMost) {
  // Handles run from 1 to kMaxPorts, 50, and one more open gives ecNoHandles.
  for (int i = 0; i < kMaxPorts; ++i) Open();
  EXPECT_EQ(ports_.front(), 1);
  EXPECT_EQ(ports_.back(), 50);
  int port = 0;
  EXPECT_EQ(OpenPort(port, 0, "COM1", -1, 4096, 4096, 1, 8, 0, 19200), ecNoHandles);
  // A freed slot is the next one taken.
  ASSERT_EQ(ClosePort(7), 0);
  std::erase(ports_, 7);
  EXPECT_EQ(Open(), 7);
}

TEST_F(DispatcherTest, OperationsOnAPortThatIsNotOpen) {
  std::uint8_t c;
  // Handle 3 was never opened, and 0 and 51 lie outside 1 to 50. A handle that has been closed
  // also counts as not open.
  EXPECT_EQ(GetChar(3, c), ecBadHandle);
  EXPECT_EQ(PutString(0, "AT"), ecBadHandle);
  EXPECT_EQ(ClosePort(51), ecBadHandle);
  const int port = Open();
  ASSERT_EQ(ClosePort(port), 0);
  ports_.clear();
  EXPECT_EQ(CharReady(port), ecBadHandle);
}

TEST_F(DispatcherTest, ReceivedBytesAreAnnouncedAndRead) {
  const int port = Open();
  // An avail length of 1 announces any received byte. The announcement's wParam counts the waiting
  // bytes, 4 here, and the handler took them all, so the ring is empty.
  ASSERT_EQ(SetAvailTriggerLength(port, 1), 0);
  ASSERT_EQ(AddTriggerHandler(port, 0, FirstHandler, true), 0);
  device_->Receive("OK\r\n");
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 1; }));
  const auto seen = g_recorder.Copy();
  EXPECT_EQ(seen[0].Msg, MsgTriggerAvail);
  EXPECT_EQ(seen[0].WParam, 4);
  EXPECT_EQ(seen[0].LParam, port << 16);
  EXPECT_EQ(seen[0].Read, "OK\r\n");
  EXPECT_EQ(InBuffUsed(port), 0);
  std::uint8_t c;
  EXPECT_EQ(GetChar(port, c), ecBufferIsEmpty);
}

// Every avail handler reads from the same starting point. Once all have run, the ring drops as
// many bytes as the handler that read most. With reads of 4 and 10 all ten go; with 4 and 6, six
// go and 4 stay. FirstHandler, registered last, is called first, so seen[0] holds its 4 bytes.
TEST_F(DispatcherTest, AvailHandlersShareTheBytesAndTheMostReadLeaves) {
  struct Case {
    int first, second;
    std::string firstRead, secondRead;
    int left;
  };
  for (const Case& test : {Case{4, 10, "0123", "0123456789", 0}, Case{4, 6, "0123", "012345", 4}}) {
    SCOPED_TRACE(test.second);
    g_recorder.Reset();
    {
      std::scoped_lock lock(g_recorder.Mutex);
      g_recorder.ReadFirst = test.first;
      g_recorder.ReadSecond = test.second;
    }
    const int port = Open();
    SetAvailTriggerLength(port, 1);
    AddTriggerHandler(port, 0, SecondHandler, true);
    AddTriggerHandler(port, 0, FirstHandler, true);
    device_->Receive("0123456789");
    ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 2; }));
    auto seen = g_recorder.Copy();
    EXPECT_EQ(seen[0].WParam, 10);
    EXPECT_EQ(seen[0].Read, test.firstRead);
    EXPECT_EQ(seen[1].Read, test.secondRead);
    EXPECT_EQ(InBuffUsed(port), test.left);
    // Bytes left over are announced again only when more arrive.
    ASSERT_TRUE(AwaitPasses(port, 2));
    EXPECT_EQ(g_recorder.Count(), 2u);
    {
      std::scoped_lock lock(g_recorder.Mutex);
      // Reading nothing leaves the ring untouched. The next announcement counts the old bytes as
      // well: 0 + 1 in the first case and 4 + 1 in the second.
      g_recorder.ReadFirst = g_recorder.ReadSecond = 0;
    }
    device_->Receive("X");
    ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 4; }));
    seen = g_recorder.Copy();
    EXPECT_EQ(seen[2].WParam, test.left + 1);
    // Each case closes its own port, so the next case starts on a fresh one.
    ClosePort(port);
    ports_.clear();
  }
}

TEST_F(DispatcherTest, ReceiveRingHoldsExactlyItsSizeAndTakesTheRestLater) {
  const int port = Open();
  std::string sent;
  // Sends 808 bytes more than the ring holds, in a repeating alphabet, so that a lost or reordered
  // byte shows in the final comparison.
  for (int i = 0; i < kReceiveRingSize + 808; ++i) sent += static_cast<char>('A' + i % 26);
  device_->Receive(sent);
  // The ring fills to exactly kReceiveRingSize, and the other 808 bytes wait at the driver until
  // reading makes room.
  ASSERT_TRUE(Eventually([&] { return InBuffUsed(port) == kReceiveRingSize; }));
  EXPECT_EQ(CharReady(port), 1);
  std::string got = Take(port, kReceiveRingSize);
  // The bytes left with the driver follow once there is room, in order.
  ASSERT_TRUE(Eventually([&] { return InBuffUsed(port) == 808; }));
  got += Take(port, -1);
  EXPECT_EQ(got, sent);
}

TEST_F(DispatcherTest, PutBlockFillsTheOutputRingExactly) {
  const int port = Open(16);
  device_->Stall(true);
  // A block of exactly the ring's 16 bytes fits while the device is stalled, leaving no room for
  // one more character; an empty block is accepted.
  EXPECT_EQ(PutBlock(port, "0123456789ABCDEF", 16), 0);
  EXPECT_EQ(OutBuffUsed(port), 16);
  EXPECT_EQ(OutBuffFree(port), 0);
  EXPECT_EQ(PutChar(port, 'x'), ecOutputBufferTooSmall);
  EXPECT_EQ(PutBlock(port, "", 0), 0);
  device_->Stall(false);
  ASSERT_TRUE(device_->WaitSent(16));
  EXPECT_EQ(device_->Sent(), "0123456789ABCDEF");
  ASSERT_TRUE(Eventually([&] { return OutBuffUsed(port) == 0; }));
  // Wrapping round the ring keeps the order.
  EXPECT_EQ(PutString(port, "ghijklmnopqrst"), 0);
  ASSERT_TRUE(device_->WaitSent(30));
  EXPECT_EQ(device_->Sent(), "0123456789ABCDEFghijklmnopqrst");
}

TEST_F(DispatcherTest, FlushOutBufferDropsWhatWasNotSent) {
  const int port = Open(64);
  device_->Stall(true);
  ASSERT_EQ(PutString(port, "ATDT123\r"), 0);
  // Flushing drops the stalled command before it is sent, so the device only ever sees ATH.
  ASSERT_EQ(FlushOutBuffer(port), 0);
  EXPECT_EQ(OutBuffUsed(port), 0);
  device_->Stall(false);
  ASSERT_EQ(PutString(port, "ATH\r"), 0);
  ASSERT_TRUE(device_->WaitSent(4));
  EXPECT_EQ(device_->Sent(), "ATH\r");
}

TEST_F(DispatcherTest, TriggerAllocationLimits) {
  const int port = Open();
  std::vector<int> timers;
  // The kTimerSlots timers take handles 2 to 11, the next request gets ecNoMoreTriggers, and the
  // first status trigger then gets 12.
  for (int i = 0; i < kTimerSlots; ++i) timers.push_back(AddTimerTrigger(port));
  EXPECT_EQ(timers.front(), 2);
  EXPECT_EQ(timers.back(), 11);
  EXPECT_EQ(AddTimerTrigger(port), ecNoMoreTriggers);
  // Subtype 6 is no status kind. Timer and status triggers reject each other's setters with
  // ecBadTriggerHandle.
  EXPECT_EQ(AddStatusTrigger(port, 6), ecBadArgument);
  const int status = AddStatusTrigger(port, stOutSent);
  EXPECT_EQ(status, 12);
  EXPECT_EQ(SetTimerTrigger(port, status, 5, true), ecBadTriggerHandle);
  EXPECT_EQ(SetStatusTrigger(port, timers[0], 5, true), ecBadTriggerHandle);
  EXPECT_EQ(StatusTriggerSubtype(port, status), stOutSent);
  // A 23-byte pattern is over the data-trigger length limit.
  EXPECT_EQ(AddDataTrigger(port, std::string(23, 'x'), false), ecTriggerTooLong);

  TriggerTables before, after;
  SaveTriggers(port, before);
  // Removing a handle that was never given out returns 0 and leaves the handle table byte for byte
  // as it was.
  EXPECT_EQ(RemoveTrigger(port, 40), 0);
  SaveTriggers(port, after);
  EXPECT_EQ(std::memcmp(&before.Handles, &after.Handles, sizeof before.Handles), 0);
  // A freed handle is the next one given out.
  EXPECT_EQ(RemoveTrigger(port, timers[3]), 0);
  EXPECT_EQ(SetTimerTrigger(port, timers[3], 5, true), ecBadTriggerHandle);
  EXPECT_EQ(AddTimerTrigger(port), timers[3]);
}

TEST_F(DispatcherTest, RearmingWithZeroTicksRunsTheEarlierDuration) {
  const int port = Open();
  const int timer = AddTimerTrigger(port);
  ASSERT_EQ(SetTimerTrigger(port, timer, 36, true), 0);
  // Disarming keeps the duration, and arming again with 0 ticks reuses it: 36 ticks, with the
  // expiry 36 after the start.
  ASSERT_EQ(SetTimerTrigger(port, timer, 0, false), 0);
  ASSERT_EQ(SetTimerTrigger(port, timer, 0, true), 0);
  TriggerTables tables;
  SaveTriggers(port, tables);
  const auto& slot = tables.Timers[0];
  EXPECT_TRUE(slot.Armed);
  EXPECT_EQ(slot.Duration, 36);
  EXPECT_EQ(slot.Timer.ExpireTicks - slot.Timer.StartTicks, 36);
}

TEST_F(DispatcherTest, ATimerFiresOnceAfterItsTicks) {
  const int port = Open();
  AddTriggerHandler(port, 0, FirstHandler, true);
  const int timer = AddTimerTrigger(port);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(SetTimerTrigger(port, timer, 1, true), 0);
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 1; }));
  // One tick lasts at least 55 ms; the clock test below counts two ticks as 110 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
  const auto seen = g_recorder.Copy();
  EXPECT_EQ(seen[0].Msg, MsgTriggerTimer);
  // A timer delivery puts the trigger handle in wParam and the port in the high 16 bits of lParam.
  EXPECT_EQ(seen[0].WParam, timer);
  EXPECT_EQ(seen[0].LParam, port << 16);
  TriggerTables tables;
  SaveTriggers(port, tables);
  EXPECT_FALSE(tables.Timers[0].Armed) << "firing disarms";
}

TEST_F(DispatcherTest, TimersFireOnTimeWhileBytesKeepArriving) {
  const int port = Open();
  ASSERT_EQ(SetAvailTriggerLength(port, 1), 0);
  AddTriggerHandler(port, 0, FirstHandler, true);
  const int timer = AddTimerTrigger(port);
  // A byte every 10 ms keeps the dispatch thread busy with avail deliveries. The two-tick timer
  // must still fire between 110 ms and 600 ms after it is armed.
  std::atomic<bool> feeding = true;
  // A byte every 10 ms: the port never falls quiet for long.
  std::thread feeder([&] {
    while (feeding) {
      device_->Receive("x");
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(SetTimerTrigger(port, timer, 2, true), 0);
  const bool fired = Eventually([&] {
    for (const auto& d : g_recorder.Copy()) {
      if (d.Msg == MsgTriggerTimer) return true;
    }
    return false;
  }, 2000ms);
  const auto took = std::chrono::steady_clock::now() - start;
  feeding = false;
  feeder.join();
  ASSERT_TRUE(fired) << "a timer must not wait for a pause in the traffic";
  EXPECT_GE(took, 110ms);
  EXPECT_LT(took, 600ms);
}

TEST_F(DispatcherTest, TimersFollowTheProgramsClock) {
  const auto clock = std::make_shared<DrivenClock>();
  // While scoped lives, the dispatcher takes its time from the DrivenClock, so timers move only
  // when the test advances it.
  const ScopedTimeSource scoped(clock);
  const int port = Open();
  AddTriggerHandler(port, 0, FirstHandler, true);
  const int ticks = AddTimerTrigger(port);
  const int fine = AddTimerTrigger(port);
  ASSERT_EQ(SetTimerTrigger(port, ticks, 2, true), 0);  // 110 ms
  // A 35 ms timer beside a two-tick, 110 ms one. Each fires only once its time has passed, at 36
  // and at 111.
  ASSERT_EQ(SetTimerTriggerMs(port, fine, 35), 0);
  auto fired = [](int handle) {
    int n = 0;
    for (const auto& d : g_recorder.Copy()) n += d.Msg == MsgTriggerTimer && d.WParam == handle;
    return n;
  };
  // Real time passing moves nothing.
  ASSERT_TRUE(AwaitPasses(port, 3));
  EXPECT_EQ(g_recorder.Count(), 0u);
  // A timer fires once its time is past, the first millisecond after it.
  clock->Advance(35);
  ASSERT_TRUE(AwaitPasses(port, 2));
  EXPECT_EQ(g_recorder.Count(), 0u) << "a 35 ms timer is not rounded to a tick";
  clock->Advance(1);
  ASSERT_TRUE(Eventually([&] { return fired(fine) == 1; }));
  // 35 + 1 + 74 puts the clock at 110, the tick timer's expiry, which is not yet enough; one more
  // millisecond fires it.
  clock->Advance(74);
  ASSERT_TRUE(AwaitPasses(port, 2));
  EXPECT_EQ(fired(ticks), 0);
  clock->Advance(1);
  ASSERT_TRUE(Eventually([&] { return fired(ticks) == 1; }));
  // A long jump afterwards fires neither timer again, which leaves two deliveries in all.
  clock->Advance(10000);
  ASSERT_TRUE(AwaitPasses(port, 2));
  EXPECT_EQ(g_recorder.Count(), 2u) << "each fires once";
}

TEST_F(DispatcherTest, OutputFreeTriggerAtFullLevelWaitsForAnEmptyRing) {
  const int port = Open(32);
  AddTriggerHandler(port, 0, FirstHandler, true);
  device_->Stall(true);
  ASSERT_EQ(PutString(port, "ATZ\r"), 0);
  const int trigger = AddStatusTrigger(port, stOutFree);
  // A level of 32 is the whole output ring, so the trigger waits until the stalled ATZ has gone
  // and the ring is empty. The level comes back in the low word of lParam.
  ASSERT_EQ(SetStatusTrigger(port, trigger, 32, true), 0);
  ASSERT_TRUE(AwaitPasses(port, 2));
  EXPECT_EQ(g_recorder.Count(), 0u);
  device_->Stall(false);
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 1; }));
  const auto seen = g_recorder.Copy();
  EXPECT_EQ(seen[0].Msg, MsgTriggerStatus);
  EXPECT_EQ(seen[0].WParam, trigger);
  EXPECT_EQ(seen[0].LParam & 0xFFFF, 32);
  ASSERT_TRUE(AwaitPasses(port, 2));
  EXPECT_EQ(g_recorder.Count(), 1u) << "it stays disarmed until set again";
}

TEST_F(DispatcherTest, ModemLineChangesSetDeltaBitsAndFireTheModemTrigger) {
  const int port = Open();
  AddTriggerHandler(port, 0, FirstHandler, true);
  const int trigger = AddStatusTrigger(port, stModem);
  ASSERT_EQ(SetStatusTrigger(port, trigger, msCts, true), 0);
  // Raising CTS and DSR together changes CTS, which is what the trigger is armed on.
  device_->SetLines(msCts | msDsr);
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 1; }));
  EXPECT_EQ(g_recorder.Copy()[0].WParam, trigger);
  // Reading with a keep mask clears the delta bits outside it.
  EXPECT_EQ(GetModemStatus(port, 0xF0), 0x33);
  EXPECT_EQ(GetModemStatus(port, 0xFF), 0x30);

  // Armed on the carrier, a change of DSR alone does not fire.
  ASSERT_EQ(SetStatusTrigger(port, trigger, msDcd, true), 0);
  // Dropping DSR is not a carrier change. Asking for one event pass waits until the dispatch
  // thread has handled that line change before checking that nothing fired.
  device_->SetLines(msCts);
  ASSERT_TRUE(AwaitPasses(port, 1, 1));
  EXPECT_EQ(g_recorder.Count(), 1u);
  device_->SetLines(msCts | msDcd);
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 2; }));
  EXPECT_EQ(CheckDcd(port), 1);
  EXPECT_EQ(GetModemStatus(port, 0xFF) & 0x0A, 0x02) << "CheckDcd cleared DDCD only";

  // The bit for RING's trailing edge appears once RING drops again.
  device_->SetLines(msCts | msDcd | msRing);
  device_->SetLines(msCts | msDcd);
  ASSERT_TRUE(Eventually([&] { return (GetModemStatus(port, 0xFF) & 0x04) != 0; })) << "ring trailing edge";
}

TEST_F(DispatcherTest, LineErrorsAreReportedByPriority) {
  const int port = Open();
  AddTriggerHandler(port, 0, FirstHandler, true);
  const int trigger = AddStatusTrigger(port, stLine);
  ASSERT_EQ(SetStatusTrigger(port, trigger, 0x0F, true), 0);
  device_->RaiseErrors(ceRxParity | ceFrame);
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 1; }));
  // Parity and framing together report 3, and one read clears both.
  EXPECT_EQ(GetLineError(port), 3);
  EXPECT_EQ(GetLineError(port), 0) << "parity and framing both cleared";
  device_->RaiseErrors(ceBreak);
  // Eventually calls GetLineError many times, which works because the break report, 9, survives
  // reads until CheckLineBreak takes the break bit.
  ASSERT_TRUE(Eventually([&] { return GetLineError(port) == 9; }));
  EXPECT_EQ(GetLineError(port), 9) << "the break bit stays for CheckLineBreak";
  // CheckLineBreak reports the break once, after which GetLineError has nothing left.
  EXPECT_EQ(CheckLineBreak(port), 1);
  EXPECT_EQ(CheckLineBreak(port), 0);
  EXPECT_EQ(GetLineError(port), 0);
}

// FeedDataTrigger takes one byte at a time and returns true on the byte that completes the
// pattern. Unlike WaitForString's restart rule, it keeps overlapping partial matches. AAB is found
// in AAAB at index 3, ABAC in ABABAC at 5, CONNECT in CONNECONNECT at 11, and RING in RINRING at
// 6.
TEST(DataTriggerMatcher, FindsTheStringWhereItEnds) {
  struct Case {
    std::string pattern, input;
    bool ignoreCase;
    int matchAt;  // index of the byte that completes the match, or -1
  };
  const Case cases[] = {
      {"OK", "OOK", false, 2},     {"OK", "XOK", false, 2},       {"AAB", "AAAB", false, 3},
      {"ok", "xxOK", true, 3},     {"OK", "ok", false, -1},       {"CONNECT", "CONNECONNECT", false, 11},
      {"ABAC", "ABABAC", false, 5}, {"RING", "RINRING", false, 6},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.pattern + " in " + test.input);
    DataTriggerSlot slot;
    slot.Length = static_cast<std::uint8_t>(test.pattern.size());
    slot.IgnoreCase = test.ignoreCase;
    for (std::size_t i = 0; i < test.pattern.size(); ++i) {
      // An ignore-case slot holds its pattern upper-cased, which is how ok comes to match the OK
      // in xxOK.
      slot.Text[i] = test.ignoreCase ? static_cast<char>(std::toupper(test.pattern[i])) : test.pattern[i];
    }
    int at = -1;
    for (std::size_t i = 0; i < test.input.size() && at < 0; ++i) {
      if (FeedDataTrigger(slot, static_cast<std::uint8_t>(test.input[i]))) at = static_cast<int>(i);
    }
    EXPECT_EQ(at, test.matchAt);
  }
}

TEST_F(DispatcherTest, DataTriggersAndTheAvailAnnouncementBeforeThem) {
  struct Case {
    std::string input;
    int availLength;
    std::vector<std::pair<std::uint32_t, std::string>> expected;  // message and bytes read
  };
  // With avail length 0, only the data trigger is delivered, and its handler reads all three
  // bytes. With length 1, the byte before the match is announced first as avail, and the data
  // handler then reads only OK.
  const Case cases[] = {
      {"OOK", 0, {{MsgTriggerData, "OOK"}}},
      {"XOK", 1, {{MsgTriggerAvail, "X"}, {MsgTriggerData, "OK"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.input);
    g_recorder.Reset();
    const int port = Open();
    SetAvailTriggerLength(port, test.availLength);
    AddTriggerHandler(port, 0, FirstHandler, true);
    const int trigger = AddDataTrigger(port, "OK", false);
    // A data-trigger handle is above 1, like every trigger handle given out in these tests.
    ASSERT_GT(trigger, 1);
    device_->Receive(test.input);
    ASSERT_TRUE(Eventually([&] { return g_recorder.Count() == test.expected.size(); }));
    const auto seen = g_recorder.Copy();
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].Msg, test.expected[i].first);
      EXPECT_EQ(seen[i].Read, test.expected[i].second);
    }
    const auto& data = seen.back();
    EXPECT_EQ(data.WParam, trigger);
    EXPECT_EQ(data.LParam & 0xFFFF, 2) << "the length of the matched string";
    ClosePort(port);
    ports_.clear();
  }
}

TEST_F(DispatcherTest, ABusyPortFillsTheRingButFiresNothing) {
  const int port = Open();
  SetAvailTriggerLength(port, 1);
  AddTriggerHandler(port, 0, FirstHandler, true);
  bool old = true;
  // While the port is busy, received bytes still fill the ring but no handler runs. SetHandlerBusy
  // hands back the previous flag: false here and true when it is cleared.
  ASSERT_EQ(SetHandlerBusy(port, old, true), 0);
  EXPECT_FALSE(old);
  device_->Receive("RING\r\n");
  ASSERT_TRUE(Eventually([&] { return InBuffUsed(port) == 6; }));
  ASSERT_TRUE(AwaitPasses(port, 2));
  EXPECT_EQ(g_recorder.Count(), 0u);
  EXPECT_EQ(Take(port, -1), "RING\r\n");
  ASSERT_EQ(SetHandlerBusy(port, old, false), 0);
  EXPECT_TRUE(old);
}

TEST_F(DispatcherTest, ClosingFromAHandlerIsCompletedAfterTheDelivery) {
  const int port = Open();
  SetAvailTriggerLength(port, 1);
  AddTriggerHandler(port, 0, FirstHandler, true);
  {
    std::scoped_lock lock(g_recorder.Mutex);
    // The avail handler will close the port after reading; the close finishes after the delivery
    // and releases the device and the handle.
    g_recorder.CloseInHandler = true;
  }
  device_->Receive("NO CARRIER\r\n");
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 1; }));
  ASSERT_TRUE(Eventually([] { return OpenPortCount() == 0; }));
  EXPECT_EQ(device_->OpenCount(), 0);
  EXPECT_EQ(CharReady(port), ecBadHandle);
  // The port is already gone, so TearDown must not close it.
  ports_.clear();
}

TEST_F(DispatcherTest, HandlersRemovedAndSlotsAndOptions) {
  const int port = Open();
  SetAvailTriggerLength(port, 1);
  AddTriggerHandler(port, 0, FirstHandler, true);
  AddTriggerHandler(port, 0, SecondHandler, true);
  // Removing a handler that is not registered still returns 0. The single delivery that follows
  // shows that only FirstHandler remains.
  EXPECT_EQ(RemoveTriggerHandler(port, 0, SecondHandler), 0);
  EXPECT_EQ(RemoveTriggerHandler(port, 0, SecondHandler), 0) << "absent: still 0";
  device_->Receive("A");
  ASSERT_TRUE(Eventually([] { return g_recorder.Count() == 1; }));
  ASSERT_TRUE(AwaitPasses(port, 2));
  EXPECT_EQ(g_recorder.Count(), 1u);

  int value = 42;
  void* pointer = nullptr;
  // Slot 2 is accepted; 11 and 0 are refused with ecBadArgument.
  EXPECT_EQ(SetUserSlot(port, 2, &value), 0);
  EXPECT_EQ(GetUserSlot(port, 2, pointer), 0);
  EXPECT_EQ(pointer, &value);
  EXPECT_EQ(SetUserSlot(port, 11, &value), ecBadArgument);
  EXPECT_EQ(GetUserSlot(port, 0, pointer), ecBadArgument);
  EXPECT_EQ(ProcessCommunications(port), 0);
  // kOptionMsrShadow was already set, so the event word is added beside it.
  EXPECT_EQ(SetOptionBits(port, kOptionEventWord, true), 0);
  EXPECT_EQ(device_->Options(), kOptionMsrShadow | kOptionEventWord);
}

TEST_F(DispatcherTest, LineSettingsAndFlowControl) {
  const int port = Open();
  // A stop-bit argument of 0 reads back as 1 stop bit.
  EXPECT_EQ(SetLine(port, 9600, 2, 7, 0), 0);
  LineParams line;
  ASSERT_EQ(GetLine(port, line), 0);
  EXPECT_EQ(line.Baud, 9600);
  EXPECT_EQ(line.Parity, 2);
  EXPECT_EQ(line.DataBits, 7);
  EXPECT_EQ(line.StopBits, 1);
  // The sentinels leave fields alone; five data bits take one and a half stop bits.
  EXPECT_EQ(SetLine(port, kKeepBaud, kKeepParity, 5, 2), 0);
  EXPECT_EQ(device_->Line().Baud, 9600);
  EXPECT_EQ(device_->Line().StopBits, 1);
  EXPECT_EQ(SetLine(port, kKeepBaud, kKeepParity, 8, 7), 0);
  EXPECT_EQ(device_->Line().StopBits, 2);

  // These are refused: a resume level above the full level, and a full level beyond the 4096-byte
  // input buffer.
  EXPECT_EQ(SetHwFlow(port, 3686, 3687, 2 | 8), ecBadArgument);
  EXPECT_EQ(SetHwFlow(port, 4097, 409, 2 | 8), ecBadArgument);
  // XoffLim is the room above the full level, 4096 - 3686 = 410, and XonLim is the resume level
  // itself.
  ASSERT_EQ(SetHwFlow(port, 3686, 409, 2 | 8), 0);
  LineSettings s = device_->Line();
  EXPECT_EQ(s.RtsControl, kRtsControlHandshake);
  EXPECT_EQ(s.DtrControl, 1) << "DTR stays raised when it is not part of the handshake";
  EXPECT_TRUE(s.OutxCtsFlow);
  EXPECT_FALSE(s.OutxDsrFlow);
  EXPECT_EQ(s.XoffLim, 4096 - 3686);
  EXPECT_EQ(s.XonLim, 409);
  ASSERT_EQ(ClearHwFlow(port), 0);
  s = device_->Line();
  EXPECT_EQ(s.RtsControl, 1);
  EXPECT_FALSE(s.OutxCtsFlow);

  // Option 3 sets both InX and OutX, with XON 17 and XOFF 19 until SetFlowChars replaces them.
  ASSERT_EQ(SetSwFlow(port, 3072, 1024, 3), 0);
  s = device_->Line();
  EXPECT_TRUE(s.InX);
  EXPECT_TRUE(s.OutX);
  EXPECT_EQ(s.XonChar, 17);
  EXPECT_EQ(s.XoffChar, 19);
  ASSERT_EQ(SetFlowChars(port, 'Q', 'S'), 0);
  EXPECT_EQ(device_->Line().XonChar, 'Q');
  ASSERT_EQ(ClearSwFlow(port), 0);
  EXPECT_FALSE(device_->Line().InX);

  // With DTR off, every later settings change keeps it off.
  ASSERT_EQ(SetDtr(port, false), 0);
  EXPECT_EQ(device_->Escapes().back(), escClrDtr);
  // The baud change writes the settings again with DtrControl 0, so DTR stays low.
  ASSERT_EQ(SetLine(port, 19200, kKeepParity, kKeepDataBits, kKeepStopBits), 0);
  EXPECT_EQ(device_->Line().DtrControl, 0);
  // SetModem(true, false) raises DTR and drops RTS, each as its own escape after the earlier
  // clear.
  ASSERT_EQ(SetModem(port, true, false), 0);
  EXPECT_EQ(device_->Escapes(), (std::vector<int>{escClrDtr, escSetDtr, escClrRts}));
}

TEST_F(DispatcherTest, TraceAndLogRecordTheTraffic) {
  testing::TempDir dir;
  const int port = Open();
  ASSERT_EQ(StartTrace(port, 100), 0);
  ASSERT_EQ(StartLog(port, 1000), 0);
  // 32761 is one past the largest trace size, the same cap of 32760 that TComPort applies.
  EXPECT_EQ(StartTrace(port, 32761), ecBadArgument);
  ASSERT_EQ(PutString(port, "AT\r"), 0);
  device_->Receive("OK");
  ASSERT_TRUE(Eventually([&] { return InBuffUsed(port) == 2; }));
  EXPECT_EQ(Take(port, -1), "OK");
  ASSERT_EQ(WriteTrace(port, dir / "t.trc", false, true), 0);
  // The trace groups the traffic by direction. The final true writes bytes in hex, so the carriage
  // return shows as [0D]; the slow-file test below passes false and gets [13].
  EXPECT_EQ(testing::ReadFile(dir / "t.trc"), "Transmit: \nAT[0D]\n\nReceive: \nOK");
  ASSERT_EQ(WriteLog(port, dir / "t.log", false, true), 0);
  const std::string log = testing::ReadFile(dir / "t.log");
  // Each log line gives the source, the operation, the byte count in four digits and the data.
  EXPECT_NE(log.find("  dispatch  writecom      0003  AT[0D]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  dispatch  readcom       0002  OK\n"), std::string::npos) << log;
  // Both are ended by writing them.
  EXPECT_EQ(WriteTrace(port, dir / "again.trc", false, true), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "again.trc"));
}

TEST_F(DispatcherTest, ClosingWhileAWriteIgnoresTheAbortLeavesItsBytesIntact) {
  const int port = Open(64);
  device_->Stall(true);
  // The device ignores the abort, so the write is still in progress after ClosePort has given up
  // waiting for it.
  device_->IgnoreAbort(true);
  const std::string command = "AT+FCLASS=1;+FTH=3;+FRH=3;S7=60;S0=0;L1\r";
  ASSERT_EQ(PutString(port, command), 0);
  ASSERT_TRUE(device_->WaitWriting());
  EXPECT_EQ(ClosePort(port), 0);  // gives up on the writer after its stop wait
  ports_.clear();
  // Memory the port let go of is handed out again at once; the writer must not be reading it.
  std::vector<std::vector<std::uint8_t>> churn;
  // Allocates 64 blocks of 64 bytes, the size of the released output ring, all filled with 0xEE.
  // Any reuse of that memory by the writer would show in what the device sends.
  for (int i = 0; i < 64; ++i) churn.emplace_back(64, 0xEE);
  device_->Stall(false);
  ASSERT_TRUE(device_->WaitSent(command.size()));
  EXPECT_EQ(device_->Sent(), command);
}

TEST_F(DispatcherTest, AThreadThatDoesNotStartFailsTheOpen) {
  device_->DelayEventMask(3500ms);  // longer than the open waits for a thread to start
  int port = 0;
  // The open fails with ecInternal and undoes itself, leaving no port and no open device.
  EXPECT_EQ(OpenPort(port, 0, "COM1", -1, 4096, 4096, 1, 8, 0, 19200), ecInternal);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(OpenPortCount(), 0);
  EXPECT_EQ(device_->OpenCount(), 0);
}

TEST_F(DispatcherTest, TheErrorHookRunsOutsideThePortsLockAndMayUseThePort) {
  const int port = Open();
  std::atomic<int> seen{0};
  // The hook gets the error code and the port, and returns the code the call will report. Here it
  // asks the port for its buffer use and turns ecBufferIsEmpty into ecGetBlockFail.
  ASSERT_EQ(SetErrorHook(port,
                         [&](int code, PortHandle p) {
                           seen = code;
                           // Calls back into the port, as a component's hook that reads the
                           // port's state does.
                           return InBuffUsed(p) == 0 ? ecGetBlockFail : code;
                         }),
            0);
  // Run on a thread of its own: a hook called under the lock would never come back.
  auto done = std::make_shared<std::promise<int>>();
  // The promise is shared and the thread detached, so a GetChar that never returns fails the wait
  // instead of blocking the test on a join.
  std::thread([done, port] {
    std::uint8_t c;
    done->set_value(GetChar(port, c));
  }).detach();
  auto result = done->get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "the hook deadlocked on the port";
  EXPECT_EQ(result.get(), ecGetBlockFail);
  EXPECT_EQ(seen, ecBufferIsEmpty);
}

// The system call a thread of this process is blocked in, from /proc.
long BlockedIn(pid_t tid) {
  // Reads the first field of the thread's syscall file, which on Linux is the number of the system
  // call the thread is blocked in. Returns -1 when the file reads empty.
  const std::string text = testing::ReadFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

TEST_F(DispatcherTest, WritingTheTraceToASlowFileDoesNotHoldThePort) {
  testing::TempDir dir;
  const std::string fifo = dir / "trace.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int port = Open();
  ASSERT_EQ(StartTrace(port, 100), 0);
  ASSERT_EQ(PutString(port, "AT\r"), 0);
  // Opening a FIFO for writing waits until someone reads it: a file that is slow to open.
  std::atomic<pid_t> writer{0};
  auto written = std::async(std::launch::async, [&] {
    // Records the writer's kernel thread id so its state can be watched through /proc.
    writer = static_cast<pid_t>(::syscall(SYS_gettid));
    return WriteTrace(port, fifo, false, false);
  });
  // The port's response is measured only once the writer is inside openat, so the check falls in
  // the time the open is pending.
  ASSERT_TRUE(Eventually([&] { return writer != 0 && BlockedIn(writer) == SYS_openat; }));
  auto answered = std::async(std::launch::async, [port] { return CharReady(port); });
  const bool prompt = answered.wait_for(2s) == std::future_status::ready;
  // Opening the FIFO for reading lets the blocked open finish even when the check failed, so
  // written.get() does not hang.
  const std::string text = testing::ReadFile(fifo);  // lets the writer go in any case
  ASSERT_TRUE(prompt) << "the port was held while its trace file was opened";
  EXPECT_EQ(answered.get(), 0);
  ASSERT_EQ(written.get(), 0);
  // With hex off, the carriage return is written as [13].
  EXPECT_EQ(text, "Transmit: \nAT[13]");
}

}  // namespace
}  // namespace quillon
