// Faxes across the simulated line through Class 2 and Class 2.0 modems, which run the fax
// procedure themselves while the engine drives them with +F commands: every page must arrive
// as exactly the raster that left, and every way a call can go wrong must end with its error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "errors/errors.h"
#include "errors/messages.h"
#include "fax/fax_session.h"
#include "tests/fax/fax_line.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;

// The modem does the fax procedure's timing itself and waits for the program where it has to,
// so the program's latency matters far less than with Class 1. The calls go through at 32
// times real time too; 16 leaves room for a loaded machine.
constexpr int kClass2LineSpeed = 16;

std::vector<Raster> Pages(int count, int height) {
  std::vector<Raster> pages{TextPage(height), PhotoPage(height), BlankPage(height)};
  pages.resize(static_cast<std::size_t>(count));
  return pages;
}

faxline::ModemOptions ModemOf(const std::vector<std::string>& classes) {
  faxline::ModemOptions options;
  options.Classes = classes;
  return options;
}

const char* ClassName(TFaxClass c) {
  switch (c) {
    case fcClass1: return "Class1";
    case fcClass2: return "Class2";
    case fcClass2_0: return "Class20";
    default: return "Unknown";
  }
}

class Class2LineTest : public FaxLineTest {
 protected:
  Class2LineTest() { lineSpeed_ = kClass2LineSpeed; }

  faxline::TerminalOptions Remote(int maxRate = 14400) {
    faxline::TerminalOptions options;
    options.Number = "200";
    options.Ident = "+1 555 0200";
    options.MaxRate = maxRate;
    return options;
  }

  void Configure(TCustomAbstractFax& fax, TFaxClass faxClass, int bps, const std::string& port = "ttyFAX0") {
    fax.SetComPort(&Port(port));
    fax.SetFaxClass(faxClass);
    fax.SetStationID("QUILLON TEST");
    fax.SetDesiredBPS(bps);
    fax.SetLineTimeScale(lineSpeed_);
    Attach(fax);
  }

  // A sender of `document` to the terminal "200", ready to start.
  void PrepareSend(TSendFax& fax, TFaxClass faxClass, const std::vector<Raster>& document, bool fine, int bps = 14400) {
    WriteApf(dir_ / "out.APF", document, fine);
    Configure(fax, faxClass, bps);
    fax.SetBufferMinimum(4000);
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(dir_ / "out.APF");
    fax.SetDialRetryWait(10);
    fax.SetDialWait(30);
  }

  // A receiver of one call into dir/received, ready to start.
  void PrepareReceive(TReceiveFax& fax, TFaxClass faxClass, int bps = 14400, const std::string& port = "ttyFAX0") {
    std::filesystem::create_directories(dir_ / "received");
    Configure(fax, faxClass, bps, port);
    fax.SetDestinationDir(dir_ / "received");
    fax.SetOneFax(true);
    fax.SetExitOnError(true);
  }

  // The terminal calls "100" with these pages.
  faxline::TerminalOptions Caller(const std::vector<Raster>& pages, bool fine, int maxRate = 14400) {
    faxline::test::WriteFaxTiff(dir_ / "in.tif", pages, fine);
    faxline::TerminalOptions options = Remote(maxRate);
    options.SendFile = dir_ / "in.tif";
    options.CallNumber = "100";
    return options;
  }

  faxline::CallOutcome Outcome() {
    EXPECT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s)) << "the terminal reported no call";
    return Outcomes().empty() ? faxline::CallOutcome{} : Outcomes().front();
  }

  int Count(const std::string& what, int code) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const SeenEvent& e) {
      return e.What == what && e.Code == code;
    }));
  }
  // How often the fax entered this status: the status timer repeats a report while it lasts.
  int CountStatus(int status) const {
    int entered = 0;
    int last = -1;
    for (const SeenEvent& e : events_) {
      if (e.What != "status") continue;
      if (e.Status == status && last != status) ++entered;
      last = e.Status;
    }
    return entered;
  }
  std::string Why() {
    return Outcomes().empty() ? std::string("no outcome at the terminal") : FormatOutcome(Outcomes().front());
  }
};

// ---------------------------------------------------------------------------------------------
// Calls to and from the remote terminal.

