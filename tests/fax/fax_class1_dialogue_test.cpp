// Class 1 modem dialogues: the test plays the modem (AT answers, HDLC frames with their frame
// check sequence and DLE ETX as a modem delivers them, page data, CONNECT, NO CARRIER, +FCERROR)
// and checks what the engine sends and how the fax ends. Each dialogue is data.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "fax/fax_protocol.h"
#include "fax/fax_session.h"
#include "faxdoc/apf_file.h"
#include "tests/fax/dialogue_modem.h"
#include "tests/fax/fax_line.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;
using Dialogue = std::vector<Step>;

// The frame check sequence of HDLC (ISO 13239's CRC-16), sent low octet first.
std::string WithFcs(const std::string& frame) {
  std::uint16_t crc = 0xFFFF;
  for (unsigned char b : frame) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1);
  }
  crc = static_cast<std::uint16_t>(~crc);
  return frame + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

// A frame from the far end as the modem hands it over after AT+FRH=3: CONNECT, the octets with
// DLE doubled, DLE ETX, and OK for a good check sequence.
std::string Heard(std::uint8_t fcf, bool final = true, const std::vector<std::uint8_t>& fif = {}) {
  std::string frame{'\xFF', static_cast<char>(final ? 0x13 : 0x03), static_cast<char>(fcf)};
  frame.append(fif.begin(), fif.end());
  std::vector<std::uint8_t> bytes;
  for (char c : WithFcs(frame)) bytes.push_back(static_cast<std::uint8_t>(c));
  return Line("CONNECT") + Stuffed(bytes) + kOk;
}

// A frame the engine sends: its first octets, then the modem's answer once its DLE ETX is in.
Dialogue Sends(std::uint8_t fcf, bool final, const std::string& reply) {
  return {{std::string{'\xFF', static_cast<char>(final ? 0x13 : 0x03), static_cast<char>(fcf)}, ""}, {"\x10\x03", reply}};
}

Dialogue operator+(Dialogue a, const Dialogue& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Page data of a given size with every byte value, DLE among them.
std::vector<std::uint8_t> PageBytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
  return out;
}

std::string Training() { return Line("CONNECT") + Stuffed(std::vector<std::uint8_t>(1728, 0)) + Line("NO CARRIER"); }

std::string Page(const std::vector<std::uint8_t>& data) { return Line("CONNECT") + Stuffed(data) + Line("NO CARRIER"); }

const std::vector<std::uint8_t> kDcs9600 = DcsFif(4, false, false, 0);

// The remote's TSI and DCS at 9600, its training (good), and our CFR.
Dialogue PhaseB() {
  return Dialogue{{"AT+FRH=3\r", Heard(kFcfTsi, false, IdentifierFif("SENDER"))},
                  {"AT+FRH=3\r", Heard(0x83, true, kDcs9600)},
                  {"AT+FRM=96\r", Training()},
                  {"AT+FTH=3\r", Line("CONNECT")}} +
         Sends(kFcfCfr, true, kOk);
}

// From the set-up of receive mode to the first page's carrier: DIS offered, DCS at 9600,
// training good, CFR sent; the engine's AT+FRM for the page is the next step's to answer.
Dialogue AnswerAndTrain() {
  return Dialogue{{kInit, kOk},
                  {"AT+FCLASS=1\r", kOk},
                  {"AT+FCLASS=1\r", kOk},
                  {"AT+FRM=?\r", Line("24,48,72,73,74,96,97,98") + kOk},
                  {"AT+FCLASS=1\r", kOk + Line("RING")},
                  {"ATA\r", Line("CONNECT")}} +
         Sends(kFcfCsi, false, Line("CONNECT")) + Sends(kFcfDis, true, kOk) + PhaseB();
}

// A page, its post-page command, and the engine's MCF.
Dialogue PageConfirmed(const std::vector<std::uint8_t>& data, std::uint8_t command) {
  return Dialogue{{"AT+FRM=96\r", Page(data)}, {"AT+FRH=3\r", Heard(command)}, {"AT+FTH=3\r", Line("CONNECT")}} +
         Sends(kFcfMcf, true, kOk);
}

const Dialogue kDcnAndHangUp = {{"AT+FRH=3\r", Heard(kFcfDcn)}, {"ATH\r", kOk}};

class Class1Dialogue : public FaxLineTest {
 protected:
  void Configure(TCustomAbstractFax& fax) {
    fax.SetComPort(&Port("ttyFAX0"));
    fax.SetFaxClass(fcClass1);
    fax.SetStationID("QUILLON");
    fax.SetDesiredBPS(9600);
    fax.SetLineTimeScale(16);
    Attach(fax);
  }

