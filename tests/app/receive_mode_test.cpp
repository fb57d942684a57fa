// Receive mode of the main window across the simulated line: each fax a row at once, the sound,
// a call cut short kept with its confirmed pages, and the port given back when it stops.
#include "app/receive_mode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTabBar>
#include <QTimer>

#include <QAction>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>

#include "app/fax_journal.h"
#include "app/fax_tables.h"
#include "app/main_screen.h"
#include "app/qt_message_pump.h"
#include "app/receive_sound.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "faxdoc/apf_file.h"
#include "platform/app_dir.h"
#include "tests/fax/fax_line.h"
#include "tests/support/qt_app.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

class ReceiveModeTest : public FaxLineTest {
 protected:
  ReceiveModeTest() : pump_(loop_) {
    lineSpeed_ = kReceiveLineSpeed;  // a receiver's 75 ms window to listen, on a loaded machine
    TestApplication();
    SetAppDir(dir_.Path());
    Settings() = TSettings{};
    std::ofstream(dir_ / "ring.wav") << "RIFF";
    std::ofstream(dir_ / "QLN.INI") << "[Modem]\nComPort=0\nFaxClass=1\n[User]\nFax=+1 555 0100\n[Receive]\nWav="
                                    << (dir_ / "ring.wav") << "\n[Ports]\nCOM1=" << (dir_ / "ttyFAX0") << "\n";
    SetReceiveSoundObserver([this](const QString& path) { sounds_.push_back(path); });
  }
  ~ReceiveModeTest() override { SetReceiveSoundObserver({}); }

  // A terminal "200" calling Quillon's modem "100" with a two-page fax.
  void Caller(int dropAfterPage) {
    AddModem("ttyFAX0", "100");
    faxline::test::WriteFaxTiff(dir_ / "send.tif", {TextPage(300), PhotoPage(300)}, true);
    faxline::TerminalOptions options;
    options.Number = "200";
    options.Ident = "+1 555 0200";
    options.SendFile = dir_ / "send.tif";
    options.CallNumber = "100";
    options.DropAfterPage = dropAfterPage;
    AddTerminal(options);
  }

  std::unique_ptr<TMainScreen> StartMain() {
    instance_ = std::make_unique<TPreviousInstance>("quillon", AppDir());
    auto main = std::make_unique<TMainScreen>(*instance_);
    main->Receiver().ReceiveFax1().SetLineTimeScale(lineSpeed_);
    main->Receiver().Tell = [this](const QString& text) { told_ = text; };
    main->show();
    ProcessMessages();
    return main;
  }

  bool Wait(const std::function<bool()>& done, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ProcessMessages();
    }
    return true;
  }

  QtMessagePump pump_;
  std::unique_ptr<TPreviousInstance> instance_;
  std::vector<QString> sounds_;
  QString told_;
};

