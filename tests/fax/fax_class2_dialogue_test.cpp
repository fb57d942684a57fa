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

  bool Reported(int code) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const SeenEvent& e) { return e.What == "error" && e.Code == code; });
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
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(dir_ / "out.APF");
    fax.StartTransmit();
    ASSERT_TRUE(RunUntilFinished(fax, 30s));
    EXPECT_EQ(modem.StepsDone(), 9u);
    EXPECT_EQ(finishCode_, c.finish);
    EXPECT_FALSE(Reported(ecFaxBadModemResult));
    EXPECT_EQ(fax.Session().HangupCode(), c.hangUp);
    EXPECT_EQ(Logged(c.finish == 0 ? lfTransmitOk : lfTransmitFail), 1);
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
  Configure(fax, fcClass2);
  fax.SetDestinationDir(dir_ / "received");
  fax.SetOneFax(true);
  fax.SetExitOnError(true);
  fax.StartReceive();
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
  Configure(fax, fcClass2_0);
  fax.SetDestinationDir(dir_ / "received");
  fax.SetOneFax(true);
  fax.SetExitOnError(true);
  fax.StartReceive();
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

}  // namespace

}  // namespace quillon::testing
