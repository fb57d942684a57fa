// The Class 1 facts the engine builds its frames from, against T.30's tables.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "errors/errors.h"
#include "fax/fax_class2_protocol.h"
#include "fax/fax_components.h"
#include "fax/fax_protocol.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Builds a local-modem speed table with entries 1 to upTo set and everything above left false;
// index 0 is never set. For example, Local(4) marks indices 1 to 4 only.
std::array<bool, kMaxSpeedIndex + 1> Local(int upTo) {
  std::array<bool, kMaxSpeedIndex + 1> local{};
  for (int i = 1; i <= upTo; ++i) local[static_cast<std::size_t>(i)] = true;
  return local;
}

// Each case builds a four-octet DIS FIF and reads it with ReadDis. ChooseSpeed then combines the
// local table, the remote's speeds and the desired bit rate. The cases show the result capped by
// the desired rate, by what the remote offers, and, with localUpTo 4, by our own modem.
TEST(FaxProtocol, SpeedChosenFromTheRemoteDisAndTheDesiredSpeed) {
  struct Case {
    std::uint8_t octet2;
    int localUpTo;
    int desired;
    int index;
  };
  const Case cases[] = {
      {0x2C, 6, 9600, 4},    // V.27 ter, V.29 and V.17 offered; 9600 wanted
      {0x2C, 6, 14400, 6},   // V.17's top speed
      {0x2C, 6, 12000, 5},   // V.17 brings 12000 too
      {0x0C, 6, 14400, 4},   // V.29 at most
      {0x08, 6, 14400, 2},   // V.27 ter only
      {0x00, 6, 14400, 2},   // the fall-back mode: 2400, with 4800 assumed
      {0x2C, 4, 14400, 4},   // our modem stops at 9600
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.octet2);
    // Only the second octet differs between cases, so it alone decides the remote's offered speeds
    // here.
    const std::uint8_t fif[] = {0x00, c.octet2, 0xF9, 0x00};
    const DisCaps caps = ReadDis(fif, sizeof fif);
    // ChooseSpeed answers with an index into the speed table, not a bit rate, so it is compared
    // with the index column.
    EXPECT_EQ(ChooseSpeed(Local(c.localUpTo), caps.Speeds, c.desired), c.index);
  }
}

// For every index from 1 to kMaxSpeedIndex, at both resolutions, a DCS built by DcsFif must read
// back through ReadDcs with the same index, the modulation kFaxSpeeds holds for it, and the same
// fine flag.
TEST(FaxProtocol, DcsNamesTheSpeedAsT30DoesAndReadsBack) {
  for (int index = 1; index <= kMaxSpeedIndex; ++index) {
    SCOPED_TRACE(index);
    for (bool fine : {false, true}) {
      const std::vector<std::uint8_t> dcs = DcsFif(index, fine, false, 4);
      const DcsParams p = ReadDcs(dcs.data(), dcs.size());
      EXPECT_EQ(p.Index, index);
      EXPECT_EQ(p.Modulation, kFaxSpeeds[static_cast<std::size_t>(index)].Modulation);
      EXPECT_EQ(p.Fine, fine);
      // With the scan code read back from DcsFif's fourth argument of 4, the minimum row length at
      // 9600 is 24 bytes at normal resolution and 12 at fine: exactly half.
      EXPECT_EQ(MinimumRowBytes(p.ScanCode, fine, 9600), fine ? 12 : 24);
    }
  }
  // 9600 at normal resolution, as a receiver offering everything would be asked.
  EXPECT_EQ(DcsFif(4, false, false, 0)[1], 0x06);
  // V.17 at 7200 and 9600 is listened for with V.17's own codes, short-trained for pages.
  const std::uint8_t v17[] = {0x00, 0x24, 0x88, 0x00};
  EXPECT_EQ(ReadDcs(v17, sizeof v17).Modulation, "97");
  // PageModulation maps the modulation used for the training check onto the one used for page
  // data. The V.17 codes step up by one, while "96" passes through unchanged.
  EXPECT_EQ(PageModulation("97"), "98");
  EXPECT_EQ(PageModulation("145"), "146");
  EXPECT_EQ(PageModulation("96"), "96");
}

TEST(FaxProtocol, FallBackSkipsSpeedsTheRemoteLacks) {
  const std::uint8_t fif[] = {0x00, 0x04, 0xF9, 0x00};  // 9600 without 7200
  const DisCaps caps = ReadDis(fif, sizeof fif);
  // From index 4 the fall-back skips index 3, which the remote lacks, and lands on 2. From index 1
  // there is nothing lower, so LowerSpeed returns 0.
  EXPECT_EQ(LowerSpeed(Local(6), caps.Speeds, 4), 2);
  EXPECT_EQ(LowerSpeed(Local(6), caps.Speeds, 1), 0);
}

