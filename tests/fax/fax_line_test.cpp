// Faxes sent and received across the simulated line, with a standard fax terminal at the other
// end: every page must arrive as exactly the raster that left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fax/fax_session.h"
#include "tests/fax/fax_line.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;

// Terminal places Quillon's modem and a remote terminal on the line. Configure sets up a component
// on that modem at the fixture's line speed.
class SendReceiveTest : public FaxLineTest {
 protected:
  // Quillon's modem "100" and a terminal "200".
  faxline::RemoteTerminal& Terminal(int maxRate, std::string sendFile = {}, bool fine = true) {
    // Uses the same link name that Configure's Port call opens.
    AddModem("ttyFAX0", "100");
    faxline::TerminalOptions options;
    options.Number = "200";
    options.Ident = "+1 555 0200";
    options.MaxRate = maxRate;
    options.Resolutions = faxline::kResolutionStandard | (fine ? faxline::kResolutionFine : 0);
    // Giving a file makes the terminal call Quillon's number 100 and send it. Without one, it
    // waits to be called.
    if (!sendFile.empty()) {
      options.SendFile = sendFile;
      options.CallNumber = "100";
    }
    return AddTerminal(options);
  }

  // The time scale must equal lineSpeed_, so it must be set after any change to lineSpeed_.
  void Configure(TCustomAbstractFax& fax, int bps) {
    fax.SetComPort(&Port("ttyFAX0"));
    fax.SetFaxClass(fcClass1);
    fax.SetStationID("QUILLON TEST");
    fax.SetDesiredBPS(bps);
    fax.SetLineTimeScale(lineSpeed_);
    Attach(fax);
  }
};

// The events' order as the application sees it, all on its own thread.
std::vector<std::string> Milestones(const std::vector<SeenEvent>& events) {
  // Drops status events with code 0 unless progress is fpFinished, which becomes "status
  // finished", and drops repeats that come one after another. For example, status 1, status 0
  // while sending, status 0 finished and status 0 finished give "status 1" and "status finished".
  std::vector<std::string> out;
  for (const SeenEvent& e : events) {
    EXPECT_TRUE(e.UiThread) << e.What;
    if (e.What == "status" && e.Code == 0 && e.Status != fpFinished) continue;
    std::string text = e.What + " " + std::to_string(e.Code);
    if (e.What == "status" && e.Code == 0) text = "status finished";
    if (out.empty() || out.back() != text) out.push_back(text);
  }
  return out;
}

// Resizing keeps the first count pages of text, photo and blank. A count of 1 gives the text page
// alone.
std::vector<Raster> Pages(int count, int height) {
  std::vector<Raster> pages{TextPage(height), PhotoPage(height), BlankPage(height)};
  pages.resize(static_cast<std::size_t>(count));
  return pages;
}

struct CallCase {
  bool send;
  int bps;
  bool fine;
  int pages;
};

// For example, {true, 9600, true, 3} is named "Send9600Fine3Pages".
std::string Name(const ::testing::TestParamInfo<CallCase>& info) {
  const CallCase& c = info.param;
  return std::string(c.send ? "Send" : "Receive") + std::to_string(c.bps) + (c.fine ? "Fine" : "Normal") +
         std::to_string(c.pages) + "Pages";
}

class CallTable : public SendReceiveTest, public ::testing::WithParamInterface<CallCase> {};

