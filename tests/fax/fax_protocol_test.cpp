// The Class 1 facts the engine builds its frames from, against T.30's tables.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "fax/fax_components.h"
#include "fax/fax_protocol.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

std::array<bool, kMaxSpeedIndex + 1> Local(int upTo) {
  std::array<bool, kMaxSpeedIndex + 1> local{};
  for (int i = 1; i <= upTo; ++i) local[static_cast<std::size_t>(i)] = true;
  return local;
}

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
    const std::uint8_t fif[] = {0x00, c.octet2, 0xF9, 0x00};
    const DisCaps caps = ReadDis(fif, sizeof fif);
    EXPECT_EQ(ChooseSpeed(Local(c.localUpTo), caps.Speeds, c.desired), c.index);
  }
}

TEST(FaxProtocol, DcsNamesTheSpeedAsT30DoesAndReadsBack) {
  for (int index = 1; index <= kMaxSpeedIndex; ++index) {
    SCOPED_TRACE(index);
    for (bool fine : {false, true}) {
      const std::vector<std::uint8_t> dcs = DcsFif(index, fine, false, 4);
      const DcsParams p = ReadDcs(dcs.data(), dcs.size());
      EXPECT_EQ(p.Index, index);
      EXPECT_EQ(p.Modulation, kFaxSpeeds[static_cast<std::size_t>(index)].Modulation);
      EXPECT_EQ(p.Fine, fine);
      EXPECT_EQ(MinimumRowBytes(p.ScanCode, fine, 9600), fine ? 12 : 24);
    }
  }
  // 9600 at normal resolution, as a receiver offering everything would be asked.
  EXPECT_EQ(DcsFif(4, false, false, 0)[1], 0x06);
  // V.17 at 7200 and 9600 is listened for with V.17's own codes, short-trained for pages.
  const std::uint8_t v17[] = {0x00, 0x24, 0x88, 0x00};
  EXPECT_EQ(ReadDcs(v17, sizeof v17).Modulation, "97");
  EXPECT_EQ(PageModulation("97"), "98");
  EXPECT_EQ(PageModulation("145"), "146");
  EXPECT_EQ(PageModulation("96"), "96");
}

TEST(FaxProtocol, FallBackSkipsSpeedsTheRemoteLacks) {
  const std::uint8_t fif[] = {0x00, 0x04, 0xF9, 0x00};  // 9600 without 7200
  const DisCaps caps = ReadDis(fif, sizeof fif);
  EXPECT_EQ(LowerSpeed(Local(6), caps.Speeds, 4), 2);
  EXPECT_EQ(LowerSpeed(Local(6), caps.Speeds, 1), 0);
}

TEST(FaxProtocol, IdentifiersAreReversedPaddedAndMadeSafe) {
  const std::vector<std::uint8_t> fif = IdentifierFif("12345");
  ASSERT_EQ(fif.size(), 20u);
  EXPECT_EQ(std::string(fif.begin(), fif.end()), std::string(15, ' ') + "54321");
  EXPECT_EQ(IdentifierFromFif(fif.data(), fif.size()), "12345");
  const std::uint8_t hostile[] = {'/', '.', '.', 0x07, 0xE9, 'A', '\n'};
  EXPECT_EQ(IdentifierFromFif(hostile, sizeof hostile), "?A??../");
}

TEST(FaxProtocol, TrainingCheckAndItsLength) {
  EXPECT_EQ(TcfLength(9600), 1728);
  EXPECT_EQ(TcfLength(14400), 2592);
  EXPECT_EQ(TcfLength(12000), 2160);
  EXPECT_TRUE(TrainingGood(100, 9));
  EXPECT_FALSE(TrainingGood(100, 10));
  EXPECT_FALSE(TrainingGood(0, 0));
}

TEST(FaxProtocol, ModemListsAndClassLists) {
  std::array<bool, kMaxSpeedIndex + 1> local = Local(2);
  EXPECT_TRUE(ReadModulationList("3,24,48,72,73,74,96,97,98", local));
  EXPECT_EQ(local, Local(4));
  struct Case {
    const char* answer;
    bool c1, c2, c20;
  };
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
  EXPECT_EQ(NextReceiveFileName(dir.Path(), 2, "APF"), dir / today);
}

TEST(FaxLogFile, WritesOnlyTheCodesOfItsKindAndCreatesTheFile) {
  testing::TempDir dir;
  MessageLoop loop;
  TReceiveFax receiver;
  TFaxLog log;
  log.SetFaxHistoryName(dir / "DIREZEV.HIS");
  receiver.SetFaxLog(&log);
  log.UpdateLog(lfTransmitStart);
  EXPECT_FALSE(std::filesystem::exists(dir / "DIREZEV.HIS"));
  log.UpdateLog(lfReceiveSkip);
  std::ifstream in(dir / "DIREZEV.HIS");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.rfind("Receive skipped at ", 0), 0u) << first;
}

}  // namespace
}  // namespace quillon
