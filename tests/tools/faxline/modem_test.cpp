#include <gtest/gtest.h>

#include <spandsp.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <future>
#include <random>
#include <thread>

#include "class1_program.h"
#include "dte_client.h"
#include "modem_fixture.h"

namespace quillon::faxline::test {
namespace {

using namespace std::chrono_literals;

class ModemTest : public ModemFixture {
 protected:
  // The scripted client's dialogue with the remote terminal (see below).
  void Run(std::chrono::milliseconds pause);
  void TwoModemCall(std::chrono::milliseconds pause);
};

TEST_F(ModemTest, ScriptedClientReadsCsiAndDisThenHangsUp) { Run(0ms); }

// 40 ms is most of a second of line time at this speed: the DIS has come and gone before the
// program asks for it, which the emulation answers differently.
TEST_F(ModemTest, SlowClientStillGetsOneConnectPerFrame) { Run(40ms); }

// The acceptance dialogue; pause is how long the program takes before each +FRH.
void ModemTest::Run(std::chrono::milliseconds pause) {
  // A slow program is one the line does not wait for.
  runner_.SetRealTimeTurns(pause.count() == 0);
  AddModem("modem0", "100");
  TerminalOptions options;
  options.Number = "200";
  options.Ident = "+49 30 1234567";
  RemoteTerminal& remote = AddTerminal(options);
  std::vector<std::vector<std::uint8_t>> sentFrames;
  remote.SetFrameObserver([&](bool incoming, std::span<const std::uint8_t> frame) {
    if (!incoming) sentFrames.emplace_back(frame.begin(), frame.end());
  });
  StartLine();

  DteClient dte((dir_ / "modem0").string());
  ASSERT_TRUE(dte.IsOpen());
  ASSERT_EQ(dte.Ask("ATE0"), "OK");
  ASSERT_EQ(dte.Ask("AT+FCLASS=1"), "OK");
  // The terminal answers at the first ring, sends CED, then its frames; the modem, calling
  // in Class 1, is already listening for them.
  ASSERT_EQ(dte.Ask("ATD200", 10s), "CONNECT");
  std::vector<std::vector<std::uint8_t>> received;
  for (;;) {
    auto frame = dte.ReadData(5s);
    ASSERT_TRUE(frame);
    ASSERT_EQ(dte.ReadLine(5s), "OK");
    ASSERT_GE(frame->size(), 5u);
    received.push_back(*frame);
    if ((*frame)[1] == 0x13) break;  // the final frame of the sequence
    std::this_thread::sleep_for(pause);
    ASSERT_EQ(dte.Ask("AT+FRH=3", 5s), "CONNECT");
  }
  ASSERT_EQ(dte.Ask("ATH0"), "OK");

  auto outcome = WaitForOutcome(5s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "failed");
  EXPECT_EQ(outcome->Peer, "100");
  StopLine();

  // CSI then DIS, each byte as the terminal sent it, followed by a good FCS.
  ASSERT_EQ(received.size(), 2u);
  ASSERT_GE(sentFrames.size(), 2u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& got = received[i];
    EXPECT_TRUE(crc_itu16_check(got.data(), static_cast<int>(got.size())));
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end() - 2), sentFrames[i]);
  }
  EXPECT_EQ(received[0][2] & 0xFE, T30_CSI);
  EXPECT_EQ(received[1][2] & 0xFE, T30_DIS);
  // The CSI carries the identifier last digit first, padded with spaces to 20.
  std::string csi(received[0].begin() + 3, received[0].end() - 2);
  std::reverse(csi.begin(), csi.end());
  EXPECT_EQ(csi, "      +49 30 1234567");
}

// Closing the port is all a program can do for DTR on a pty; the modem must take it as DTR
// dropping: hang up, and start afresh for the next program.
TEST_F(ModemTest, ClosingThePortMidCallHangsUpAndResetsTheModem) {
  Class1Modem& modem = AddModem("modem0", "100");
  TerminalOptions options;
  options.Number = "200";
  AddTerminal(options);
  std::vector<ModemLines> seen;
  std::mutex seenMutex;
  modem.SetLinesObserver([&](const VirtualModem&, ModemLines lines) {
    std::scoped_lock lock(seenMutex);
    seen.push_back(lines);
  });
  StartLine();
  {
    DteClient dte((dir_ / "modem0").string());
    ASSERT_EQ(dte.Ask("ATE0"), "OK");
    ASSERT_EQ(dte.Ask("AT+FCLASS=1"), "OK");
    ASSERT_EQ(dte.Ask("ATD200", 10s), "CONNECT");
    ASSERT_TRUE(dte.ReadData(5s));
    // The OK after the frame is left unread: the next program must not see it.
  }
  auto outcome = WaitForOutcome(5s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "failed");

  DteClient again((dir_ / "modem0").string());
  again.Send("AT\r");
  EXPECT_EQ(again.ReadLine(5s), "AT");  // echo is back on: the modem was reset
  EXPECT_EQ(again.ReadLine(5s), "OK");
  EXPECT_EQ(again.Ask("AT+FCLASS?"), "0");
  StopLine();
  std::scoped_lock lock(seenMutex);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen.front().Dcd);
  EXPECT_FALSE(seen.back().Dcd);
}

