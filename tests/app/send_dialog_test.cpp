// Sending from the main window across the simulated line: the send dialog, its outcome in the
// fax's row, and the settings it gives back.
#include "app/send_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <set>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/fax_journal.h"
#include "app/fax_tables.h"
#include "app/main_screen.h"
#include "app/qt_message_pump.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "db/dbf_format.h"
#include "errors/messages.h"
#include "platform/app_dir.h"
#include "platform/ini_file.h"
#include "tests/app/ocr.h"
#include "tests/fax/fax_line.h"
#include "tests/support/qt_app.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// Fixture over the simulated fax line: writes QLN.INI with Class 1 on Com1, mapped to ttyFAX0 in
// the temp dir, and a single dial attempt, so a failed call ends after one try.
class SendDialogTest : public FaxLineTest {
 protected:
  SendDialogTest() : pump_(loop_) {
    TestApplication();
    SetAppDir(dir_.Path());
    Settings() = TSettings{};
    // The device only exists once a test calls AddModem; without it the port cannot be opened, as
    // the port test relies on.
    std::ofstream(dir_ / "QLN.INI") << "[Modem]\nComPort=0\nFaxClass=1\n[Dialing]\nDialAttempts=1\nRetryWait=1\n"
                                    << "[User]\nFax=+1 555 0100\nName=Quillon Test\n[Ports]\nCOM1=" << (dir_ / "ttyFAX0")
                                    << "\n";
  }

  // A fax to `phone`, marked sent on 1 March 2020 when `sentBefore`, with the rich texts the
  // editor saves when given.
  void AddFax(const std::string& phone, bool sentBefore, const std::string& coverRtf = {},
              const std::string& documentRtf = {}) {
    // A store of its own, opened on the same directory, so the row is already on disk when
    // StartMain opens the main window's store.
    TFaxStore store(dir_.Path());
    ASSERT_TRUE(store.OpenFaxDBF());
    ASSERT_TRUE(store.OpenRecFaxDBF());
    store.FaxTable.Append();
    store.FaxTable.FieldByName("RECIPIENT").SetAsString("Acme");
    store.FaxTable.FieldByName("SUBJECT").SetAsString("Invoice");
    store.FaxTable.FieldByName("PHONE").SetAsString(phone);
    store.FaxTable.FieldByName("DATESENT").SetAsDate(db::DaysFromYmd({2020, 3, 1}));
    store.FaxTable.FieldByName("TIMESENT").SetAsString("10:00");
    store.FaxTable.FieldByName("SENT").SetAsBoolean(sentBefore);
    // The rich texts are saved between Append and Post, while the new row is the current one.
    if (!coverRtf.empty()) store.SaveRichText(coverRtf, "RTFCOVER", store.FaxXBase);
    if (!documentRtf.empty()) store.SaveRichText(documentRtf, "RTFDOC", store.FaxXBase);
    store.FaxTable.Post();
  }

  // With `rendered`, the fax file is made from the row's texts as the program makes it;
  // otherwise it is a fixed two-page file.
  std::unique_ptr<TMainScreen> StartMain(bool rendered = false) {
    instance_ = std::make_unique<TPreviousInstance>("quillon", AppDir());
    auto main = std::make_unique<TMainScreen>(*instance_);
    // Replaces rendering with a fixed two-page file and sets LastPageCount to match, so PAGES is 2
    // whatever the row's texts are.
    if (!rendered) main->CreateFaxFile = [this, main = main.get()] {
      const std::string path = dir_ / "render.APF";
      WriteApf(path, {TextPage(300), PhotoPage(300)}, true);
      main->LastPageCount = 2;
      return path;
    };
    // Applied to each send dialog as it opens: line time scale and buffer minimum for the
    // simulated line, and the outcome text routed into told_ for the checks.
    main->OnSendDialog = [this](TSendFaxForm& form) {
      form.SendFax1().SetLineTimeScale(kLineSpeed);
      form.SendFax1().SetBufferMinimum(4000);
      form.Tell = [this](const QString& text) { told_ = text; };
    };
    main->show();
    ProcessMessages();
    return main;
  }