struct CallCase {
  TFaxClass faxClass;
  bool send;
  int bps;
  bool fine;
  int pages;
  bool standardBitOrder;     // the Class 2 modem gives received data in the standard's order
  bool reportsAfterConnect;  // +FDCS / +FCS come after CONNECT
};

std::string NameOf(const CallCase& c) {
  return std::string(ClassName(c.faxClass)) + (c.send ? "Send" : "Receive") + std::to_string(c.bps) +
         (c.fine ? "Fine" : "Normal") + std::to_string(c.pages) + "Pages" + (c.standardBitOrder ? "StandardOrder" : "") +
         (c.reportsAfterConnect ? "ReportsAfterConnect" : "");
}
std::string Name(const ::testing::TestParamInfo<CallCase>& info) { return NameOf(info.param); }
void PrintTo(const CallCase& c, std::ostream* os) { *os << NameOf(c); }

class Class2CallTable : public Class2LineTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(Class2CallTable, PagesArriveExactly) {
  const CallCase& c = GetParam();
  faxline::ModemOptions modem = ModemOf({"1", "2", "2.0"});
  modem.Class2ReversedData = !c.standardBitOrder;
  modem.ReportsAfterConnect = c.reportsAfterConnect;
  AddModem("ttyFAX0", "100", modem);
  const std::vector<Raster> pages = Pages(c.pages, c.fine ? 300 : 160);
  if (c.send) {
    faxline::TerminalOptions remote = Remote(c.bps);
    remote.Resolutions = faxline::kResolutionStandard | faxline::kResolutionFine;
    AddTerminal(remote);
    StartLine();
    TSendFax fax;
    PrepareSend(fax, c.faxClass, pages, c.fine, c.bps);
    fax.StartTransmit();
    ASSERT_TRUE(RunUntilFinished(fax, 120s));
    EXPECT_EQ(finishCode_, 0) << Why();
    const faxline::CallOutcome outcome = Outcome();
    EXPECT_EQ(outcome.Result, "ok");
    EXPECT_EQ(outcome.Pages, c.pages);
    EXPECT_EQ(outcome.Rate, c.bps);
    EXPECT_EQ(outcome.RemoteId.substr(0, outcome.RemoteId.find_last_not_of(' ') + 1), "QUILLON TEST");
    EXPECT_EQ(fax.RemoteID(), "+1 555 0200");
    EXPECT_EQ(fax.SessionBPS(), c.bps);
    EXPECT_EQ(fax.SessionResolution(), c.fine);
    const std::vector<Raster> got = faxline::test::ReadTiffPages(outcome.File);
    ASSERT_EQ(got.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 8)) << "page " << i + 1;
    EXPECT_EQ(Count("log", lfTransmitStart), 1);
    EXPECT_EQ(Count("log", lfTransmitOk), 1);
    EXPECT_EQ(CountStatus(fpPageOK), c.pages);
  } else {
    AddTerminal(Caller(pages, c.fine, c.bps));
    TReceiveFax fax;
    PrepareReceive(fax, c.faxClass, c.bps);
    StartLine();
    fax.StartReceive();
    ASSERT_TRUE(RunUntilFinished(fax, 120s));
    EXPECT_EQ(finishCode_, 0) << Why();
    EXPECT_EQ(fax.SessionBPS(), c.bps);
    EXPECT_EQ(fax.SessionResolution(), c.fine);
    EXPECT_EQ(fax.RemoteID(), "+1 555 0200");
    const std::string file = dir_ / "received/FAX0001.APF";
    EXPECT_EQ(fax.ReceivedFile(), file);
    EXPECT_EQ(fax.PagesReceived(), c.pages);
    const std::vector<Raster> got = ReadApf(file);
    ASSERT_EQ(got.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 0)) << "page " << i + 1;
    EXPECT_EQ(Count("log", lfReceiveStart), 1);
    EXPECT_EQ(Count("log", lfReceiveOk), 1);
    EXPECT_EQ(Outcome().Result, "ok");
  }
  for (const SeenEvent& e : events_) EXPECT_TRUE(e.UiThread) << e.What;
}

