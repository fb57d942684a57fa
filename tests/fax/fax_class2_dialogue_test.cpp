// Class 2 and 2.0 modem dialogues that no standard modem on the simulated line gives at will: a
// modem that gives up after a page, a page it reports spoilt, an operator-call end of page, a
// modem that cannot say its classes. Each dialogue is data: what the program must send, and
// what the modem answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "fax/fax_session.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/t4_coder.h"
#include "faxdoc/t4_tables.h"
#include "tests/fax/dialogue_modem.h"
#include "tests/fax/fax_line.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;

// A page's rows coded as T.4, in line order.
std::vector<std::uint8_t> Coded(const Raster& page) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> line(MaxCodedLineBytes(page.Width));
  const std::size_t stride = static_cast<std::size_t>(page.Width / 8);
  for (int y = 0; y < page.Height; ++y) {
    const std::size_t n = T4EncodeApfLine(page.Bits.data() + static_cast<std::size_t>(y) * stride, page.Width, line.data());
    out.insert(out.end(), line.begin(), line.begin() + static_cast<long>(n));
  }
  return out;
}

std::vector<std::uint8_t> Reversed(std::vector<std::uint8_t> data) {
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(t4::ReverseBits(b, 8));
  return data;
}

class Class2Dialogue : public FaxLineTest {
 protected:
  void Configure(TCustomAbstractFax& fax, TFaxClass faxClass) {
    fax.SetComPort(&Port("ttyFAX0"));
    fax.SetFaxClass(faxClass);
    fax.SetStationID("QUILLON");
    fax.SetDesiredBPS(14400);
    fax.SetLineTimeScale(16);
    Attach(fax);
  }

  // Starts a receiver for one call, failing on the first error, that keeps its files in `folder`.
  void ReceiveOneCall(TReceiveFax& fax, TFaxClass faxClass, const std::string& folder, int lineScale = 16) {
    Configure(fax, faxClass);
    fax.SetLineTimeScale(lineScale);
    fax.SetDestinationDir(folder);
    fax.SetOneFax(true);
    fax.SetExitOnError(true);
    fax.StartReceive();
  }

  bool Reported(int code) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const SeenEvent& e) { return e.What == "error" && e.Code == code; });
  }
  bool SawStatus(int status) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const SeenEvent& e) { return e.What == "status" && e.Status == status; });
  }
  int Logged(TFaxLogCode code) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [&](const SeenEvent& e) { return e.What == "log" && e.Code == code; }));
  }
};

// A Class 2.0 modem that ends the call after the page: the page the far end confirmed last is
// delivered; one it never confirmed is a failure at the page's end, never "bad response".
TEST_F(Class2Dialogue, ErrorAfterTheLastPageSent) {
  struct Case {
    const char* name;
    std::string afterPage;
    int finish;
    int hangUp;
  };
  const Case cases[] = {
      {"unconfirmed", Line("+FHS:52") + "\r\nERROR\r\n", ecFaxPageError, 52},
      {"confirmed", Line("+FPS:1") + Line("+FHS:A0") + "\r\nERROR\r\n", 0, 100},
      {"no status", "\r\nERROR\r\n", ecFaxPageError, 0},
      // The modem hangs up and says OK, or says OK alone: no page status, no delivery.
      {"hang-up, then OK", Line("+FHS:52") + kOk, ecFaxPageError, 52},
      {"OK alone", kOk, ecFaxPageError, 0},
  };
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0",
                        {{kInit, kOk},
                         {"AT+FCLASS=2.0\r", kOk},
                         {"AT+FLI=\"QUILLON\"\r", kOk},
                         {"AT+FLO=2\r", kOk},
                         {"AT+FNR=1,1,1,0\r", kOk},
                         {"AT+FIS=0,5,0,2,0,0,0,0\r", kOk},
                         {"ATDT200\r", Line("+FCO") + Line("+FCI:\"REMOTE\"") + Line("+FIS:1,5,0,2,0,0,0,0") + kOk},
                         {"AT+FDT\r", Line("+FCS:0,5,0,2,0,0,0,0") + Line("CONNECT")},
                         {"\x10.", c.afterPage}});
    ASSERT_TRUE(modem.Ready());
    TSendFax fax;
    Configure(fax, fcClass2_0);
    // Dialled as the modem needs it: the separators people write are dropped.
    fax.SetPhoneNumber("(2) 0-0");
    fax.SetFaxFile(dir_ / "out.APF");
    fax.StartTransmit();
    ASSERT_TRUE(RunUntilFinished(fax, 30s));
    EXPECT_EQ(modem.StepsDone(), 9u);
    EXPECT_EQ(finishCode_, c.finish);
    EXPECT_FALSE(Reported(ecFaxBadModemResult));
    EXPECT_EQ(fax.Session().HangupCode(), c.hangUp);
    EXPECT_EQ(Logged(c.finish == 0 ? lfTransmitOk : lfTransmitFail), 1);
    EXPECT_EQ(Logged(lfTransmitOk), c.finish == 0 ? 1 : 0);
    EXPECT_EQ(SawStatus(fpPageOK), c.finish == 0);
    EXPECT_EQ(fax.RemoteID(), "REMOTE");
  }
}

