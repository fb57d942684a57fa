/*
 * Drives the main window through its start, its commands and its failures, with the tables and
 * QLN.INI kept in a fresh temporary folder for each test. Modal windows block inside exec(), so
 * the helpers act on them from timers: AnswerNextMessageBox for one box, ModalWatcher for the
 * first window of a type, and MessageDuring for every box while a command runs. AddFaxes and
 * WriteFax prepare tables and fax files before StartedMainScreen shows the window and lets queued
 * events run, and Column reads a grid back as text. InjectedFailure adds a full disk or an
 * unusable temporary folder for as long as it lives.
 */
#include "app/main_screen.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QStatusTipEvent>
#include <QFileInfo>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <tuple>

#include "app/edit_receive_notes.h"
#include "app/fax_editor.h"
#include "app/fax_tables.h"
#include "app/help.h"
#include "app/hints.h"
#include "app/open_fax_file.h"
#include "app/phone_book.h"
#include "app/cover_sheets.h"
#include "app/qt_message_pump.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "db/dbf_format.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/ui/fax_viewer.h"
#include "platform/app_dir.h"
#include "platform/ini_file.h"
#include "platform/message_loop.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

class MainScreenTest : public ::testing::Test {
 protected:
  // loop_ is declared before pump_ and so is built first, as pump_ needs it. The application
  // folder is pointed at the temporary one before any window exists, and the settings are reset so
  // a port read by an earlier test does not carry over.
  MainScreenTest() : pump_(loop_) {
    testing::TestApplication();
    SetAppDir(dir_.Path());
    Settings() = TSettings{};
  }

  // The preferences window of a first start is left to the preferences tests.
  std::unique_ptr<TMainScreen> MakeMainScreen(bool firstStartPreferences = false) {
    // Kept by the fixture because the main screen is given only a reference to it; each call
    // replaces the one before.
    instance_ = std::make_unique<TPreviousInstance>("quillon", AppDir());
    auto main = std::make_unique<TMainScreen>(*instance_);
    // Cleared before the window is shown, so the start does not open the preferences window.
    if (!firstStartPreferences) main->OpenPreferencesAtStart = false;
    return main;
  }

  // Answers the next message box with the given button once it is shown.
  static void AnswerNextMessageBox(QMessageBox::StandardButton answer) {
    // A zero-delay timer fires only once the box's own modal loop is running, because the caller
    // is blocked in that loop until then. The ASSERT leaves just this lambda.
    QTimer::singleShot(0, [answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      box->button(answer)->click();
    });
  }

  // Calls `act` with the first modal window of type W that appears while the test waits.
  template <typename W>
  struct ModalWatcher {
    // Polls every 5 ms because the window appears inside a nested modal loop. The first match
    // stops the timer, so later windows of the same type are left alone. `seen` tells whether the
    // window came at all, and destroying the watcher ends the polling.
    explicit ModalWatcher(std::function<void(W*)> act) {
      QObject::connect(&timer, &QTimer::timeout, [this, act] {
        if (auto* window = qobject_cast<W*>(QApplication::activeModalWidget())) {
          timer.stop();
          seen = true;
          act(window);
        }
      });
      timer.start(5);
    }
    QTimer timer;
    bool seen = false;
  };

  // Tables with faxes in no particular order, before the program starts.
  void AddFaxes(const std::vector<std::tuple<std::string, db::Ymd, std::string>>& sent,
                const std::vector<std::tuple<std::string, db::Ymd, std::string>>& received) {
    // The tables are opened through a store of this function's own. Rows are posted, and the store
    // goes out of scope, before any main screen is made.
    TFaxStore store(dir_.Path());
    ASSERT_TRUE(store.OpenFaxDBF());
    ASSERT_TRUE(store.OpenRecFaxDBF());
    for (const auto& [subject, date, time] : sent) {
      store.FaxTable.Append();
      store.FaxTable.FieldByName("SUBJECT").SetAsString(subject);
      store.FaxTable.FieldByName("RECIPIENT").SetAsString("To " + subject);
      store.FaxTable.FieldByName("DATESENT").SetAsDate(db::DaysFromYmd(date));
      store.FaxTable.FieldByName("TIMESENT").SetAsString(time);
      store.FaxTable.Post();
    }
    int n = 0;
    for (const auto& [from, date, time] : received) {
      store.RecFaxTable.Append();
      store.RecFaxTable.FieldByName("FROM").SetAsString(from);
      store.RecFaxTable.FieldByName("DATEREC").SetAsDate(db::DaysFromYmd(date));
      store.RecFaxTable.FieldByName("TIMEREC").SetAsString(time);
      // Received files are numbered by list position: the first received fax owns FAX1001.APF and
      // the second FAX1002.APF.
      store.RecFaxTable.FieldByName("FAXFILE").SetAsString("FAX" + std::to_string(1000 + ++n) + ".APF");
      // Only Acme gets a note, which later shows up in the viewer's caption and in the notes
      // editor.
      store.RecFaxTable.FieldByName("NOTES").SetAsString(from == "Acme" ? "invoice" : "");
      store.RecFaxTable.Post();
    }
  }

