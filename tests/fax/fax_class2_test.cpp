// The Class 2 and Class 2.0 machines against virtual modems of those classes, with a standard
// fax terminal at the far end: the branches a user seldom meets (pages sent again, refused
// calls, hang-up codes, the class a modem is driven in) and the bytes that end each page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "errors/errors.h"
#include "fax/fax_session.h"
#include "tests/fax/fax_line.h"
#include "tools/faxline/class2_modem.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;

class Class2Test : public FaxLineTest {
 protected:
  faxline::Class2Modem& AddClass2Modem(const std::string& name, const std::string& number,
                                       std::vector<std::string> classes, bool reportsAfterConnect = false) {
    if (!line_) MakeLine();
    faxline::ModemOptions options{dir_ / name, number};
    options.Classes = std::move(classes);
    options.ReportsAfterConnect = reportsAfterConnect;
    auto modem = std::make_unique<faxline::Class2Modem>(*line_, options);
    faxline::Class2Modem& added = *modem;
    modems_.push_back(std::move(modem));
    runner_->AddModem(added);
    return added;
  }

  faxline::TerminalOptions Remote() {
    faxline::TerminalOptions options;
    options.Number = "200";
    options.Ident = "+1 555 0200";
    return options;
  }

  void Configure(TCustomAbstractFax& fax, TFaxClass faxClass, int bps = 14400) {
    fax.SetComPort(&Port("ttyFAX0"));
    fax.SetFaxClass(faxClass);
    fax.SetStationID("QUILLON TEST");
    fax.SetDesiredBPS(bps);
    fax.SetLineTimeScale(lineSpeed_);
    Attach(fax);
    const bool print = std::getenv("QUILLON_FAX_TRACE") != nullptr;
    fax.SetStateTrace([this, print](const std::string& text) {
      if (print) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count() % 100000;
        std::fprintf(stderr, "  [%lld] %s\n", static_cast<long long>(ms), text.c_str());
      }
      if (text.rfind("> ", 0) != 0) return;
      std::scoped_lock lock(mutex_);
      commands_.push_back(text.substr(2));
    });
  }

  // Sends `pages` pages to the terminal "200"; true when the component finished in time.
  bool Send(TSendFax& fax, TFaxClass faxClass, const std::vector<Raster>& pages, bool fine = false) {
    WriteApf(dir_ / "out.APF", pages, fine);
    Configure(fax, faxClass);
    fax.SetBufferMinimum(4000);
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(dir_ / "out.APF");
    fax.StartTransmit();
    return RunUntilFinished(fax, 120s);
  }

  std::vector<std::string> Commands(const std::string& prefix) {
    std::scoped_lock lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& c : commands_) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  bool Reported(int code) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const SeenEvent& e) { return e.What == "error" && e.Code == code; });
  }

  std::vector<std::string> commands_;
};

std::vector<Raster> Pages(int count, int height) {
  std::vector<Raster> pages{TextPage(height), PhotoPage(height), BlankPage(height)};
  pages.resize(static_cast<std::size_t>(count));
  return pages;
}

struct ClassCase {
  TFaxClass Class;
  bool Fine;
  bool ReportsAfterConnect;  // a modem that gives +FDCS/+FCS after CONNECT
};

std::string CaseName(const ::testing::TestParamInfo<ClassCase>& info) {
  return std::string(info.param.Class == fcClass2_0 ? "Class20" : "Class2") + (info.param.Fine ? "Fine" : "Normal") +
         (info.param.ReportsAfterConnect ? "ReportsAfterConnect" : "");
}

class Class2Calls : public Class2Test, public ::testing::WithParamInterface<ClassCase> {};

// Three pages make two "more pages" ends and one "end of document": a wrong one would end the
// fax early or leave the terminal waiting for a fourth page.
TEST_P(Class2Calls, ThreePagesSentArriveExactly) {
  const ClassCase c = GetParam();
  AddClass2Modem("ttyFAX0", "100", {"1", "2", "2.0"}, c.ReportsAfterConnect);
  AddTerminal(Remote());
  StartLine();
  const std::vector<Raster> pages = Pages(3, c.Fine ? 300 : 160);
  TSendFax fax;
  ASSERT_TRUE(Send(fax, c.Class, pages, c.Fine));
  EXPECT_EQ(finishCode_, 0);
  ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
  const faxline::CallOutcome outcome = Outcomes().front();
  EXPECT_EQ(outcome.Result, "ok");
  EXPECT_EQ(outcome.Pages, 3);
  EXPECT_EQ(fax.RemoteID(), "+1 555 0200");
  const std::vector<Raster> got = faxline::test::ReadTiffPages(outcome.File);
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 8)) << "page " << i + 1;
  if (c.Class == fcClass2) {
    EXPECT_EQ(Commands("AT+FET"), (std::vector<std::string>{"AT+FET=0", "AT+FET=0", "AT+FET=2"}));
  } else {
    EXPECT_TRUE(Commands("AT+FET").empty());
    EXPECT_EQ(Commands("AT+FLO"), std::vector<std::string>{"AT+FLO=2"});
  }
  EXPECT_EQ(Commands("AT+FCLASS="), std::vector<std::string>{c.Class == fcClass2 ? "AT+FCLASS=2" : "AT+FCLASS=2.0"});
}

