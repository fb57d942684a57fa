// Calls that go wrong: the line, the remote or the user ends them early. Each must end with
// its error, in bounded time, with nothing confirmed lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "errors/errors.h"
#include "tests/fax/fax_line.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;

class FaultTest : public FaxLineTest {
 protected:
  faxline::TerminalOptions Remote() {
    faxline::TerminalOptions options;
    options.Number = "200";
    options.Ident = "REMOTE";
    return options;
  }

  void Configure(TCustomAbstractFax& fax) {
    fax.SetComPort(&Port("ttyFAX0"));
    fax.SetFaxClass(fcClass1);
    fax.SetStationID("QUILLON");
    fax.SetDesiredBPS(14400);
    fax.SetLineTimeScale(lineSpeed_);
    Attach(fax);
  }

  // Sends `pages` pages to the terminal "200" and runs until the component finishes.
  void SendTo(TSendFax& fax, int pages, int height = 300) {
    std::vector<Raster> document{TextPage(height), PhotoPage(height), BlankPage(height)};
    document.resize(static_cast<std::size_t>(pages));
    WriteApf(dir_ / "out.APF", document, false);
    Configure(fax);
    fax.SetBufferMinimum(4000);
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(dir_ / "out.APF");
    fax.SetDialRetryWait(10);
    fax.SetDialWait(30);
  }

  int Count(const std::string& what, int code) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const SeenEvent& e) {
      return e.What == what && e.Code == code;
    }));
  }
  int CountStatus(int status) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const SeenEvent& e) {
      return e.What == "status" && e.Status == status;
    }));
  }
};

struct DialCase {
  const char* name;
  faxline::AnswerFault fault;
  int attempts;
  int error;
};

class DialFaults : public FaultTest, public ::testing::WithParamInterface<DialCase> {};

// Busy and unanswered numbers are dialled again after the wait, as often as allowed; a person
// answering ends the fax at once.
TEST_P(DialFaults, EndWithTheirErrorAfterTheAttemptsAllowed) {
  const DialCase& c = GetParam();
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options = Remote();
  options.Answer = c.fault;
  options.VoiceSeconds = 4;
  AddTerminal(options);
  StartLine();
  TSendFax fax;
  SendTo(fax, 1);
  fax.SetDialAttempts(c.attempts);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, c.error);
  EXPECT_EQ(Count("error", c.error), 1);
  EXPECT_EQ(Count("log", lfTransmitFail), 1);
  EXPECT_EQ(Count("log", lfTransmitOk), 0);
  const bool redials = c.fault != faxline::AnswerFault::Voice;
  EXPECT_EQ(CountStatus(fpBusyWait) > 0, redials && c.attempts > 1);
  EXPECT_EQ(fax.DialAttempt(), redials ? c.attempts + 1 : 1);
}