TEST_F(ReceiveModeTest, AFaxThatComesInIsListedAtOnceWithTheSenderAndTheSound) {
  Caller(0);
  StartLine();
  auto main = StartMain();
  // The status line as the user reads it, text by text.
  QStringList said;
  const auto show = main->Receiver().ShowStatus;
  main->Receiver().ShowStatus = [&](const QString& text) {
    said << text;
    show(text);
  };
  main->ReceiveButtonClick();
  ASSERT_TRUE(main->ReceiveMode);
  EXPECT_EQ(main->Button("ReceiveButton")->text(), QStringLiteral("STOP"));
  db::TTable& table = main->Store().RecFaxTable;
  // The fax status window is up while the call brings the fax, and goes with the call.
  bool statusShown = false;
  ASSERT_TRUE(Wait(
      [&] {
        statusShown = statusShown || main->Receiver().StatusWindow().isVisible();
        return table.RecordCount() > 0 && !sounds_.empty();
      },
      60s))
      << told_.toStdString() << "\n" << said.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(statusShown);
  EXPECT_FALSE(main->Receiver().StatusWindow().isVisible());
  EXPECT_EQ(table.RecordCount(), 1u);
  EXPECT_EQ(table.FieldByName("FROM").AsString(), "+1 555 0200");
  EXPECT_EQ(table.FieldByName("PAGES").AsInteger(), 2);
  EXPECT_EQ(table.FieldByName("NOTES").AsString(), "");
  const std::string file = table.FieldByName("FAXFILE").AsString();
  EXPECT_EQ(file.find('/'), std::string::npos);
  ApfReader reader;
  ASSERT_EQ(reader.Open(dir_ / ("receive/" + file)), 0);
  EXPECT_EQ(reader.Header().PageCount, 2u);
  EXPECT_EQ(sounds_.front(), QString::fromStdString(dir_ / "ring.wav"));
  EXPECT_EQ(main->Grid(1)->model()->rowCount(), 1);
  EXPECT_TRUE(main->ReceiveMode) << "receive mode goes on waiting";

  // A Class 1 call is told in Class 1 words, and its texts go with it.
  EXPECT_FALSE(said.filter(QStringLiteral("Class 2")).size()) << said.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(said.filter(QStringLiteral("[ from +1 555 0200")).size()) << said.join(QLatin1Char('\n')).toStdString();
  const qsizetype callEnded = said.lastIndexOf(kWaitingText);
  ASSERT_GE(callEnded, 0);
  for (qsizetype i = callEnded; i < said.size(); ++i) EXPECT_FALSE(said[i].contains(QStringLiteral("[ from"))) << said[i].toStdString();

  // The fax is new until it is viewed.
  EXPECT_EQ(main->findChild<QTabBar*>(QStringLiteral("TabSet1"))->tabText(1), QStringLiteral("Received (1 new)"));
  main->findChild<QTabBar*>(QStringLiteral("TabSet1"))->setCurrentIndex(1);
  QTimer closeViewer;
  QObject::connect(&closeViewer, &QTimer::timeout, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  closeViewer.start(5);
  main->Button("ViewFaxButton")->click();
  closeViewer.stop();
  EXPECT_EQ(main->findChild<QTabBar*>(QStringLiteral("TabSet1"))->tabText(1), QStringLiteral("Received"));

  // Stopping says so while the engine hangs up.
  said.clear();
  main->ReceiveButtonClick();
  EXPECT_FALSE(main->ReceiveMode);
  ASSERT_FALSE(said.isEmpty());
  EXPECT_EQ(said.front(), QStringLiteral("Stopping receive mode..."));

  // The call is in the history log, as the command-line tool writes it.
  const std::vector<TJournalEntry> journal = ReadJournal(dir_ / "DIREZEV.HIS");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_FALSE(journal[0].Sent);
  EXPECT_EQ(journal[0].Result, QStringLiteral("OK"));
  EXPECT_EQ(journal[0].Pages, 2);
  EXPECT_TRUE(journal[0].When.isValid()) << journal[0].WhenText.toStdString();
  EXPECT_GE(journal[0].Seconds, 0);
}

TEST_F(ReceiveModeTest, TwoFaxesOneAfterTheOtherAreTwoRowsAndTwoFiles) {
  Caller(0);
  // Once the first fax is listed, the same terminal calls again with a one-page fax, made on the
  // line's own thread, where the terminal lives. It waits half a minute of line time after the
  // first call so that the ring finds the modem set up for the next call.
  faxline::test::WriteFaxTiff(dir_ / "again.tif", {TextPage(200)}, true);
  faxline::RemoteTerminal& terminal = *terminals_.back();
  std::atomic<bool> callAgain = false;
  std::atomic<bool> calledAgain = false;
  std::int64_t firstEnded = -1;
  runner_->SetAfterBlock([&] {
    if (!callAgain || calledAgain || !terminal.Finished()) return;
    if (firstEnded < 0) firstEnded = line_->Samples();
    std::string busy;
    if (line_->Samples() - firstEnded >= faxline::SecondsToSamples(30) &&
        terminal.SendFax("100", {dir_ / "again.tif"}, busy))
      calledAgain = true;
  });
  StartLine();
  auto main = StartMain();
  main->ReceiveButtonClick();
  ASSERT_TRUE(main->ReceiveMode);
  db::TTable& table = main->Store().RecFaxTable;
  ASSERT_TRUE(Wait([&] { return table.RecordCount() > 0; }, 60s)) << told_.toStdString();
  callAgain = true;
  ASSERT_TRUE(Wait([&] { return table.RecordCount() > 1; }, 60s)) << told_.toStdString();
  EXPECT_TRUE(calledAgain);
  EXPECT_EQ(table.RecordCount(), 2u);
  EXPECT_EQ(main->Grid(1)->model()->rowCount(), 2);

  std::vector<std::pair<std::string, int>> files;
  for (table.First(); !table.Eof(); table.Next()) {
    EXPECT_EQ(table.FieldByName("FROM").AsString(), "+1 555 0200");
    EXPECT_EQ(table.FieldByName("NOTES").AsString(), "") << [&] {
      std::string calls;
      for (const auto& o : Outcomes()) calls += faxline::FormatOutcome(o) + "\n";
      return calls;
    }();
    files.emplace_back(table.FieldByName("FAXFILE").AsString(), table.FieldByName("PAGES").AsInteger());
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].first, files[1].first) << "the second fax must not take the first one's file";
  // The two-page fax and then the one-page fax, each in a file of its own that reads back whole.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  EXPECT_EQ(files[0].second, 2);
  EXPECT_EQ(files[1].second, 1);
  for (const auto& [file, pages] : files) {
    SCOPED_TRACE(file);
    ApfReader reader;
    ASSERT_EQ(reader.Open(dir_ / ("receive/" + file)), 0);
    EXPECT_EQ(reader.Header().PageCount, unsigned(pages));
    EXPECT_EQ(ReadApf(dir_ / ("receive/" + file)).size(), std::size_t(pages)) << "every page decodes";
  }
  EXPECT_TRUE(main->ReceiveMode);
  main->ReceiveButtonClick();
}