  // Runs the Send command; `during` is called once the send dialog is up and sending, then the
  // test waits for the outcome and closes the dialog.
  void Send(TMainScreen& main, bool press, const std::function<void(TSendFaxForm&)>& during = {}) {
    // The timer lives on this stack frame and only acts while SendButtonClick below runs the modal
    // dialog, ticking every 10 ms.
    QTimer timer;
    bool pressed = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* form = qobject_cast<TSendFaxForm*>(QApplication::activeModalWidget());
      if (!form) return;
      // Without `press` the dialog is closed at its first tick, before anything is sent.
      if (!press) {
        form->CloseButton->click();
        return;
      }
      // Send is clicked on the first tick only; `during` then runs while the call is in progress.
      if (!pressed) {
        pressed = true;
        form->SendFaxButton->click();
        if (during) during(*form);
        return;
      }
      // Closes only once sending has stopped and an outcome has been told, so the checks after
      // Send see the final result.
      if (!form->Sending && !told_.isEmpty()) form->CloseButton->click();
    });
    timer.start(10);
    main.SendButtonClick();
  }

  // The main window's own fax table, whose fields reflect what the send recorded.
  db::TTable& Row(TMainScreen& main) { return main.Store().FaxTable; }

  QtMessagePump pump_;
  std::unique_ptr<TPreviousInstance> instance_;
  QString told_;
};

TEST_F(SendDialogTest, AFaxSentFromTheMainWindowArrivesAndItsRowSaysSo) {
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options;
  options.Number = "200";
  AddTerminal(options);
  StartLine();
  AddFax("200", false);
  auto main = StartMain();

  bool refusedClose = false;
  TSendFaxForm* dialog = nullptr;
  bool statusShown = false;
  QTimer statusWatch;
  // Records the first moment the status window is visible; when QUILLON_SCREENSHOT is set, that
  // window is also saved to the path it names.
  QObject::connect(&statusWatch, &QTimer::timeout, [&] {
    if (dialog && dialog->StatusWindow()->isVisible() && !statusShown) {
      statusShown = true;
      if (const char* shot = std::getenv("QUILLON_SCREENSHOT")) dialog->StatusWindow()->grab().save(QString::fromLocal8Bit(shot));
    }
  });
  statusWatch.start(5);
  Send(*main, true, [&](TSendFaxForm& form) {
    dialog = &form;
    EXPECT_TRUE(form.Sending);
    // Both the Close button and close() are tried in the middle of the call; the dialog must still
    // be visible afterwards.
    form.CloseButton->click();
    form.close();
    refusedClose = form.isVisible();
  });
  EXPECT_TRUE(refusedClose) << "the dialog stays while its fax is being sent";
  EXPECT_TRUE(statusShown) << "the fax status window shows the call";
  // ErrorMsg(0) is the success text the dialog reports after "Finished: ".
  EXPECT_EQ(told_, QStringLiteral("Finished: ") + QString::fromStdString(ErrorMsg(0)));
  // The far terminal's outcome can arrive after the dialog closes, so the line is run until it is
  // recorded.
  ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
  EXPECT_EQ(Outcomes().front().Result, "ok");
  EXPECT_EQ(Outcomes().front().Pages, 2);
  // The remote ID may come with padding, hence the trim before comparing with the fixture's
  // station ID.
  EXPECT_EQ(QString::fromStdString(Outcomes().front().RemoteId).trimmed(), QStringLiteral("+1 555 0100"));

  db::TTable& row = Row(*main);
  EXPECT_TRUE(row.FieldByName("SENT").AsBoolean());
  EXPECT_EQ(row.FieldByName("LASTRESULT").AsString(), "Sent");
  EXPECT_EQ(row.FieldByName("PAGES").AsInteger(), 2);
  EXPECT_EQ(row.FieldByName("DATESENT").AsDate(), db::DaysFromYmd(db::Today()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "render.APF")) << "the rendered file goes once sent";

  const std::vector<TJournalEntry> journal = ReadJournal(dir_ / "DIREZEV.HIS");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].Sent);
  EXPECT_EQ(journal[0].Number, QStringLiteral("200"));
  EXPECT_EQ(journal[0].Result, QStringLiteral("OK"));
  EXPECT_FALSE(journal[0].RemoteId.isEmpty());
  EXPECT_GE(journal[0].Seconds, 0);
}