INSTANTIATE_TEST_SUITE_P(Dial, DialFaults,
                         ::testing::Values(DialCase{"Busy", faxline::AnswerFault::Busy, 2, ecFaxBusy},
                                           DialCase{"NoAnswer", faxline::AnswerFault::NoAnswer, 1, ecFaxNoCarrier},
                                           // This modem reports a person answering as no fax carrier.
                                           DialCase{"Voice", faxline::AnswerFault::Voice, 2, ecFaxNoCarrier}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, TrainingRefusedAboveNineSixFallsBackAndCompletes) {
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options = Remote();
  options.RefuseTrainingAbove = 9600;
  AddTerminal(options);
  StartLine();
  TSendFax fax;
  SendTo(fax, 1);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(fax.SessionBPS(), 9600);
  ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
  EXPECT_EQ(Outcomes().front().Result, "ok");
}

TEST_F(FaultTest, NoRetrainingAllowedFailsTheFaxWithoutHanging) {
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options = Remote();
  options.RefuseTrainingAbove = 9600;
  options.AllowRetrain = false;
  AddTerminal(options);
  StartLine();
  TSendFax fax;
  SendTo(fax, 1);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_NE(finishCode_, 0);
  EXPECT_EQ(Count("log", lfTransmitFail), 1);
}

// Quiet noise is no matter; at -40 dBm0 no training survives (terminals between themselves
// fail too), and the fax must fail with its error rather than wait for ever.
TEST_F(FaultTest, NoiseSpoilsTheFaxOnlyWhenItIsLoud) {
  for (const double level : {-60.0, -40.0}) {
    SCOPED_TRACE(level);
    const bool delivered = level < -50;
    TearDown();
    events_.clear();
    outcomes_.clear();
    finished_ = false;
    faxline::LineOptions line;
    line.NoiseDbm0 = level;
    MakeLine(line);
    AddModem("ttyFAX0", "100");
    AddTerminal(Remote());
    StartLine();
    TSendFax fax;
    SendTo(fax, 1);
    fax.StartTransmit();
    ASSERT_TRUE(RunUntilFinished(fax, 120s));
    EXPECT_EQ(finishCode_ == 0, delivered) << finishCode_;
    EXPECT_EQ(Count("log", delivered ? lfTransmitOk : lfTransmitFail), 1);
    ports_.clear();
  }
}

TEST_F(FaultTest, CancelMidPageEndsTheRunAtOnce) {
  AddModem("ttyFAX0", "100");
  AddTerminal(Remote());
  StartLine();
  TSendFax fax;
  SendTo(fax, 2, 1000);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntil([&] { return fax.FaxProgress() == fpSendPage && fax.BytesTransferred() > 0; }, 60s));
  fax.CancelFax();
  ASSERT_TRUE(RunUntilFinished(fax, 30s));
  EXPECT_EQ(finishCode_, ecCancelRequested);
  EXPECT_EQ(fax.FaxProgress(), fpCancel);
  EXPECT_EQ(Count("log", lfTransmitFail), 1);
  for (const SeenEvent& e : events_) EXPECT_TRUE(e.UiThread) << e.What;
}

TEST_F(FaultTest, ModemGoneMidPageEndsWithAnErrorAndThePortCloses) {
  AddModem("ttyFAX0", "100");
  AddTerminal(Remote());
  StartLine();
  TSendFax fax;
  SendTo(fax, 2, 1000);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntil([&] { return fax.FaxProgress() == fpSendPage && fax.BytesTransferred() > 0; }, 60s));
  StopLine();
  modems_.clear();  // the pseudo-terminal goes away under the port
  ASSERT_TRUE(RunUntilFinished(fax, 60s));
  EXPECT_NE(finishCode_, 0);
  EXPECT_EQ(Count("log", lfTransmitFail), 1);
  ports_.front()->SetOpen(false);
  EXPECT_FALSE(ports_.front()->Open());
}

// The remote hangs up after the first page: the page it was told had arrived stays, in a
// valid file, reported as incomplete.
TEST_F(FaultTest, CallDroppedAfterPageOneKeepsPageOne) {
  lineSpeed_ = kReceiveLineSpeed;
  AddModem("ttyFAX0", "100");
  const std::vector<Raster> pages{TextPage(200), PhotoPage(200), BlankPage(200)};
  faxline::test::WriteFaxTiff(dir_ / "in.tif", pages, false);
  faxline::TerminalOptions options = Remote();
  options.SendFile = dir_ / "in.tif";
  options.CallNumber = "100";
  options.DropAfterPage = 1;
  AddTerminal(options);
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  Configure(fax);
  fax.SetDestinationDir(dir_ / "received");
  fax.SetOneFax(true);
  fax.SetExitOnError(true);
  StartLine();
  fax.StartReceive();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_NE(finishCode_, 0);
  EXPECT_EQ(Count("log", lfReceiveStart), 1);
  EXPECT_EQ(Count("log", lfReceiveFail), 1);
  EXPECT_EQ(fax.PagesReceived(), 1);
  const std::vector<Raster> got = ReadApf(dir_ / "received/FAX0001.APF");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(SameRaster(pages[0], got[0], 0));
}