// Each class both ways, normal and fine, one and three pages, 9600 and 14400; the modem's
// bit order and the place of its parameter report vary across the rows.
INSTANTIATE_TEST_SUITE_P(
    Calls, Class2CallTable,
    ::testing::Values(CallCase{fcClass2, true, 9600, false, 1, false, false},
                      CallCase{fcClass2, true, 14400, true, 3, true, true},
                      CallCase{fcClass2, false, 9600, true, 3, false, true},
                      CallCase{fcClass2, false, 14400, false, 1, false, false},
                      CallCase{fcClass2, false, 14400, true, 1, true, false},
                      CallCase{fcClass2_0, true, 14400, false, 3, false, true},
                      CallCase{fcClass2_0, true, 9600, true, 1, false, false},
                      CallCase{fcClass2_0, false, 14400, true, 1, false, true},
                      CallCase{fcClass2_0, false, 9600, false, 3, false, false}),
    Name);

// Quillon on a Class 2.0 modem and Quillon on a Class 1 modem, each way round.
class Class20AndClass1 : public Class2LineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Class20AndClass1, QuillonSendsToQuillon) {
  const bool class20Sends = GetParam();
  lineSpeed_ = kReceiveLineSpeed;  // a Class 1 receiver at either end
  AddModem("ttyFAX0", "100", ModemOf(class20Sends ? std::vector<std::string>{"2.0"} : std::vector<std::string>{"1"}));
  AddModem("ttyFAX1", "101", ModemOf(class20Sends ? std::vector<std::string>{"1"} : std::vector<std::string>{"2.0"}));
  StartLine();
  const std::vector<Raster> pages = Pages(3, 300);

  TReceiveFax receiver;
  PrepareReceive(receiver, class20Sends ? fcClass1 : fcClass2_0, 14400, "ttyFAX1");
  receiver.SetStationID("RECEIVER");
  bool received = false;
  int receiveCode = -1;
  receiver.OnFaxFinish = [&](TCustomAbstractFax&, int code) {
    received = true;
    receiveCode = code;
  };
  receiver.StartReceive();

  TSendFax sender;
  PrepareSend(sender, class20Sends ? fcClass2_0 : fcClass1, pages, true);
  sender.SetPhoneNumber("101");
  sender.StartTransmit();
  ASSERT_TRUE(RunUntil([&] { return received && finished_; }, 120s));
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(receiveCode, 0);
  EXPECT_EQ(sender.RemoteID(), "RECEIVER");
  EXPECT_EQ(receiver.RemoteID(), "QUILLON TEST");
  const std::vector<Raster> got = ReadApf(dir_ / "received/FAX0001.APF");
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 8)) << "page " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(BothWays, Class20AndClass1, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Class20ToClass1" : "Class1ToClass20"); });

// ---------------------------------------------------------------------------------------------
// Class detection.

struct DetectCase {
  const char* name;
  std::vector<std::string> classes;
  ClassSupport support;
  TFaxClass chosen;
};

class ClassDetection : public Class2LineTest, public ::testing::WithParamInterface<DetectCase> {};

// The query reports what the modem offers; detection picks the best of it, and the fax goes
// through in the class picked.
TEST_P(ClassDetection, PicksTheBestClassAndSendsInIt) {
  const DetectCase& c = GetParam();
  lineSpeed_ = c.chosen == fcClass1 ? kLineSpeed : kClass2LineSpeed;
  AddModem("ttyFAX0", "100", ModemOf(c.classes));
  AddTerminal(Remote());
  StartLine();
  {
    TSendFax query;
    query.SetComPort(&Port("ttyFAX0"));
    const ClassSupport support = query.SupportedFaxClasses();
    EXPECT_EQ(support.Class1, c.support.Class1);
    EXPECT_EQ(support.Class2, c.support.Class2);
    EXPECT_EQ(support.Class2_0, c.support.Class2_0);
    ports_.back()->SetOpen(false);
  }
  const std::vector<Raster> pages = Pages(1, 160);
  TSendFax fax;
  PrepareSend(fax, fcDetect, pages, false);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, 0) << Why();
  EXPECT_EQ(fax.FaxClass(), c.chosen);
  const faxline::CallOutcome outcome = Outcome();
  EXPECT_EQ(outcome.Result, "ok");
  const std::vector<Raster> got = faxline::test::ReadTiffPages(outcome.File);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(SameRaster(pages[0], got[0], 8));
}