// Asked to close while the send dialog still shows how the call ended, the main window waits for
// the dialog; the fax's row says "Sent" from the moment the call ended.
TEST_F(SendDialogTest, ClosingTheMainWindowWhileTheDialogIsOpenLosesNoRecord) {
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options;
  options.Number = "200";
  AddTerminal(options);
  StartLine();
  AddFax("200", false);
  auto main = StartMain();
  std::string resultWhenTold;
  bool closedWithDialogOpen = true;
  const auto setUp = main->OnSendDialog;
  // Wraps the fixture's setup: at the moment the outcome is told, the row's LASTRESULT is read and
  // the main window is asked to close while the dialog is still open.
  main->OnSendDialog = [&](TSendFaxForm& form) {
    setUp(form);
    form.Tell = [&](const QString& text) {
      resultWhenTold = Row(*main).FieldByName("LASTRESULT").AsString();
      // close() must return false here, since the dialog is still up.
      closedWithDialogOpen = main->close();
      told_ = text;
    };
  };
  QStringList boxes;
  QTimer boxWatch;
  QObject::connect(&boxWatch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes << box->text();
      box->accept();
    }
  });
  boxWatch.start(5);
  Send(*main, true);
  EXPECT_EQ(told_, QStringLiteral("Finished: ") + QString::fromStdString(ErrorMsg(0)));
  EXPECT_EQ(resultWhenTold, "Sent") << "the outcome is recorded when the call ends";
  EXPECT_FALSE(closedWithDialogOpen);
  // Once Send has closed the dialog, the deferred close must finish within 5 s as messages are
  // processed.
  EXPECT_TRUE(RunUntil(
      [&] {
        ProcessMessages();
        return !main->isVisible();
      },
      5s))
      << "the window closes once the dialog has";
  // No message box may appear at any point of the close.
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

  TFaxStore store(dir_.Path());
  ASSERT_TRUE(store.OpenFaxDBF());
  EXPECT_EQ(store.FaxTable.FieldByName("LASTRESULT").AsString(), "Sent");
  EXPECT_TRUE(store.FaxTable.FieldByName("SENT").AsBoolean());
}

// With the trace chosen in Preferences, a call from the windows is traced as quillon-fax
// --trace traces it; the number is dialled without the separators it was written with.
TEST_F(SendDialogTest, TheTraceChosenInPreferencesRecordsTheCall) {
  // Rewrites the fixture's QLN.INI with Trace=1 before the main window reads it.
  std::ofstream(dir_ / "QLN.INI") << "[Modem]\nComPort=0\nFaxClass=1\nTrace=1\n[Dialing]\nDialAttempts=1\n"
                                  << "[User]\nFax=+1 555 0100\n[Ports]\nCOM1=" << (dir_ / "ttyFAX0") << "\n";
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options;
  options.Number = "200";
  AddTerminal(options);
  StartLine();
  // Written with a dash; the trace must show it dialled as ATDT200.
  AddFax("2-00", false);
  auto main = StartMain();
  Send(*main, true);
  EXPECT_EQ(told_, QStringLiteral("Finished: ") + QString::fromStdString(ErrorMsg(0)));
  std::ifstream in(dir_ / "FAXTRACE.LOG");
  const std::string trace{std::istreambuf_iterator<char>(in), {}};
  for (const char* event : {"> ATDT200\n", "<< frame DIS (final): rates", ">> frame DCS (final): ", "Dial -> Dial result"}) {
    EXPECT_NE(trace.find(event), std::string::npos) << event << "\n" << trace;
  }
}

