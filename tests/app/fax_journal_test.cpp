// The history log read back for the "Fax Journal" window, and the window itself.
#include "app/fax_journal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "faxdoc/apf_file.h"
#include "faxdoc/mono_bitmap.h"
#include "platform/app_dir.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// A time stamp as the log writes it, for a local time.
std::string Stamp(int day, int hour, int minute, int second) {
  // Builds the stamp in the local time zone and the current C locale, because "%x %X" is
  // locale-dependent and the reader has to parse back the same form.
  std::tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 2;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies, so the hour stays as given
  // and is not shifted by one.
  parts.tm_isdst = -1;
  // The result is discarded; the call only normalizes the fields and fills in the weekday and
  // year-day before formatting.
  std::mktime(&parts);
  char text[64];
  std::strftime(text, sizeof text, "%x %X", &parts);
  return text;
}

// Each test gets its own temporary folder as the app dir, so HistoryLogPath() resolves inside it,
// to the DIREZEV.HIS written there.
class FaxJournalTest : public ::testing::Test {
 protected:
  FaxJournalTest() { SetAppDir(dir_.Path()); }

  // A log of four calls, oldest first, as the fax components write them: a fax sent, one that
  // failed, one received (its file still there) and one whose end never came.
  void WriteLog() {
    // This fax file must exist with three pages, because the reader takes the received call's page
    // count from it; FAX0002.APF is never written, so the unfinished call has no count.
    const std::string received = dir_ / "FAX0001.APF";
    {
      TApfWriter writer;
      ASSERT_EQ(writer.Create(received), 0);
      MonoBitmap page(1728, 20);
      for (int i = 0; i < 3; ++i) {
        // A new line source for each page, so each page starts from the bitmap's top.
        BitmapLineSource rows(page);
        ASSERT_EQ(WriteApfPage(writer, rows, true), 0);
      }
      ASSERT_EQ(writer.Close("REMOTE"), 0);
    }
    std::ofstream log(dir_ / "DIREZEV.HIS", std::ios::binary);
    // The durations are 90 s (9:00:00 to 9:01:30), 45 s and 125 s. The failure reason sits on the
    // indented line after "failed". The last call has a start line only, and its empty "from"
    // gives an empty remote ID.
    log << "Transmit /tmp/QLNAX1.APF to 555 0100 started at " << Stamp(1, 9, 0, 0) << "\n"
        << "Transmit to ACME, \"SALES\" finished OK at " << Stamp(1, 9, 1, 30) << " 0\n\n"
        << "Transmit /tmp/QLNAX2.APF to 555 0199 started at " << Stamp(2, 10, 0, 0) << "\n"
        << "Transmit failed at " << Stamp(2, 10, 0, 45) << "\n  (Line busy) 0\n\n"
        << "Receive " << received << " from +1 555 0200 started at " << Stamp(3, 11, 0, 0) << "\n"
        << "Receive finished OK at " << Stamp(3, 11, 2, 5) << "\n\n"
        << "Receive " << (dir_ / "FAX0002.APF") << " from  started at " << Stamp(4, 12, 0, 0) << "\n";
  }

  testing::TempDir dir_;
};

TEST_F(FaxJournalTest, TheLogIsListedNewestFirstWithEachCallsOutcome) {
  WriteLog();
  const std::vector<TJournalEntry> entries = ReadJournal(HistoryLogPath());
  // Every call becomes an entry, including the one whose end line never came.
  ASSERT_EQ(entries.size(), 4u);
  struct Expected {
    bool sent;
    const char* number;
    const char* remote;
    int pages;
    qint64 seconds;
    const char* result;
    int day;
  };
  // Newest first, so day 4 leads. Pages is -1 where no page count is known, and seconds is -1 when
  // there is no end line. The sent fax takes its number from its start line and its remote ID from
  // its finish line.
  const Expected expected[] = {{false, "", "", -1, -1, "Unfinished", 4},
                               {false, "", "+1 555 0200", 3, 125, "OK", 3},
                               {true, "555 0199", "", -1, 45, "Failed: Line busy", 2},
                               {true, "555 0100", "ACME, \"SALES\"", -1, 90, "OK", 1}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const TJournalEntry& e = entries[i];
    EXPECT_EQ(e.Sent, expected[i].sent);
    EXPECT_EQ(e.Number.toStdString(), expected[i].number);
    EXPECT_EQ(e.RemoteId.toStdString(), expected[i].remote);
    EXPECT_EQ(e.Pages, expected[i].pages);
    EXPECT_EQ(e.Seconds, expected[i].seconds);
    EXPECT_EQ(e.Result.toStdString(), expected[i].result);
    // Only the day is compared, so the check does not depend on the time zone; a failure prints
    // the raw stamp text.
    EXPECT_EQ(e.When.date().day(), expected[i].day) << e.WhenText.toStdString();
  }

  // In CSV a text with a comma or a quote is quoted, its quotes doubled.
  const QStringList lines = JournalCsv(entries).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // The header plus one row per entry.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], QStringLiteral("Date and time,Direction,Number,Remote ID,Pages,Duration (seconds),Result"));
  // The oldest call is the last row. An unknown page count (-1) is an empty field, and the date is
  // written in ISO form whatever the log's locale form was.
  EXPECT_EQ(lines[4], QStringLiteral("2026-03-01 09:00:00,Sent,555 0100,\"ACME, \"\"SALES\"\"\",,90,OK"));
  EXPECT_EQ(lines[2], QStringLiteral("2026-03-03 11:00:00,Received,,+1 555 0200,3,125,OK"));

  EXPECT_TRUE(ReadJournal(dir_ / "missing.HIS").empty());
}

TEST_F(FaxJournalTest, TheWindowListsTheLogAndSavesItAsCsv) {
  testing::TestApplication();
  WriteLog();
  TFaxJournal journal;
  journal.show();
  QTableWidget* table = journal.Table();
  // Column 1 is the direction, 4 the pages, 5 the duration as minutes:seconds (125 s gives "2:05")
  // and 6 the result.
  ASSERT_EQ(table->rowCount(), 4);
  EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("Received"));
  EXPECT_EQ(table->item(1, 4)->text(), QStringLiteral("3"));
  EXPECT_EQ(table->item(1, 5)->text(), QStringLiteral("2:05"));
  EXPECT_EQ(table->item(2, 6)->text(), QStringLiteral("Failed: Line busy"));
  // A screenshot is saved only when the environment variable names a file.
  if (const char* shot = std::getenv("QUILLON_SCREENSHOT")) journal.grab().save(QString::fromLocal8Bit(shot));

  const QString csv = QString::fromStdString(dir_ / "journal.csv");
  ASSERT_TRUE(journal.SaveCsv(csv));
  QFile saved(csv);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The saved file holds exactly the UTF-8 text of JournalCsv over the window's own entries.
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), JournalCsv(journal.Entries()));

  // A file that cannot be written is told, not lost silently.
  QString told;
  // SaveCsv blocks in a modal box. The timer still fires every 5 ms inside that box's event loop,
  // records its text and accepts it, so the call can return.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      told = box->text();
      box->accept();
    }
  });
  watch.start(5);
  // The folder does not exist, so the file cannot be created.
  EXPECT_FALSE(journal.SaveCsv(QString::fromStdString(dir_ / "no-such-folder/journal.csv")));
  EXPECT_TRUE(told.startsWith(QStringLiteral("The journal could not be saved"))) << told.toStdString();
}

}  // namespace
}  // namespace quillon
