/*
 * Tests how TSettings is filled from an IniFile by LoadSettings and written back by
 * SaveSettingsTo. Loading resets every field to its default before reading, keeps ComPort within
 * -1 to 5 and adds a note to LoadNotes when it does not, and falls back to the default for empty
 * or unreadable values. Saving writes every key in a fixed section order, keeps sections it does
 * not own, and throws SettingsWriteError when the file cannot be written. The last test checks the
 * mapping between transfer rates and their list positions.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ini_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::ReadFile;

TEST(Settings, AMissingFileGivesExactlyTheDefaults) {
  testing::TempDir dir;
  TSettings s;
  // These values are set before loading so the checks below show that loading resets fields that
  // the file does not hold.
  s.ComPort = 5;
  s.ResetString = "changed";
  LoadSettings(s, IniFile(dir / "QLN.INI"));
  EXPECT_EQ(s.ReceiveWav, "");
  EXPECT_FALSE(s.ReceiveAtStartup);
  EXPECT_EQ(s.AnswerOnRing, 1);
  EXPECT_FALSE(s.BlindDial);
  EXPECT_FALSE(s.IgnoreBusy);
  EXPECT_EQ(s.UserFax, "");
  EXPECT_EQ(s.UserName, "");
  EXPECT_EQ(s.DialPrefix, "");
  EXPECT_EQ(s.InitString, "");
  EXPECT_EQ(s.DialAttempts, 3);
  EXPECT_EQ(s.RetryWait, 60);
  EXPECT_EQ(s.ComPort, -1);
  EXPECT_EQ(s.FaxClass, 0);
  EXPECT_EQ(s.ToneOrPulse, 0);
  EXPECT_EQ(s.DialTimeout, 60);
  EXPECT_EQ(s.MaximumBPS, 9600);
  EXPECT_EQ(s.ResetString, "AT&F");
  EXPECT_FALSE(s.ResetAlways);
  EXPECT_EQ(s.FontName, "Arial");
  EXPECT_EQ(s.FontSize, 10);
  EXPECT_FALSE(s.FontBold || s.FontItalic || s.FontUnderline);
  EXPECT_TRUE(s.HintsOn);
  // Ports 1 to 4 default to /dev/ttyS0 to /dev/ttyS3, 5 and 6 to USB and ACM devices, and a port
  // past 6 has no device.
  EXPECT_EQ(s.Ports.DeviceFor(1), "/dev/ttyS0");
  EXPECT_EQ(s.Ports.DeviceFor(4), "/dev/ttyS3");
  EXPECT_EQ(s.Ports.DeviceFor(5), "/dev/ttyUSB0");
  EXPECT_EQ(s.Ports.DeviceFor(6), "/dev/ttyACM0");
  EXPECT_EQ(s.Ports.DeviceFor(7), "");
}

TEST(Settings, APortOutsideCom1ToCom6IsCom1WithANote) {
  struct Case {
    const char* value;
    int port;
    bool noted;
  };
  // Stored values from -1 to 5 are accepted; 6, -7 and a huge hex value are each replaced by 0
  // with one note.
  for (const Case& c : {Case{"5", 5, false}, Case{"-1", -1, false}, Case{"6", 0, true}, Case{"-7", 0, true},
                        Case{"0x7fffffff", 0, true}}) {
    TSettings s;
    LoadSettings(s, IniFile::FromText(std::string("[Modem]\nComPort=") + c.value + "\n"));
    EXPECT_EQ(s.ComPort, c.port) << c.value;
    EXPECT_EQ(s.LoadNotes.size(), c.noted ? 1u : 0u) << c.value;
  }
  TSettings s;
  // ComPort is zero-based, so the stored 9 is reported in the note as COM10.
  LoadSettings(s, IniFile::FromText("[Modem]\nComPort=9\n"));
  ASSERT_EQ(s.LoadNotes.size(), 1u);
  EXPECT_EQ(s.LoadNotes[0],
            "The port COM10 in QLN.INI is not one of COM1 to COM6: COM1 is used until another is chosen in "
            "Preferences.");
}

TEST(Settings, ValuesReadWithTheFileRules) {
  // Section and key names are lower case here, so these checks also show that names match
  // regardless of case.
  const IniFile ini = IniFile::FromText(
      "[modem]\ncomport=0x2\nMaximumBPS=fast\nfaxclass=3\n"
      "[Receive]\nAtStartup=7\nAnswerOnRing=\n"
      "[ports]\ncom2=/dev/ttyUSB3\ncom3=\n");
  TSettings s;
  LoadSettings(s, ini);
  EXPECT_EQ(s.ComPort, 2);  // the third port
  // A non-numeric value keeps the default of 9600, and AtStartup=7 counts as true because the
  // value is not zero.
  EXPECT_EQ(s.MaximumBPS, 9600);
  EXPECT_EQ(s.FaxClass, 3);
  EXPECT_TRUE(s.ReceiveAtStartup);
  EXPECT_EQ(s.AnswerOnRing, 1);
  EXPECT_EQ(s.Ports.DeviceFor(2), "/dev/ttyUSB3");
  // The empty com3 value falls back to that port's default device.
  EXPECT_EQ(s.Ports.DeviceFor(3), "/dev/ttyS2");
}

TEST(Settings, SaveWritesEveryKeyInItsOrder) {
  testing::TempDir dir;
  TSettings s;
  s.ComPort = 0;
  s.UserName = "Ann Smith";
  SaveSettingsTo(s, dir / "QLN.INI");
  EXPECT_EQ(ReadFile(dir / "QLN.INI"),
            "[Receive]\nWav=\nAtStartup=0\nAnswerOnRing=1\n"
            "[User]\nFax=\nName=Ann Smith\n"
            "[Dialing]\nDialPrefix=\nDialAttempts=3\nRetryWait=60\nBlindDial=0\nIgnoreBusy=0\nToneOrPulse=0\nTimeout=60\n"
            "[Modem]\nInitString=\nComPort=0\nFaxClass=0\nMaximumBPS=9600\n"
            "[Default Font]\nName=Arial\nSize=10\nBold=0\nItalic=0\nUnderline=0\n"
            "[Resetting]\nString=AT&F\nAlways=0\n"
            "[Hints]\nOn=1\n"
            "[Ports]\nCOM1=/dev/ttyS0\nCOM2=/dev/ttyS1\nCOM3=/dev/ttyS2\nCOM4=/dev/ttyS3\nCOM5=/dev/ttyUSB0\n"
            "COM6=/dev/ttyACM0\n");
}

TEST(Settings, SaveKeepsOtherSectionsAndRoundTrips) {
  testing::TempDir dir;
  const std::string path = dir / "QLN.INI";
  {
    // The placement section belongs to no setting, and its ComPort=4 must be replaced by the saved
    // value.
    std::ofstream(path) << "[TMainScreen_Placement]\nLeft=10\n[Modem]\nComPort=4\n";
  }
  TSettings s;
  s.ComPort = 1;
  s.FaxClass = 2;
  s.DialPrefix = "9,";
  s.HintsOn = false;
  // Devices is zero-based: element 0 is the device for port 1.
  s.Ports.Devices[0] = "/dev/ttyUSB1";
  SaveSettingsTo(s, path);
  const IniFile saved(path);
  EXPECT_EQ(saved.ReadInteger("TMainScreen_Placement", "Left", 0), 10);
  TSettings again;
  LoadSettings(again, saved);
  EXPECT_EQ(again.ComPort, 1);
  EXPECT_EQ(again.FaxClass, 2);
  EXPECT_EQ(again.DialPrefix, "9,");
  EXPECT_FALSE(again.HintsOn);
  EXPECT_EQ(again.Ports.DeviceFor(1), "/dev/ttyUSB1");
}

TEST(Settings, ARefusedWriteNamesTheFile) {
  testing::TempDir dir;
  // The folder does not exist, so the write fails and the message must carry the whole path.
  const std::string path = dir / "no-such-folder/QLN.INI";
  try {
    SaveSettingsTo(TSettings{}, path);
    FAIL() << "no error";
  } catch (const SettingsWriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
  }
}

TEST(Settings, TransferRatesMapToTheirListPositions) {
  const int rates[] = {2400, 4800, 7200, 9600, 12000, 14400};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(RateListIndex(rates[i]), i);
    EXPECT_EQ(RateOfListIndex(i), rates[i]);
  }
  EXPECT_EQ(RateListIndex(14400), 5);
  // An unknown rate maps to the position of 9600 (index 3), and a position outside 0 to 5 maps
  // back to 9600.
  EXPECT_EQ(RateOfListIndex(RateListIndex(9601)), 9600);
  EXPECT_EQ(RateListIndex(0), 3);
  EXPECT_EQ(RateOfListIndex(-1), 9600);
  EXPECT_EQ(RateOfListIndex(6), 9600);
}

}  // namespace
}  // namespace quillon
