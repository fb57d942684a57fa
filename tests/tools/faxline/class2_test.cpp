#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <future>

#include "class1_program.h"
#include "class2_program.h"
#include "dte_client.h"
#include "modem_fixture.h"

namespace quillon::faxline::test {
namespace {

using namespace std::chrono_literals;

class Class2Test : public ModemFixture {
 protected:
  Class2Modem& AddFaxModem(ModemOptions options = {}) {
    options.Classes = {"1", "2", "2.0"};
    return AddModem<Class2Modem>("modem0", "100", options);
  }
  // An information line and the OK after it.
  static std::string Query(DteClient& dte, const std::string& command) {
    const std::string info = dte.Ask(command);
    const auto ok = dte.ReadLine(5s);
    return ok == "OK" ? info : info + " and then " + ok.value_or("nothing");
  }
  TerminalOptions Remote() {
    TerminalOptions o;
    o.Number = "200";
    o.Ident = "REMOTE 200";
    return o;
  }
};

// A program on a Class 2 or 2.0 modem sends to or receives from the remote terminal; every
// page arrives with exactly the raster it left with, whatever the bit order on the way.
struct Transfer {
  const char* Name;
  bool Class20;
  bool Send;            // the program sends (else it receives)
  bool Fine;
  int Pages;
  int Rate;             // the terminal's highest speed
  bool StandardBitOrder;  // --bit-order standard
  int ProgramBitOrder;    // +FBOR / +FBO the program sets, -1 none
  bool ReportsAfterConnect;
  bool CapabilitiesAfterDial = false;
};

void PrintTo(const Transfer& t, std::ostream* os) { *os << t.Name; }

class Class2Transfer : public Class2Test, public ::testing::WithParamInterface<Transfer> {};

TEST_P(Class2Transfer, PagesArriveWithTheirExactRasters) {
  const Transfer& t = GetParam();
  ModemOptions modem;
  modem.Class2ReversedData = !t.StandardBitOrder;
  modem.ReportsAfterConnect = t.ReportsAfterConnect;
  AddFaxModem(modem);
  const std::vector<Page> pages = MakePages(t.Pages, t.Fine ? 400 : 200);
  const std::string tiff = (dir_ / "pages.tif").string();
  WriteFaxTiff(tiff, pages, t.Fine);
  TerminalOptions remote = Remote();
  remote.MaxRate = t.Rate;
  if (!t.Send) {
    remote.SendFile = tiff;
    remote.CallNumber = "100";
    remote.CallAfterSeconds = 5;  // the program is ready by then
  }
  Class2Setup setup;
  setup.Class20 = t.Class20;
  setup.Fine = t.Fine;
  setup.BitOrder = t.ProgramBitOrder;
  setup.CapabilitiesAfterDial = t.CapabilitiesAfterDial;
  DteClient dte((dir_ / "modem0").string());
  ASSERT_TRUE(dte.IsOpen());
  AddTerminal(remote);
  StartLine();
  const Class2Call call = t.Send ? Class2Send(dte, setup, "200", EncodePages(tiff))
                                 : Class2Receive(dte, setup);
  std::string said;
  for (const auto& l : call.Lines) said += l + " | ";
  ASSERT_EQ(call.Failure, "") << said;
  auto outcome = WaitForOutcome(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "ok") << outcome->T30Text;
  EXPECT_EQ(outcome->Pages, t.Pages);
  EXPECT_EQ(call.RemoteId, "REMOTE 200");
  // The negotiated parameters: resolution first, then the speed code.
  ASSERT_GE(call.Parameters.size(), 3u) << said;
  EXPECT_EQ(call.Parameters[0], t.Fine ? '1' : '0');
  EXPECT_EQ(call.Parameters[2], t.Rate == 14400 ? '5' : '3');
  const auto connect = std::find(call.Lines.begin(), call.Lines.end(), "CONNECT");
  const auto report = std::find_if(call.Lines.begin(), call.Lines.end(), [&](const auto& l) {
    return l.starts_with(t.Class20 ? "+FCS:" : "+FDCS:");
  });
  if (t.Send) {
    EXPECT_EQ(report > connect, t.ReportsAfterConnect) << said;
  }

  std::vector<Page> arrived;
  if (t.Send) {
    arrived = ReadTiffPages(outcome->File);
    EXPECT_EQ(call.PageStatus, std::vector<int>(static_cast<std::size_t>(t.Pages), 1));
  } else {
    // Class 2 modems reverse the bits of received data unless the program says otherwise.
    const bool reversed = (!t.Class20 && !t.StandardBitOrder) != (t.ProgramBitOrder == 1);
    for (const auto& data : call.Pages) {
      arrived.push_back(DecodePage(reversed ? ReverseBits(data) : data, t.Fine,
                                   (dir_ / "decoded.tif").string()));
    }
  }
  ASSERT_EQ(arrived.size(), pages.size()) << said;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(arrived[p].Height, pages[p].Height);
    EXPECT_TRUE(arrived[p].Bits == pages[p].Bits);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Class2Transfer,
    ::testing::Values(
        Transfer{"Class2SendsThreeNormalPages", false, true, false, 3, 14400, false, -1, false},
        Transfer{"Class2SendsFineAt9600", false, true, true, 1, 9600, false, -1, false},
        Transfer{"Class2SendsReportingAfterConnect", false, true, false, 1, 14400, false, -1,
                 true},
        Transfer{"Class2SendsReversedData", false, true, false, 1, 14400, false, 1, false},
        Transfer{"Class2SetsFineOnlyAfterDialling", false, true, true, 1, 14400, false, -1,
                 false, true},
        Transfer{"Class20SendsThreeNormalPages", true, true, false, 3, 14400, false, -1, false},
        Transfer{"Class20SendsFineAt9600", true, true, true, 1, 9600, false, -1, false},
        Transfer{"Class2ReceivesThreeNormalPagesReversed", false, false, false, 3, 14400, false,
                 -1, false},
        Transfer{"Class2ReceivesInStandardBitOrder", false, false, true, 1, 9600, true, -1,
                 false},
        Transfer{"Class2ReceivesDirectWhenToldWithFbor", false, false, false, 1, 14400, false,
                 1, false},
        Transfer{"Class20ReceivesThreeNormalPages", true, false, false, 3, 14400, false, -1,
                 false},
        Transfer{"Class20ReceivesFineAt9600", true, false, true, 1, 9600, false, -1, false}),
    [](const ::testing::TestParamInfo<Transfer>& info) { return info.param.Name; });

// The answers of a dial that does not reach a fax machine, in either class.
TEST_F(Class2Test, DiallingReportsBusyNoAnswerVoiceAndNoCarrier) {
  AddFaxModem();
  const std::pair<const char*, AnswerFault> faults[] = {{"201", AnswerFault::Busy},
                                                        {"202", AnswerFault::NoAnswer},
                                                        {"203", AnswerFault::Voice}};
  for (const auto& [number, fault] : faults) {
    TerminalOptions o = Remote();
    o.Number = number;
    o.Answer = fault;
    o.VoiceSeconds = 4;
    AddTerminal(o);
  }
  StartLine();
  DteClient dte((dir_ / "modem0").string());
  ASSERT_EQ(dte.Ask("ATE0"), "OK");
  for (const char* fclass : {"2", "2.0"}) {
    SCOPED_TRACE(fclass);
    ASSERT_EQ(dte.Ask(std::string("AT+FCLASS=") + fclass), "OK");
    EXPECT_EQ(dte.Ask("ATD201", 10s), "BUSY");
    EXPECT_EQ(dte.Ask("ATD202", 20s), "NO ANSWER");
    EXPECT_EQ(dte.Ask("ATD203", 20s), "VOICE");
    EXPECT_EQ(dte.Ask("ATD999", 10s), "NO CARRIER");
  }
}

// A call that drops after the first page: the program is told with the hang-up code of its
// class (decimal in Class 2, hexadecimal in 2.0), and keeps the page that was confirmed.
struct Dropped {
  const char* Name;
  bool Class20;
  bool Send;
  const char* HangUp;
};

void PrintTo(const Dropped& d, std::ostream* os) { *os << d.Name; }

class Class2Dropped : public Class2Test, public ::testing::WithParamInterface<Dropped> {};

TEST_P(Class2Dropped, EndsWithTheHangUpCodeAndKeepsTheConfirmedPage) {
  const Dropped& c = GetParam();
  AddFaxModem();
  const std::vector<Page> pages = MakePages(3, 200);
  const std::string tiff = (dir_ / "pages.tif").string();
  WriteFaxTiff(tiff, pages, false);
  TerminalOptions remote = Remote();
  remote.DropAfterPage = 1;
  if (!c.Send) {
    remote.SendFile = tiff;
    remote.CallNumber = "100";
    remote.CallAfterSeconds = 5;
  }
  AddTerminal(remote);
  StartLine();
  DteClient dte((dir_ / "modem0").string());
  Class2Setup setup;
  setup.Class20 = c.Class20;
  const Class2Call call = c.Send ? Class2Send(dte, setup, "200", EncodePages(tiff))
                                 : Class2Receive(dte, setup);
  EXPECT_NE(call.Failure, "");
  EXPECT_EQ(call.HangUp, c.HangUp) << call.Failure;
  auto outcome = WaitForOutcome(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Pages, 1);
  if (c.Send) {
    EXPECT_EQ(ReadTiffPages(outcome->File).size(), 1u);
  } else {
    ASSERT_EQ(call.Pages.size(), 1u);
    const bool reversed = !c.Class20;
    const Page got = DecodePage(reversed ? ReverseBits(call.Pages[0]) : call.Pages[0], false,
                                (dir_ / "decoded.tif").string());
    EXPECT_TRUE(got.Bits == pages[0].Bits);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Class2Dropped,
                         ::testing::Values(Dropped{"Class2Sending", false, true, "50"},
                                           Dropped{"Class20Sending", true, true, "50"},
                                           Dropped{"Class2Receiving", false, false, "100"},
                                           Dropped{"Class20Receiving", true, false, "A0"}),
                         [](const auto& info) { return info.param.Name; });

// A page the remote rejects (RTN) is reported with page status 2; the program sends it again
// and the remote keeps only the good copy.
class Class2Rejected : public Class2Test, public ::testing::WithParamInterface<bool> {};

TEST_P(Class2Rejected, PageIsReportedAndSentAgain) {
  AddFaxModem();
  TerminalOptions remote = Remote();
  remote.RejectPages = 1;
  AddTerminal(remote);
  StartLine();
  const std::string tiff = (dir_ / "pages.tif").string();
  const std::vector<Page> pages = MakePages(2, 200);
  WriteFaxTiff(tiff, pages, false);
  DteClient dte((dir_ / "modem0").string());
  Class2Setup setup;
  setup.Class20 = GetParam();
  const Class2Call call = Class2Send(dte, setup, "200", EncodePages(tiff));
  std::string said;
  for (const auto& l : call.Lines) said += l + " | ";
  EXPECT_EQ(call.Failure, "") << said;
  EXPECT_EQ(call.PageStatus, (std::vector<int>{2, 1, 1})) << said;
  auto outcome = WaitForOutcome(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "ok") << outcome->T30Text;
  const auto stored = ReadTiffPages(outcome->File);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0].Bits == pages[0].Bits);
  EXPECT_TRUE(stored[1].Bits == pages[1].Bits);
}

INSTANTIATE_TEST_SUITE_P(Classes, Class2Rejected, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Class20" : "Class2"; });

// A sender that interrupts the procedure after a page (PRI-MPS) is reported with +FET 3, and
// the page after it still comes, in either class.
class Class2Interrupted : public Class2Test, public ::testing::WithParamInterface<bool> {};

TEST_P(Class2Interrupted, ProcedureInterruptIsReportedAndThePagesGoOn) {
  AddFaxModem();
  const std::string tiff = (dir_ / "pages.tif").string();
  const std::vector<Page> pages = MakePages(3, 200);
  WriteFaxTiff(tiff, pages, false);
  TerminalOptions remote = Remote();
  remote.SendFile = tiff;
  remote.CallNumber = "100";
  remote.CallAfterSeconds = 5;
  remote.InterruptAtPage = 1;
  DteClient dte((dir_ / "modem0").string());
  ASSERT_TRUE(dte.IsOpen());
  AddTerminal(remote);
  StartLine();
  Class2Setup setup;
  setup.Class20 = GetParam();
  const Class2Call call = Class2Receive(dte, setup);
  std::string said;
  for (const auto& l : call.Lines) said += l + " | ";
  ASSERT_EQ(call.Failure, "") << said;
  EXPECT_EQ(call.PostPage, (std::vector<int>{3, 0, 2})) << said;
  auto outcome = WaitForOutcome(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "ok") << outcome->T30Text;
  ASSERT_EQ(call.Pages.size(), pages.size()) << said;
  const bool reversed = !setup.Class20;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const Page got = DecodePage(reversed ? ReverseBits(call.Pages[p]) : call.Pages[p], false,
                                (dir_ / "decoded.tif").string());
    EXPECT_TRUE(got.Bits == pages[p].Bits) << "page " << p + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, Class2Interrupted, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Class20" : "Class2"; });

// A remote that refuses to train above 9600 gets the page at 9600, as the +FDCS says.
TEST_F(Class2Test, RefusedTrainingFallsBackAndTheReportSaysSo) {
  AddFaxModem();
  TerminalOptions remote = Remote();
  remote.RefuseTrainingAbove = 9600;
  AddTerminal(remote);
  StartLine();
  const std::string tiff = (dir_ / "pages.tif").string();
  const std::vector<Page> pages = MakePages(1, 200);
  WriteFaxTiff(tiff, pages, false);
  DteClient dte((dir_ / "modem0").string());
  const Class2Call call = Class2Send(dte, Class2Setup{}, "200", EncodePages(tiff));
  EXPECT_EQ(call.Failure, "");
  EXPECT_EQ(call.Parameters.substr(0, 3), "0,3");
  auto outcome = WaitForOutcome(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "ok");
  EXPECT_EQ(outcome->Rate, 9600);
}

// +FCLASS=? lists what the modem was given; AT+FCLASS picks one of them only; a modem set to
// answer ERROR to commands it does not know does so in Class 2 and 2.0 alike.
TEST_F(Class2Test, ClassesOfferedAndUnknownCommands) {
  ModemOptions strict;
  strict.UnknownCommandError = true;
  strict.Classes = {"2.0"};
  AddModem<Class2Modem>("strict", "101", strict);
  ModemOptions lenient;
  lenient.Classes = {"1", "2"};
  AddModem<Class2Modem>("lenient", "102", lenient);
  ModemOptions data;
  data.Classes = {};
  data.UnknownCommandError = true;
  AddModem<Class2Modem>("data", "103", data);
  TerminalOptions remote = Remote();
  AddTerminal(remote);
  StartLine();
  DteClient a((dir_ / "strict").string());
  ASSERT_EQ(a.Ask("ATE0"), "OK");
  EXPECT_EQ(Query(a, "AT+FCLASS=?"), "0,2.0");
  EXPECT_EQ(a.Ask("AT+FCLASS=1"), "ERROR");
  EXPECT_EQ(a.Ask("AT+FCLASS=2.0"), "OK");
  EXPECT_EQ(Query(a, "AT+FCLASS?"), "2.0");
  EXPECT_EQ(a.Ask("AT+FXYZ=1"), "ERROR");
  EXPECT_EQ(a.Ask("AT+FLI=\"A B\""), "OK");
  EXPECT_EQ(Query(a, "AT+FLI?"), "\"A B\"");
  EXPECT_EQ(a.Ask("AT+FCC=1,3,0,2,0,0,0,0"), "OK");
  EXPECT_EQ(Query(a, "AT+FCC?"), "1,3,0,2,0,0,0,0");
  EXPECT_EQ(a.Ask("AT+FCC=7"), "ERROR");

  DteClient b((dir_ / "lenient").string());
  ASSERT_EQ(b.Ask("ATE0"), "OK");
  EXPECT_EQ(Query(b, "AT+FCLASS=?"), "0,1,2");
  EXPECT_EQ(b.Ask("AT+FCLASS=2.0"), "ERROR");
  EXPECT_EQ(b.Ask("AT+FCLASS=2"), "OK");
  EXPECT_EQ(b.Ask("AT+FXYZ=1"), "OK");
  EXPECT_EQ(Query(b, "AT+FDCC?"), "1,5,0,2,0,0,0,0");
  // In Class 1 the modem is a Class 1 modem: it dials and hands over the terminal's frames.
  EXPECT_EQ(b.Ask("AT+FCLASS=1"), "OK");
  EXPECT_EQ(Query(b, "AT+FCLASS?"), "1");
  EXPECT_EQ(Query(b, "AT+FCLASS=?"), "0,1,2");
  EXPECT_EQ(b.Ask("ATD200", 10s), "CONNECT");
  auto frame = b.ReadData(10s);
  ASSERT_TRUE(frame);
  ASSERT_GE(frame->size(), 3u);
  EXPECT_TRUE(((*frame)[2] & 0xFE) == T30_CSI || ((*frame)[2] & 0xFE) == T30_DIS);

  // A data modem knows no +FCLASS at all.
  DteClient c((dir_ / "data").string());
  ASSERT_EQ(c.Ask("ATE0"), "OK");
  EXPECT_EQ(c.Ask("AT+FCLASS=?"), "ERROR");
  EXPECT_EQ(c.Ask("AT+FCLASS=0"), "ERROR");
}

// A Class 2.0 program and a Class 1 program talk across two modems: T.30 run by the modem on
// one side, by the program on the other; the page arrives exactly, both ways round.
class Class2AndClass1 : public Class2Test {
 protected:
  void SetUp() override {
    Class2Test::SetUp();
    AddFaxModem();
    AddModem("modem1", "101");
    WriteFaxTiff((dir_ / "pages.tif").string(), pages_, false);
    encoded_ = EncodePages((dir_ / "pages.tif").string());
    setup_.Class20 = true;
  }
  void Prepare(DteClient& class1) {
    ASSERT_EQ(class1.Ask("ATE0"), "OK");
    ASSERT_EQ(class1.Ask("AT+FCLASS=1"), "OK");
  }

  const std::vector<Page> pages_ = MakePages(1, 200);
  std::vector<std::vector<std::uint8_t>> encoded_;
  Class2Setup setup_;
};

TEST_F(Class2AndClass1, Class20ProgramSendsToClass1Program) {
  // The Class 1 program must be receiving within 75 ms of line time after its own CFR and the
  // sender's DCS, as a real one must: at a line speed the scripted program keeps even on a
  // busy machine.
  runner_.SetSpeed(2);
  StartLine();
  DteClient class20((dir_ / "modem0").string());
  DteClient class1((dir_ / "modem1").string());
  Prepare(class1);
  auto receiving = std::async(std::launch::async, [&] { return Class1Receive(class1, "ONE"); });
  const Class2Call sent = Class2Send(class20, setup_, "101", encoded_);
  const Class1Call received = receiving.get();
  std::string said;
  for (const auto& l : sent.Lines) said += l + " | ";
  EXPECT_EQ(sent.Failure, "") << said;
  EXPECT_EQ(received.Failure, "");
  EXPECT_EQ(sent.RemoteId, "ONE");
  EXPECT_EQ(received.RemoteId, setup_.Ident);
  const Page got = DecodePage(received.Page, false, (dir_ / "decoded.tif").string());
  EXPECT_TRUE(got.Bits == pages_[0].Bits);
}

TEST_F(Class2AndClass1, Class1ProgramSendsToClass20Program) {
  StartLine();
  DteClient class20((dir_ / "modem0").string());
  DteClient class1((dir_ / "modem1").string());
  Prepare(class1);
  // The Class 2.0 program sets its modem up before the call comes.
  std::promise<void> ready;
  auto receiving = std::async(std::launch::async, [&] {
    return Class2Receive(class20, setup_, [&] { ready.set_value(); });
  });
  ASSERT_EQ(ready.get_future().wait_for(30s), std::future_status::ready);
  const Class1Call sent = Class1Send(class1, "100", "ONE", encoded_[0]);
  const Class2Call received = receiving.get();
  std::string said;
  for (const auto& l : received.Lines) said += l + " | ";
  EXPECT_EQ(sent.Failure, "") << said;
  EXPECT_EQ(received.Failure, "") << said;
  EXPECT_EQ(received.RemoteId, "ONE");
  EXPECT_EQ(received.HangUp, "00");
  ASSERT_EQ(received.Pages.size(), 1u);
  const Page got = DecodePage(received.Pages[0], false, (dir_ / "decoded.tif").string());
  EXPECT_TRUE(got.Bits == pages_[0].Bits);
}

// Two Class 2 modems, each running T.30 for its program.
TEST_F(Class2Test, TwoClass2ModemsExchangeAFax) {
  AddFaxModem();
  ModemOptions other;
  other.Classes = {"2", "2.0"};
  AddModem<Class2Modem>("modem1", "101", other);
  StartLine();
  const std::string tiff = (dir_ / "pages.tif").string();
  const std::vector<Page> pages = MakePages(2, 400);
  WriteFaxTiff(tiff, pages, true);
  DteClient a((dir_ / "modem0").string());
  DteClient b((dir_ / "modem1").string());
  Class2Setup sender;
  sender.Fine = true;
  Class2Setup receiver = sender;
  receiver.Class20 = true;
  auto receiving = std::async(std::launch::async, [&] { return Class2Receive(b, receiver); });
  std::this_thread::sleep_for(50ms);
  const Class2Call sent = Class2Send(a, sender, "101", EncodePages(tiff));
  const Class2Call received = receiving.get();
  EXPECT_EQ(sent.Failure, "");
  EXPECT_EQ(received.Failure, "");
  EXPECT_EQ(received.HangUp, "00");
  ASSERT_EQ(received.Pages.size(), 2u);
  for (std::size_t p = 0; p < 2; ++p) {
    const Page got = DecodePage(received.Pages[p], true, (dir_ / "decoded.tif").string());
    EXPECT_TRUE(got.Bits == pages[p].Bits);
  }
}

}  // namespace
}  // namespace quillon::faxline::test
