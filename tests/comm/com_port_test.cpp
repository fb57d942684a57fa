/*
 * Tests TComPort, the component over a dispatcher port. It covers the port's defaults, how setters
 * clamp or refuse values on a closed port and which exceptions a failed open raises. It also
 * checks how settings reach the device once the port is open, and how trigger messages become
 * events on the thread that runs the MessageLoop. The fixture's port uses the dlOther layer, whose
 * hook installs the ScriptedDevice's table, and has AutoOpen off so that calls on a closed port
 * fail instead of opening it. Tests drive the device directly and pump the loop with PumpUntil
 * until the expected events are recorded.
 */
#include "comm/com_port.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/comm/scripted_device.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::ScriptedDevice;

class ComPortTest : public ::testing::Test {
 protected:
  ComPortTest() : device_(std::make_shared<ScriptedDevice>()) {
    port_.SetDeviceLayer(dlOther);
    // The hook holds its own reference to the device, so it stays valid when it is copied to
    // another port, as the open-failure test does.
    port_.DeviceLayerHook = [device = device_] { InstallDeviceLayer(device->Table()); };
    port_.SetComNumber(1);
    port_.SetAutoOpen(false);
  }
  ~ComPortTest() override {
    // The port is closed before the null layer goes in, so the close still goes through the
    // scripted device.
    port_.SetOpen(false);
    InstallDeviceLayer(NullDeviceLayer());
  }

  // Handles the component's messages until the condition holds.
  template <typename F>
  bool PumpUntil(F condition, std::chrono::milliseconds limit = 5000ms) {
    // Checks the condition before each 5 ms slice of the loop; event handlers run inside
    // WaitAndProcess on this thread. Returns false at the deadline, so callers fail with
    // ASSERT_TRUE instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop_.WaitAndProcess(std::chrono::steady_clock::now() + 5ms);
    }
    return true;
  }

  // Returns 0 if the action did not throw. If it threw E, returns the ErrorCode when E derives
  // from ECommException and -1 otherwise. Exceptions of any other type pass through to the test.
  template <typename E>
  static int CodeOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const E& error) {
      if constexpr (std::is_base_of_v<ECommException, E>) return error.ErrorCode;
      return -1;
    }
    return 0;
  }

  // Declared before port_, so the loop and the device are built before the port and destroyed
  // after it.
  MessageLoop loop_;
  std::shared_ptr<ScriptedDevice> device_;
  TComPort port_;
};

// Uses a fresh TComPort, since the fixture's port already has its layer, number and AutoOpen
// changed.
TEST_F(ComPortTest, Defaults) {
  TComPort port;
  EXPECT_EQ(port.DeviceLayer(), dlWin32);
  EXPECT_EQ(port.ComNumber(), 0);
  EXPECT_EQ(port.Baud(), 19200);
  EXPECT_EQ(port.Parity(), pNone);
  EXPECT_EQ(port.DataBits(), 8);
  EXPECT_EQ(port.StopBits(), 1);
  EXPECT_EQ(port.InSize(), 4096);
  EXPECT_EQ(port.OutSize(), 4096);
  EXPECT_TRUE(port.AutoOpen());
  EXPECT_EQ(port.DispatcherMode(), dWin32);
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(port.DTR());
  EXPECT_TRUE(port.RTS());
  EXPECT_EQ(port.HWFlowOptions(), 0);
  EXPECT_EQ(port.SWFlowOptions(), swfNone);
  EXPECT_EQ(port.XOnChar(), 17);
  EXPECT_EQ(port.XOffChar(), 19);
  EXPECT_EQ(port.Tracing(), tlOff);
  EXPECT_EQ(port.TraceSize(), 10000);
  EXPECT_EQ(port.TraceName(), "ZEDU.TRC");
  EXPECT_EQ(port.LogName(), "ZEDU.LOG");
  EXPECT_TRUE(port.TraceHex());
  EXPECT_TRUE(port.UseMSRShadow());
  EXPECT_TRUE(port.UseEventWord());
  EXPECT_EQ(port.TriggerLength(), 1);
  EXPECT_EQ(port.CommNotificationLevel(), 10);
  EXPECT_EQ(port.TapiMode(), tmAuto);
}