TEST_F(ReceiveModeTest, ACallCutShortKeepsItsConfirmedPageAsAnIncompleteFax) {
  Caller(1);
  StartLine();
  auto main = StartMain();
  main->ReceiveButtonClick();
  db::TTable& table = main->Store().RecFaxTable;
  ASSERT_TRUE(Wait([&] { return !told_.isEmpty(); }, 60s));
  EXPECT_TRUE(told_.startsWith(QStringLiteral("Failed to receive incoming fax:"))) << told_.toStdString();
  ASSERT_EQ(table.RecordCount(), 1u) << told_.toStdString();
  EXPECT_EQ(table.FieldByName("PAGES").AsInteger(), 1);
  EXPECT_EQ(table.FieldByName("NOTES").AsString().rfind("Incomplete: 1 page received, ", 0), 0u)
      << table.FieldByName("NOTES").AsString();
  ApfReader reader;
  ASSERT_EQ(reader.Open(dir_ / ("receive/" + table.FieldByName("FAXFILE").AsString())), 0);
  EXPECT_EQ(reader.Header().PageCount, 1u);
}

TEST_F(ReceiveModeTest, StoppingHangsUpAndGivesThePortBack) {
  AddModem("ttyFAX0", "100");
  StartLine();
  auto main = StartMain();
  main->ReceiveButtonClick();
  ASSERT_TRUE(main->ReceiveMode);
  EXPECT_FALSE(main->MenuEntry("mnuPreferences")->isEnabled());
  main->ReceiveButtonClick();
  EXPECT_FALSE(main->ReceiveMode);
  EXPECT_EQ(main->Button("ReceiveButton")->text(), QStringLiteral("&Receive"));
  EXPECT_TRUE(main->MenuEntry("mnuPreferences")->isEnabled());
  TComPort& other = Port("ttyFAX0");
  other.SetOpen(true);
  EXPECT_TRUE(other.Open());
}

// Receive mode cannot be started again, or stopped under the engine, while it is starting: the
// modem's preparation keeps the window alive, and a click on the button then cancels the start,
// which ends stopped, with the port given back. Here a modem that never answers keeps the
// preparation waiting.
TEST_F(ReceiveModeTest, StartAndStopAreNotTakenWhileReceiveModeStarts) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  ASSERT_EQ(::symlink(::ptsname(master), (dir_ / "ttyFAX0").c_str()), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  auto main = StartMain();
  main->Receiver().ReceiveFax1().SetLineTimeScale(1);
  bool clicked = false;
  bool startedAgain = true;
  QTimer::singleShot(300, [&] {
    clicked = true;
    main->ReceiveButtonClick();  // stop, while the start waits for the modem
    main->ReceiveButtonClick();  // and start again
    startedAgain = main->ReceiveMode;
  });
  const auto start = std::chrono::steady_clock::now();
  main->ReceiveButtonClick();
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(startedAgain);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the start was cancelled, not waited out";
  EXPECT_FALSE(main->ReceiveMode);
  EXPECT_FALSE(main->Receiver().ReceiveMode);
  EXPECT_FALSE(main->Receiver().ReceiveFax1().Running());
  EXPECT_FALSE(main->Receiver().ComPort1().Open());
  EXPECT_EQ(main->Button("ReceiveButton")->text(), QStringLiteral("&Receive"));
  ::close(slave);
  ::close(master);
}

TEST_F(ReceiveModeTest, AWrongPortIsToldOnceAndLeavesReceiveModeOff) {
  auto main = StartMain();
  main->ReceiveButtonClick();
  EXPECT_FALSE(main->ReceiveMode);
  EXPECT_EQ(told_.toStdString(), "Com1 is " + dir_ / "ttyFAX0" + ": no such device; choose the port in Preferences");
  EXPECT_EQ(main->Button("ReceiveButton")->text(), QStringLiteral("&Receive"));
  EXPECT_TRUE(main->MenuEntry("mnuPreferences")->isEnabled());
}

TEST_F(ReceiveModeTest, ASampleFaxIsAskedOfTheLineWithReceiveModeOn) {
  AddModem("ttyFAX0", "100");
  StartLine();
  auto main = StartMain();
  QLocalServer server;
  ASSERT_TRUE(server.listen(TMainScreen::SampleFaxChannel()));
  QByteArray request;
  QObject::connect(&server, &QLocalServer::newConnection, [&] {
    QLocalSocket* client = server.nextPendingConnection();
    QObject::connect(client, &QLocalSocket::readyRead, [&request, client] {
      request += client->readAll();
      if (request.endsWith('\n')) client->write("OK 200 calling 100\n");
    });
  });
  main->mnuSampleFaxClick();
  EXPECT_TRUE(main->ReceiveMode) << "the fax is taken in receive mode";
  ASSERT_TRUE(Wait([&] { return main->StatusLine()->text() == QStringLiteral("A sample fax is on its way..."); }, 10s));
  EXPECT_EQ(request, QByteArray("send-sample 100\n"));
  main->ReceiveButtonClick();
}

TEST(IncompleteNoteTest, FitsTheNotesColumn) {
  EXPECT_EQ(TReceiveMode::IncompleteNote(1, "Line dropped"), "Incomplete: 1 page received, Line dropped");
  EXPECT_EQ(TReceiveMode::IncompleteNote(3, std::string(100, 'x')).size(), 60u);
}

}  // namespace
}  // namespace quillon::testing