// A received page as a picture for OCR; a page at normal resolution has its rows doubled.
QImage PageImage(const Raster& page, bool normal) {
  // One bit per pixel packed high bit first, each row rounded up to whole bytes: a width of 1728
  // gives (1728 + 7) / 8 = 216 bytes. Pixel 10 is byte 1, bit 7 - 2 = 5. A set bit is black (0), a
  // clear bit white (255); at normal resolution each source row is written twice.
  const int rows = normal ? page.Height * 2 : page.Height;
  QImage image(page.Width, rows, QImage::Format_Grayscale8);
  const int stride = (page.Width + 7) / 8;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = page.Bits.data() + std::size_t(normal ? y / 2 : y) * std::size_t(stride);
    uchar* out = image.scanLine(y);
    for (int x = 0; x < page.Width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
  }
  return image;
}

TEST_F(SendDialogTest, TheTextTypedInTheEditorArrivesOnTheFarEndsPages) {
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options;
  options.Number = "200";
  AddTerminal(options);
  StartLine();
  // A font table with one font, then the text; each page's text ends with the closing brace.
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs32 ";
  AddFax("200", false, rtf + "Attention Margaret Hollis\\par Regarding delivery}",
         rtf + "Quarterly invoice number 4711 enclosed\\par Please confirm before Friday}");
  auto main = StartMain(true);
  Send(*main, true);
  ASSERT_EQ(told_.toStdString(), "Finished: " + ErrorMsg(0));
  ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
  const faxline::CallOutcome outcome = Outcomes().front();
  EXPECT_EQ(outcome.Result, "ok") << faxline::FormatOutcome(outcome);
  EXPECT_EQ(outcome.Pages, 2);

  // The far terminal's stored file, read back as one raster per page.
  const std::vector<Raster> pages = faxline::test::ReadTiffPages(outcome.File);
  ASSERT_EQ(pages.size(), 2u) << outcome.File;
  // Cover first, then the document: each page carries its own words and not the other's.
  const std::vector<std::set<std::string>> typed = {
      Words("Attention Margaret Hollis Regarding delivery"),
      Words("Quarterly invoice number 4711 enclosed Please confirm before Friday")};
  // Rows per page at fine resolution; fewer means the far end stored it at normal resolution.
  const bool normal = pages[0].Height < 1500;
  for (std::size_t page = 0; page < 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    const QImage image = PageImage(pages[page], normal);
    // Only the top 600 rows are read, where the typed lines are.
    const QString read = Ocr(image.copy(0, 0, image.width(), 600), dir_);
    const std::set<std::string> got = Words(read);
    for (const std::string& word : typed[page]) EXPECT_TRUE(got.count(word)) << word << " not in:\n" << read.toStdString();
    // Only the first word in set order of the other page is checked for absence.
    EXPECT_FALSE(got.count(*typed[1 - page].begin())) << read.toStdString();
  }

  db::TTable& row = Row(*main);
  EXPECT_TRUE(row.FieldByName("SENT").AsBoolean());
  EXPECT_EQ(row.FieldByName("LASTRESULT").AsString(), "Sent");
  EXPECT_EQ(row.FieldByName("PAGES").AsInteger(), 2);
  EXPECT_EQ(row.FieldByName("DATESENT").AsDate(), db::DaysFromYmd(db::Today()));
  EXPECT_TRUE(QTime::fromString(QString::fromStdString(row.FieldByName("TIMESENT").AsString()), "hh:mm").isValid())
      << row.FieldByName("TIMESENT").AsString();
}

// Dials a terminal that answers busy, for a row already marked sent earlier.
TEST_F(SendDialogTest, ABusyNumberRecordsTheFailureAndKeepsAnEarlierSend) {
  AddModem("ttyFAX0", "100");
  faxline::TerminalOptions options;
  options.Number = "300";
  options.Answer = faxline::AnswerFault::Busy;
  AddTerminal(options);
  StartLine();
  AddFax("300", true);
  auto main = StartMain();
  Send(*main, true);
  ASSERT_TRUE(told_.startsWith(QStringLiteral("Finished: ")));
  // mid(10) drops the ten characters of "Finished: ", leaving the failure text that the row must
  // hold.
  const std::string failure = told_.mid(10).toStdString();
  EXPECT_NE(failure, ErrorMsg(0));
  db::TTable& row = Row(*main);
  EXPECT_EQ(row.FieldByName("LASTRESULT").AsString(), failure);
  // The failure leaves SENT and the earlier send's date and time as they were.
  EXPECT_TRUE(row.FieldByName("SENT").AsBoolean());
  EXPECT_EQ(row.FieldByName("DATESENT").AsDate(), db::DaysFromYmd({2020, 3, 1}));
  EXPECT_EQ(row.FieldByName("TIMESENT").AsString(), "10:00");
}