INSTANTIATE_TEST_SUITE_P(Modems, ClassDetection,
                         ::testing::Values(DetectCase{"Class1Only", {"1"}, {true, false, false}, fcClass1},
                                           DetectCase{"Class2Only", {"2"}, {false, true, false}, fcClass2},
                                           DetectCase{"Class20Only", {"2.0"}, {false, false, true}, fcClass2_0},
                                           DetectCase{"AllThree", {"1", "2", "2.0"}, {true, true, true}, fcClass2_0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A modem without fax classes does not know +FCLASS and says ERROR: the query says the modem
// answered badly, and a fax fails before anything is dialled.
TEST_F(Class2LineTest, AModemAnsweringErrorToTheClassQueryFailsBeforeDialling) {
  faxline::ModemOptions modem = ModemOf({});
  modem.UnknownCommandError = true;
  AddModem("ttyFAX0", "100", modem);
  faxline::RemoteTerminal& remote = AddTerminal(Remote());
  StartLine();
  {
    TSendFax query;
    query.SetComPort(&Port("ttyFAX0"));
    EXPECT_THROW(query.SupportedFaxClasses(), EFaxBadModemResult);
    ports_.back()->SetOpen(false);
  }
  TSendFax fax;
  PrepareSend(fax, fcDetect, Pages(1, 160), false);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 60s));
  EXPECT_EQ(finishCode_, ecFaxBadModemResult);
  EXPECT_EQ(Count("error", ecFaxBadModemResult), 1);
  EXPECT_EQ(CountStatus(fpDialing), 0);
  EXPECT_EQ(remote.Calls(), 0);
}

// ---------------------------------------------------------------------------------------------
// Faults through the Class 2 modems.

struct DialCase {
  const char* name;
  TFaxClass faxClass;
  faxline::AnswerFault fault;
  int attempts;
};

class Class2DialFaults : public Class2LineTest, public ::testing::WithParamInterface<DialCase> {};

// Busy and unanswered numbers are dialled again after the wait, as often as allowed, then the
// fax fails as busy, or as not connected when nobody answered.
TEST_P(Class2DialFaults, EndAsBusyAfterTheAttemptsAllowed) {
  const DialCase& c = GetParam();
  AddModem("ttyFAX0", "100", ModemOf({"2", "2.0"}));
  faxline::TerminalOptions remote = Remote();
  remote.Answer = c.fault;
  AddTerminal(remote);
  StartLine();
  TSendFax fax;
  PrepareSend(fax, c.faxClass, Pages(1, 160), false);
  fax.SetDialAttempts(c.attempts);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  const int error = c.fault == faxline::AnswerFault::Busy ? ecFaxBusy : ecFaxNoCarrier;
  EXPECT_EQ(finishCode_, error);
  EXPECT_EQ(Count("error", error), 1);
  EXPECT_EQ(fax.LastDialBusy(), c.fault == faxline::AnswerFault::Busy);
  EXPECT_EQ(Count("log", lfTransmitFail), 1);
  EXPECT_EQ(Count("log", lfTransmitOk), 0);
  EXPECT_EQ(CountStatus(fpBusyWait) > 0, c.attempts > 1);
  EXPECT_EQ(fax.DialAttempt(), c.attempts + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Dial, Class2DialFaults,
    ::testing::Values(DialCase{"Class2Busy", fcClass2, faxline::AnswerFault::Busy, 2},
                      DialCase{"Class20Busy", fcClass2_0, faxline::AnswerFault::Busy, 1},
                      DialCase{"Class2NoAnswer", fcClass2, faxline::AnswerFault::NoAnswer, 1},
                      DialCase{"Class20NoAnswer", fcClass2_0, faxline::AnswerFault::NoAnswer, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class Class2Faults : public Class2LineTest, public ::testing::WithParamInterface<TFaxClass> {};

// The remote spoils the first page it gets and asks for it again (page status 2): the page is
// sent once more and the fax completes with every page as it left.
TEST_P(Class2Faults, APageTheRemoteRejectsIsSentAgain) {
  AddModem("ttyFAX0", "100", ModemOf({"2", "2.0"}));
  faxline::TerminalOptions remote = Remote();
  remote.RejectPages = 1;
  AddTerminal(remote);
  StartLine();
  const std::vector<Raster> pages = Pages(2, 200);
  TSendFax fax;
  PrepareSend(fax, GetParam(), pages, false);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, 0) << Why();
  EXPECT_EQ(CountStatus(fpPageError), 1);
  const faxline::CallOutcome outcome = Outcome();
  EXPECT_EQ(outcome.Result, "ok") << FormatOutcome(outcome);
  const std::vector<Raster> got = faxline::test::ReadTiffPages(outcome.File);
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 8)) << "page " << i + 1;
}

// Three rejections within one fax are one too many: the fax is given up mid-session.
TEST_P(Class2Faults, AThirdRejectionEndsTheFax) {
  AddModem("ttyFAX0", "100", ModemOf({"2", "2.0"}));
  faxline::TerminalOptions remote = Remote();
  remote.RejectPages = 3;
  AddTerminal(remote);
  StartLine();
  TSendFax fax;
  PrepareSend(fax, GetParam(), Pages(2, 200), false);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, ecFaxSessionError);
  EXPECT_EQ(CountStatus(fpPageError), 3);
  EXPECT_EQ(Count("log", lfTransmitFail), 1);
}

// The remote hangs up after the first of three pages: the page it confirmed stays, in a valid
// file, and the call is reported failed with the modem's hang-up code.
TEST_P(Class2Faults, CallDroppedAfterPageOneKeepsPageOne) {
  AddModem("ttyFAX0", "100", ModemOf({"2", "2.0"}));
  const std::vector<Raster> pages = Pages(3, 200);
  faxline::TerminalOptions remote = Caller(pages, false);
  remote.DropAfterPage = 1;
  AddTerminal(remote);
  TReceiveFax fax;
  PrepareReceive(fax, GetParam());
  StartLine();
  fax.StartReceive();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_NE(finishCode_, 0);
  EXPECT_NE(fax.HangupCode(), 0);
  EXPECT_EQ(Count("log", lfReceiveStart), 1);
  EXPECT_EQ(Count("log", lfReceiveFail), 1);
  EXPECT_EQ(fax.PagesReceived(), 1);
  const std::vector<Raster> got = ReadApf(dir_ / "received/FAX0001.APF");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(SameRaster(pages[0], got[0], 0));
}

// The sender interrupts the procedure after page 1 (the modem reports +FET 3, not 0, 1 or 2):
// the page that follows is still a page of its own, with its own header, not more rows of the
// one before.
TEST_P(Class2Faults, APageAfterAProcedureInterruptIsAPageOfItsOwn) {
  AddModem("ttyFAX0", "100", ModemOf({"2", "2.0"}));
  const std::vector<Raster> pages = Pages(3, 200);
  faxline::TerminalOptions remote = Caller(pages, false);
  remote.InterruptAtPage = 1;
  AddTerminal(remote);
  TReceiveFax fax;
  PrepareReceive(fax, GetParam());
  StartLine();
  fax.StartReceive();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, 0) << Why();
  EXPECT_EQ(fax.PagesReceived(), 3);
  const std::vector<Raster> got = ReadApf(dir_ / "received/FAX0001.APF");
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 0)) << "page " << i + 1;
}