// IdentifierFif reverses the text and left-pads it to 20 octets, so "12345" becomes 15 spaces
// followed by "54321"; IdentifierFromFif undoes both steps.
TEST(FaxProtocol, IdentifiersAreReversedPaddedAndMadeSafe) {
  const std::vector<std::uint8_t> fif = IdentifierFif("12345");
  ASSERT_EQ(fif.size(), 20u);
  EXPECT_EQ(std::string(fif.begin(), fif.end()), std::string(15, ' ') + "54321");
  EXPECT_EQ(IdentifierFromFif(fif.data(), fif.size()), "12345");
  const std::uint8_t hostile[] = {'/', '.', '.', 0x07, 0xE9, 'A', '\n'};
  EXPECT_EQ(IdentifierFromFif(hostile, sizeof hostile), "?A??../");
}

TEST(FaxProtocol, TrainingCheckAndItsLength) {
  // The check length is proportional to the rate. 1728 bytes at 9600 is 0.18 bytes per bit/s, and
  // 14400 gives 2592 and 12000 gives 2160 by the same ratio.
  EXPECT_EQ(TcfLength(9600), 1728);
  EXPECT_EQ(TcfLength(14400), 2592);
  EXPECT_EQ(TcfLength(12000), 2160);
  // With a first argument of 100, a second argument of 9 passes and 10 fails. A check of zero
  // length never passes.
  EXPECT_TRUE(TrainingGood(100, 9));
  EXPECT_FALSE(TrainingGood(100, 10));
  EXPECT_FALSE(TrainingGood(0, 0));
}

