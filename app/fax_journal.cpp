/*
 * Reads the history log back as a list of calls and shows that list in the Fax Journal dialog,
 * which can also save it as CSV. ReadJournal scans the log line by line. It opens an entry at each
 * "started at" line and closes it at the matching finish, skip or failure line, taking a failure's
 * reason from the indented line after it. It then counts each fax file's pages and reverses the
 * list so the newest call comes first. Reload keeps that list in entries_ and fills the table from
 * it, and SaveCsv writes the same entries, so a save matches what was last loaded.
 */
#include "app/fax_journal.h"

#include <QFile>
#include <algorithm>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <ctime>
#include <fstream>

#include "app/forms.h"
#include "app/help.h"
#include "faxdoc/apf_file.h"
#include "platform/app_dir.h"

namespace quillon {

std::string HistoryLogPath() { return AppDir() + "DIREZEV.HIS"; }

// Each THistoryLog writes to the same file that ReadJournal reads, so the program's own calls
// appear in the journal.
THistoryLog::THistoryLog() { SetFaxHistoryName(HistoryLogPath()); }

void THistoryLog::UpdateLog(TFaxLogCode code) {
  try {
    // Only exceptions derived from std::exception are dropped here; anything else still leaves
    // this method.
    TFaxLog::UpdateLog(code);
  } catch (const std::exception&) {
    // The fax's own row is written by the handler after this one; the log line is what goes.
  }
}

namespace {

// Start lines are split at the last occurrence of this text, so a file name that contains it stays
// in the head.
const QString kStartedAt = QStringLiteral(" started at ");

// The log's time stamp ("%x %X" in the program's locale) at the start of `text`; `rest` is what
// follows it.
QDateTime ParseStamp(const QString& text, QString* rest = nullptr) {
  // The stamp is read with the locale's own date (%x) and time (%X) forms, so a log written under
  // another locale may not parse.
  const std::string bytes = text.toStdString();
  std::tm parts{};
  // strptime returns a pointer just past the stamp, or null when the text does not begin with a
  // stamp; null gives an invalid QDateTime.
  const char* end = ::strptime(bytes.c_str(), "%x %X", &parts);
  if (!end) return {};
  // The text after the stamp is copied out before bytes goes out of scope.
  if (rest) *rest = QString::fromStdString(end).trimmed();
  // A value of -1 lets mktime decide whether daylight saving applies, so stamps from either season
  // come out at the right hour.
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  // When mktime fails, the result is invalid; callers then keep the raw WhenText and leave Seconds
  // at -1.
  if (seconds == -1) return {};
  return QDateTime::fromSecsSinceEpoch(seconds);
}

// Returns -1 when there is no file name or the reader cannot open the file, and the Pages cell
// then stays empty. The count is read afresh on every load.
int PagesOf(const QString& file) {
  if (file.isEmpty()) return -1;
  ApfReader reader;
  // encodeName turns the path into the local 8-bit file-name encoding, so non-ASCII names reach
  // the reader as stored on disk.
  if (reader.Open(QFile::encodeName(file).toStdString()) != 0) return -1;
  return reader.Header().PageCount;
}

// The reason of a failure line: "  (reason) hangup".
QString Reason(const QString& line) {
  const int open = line.indexOf(QLatin1Char('('));
  const int close = line.lastIndexOf(QLatin1Char(')'));
  // Takes the text between the first '(' and the last ')', so "  (no answer) hangup" gives "no
  // answer". A line without such a pair is returned whole, trimmed.
  return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : line.trimmed();
}

QString Duration(qint64 seconds) {
  if (seconds < 0) return {};
  // Gives minutes and two-digit seconds: 125 gives "2:05" and 3725 gives "62:05", with no hours. A
  // negative value (unknown) gives an empty cell.
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString WhenShown(const TJournalEntry& e) {
  // A parsed stamp is shown in one fixed, sortable form whatever the locale; an unparsed stamp
  // shows the log's own text.
  return e.When.isValid() ? e.When.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : e.WhenText;
}

}  // namespace

std::vector<TJournalEntry> ReadJournal(const std::string& path) {
  std::vector<TJournalEntry> entries;
  // A missing or unreadable file fails the first getline, so the result is empty.
  std::ifstream in(path, std::ios::binary);
  std::string raw;
  // This pointer is reassigned right after each push_back, because a push can move the vector's
  // elements.
  TJournalEntry* open = nullptr;  // the call whose end is still to come
  bool failureFollows = false;
  // The duration is set only when both stamps parse. It is clamped at 0 when the end reads earlier
  // than the start, as after a clock change. Callers clear open themselves, except after a
  // failure.
  auto finish = [&](const QString& endText, const QString& result) {
    if (!open) return;
    const QDateTime end = ParseStamp(endText);
    if (end.isValid() && open->When.isValid()) open->Seconds = std::max<qint64>(0, open->When.secsTo(end));
    open->Result = result;
  };
  while (std::getline(in, raw)) {
    // Removes a trailing CR, so logs with CRLF line ends parse like LF ones.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const QString line = QString::fromStdString(raw);
    if (failureFollows) {
      failureFollows = false;
      // A failure's reason is expected on the line right after it, indented by two spaces. Whether
      // or not that line has the reason, the failed call is closed, and a line without the indent
      // is then parsed as usual.
      if (open && line.startsWith(QLatin1String("  "))) {
        open->Result = QStringLiteral("Failed: ") + Reason(line);
        open = nullptr;
        continue;
      }
      open = nullptr;
    }
    const bool transmit = line.startsWith(QLatin1String("Transmit "));
    const bool receive = line.startsWith(QLatin1String("Receive "));
    if (!transmit && !receive) continue;
    // 9 and 8 are the lengths of "Transmit " and "Receive ".
    const QString body = line.mid(transmit ? 9 : 8);
    // Transmit lines that begin with "to " are end lines that carry the remote ID, so they never
    // start a call, even if they contain the separator.
    if (const int at = body.lastIndexOf(kStartedAt); at >= 0 && !body.startsWith(QLatin1String("to "))) {
      TJournalEntry entry;
      entry.Sent = transmit;
      entry.WhenText = body.mid(at + kStartedAt.size()).trimmed();
      entry.When = ParseStamp(entry.WhenText);
      const QString head = body.left(at);
      if (transmit) {
        const int to = head.lastIndexOf(QLatin1String(" to "));
        entry.FaxFile = to >= 0 ? head.left(to) : head;
        entry.Number = to >= 0 ? head.mid(to + 4) : QString();
      } else {
        const int from = head.indexOf(QLatin1String(" from "));
        entry.FaxFile = from >= 0 ? head.left(from) : head;
        entry.RemoteId = from >= 0 ? head.mid(from + 6).trimmed() : QString();
      }
      // Stays when the log ends, or when another call starts, before this call's end line.
      entry.Result = QStringLiteral("Unfinished");
      entries.push_back(entry);
      // A new start replaces any call still open; that call keeps "Unfinished".
      open = &entries.back();
      continue;
    }
    // End lines apply only to an open call of the same direction, so a transmit end is ignored
    // while a receive is open.
    if (!open || open->Sent != transmit) continue;
    if (transmit && body.startsWith(QLatin1String("to "))) {
      const int ok = body.indexOf(QLatin1String(" finished OK at "));
      if (ok < 0) continue;
      // 3 skips "to " and 16 is the length of " finished OK at "; the remote ID is the text
      // between them.
      open->RemoteId = body.mid(3, ok - 3).trimmed();
      finish(body.mid(ok + 16), QStringLiteral("OK"));
      open = nullptr;
    } else if (body.startsWith(QLatin1String("finished OK at "))) {
      // 15, 11 and 10 are the lengths of "finished OK at ", "skipped at " and "failed at ".
      finish(body.mid(15), QStringLiteral("OK"));
      open = nullptr;
    } else if (body.startsWith(QLatin1String("skipped at "))) {
      finish(body.mid(11), QStringLiteral("Skipped"));
      open = nullptr;
    } else if (body.startsWith(QLatin1String("failed at "))) {
      finish(body.mid(10), QStringLiteral("Failed"));
      // The call stays open, so that the next line can add its reason.
      failureFollows = true;  // the reason is on the next line
    }
  }
  // Pages are counted once per entry after parsing; an entry whose file is gone gets -1.
  for (TJournalEntry& entry : entries) entry.Pages = PagesOf(entry.FaxFile);
  // The log grows at its end: the newest call is the last.
  std::reverse(entries.begin(), entries.end());
  return entries;
}

QString JournalCsv(const std::vector<TJournalEntry>& entries) {
  // A field that contains a comma, a quote or a newline is quoted, with inner quotes doubled: Say
  // "hi" becomes "Say ""hi""". Any other field is written as it stands.
  auto field = [](const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))) {
      return text;
    }
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
  };
  // Lines end with CRLF, as RFC 4180 uses. The duration column holds plain seconds here, not the
  // table's m:ss form.
  QString csv = QStringLiteral("Date and time,Direction,Number,Remote ID,Pages,Duration (seconds),Result\r\n");
  for (const TJournalEntry& e : entries) {
    const QStringList row = {WhenShown(e),
                             e.Sent ? QStringLiteral("Sent") : QStringLiteral("Received"),
                             e.Number,
                             e.RemoteId,
                             e.Pages >= 0 ? QString::number(e.Pages) : QString(),
                             e.Seconds >= 0 ? QString::number(e.Seconds) : QString(),
                             e.Result};
    QStringList quoted;
    for (const QString& text : row) quoted << field(text);
    csv += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  return csv;
}