// The receiving end goes away once the first page has passed, before confirming it: the modem
// ends the call with its hang-up report and ERROR after the page. That is a fax failed at the
// end of a page, with the modem's code kept; not a modem that answered badly.
TEST_P(Class2Faults, AHangUpReportAfterAPageFailsThePage) {
  AddModem("ttyFAX0", "100", ModemOf({"2", "2.0"}));
  faxline::TerminalOptions remote = Remote();
  remote.DropAfterPage = 1;
  AddTerminal(remote);
  StartLine();
  TSendFax fax;
  PrepareSend(fax, GetParam(), Pages(3, 200), false);
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, ecFaxPageError);
  EXPECT_EQ(ErrorMsg(finishCode_), "Fax failed at page end");
  EXPECT_EQ(Count("error", ecFaxPageError), 1);
  EXPECT_EQ(Count("error", ecFaxBadModemResult), 0);
  // +FHNG:50 or +FHS:50: no answer to the post-page command.
  EXPECT_EQ(fax.HangupCode(), 50);
  EXPECT_EQ(Count("log", lfTransmitFail), 1);
  EXPECT_EQ(Count("log", lfTransmitOk), 0);
  EXPECT_EQ(CountStatus(fpPageOK), 0);
  EXPECT_EQ(Outcome().Pages, 1);
}

INSTANTIATE_TEST_SUITE_P(Classes, Class2Faults, ::testing::Values(fcClass2, fcClass2_0),
                         [](const auto& info) { return std::string(ClassName(info.param)); });

}  // namespace

}  // namespace quillon::testing
