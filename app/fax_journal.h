// The history of the faxes sent and received: the log the fax components append to
// (DIREZEV.HIS in the data folder, the same file the command-line tool writes), read back for the
// "Fax Journal" window, which lists it newest first and saves it as CSV.
#pragma once

#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

#include "app/status_dialog.h"
#include "fax/fax_components.h"

class QTableWidget;

namespace quillon {

// The history log in the data folder.
std::string HistoryLogPath();

// The history log of the program's own calls. The log is a record beside the call: a log that
// cannot be written (a full disk) must not stop the call's own handlers, which record the fax.
class THistoryLog : public TFaxLog {
 public:
  THistoryLog();
  void UpdateLog(TFaxLogCode code) override;
};

// One call of the history log.
struct TJournalEntry {
  QDateTime When;    // the call's start; invalid when the log's date cannot be read
  QString WhenText;  // the start as the log has it
  bool Sent = false;
  QString Number;    // the number dialled, for a sent fax
  QString RemoteId;
  QString FaxFile;
  int Pages = -1;        // the fax file's pages while the file is there
  qint64 Seconds = -1;   // from the start to the end of the call
  QString Result;        // "OK", "Skipped", "Failed: <reason>", or "Unfinished"
};

// The calls of a history log, newest first; an unreadable or missing log has none.
std::vector<TJournalEntry> ReadJournal(const std::string& path);
// The calls as CSV (RFC 4180): a line of column names, then one line per call.
QString JournalCsv(const std::vector<TJournalEntry>& entries);

class TFaxJournal : public TStatusDialog {
  Q_OBJECT
 public:
  explicit TFaxJournal(QWidget* parent = nullptr);

  // Reads the log again and shows it.
  void Reload();
  // Writes the list as CSV; false with the reason told when it cannot be written.
  bool SaveCsv(const QString& path);

  QTableWidget* Table() const { return table_; }
  const std::vector<TJournalEntry>& Entries() const { return entries_; }

 private:
  void SaveClick();

  QTableWidget* table_ = nullptr;
  std::vector<TJournalEntry> entries_;
};

void ShowFaxJournal(QWidget* parent);

}  // namespace quillon