TEST_F(ComPortTest, PropertyRulesOnAClosedPort) {
  struct Case {
    THWFlowOptionSet hw;
    TSWFlowOptions sw;
    int full, resume;
  };
  // The flow options choose the thresholds. Hardware flow gives 3686 and 409 of the 4096-byte
  // input buffer, about nine tenths and one tenth; software flow gives 3072 and 1024, three
  // quarters and one quarter.
  for (const Case& test : {Case{HWFlow({hwfUseRTS, hwfRequireCTS}), swfNone, 3686, 409},
                           Case{0, swfBoth, 3072, 1024}}) {
    TComPort port;
    port.SetHWFlowOptions(test.hw);
    port.SetSWFlowOptions(test.sw);
    EXPECT_EQ(port.BufferFull(), test.full);
    EXPECT_EQ(port.BufferResume(), test.resume);
  }
  TComPort port;
  port.SetInSize(8192);
  // Thresholds beyond the buffer are replaced: 9000 becomes 8100 for BufferFull and 810 for
  // BufferResume. Trace and log sizes are capped at 32760 and 65520.
  port.SetBufferFull(9000);
  EXPECT_EQ(port.BufferFull(), 8100);
  port.SetBufferResume(9000);
  EXPECT_EQ(port.BufferResume(), 810);
  port.SetTraceSize(50000);
  EXPECT_EQ(port.TraceSize(), 32760);
  port.SetLogSize(65535);
  EXPECT_EQ(port.LogSize(), 65520);
  // On a closed port, tlDump and tlPause leave tracing off and only tlOn takes. Likewise dlComm
  // and dTimer are refused, and the earlier value stays.
  port.SetTracing(tlDump);
  EXPECT_EQ(port.Tracing(), tlOff);
  port.SetTracing(tlPause);
  EXPECT_EQ(port.Tracing(), tlOff);
  port.SetTracing(tlOn);
  EXPECT_EQ(port.Tracing(), tlOn);
  port.SetDeviceLayer(dlComm);
  EXPECT_EQ(port.DeviceLayer(), dlWin32);
  port.SetDeviceLayer(dlOther);
  EXPECT_EQ(port.DeviceLayer(), dlOther);
  port.SetDispatcherMode(dTimer);
  EXPECT_EQ(port.DispatcherMode(), dWin32);
  port.SetDispatcherMode(dNone);
  EXPECT_EQ(port.DispatcherMode(), dNone);
}

TEST_F(ComPortTest, OpenFailuresRaiseTheirExceptions) {
  TComPort unnumbered;
  unnumbered.SetDeviceLayer(dlOther);
  unnumbered.DeviceLayerHook = port_.DeviceLayerHook;
  // Without a COM number the open raises ENoPortSelected; with layer dlNone it raises ENullApi.
  EXPECT_EQ(CodeOf<ENoPortSelected>([&] { unnumbered.SetOpen(true); }), ecNoPortSelected);
  TComPort none;
  none.SetComNumber(1);
  none.SetDeviceLayer(dlNone);
  EXPECT_EQ(CodeOf<ENullApi>([&] { none.SetOpen(true); }), ecNullApi);

  // The scripted device treats these paths as not found and in use, which the dispatcher returns
  // as -deNotFound and -deInUse and the component raises as EBadId and EAlreadyOpen.
  port_.SetDevicePath("missing");
  EXPECT_EQ(CodeOf<EBadId>([&] { port_.SetOpen(true); }), ecBadId);
  port_.SetDevicePath("busy");
  EXPECT_EQ(CodeOf<EAlreadyOpen>([&] { port_.SetOpen(true); }), ecAlreadyOpen);
  port_.SetDevicePath("");
  port_.SetComNumber(9);
  EXPECT_EQ(CodeOf<EBadId>([&] { port_.SetOpen(true); }), ecBadId) << "no device for COM9";
  EXPECT_FALSE(port_.Open());
  // None of the failed opens leaves a dispatcher port behind.
  EXPECT_EQ(OpenPortCount(), 0);
}