TEST(FaxProtocol, ModemListsAndClassLists) {
  std::array<bool, kMaxSpeedIndex + 1> local = Local(2);
  // The modem's list contains codes up to 98, yet the table read from it is exactly Local(4):
  // indices 1 to 4 are set and none above.
  EXPECT_TRUE(ReadModulationList("3,24,48,72,73,74,96,97,98", local));
  EXPECT_EQ(local, Local(4));
  struct Case {
    const char* answer;
    bool c1, c2, c20;
  };
  // The cases cover a bare list, a "+FCLASS:" prefix and parentheses. "0,1,2.0" sets Class2_0 but
  // not Class2, so "2.0" is never taken as "2".
  const Case cases[] = {{"0,1,2", true, true, false}, {"+FCLASS: 0,1,2,2.0", true, true, true},
                        {"0,1,2.0", true, false, true}, {"2.0", false, false, true}, {"(0,1)", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const ClassSupport s = ReadClassList(c.answer);
    EXPECT_EQ(s.Class1, c.c1);
    EXPECT_EQ(s.Class2, c.c2);
    EXPECT_EQ(s.Class2_0, c.c20);
  }
}

// Class2Commands is indexed by C2 keys, and the same key yields a different string for each class.
// The hang-up keyword differs as well.
TEST(Class2Protocol, CommandTablesOfBothClasses) {
  const Class2Commands c2(fcClass2);
  const Class2Commands c20(fcClass2_0);
  EXPECT_EQ(c2[C2::ClassSelect], "AT+FCLASS=2");
  EXPECT_EQ(c20[C2::ClassSelect], "AT+FCLASS=2.0");
  EXPECT_EQ(c2[C2::ModemCapabilities], "AT+FDCC");
  EXPECT_EQ(c20[C2::Query1], "AT+FMI?");
  EXPECT_EQ(c2[C2::PageStatusReport], "+FPTS");
  EXPECT_EQ(c20[C2::CalledIdReport], "+FCI");
  EXPECT_EQ(c2.HangUpKeyword(), "FHNG");
  EXPECT_EQ(c20.HangUpKeyword(), "FHS");
  // Reports are found anywhere in a line, but not inside a longer report name.
  EXPECT_TRUE(c20.Reports("+FCS:0,5,0,2,0,0,0,0", C2::SessionReport));
  // Reports matches a whole report name: "+FCS" is not found inside "+FCSI". "+FCON" counts as a
  // connect report only in class 2.
  EXPECT_FALSE(c20.Reports("+FCSI:\"X\"", C2::SessionReport));
  EXPECT_FALSE(c20.Reports("+FCON", C2::ConnectReport));
  EXPECT_TRUE(c2.Reports("+FCON", C2::ConnectReport));
  EXPECT_TRUE(c20.ReportsHangUp("+FHS:00"));
  // Each class accepts only its own hang-up keyword.
  EXPECT_FALSE(c20.ReportsHangUp("+FHNG:0"));

  // Comparing the two lines: the first bool sets field 1 (1 or 0), the rate sets field 2 (9600
  // gives 3, 14400 gives 5), the second bool sets field 3, and the last bool sets field 6. Class 2
  // uses AT+FDIS and class 2.0 uses AT+FIS.
  EXPECT_EQ(SenderParameters(c2, true, false, 9600, false), "AT+FDIS=1,3,0,2,0,0,0,0");
  EXPECT_EQ(SenderParameters(c20, false, true, 14400, true), "AT+FIS=0,5,1,2,0,1,0,0");
  EXPECT_EQ(ReceiverParameters(c2, 2400, false), "AT+FDCC=1,0,0,2,0,0,0,0");
  EXPECT_EQ(ReceiverParameters(c20, 12000, false), "AT+FCC=1,4,0,2,0,0,0,0");
  EXPECT_EQ(Class2RateCode(7200), '2');
  // 19200, a rate the other lines never use, yields '3', the same code as 9600.
  EXPECT_EQ(Class2RateCode(19200), '3');
  // The quotes and carriage return are dropped from the station ID and the space is kept, so "A
  // \"B\"\r" becomes "A B" inside a single pair of quotes.
  EXPECT_EQ(LocalIdCommand(c20, "A \"B\"\r"), "AT+FLI=\"A B\"");
}

TEST(Class2Protocol, ParameterReportsReadRobustly) {
  struct Case {
    const char* report;
    int bps;
    bool fine, wide, offersWide, ecm;
    int scan, fields;
  };
  // Fields counts the values read. Any field that is missing keeps its default: 9600, normal
  // resolution, not wide, no ECM, scan code 0. For example, "+FDCS:1,4" reads 2 fields and gives
  // 12000 at fine resolution with the rest at defaults.
  const Case cases[] = {
      {"+FDCS: 1,5,0,2,0,0,0,0", 14400, true, false, false, false, 0, 8},
      {"+FCS:0,3,1,2,0,1,0,7", 9600, false, true, true, true, 7, 8},
      {"+FIS:1,5,2,2,1,0,0,0", 14400, true, false, true, false, 0, 8},  // up to 2432 wide
      {"+FCS:03,01,00,02,00,02,00,0A", 4800, true, false, false, true, 0, 8},  // hexadecimal, scan code out of range
      {"+FDCS:1,4", 12000, true, false, false, false, 0, 2},  // short: the rest keeps its defaults
      {"+FDCS:", 9600, false, false, false, false, 0, 0},
      {"+FDCS", 9600, false, false, false, false, 0, 0},
      {"+FCS:x,9,,,", 9600, false, false, false, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const Class2Parameters p = ReadClass2Parameters(c.report);
    EXPECT_EQ(p.Bps(), c.bps);
    EXPECT_EQ(p.Fine(), c.fine);
    EXPECT_EQ(p.SessionWide(), c.wide);
    EXPECT_EQ(p.OffersWide(), c.offersWide);
    EXPECT_EQ(p.Ecm(), c.ecm);
    EXPECT_EQ(p.ScanCode(), c.scan);
    EXPECT_EQ(p.Fields, c.fields);
  }
}

TEST(Class2Protocol, IdentifiersPageStatusEndOfPageAndHangUp) {
  // ReadClass2Identifier trims spaces after the colon and inside the quotes, turns non-printable
  // bytes into '?', and keeps at most 20 characters. A report with no colon gives an empty string.
  EXPECT_EQ(ReadClass2Identifier("+FCSI:   \"  +49 30 1234 \""), "+49 30 1234");
  EXPECT_EQ(ReadClass2Identifier("+FTI: \"FAX (555)\""), "FAX (555)");
  EXPECT_EQ(ReadClass2Identifier("+FTSI:\"O\x07K\xE9\""), "O?K?");
  EXPECT_EQ(ReadClass2Identifier("+FCI:\"123456789012345678901234\""), "12345678901234567890");
  EXPECT_EQ(ReadClass2Identifier("+FCI"), "");

  struct Status {
    char code;
    SenderPageResult sender;
    bool receiver;
  };
  // The sender and receiver read the same status code differently. '5' interrupts the sender yet
  // the receiver keeps the page, while '2' asks for a resend and the receiver drops the page. '\0'
  // and unknown codes fail on both sides.
  for (const Status& s : {Status{'1', SenderPageResult::Accepted, true}, Status{'2', SenderPageResult::Resend, false},
                          Status{'3', SenderPageResult::Accepted, true}, Status{'4', SenderPageResult::Interrupted, false},
                          Status{'5', SenderPageResult::Interrupted, true}, Status{'\0', SenderPageResult::Failed, false},
                          Status{'9', SenderPageResult::Failed, false}}) {
    SCOPED_TRACE(static_cast<int>(s.code));
    EXPECT_EQ(SenderPageStatus(s.code), s.sender);
    EXPECT_EQ(ReceiverPageAccepted(s.code), s.receiver);
  }
  // PageStatusCode takes the first character after the colon and any spaces; without a colon it
  // yields '\0', which the table above treats as a failure.
  EXPECT_EQ(PageStatusCode("+FPTS:1,2200,0,0"), '1');
  EXPECT_EQ(PageStatusCode("+FPS: 2"), '2');
  EXPECT_EQ(PageStatusCode("+FPS"), '\0');

  // The procedure-interrupt forms are the same three messages; nothing is taken as headerless.
  const std::pair<const char*, PageDisposition> fets[] = {
      {"+FET:0", pdSameFile}, {"+FET:1", pdNewFile},  {"+FET: 2", pdEndOfDocument}, {"+FET:3", pdSameFile},
      {"+FET:4", pdNewFile},  {"+FET:5", pdEndOfDocument}, {"+FET:9", pdSameFile}, {"+FET", pdSameFile}};
  // An unknown code such as 9, or no value at all, falls back to pdSameFile.
  for (const auto& [report, disposition] : fets) EXPECT_EQ(FetDisposition(report), disposition) << report;

  EXPECT_EQ(ReadHangUpCode("+FHNG:0", false), 0);
  EXPECT_EQ(ReadHangUpCode("+FHNG: 100", false), 100);
  // In the class 2.0 form, "A0" reads as 100 while "52" reads as 52, so the value is not taken as
  // plain hexadecimal. An empty value gives -1.
  EXPECT_EQ(ReadHangUpCode("+FHS:A0", true), 100);
  EXPECT_EQ(ReadHangUpCode("+FHS:52", true), 52);
  EXPECT_EQ(ReadHangUpCode("+FHS:", true), -1);
  // Only the first three digits are read, so 1234 gives 123.
  EXPECT_EQ(ReadHangUpCode("+FHNG:1234", false), 123);
  EXPECT_EQ(SenderHangUpError(11), ecFaxNoCarrier);
  EXPECT_EQ(SenderHangUpError(21), ecFaxBadMachine);
  EXPECT_EQ(SenderHangUpError(27), ecFaxTrainError);
  EXPECT_EQ(SenderHangUpError(43), ecFaxSessionError);
  EXPECT_EQ(SenderHangUpError(54), ecFaxPageError);
  EXPECT_EQ(SenderHangUpError(2), ecCancelRequested);
}

// Mode 1 numbers files FAX0001 upward and skips any name already taken, even by a folder. Once
// 0001 to 9999 are all taken, it goes on to a five-digit number rather than wrapping round.
TEST(ReceivedFileNames, NeverTakeANameThatExists) {
  testing::TempDir dir;
  auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
  touch("FAX0001.APF");
  touch("FAX0002.APF");
  std::filesystem::create_directory(dir / "FAX0003.APF");  // a folder takes the name too
  EXPECT_EQ(NextReceiveFileName(dir.Path(), 1, "APF"), dir / "FAX0004.APF");
  for (int n = 4; n <= 9999; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "FAX%04d.APF", n);
    touch(name);
  }
  const std::string next = NextReceiveFileName(dir.Path(), 1, "APF");
  EXPECT_EQ(next, dir / "FAX10000.APF");
  EXPECT_EQ(std::filesystem::path(next).filename().string().size(), 12u);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[64];
  std::snprintf(today, sizeof today, "%02d%02d0001.APF", local.tm_mon + 1, local.tm_mday);
  // Mode 2 starts each name with today's month and day in local time, followed by a four-digit
  // counter that starts at 0001.
  EXPECT_EQ(NextReceiveFileName(dir.Path(), 2, "APF"), dir / today);
}

TEST(FaxLogFile, WritesOnlyTheCodesOfItsKindAndCreatesTheFile) {
  testing::TempDir dir;
  MessageLoop loop;
  TReceiveFax receiver;
  TFaxLog log;
  log.SetFaxHistoryName(dir / "DIREZEV.HIS");
  // The log is attached to a receiver, so a transmit event writes nothing. The file does not even
  // exist until the first receive event.
  receiver.SetFaxLog(&log);
  log.UpdateLog(lfTransmitStart);
  EXPECT_FALSE(std::filesystem::exists(dir / "DIREZEV.HIS"));
  log.UpdateLog(lfReceiveSkip);
  std::ifstream in(dir / "DIREZEV.HIS");
  std::string first;
  std::getline(in, first);
  // rfind with position 0 only matches at the start, so this checks that the line begins with the
  // prefix.
  EXPECT_EQ(first.rfind("Receive skipped at ", 0), 0u) << first;
}

}  // namespace
}  // namespace quillon