// Fine pages are 300 rows and normal pages are 160.
TEST_P(CallTable, PagesArriveExactly) {
  const CallCase& c = GetParam();
  const std::vector<Raster> pages = Pages(c.pages, c.fine ? 300 : 160);
  if (c.send) {
    Terminal(c.bps);
    StartLine();
    WriteApf(dir_ / "out.APF", pages, c.fine);
    TSendFax fax;
    Configure(fax, c.bps);
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(dir_ / "out.APF");
    // Sixteen times real time drains a thousand bytes faster than the port is looked at.
    fax.SetBufferMinimum(4000);
    fax.StartTransmit();
    ASSERT_TRUE(RunUntilFinished(fax, 120s));
    EXPECT_EQ(finishCode_, 0);
    // The terminal's outcome may come after the component's finish, so it is waited for
    // separately.
    ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
    const faxline::CallOutcome outcome = Outcomes().front();
    EXPECT_EQ(outcome.Result, "ok") << FormatOutcome(outcome);
    EXPECT_EQ(outcome.Pages, c.pages);
    EXPECT_EQ(outcome.Rate, c.bps);
    // Trailing spaces are cut from the remote ID before comparing.
    EXPECT_EQ(outcome.RemoteId.substr(0, outcome.RemoteId.find_last_not_of(" ") + 1), "QUILLON TEST");
    EXPECT_EQ(fax.RemoteID(), "+1 555 0200");
    const std::vector<Raster> got = faxline::test::ReadTiffPages(outcome.File);
    ASSERT_EQ(got.size(), pages.size());
    // Pages the terminal stored are matched starting at row 8.
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 8)) << "page " << i + 1;
    EXPECT_EQ(Milestones(events_), (std::vector<std::string>{"status 1", "log 1", "log 2", "status finished",
                                                              "status 2", "finish 0"}));
  } else {
    // Must come before Terminal, whose AddModem makes the line at this speed.
    lineSpeed_ = kReceiveLineSpeed;
    faxline::test::WriteFaxTiff(dir_ / "in.tif", pages, c.fine);
    Terminal(c.bps, dir_ / "in.tif", c.fine);
    std::filesystem::create_directories(dir_ / "received");
    TReceiveFax fax;
    Configure(fax, c.bps);
    fax.SetDestinationDir(dir_ / "received");
    fax.SetOneFax(true);
    fax.SetExitOnError(true);
    StartLine();
    fax.StartReceive();
    ASSERT_TRUE(RunUntilFinished(fax, 120s));
    EXPECT_EQ(finishCode_, 0) << (Outcomes().empty() ? std::string("no outcome") : FormatOutcome(Outcomes().front()));
    // A page lost on the line is asked for again, and the sender may train down for it.
    EXPECT_LE(fax.SessionBPS(), c.bps);
    EXPECT_GT(fax.SessionBPS(), 0);
    EXPECT_EQ(fax.RemoteID(), "+1 555 0200");
    // The first fax received into the directory gets this name.
    const std::string file = dir_ / "received/FAX0001.APF";
    EXPECT_EQ(fax.ReceivedFile(), file);
    const std::vector<Raster> got = ReadApf(file);
    ASSERT_EQ(got.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 0)) << "page " << i + 1;
    // One fax and done: no last status report before the finish.
    EXPECT_EQ(Milestones(events_), (std::vector<std::string>{"status 1", "log 4", "log 5", "finish 0"}));
  }
}

// Twelve cases, six sending and six receiving, covering each rate from 2400 to 14400 once in each
// direction.
INSTANTIATE_TEST_SUITE_P(Calls, CallTable,
                         ::testing::Values(CallCase{true, 2400, false, 1}, CallCase{true, 4800, true, 1},
                                           CallCase{true, 7200, false, 3}, CallCase{true, 9600, true, 3},
                                           CallCase{true, 12000, false, 3}, CallCase{true, 14400, true, 3},
                                           CallCase{false, 2400, true, 1}, CallCase{false, 4800, false, 3},
                                           CallCase{false, 7200, true, 1}, CallCase{false, 9600, false, 3},
                                           CallCase{false, 12000, true, 3}, CallCase{false, 14400, false, 3}),
                         Name);

// Quillon calls Quillon: two virtual modems, a sender and a receiver on one message loop.
TEST_F(SendReceiveTest, QuillonSendsToQuillon) {
  // Both modems are added before StartLine. Only the sender goes through Attach, so events_ and
  // finished_ follow the sender, and the receiver reports through its own flags.
  lineSpeed_ = kReceiveLineSpeed;
  AddModem("ttyFAX0", "100");
  AddModem("ttyFAX1", "101");
  StartLine();
  const std::vector<Raster> pages = Pages(3, 300);
  WriteApf(dir_ / "out.APF", pages, true);
  std::filesystem::create_directories(dir_ / "received");

  TReceiveFax receiver;
  receiver.SetComPort(&Port("ttyFAX1"));
  receiver.SetFaxClass(fcClass1);
  receiver.SetStationID("RECEIVER");
  receiver.SetDesiredBPS(14400);
  receiver.SetLineTimeScale(lineSpeed_);
  receiver.SetDestinationDir(dir_ / "received");
  receiver.SetOneFax(true);
  receiver.SetExitOnError(true);
  if (std::getenv("QUILLON_FAX_TRACE")) {
    receiver.SetStateTrace([](const std::string& text) { std::fprintf(stderr, "  receiver: %s\n", text.c_str()); });
  }
  bool received = false;
  int receiveCode = -1;
  receiver.OnFaxFinish = [&](TCustomAbstractFax&, int code) {
    received = true;
    receiveCode = code;
  };
  receiver.StartReceive();

  TSendFax sender;
  Configure(sender, 14400);
  sender.SetBufferMinimum(4000);
  sender.SetPhoneNumber("101");
  sender.SetFaxFile(dir_ / "out.APF");
  sender.StartTransmit();
  // Waits for both ends to finish.
  ASSERT_TRUE(RunUntil([&] { return received && finished_; }, 120s));
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(receiveCode, 0);
  EXPECT_EQ(sender.RemoteID(), "RECEIVER");
  EXPECT_EQ(receiver.RemoteID(), "QUILLON TEST");
  const std::vector<Raster> got = ReadApf(dir_ / "received/FAX0001.APF");
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 8)) << "page " << i + 1;
}

}  // namespace

}  // namespace quillon::testing