TEST_F(ComPortTest, OpeningAppliesThePropertiesAndClosingReleasesThePort) {
  port_.SetHWFlowOptions(HWFlow({hwfUseRTS, hwfRequireCTS}));
  port_.SetBaud(9600);
  port_.SetOpen(true);
  ASSERT_TRUE(port_.Open());
  const PortHandle handle = port_.ComHandle();
  EXPECT_EQ(ComPortOfHandle(handle), &port_);
  const LineSettings line = device_->Line();
  EXPECT_EQ(line.Baud, 9600);
  EXPECT_EQ(line.RtsControl, kRtsControlHandshake);
  EXPECT_TRUE(line.OutxCtsFlow);
  // XoffLim is the room left above BufferFull: 4096 - 3686 = 410.
  EXPECT_EQ(line.XoffLim, 4096 - 3686);
  // On an open port a property change reaches the device at once and changes only that field.
  // pEven arrives as 2, and the baud is kept.
  port_.SetParity(pEven);
  EXPECT_EQ(device_->Line().Parity, 2);
  EXPECT_EQ(device_->Line().Baud, 9600);
  port_.SetDTR(false);
  EXPECT_EQ(device_->Escapes().back(), escClrDtr);

  port_.SetOpen(false);
  EXPECT_FALSE(port_.Open());
  EXPECT_EQ(ComPortOfHandle(handle), nullptr);
  EXPECT_EQ(port_.ComHandle(), 0);
  EXPECT_EQ(device_->OpenCount(), 0);
  // AutoOpen is off, so writing to the closed port raises EBadHandle; once it is on, the same call
  // opens the port first.
  EXPECT_EQ(CodeOf<EBadHandle>([&] { port_.PutString("AT\r"); }), ecBadHandle);
  port_.SetAutoOpen(true);
  port_.PutString("AT\r");
  EXPECT_TRUE(port_.Open()) << "an operation on a closed port opens it";
}

TEST_F(ComPortTest, TriggerMessagesBecomeEventsOnTheOwningThread) {
  std::vector<std::string> events;
  const auto owner = std::this_thread::get_id();
  // OnTrigger sees each raw trigger message before its typed event, which is why every stimulus
  // below adds two events.
  port_.OnTrigger = [&](TCustomComPort&, std::uint16_t msg, std::uint16_t handle, std::uint16_t data) {
    EXPECT_EQ(std::this_thread::get_id(), owner);
    events.push_back("trigger " + std::to_string(msg) + " " + std::to_string(handle) + " " + std::to_string(data));
  };
  port_.OnTriggerAvail = [&](TCustomComPort& cp, std::uint16_t count) {
    std::string got;
    // The avail handler reads exactly the announced count from the port's buffer.
    for (int i = 0; i < count; ++i) got += cp.GetChar();
    events.push_back("avail " + got);
  };
  port_.OnTriggerTimer = [&](TCustomComPort&, std::uint16_t handle) { events.push_back("timer " + std::to_string(handle)); };
  port_.OnTriggerLineError = [&](TCustomComPort&, std::uint16_t error, bool lineBreak) {
    events.push_back("line " + std::to_string(error) + (lineBreak ? " break" : ""));
  };
  port_.OnTriggerOutSent = [&](TCustomComPort&) { events.push_back("sent"); };
  port_.SetOpen(true);
  const PortHandle handle = port_.ComHandle();

  device_->Receive("OK\r\n");
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }));
  // The first event is the raw message for this four-byte reception, and the second is the typed
  // avail event with the bytes it read.
  EXPECT_EQ(events[0], "trigger 32257 4 4");
  EXPECT_EQ(events[1], "avail OK\r\n");

  const int timer = AddTimerTrigger(handle);
  // One tick is enough. The timer also reaches OnTrigger first, so its typed event is the fourth.
  ASSERT_EQ(SetTimerTrigger(handle, timer, 1, true), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 4; }));
  EXPECT_EQ(events[3], "timer " + std::to_string(timer));

  const int line = AddStatusTrigger(handle, stLine);
  ASSERT_EQ(SetStatusTrigger(handle, line, 0x0F, true), 0);
  // Parity plus framing is reported as error 3, the value the dispatcher's own line-error test
  // expects, and the break comes as a separate flag.
  device_->RaiseErrors(ceRxParity | ceFrame | ceBreak);
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 6; }));
  EXPECT_EQ(events[5], "line 3 break");

  const int sent = AddStatusTrigger(handle, stOutSent);
  // Armed with 0, the out-sent trigger fires once the written command has left.
  ASSERT_EQ(SetStatusTrigger(handle, sent, 0, true), 0);
  port_.PutString("ATA\r");
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 8; }));
  EXPECT_EQ(events[7], "sent");
}

