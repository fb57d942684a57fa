/*
 * Drives the Preferences dialog against a fresh temporary application directory. Each test fills a
 * TPreferences form from a TSettings value, works its controls, and checks both the global
 * Settings() and what LoadSettings reads back from the file at SettingsPath(). The fixture resets
 * Settings() and points the app directory at a new temp dir, so no settings file exists until
 * something accepts. Message boxes and modal windows opened by the code under test are answered by
 * WhenModal timers, which only fire while a modal exec() or ProcessMessages spins the event loop.
 * The last test starts TMainScreen and drives the first-start Preferences window inside that loop.
 */
#include "app/preferences.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/main_screen.h"
#include "app/qt_message_pump.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "modemtools/modem_forms.h"
#include "platform/app_dir.h"
#include "platform/ini_file.h"
#include "platform/message_loop.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Calls `act` on every modal window of type W that appears while the test runs, in turn.
template <typename W>
class WhenModal {
 public:
  // Polls rather than waits for a signal, because the window only appears inside a blocking modal
  // call that the test itself made.
  explicit WhenModal(std::function<void(W*)> act) {
    QObject::connect(&timer_, &QTimer::timeout, [this, act] {
      auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
      // A window is acted on once: the same pointer seen on later ticks is skipped, so `act` may
      // leave the window open for a tick without being called again.
      if (window && window != last_) {
        last_ = window;
        ++seen;
        act(window);
      }
    });
    // The 5 ms ticks only run while an event loop spins; polling stops when this object is
    // destroyed with its timer.
    timer_.start(5);
  }
  // Number of distinct windows acted on; the first-start test loops until it is nonzero.
  int seen = 0;

 private:
  QTimer timer_;
  W* last_ = nullptr;
};

class PreferencesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ and loop_ exist before pump_ is given loop_.
  PreferencesTest() : pump_(loop_) {
    testing::TestApplication();
    // Each test gets its own directory and default settings, so nothing carries over from an
    // earlier test.
    SetAppDir(dir_.Path());
    Settings() = TSettings{};
  }

  testing::TempDir dir_;
  MessageLoop loop_;
  QtMessagePump pump_;
};

// Two sets of values, each different from the defaults and from each other in every field.
TSettings Values(int which) {
  // `which` == 0 gives the first set; any other value gives the second.
  TSettings s;
  const bool on = which == 0;
  // The second set clears the sound path, so an empty string has to round-trip too.
  s.ReceiveWav = which == 0 ? "/tmp/ring.wav" : "";
  s.ReceiveAtStartup = on;
  s.AnswerOnRing = which == 0 ? 3 : 2;
  s.BlindDial = on;
  s.IgnoreBusy = !on;
  s.DialPrefix = which == 0 ? "9," : "0W";
  // Zero attempts in the second set checks that a zero survives the form and the file.
  s.DialAttempts = which == 0 ? 7 : 0;
  s.RetryWait = which == 0 ? 120 : 5;
  s.ToneOrPulse = which == 0 ? 1 : 0;
  s.DialTimeout = which == 0 ? 90 : 30;
  s.UserFax = which == 0 ? "+44 20 7946 0000" : "555-0100";
  s.UserName = which == 0 ? "Ada Lovelace" : "B";
  s.InitString = which == 0 ? "M0L0" : "&D2";
  s.ComPort = which == 0 ? 5 : 2;
  s.FaxClass = which == 0 ? 3 : 1;
  s.MaximumBPS = which == 0 ? 14400 : 2400;
  s.FaxTrace = on;
  // Only the first port device is set; the rest stay at their defaults in both sets.
  s.Ports.Devices[0] = which == 0 ? "/dev/ttyACM3" : "/dev/ttyUSB7";
  return s;
}

// Compares field by field, so a failure names the field that did not survive.
void ExpectSame(const TSettings& a, const TSettings& b) {
  EXPECT_EQ(a.ReceiveWav, b.ReceiveWav);
  EXPECT_EQ(a.ReceiveAtStartup, b.ReceiveAtStartup);
  EXPECT_EQ(a.AnswerOnRing, b.AnswerOnRing);
  EXPECT_EQ(a.BlindDial, b.BlindDial);
  EXPECT_EQ(a.IgnoreBusy, b.IgnoreBusy);
  EXPECT_EQ(a.DialPrefix, b.DialPrefix);
  EXPECT_EQ(a.DialAttempts, b.DialAttempts);
  EXPECT_EQ(a.RetryWait, b.RetryWait);
  EXPECT_EQ(a.ToneOrPulse, b.ToneOrPulse);
  EXPECT_EQ(a.DialTimeout, b.DialTimeout);
  EXPECT_EQ(a.UserFax, b.UserFax);
  EXPECT_EQ(a.UserName, b.UserName);
  EXPECT_EQ(a.InitString, b.InitString);
  EXPECT_EQ(a.ComPort, b.ComPort);
  EXPECT_EQ(a.FaxClass, b.FaxClass);
  EXPECT_EQ(a.MaximumBPS, b.MaximumBPS);
  EXPECT_EQ(a.FaxTrace, b.FaxTrace);
  EXPECT_EQ(a.Ports.Devices, b.Ports.Devices);
}

