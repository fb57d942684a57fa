/*
 * Exercises the reset, find-modem and fax-class forms against virtual Class 1 modems, plus the
 * WithAtPrefix and UsbSerialDevices helpers. The fixture maps Com1 to Com6 to paths in a temporary
 * folder. AddModem places a modem on one of those paths, and StartLine serves the modems from a
 * background thread until TearDown stops and joins it. Each test adds its modems before StartLine,
 * builds a form over the port map or over a TComPort given that map, and runs the form's action.
 * It then checks the label texts and that the form left the port closed.
 */
#include "modemtools/modem_forms.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <thread>

#include "comm/com_port.h"
#include "modemtools/modem_probe.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tools/faxline/class1_modem.h"
#include "tools/faxline/line.h"
#include "tools/faxline/line_runner.h"

namespace quillon {
namespace {

using testing::TempDir;
using testing::TestApplication;

// Com1 to Com6 mapped to names in a temporary folder; virtual modems answer on some of them.
class ModemToolsTest : public ::testing::Test {
 protected:
  // Points the app folder at the temporary folder and fills each COM slot with a path under it;
  // slot i holds the path for Com(i+1), so slot 0 is com1.
  void SetUp() override {
    TestApplication();
    SetAppDir(dir_.Path());  // the trace and log files
    for (int i = 0; i < kComPortCount; ++i) ports_.Devices[static_cast<std::size_t>(i)] = Device(i + 1);
  }
  // Only tests that called StartLine have a joinable thread; Stop comes first because join waits
  // for Run to return.
  void TearDown() override {
    if (thread_.joinable()) {
      runner_.Stop();
      thread_.join();
    }
  }

  // Path for a 1-based COM number: Device(3) is com3 in the temporary folder, which ports_ holds
  // at index 2.
  std::string Device(int comNumber) const { return dir_ / ("com" + std::to_string(comNumber)); }

  // The modem is owned by modems_, and the runner receives a reference to it.
  void AddModem(const std::string& path) {
    modems_.push_back(std::make_unique<faxline::Class1Modem>(line_, faxline::ModemOptions{path, ""}));
    runner_.AddModem(*modems_.back());
  }
  void StartLine() {
    thread_ = std::thread([this] { runner_.Run(); });
  }
  // Gives the port the fixture's COM map, so setting a COM number on it resolves to the temporary
  // paths.
  void Setup(TComPort& port) {
    SetupUtilityPort(port);
    port.SetPorts(ports_);
  }