  // Runs receive mode for one call into `folder` against the dialogue.
  void Receive(TReceiveFax& fax, DialogueModem& modem, const std::string& folder,
               const std::function<void()>& configured = {}) {
    ASSERT_TRUE(modem.Ready());
    std::filesystem::create_directories(folder);
    Configure(fax);
    if (configured) configured();
    fax.SetDestinationDir(folder);
    fax.SetOneFax(true);
    fax.SetExitOnError(true);
    fax.StartReceive();
    ASSERT_TRUE(RunUntilFinished(fax, 30s)) << "steps done: " << modem.StepsDone();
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

// The page data of every page of a received file, in order.
std::vector<std::vector<std::uint8_t>> StoredPages(const std::string& path) {
  ApfReader reader;
  if (reader.Open(path) != 0) return {};
  std::vector<std::vector<std::uint8_t>> pages;
  for (unsigned page = 1; page <= reader.Header().PageCount; ++page) {
    TPageHeaderRec header;
    if (reader.FindPage(page, header) != 0) return {};
    std::vector<std::uint8_t> data;
    std::uint8_t block[4096];
    std::size_t got = 0;
    while (reader.ReadPageData(block, got) == 0 && got > 0) data.insert(data.end(), block, block + got);
    pages.push_back(std::move(data));
  }
  return pages;
}

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

const std::string kMcfSent{'\xFF', '\x13', static_cast<char>(kFcfMcf)};
const std::string kRtnSent{'\xFF', '\x13', static_cast<char>(kFcfRtn)};
const std::string kDcnSent{'\xFF', '\x13', static_cast<char>(kFcfDcn)};

// Every answer a modem may give in one piece (CONNECT, the training or the page, DLE ETX and
// NO CARRIER together) is taken whole, and a sender that did not hear our MCF hears it again:
// a repeated MPS or EOP is confirmed again, and its page stored once.
TEST_F(Class1Dialogue, ALostConfirmationIsGivenAgainAndThePageStoredOnce) {
  const auto first = PageBytes(3000, 1);
  const auto second = PageBytes(2000, 2);
  struct Case {
    const char* name;
    Dialogue afterFirstMcf;
  };
  const Case cases[] = {
      // The sender repeats MPS where the next page was awaited: the modem hears V.21, not a page.
      {"MPS again",
       Dialogue{{"AT+FRM=96\r", Line("+FCERROR")}, {"AT+FRM=96\r", Line("+FCERROR")}, {"AT+FRH=3\r", Heard(kFcfMps)},
                {"AT+FTH=3\r", Line("CONNECT")}} +
           Sends(kFcfMcf, true, kOk) + PageConfirmed(second, kFcfEop) + kDcnAndHangUp},
      // The sender repeats EOP where DCN was awaited.
      {"EOP again",
       PageConfirmed(second, kFcfEop) +
           Dialogue{{"AT+FRH=3\r", Heard(kFcfEop)}, {"AT+FTH=3\r", Line("CONNECT")}} + Sends(kFcfMcf, true, kOk) +
           kDcnAndHangUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    const std::string folder = dir_ / c.name;
    DialogueModem modem(dir_ / "ttyFAX0", AnswerAndTrain() + PageConfirmed(first, kFcfMps) + c.afterFirstMcf);
    TReceiveFax fax;
    Receive(fax, modem, folder);
    EXPECT_EQ(finishCode_, 0);
    EXPECT_EQ(modem.StepsDone(), AnswerAndTrain().size() + PageConfirmed(first, kFcfMps).size() + c.afterFirstMcf.size());
    EXPECT_EQ(Count(modem.Received(), kRtnSent), 0);
    EXPECT_EQ(Count(modem.Received(), kMcfSent), 3);
    EXPECT_EQ(Logged(lfReceiveOk), 1);
    EXPECT_EQ(StoredPages(folder + "/FAX0001.APF"), (std::vector<std::vector<std::uint8_t>>{first, second}));
    EXPECT_EQ(fax.RemoteID(), "SENDER");
  }
}

// A disk that fills on page 2: page 1, confirmed, stays in a valid file; page 2 is never
// confirmed; the sender hears DCN; the owner hears why, with the pages kept.
TEST_F(Class1Dialogue, AWriteFailureKeepsTheConfirmedPagesAndEndsTheCall) {
  const auto first = PageBytes(100000, 3);
  const auto second = PageBytes(100000, 4);
  DialogueModem modem(dir_ / "ttyFAX0",
                      AnswerAndTrain() + PageConfirmed(first, kFcfMps) +
                          Dialogue{{"AT+FRM=96\r", Page(second)}, {"AT+FRH=3\r", Heard(kFcfEop)},
                                   {"AT+FTH=3\r", Line("CONNECT")}} +
                          Sends(kFcfDcn, true, kOk));
  // The file may grow past page 1 but not by page 2: writes past the limit fail with EFBIG.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  limit.rlim_cur = kApfFileHeaderSize + kApfPageHeaderSize + first.size() + 50000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  TReceiveFax fax;
  Receive(fax, modem, dir_ / "in");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(finishCode_, ecDiskFull);
  EXPECT_TRUE(Reported(ecDiskFull));
  EXPECT_EQ(Count(modem.Received(), kMcfSent), 1);
  EXPECT_EQ(Count(modem.Received(), kDcnSent), 1);
  EXPECT_EQ(Logged(lfReceiveFail), 1);
  EXPECT_EQ(fax.PagesReceived(), 1);
  EXPECT_EQ(fax.ReceivedFile(), dir_ / "in/FAX0001.APF");
  EXPECT_EQ(StoredPages(dir_ / "in/FAX0001.APF"), (std::vector<std::vector<std::uint8_t>>{first}));
}

// The end of a call: a DCN that never comes is no reason to leave the line off-hook; EOM is
// another document in the same call, negotiated again, into a file of its own.
TEST_F(Class1Dialogue, TheCallEndsOnTheLineWhateverFollowsTheLastPage) {
  const auto first = PageBytes(1500, 5);
  const auto second = PageBytes(2500, 6);
  struct Case {
    const char* name;
    Dialogue rest;
    std::vector<std::vector<std::vector<std::uint8_t>>> files;
  };
  const Case cases[] = {
      {"no DCN", PageConfirmed(first, kFcfEop) + Dialogue{{"AT+FRH=3\r", ""}, {"ATH\r", kOk}}, {{first}}},
      {"EOM",
       PageConfirmed(first, kFcfEom) + Dialogue{{"AT+FTH=3\r", Line("CONNECT")}} + Sends(kFcfCsi, false, Line("CONNECT")) +
           Sends(kFcfDis, true, kOk) + PhaseB() + PageConfirmed(second, kFcfEop) + kDcnAndHangUp,
       {{first}, {second}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    const std::string folder = dir_ / c.name;
    const Dialogue dialogue = AnswerAndTrain() + c.rest;
    DialogueModem modem(dir_ / "ttyFAX0", dialogue);
    TReceiveFax fax;
    Receive(fax, modem, folder);
    EXPECT_EQ(finishCode_, 0);
    EXPECT_EQ(modem.StepsDone(), dialogue.size());
    EXPECT_EQ(Logged(lfReceiveOk), static_cast<int>(c.files.size()));
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(StoredPages(folder + "/FAX000" + std::to_string(i + 1) + ".APF"), c.files[i]) << "file " << i + 1;
    }
  }
}

// A page whose start the receiver missed (its AT+FRM came late): the receiver listens until the
// page's post-page command comes, answers RTN, and the page comes again after a new training.
TEST_F(Class1Dialogue, AMissedPageIsAskedForAgain) {
  const auto page = PageBytes(2000, 7);
  const Dialogue dialogue = AnswerAndTrain() +
                            Dialogue{{"AT+FRM=96\r", ""}, {"AT+FRH=3\r", ""}, {"AT+FRH=3\r", ""},
                                     {"AT+FRH=3\r", Heard(kFcfEop)}, {"AT+FTH=3\r", Line("CONNECT")}} +
                            Sends(kFcfRtn, true, kOk) +
                            Dialogue{{"AT+FRH=3\r", Heard(0x83, true, kDcs9600)}, {"AT+FRM=96\r", Training()},
                                     {"AT+FTH=3\r", Line("CONNECT")}} +
                            Sends(kFcfCfr, true, kOk) + PageConfirmed(page, kFcfEop) + kDcnAndHangUp;
  DialogueModem modem(dir_ / "ttyFAX0", dialogue);
  TReceiveFax fax;
  Receive(fax, modem, dir_ / "in");
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(modem.StepsDone(), dialogue.size());
  EXPECT_EQ(StoredPages(dir_ / "in/FAX0001.APF"), (std::vector<std::vector<std::uint8_t>>{page}));
}

// Frames garbled (+FCERROR, ERROR for a bad check sequence) are listened for again, a few times;
// a far end that never ends its frames, or a modem that never hears one whole, ends the call.
TEST_F(Class1Dialogue, FramesAreHeardAgainButNotForEver) {
  const auto page = PageBytes(1000, 8);
  Dialogue endless;
  for (int i = 0; i < 30; ++i) endless.push_back({"AT+FRH=3\r", Heard(kFcfTsi, false, IdentifierFif("SENDER"))});
  Dialogue garbled;
  for (int i = 0; i < 30; ++i) garbled.push_back({"AT+FRH=3\r", Line("+FCERROR")});
  Dialogue nothing;
  for (int i = 0; i < 30; ++i) nothing.push_back({"AT+FRH=3\r", kOk});
  const Dialogue setUp = Dialogue{{kInit, kOk},
                                  {"AT+FCLASS=1\r", kOk},
                                  {"AT+FCLASS=1\r", kOk},
                                  {"AT+FRM=?\r", Line("24,48,72,73,74,96,97,98") + kOk},
                                  {"AT+FCLASS=1\r", kOk + Line("RING")},
                                  {"ATA\r", Line("CONNECT")}} +
                         Sends(kFcfCsi, false, Line("CONNECT")) + Sends(kFcfDis, true, kOk);
  struct Case {
    const char* name;
    Dialogue dialogue;
    int finish;
  };
  const Case cases[] = {
      {"carrier error, then the frames",
       setUp + Dialogue{{"AT+FRH=3\r", Line("+FCERROR")}} + PhaseB() + PageConfirmed(page, kFcfEop) + kDcnAndHangUp, 0},
      {"bad check sequence, then the frames",
       setUp + Dialogue{{"AT+FRH=3\r", Line("CONNECT") + "\xFF\x03\x43\x01\x02\x10\x03" + Line("ERROR")}} + PhaseB() +
           PageConfirmed(page, kFcfEop) + kDcnAndHangUp,
       0},
      // A frame spoilt on the line may look like anything, a DCN too: it is not acted on.
      {"spoilt frame that looks like DCN",
       setUp + Dialogue{{"AT+FRH=3\r", Line("CONNECT") + "\xFF\x13\xFB\x55\x66\x10\x03" + Line("ERROR")}} + PhaseB() +
           PageConfirmed(page, kFcfEop) + kDcnAndHangUp,
       0},
      {"frames that never end", setUp + endless, ecFaxSessionError},
      {"carrier errors for ever", setUp + garbled, ecFaxSessionError},
      {"OK and no frame for ever", setUp + nothing, ecFaxSessionError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    TReceiveFax fax;
    Receive(fax, modem, dir_ / c.name);
    EXPECT_EQ(finishCode_, c.finish);
    if (c.finish == 0) {
      EXPECT_EQ(modem.StepsDone(), c.dialogue.size());
      EXPECT_EQ(StoredPages(dir_ / (std::string(c.name) + "/FAX0001.APF")), (std::vector<std::vector<std::uint8_t>>{page}));
    } else {
      EXPECT_LT(modem.StepsDone(), setUp.size() + 12);
    }
  }
}

// Frames other than the ones awaited: one the engine does not know is passed over, a DIS (a
// far end that wants to receive too) gets our DIS again until the tries are spent, a DCN ends
// the call at once.
TEST_F(Class1Dialogue, UnexpectedFramesWhereTheDcsIsAwaited) {
  const auto page = PageBytes(600, 17);
  Dialogue setUp = AnswerAndTrain();
  setUp.resize(setUp.size() - 6);  // up to our DIS
  Dialogue disForEver = setUp;
  for (int i = 0; i < 3; ++i) {
    disForEver = disForEver + Dialogue{{"AT+FRH=3\r", Heard(kFcfDis, true, DisFif(4))}, {"AT\r", kOk}, {"AT+FTH=3\r", Line("CONNECT")}} +
                 Sends(kFcfCsi, false, Line("CONNECT")) + Sends(kFcfDis, true, kOk);
  }
  struct Case {
    const char* name;
    Dialogue dialogue;
    int finish;
  };
  const Case cases[] = {
      {"an unknown frame first",
       setUp + Dialogue{{"AT+FRH=3\r", Heard(0x23, false, {1, 2, 3})}} + PhaseB() + PageConfirmed(page, kFcfEop) + kDcnAndHangUp, 0},
      {"DIS for ever", disForEver, ecTimeout},
      {"DCN", setUp + Dialogue{{"AT+FRH=3\r", Heard(kFcfDcn)}}, ecCancelRequested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    TReceiveFax fax;
    Receive(fax, modem, dir_ / c.name);
    EXPECT_EQ(finishCode_, c.finish);
    EXPECT_EQ(modem.StepsDone(), c.dialogue.size());
    EXPECT_EQ(std::filesystem::exists(dir_ / (std::string(c.name) + "/FAX0001.APF")), c.finish == 0);
  }
}

// A modem that leaves the page with a result line instead of DLE ETX ends the page at once,
// with what the line says; the page confirmed before it stays.
TEST_F(Class1Dialogue, ModemTextInPageDataEndsThePage) {
  const auto first = PageBytes(1500, 9);
  const auto cut = PageBytes(700, 10);
  std::string data;
  for (std::uint8_t b : cut) data += static_cast<char>(b);
  struct Case {
    const char* name;
    std::string text;
    int finish;
  };
  const Case cases[] = {
      {"no carrier", "NO CARRIER", ecFaxNoCarrier},
      {"error", "ERROR", ecFaxBadModemResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    const Dialogue dialogue =
        AnswerAndTrain() + PageConfirmed(first, kFcfMps) + Dialogue{{"AT+FRM=96\r", Line("CONNECT") + data + Line(c.text)}};
    DialogueModem modem(dir_ / "ttyFAX0", dialogue);
    TReceiveFax fax;
    Receive(fax, modem, dir_ / c.name);
    EXPECT_EQ(finishCode_, c.finish);
    EXPECT_EQ(modem.Unmatched().find("AT+F"), std::string::npos);
    EXPECT_EQ(Logged(lfReceiveFail), 1);
    EXPECT_EQ(fax.PagesReceived(), 1);
    EXPECT_EQ(StoredPages(dir_ / (std::string(c.name) + "/FAX0001.APF")), (std::vector<std::vector<std::uint8_t>>{first}));
  }
}

// A modem that cannot be set up for receiving is an error with its reason, before any call is
// answered, and so is a folder that cannot take the faxes.
TEST_F(Class1Dialogue, AFailedPreparationIsAnError) {
  const std::string missing = dir_ / "missing";
  std::filesystem::create_directories(dir_ / "in");
  struct Case {
    const char* name;
    Dialogue dialogue;
    std::string folder;
    int finish;
  };
  const Case cases[] = {
      {"init refused", {{kInit, Line("ERROR")}}, dir_ / "in", ecFaxInitError},
      {"silent modem", {{kInit, kOk}, {"AT+FCLASS=1\r", ""}}, dir_ / "in", ecTimeout},
      {"speed query refused",
       {{kInit, kOk}, {"AT+FCLASS=1\r", kOk}, {"AT+FCLASS=1\r", kOk}, {"AT+FRM=?\r", Line("ERROR")}},
       dir_ / "in",
       ecFaxInitError},
      {"speed query never ended",
       {{kInit, kOk}, {"AT+FCLASS=1\r", kOk}, {"AT+FCLASS=1\r", kOk}, {"AT+FRM=?\r", ""}},
       dir_ / "in",
       ecTimeout},
      {"missing folder", {}, missing, ecFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    ASSERT_TRUE(modem.Ready());
    TReceiveFax fax;
    Configure(fax);
    fax.SetDestinationDir(c.folder);
    fax.SetOneFax(true);
    fax.StartReceive();
    ASSERT_TRUE(RunUntilFinished(fax, 20s));
    EXPECT_EQ(finishCode_, c.finish);
    EXPECT_TRUE(Reported(c.finish));
    EXPECT_EQ(modem.StepsDone(), c.dialogue.size());
    EXPECT_EQ(modem.Unmatched().find("AT"), std::string::npos) << modem.Unmatched();
  }
}

// The received file keeps its whole name in a folder with a long path, and is written through
// the descriptor it was made with: a link put in its place between pages leads nowhere.
TEST_F(Class1Dialogue, TheReceivedFileIsTheOneThatWasMade) {
  const auto first = PageBytes(1200, 11);
  const auto second = PageBytes(900, 12);
  const std::string base = dir_.Path();
  ASSERT_LT(base.size(), 200u);
  const std::string folder = base + "/" + std::string(250 - base.size() - 1, 'd');
  const std::string victim = dir_ / "victim";
  std::ofstream(victim) << "another file's first bytes, which must stay as they are";
  const Dialogue dialogue = AnswerAndTrain() + PageConfirmed(first, kFcfMps) + PageConfirmed(second, kFcfEop) + kDcnAndHangUp;
  DialogueModem modem(dir_ / "ttyFAX0", dialogue);
  TReceiveFax fax;
  bool swapped = false;
  Receive(fax, modem, folder, [&] {
    auto record = fax.OnFaxStatus;
    fax.OnFaxStatus = [&, record](TCustomAbstractFax& f, bool first, bool last) {
      record(f, first, last);
      // Once page 1 is confirmed: the file is moved away, and a link to another file takes
      // its name.
      const std::string made = folder + "/FAX0001.APF";
      if (!swapped && fax.PagesReceived() == 1 && std::filesystem::exists(made)) {
        swapped = true;
        std::filesystem::rename(made, folder + "/moved.APF");
        std::filesystem::create_symlink(victim, made);
      }
    };
  });
  EXPECT_EQ(finishCode_, 0);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(modem.StepsDone(), dialogue.size());
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "another file's first bytes, which must stay as they are");
  EXPECT_EQ(StoredPages(folder + "/moved.APF"), (std::vector<std::vector<std::uint8_t>>{first, second}));
}

// A page longer than any page is cut, so it is not confirmed: the sender hears RTN, and no
// file is left with a page that is not whole.
TEST_F(Class1Dialogue, APageCutAtTheSizeLimitIsNotConfirmed) {
  const auto huge = PageBytes(static_cast<std::size_t>(kMaxReceivedPageBytes) + 4096, 13);
  const Dialogue dialogue = AnswerAndTrain() +
                            Dialogue{{"AT+FRM=96\r", Page(huge)}, {"AT+FRH=3\r", Heard(kFcfEop)},
                                     {"AT+FTH=3\r", Line("CONNECT")}} +
                            Sends(kFcfRtn, true, kOk) + Dialogue{{"AT+FRH=3\r", Heard(kFcfDcn)}};
  DialogueModem modem(dir_ / "ttyFAX0", dialogue);
  TReceiveFax fax;
  Receive(fax, modem, dir_ / "in");
  EXPECT_EQ(modem.StepsDone(), dialogue.size());
  EXPECT_EQ(Count(modem.Received(), kMcfSent), 0);
  EXPECT_EQ(Logged(lfReceiveOk), 0);
  EXPECT_EQ(fax.PagesReceived(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "in/FAX0001.APF"));
}

// A call rings while the modem is being set up (the RING before the answer to the set-up
// command): it is answered once the modem is ready.
TEST_F(Class1Dialogue, ARingDuringTheSetUpIsAnswered) {
  const auto page = PageBytes(800, 14);
  Dialogue dialogue = AnswerAndTrain() + PageConfirmed(page, kFcfEop) + kDcnAndHangUp;
  dialogue[4].Reply = Line("RING") + kOk;
  DialogueModem modem(dir_ / "ttyFAX0", dialogue);
  TReceiveFax fax;
  Receive(fax, modem, dir_ / "in");
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(modem.StepsDone(), dialogue.size());
  EXPECT_EQ(StoredPages(dir_ / "in/FAX0001.APF"), (std::vector<std::vector<std::uint8_t>>{page}));
}

// A cancel is taken in every phase of a call, and a modem that goes away in the middle of one
// ends it with an error; neither leaves the engine waiting.
TEST_F(Class1Dialogue, ACancelOrAVanishedModemEndsTheCallInAnyPhase) {
  const auto page = PageBytes(800, 15);
  std::string endless = Line("CONNECT");
  for (std::uint8_t b : PageBytes(4000, 16)) endless += static_cast<char>(b == 0x10 ? 0 : b);
  const Dialogue setUp = AnswerAndTrain();
  Dialogue idle(setUp.begin(), setUp.begin() + 5);
  idle.back().Reply = kOk;
  struct Case {
    const char* name;
    Dialogue dialogue;
    bool vanish;
  };
  const Case cases[] = {
      {"waiting for a ring", idle, false},
      {"answering", Dialogue(setUp.begin(), setUp.begin() + 5) + Dialogue{{"ATA\r", ""}}, false},
      {"training", setUp + Dialogue{{"AT+FRM=96\r", ""}}, false},
      {"in a page", setUp + Dialogue{{"AT+FRM=96\r", endless}}, false},
      {"waiting for DCN", setUp + PageConfirmed(page, kFcfEop) + Dialogue{{"AT+FRH=3\r", ""}}, false},
      {"modem gone at the answer", Dialogue(setUp.begin(), setUp.begin() + 5) + Dialogue{{"ATA\r", "", true}}, true},
      {"modem gone in a page", setUp + Dialogue{{"AT+FRM=96\r", endless, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    ASSERT_TRUE(modem.Ready());
    std::filesystem::create_directories(dir_ / c.name);
    TReceiveFax fax;
    Configure(fax);
    fax.SetDestinationDir(dir_ / c.name);
    fax.SetOneFax(true);
    // Noticing a modem gone while idle is another matter: here the failed call ends the run.
    fax.SetExitOnError(c.vanish);
    fax.StartReceive();
    ASSERT_TRUE(RunUntil([&] { return modem.StepsDone() == c.dialogue.size() || finished_; }, 20s));
    if (!c.vanish) {
      EXPECT_FALSE(finished_);
      fax.CancelFax();
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntilFinished(fax, 20s));
    EXPECT_NE(finishCode_, 0);
    if (!c.vanish) {
      EXPECT_EQ(finishCode_, ecCancelRequested);
      // The hang-up's own pauses, at the line's speed, and no more.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
  }
}

// A training check the modem never ends, or ends spoilt at the lowest speed, is a training
// failure, reported as one; never a call that ends without an error.
TEST_F(Class1Dialogue, ATrainingThatFailsIsReported) {
  Dialogue setUp = AnswerAndTrain();
  setUp.resize(setUp.size() - 5);  // up to the TSI
  std::string endless = Line("CONNECT") + std::string(3000, '\0');
  std::string spoilt = Line("CONNECT") + std::string(1000, '\xFF') + "\x10\x03" + Line("NO CARRIER");
  const std::vector<std::uint8_t> dcs2400 = DcsFif(1, false, false, 0);
  struct Case {
    const char* name;
    Dialogue dialogue;
  };
  const Case cases[] = {
      {"never ends", setUp + Dialogue{{"AT+FRH=3\r", Heard(0x83, true, kDcs9600)}, {"AT+FRM=96\r", endless}}},
      {"spoilt at 2400",
       setUp + Dialogue{{"AT+FRH=3\r", Heard(0x83, true, dcs2400)}, {"AT+FRM=24\r", spoilt}, {"AT+FTH=3\r", Line("CONNECT")}} +
           Sends(kFcfFtt, true, kOk)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    TReceiveFax fax;
    Receive(fax, modem, dir_ / c.name);
    EXPECT_EQ(finishCode_, ecFaxTrainError);
    EXPECT_TRUE(Reported(ecFaxTrainError));
  }
}

// ---------------------------------------------------------------------------------------------
// Sending.

// TSI, DCS and the training, taken by the modem.
Dialogue SendDcsAndTraining() {
  return Dialogue{{"AT+FTH=3\r", Line("CONNECT")}} + Sends(kFcfTsi, false, Line("CONNECT")) + Sends(0x83, true, kOk) +
         Dialogue{{"AT+FTM=96\r", Line("CONNECT")}, {"\x10\x03", kOk}};
}

// DCS and the training again, after an answer that asks for them.
Dialogue Retrain(const std::string& modulation = "96") {
  return Dialogue{{"AT+FTH=3\r", Line("CONNECT")}} + Sends(0x83, true, kOk) +
         Dialogue{{"AT+FTM=" + modulation + "\r", Line("CONNECT")}, {"\x10\x03", kOk}};
}

// From the set-up to the first page's carrier: the far end offers 9600 and fine resolution, we
// send TSI, DCS and the training, it answers CFR.
Dialogue DialAndTrain() {
  return Dialogue{{kInit, kOk},
                  {"AT+FCLASS=1\r", kOk},
                  {"AT+FTM=?\r", Line("24,48,72,73,74,96,97,98") + kOk},
                  {"AT+FCLASS=1\r", kOk},
                  {"ATDT200\r", Heard(kFcfCsi, false, IdentifierFif("REMOTE"))},
                  {"AT+FRH=3\r", Heard(kFcfDis, true, DisFif(4))}} +
         SendDcsAndTraining();
}

// A page's carrier, its data and the post-page message (MPS or EOP), answered as given.
Dialogue SentPage(std::uint8_t command, const std::string& answer, const std::string& modulation = "96") {
  return Dialogue{{"AT+FTM=" + modulation + "\r", Line("CONNECT") + "\x11"}, {"\x10\x03", kOk}, {"AT+FTH=3\r", Line("CONNECT")}} +
         Sends(command, true, kOk) + Dialogue{{"AT+FRH=3\r", answer}};
}

const Dialogue kDcnSentAndHangUp =
    Dialogue{{"AT+FTH=3\r", Line("CONNECT")}} + Sends(kFcfDcn, true, kOk) + Dialogue{{"ATH\r", kOk}};

// Page data of a file as it goes out, with DLE doubled: a test's modem takes DLE ETX as the
// page's end, so the pages it is given must not hold that pair.
bool HoldsPageEnd(const std::string& path) {
  std::string sent;
  for (const auto& page : StoredPages(path)) {
    for (std::uint8_t b : page) {
      sent += static_cast<char>(b);
      if (b == 0x10) sent += static_cast<char>(b);
    }
  }
  return Count(sent, "\x10\x03") > 0;
}

class Class1SendDialogue : public Class1Dialogue {
 protected:
  void Send(TSendFax& fax, DialogueModem& modem, const std::string& file, const std::function<void()>& configured = {}) {
    ASSERT_TRUE(modem.Ready());
    Configure(fax);
    if (configured) configured();
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(file);
    fax.SetDialAttempts(1);
    fax.StartTransmit();
    ASSERT_TRUE(RunUntilFinished(fax, 30s)) << "steps done: " << modem.StepsDone();
  }
};

// A fax whose pages change resolution is delivered and recorded as delivered (the change is
// told, not counted as the outcome), and "Sending EOP" is shown only where EOP is sent.
TEST_F(Class1SendDialogue, ADeliveredFaxIsRecordedAsDelivered) {
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  WriteApf(dir_ / "fine.APF", {TextPage(80)}, true);
  ASSERT_EQ(AppendApfFile(dir_ / "out.APF", dir_ / "fine.APF"), 0);
  ASSERT_FALSE(HoldsPageEnd(dir_ / "out.APF"));
  const Dialogue dialogue =
      DialAndTrain() + Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}} + SentPage(kFcfMps, Heard(kFcfMcf)) +
      // The modem refuses the first try of the post-page message: it is tried again.
      Dialogue{{"AT+FTM=96\r", Line("CONNECT") + "\x11"}, {"\x10\x03", kOk}, {"AT+FTH=3\r", Line("ERROR")}} +
      Dialogue{{"AT+FTH=3\r", Line("CONNECT")}} + Sends(kFcfEop, true, kOk) + Dialogue{{"AT+FRH=3\r", Heard(kFcfMcf)}} +
      kDcnSentAndHangUp;
  DialogueModem modem(dir_ / "ttyFAX0", dialogue);
  TSendFax fax;
  std::vector<int> eopShownAtPage;
  Send(fax, modem, dir_ / "out.APF", [&] {
    auto record = fax.OnFaxStatus;
    fax.OnFaxStatus = [&, record](TCustomAbstractFax& f, bool first, bool last) {
      record(f, first, last);
      if (f.FaxProgress() == fpSendPageStatus) eopShownAtPage.push_back(f.CurrentPage());
    };
  });
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(modem.StepsDone(), dialogue.size());
  EXPECT_TRUE(Reported(ecFaxMixedResolution));
  EXPECT_EQ(Logged(lfTransmitOk), 1);
  EXPECT_EQ(Logged(lfTransmitFail), 0);
  EXPECT_FALSE(eopShownAtPage.empty());
  for (int page : eopShownAtPage) EXPECT_EQ(page, 2);
}

// A frame spoilt on the line right after the dial is listened for again, not taken for a modem
// failure.
TEST_F(Class1SendDialogue, ASpoiltFrameAfterTheDialIsHeardAgain) {
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  ASSERT_FALSE(HoldsPageEnd(dir_ / "out.APF"));
  Dialogue dialogue = DialAndTrain() + Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}} + SentPage(kFcfEop, Heard(kFcfMcf)) +
                      kDcnSentAndHangUp;
  dialogue[4].Reply = Line("CONNECT") + "\xFF\x03\x40\x20\x20\x10\x03" + Line("ERROR");
  DialogueModem modem(dir_ / "ttyFAX0", dialogue);
  TSendFax fax;
  Send(fax, modem, dir_ / "out.APF");
  EXPECT_EQ(finishCode_, 0);
  EXPECT_EQ(modem.StepsDone(), dialogue.size());
}

// A far end that will not take the training (RTN, or the DIS again, for ever) is given three
// tries and the call ends with the training failure; a sender's tries of the training and of
// the post-page message are counted apart.
TEST_F(Class1SendDialogue, TrainingAndPostPageTriesAreBoundedAndApart) {
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  ASSERT_FALSE(HoldsPageEnd(dir_ / "out.APF"));
  Dialogue refused = DialAndTrain();
  for (int i = 0; i < 10; ++i) refused = refused + Dialogue{{"AT+FRH=3\r", Heard(kFcfRtn)}} + Retrain();
  // Page 1 needs two tries of its post-page message and is then refused (RTN); the training
  // after it, a speed lower, needs three tries; then the page goes through.
  const Dialogue retried =
      DialAndTrain() + Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}} + SentPage(kFcfEop, "") +
      Dialogue{{"AT+FTH=3\r", Line("CONNECT")}} + Sends(kFcfEop, true, kOk) + Dialogue{{"AT+FRH=3\r", Heard(kFcfRtn)}} +
      Retrain("72") + Dialogue{{"AT+FRH=3\r", ""}} + Retrain("72") + Dialogue{{"AT+FRH=3\r", ""}} + Retrain("72") +
      Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}} + SentPage(kFcfEop, Heard(kFcfMcf), "72") +
      kDcnSentAndHangUp;
  struct Case {
    const char* name;
    Dialogue dialogue;
    int finish;
  };
  const Case cases[] = {
      {"training refused for ever", refused, ecFaxTrainError},
      {"tries counted apart", retried, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    TSendFax fax;
    Send(fax, modem, dir_ / "out.APF");
    EXPECT_EQ(finishCode_, c.finish);
    if (c.finish == 0) {
      EXPECT_EQ(modem.StepsDone(), c.dialogue.size());
    } else {
      EXPECT_LT(modem.StepsDone(), DialAndTrain().size() + 4 * (1 + Retrain().size()));
    }
  }
}

// ERROR or NO CARRIER to a command, or a modem that answers OK to everything, ends the fax with
// the error the answer means, without waiting out a time-out.
TEST_F(Class1SendDialogue, ModemAnswersEndTheFaxWithTheirError) {
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  WriteApf(dir_ / "long.APF", {PhotoPage(2000)}, false);
  const Dialogue setUp = {{kInit, kOk}, {"AT+FCLASS=1\r", kOk}, {"AT+FTM=?\r", Line("24,48,72,96") + kOk}, {"AT+FCLASS=1\r", kOk}};
  Dialogue okForEver = setUp + Dialogue{{"ATDT200\r", kOk}};
  for (int i = 0; i < 20; ++i) okForEver.push_back({"AT+FRH=3\r", kOk});
  const Dialogue answered = setUp + Dialogue{{"ATDT200\r", Heard(kFcfCsi, false, IdentifierFif("REMOTE"))},
                                             {"AT+FRH=3\r", Heard(kFcfDis, true, DisFif(4))}};
  struct Case {
    const char* name;
    Dialogue dialogue;
    int finish;
  };
  const Case cases[] = {
      {"NO CARRIER to the dial", setUp + Dialogue{{"ATDT200\r", Line("NO CARRIER")}}, ecFaxNoCarrier},
      {"BUSY", setUp + Dialogue{{"ATDT200\r", Line("BUSY")}}, ecFaxBusy},
      {"OK to everything", okForEver, ecFaxSessionError},
      {"ERROR to AT+FTH", answered + Dialogue{{"AT+FTH=3\r", Line("ERROR")}}, ecFaxBadModemResult},
      {"NO CARRIER in a long page", DialAndTrain() + Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}, {"AT+FTM=96\r", Line("CONNECT") + "\x11"},
                                                     {"\x80\xB2\x59", Line("NO CARRIER")}},
       ecFaxNoCarrier},
      {"NO CARRIER after a short page", DialAndTrain() + Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}, {"AT+FTM=96\r", Line("CONNECT") + "\x11"},
                                                          {"\x10\x03", Line("NO CARRIER")}},
       ecFaxNoCarrier},
      {"ERROR to AT+FTM", answered + Dialogue{{"AT+FTH=3\r", Line("CONNECT")}} + Sends(kFcfTsi, false, Line("CONNECT")) +
                              Sends(0x83, true, kOk) + Dialogue{{"AT+FTM=96\r", Line("ERROR")}},
       ecFaxBadModemResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    TSendFax fax;
    const bool longPage = std::string(c.name).find("long") != std::string::npos;
    const auto start = std::chrono::steady_clock::now();
    Send(fax, modem, dir_ / (longPage ? "long.APF" : "out.APF"), [&] { fax.SetAbortNoConnect(true); });
    // At once: the line's 10 s time-out is 0.6 s here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(finishCode_, c.finish);
    EXPECT_TRUE(Reported(c.finish));
    EXPECT_EQ(Logged(lfTransmitOk), 0);
    if (c.dialogue.back().Reply != kOk) {
      EXPECT_EQ(modem.StepsDone(), c.dialogue.size());
    } else {
      EXPECT_LT(modem.StepsDone(), setUp.size() + 10);
    }
  }
}

// A cancel is taken in every phase of a send; a modem that goes away ends it with an error.
TEST_F(Class1SendDialogue, ACancelOrAVanishedModemEndsTheSendInAnyPhase) {
  WriteApf(dir_ / "out.APF", {BlankPage(40)}, false);
  const Dialogue dial = {{kInit, kOk}, {"AT+FCLASS=1\r", kOk}, {"AT+FTM=?\r", Line("24,48,72,96") + kOk}, {"AT+FCLASS=1\r", kOk}};
  struct Case {
    const char* name;
    Dialogue dialogue;
    bool vanish = false;
  };
  const Case cases[] = {
      {"dialling", dial + Dialogue{{"ATDT200\r", ""}}},
      {"awaiting CFR", DialAndTrain() + Dialogue{{"AT+FRH=3\r", ""}}},
      {"awaiting the page's answer", DialAndTrain() + Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}} + SentPage(kFcfEop, "")},
      {"modem gone while dialling", dial + Dialogue{{"ATDT200\r", "", true}}, true},
      {"modem gone at the page", DialAndTrain() + Dialogue{{"AT+FRH=3\r", Heard(kFcfCfr)}, {"AT+FTM=96\r", Line("CONNECT"), true}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    finished_ = false;
    DialogueModem modem(dir_ / "ttyFAX0", c.dialogue);
    ASSERT_TRUE(modem.Ready());
    TSendFax fax;
    Configure(fax);
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(dir_ / "out.APF");
    fax.StartTransmit();
    ASSERT_TRUE(RunUntil([&] { return modem.StepsDone() == c.dialogue.size() || finished_; }, 20s));
    if (!c.vanish) {
      EXPECT_FALSE(finished_);
      fax.CancelFax();
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntilFinished(fax, 20s));
    EXPECT_NE(finishCode_, 0);
    if (!c.vanish) {
      EXPECT_EQ(finishCode_, ecCancelRequested);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    EXPECT_EQ(Logged(lfTransmitFail), 1);
  }
}

}  // namespace

}  // namespace quillon::testing