// A received Class 2 page comes in the modem's reversed bit order and is stored in line order.
TEST_P(Class2Calls, ThreePagesReceivedArriveExactly) {
  const ClassCase c = GetParam();
  lineSpeed_ = kReceiveLineSpeed;
  const std::vector<Raster> pages = Pages(3, c.Fine ? 300 : 160);
  faxline::test::WriteFaxTiff(dir_ / "in.tif", pages, c.Fine);
  AddClass2Modem("ttyFAX0", "100", {"1", "2", "2.0"}, c.ReportsAfterConnect);
  faxline::TerminalOptions remote = Remote();
  remote.SendFile = dir_ / "in.tif";
  remote.CallNumber = "100";
  AddTerminal(remote);
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  Configure(fax, c.Class);
  fax.SetDestinationDir(dir_ / "received");
  fax.SetOneFax(true);
  fax.SetExitOnError(true);
  StartLine();
  fax.StartReceive();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(fax.RemoteID(), "+1 555 0200");
  EXPECT_EQ(fax.SessionBPS(), 14400);
  const std::vector<Raster> got = ReadApf(dir_ / "received/FAX0001.APF");
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 0)) << "page " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Classes, Class2Calls,
                         ::testing::Values(ClassCase{fcClass2, false, false}, ClassCase{fcClass2_0, true, false},
                                           ClassCase{fcClass2, true, true}),
                         CaseName);

// The far end answers a spoilt page with RTN (page status 2): the page goes again, and the
// retransmissions of one fax are limited to two, whichever pages they are for.
struct RejectCase {
  TFaxClass Class;
  int Rejected;
  int Finish;
};

class RejectedPages : public Class2Test, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedPages, AreSentAgainUpToTheLimit) {
  const RejectCase c = GetParam();
  // The far end waits for the page sent again only T.30's few seconds of line time.
  lineSpeed_ = kReceiveLineSpeed;
  AddClass2Modem("ttyFAX0", "100", {"2", "2.0"});
  faxline::TerminalOptions remote = Remote();
  remote.RejectPages = c.Rejected;
  AddTerminal(remote);
  StartLine();
  TSendFax fax;
  ASSERT_TRUE(Send(fax, c.Class, Pages(2, 160)));
  ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
  EXPECT_EQ(finishCode_, c.Finish) << FormatOutcome(Outcomes().front());
  // Each attempt at a page is asked for with its own AT+FDT; the third rejection ends the fax.
  EXPECT_EQ(Commands("AT+FDT").size(), static_cast<std::size_t>(c.Finish == 0 ? 2 + c.Rejected : 3));
  EXPECT_EQ(Commands("AT+FKS").size(), c.Finish == 0 ? 0u : 1u);
  if (c.Finish == 0) {
    EXPECT_EQ(Outcomes().front().Pages, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Limit, RejectedPages,
                         ::testing::Values(RejectCase{fcClass2_0, 2, 0}, RejectCase{fcClass2, 3, ecFaxSessionError}),
                         [](const ::testing::TestParamInfo<RejectCase>& info) {
                           return std::string(info.param.Class == fcClass2_0 ? "Class20" : "Class2") + "Rejected" +
                                  std::to_string(info.param.Rejected);
                         });

// The far end hangs up after the first page: the modem's hang-up code is kept and the fax is
// reported as lost in mid-session, not as a bad modem answer.
TEST_F(Class2Test, CallDroppedAfterAPageKeepsTheHangUpCode) {
  AddClass2Modem("ttyFAX0", "100", {"2.0"});
  faxline::TerminalOptions remote = Remote();
  remote.DropAfterPage = 1;
  AddTerminal(remote);
  StartLine();
  TSendFax fax;
  ASSERT_TRUE(Send(fax, fcClass2_0, Pages(3, 160)));
  EXPECT_NE(finishCode_, 0);
  EXPECT_FALSE(Reported(ecFaxBadModemResult));
  EXPECT_GT(fax.Session().HangupCode(), 0);
}

// The owner refuses the call when the sender's identifier arrives: the modem is told to end the
// session and no file is left.
TEST_F(Class2Test, RefusedCallIsEndedAndLeavesNoFile) {
  lineSpeed_ = kReceiveLineSpeed;
  faxline::test::WriteFaxTiff(dir_ / "in.tif", Pages(1, 160), false);
  AddClass2Modem("ttyFAX0", "100", {"2"});
  faxline::TerminalOptions remote = Remote();
  remote.SendFile = dir_ / "in.tif";
  remote.CallNumber = "100";
  AddTerminal(remote);
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  Configure(fax, fcClass2);
  fax.SetDestinationDir(dir_ / "received");
  fax.SetOneFax(true);
  fax.SetExitOnError(true);
  fax.OnFaxAccept = [](TCustomAbstractFax&, bool& accept) { accept = false; };
  StartLine();
  fax.StartReceive();
  ASSERT_TRUE(RunUntilFinished(fax, 120s));
  EXPECT_EQ(finishCode_, ecFileRejected);
  EXPECT_EQ(Commands("AT+FKS"), std::vector<std::string>{"AT+FKS"});
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "received"));
  ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
  EXPECT_NE(Outcomes().front().Result, "ok");
}