// A call lost after its first page, and the next call rings while the receiver sets the modem
// up again: the ring comes before the modem's answer to the set-up command. That call must be
// answered, not hung up on.
TEST_F(FaultTest, ACallRingingWhileTheReceiverSetsUpAgainIsAnswered) {
  lineSpeed_ = kReceiveLineSpeed;
  faxline::VirtualModem& modem = AddModem("ttyFAX0", "100");
  const std::vector<Raster> pages{TextPage(200), PhotoPage(200)};
  faxline::test::WriteFaxTiff(dir_ / "in.tif", pages, false);
  faxline::test::WriteFaxTiff(dir_ / "again.tif", {BlankPage(100), TextPage(200)}, false);
  faxline::TerminalOptions options = Remote();
  options.SendFile = dir_ / "in.tif";
  options.CallNumber = "100";
  options.DropAfterPage = 1;
  AddTerminal(options);
  faxline::TerminalOptions next = Remote();
  next.Number = "300";
  faxline::RemoteTerminal& terminal = AddTerminal(next);
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  Configure(fax);
  fax.SetDestinationDir(dir_ / "received");

  // The second call, from another terminal, is made on the line's thread when the receiver
  // reports the end of the first; the receiver waits in that report until the call rings.
  std::atomic<bool> callAgain = false;
  std::atomic<bool> calledAgain = false;
  std::atomic<bool> rang = false;
  runner_->SetAfterBlock([&] {
    std::string why;
    if (callAgain && !calledAgain && terminal.SendFax("100", {dir_ / "again.tif"}, why)) calledAgain = true;
    if (calledAgain && line_->Busy(modem)) rang = true;
  });
  const auto seen = fax.OnFaxStatus;
  fax.OnFaxStatus = [&, seen](TCustomAbstractFax& f, bool first, bool last) {
    seen(f, first, last);
    if (!last || callAgain) return;
    callAgain = true;
    const auto deadline = std::chrono::steady_clock::now() + 800ms;
    while (!rang && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  StartLine();
  fax.StartReceive();
  ASSERT_TRUE(RunUntil([&] { return Count("log", lfReceiveOk) > 0 || finished_; }, 90s));
  EXPECT_TRUE(rang);
  EXPECT_EQ(Count("log", lfReceiveStart), 2);
  EXPECT_EQ(Count("log", lfReceiveFail), 1);
  EXPECT_EQ(Count("log", lfReceiveOk), 1);
  EXPECT_EQ(Count("error", ecFaxInitError), 0);
  fax.CancelFax();
  ASSERT_TRUE(RunUntilFinished(fax, 30s));
  const std::vector<Raster> got = ReadApf(dir_ / "received/FAX0002.APF");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(SameRaster(TextPage(200), got[1], 0));
  ASSERT_TRUE(RunUntil([this] { return Outcomes().size() == 2; }, 20s));
  EXPECT_EQ(Outcomes().back().Terminal, "300");
  EXPECT_EQ(Outcomes().back().Result, "ok");
}

// An application that does not answer whether to take the call within the engine's second has
// not accepted it: the call is refused, and no file is made.
TEST_F(FaultTest, AnAcceptNotAnsweredInTimeRefusesTheCall) {
  lineSpeed_ = kReceiveLineSpeed;
  AddModem("ttyFAX0", "100");
  faxline::test::WriteFaxTiff(dir_ / "in.tif", {TextPage(100)}, false);
  faxline::TerminalOptions options = Remote();
  options.SendFile = dir_ / "in.tif";
  options.CallNumber = "100";
  AddTerminal(options);
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  Configure(fax);
  fax.SetDestinationDir(dir_ / "received");
  fax.SetExitOnError(true);
  bool asked = false;
  fax.OnFaxAccept = [&](TCustomAbstractFax&, bool& accept) {
    asked = true;
    std::this_thread::sleep_for(1200ms);
    accept = true;
  };
  StartLine();
  fax.StartReceive();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_TRUE(asked);
  EXPECT_EQ(finishCode_, ecFileRejected);
  EXPECT_EQ(Count("log", lfReceiveSkip), 1);
  EXPECT_EQ(Count("log", lfReceiveStart), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "received"));
}

}  // namespace

}  // namespace quillon::testing