// Received Class 2 pages: stored in line order, whichever order the modem gives them in, each
// with its own header; a page the modem reports spoilt, or gives up on with ERROR, leaves the
// file as it was, and the call goes on.
TEST_F(Class2Dialogue, ReceivedPagesKeptOnlyWhenAccepted) {
  const std::vector<std::uint8_t> first = Coded(TextPage(80));
  const std::vector<std::uint8_t> spoilt = Coded(PhotoPage(40));
  const std::vector<std::uint8_t> abandoned = Coded(BlankPage(20));
  const std::vector<std::uint8_t> last = Coded(PhotoPage(80));
  const std::string connect = Line("CONNECT");
  DialogueModem modem(dir_ / "ttyFAX0",
                      {{kInit, kOk},
                       {"AT+FCLASS=2\r", kOk},
                       {"AT+FCR=1\r", kOk},
                       {"AT+FLID=\"QUILLON\"\r", kOk},
                       {"AT+FAA=0\r", kOk},
                       {"AT+FCLASS=2\r", kOk},
                       {"AT+FDCC=1,5,0,2,0,0,0,0\r", kOk + Line("RING")},
                       {"ATA\r", Line("+FCON") + Line("+FTSI:\"  SENDER \"") + Line("+FDCS:1,5,0,2,0,0,0,0") + kOk},
                       {"AT+FDR\r", Line("+FCFR") + connect},
                       // An operator call asked for after a page (PRI-MPS): the next page is a page.
                       {"\x12", Stuffed(Reversed(first)) + Line("+FPTS:1,200,0,0") + Line("+FET:3") + kOk},
                       // A modem that reports the session after CONNECT: the report is no page data.
                       {"AT+FDR\r", connect + Line("+FDCS:1,5,0,2,0,0,0,0")},
                       {"\x12", Stuffed(Reversed(spoilt)) + Line("+FPTS:2,200,50,10") + Line("+FET:0") + kOk},
                       {"AT+FDR\r", connect},
                       {"\x12", Stuffed(Reversed(abandoned)) + "\r\nERROR\r\n"},
                       {"AT+FDR\r", connect + Line("+FDCS:1,5,0,2,0,0,0,0")},
                       // From a modem that keeps the line's bit order, as the later standard has it.
                       {"\x12", Stuffed(last) + Line("+FPTS:1,200,0,0") + Line("+FET:2") + kOk},
                       {"AT+FDR\r", Line("+FHNG:0") + kOk}});
  ASSERT_TRUE(modem.Ready());
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  ReceiveOneCall(fax, fcClass2, dir_ / "received");
  ASSERT_TRUE(RunUntilFinished(fax, 30s));
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(modem.StepsDone(), 17u);
  EXPECT_EQ(fax.RemoteID(), "SENDER");
  EXPECT_EQ(Logged(lfReceiveOk), 1);

  ApfReader reader;
  ASSERT_EQ(reader.Open(dir_ / "received/FAX0001.APF"), 0);
  ASSERT_EQ(reader.Header().PageCount, 2u);
  const std::vector<std::uint8_t>* expected[] = {&first, &last};
  for (unsigned page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    TPageHeaderRec header;
    ASSERT_EQ(reader.FindPage(page, header), 0);
    EXPECT_TRUE(header.HighRes());
    std::vector<std::uint8_t> data;
    std::uint8_t block[4096];
    std::size_t got = 0;
    while (reader.ReadPageData(block, got) == 0 && got > 0) data.insert(data.end(), block, block + got);
    EXPECT_EQ(data, *expected[page - 1]);
  }
}