TFaxJournal::TFaxJournal(QWidget* parent) : TStatusDialog(parent) {
  setObjectName(QStringLiteral("FaxJournal"));
  setWindowTitle(QStringLiteral("Fax Journal"));
  table_ = new QTableWidget(this);
  table_->setObjectName(QStringLiteral("JournalTable"));
  table_->setColumnCount(7);
  table_->setHorizontalHeaderLabels({QStringLiteral("Date and time"), QStringLiteral("Sent or received"),
                                     QStringLiteral("Number"), QStringLiteral("Remote ID"), QStringLiteral("Pages"),
                                     QStringLiteral("Duration"), QStringLiteral("Result")});
  // The table is read-only and selects whole rows; it only displays entries_.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);

  QPushButton* save = MakeButton("SaveButton", QStringLiteral("&Save as CSV..."),
                                 QStringLiteral("Save the journal as a CSV file for a spreadsheet"));
  QPushButton* refresh = MakeButton("RefreshButton", QStringLiteral("&Refresh"), QStringLiteral("Read the journal again"));
  refresh->setShortcut(QKeySequence::Refresh);
  QPushButton* close = MakeButton("CloseButton", QStringLiteral("C&lose"), QStringLiteral("Close the journal"));
  QPushButton* help = MakeHelpButton(kHelpContents);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  buttons->addWidget(close);
  buttons->addWidget(help);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  layout->addWidget(StatusLine());
  connect(save, &QPushButton::clicked, this, &TFaxJournal::SaveClick);
  connect(refresh, &QPushButton::clicked, this, &TFaxJournal::Reload);
  // Close rejects the dialog; the journal has nothing to accept.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  resize(820, 420);
  // The table is filled before the dialog is shown, so it opens with the current log.
  Reload();
}