// Cancelled in the middle of a page: the run ends at once with the cancel, the modem's
// session is ended, and the modem takes the next fax as if nothing had happened.
TEST_F(Class2Test, CancelInAPageLeavesTheModemReadyForTheNextFax) {
  AddClass2Modem("ttyFAX0", "100", {"2", "2.0"});
  AddClass2Modem("ttyFAX1", "101", {"2", "2.0"});
  AddTerminal(Remote());
  StartLine();
  WriteApf(dir_ / "out.APF", Pages(1, 300), false);
  for (std::size_t m = 0; m < 2; ++m) {
    const TFaxClass faxClass = m == 0 ? fcClass2 : fcClass2_0;
    SCOPED_TRACE(faxClass);
    TComPort& port = Port("ttyFAX" + std::to_string(m));
    for (bool cancel : {true, false}) {
      events_.clear();
      finished_ = false;
      TSendFax fax;
      fax.SetComPort(&port);
      fax.SetFaxClass(faxClass);
      fax.SetStationID("QUILLON TEST");
      fax.SetLineTimeScale(lineSpeed_);
      fax.SetBufferMinimum(4000);
      Attach(fax);
      fax.SetPhoneNumber("200");
      fax.SetFaxFile(dir_ / "out.APF");
      fax.StartTransmit();
      if (cancel) {
        ASSERT_TRUE(RunUntil([&] { return fax.FaxProgress() == fpSendPage || finished_; }, 60s));
        fax.CancelFax();
      }
      ASSERT_TRUE(RunUntilFinished(fax, 60s));
      EXPECT_EQ(finishCode_, cancel ? ecCancelRequested : 0);
    }
  }
}

// Detection drives the modem in its best class: 2.0, then 2, then 1; a modem with no fax class
// fails the run before anything is dialled.
TEST_F(Class2Test, DetectionChoosesTheBestClassOffered) {
  struct Case {
    std::vector<std::string> Offered;
    TFaxClass Chosen;
  };
  const Case cases[] = {{{"1"}, fcClass1}, {{"2"}, fcClass2}, {{"2.0"}, fcClass2_0}, {{"1", "2", "2.0"}, fcClass2_0},
                        {{}, fcUnknown}};
  for (std::size_t i = 0; i < std::size(cases); ++i) AddClass2Modem("ttyFAX" + std::to_string(i), "", cases[i].Offered);
  StartLine();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    TSendFax fax;
    fax.SetComPort(&Port("ttyFAX" + std::to_string(i)));
    fax.SetFaxClass(fcDetect);
    fax.SetLineTimeScale(lineSpeed_);
    Attach(fax);
    finished_ = false;
    // No fax given: the run prepares the modem and ends.
    fax.StartTransmit();
    ASSERT_TRUE(RunUntilFinished(fax, 30s));
    EXPECT_EQ(fax.Session().FaxClass.load(), c.Chosen);
    EXPECT_EQ(finishCode_, c.Chosen == fcUnknown ? ecFaxBadModemResult : 0);
    EXPECT_TRUE(Commands("ATD").empty());
  }
}

}  // namespace

}  // namespace quillon::testing
