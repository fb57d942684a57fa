#include "app/main_screen.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/hints.h"
#include "app/qt_message_pump.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "platform/app_dir.h"
#include "platform/ini_file.h"
#include "platform/message_loop.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

class MainScreenTest : public ::testing::Test {
 protected:
  MainScreenTest() : pump_(loop_) {
    testing::TestApplication();
    SetAppDir(dir_.Path());
    Settings() = TSettings{};
  }

  std::unique_ptr<TMainScreen> MakeMainScreen() {
    instance_ = std::make_unique<TPreviousInstance>("quillon", AppDir());
    return std::make_unique<TMainScreen>(*instance_);
  }

  // Answers the next message box with the given button once it is shown.
  static void AnswerNextMessageBox(QMessageBox::StandardButton answer) {
    QTimer::singleShot(0, [answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      box->button(answer)->click();
    });
  }

  testing::TempDir dir_;
  MessageLoop loop_;
  QtMessagePump pump_;
  std::unique_ptr<TPreviousInstance> instance_;
};

TEST_F(MainScreenTest, FirstStartWithoutSettingsAsksForPreferencesAndPreparesTheFolder) {
  auto main = MakeMainScreen();
  EXPECT_EQ(main->windowTitle(), "Quillon ");
  EXPECT_TRUE(main->OpenPreferencesAtStart);
  EXPECT_EQ(Settings().ComPort, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "receive"));
  EXPECT_EQ(main->CurrentPage(), 0);
}

TEST_F(MainScreenTest, AConfiguredPortOpensNoPreferences) {
  {
    std::ofstream(dir_ / "QLN.INI") << "[Modem]\nComPort=2\n";
  }
  auto main = MakeMainScreen();
  EXPECT_FALSE(main->OpenPreferencesAtStart);
  EXPECT_EQ(Settings().ComPort, 2);
}

TEST_F(MainScreenTest, WithNoFaxesOnlyTheCommandsThatNeedNoRecordAreEnabled) {
  auto main = MakeMainScreen();
  main->show();
  ProcessMessages();
  EXPECT_TRUE(main->Button("Exitbutton")->isEnabled());
  EXPECT_TRUE(main->MenuEntry("mnuExit")->isEnabled());
  for (const char* name : {"EditButton", "CloneButton", "DeleteButton", "SendButton", "ViewFaxButton"}) {
    EXPECT_FALSE(main->Button(name)->isEnabled()) << name;
  }
  for (const char* name : {"mnuEdit", "mnuClone", "mnuDelete", "mnuSendFax", "mnuViewPrint"}) {
    EXPECT_FALSE(main->MenuEntry(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(main->findChild<QWidget*>("FaxGrid")->isEnabled());
  main->TabSet1Click(1);
  EXPECT_EQ(main->CurrentPage(), 1);
  EXPECT_FALSE(main->Button("Newbutton")->isEnabled());
  EXPECT_FALSE(main->MenuEntry("mnuSendFax")->isEnabled());
}

TEST_F(MainScreenTest, PlacementIsSavedOnCloseAndRestoredOnTheNextStart) {
  {
    auto main = MakeMainScreen();
    main->show();
    ProcessMessages();
    main->setGeometry(40, 30, 720, 400);
    main->close();
  }
  const IniFile ini(dir_ / "QLN.INI");
  EXPECT_EQ(ini.ReadInteger("TMainScreen_Placement", "Left", -1), 40);
  EXPECT_EQ(ini.ReadInteger("TMainScreen_Placement", "Top", -1), 30);
  EXPECT_EQ(ini.ReadInteger("TMainScreen_Placement", "Right", -1), 760);
  EXPECT_EQ(ini.ReadInteger("TMainScreen_Placement", "Bottom", -1), 430);
  EXPECT_EQ(ini.ReadInteger("TMainScreen_Placement", "Maximized", -1), 0);

  auto again = MakeMainScreen();
  again->show();
  ProcessMessages();
  EXPECT_EQ(again->geometry(), QRect(40, 30, 720, 400));
}

TEST_F(MainScreenTest, ClosingWhileAFaxComesInAsksFirst) {
  auto main = MakeMainScreen();
  main->show();
  ProcessMessages();
  main->ReceivingNow = true;
  AnswerNextMessageBox(QMessageBox::No);
  EXPECT_FALSE(main->close());
  EXPECT_TRUE(main->isVisible());
  AnswerNextMessageBox(QMessageBox::Yes);
  EXPECT_TRUE(main->close());
}

TEST_F(MainScreenTest, ThePrivateCloseMessageClosesTheWindow) {
  auto main = MakeMainScreen();
  main->show();
  ProcessMessages();
  ASSERT_TRUE(PostWindowMessage(main->MessageHandle(), UM_CLOSEPROGRAM));
  EXPECT_TRUE(main->isVisible());  // only once the message loop runs
  ProcessMessages();
  EXPECT_FALSE(main->isVisible());
}

TEST_F(MainScreenTest, ShowHintsTogglesHintsAndIsSaved) {
  auto main = MakeMainScreen();
  main->show();
  ProcessMessages();
  QStatusTipEvent tip(QStringLiteral("Create a new fax"));
  QApplication::sendEvent(main->Button("Newbutton"), &tip);
  EXPECT_EQ(main->StatusLine()->text(), "Create a new fax");

  main->MenuEntry("mnuShowHint")->trigger();
  EXPECT_FALSE(HintManager::Instance().ShowHints());
  EXPECT_EQ(main->StatusLine()->text(), "");
  EXPECT_EQ(IniFile(dir_ / "QLN.INI").ReadInteger("Hints", "On", -1), 0);
  QApplication::sendEvent(main->Button("Newbutton"), &tip);
  EXPECT_EQ(main->StatusLine()->text(), "");

  main->MenuEntry("mnuShowHint")->trigger();
  EXPECT_TRUE(HintManager::Instance().ShowHints());
  EXPECT_EQ(IniFile(dir_ / "QLN.INI").ReadInteger("Hints", "On", -1), 1);
}

}  // namespace
}  // namespace quillon