// A sender that ends a document and starts another in the same call (EOM): each document is a
// file of its own, logged as received when it is complete.
TEST_F(Class2Dialogue, EachDocumentOfACallIsAFileOfItsOwn) {
  const std::vector<std::uint8_t> first = Coded(TextPage(40));
  const std::vector<std::uint8_t> second = Coded(PhotoPage(40));
  const std::string connect = Line("CONNECT");
  DialogueModem modem(dir_ / "ttyFAX0",
                      {{kInit, kOk},
                       {"AT+FCLASS=2.0\r", kOk},
                       {"AT+FCR=1\r", kOk},
                       {"AT+FLI=\"QUILLON\"\r", kOk},
                       {"AT+FAA=0\r", kOk},
                       {"AT+FCLASS=2.0\r", kOk},
                       {"AT+FCC=1,5,0,2,0,0,0,0\r", kOk},
                       {"AT+FLO=2\r", kOk},
                       {"AT+FNR=1,1,1,0\r", kOk + Line("RING")},
                       {"ATA\r", Line("+FCO") + Line("+FTI:\"SENDER\"") + Line("+FCS:0,3,0,2,0,0,0,0") + kOk},
                       {"AT+FDR\r", connect},
                       {"\x12", Stuffed(first) + Line("+FPS:1,40,0,0,0") + Line("+FET:1") + kOk},
                       {"AT+FDR\r", connect},
                       {"\x12", Stuffed(second) + Line("+FPS:1,40,0,0,0") + Line("+FET:2") + kOk},
                       {"AT+FDR\r", Line("+FHS:00") + kOk}});
  ASSERT_TRUE(modem.Ready());
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  ReceiveOneCall(fax, fcClass2_0, dir_ / "received");
  ASSERT_TRUE(RunUntilFinished(fax, 30s));
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(modem.StepsDone(), 15u);
  EXPECT_EQ(Logged(lfReceiveStart), 2);
  EXPECT_EQ(Logged(lfReceiveOk), 2);
  const std::vector<std::uint8_t>* expected[] = {&first, &second};
  for (int file = 1; file <= 2; ++file) {
    SCOPED_TRACE(file);
    ApfReader reader;
    ASSERT_EQ(reader.Open(dir_ / ("received/FAX000" + std::to_string(file) + ".APF")), 0);
    ASSERT_EQ(reader.Header().PageCount, 1u);
    TPageHeaderRec header;
    ASSERT_EQ(reader.FindPage(1, header), 0);
    EXPECT_FALSE(header.HighRes());
    std::vector<std::uint8_t> data;
    std::uint8_t block[4096];
    std::size_t got = 0;
    while (reader.ReadPageData(block, got) == 0 && got > 0) data.insert(data.end(), block, block + got);
    EXPECT_EQ(data, *expected[file - 1]);
  }
}

// A modem that answers ERROR when asked for its classes has none the engine can drive: the
// run fails before anything is dialled.
TEST_F(Class2Dialogue, ClassQueryAnsweredWithErrorFailsBeforeDialling) {
  DialogueModem modem(dir_ / "ttyFAX0", {{kInit, kOk}, {"AT+FCLASS=?\r", "\r\nERROR\r\n"}});
  ASSERT_TRUE(modem.Ready());
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  TSendFax fax;
  Configure(fax, fcDetect);
  fax.SetPhoneNumber("200");
  fax.SetFaxFile(dir_ / "out.APF");
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 30s));
  EXPECT_EQ(finishCode_, ecFaxBadModemResult);
  EXPECT_EQ(fax.Session().FaxClass.load(), fcUnknown);
  EXPECT_EQ(modem.Received().find("ATD"), std::string::npos);
}