TEST_F(ModemTest, DataPassesBetweenTwoModemsWithoutLossUnderFlowControl) {
  Class1Modem& sender = AddModem("modem0", "100");
  Class1Modem& receiver = AddModem("modem1", "101");
  StartLine();
  DteClient a((dir_ / "modem0").string());
  DteClient b((dir_ / "modem1").string());
  ASSERT_EQ(a.Ask("ATE0"), "OK");
  ASSERT_EQ(b.Ask("ATE0"), "OK");
  ASSERT_EQ(a.Ask("AT&K4"), "OK");  // XON/XOFF towards the sender
  EXPECT_TRUE(sender.SoftwareFlowControl());
  EXPECT_FALSE(receiver.SoftwareFlowControl());
  ASSERT_EQ(a.Ask("AT+FCLASS=1"), "OK");
  ASSERT_EQ(b.Ask("AT+FCLASS=1"), "OK");

  a.Send("ATD101\r");
  ASSERT_EQ(b.ReadLine(5s), "RING");
  EXPECT_TRUE(receiver.Lines().Ri);
  // In Class 1 the answering modem goes straight to sending V.21 frames, the caller's to
  // receiving them: one frame across shows the line is through both ways round.
  ASSERT_EQ(b.Ask("ATA", 10s), "CONNECT");
  EXPECT_FALSE(receiver.Lines().Ri);
  const std::vector<std::uint8_t> frame = {0xFF, 0x13, 0x80, 0x00, 0x46, 0x10, 0x00};
  std::vector<std::uint8_t> stuffedFrame = {0xFF, 0x13, 0x80, 0x00, 0x46, 0x10, 0x10, 0x00,
                                            0x10, 0x03};
  ASSERT_TRUE(b.WriteAll(stuffedFrame, 5s));
  ASSERT_EQ(a.ReadLine(10s), "CONNECT");
  auto heard = a.ReadData(10s);
  ASSERT_TRUE(heard);
  ASSERT_EQ(a.ReadLine(5s), "OK");
  ASSERT_EQ(b.ReadLine(5s), "OK");
  ASSERT_EQ(heard->size(), frame.size() + 2);
  EXPECT_EQ(std::vector<std::uint8_t>(heard->begin(), heard->end() - 2), frame);
  EXPECT_TRUE(sender.Lines().Dcd);
  EXPECT_TRUE(receiver.Lines().Dcd);

  // 12 kB at 9600 bit/s is ten seconds of line time: far more than the modem buffers, so
  // only flow control keeps it whole.
  std::mt19937 random(7);
  std::vector<std::uint8_t> payload(12000);
  for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
  const std::vector<std::uint8_t> stuffed = StuffDle(payload);

  b.Send("AT+FRM=96\r");
  ASSERT_EQ(a.Ask("AT+FTM=96"), "CONNECT");
  const std::int64_t startSamples = line_.Samples();
  ASSERT_EQ(b.ReadLine(10s), "CONNECT");
  ASSERT_TRUE(a.WriteAll(stuffed, 20s));
  ASSERT_EQ(a.ReadLine(20s), "OK");
  const double lineSeconds = static_cast<double>(line_.Samples() - startSamples) / kSampleRate;
  EXPECT_GE(lineSeconds, payload.size() * 8 / 9600.0);
  EXPECT_NE(std::find(a.Raw().begin(), a.Raw().end(), 0x13), a.Raw().end()) << "no XOFF";
  EXPECT_NE(std::find(a.Raw().begin(), a.Raw().end(), 0x11), a.Raw().end()) << "no XON";

  auto got = b.ReadData(10s);
  ASSERT_TRUE(got);
  ASSERT_EQ(b.ReadLine(5s), "NO CARRIER");
  auto at = std::search(got->begin(), got->end(), payload.begin(), payload.end());
  EXPECT_NE(at, got->end()) << "received " << got->size() << " bytes, not the payload";

  // Hanging up one side is carrier loss on the other. The "AT" makes sure the other modem has
  // taken its command before the hang-up reaches it.
  b.Send("AT+FRM=96\r");
  ASSERT_EQ(a.Ask("AT"), "OK");
  ASSERT_EQ(a.Ask("ATH"), "OK");
  EXPECT_EQ(b.ReadLine(10s), "NO CARRIER");
  for (int i = 0; i < 50 && receiver.Lines().Dcd; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(receiver.Lines().Dcd);
}

// A modem told to hang up, or reset, while a call rings is on hook already: the call rings on
// and can still be answered.
TEST_F(ModemTest, HangingUpWhileACallRingsLeavesItRinging) {
  AddModem("modem0", "100");
  AddModem("modem1", "101");
  StartLine();
  DteClient a((dir_ / "modem0").string());
  DteClient b((dir_ / "modem1").string());
  for (DteClient* dte : {&a, &b}) {
    ASSERT_EQ(dte->Ask("ATE0"), "OK");
    ASSERT_EQ(dte->Ask("AT+FCLASS=1"), "OK");
  }
  a.Send("ATD101\r");
  ASSERT_EQ(b.ReadLine(5s), "RING");
  ASSERT_EQ(b.Ask("ATH"), "OK");
  EXPECT_EQ(b.ReadLine(5s), "RING") << "the caller hears ringing still";
  EXPECT_EQ(b.Ask("ATA", 10s), "CONNECT");
}

// A modem whose program has the turn while the test says so.
class TurnModem : public VirtualModem {
 public:
  using VirtualModem::VirtualModem;
  std::atomic<bool> Turn = false;
  bool AwaitsProgram() const override { return Turn; }
  bool AcceptsCalls() const override { return false; }
  void OnCallEvent(CallEvent, std::string_view) override {}
  void Transmit(std::span<std::int16_t>) override {}
  void Receive(std::span<const std::int16_t>) override {}

 protected:
  std::size_t Consume(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  void DteGone() override {}
  bool InDataMode() const override { return false; }
  bool InCommandMode() const override { return true; }
};

// While a program has the turn the line runs no faster than real time, however fast it was
// asked to run; afterwards it runs at its speed again.
TEST_F(ModemTest, TheLineRunsInRealTimeWhileAProgramHasTheTurn) {
  TurnModem& modem = AddModem<TurnModem>("turn", "300");
  modem.Turn = true;
  StartLine();
  // The wall time the line takes for the given line time, or nothing when it did not get there.
  const auto wallFor = [&](double lineSeconds) -> std::optional<std::chrono::milliseconds> {
    const std::int64_t until = line_.Samples() + SecondsToSamples(lineSeconds);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 10s;
    while (line_.Samples() < until) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  const auto turn = wallFor(0.3);
  ASSERT_TRUE(turn);
  EXPECT_GE(*turn, 280ms) << "a block may already have been due";
  modem.Turn = false;
  const auto free = wallFor(3.0);
  ASSERT_TRUE(free);
  EXPECT_LT(*free, 2s);
}

// A call between two modems must go as one between a modem and a terminal, whether the
// sending program asks for each answer before it arrives (0 ms) or after (40 ms, most of a
// second of line time): then the modem hands over a frame it kept, and must go back to taking
// commands afterwards, with one CONNECT, one DLE ETX and one OK.
TEST_F(ModemTest, TwoModemsCarryAFaxBetweenTwoClass1Programs) { TwoModemCall(0ms); }
TEST_F(ModemTest, TwoModemsCarryAFaxForAProgramSlowerThanTheLine) { TwoModemCall(40ms); }

void ModemTest::TwoModemCall(std::chrono::milliseconds pause) {
  runner_.SetRealTimeTurns(pause.count() == 0);
  AddModem("modem0", "100");
  AddModem("modem1", "101");
  StartLine();
  DteClient a((dir_ / "modem0").string());
  DteClient b((dir_ / "modem1").string());
  for (DteClient* dte : {&a, &b}) {
    ASSERT_EQ(dte->Ask("ATE0"), "OK");
    ASSERT_EQ(dte->Ask("AT+FCLASS=1"), "OK");
  }
  const std::vector<std::uint8_t> page = PageData(6000);
  auto receiving = std::async(std::launch::async, [&] { return Class1Receive(b, "RECEIVER 101"); });
  const Class1Call sent = Class1Send(a, "101", "SENDER 100", page, pause);
  const Class1Call received = receiving.get();
  EXPECT_EQ(sent.Failure, "");
  EXPECT_EQ(received.Failure, "");
  EXPECT_EQ(sent.RemoteId, "RECEIVER 101");
  EXPECT_EQ(received.RemoteId, "SENDER 100");
  EXPECT_NE(std::search(received.Page.begin(), received.Page.end(), page.begin(), page.end()),
            received.Page.end())
      << "received " << received.Page.size() << " bytes, not the page";
}

}  // namespace
}  // namespace quillon::faxline::test