  // A fax file of `pages` one-row-band pages.
  static void WriteFax(const std::string& path, int pages) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    TApfWriter writer;
    ASSERT_EQ(writer.Create(path), 0);
    // Every page is the same bitmap with one 800-pixel line on row 50, so files differ only in
    // their page count.
    MonoBitmap page(1728, 100);
    for (int x = 0; x < 800; ++x) page.SetPixel(x, 50, true);
    for (int i = 0; i < pages; ++i) {
      BitmapLineSource rows(page);
      ASSERT_EQ(WriteApfPage(writer, rows, true), 0);
    }
    ASSERT_EQ(writer.Close("SENDER"), 0);
  }

  static std::vector<std::string> Column(TMainScreen& main, int page, const QString& caption) {
    QTableView* grid = main.Grid(page);
    std::vector<std::string> out;
    int column = -1;
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
      if (grid->model()->headerData(c, Qt::Horizontal).toString() == caption) column = c;
    }
    // An unknown caption yields a one-element list naming it, so a comparison fails with a
    // readable value rather than an empty one.
    if (column < 0) return {"no column " + caption.toStdString()};
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
      out.push_back(grid->model()->index(row, column).data().toString().toStdString());
    }
    return out;
  }

  std::unique_ptr<TMainScreen> StartedMainScreen() {
    auto main = MakeMainScreen();
    main->show();
    // Lets the events queued by show() run before the test looks at the window.
    ProcessMessages();
    return main;
  }

  testing::TempDir dir_;
  MessageLoop loop_;
  QtMessagePump pump_;
  std::unique_ptr<TPreviousInstance> instance_;
};

TEST_F(MainScreenTest, FirstStartWithoutSettingsAsksForPreferencesAndPreparesTheFolder) {
  auto main = MakeMainScreen(true);
  // Nothing has been configured in the fresh folder yet; the window title carries a trailing
  // space.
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

// QLN.DBF is a single byte followed by nine zero bytes, 10 in all, which the start reports as cut
// short. ComPort=9 is later told as COM10, one more than the stored value, just as the reset value
// 0 stands for COM1.
TEST_F(MainScreenTest, ADamagedTableAsksAndClosingEndsTheStartWithoutTheNextTable) {
  { std::ofstream(dir_ / "QLN.DBF", std::ios::binary) << "\xF5" << std::string(9, '\0'); }
  {
    std::ofstream(dir_ / "QLN.INI") << "[Modem]\nComPort=9\n";
  }
  QStringList asked;
  // Choosing Close Program stops the start before the received table, QLNREC.DBF, is made, and it
  // leaves the damaged file as it was.
  ModalWatcher<QMessageBox> close([&](QMessageBox* box) {
    asked << box->text();
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QStringLiteral("&Close Program")) button->click();
    }
  });
  auto main = MakeMainScreen();
  EXPECT_TRUE(main->StartFailed);
  EXPECT_EQ(asked, QStringList{"Quillon cannot use its FAX datafile as it is:\n\nQLN.DBF is cut short at 10 bytes."});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "QLNREC.DBF"));  // the start went no further
  EXPECT_EQ(std::filesystem::file_size(dir_ / "QLN.DBF"), 10u);

  // Started again with a new table: the damaged one stays beside it, and the bad port is told.
  QStringList told;
  // This watcher stops at the first message box, whether it clicked anything or not, so the
  // damaged-table question has to come before the port message. The Information box is closed by
  // the second timer, which keeps polling.
  ModalWatcher<QMessageBox> startNew([&](QMessageBox* box) {
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QStringLiteral("Start &New Table")) button->click();
    }
  });
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->windowTitle() == QStringLiteral("Information")) {
      told << box->text();
      box->close();
    }
  });
  watcher.start(5);
  // The new window is built before the assignment releases the old one.
  main = MakeMainScreen();
  EXPECT_FALSE(main->StartFailed);
  EXPECT_TRUE(main->Store().FaxTable.Active());
  EXPECT_TRUE(main->Store().RecFaxTable.Active());
  EXPECT_EQ(Settings().ComPort, 0);
  EXPECT_EQ(told, QStringList{"The port COM10 in QLN.INI is not one of COM1 to COM6: COM1 is used until another is "
                              "chosen in Preferences."});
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
  // Page 1 is the received list, where no new fax can be made.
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
    // Saved as edges under the plain section name used at 96 dpi or less: Right = 40 + 720 = 760
    // and Bottom = 30 + 400 = 430. The block ends the window before the ini file is read.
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
  // With a fax coming in, close() asks first. No keeps the window and makes close() return false;
  // Yes lets it close.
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
  // A status-tip event acts as the hover that shows a hint. With hints off, the same event leaves
  // the status line empty, and each toggle is written to [Hints] On at once.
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