TEST_F(PreferencesTest, EveryControlRoundTripsItsSettingThroughTheFile) {
  // Two passes with opposite values, so a control stuck in one state fails in at least one pass.
  for (int which : {0, 1}) {
    SCOPED_TRACE(which);
    const TSettings wanted = Values(which);
    TPreferences form;
    form.FillFromSettings(wanted);
    // accept() runs without the dialog being shown; the checks below show it both writes
    // SettingsPath() and copies into Settings().
    form.accept();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    TSettings loaded;
    LoadSettings(loaded, IniFile(SettingsPath()));
    ExpectSame(loaded, wanted);
    ExpectSame(Settings(), wanted);
  }
}

TEST_F(PreferencesTest, CancelAndAMalformedNumberChangeNothing) {
  const TSettings before = Values(0);
  Settings() = before;
  {
    TPreferences form;
    form.FillFromSettings(Settings());
    form.Name->setText(QStringLiteral("Someone else"));
    // Cancel after an edit must leave the file absent and Settings() unchanged.
    form.CancelButton->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
  }
  EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
  ExpectSame(Settings(), before);

  // A number field that is not a whole number: told, and the window stays open with nothing
  // taken, even the fields before it.
  for (const char* field : {"DialAttempts", "RetryWait", "TimeOut"}) {
    TPreferences form;
    form.FillFromSettings(Settings());
    // Shown so that isVisible() afterwards tells whether the refused Accept left the window open.
    form.show();
    form.Name->setText(QStringLiteral("Someone else"));
    // Fields are found by object name, so a renamed field makes findChild return null here.
    form.findChild<QLineEdit*>(QString::fromLatin1(field))->setText(QStringLiteral("3x"));
    QString told;
    // The box opens inside the Accept click below; the watcher takes its text and accepts it so
    // click() can return.
    WhenModal<QMessageBox> box([&](QMessageBox* b) {
      told = b->text();
      b->accept();
    });
    form.AcceptButton->click();
    EXPECT_EQ(told, QStringLiteral("'3x' is not a valid integer value")) << field;
    EXPECT_TRUE(form.isVisible());
    // The Name edit made before the bad number must not have been saved either.
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
    ExpectSame(Settings(), before);
  }
}

TEST_F(PreferencesTest, AChosenPortWithoutItsDeviceIsWarnedOf) {
  TPreferences form;
  TSettings s = Values(0);
  s.ComPort = 0;
  // Com1 (index 0) names a path in the temp dir that does not exist, Com2 a character device, Com3
  // a directory.
  s.Ports.Devices[0] = dir_ / "ttyUSB9";
  s.Ports.Devices[1] = "/dev/null";
  s.Ports.Devices[2] = dir_.Path();
  form.FillFromSettings(s);
  form.show();
  auto* warning = form.PortWarning;
  // The warning is up as soon as the form is shown, before any control is touched.
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(warning->text().toStdString(),
            "Com1 is " + dir_ / "ttyUSB9" + ": no such device; choose the port your fax modem is on.");
  form.ComPort->button(1)->setChecked(true);  // a character device: it may be a serial port
  EXPECT_FALSE(warning->isVisible()) << warning->text().toStdString();
  // A directory exists but is not a character device, so it gets the other wording.
  form.ComPort->button(2)->setChecked(true);
  EXPECT_TRUE(warning->text().contains(QStringLiteral("not a serial port"))) << warning->text().toStdString();
  // Typing the device in: the warning follows.
  std::ofstream(dir_ / "ttyUSB9") << "";
  // Creating Com1's file and then typing a missing path into the selected third port's box must
  // bring back the no-such-device text, so the label follows typing, not only the radio choice.
  form.findChild<QComboBox*>(QStringLiteral("PortDevice3"))->setCurrentText(QString::fromStdString(dir_ / "gone"));
  EXPECT_TRUE(warning->text().contains(QStringLiteral("no such device"))) << warning->text().toStdString();
}