TEST_F(ComPortTest, AnEventHandlerMayCloseItsPort) {
  int calls = 0;
  port_.OnTriggerAvail = [&](TCustomComPort& cp, std::uint16_t) {
    ++calls;
    // The handler closes the port while a delivery is in progress. The close finishes afterwards,
    // hence the Eventually on the open count.
    cp.SetOpen(false);
  };
  port_.SetOpen(true);
  device_->Receive("NO CARRIER\r\n");
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  EXPECT_FALSE(port_.Open());
  ASSERT_TRUE(Eventually([] { return OpenPortCount() == 0; }));
  EXPECT_EQ(device_->OpenCount(), 0);
  // It opens again as new.
  port_.SetOpen(true);
  device_->Receive("RING\r\n");
  ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
}

TEST_F(ComPortTest, AnExceptionInAnEventHandlerGoesToTheApplication) {
  std::string reported;
  // Exceptions that escape event handlers arrive here with their message. The handler is reset at
  // the end so later tests get the default.
  SetComponentExceptionHandler([&](const std::exception& error) { reported = error.what(); });
  port_.OnTriggerAvail = [](TCustomComPort&, std::uint16_t) { throw std::runtime_error("handler failed"); };
  port_.SetOpen(true);
  device_->Receive("x");
  ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }));
  EXPECT_EQ(reported, "handler failed");
  SetComponentExceptionHandler(nullptr);
}

TEST_F(ComPortTest, WaitForStringUsesTheSimpleRestartRule) {
  port_.SetOpen(true);
  struct Case {
    std::string wanted, input;
    bool found;
    std::string seen;  // the characters handed to OnWaitChar
  };
  // The restart rule: after a mismatch, matching starts over, testing only the current character
  // as a new first one. So OK is found in OOK, but AAB is not found in AAAB. Reading stops at the
  // match, so only the text up to OK goes to OnWaitChar, and an empty string is found at once
  // without reading anything.
  const Case cases[] = {
      {"OK", "OOK", true, "OOK"},
      {"AAB", "AAAB", false, "AAAB"},
      {"ok", "\r\nOK\r\nrest", true, "\r\nOK"},
      {"", "", true, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.wanted + " in " + test.input);
    std::string seen;
    port_.OnWaitChar = [&](TCustomComPort&, char c) { seen += c; };
    port_.FlushInBuffer();
    device_->Receive(test.input);
    // Waiting until every byte is buffered keeps WaitForString from racing the arrival of the
    // input.
    ASSERT_TRUE(Eventually([&] { return port_.InBuffUsed() == static_cast<int>(test.input.size()); }));
    EXPECT_EQ(port_.WaitForString(test.wanted, 2, true, true), test.found);
    EXPECT_EQ(seen, test.seen);
  }
  // A caller that held the port busy still holds it afterwards.
  bool busy = false;
  // SetHandlerBusy hands back the earlier flag. Clearing it after WaitForString returns true,
  // which shows the call left the port busy, as the caller had it.
  SetHandlerBusy(port_.ComHandle(), busy, true);
  EXPECT_FALSE(port_.WaitForString("OK", 1, false, false));
  SetHandlerBusy(port_.ComHandle(), busy, false);
  EXPECT_TRUE(busy);
}