std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// The start of a Class 2 receive through ATA, for the dialogues below.
std::vector<Step> Class2Answer(const std::string& afterAta) {
  return {{kInit, kOk},
          {"AT+FCLASS=2\r", kOk},
          {"AT+FCR=1\r", kOk},
          {"AT+FLID=\"QUILLON\"\r", kOk},
          {"AT+FAA=0\r", kOk},
          {"AT+FCLASS=2\r", kOk},
          {"AT+FDCC=1,5,0,2,0,0,0,0\r", kOk + Line("RING")},
          {"ATA\r", afterAta}};
}

// A sender that gives no identifier: the owner is still asked before the first page, and a
// refusal ends the call before any page is taken.
TEST_F(Class2Dialogue, ACallWithoutIdentifierIsStillOffered) {
  const std::vector<std::uint8_t> page = Coded(TextPage(40));
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    events_.clear();
    finished_ = false;
    const TempDir folder;
    std::vector<Step> steps = Class2Answer(Line("+FCON") + Line("+FDCS:0,5,0,2,0,0,0,0") + kOk);
    if (accept) {
      steps.push_back({"AT+FDR\r", Line("CONNECT")});
      steps.push_back({"\x12", Stuffed(Reversed(page)) + Line("+FPTS:1") + Line("+FET:2") + kOk});
      steps.push_back({"AT+FDR\r", Line("+FHNG:0") + kOk});
    } else {
      steps.push_back({"AT+FK", kOk});
    }
    DialogueModem modem(dir_ / "ttyFAX0", steps);
    ASSERT_TRUE(modem.Ready());
    TReceiveFax fax;
    int asked = 0;
    fax.OnFaxAccept = [&](TCustomAbstractFax&, bool& take) {
      ++asked;
      take = accept;
    };
    ReceiveOneCall(fax, fcClass2, folder.Path());
    ASSERT_TRUE(RunUntilFinished(fax, 30s));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(modem.StepsDone(), steps.size());
    if (accept) {
      EXPECT_EQ(finishCode_, 0);
      EXPECT_EQ(Logged(lfReceiveStart), 1);
      EXPECT_EQ(Logged(lfReceiveOk), 1);
      EXPECT_EQ(fax.PagesReceived(), 1);
      EXPECT_EQ(Files(folder.Path()).size(), 1u);
    } else {
      EXPECT_EQ(finishCode_, ecFileRejected);
      EXPECT_EQ(Logged(lfReceiveSkip), 1);
      EXPECT_EQ(Logged(lfReceiveStart), 0);
      EXPECT_EQ(modem.Received().find("AT+FDR"), std::string::npos);
      EXPECT_TRUE(Files(folder.Path()).empty());
    }
  }
}

// A document whose every page the modem refused is no document: no file, no "received", and
// the call's outcome is a failure.
TEST_F(Class2Dialogue, ADocumentOfRefusedPagesIsAFailure) {
  const std::vector<std::uint8_t> page = Coded(TextPage(40));
  std::vector<Step> steps = Class2Answer(Line("+FCON") + Line("+FTSI:\"SENDER\"") + Line("+FDCS:0,5,0,2,0,0,0,0") + kOk);
  steps.push_back({"AT+FDR\r", Line("CONNECT")});
  steps.push_back({"\x12", Stuffed(Reversed(page)) + Line("+FPTS:2") + Line("+FET:2") + kOk});
  steps.push_back({"AT+FDR\r", Line("+FHNG:0") + kOk});
  DialogueModem modem(dir_ / "ttyFAX0", steps);
  ASSERT_TRUE(modem.Ready());
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  ReceiveOneCall(fax, fcClass2, dir_ / "received");
  ASSERT_TRUE(RunUntilFinished(fax, 30s));
  EXPECT_EQ(modem.StepsDone(), steps.size());
  EXPECT_EQ(finishCode_, ecFaxPageError);
  EXPECT_EQ(Logged(lfReceiveOk), 0);
  EXPECT_EQ(Logged(lfReceiveFail), 1);
  EXPECT_EQ(fax.PagesReceived(), 0);
  EXPECT_TRUE(Files(dir_ / "received").empty());
}