  TempDir dir_;
  MessageLoop loop_;
  ComPortMap ports_;
  faxline::Line line_;
  faxline::LineRunner runner_{line_, 20};
  std::vector<std::unique_ptr<faxline::Class1Modem>> modems_;
  // TearDown must join this thread before the fixture is destroyed, since destroying a joinable
  // std::thread terminates the program.
  std::thread thread_;
};

TEST_F(ModemToolsTest, ResetPutsAtInFrontOnlyWhenMissingAndReportsTheAnswer) {
  AddModem(Device(3));
  StartLine();
  TResetModemForm form(ports_);
  // Index 2 is Com3, where the modem answers.
  form.SetComPortIndex(2);
  struct Case {
    const char* typed;
    const char* shown;
  };
  // '&F1' has no AT and gains one; 'at&f' already holds it in lower case and is kept exactly as
  // typed.
  for (const Case& c : {Case{"&F1", "AT&F1"}, Case{"at&f", "at&f"}, Case{"AT&F", "AT&F"}}) {
    form.SetResetString(QString::fromLatin1(c.typed));
    form.ResetNow();
    EXPECT_EQ(form.Status()->text(), QStringLiteral("Modem reset")) << c.typed;
    EXPECT_EQ(form.ResetString(), QString::fromLatin1(c.shown));
    EXPECT_FALSE(form.Port().Open()) << "the port is closed after every reset";
    EXPECT_TRUE(form.OkButton()->isEnabled());
  }
}

TEST_F(ModemToolsTest, ResetOnAPortWithoutDeviceSaysSoAndAModemThatStaysSilentIsReported) {
  TResetModemForm form(ports_);
  // Com1's path has no file behind it, so the status names both the port and its path.
  form.SetComPortIndex(0);
  form.ResetNow();
  EXPECT_EQ(form.Status()->text(),
            QString::fromStdString("Com1 is " + Device(1) + ": no such device; choose the port in Preferences"));

  // A serial device on which nothing answers: the other end of a pseudo-terminal left alone.
  AddModem(Device(2));
  TResetModemForm silent(ports_);
  silent.SetComPortIndex(1);
  silent.ResetNow();  // the line is not running: the modem never answers
  EXPECT_EQ(silent.Status()->text(), QStringLiteral("Unable to reset modem"));
  // The port is left closed after a failed reset as well.
  EXPECT_FALSE(silent.Port().Open());
}

TEST_F(ModemToolsTest, SearchReportsTheFirstOfTwoModemsAndLabelsEveryPort) {
  AddModem(Device(2));
  AddModem(Device(4));
  const std::string usb = dir_ / "ttyACM0";
  AddModem(usb);
  StartLine();
  TComPort port;
  Setup(port);
  // The search moves through other port numbers; the check at the end expects this 5 to be
  // restored.
  port.SetComNumber(5);
  TFindModemForm form(port);
  form.SetUsbCandidates({usb, Device(2)});  // one a COM name reaches already is not probed again
  form.Search();
  // Com2 is the lower of the two COM modems and becomes the result, while Com4 is still labelled
  // as a modem.
  EXPECT_EQ(form.ResultPort(), 2);
  EXPECT_EQ(form.PortLabel(2)->text(), QStringLiteral("Com 2: MODEM"));
  EXPECT_EQ(form.PortLabel(4)->text(), QStringLiteral("Com 4: MODEM"));
  // Com1's path has no file, which the label reports as a port that does not exist.
  EXPECT_EQ(form.PortLabel(1)->text(), QStringLiteral("Com 1: Port does not exist"));
  EXPECT_EQ(form.ResultLabel()->text(),
            QStringLiteral("A modem was found on Com Port 2. We suggest setting the Port as Com 2."));
  // The USB modem is reported separately from the COM result.
  EXPECT_EQ(form.UsbModem(), usb);
  EXPECT_EQ(port.ComNumber(), 5) << "the caller's port number is given back";
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(form.OkButton()->isVisibleTo(&form));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Find Modem"));
}

TEST_F(ModemToolsTest, SearchWithTheOnlyModemHeldByAnotherProgramGivesTheLongerText) {
  AddModem(Device(3));
  StartLine();
  TComPort other;
  Setup(other);
  other.SetComNumber(3);
  // Com3 is held open by a second port, so the search cannot probe it; it is labelled as possibly
  // a modem and is not counted as found.
  other.SetOpen(true);
  TComPort port;
  Setup(port);
  TFindModemForm form(port);
  form.SetUsbCandidates({});
  form.Search();
  EXPECT_EQ(form.ResultPort(), -1);
  EXPECT_EQ(form.PortLabel(3)->text(), QStringLiteral("Com 3: Port is already open (could be modem)"));
  EXPECT_TRUE(form.ResultLabel()->text().startsWith(
      QStringLiteral("No modem found. Please make sure that all communication programs")));
  // The search leaves the other holder's port open.
  EXPECT_TRUE(other.Open());
}

TEST_F(ModemToolsTest, ClassQueryRecommendsWhatTheModemOffers) {
  AddModem(Device(2));
  StartLine();
  TComPort port;
  Setup(port);
  // 2 is the COM number (Com2), as the Com6 status text in the next test shows.
  TCheckFaxClassForm form(port, 2);
  form.Query();
  // Only Class 1 answers, so it is index 0 and the recommendation; both Class 2 labels read Not
  // Supported.
  EXPECT_EQ(form.ResultIndex(), 0);
  EXPECT_EQ(form.ResultName(), QStringLiteral("Class 1"));
  EXPECT_EQ(form.ClassLabel(0)->text(), QStringLiteral("Class 1   : Supported (recommended)"));
  EXPECT_EQ(form.ClassLabel(1)->text(), QStringLiteral("Class 2   : Not Supported"));
  EXPECT_EQ(form.ClassLabel(2)->text(), QStringLiteral("Class 2.0 : Not Supported"));
  EXPECT_TRUE(form.Status()->text().startsWith(QStringLiteral("Try using the recommended Fax Class (Class 1)")));
  EXPECT_FALSE(port.Open());
}

TEST_F(ModemToolsTest, ClassQueryOnAMissingPortShowsUnknown) {
  TComPort port;
  Setup(port);
  TCheckFaxClassForm form(port, 6);
  form.Query();
  // When the port has no device, no class is chosen and every label reads unknown.
  EXPECT_EQ(form.ResultIndex(), -1);
  EXPECT_EQ(form.ClassLabel(2)->text(), QStringLiteral("Class 2.0 : unknown"));
  EXPECT_EQ(form.Status()->text(),
            QString::fromStdString("Com6 is " + Device(6) + ": no such device; choose the port in Preferences"));
}

TEST(WithAtPrefixTest, PutsAtInFrontOnlyWhenItIsNowhere) {
  EXPECT_EQ(WithAtPrefix("X3"), "ATX3");
  // AT appears after the start here, so nothing is added; the prefix goes in only when AT is found
  // nowhere.
  EXPECT_EQ(WithAtPrefix("S7=60ATX3"), "S7=60ATX3");
  EXPECT_EQ(WithAtPrefix("at&f"), "at&f");
}

TEST(UsbSerialDevicesTest, ListsOnlyAcmAndUsbDevicesInOrder) {
  TempDir dir;
  for (const char* name : {"ttyUSB1", "ttyS0", "ttyACM0", "ttyUSB0", "null"}) {
    std::FILE* f = std::fopen((dir / name).c_str(), "w");
    std::fclose(f);
  }
  // ttyS0 and null are left out, and the rest come back sorted by name even though ttyUSB1 was
  // created first.
  EXPECT_EQ(UsbSerialDevices(dir.Path()),
            (std::vector<std::string>{dir / "ttyACM0", dir / "ttyUSB0", dir / "ttyUSB1"}));
}

}  // namespace
}  // namespace quillon