TEST_F(SendDialogTest, ClosingWithoutSendingRecordsCancelledAndGivesTheSettingsBack) {
  AddFax("200", false);
  auto main = StartMain();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* form = qobject_cast<TSendFaxForm*>(QApplication::activeModalWidget())) {
      form->sfStationID->setText(QStringLiteral("+44 1632 960000"));
      // Not a number, so DialAttempts must keep the fixture's value of 1.
      form->sfDialAttempts->setText(QStringLiteral("many"));
      form->sfTimeOut->setText(QStringLiteral("45"));
      form->CloseButton->click();
    }
  });
  timer.start(10);
  main->SendButtonClick();
  db::TTable& row = Row(*main);
  EXPECT_EQ(row.FieldByName("LASTRESULT").AsString(), "Cancelled");
  // Two pages come from the fixed render file even though nothing was dialled.
  EXPECT_EQ(row.FieldByName("PAGES").AsInteger(), 2);
  EXPECT_FALSE(row.FieldByName("SENT").AsBoolean());
  const IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadString("User", "Fax", ""), "+44 1632 960000");
  EXPECT_EQ(ini.ReadInteger("Dialing", "DialAttempts", 0), 1) << "a text that is no number keeps the old value";
  EXPECT_EQ(ini.ReadInteger("Dialing", "Timeout", 0), 45);
}

// A port that cannot be opened is named with its device and reason, and that failure, not
// "Cancelled", is what the fax's row keeps.
TEST_F(SendDialogTest, APortThatCannotBeOpenedIsNamedAndRecorded) {
  // No AddModem here, so ttyFAX0 does not exist and opening the port fails.
  AddFax("200", false);
  auto main = StartMain();
  Send(*main, true);
  const std::string expected = "Com1 is " + dir_ / "ttyFAX0" + ": no such device; choose the port in Preferences";
  EXPECT_EQ(told_.toStdString(), expected);
  EXPECT_EQ(Row(*main).FieldByName("LASTRESULT").AsString(), expected);
  EXPECT_FALSE(Row(*main).FieldByName("SENT").AsBoolean());
}

TEST(SendHeaderTest, TheHeaderLineNamesWhoSentItAndWhen) {
  const QDateTime morning(QDate(1997, 12, 7), QTime(9, 5));
  const QDateTime evening(QDate(2024, 1, 17), QTime(0, 30));
  struct Case {
    const char* name;
    const char* id;
    QDateTime when;
    const char* header;
  };
  // Each case drops a part: a name adds "by NAME," and an ID adds "$I", with the spacing around
  // them kept when empty. The hour is on a 12-hour clock: 00:30 prints as 12:30am, 13:00 as
  // 01:00pm.
  for (const Case& c : {Case{"Ann", "555 0100", morning, "Page $P of $N, Sent by Ann, $I  on 7 Dec 1997 at 09:05am"},
                        Case{"", "", morning, "Page $P of $N, Sent  on 7 Dec 1997 at 09:05am"},
                        Case{"", "555", evening, "Page $P of $N, Sent by  $I  on 17 Jan 2024 at 12:30am"},
                        Case{"Bo", "", QDateTime(QDate(2024, 1, 17), QTime(13, 0)),
                             "Page $P of $N, Sent by Bo, on 17 Jan 2024 at 01:00pm"}}) {
    EXPECT_EQ(TSendFaxForm::BuildHeader(QString::fromLatin1(c.name), QString::fromLatin1(c.id), c.when), c.header);
  }
}

}  // namespace
}  // namespace quillon::testing