void TFaxJournal::Reload() {
  entries_ = ReadJournal(HistoryLogPath());
  // The row count is set first; each setItem hands the item to the table, which replaces the item
  // any earlier load left in that cell.
  table_->setRowCount(int(entries_.size()));
  for (int row = 0; row < int(entries_.size()); ++row) {
    const TJournalEntry& e = entries_[std::size_t(row)];
    const QStringList texts = {WhenShown(e),
                               e.Sent ? QStringLiteral("Sent") : QStringLiteral("Received"),
                               e.Number,
                               e.RemoteId,
                               e.Pages >= 0 ? QString::number(e.Pages) : QString(),
                               Duration(e.Seconds),
                               e.Result};
    for (int column = 0; column < texts.size(); ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      // Columns 4 and 5 hold Pages and Duration and are right-aligned as numbers.
      if (column == 4 || column == 5) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(row, column, item);
    }
  }
  table_->resizeColumnsToContents();
  StatusLine()->setText(entries_.empty() ? QStringLiteral("No fax has been sent or received yet")
                                         : entries_.size() == 1 ? QStringLiteral("1 call")
                                                                : QStringLiteral("%1 calls").arg(entries_.size()));
}

bool TFaxJournal::SaveCsv(const QString& path) {
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves an existing file as it was.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(JournalCsv(entries_).toUtf8());
    if (file.commit()) return true;
  }
  // A failure either to open or to commit ends here, with QSaveFile's own error text.
  InfoBox(QStringLiteral("The journal could not be saved as %1:\n%2").arg(path, file.errorString()));
  return false;
}

void TFaxJournal::SaveClick() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the Fax Journal"),
                                                    QStringLiteral("fax-journal.csv"),
                                                    QStringLiteral("CSV files (*.csv);;All files (*)"));
  // An empty path means the user cancelled the file dialog.
  if (path.isEmpty()) return;
  if (SaveCsv(path)) StatusLine()->setText(QStringLiteral("Saved as %1").arg(path));
}

void ShowFaxJournal(QWidget* parent) {
  // The dialog is modal and lives on the stack: exec blocks until it closes, and the journal is
  // destroyed on return.
  TFaxJournal journal(parent);
  CenterForm(&journal);
  journal.exec();
}

}  // namespace quillon