TEST_F(PreferencesTest, NoTransferRateChosenStores9600) {
  TPreferences form;
  form.FillFromSettings(Values(0));
  // Index -1 leaves no rate chosen; the stored rate must fall back to 9600 instead of keeping the
  // 14400 from Values(0).
  form.TransferRate->setCurrentIndex(-1);
  form.accept();
  EXPECT_EQ(Settings().MaximumBPS, 9600);
}

TEST_F(PreferencesTest, TheModemResetWindowTakesItsStringAndAlwaysBoxBackIntoTheFile) {
  {
    // ComPort=3 must reach the reset form, and Name must survive the write-back of the reset
    // values.
    std::ofstream(SettingsPath()) << "[Modem]\nComPort=3\n[User]\nName=Kept\n";
  }
  int shownPort = -1;
  // ModemResetDialog blocks in its own modal loop; this watcher fills the form and presses OK from
  // inside it.
  WhenModal<TResetModemForm> reset([&](TResetModemForm* form) {
    shownPort = form->ComPortIndex();
    form->SetResetString(QStringLiteral("ATZ"));
    form->SetAlwaysUse(true);
    form->OkButton()->click();
  });
  ModemResetDialog(nullptr);
  EXPECT_EQ(shownPort, 3);
  const IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadString("Resetting", "String", ""), "ATZ");
  EXPECT_TRUE(ini.ReadBool("Resetting", "Always", false));
  EXPECT_EQ(ini.ReadString("User", "Name", ""), "Kept") << "the settings are read before they are written back";
}

// At the first start the keyboard is in "Your name", so that what a newcomer types goes there;
// Accept without a station ID says so and keeps the window open.
TEST_F(PreferencesTest, AFirstStartOpensPreferencesWithItsMessageAndSavesThePortChosen) {
  TPreviousInstance instance("quillon", AppDir());
  TMainScreen main(instance);
  QString told;
  QStringList boxes;
  QTimer boxWatch;
  // Answers every message box; `told` keeps only the first box's text and `boxes` keeps all of
  // them in order.
  QObject::connect(&boxWatch, &QTimer::timeout, [&] {
    if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (told.isEmpty()) told = b->text();
      boxes << b->text();
      b->accept();
    }
  });
  boxWatch.start(5);
  QString focusedAtStart;
  bool openAfterEmptyId = false;
  WhenModal<TPreferences> preferences([&](TPreferences* form) {
    // Once the message has been answered.
    auto* poll = new QTimer(form);
    QObject::connect(poll, &QTimer::timeout, form, [&, form] {
      // Waits until the first-start message is answered and the form itself is the active modal,
      // so keystrokes reach the form rather than the box.
      if (told.isEmpty() || QApplication::activeModalWidget() != form) return;
      if (focusedAtStart.isEmpty()) {
        focusedAtStart = form->focusWidget() ? form->focusWidget()->objectName() : QStringLiteral("nothing");
        // Types into whatever has focus, so the later check on focusedAtStart is what proves the
        // name field was focused.
        QTest::keyClicks(form->focusWidget(), QStringLiteral("Ada Lovelace"));
        form->ComPort->button(1)->setChecked(true);
        // This first Accept has no fax number; it must be refused with a box, which boxWatch
        // answers inside click().
        form->AcceptButton->click();
        openAfterEmptyId = form->isVisible();
        form->FaxNumber->setText(QStringLiteral("+44 20 7946 0000"));
        form->AcceptButton->click();
      }
    });
    poll->start(5);
  });
  main.show();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Runs until the Preferences form has been seen and every modal window has closed, with a 10 s
  // deadline against a window that never closes.
  while (preferences.seen == 0 || QApplication::activeModalWidget()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    ProcessMessages();
  }
  EXPECT_TRUE(told.startsWith(QStringLiteral("Please enter information about yourself")));
  EXPECT_EQ(focusedAtStart, QStringLiteral("Name"));
  EXPECT_TRUE(openAfterEmptyId);
  // Exactly two boxes: the first-start message and the missing station ID refusal.
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("Your fax number (Station ID#) is required"))) << boxes[1].toStdString();
  EXPECT_FALSE(main.OpenPreferencesAtStart);
  const IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadInteger("Modem", "ComPort", -1), 1);
  EXPECT_EQ(ini.ReadString("User", "Name", ""), "Ada Lovelace");
  EXPECT_EQ(ini.ReadString("User", "Fax", ""), "+44 20 7946 0000");
}

}  // namespace
}  // namespace quillon