TEST_F(ComPortTest, AScriptedModemAnswers) {
  // The scripted modem answers AT with an echo and OK, and every other command with ERROR.
  // WaitForString finds OK past the echo and the blank line.
  device_->SetModem([](const std::string& command) { return command == "AT" ? "AT\r\r\nOK\r\n" : "\r\nERROR\r\n"; });
  port_.SetOpen(true);
  port_.PutString("AT\r");
  EXPECT_TRUE(port_.WaitForString("OK", 18, true, false));
  port_.PutString("ATX9\r");
  EXPECT_TRUE(port_.WaitForString("ERROR", 18, true, false));
}

TEST_F(ComPortTest, ChangingTheNumberOfAnOpenPortKeepsItsTriggers) {
  port_.SetOpen(true);
  const PortHandle before = port_.ComHandle();
  const int timer = AddTimerTrigger(before);
  ASSERT_EQ(SetTimerTrigger(before, timer, 100, true), 0);
  // Renumbering an open port keeps it open and carries its triggers over: the timer keeps its
  // handle, stays armed and can still be set. The device is left with one open.
  port_.SetComNumber(2);
  ASSERT_TRUE(port_.Open());
  EXPECT_EQ(port_.ComNumber(), 2);
  TriggerTables tables;
  ASSERT_EQ(SaveTriggers(port_.ComHandle(), tables), 0);
  EXPECT_EQ(tables.Timers[0].Handle, timer);
  EXPECT_TRUE(tables.Timers[0].Armed);
  EXPECT_EQ(SetTimerTrigger(port_.ComHandle(), timer, 5, true), 0);
  EXPECT_EQ(device_->OpenCount(), 1);
}

// Tracing and logging are written to their files when the port closes, and the close also turns
// tracing off.
TEST_F(ComPortTest, TracingAndLoggingAreWrittenAtClose) {
  testing::TempDir dir;
  port_.SetTraceName(dir / "port.trc");
  port_.SetLogName(dir / "port.log");
  port_.SetTracing(tlOn);
  port_.SetLogging(tlOn);
  port_.SetOpen(true);
  EXPECT_EQ(port_.Tracing(), tlOn);
  port_.PutString("ATZ\r");
  port_.SetTracing(tlPause);
  port_.PutString("ignored");
  port_.SetTracing(tlOn);
  port_.PutString("AT");
  port_.SetOpen(false);
  EXPECT_EQ(port_.Tracing(), tlOff);
  // The paused PutString is missing from the trace but present in the log, where 0007 is its
  // length. The carriage return shows as [0D] because TraceHex is on by default.
  EXPECT_EQ(testing::ReadFile(dir / "port.trc"), "Transmit: \nATZ[0D]AT");
  const std::string log = testing::ReadFile(dir / "port.log");
  EXPECT_EQ(log.rfind("Time      Type", 0), 0u);
  EXPECT_NE(log.find("writecom      0007  ignored"), std::string::npos);

  // A trace that cannot be written is reported, and the port is closed all the same.
  port_.SetTraceName(dir / "missing/port.trc");
  port_.SetTracing(tlOn);
  port_.SetOpen(true);
  port_.PutString("AT");
  // The close raises EInOutError for the trace it cannot write, yet the port and the device are
  // closed all the same.
  EXPECT_THROW(port_.SetOpen(false), EInOutError);
  EXPECT_FALSE(port_.Open());
  EXPECT_EQ(device_->OpenCount(), 0);
}