// Modems that never stop talking: each exchange ends within its bounds however often the
// modem answers, and the call with it.
TEST_F(Class2Dialogue, AModemThatNeverStopsTalkingIsLeft) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool sender;
    TFaxClass faxClass;
    std::vector<Step> steps;
    std::size_t stepsDone;  // at least: how far the dialogue went on after the flood
    int finish;             // 0: any failure
  };
  const std::string ring = Line("RING");
  const Case cases[] = {
      // OK to every command, ATD and AT+FRH=3 too: listening that hears no frame has a count.
      {"OK to everything", true, fcClass1, {{"\r", kOk, false, 0ms, 0, true}}, 0, ecFaxSessionError},
      // A speed query answered line by line and never with OK.
      {"speed list without end", true, fcClass1,
       {{kInit, kOk}, {"AT+FCLASS=1\r", kOk}, {"AT+FTM=?\r", Line("24,48"), false, 50ms, 4000},
        {"AT+FCLASS=1\r", kOk}, {"ATDT200\r", Line("NO CARRIER")}},
       4, 0},
      // Rings after the answer, one every 50 ms: each would extend the wait for the call.
      {"rings after the answer", false, fcClass2, [&] {
         std::vector<Step> steps = Class2Answer(ring);
         steps.back().Every = 50ms;
         steps.back().Times = 4000;
         return steps;
       }(), 8, ecTimeout},
      // Page data that does not end (the slowest case: the page's bytes are all read).
      {"page without end", false, fcClass2, [&] {
         std::vector<Step> steps = Class2Answer(Line("+FCON") + Line("+FTSI:\"S\"") + Line("+FDCS:0,5,0,2,0,0,0,0") + kOk);
         steps.push_back({"AT+FDR\r", Line("CONNECT")});
         steps.push_back({"\x12", std::string(65536, '\0'), false, 1ms, 2000});
         return steps;
       }(), 10, ecFaxPageError},
  };
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.steps);
    ASSERT_TRUE(modem.Ready());
    const auto start = Clock::now();
    std::unique_ptr<TCustomAbstractFax> fax;
    if (c.sender) {
      auto send = std::make_unique<TSendFax>();
      Configure(*send, c.faxClass);
      send->SetLineTimeScale(4);
      send->SetDialAttempts(1);
      send->SetPhoneNumber("200");
      send->SetFaxFile(dir_ / "out.APF");
      send->SetExitOnError(true);
      send->StartTransmit();
      fax = std::move(send);
    } else {
      auto receive = std::make_unique<TReceiveFax>();
      // Slower than the others: a page's data may pause for a second on a loaded machine, and only the
      // page's own limits are to end it here.
      ReceiveOneCall(*receive, c.faxClass, dir_.Path(), 4);
      fax = std::move(receive);
    }
    // The floods above last over 200 s; the bounds end each call far sooner.
    ASSERT_TRUE(RunUntilFinished(*fax, 150s));
    EXPECT_LT(Clock::now() - start, 100s);
    EXPECT_GE(modem.StepsDone(), c.stepsDone);
    if (c.finish != 0) {
      EXPECT_EQ(finishCode_, c.finish);
    }
    EXPECT_NE(finishCode_, 0);
    fax.reset();
  }
}

// A stop asked for while the modem is being prepared (here a modem that never answers) is
// taken at once, not after the preparation's time-outs.
TEST_F(Class2Dialogue, AStopDuringPreparationIsTakenAtOnce) {
  DialogueModem modem(dir_ / "ttyFAX0", {{kInit, kOk}});
  ASSERT_TRUE(modem.Ready());
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  TSendFax fax;
  Configure(fax, fcClass1);
  fax.SetLineTimeScale(1);
  fax.SetPhoneNumber("200");
  fax.SetFaxFile(dir_ / "out.APF");
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    // The stop comes once the preparation has begun: the modem has answered its first command.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (modem.StepsDone() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    fax.CancelFax();
  });
  fax.StartTransmit();
  stopper.join();
  ASSERT_TRUE(RunUntilFinished(fax, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(finishCode_, ecCancelRequested);
  EXPECT_EQ(modem.Received().find("ATD"), std::string::npos);
}

}  // namespace

}  // namespace quillon::testing