// Reads both new tables with the Python dbf package, a reader of its own, and checks their empty
// record counts and their field names. Standard error is joined to the captured output, so a
// failure shows the reader's message.
TEST_F(MainScreenTest, TheTablesAreCreatedAtTheFirstStartAsStandardDbfFiles) {
  auto main = StartedMainScreen();
  ASSERT_TRUE(std::filesystem::exists(dir_ / "QLN.DBF"));
  ASSERT_TRUE(std::filesystem::exists(dir_ / "QLNREC.DBF"));
  const std::string script = dir_ / "read.py";
  std::ofstream(script) << "import dbf\n"
                           "for name in ('QLN.DBF', 'QLNREC.DBF'):\n"
                           "    t = dbf.Table('"
                        << dir_.Path() << "' + name)\n"
                                          "    t.open()\n"
                                          "    print(name, len(t), ','.join(t.field_names))\n";
  FILE* pipe = ::popen(("/usr/bin/python3 " + script + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[1024];
  std::string output;
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_NE(output.find("QLN.DBF 0 subject,sent,datesent,timesent,recipient,phone,pages,lastresult,rtfcover,rtfdoc"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("QLNREC.DBF 0 daterec,timerec,from,pages,faxfile,notes"), std::string::npos) << output;
}

TEST_F(MainScreenTest, BothGridsListTheNewestFaxFirst) {
  // Sorting is by date and then time, newest first. "same day later" at 17:45 on 2 March comes
  // before "middle" at 10:00 that day, and Bank (June 2026) comes before Acme (May) and Club
  // (2024).
  AddFaxes({{"middle", {2026, 3, 2}, "10:00"}, {"newest", {2026, 11, 30}, "08:15"}, {"oldest", {2025, 1, 9}, "23:00"},
            {"same day later", {2026, 3, 2}, "17:45"}},
           {{"Acme", {2026, 5, 1}, "09:00"}, {"Bank", {2026, 6, 1}, "09:00"}, {"Club", {2024, 6, 1}, "09:00"}});
  auto main = StartedMainScreen();
  EXPECT_EQ(Column(*main, 0, "Subject"),
            (std::vector<std::string>{"newest", "same day later", "middle", "oldest"}));
  EXPECT_EQ(Column(*main, 1, "From"), (std::vector<std::string>{"Bank", "Acme", "Club"}));
  EXPECT_TRUE(main->Grid(0)->isEnabled());
  // The cursor starts on the first row, which is the newest.
  EXPECT_EQ(main->Grid(0)->currentIndex().row(), 0);
}

TEST_F(MainScreenTest, CommandStatesFollowThePageTheRecordsAndReceiveMode) {
  struct Case {
    bool faxes, received;
    int page;
    bool receiveMode;
    bool deleteOn, viewOn, rebuildOn, gridOn, newOn, editOn, cloneOn;
  };
  // Columns follow Case: whether there is a sent and a received fax, the page, receive mode, then
  // the expected states. For example, the fifth row (one received fax viewed in receive mode)
  // keeps View and the grid on but turns Delete, Edit and Rebuild off.
  const Case cases[] = {
      {false, false, 0, false, false, false, true, false, true, false, false},
      {true, false, 0, false, true, true, true, true, true, true, true},
      {true, false, 1, false, false, false, true, false, false, false, false},
      {false, true, 1, false, true, true, true, true, false, true, false},
      {false, true, 1, true, false, true, false, true, false, false, false},
      {true, true, 0, true, true, true, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.faxes << c.received << c.page << c.receiveMode);
    // Each case starts from new tables holding at most one row each.
    std::filesystem::remove(dir_ / "QLN.DBF");
    std::filesystem::remove(dir_ / "QLNREC.DBF");
    AddFaxes(c.faxes ? std::vector<std::tuple<std::string, db::Ymd, std::string>>{{"a", {2026, 1, 1}, "10:00"}}
                     : std::vector<std::tuple<std::string, db::Ymd, std::string>>{},
             c.received ? std::vector<std::tuple<std::string, db::Ymd, std::string>>{{"x", {2026, 1, 1}, "10:00"}}
                        : std::vector<std::tuple<std::string, db::Ymd, std::string>>{});
    auto main = StartedMainScreen();
    main->CreateFaxFile = [] { return std::string(); };
    main->ReceiveMode = c.receiveMode;
    main->TabSet1Click(c.page);
    EXPECT_EQ(main->Button("DeleteButton")->isEnabled(), c.deleteOn);
    EXPECT_EQ(main->MenuEntry("mnuDelete")->isEnabled(), c.deleteOn);
    EXPECT_EQ(main->Button("ViewFaxButton")->isEnabled(), c.viewOn);
    EXPECT_EQ(main->MenuEntry("mnuViewPrint")->isEnabled(), c.viewOn);
    EXPECT_EQ(main->MenuEntry("mnuRebuildIndexes")->isEnabled(), c.rebuildOn);
    EXPECT_EQ(main->Grid(c.page)->isEnabled(), c.gridOn);
    EXPECT_EQ(main->Button("Newbutton")->isEnabled(), c.newOn);
    EXPECT_EQ(main->Button("EditButton")->isEnabled(), c.editOn);
    EXPECT_EQ(main->MenuEntry("mnuEdit")->isEnabled(), c.editOn);
    EXPECT_EQ(main->Button("CloneButton")->isEnabled(), c.cloneOn);
    // Exit and the help entries are always there.
    EXPECT_EQ(main->Button("SendButton")->isEnabled(), c.page == 0 && c.faxes && !c.receiveMode);
    EXPECT_EQ(main->MenuEntry("mnuPreferences")->isEnabled(), !c.receiveMode);
    EXPECT_EQ(main->MenuEntry("mnuModemReset")->isEnabled(), !c.receiveMode);
    EXPECT_TRUE(main->Button("Exitbutton")->isEnabled());
    EXPECT_TRUE(main->MenuEntry("mnuContents")->isEnabled());
    EXPECT_TRUE(main->MenuEntry("mnuTroubleshooting")->isEnabled());
    // Closed before the next case removes the tables under it.
    main->close();
  }
}

TEST_F(MainScreenTest, DeleteAsksAndARemovedReceivedFaxTakesItsFileAlong) {
  AddFaxes({{"keep me", {2026, 1, 1}, "10:00"}, {"drop me", {2026, 2, 1}, "10:00"}},
           {{"Acme", {2026, 5, 1}, "09:00"}});
  // Acme is the only received fax, so this file is its FAX1001.APF.
  WriteFax(dir_ / "receive/FAX1001.APF", 1);
  auto main = StartedMainScreen();

  QString question;
  {
    ModalWatcher<QMessageBox> no([&](QMessageBox* box) {
      question = box->text();
      box->button(QMessageBox::No)->click();
    });
    main->Button("DeleteButton")->click();
    // Each watcher lives in its own block, so its timer stops before the next command runs.
    EXPECT_TRUE(no.seen);
  }
  // The current row is "drop me", the newer of the two, and the question names its subject.
  EXPECT_EQ(question, "Delete the current fax?\n(subject: \"drop me\")");
  EXPECT_EQ(Column(*main, 0, "Subject"), (std::vector<std::string>{"drop me", "keep me"}));
  {
    // The Delete key on the list asks the same.
    ModalWatcher<QMessageBox> no([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    main->Grid(0)->setFocus();
    QTest::keyClick(main->Grid(0), Qt::Key_Delete);
    EXPECT_TRUE(no.seen);
  }
  {
    ModalWatcher<QMessageBox> yes([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    main->MenuEntry("mnuDelete")->trigger();
  }
  EXPECT_EQ(Column(*main, 0, "Subject"), (std::vector<std::string>{"keep me"}));

  main->TabSet1Click(1);
  {
    ModalWatcher<QMessageBox> yes([&](QMessageBox* box) {
      question = box->text();
      box->button(QMessageBox::Yes)->click();
    });
    main->Button("DeleteButton")->click();
  }
  EXPECT_EQ(question, "Delete the current fax?\n(from: \"Acme\")");
  EXPECT_TRUE(Column(*main, 1, "From").empty());
  // Deleting the received row removes its fax file but keeps the receive folder; with no rows
  // left, Delete turns off.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "receive/FAX1001.APF"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "receive"));
  EXPECT_FALSE(main->Button("DeleteButton")->isEnabled());
}

TEST_F(MainScreenTest, ViewShowsTheReceivedFaxOrSaysThatItsFileIsMissing) {
  AddFaxes({}, {{"Acme", {2026, 5, 1}, "09:00"}, {"Bank", {2026, 6, 1}, "09:00"}});
  WriteFax(dir_ / "receive/FAX1001.APF", 2);  // Acme's; Bank's file is missing
  auto main = StartedMainScreen();
  main->TabSet1Click(1);

  QString said;
  {
    ModalWatcher<QMessageBox> box([&](QMessageBox* b) {
      said = b->text();
      b->accept();
    });
    // Bank, the newest and so the current row, points at FAX1002.APF, which was never written.
    main->Button("ViewFaxButton")->click();
  }
  EXPECT_EQ(said, "Fax file is missing");
  // The failure leaves no hint in the status line and no busy cursor behind.
  EXPECT_EQ(main->StatusLine()->text(), "");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  main->Grid(1)->setCurrentIndex(main->Grid(1)->model()->index(1, 0));  // Acme
  QString status, header, hint;
  {
    ModalWatcher<TFaxViewer> viewer([&](TFaxViewer* v) {
      // The status is polled for up to 5 s, because it may not yet read "Page ..." when the viewer
      // first becomes modal.
      QTRY_VERIFY_WITH_TIMEOUT(v->StatusText().startsWith("Page"), 5000);
      status = v->StatusText();
      header = v->FaxPrinter().FaxHeader().Caption;
      // While the viewer is open, hints go to its own status line.
      QStatusTipEvent tip(v->Button("ZoomInButton")->statusTip());
      QApplication::sendEvent(v->Button("ZoomInButton"), &tip);
      hint = v->findChild<QLabel*>("Hints")->text();
      v->accept();
    });
    main->MenuEntry("mnuViewPrint")->trigger();
    EXPECT_TRUE(viewer.seen);
  }
  EXPECT_EQ(status, "Page 1 of 2");
  // The caption joins the sender and the note, and Acme's 2-page file gives "Page 1 of 2".
  EXPECT_EQ(header, "Acme - invoice");
  EXPECT_EQ(hint, "Zoom in");
  EXPECT_EQ(HintManager::Instance().StatusDisplay(), main->StatusLine());  // given back
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainScreenTest, ViewOfASentFaxShowsTheRenderedFileAndRemovesItAfterwards) {
  AddFaxes({{"report", {2026, 1, 1}, "10:00"}}, {});
  auto main = StartedMainScreen();
  const std::string rendered = dir_ / "rendered.apf";
  // The hook renders the sent fax, here as a 3-page file. The main screen deletes that file once
  // the viewer closes, and an empty path makes View report an error.
  main->CreateFaxFile = [&] {
    WriteFax(rendered, 3);
    return rendered;
  };
  main->SetButtons();
  QString header;
  {
    ModalWatcher<TFaxViewer> viewer([&](TFaxViewer* v) {
      header = v->FaxPrinter().FaxHeader().Caption;
      v->reject();
    });
    main->Button("ViewFaxButton")->click();
  }
  // For a sent fax, the caption is the recipient and then the subject.
  EXPECT_EQ(header, "To report - report");
  EXPECT_FALSE(std::filesystem::exists(rendered));

  main->CreateFaxFile = [] { return std::string(); };
  QString said;
  {
    ModalWatcher<QMessageBox> box([&](QMessageBox* b) {
      said = b->text();
      b->accept();
    });
    main->Button("ViewFaxButton")->click();
  }
  EXPECT_EQ(said, "Error creating fax file");
}

TEST_F(MainScreenTest, CloneMakesANewFaxFromTheCurrentOneAndEditKeepsANoteOnAReceivedFax) {
  AddFaxes({{"report", {2026, 1, 1}, "10:00"}}, {{"Acme", {2026, 5, 1}, "09:00"}});
  auto main = StartedMainScreen();
  {
    ModalWatcher<TFaxEditor> editor([](TFaxEditor* e) { e->accept(); });
    // Accepting the editor on a clone stores a copy whose subject gets the [clone] prefix, and it
    // clears ClonePending.
    main->Button("CloneButton")->click();
    EXPECT_TRUE(editor.seen);
  }
  EXPECT_FALSE(main->ClonePending);
  std::vector<std::string> subjects = Column(*main, 0, "Subject");
  std::sort(subjects.begin(), subjects.end());
  // Sorted so that the order of the two rows in the grid does not matter.
  EXPECT_EQ(subjects, (std::vector<std::string>{"[clone]report", "report"}));

  main->TabSet1Click(1);
  QString from;
  {
    ModalWatcher<TEditReceiveNotes> notes([&](TEditReceiveNotes* n) {
      from = n->From->text();
      EXPECT_EQ(n->Notes->text(), "invoice");
      n->Notes->setText(QStringLiteral("paid in June"));
      n->accept();
    });
    // On the received page, Edit opens only the notes of the current fax: accepting writes NOTES,
    // and rejecting leaves it unchanged.
    main->Button("EditButton")->click();
  }
  EXPECT_EQ(from, "From: Acme");
  EXPECT_EQ(main->Store().RecFaxTable.FieldByName("NOTES").AsString(), "paid in June");
  // Cancel changes nothing.
  {
    ModalWatcher<TEditReceiveNotes> notes([](TEditReceiveNotes* n) {
      n->Notes->setText(QStringLiteral("lost"));
      n->reject();
    });
    main->Button("EditButton")->click();
  }
  EXPECT_EQ(main->Store().RecFaxTable.FieldByName("NOTES").AsString(), "paid in June");
}

TEST_F(MainScreenTest, RebuildIndexesKeepsTheListsAndDropsDeletedRecords) {
  AddFaxes({{"one", {2026, 1, 1}, "10:00"}, {"two", {2026, 2, 1}, "10:00"}}, {{"Acme", {2026, 5, 1}, "09:00"}});
  auto main = StartedMainScreen();
  // Marks the current row, "two" (the newer), as deleted and removes the index file. The rebuild
  // must drop that row, pack the table to 1 record and make QLN.CDX again.
  main->Store().FaxTable.Delete();
  main->Store().FaxTable.Refresh();
  std::filesystem::remove(dir_ / "QLN.CDX");
  main->MenuEntry("mnuRebuildIndexes")->trigger();
  EXPECT_EQ(Column(*main, 0, "Subject"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(Column(*main, 1, "From"), (std::vector<std::string>{"Acme"}));
  EXPECT_EQ(main->Store().FaxXBase.RecCount(), 1u);  // packed
  EXPECT_TRUE(std::filesystem::exists(dir_ / "QLN.CDX"));
}

TEST_F(MainScreenTest, HelpEntriesOpenTheirPagesInTheHelpWindow) {
  auto main = StartedMainScreen();
  std::vector<std::string> shown;
  // Contents must open 1009.html and Troubleshooting 1026.html, each in a visible help window with
  // text.
  for (const char* entry : {"mnuContents", "mnuTroubleshooting"}) {
    main->MenuEntry(entry)->trigger();
    THelpWindow* help = OpenHelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    shown.push_back(QFileInfo(help->Browser->source().toLocalFile()).fileName().toStdString());
    EXPECT_FALSE(help->Browser->toPlainText().isEmpty());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"1009.html", "1026.html"}));
  OpenHelpWindow()->close();
}

TEST_F(MainScreenTest, AFirstStartBringsTheCoverTemplates) {
  auto main = StartedMainScreen();
  ASSERT_TRUE(main->Store().OpenCoverDBF());
  EXPECT_EQ(main->Store().CoverTable.RecordCount(), 3u);
  main->Store().CoverTable.Close();
}

TEST_F(MainScreenTest, IconsEverywhereAndTheListsSwitchFromTheKeyboard) {
  auto main = StartedMainScreen();
  // The program's icon is drawn (its SVG needs Qt's SVG plugin), for every window.
  EXPECT_FALSE(QApplication::windowIcon().pixmap(48, 48).isNull());
  EXPECT_FALSE(main->windowIcon().pixmap(32, 32).isNull());
  QDialog other;
  EXPECT_FALSE(other.windowIcon().pixmap(32, 32).isNull());
  for (QPushButton* button : main->findChild<QWidget*>("ButtonBar")->findChildren<QPushButton*>())
    EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
  // Setting QUILLON_SCREENSHOTS to a folder saves a picture of the window there.
  if (const char* shots = std::getenv("QUILLON_SCREENSHOTS")) main->grab().save(QString(shots) + "/main.png");

  QApplication::setActiveWindow(main.get());
  main->Grid(0)->setFocus();
  auto* tabs = main->findChild<QTabBar*>("TabSet1");
  struct Step {
    int key;
    Qt::KeyboardModifiers modifiers;
    int tab;
  };
  // Ctrl+Tab flips between the two pages, while Ctrl+PgDn and Ctrl+PgUp move to the next and
  // previous one. Ctrl+Shift+Backtab from page 0 goes round to page 1. Each key goes to whichever
  // widget has focus at that moment.
  for (const Step& step : {Step{Qt::Key_Tab, Qt::ControlModifier, 1}, Step{Qt::Key_Tab, Qt::ControlModifier, 0},
                           Step{Qt::Key_PageDown, Qt::ControlModifier, 1}, Step{Qt::Key_PageUp, Qt::ControlModifier, 0},
                           Step{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1}}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(step.key), step.modifiers);
    EXPECT_EQ(tabs->currentIndex(), step.tab) << step.key;
  }
  // F1 there is about receiving faxes, and about the program on the faxes sent.
  for (int tab : {1, 0}) {
    tabs->setCurrentIndex(tab);
    ShowHelpFor(main.get());
    ASSERT_NE(OpenHelpWindow(), nullptr);
    EXPECT_EQ(QFileInfo(OpenHelpWindow()->Browser->source().toLocalFile()).fileName(), tab ? "1023.html" : "1009.html");
  }
  OpenHelpWindow()->close();
}

TEST_F(MainScreenTest, FaxFilesFromTheDesktopAreShownAndOthersExplained) {
  WriteFax(dir_ / "a fax.apf", 2);
  // Makes a fax TIFF from the APF file with the program named by QUILLON_FAX_PROGRAM; the paths
  // are quoted because they contain spaces.
  ASSERT_EQ(std::system(("'" QUILLON_FAX_PROGRAM "' export '" + (dir_ / "a fax.apf") + "' --tiff '" +
                         (dir_ / "a fax.tif") + "' >/dev/null")
                            .c_str()),
            0);
  std::ofstream(dir_ / "notes.txt") << "not a fax";
  // Four kinds are told apart: an APF fax, a fax TIFF, any other file, and a path that does not
  // exist.
  EXPECT_EQ(KindOfFaxFile(QString::fromStdString(dir_ / "a fax.apf")), FaxFileKind::kApf);
  EXPECT_EQ(KindOfFaxFile(QString::fromStdString(dir_ / "a fax.tif")), FaxFileKind::kFaxTiff);
  EXPECT_EQ(KindOfFaxFile(QString::fromStdString(dir_ / "notes.txt")), FaxFileKind::kOther);
  EXPECT_EQ(KindOfFaxFile(QString::fromStdString(dir_ / "gone.apf")), FaxFileKind::kMissing);

  auto main = StartedMainScreen();
  QString status;
  {
    ModalWatcher<TFaxViewer> viewer([&](TFaxViewer* v) {
      QTRY_VERIFY_WITH_TIMEOUT(v->StatusText().contains("Page"), 5000);
      status = v->StatusText();
      v->accept();
    });
    main->OpenFaxFile(QString::fromStdString(dir_ / "a fax.tif"));
  }
  // A file opened from outside shows its own name before the page count.
  EXPECT_EQ(status, "a fax.tif: Page 1 of 2");
  QString said;
  {
    ModalWatcher<QMessageBox> box([&](QMessageBox* b) {
      said = b->text();
      b->accept();
    });
    main->OpenFaxFile(QString::fromStdString(dir_ / "notes.txt"));
  }
  EXPECT_TRUE(said.endsWith("is not a fax file.")) << said.toStdString();
}

}  // namespace
}  // namespace quillon

#include "main_screen_test.moc"

namespace quillon {
namespace {

// A failure from outside the program, on for as long as the object lives.
class InjectedFailure {
 public:
  // kDiskFull: no file grows at all; kDiskNearlyFull: small files are still written (a memo
  // copied out for reading), a fax page is not.
  enum Kind { kDiskFull, kDiskNearlyFull, kNoTemporaryFolder };
  // For the disk kinds, the soft file-size limit drops to 0 or 1024 bytes while the hard limit is
  // kept, so the destructor can raise it again. SIGXFSZ is ignored so that an oversized write
  // returns an error instead of ending the process.
  explicit InjectedFailure(Kind kind) : kind_(kind) {
    if (kind != kNoTemporaryFolder) {
      // A write that would make a file longer than the limit fails as on a full disk (EFBIG).
      std::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &saved_);
      rlimit none = saved_;
      none.rlim_cur = kind == kDiskFull ? 0 : 1024;
      ::setrlimit(RLIMIT_FSIZE, &none);
    } else {
      // The old TMPDIR and whether it was set at all are both kept, so the destructor can unset it
      // rather than set it empty.
      const char* tmp = std::getenv("TMPDIR");
      savedTmp_ = tmp ? tmp : "";
      hadTmp_ = tmp != nullptr;
      // A file where the folder should be: nothing can be made in it, whoever runs the test.
      notAFolder_ = std::filesystem::temp_directory_path() / "quillon-test-not-a-folder";
      std::ofstream(notAFolder_) << "x";
      ::setenv("TMPDIR", notAFolder_.c_str(), 1);
    }
  }
  ~InjectedFailure() {
    // Only one of the two changes was made, so only that one is undone.
    if (kind_ != kNoTemporaryFolder) {
      ::setrlimit(RLIMIT_FSIZE, &saved_);
      return;
    }
    if (hadTmp_) {
      ::setenv("TMPDIR", savedTmp_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove(notAFolder_);
  }

 private:
  Kind kind_;
  // Used only by the two disk kinds.
  rlimit saved_{};
  // These three are used only by kNoTemporaryFolder.
  std::string savedTmp_;
  bool hadTmp_ = false;
  std::filesystem::path notAFolder_;
};

class CommandFailureTest : public MainScreenTest {
 protected:
  // The text of the first message box shown while `act` runs, closing every box.
  static QString MessageDuring(const std::function<void()>& act) {
    QString said;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (said.isEmpty()) said = box->text();
        box->accept();
      } else if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        if (said.isEmpty()) said = QStringLiteral("opened ") + QString::fromLatin1(other->metaObject()->className());
        other->reject();
      }
    });
    watch.start(5);
    // Runs while the 5 ms timer keeps closing whatever modal window act brings up.
    act();
    return said;
  }
};

TEST_F(CommandFailureTest, AFaxThatCannotBeRenderedIsExplainedAndKept) {
  {
    TFaxStore store(dir_.Path());
    ASSERT_TRUE(store.OpenFaxDBF());
    ASSERT_TRUE(store.OpenRecFaxDBF());
    store.FaxTable.Append();
    store.FaxTable.FieldByName("RECIPIENT").SetAsString("Acme");
    store.FaxTable.FieldByName("SUBJECT").SetAsString("Invoice");
    // The document text goes to the memo file through FaxXBase, so after every case its survival
    // is checked through LoadRichText.
    store.SaveRichText("{\\rtf1\\ansi Quarterly invoice enclosed}", "RTFDOC", store.FaxXBase);
    store.FaxTable.Post();
  }
  auto main = StartedMainScreen();
  ASSERT_TRUE(main->Button("SendButton")->isEnabled());
  auto faxFiles = [this] { return QDir(QString::fromStdString(dir_.Path())).entryList({QStringLiteral("*.APF")}, QDir::Files); };
  const QStringList faxFilesBefore = faxFiles();
  struct Case {
    InjectedFailure::Kind failure;
    const char* button;
    const char* message;
  };
  // Indexed by the enum value, so the names must stay in the order kDiskFull, kDiskNearlyFull,
  // kNoTemporaryFolder.
  const char* const names[] = {"disk full", "disk nearly full", "no temporary folder"};
  for (const Case& c : {Case{InjectedFailure::kDiskFull, "ViewFaxButton", "The fax cannot be shown:"},
                        Case{InjectedFailure::kDiskNearlyFull, "ViewFaxButton", "The fax cannot be shown:"},
                        Case{InjectedFailure::kNoTemporaryFolder, "ViewFaxButton", "The fax cannot be shown:"},
                        Case{InjectedFailure::kDiskFull, "SendButton", "The fax cannot be sent:"},
                        Case{InjectedFailure::kDiskNearlyFull, "SendButton", "The fax cannot be sent:"},
                        Case{InjectedFailure::kNoTemporaryFolder, "SendButton", "The fax cannot be sent:"}}) {
    SCOPED_TRACE(std::string(c.button) + " " + names[c.failure]);
    QString said;
    {
      // The failure lasts only for the click; it is lifted when the block ends, before the checks.
      InjectedFailure failure(c.failure);
      said = MessageDuring([&] { main->Button(QString::fromLatin1(c.button))->click(); });
    }
    EXPECT_TRUE(said.startsWith(QString::fromLatin1(c.message))) << said.toStdString();
    // The prefix must be followed by at least three more characters, which carry the reason.
    EXPECT_GT(said.size(), int(std::strlen(c.message)) + 2) << "the reason is given";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A half-written fax file must be removed: the folder's .APF files are compared by name with
    // those present before.
    EXPECT_EQ(faxFiles(), faxFilesBefore) << "no half-made fax file is left";
    EXPECT_EQ(main->Store().FaxTable.FieldByName("SUBJECT").AsString(), "Invoice");
    EXPECT_NE(main->Store().LoadRichText("RTFDOC", main->Store().FaxXBase).find("Quarterly"), std::string::npos);
  }
}

// A phone book entry or a cover sheet that cannot be written is explained; the entries stored
// before stay, and the next one is written once the disk has room again.
TEST_F(CommandFailureTest, TableWriteErrorsInThePhoneBookAndCoverSheetsAreExplained) {
  auto main = StartedMainScreen();
  // fillEditor types the current `name` into the editor. stored reads the table again through a
  // store of its own, so it sees what reached the file.
  struct Case {
    const char* entry;
    const char* message;
    std::function<void(QWidget*)> fillEditor;
    std::function<std::vector<std::string>()> stored;
  };
  auto rows = [](db::TTable& table, const char* field) {
    std::vector<std::string> out;
    // An unopened table yields no rows.
    if (!table.Active()) return out;
    for (table.First(); !table.Eof(); table.Next()) out.push_back(table.FieldByName(field).AsString());
    return out;
  };
  std::string name;
  const Case cases[] = {
      {"mnuPhoneBook", "The phone book cannot be changed:",
       [&name](QWidget* w) {
         auto* editor = qobject_cast<TPhoneBookEditor*>(w);
         ASSERT_NE(editor, nullptr);
         editor->Name->setText(QString::fromStdString(name));
         editor->Number->setText(QStringLiteral("555 0199"));
       },
       [&] {
         TFaxStore store(dir_.Path());
         db::TTable table;
         db::TXBase xbase;
         EXPECT_TRUE(store.OpenPhoneDBF(table, xbase));
         return rows(table, "NAME");
       }},
      {"mnuCover", "The cover sheets cannot be changed:",
       [&name](QWidget* w) {
         auto* editor = qobject_cast<TCoverEditor*>(w);
         ASSERT_NE(editor, nullptr);
         editor->CoverDescription->setText(QString::fromStdString(name));
       },
       [&] {
         TFaxStore store(dir_.Path());
         EXPECT_TRUE(store.OpenCoverDBF());
         return rows(store.CoverTable, "DESCRIPT");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Adds one entry named `name` through the window; returns the message shown, if any.
    auto add = [&](bool diskFull) {
      QString said;
      QTimer driver;
      int step = 0;
      QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          said = box->text();
          box->accept();
        } else if (step == 0 && (qobject_cast<TPhoneBook*>(modal) || qobject_cast<TCoverBrowse*>(modal))) {
          step = 1;
          // Later: the editor's modal loop must not run inside this timer's handler.
          QTimer::singleShot(0, modal->findChild<QPushButton*>(QStringLiteral("NewButton")), &QPushButton::click);
        } else if (step == 1 && (qobject_cast<TPhoneBookEditor*>(modal) || qobject_cast<TCoverEditor*>(modal))) {
          step = 2;
          c.fillEditor(modal);
          std::unique_ptr<InjectedFailure> failure;
          // Only the write of this one row meets the limit; the rows before and after are written
          // with room to spare.
          if (diskFull) failure = std::make_unique<InjectedFailure>(InjectedFailure::kDiskFull);
          // The editor closes; the row is written when the editor's loop has returned.
          static_cast<QDialog*>(modal)->accept();
          // The row is written before the next event: the disk has room again after it.
          QTimer::singleShot(0, [f = failure.release()] { delete f; });
        } else if (step == 2 && modal && modal->parentWidget() == main.get()) {
          step = 3;
          static_cast<QDialog*>(modal)->reject();
        }
      });
      driver.start(5);
      main->MenuEntry(QString::fromLatin1(c.entry))->trigger();
      return said;
    };
    // Rows are compared sorted, so the table's own order does not matter.
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    name = "Stored first";
    EXPECT_EQ(add(false), QString());
    // What the table holds now: the row just added, beside any the program ships with it.
    const std::vector<std::string> first = sorted(c.stored());
    EXPECT_NE(std::find(first.begin(), first.end(), "Stored first"), first.end());
    name = "Written on a full disk";
    const QString said = add(true);
    EXPECT_TRUE(said.startsWith(QString::fromLatin1(c.message))) << said.toStdString();
    EXPECT_EQ(sorted(c.stored()), first);
    name = "Written afterwards";
    EXPECT_EQ(add(false), QString());
    std::vector<std::string> expected = first;
    expected.push_back("Written afterwards");
    EXPECT_EQ(sorted(c.stored()), sorted(expected));
  }
}

}  // namespace
}  // namespace quillon