TEST_F(ComPortTest, UsersAreToldOfOpenAndCloseLastFirst) {
  std::vector<std::string> told;
  // Users are told newest first. The window, registered last, hears first, then callback 2 and
  // then callback 1, and OnPortOpened comes after all of them. Callback 2 is deregistered before
  // the close, so it hears nothing of it.
  port_.RegisterUserCallback([&](TCustomComPort&, bool opening) { told.push_back(opening ? "1 open" : "1 close"); });
  const int second =
      port_.RegisterUserCallback([&](TCustomComPort&, bool opening) { told.push_back(opening ? "2 open" : "2 close"); });
  MessageWindow window([&](const Message& message) {
    told.push_back(message.msg == MsgPortOpen ? "window open" : "window close");
    return std::intptr_t{0};
  });
  port_.RegisterUser(window.Handle());
  port_.OnPortOpened = [&](TCustomComPort&) { told.push_back("opened"); };
  port_.SetOpen(true);
  port_.DeregisterUser(second);
  port_.SetOpen(false);
  EXPECT_EQ(told, (std::vector<std::string>{"window open", "2 open", "1 open", "opened", "window close", "1 close"}));
}

TEST_F(ComPortTest, SettersOnAnOpenPortRaiseUnlessLoading) {
  port_.SetOpen(true);
  // While the device refuses line settings, the setter raises ENotSupported but still stores the
  // new baud.
  device_->RejectLineSettings(true);
  EXPECT_EQ(CodeOf<ENotSupported>([&] { port_.SetBaud(57600); }), ecNotSupported);
  EXPECT_EQ(port_.Baud(), 57600) << "the value is stored all the same";
  // While Loading is set, the same refusal raises nothing.
  port_.Loading = true;
  port_.SetBaud(38400);
  port_.Loading = false;
  device_->RejectLineSettings(false);
  port_.SetTracing(tlOn);
  port_.PutString("AT");
  // Resizing a running trace keeps it running; a paused one ends.
  port_.SetTraceSize(20);
  EXPECT_EQ(port_.Tracing(), tlOn);
  port_.SetTracing(tlPause);
  port_.SetTraceSize(30);
  EXPECT_EQ(port_.Tracing(), tlOff) << "a paused trace ends when resized";
}

TEST_F(ComPortTest, AnOpenAskedForWhileLoadingHappensWhenLoaded) {
  // Until Loaded is called, the requested open is only remembered, and the device is not touched.
  port_.Loading = true;
  port_.SetOpen(true);
  EXPECT_EQ(device_->OpenCount(), 0);
  port_.Loaded();
  EXPECT_TRUE(port_.Open());
  EXPECT_EQ(device_->OpenCount(), 1);
}

TEST_F(ComPortTest, TheAttachOpenTakesTheLineSettingsOfTheHandle) {
  // With TAPI mode on and AttachHandle set, the open adopts device handle 77 and reads its
  // settings back into the properties, so parity 1 becomes pOdd. Closing releases handle 77 too.
  port_.SetTapiMode(tmOn);
  port_.AttachHandle = 77;
  LineSettings line;
  line.Baud = 2400;
  line.Parity = 1;
  line.ByteSize = 7;
  line.StopBits = 2;
  device_->Table().SetLine(77, line);
  port_.SetOpen(true);
  EXPECT_TRUE(device_->IsOpen(77));
  EXPECT_EQ(port_.Baud(), 2400);
  EXPECT_EQ(port_.Parity(), pOdd);
  EXPECT_EQ(port_.DataBits(), 7);
  EXPECT_EQ(port_.StopBits(), 2);
  port_.SetOpen(false);
  EXPECT_FALSE(device_->IsOpen(77));
}

// A minimal container: SearchComPort walks a component's Components list, which is Children here.
class Form : public TComponent, public TComponentContainer {
 public:
  std::vector<TComponent*> Children;
  std::vector<TComponent*> Components() const override { return Children; }
};

// Children are searched in order, and each child's own children before the next sibling. So
// inPanel, inside the second child, wins over later, the third child. A component without ports
// and a null owner both give nullptr.
TEST(SearchComPort, TakesTheFirstPortDepthFirst) {
  Form owner, panel, empty;
  TComPort inPanel, later;
  panel.Children = {&empty, &inPanel};
  owner.Children = {&empty, &panel, &later};
  EXPECT_EQ(SearchComPort(&owner), &inPanel);
  EXPECT_EQ(SearchComPort(&empty), nullptr);
  EXPECT_EQ(SearchComPort(nullptr), nullptr);
}

}  // namespace
}  // namespace quillon
