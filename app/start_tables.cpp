/*
 * Opens the fax table and then the received-fax table at start-up. When one cannot be opened, or
 * opens with appending blocked, it logs the problem, asks through the ask callback and carries out
 * the choice. A failed table is first probed read-only so that the box offers Open Read-Only only
 * when it can work. After a choice, any failure is told through tell and ends start-up.
 */
#include "app/start_tables.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/fax_tables.h"

namespace quillon {

namespace {

// Pairs a table with the TFaxStore member that opens it, plus its file name and kind for messages.
struct StartTable {
  db::TTable& table;
  bool (TFaxStore::*open)();
  const char* name;
  const char* kind;
};

// One table: open, or ask and do what was chosen. False when the program is to close.
bool OpenOne(TFaxStore& store, const StartTable& t, const AskTableChoice& ask,
             const std::function<void(const std::string&)>& tell) {
  // The first attempt is always a writable open, whatever an earlier attempt left behind.
  t.table.ReadOnly = false;
  bool open = (store.*t.open)();
  // An empty AppendBlocked result means records can be added. When the open itself fails,
  // LastOpenError holds the reason.
  std::string problem = open ? t.table.Area().AppendBlocked() : store.LastOpenError;
  if (open && problem.empty()) return true;
  if (open) problem += ": it is kept as it is, and no fax can be added to the table until it is repaired";
  store.Log(problem);
  // Another program's table is not ours to open read-only or to move aside.
  if (problem.find("in use by another program") != std::string::npos) {
    tell("Unable to open the " + std::string(t.kind) + " " + t.name + ": " + problem + "\nClosing program.");
    return false;
  }
  // What can be looked at without a change.
  bool readOnly = false;
  if (!open) {
    // A probe only: its result decides whether read-only is offered. The table is closed again and
    // ReadOnly restored, so the chosen action starts from a closed table. A close error is
    // ignored.
    t.table.ReadOnly = true;
    readOnly = (store.*t.open)();
    t.table.ReadOnly = false;
    try {
      t.table.Close();
    } catch (const db::EDatabaseError&) {
    }
  } else {
    // An open but blocked table can already be read, so no probe is needed.
    readOnly = true;
  }
  TableTrouble trouble{t.name, t.kind, store.AppDir(), problem, readOnly};
  switch (ask(trouble)) {
    case TableChoice::kOpenReadOnly:
      // Read-only was not offered, so this choice ends start-up.
      if (!readOnly) return false;
      try {
        // Drops the writable handle of a blocked table before reopening it read-only.
        t.table.Close();
      } catch (const db::EDatabaseError&) {
      }
      t.table.ReadOnly = true;
      if ((store.*t.open)()) {
        store.Log(std::string(t.name) + " is open read-only");
        return true;
      }
      tell(std::string("Unable to open ") + t.name + " read-only: " + store.LastOpenError + "\nClosing program.");
      return false;
    case TableChoice::kStartNew:
      try {
        t.table.Close();
        // The files are moved only after the table is closed; an error from either step ends
        // start-up.
        store.MoveTableAside(t.name);
      } catch (const db::EDatabaseError& e) {
        tell(std::string("The damaged ") + t.name + " could not be moved aside: " + e.what() + "\nClosing program.");
        return false;
      }
      // ReadOnly is still false here, so this is a writable open under the same name.
      if ((store.*t.open)()) return true;
      tell(std::string("Unable to create a new ") + t.name + ": " + store.LastOpenError + "\nClosing program.");
      return false;
    // Falls through to return false; the box has already told the user what this means.
    case TableChoice::kClose:
      break;
  }
  return false;
}

}  // namespace

bool OpenTablesAtStart(TFaxStore& store, const AskTableChoice& ask,
                       const std::function<void(const std::string&)>& tell) {
  // The fax table comes first; when it ends start-up, the received-fax table is never opened.
  const StartTable tables[] = {
      {store.FaxTable, &TFaxStore::OpenFaxDBF, kFaxTableName, "FAX datafile"},
      {store.RecFaxTable, &TFaxStore::OpenRecFaxDBF, kRecFaxTableName, "FAX RECEIVE datafile"},
  };
  for (const auto& t : tables) {
    if (!OpenOne(store, t, ask, tell)) return false;
  }
  return true;
}

TableChoice AskAboutDamagedTable(const TableTrouble& trouble) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Damaged Table"),
                  QStringLiteral("Quillon cannot use its %1 as it is:\n\n%2.")
                      .arg(QString::fromStdString(trouble.kind), QString::fromStdString(trouble.problem)),
                  QMessageBox::NoButton);
  QString info;
  if (trouble.canOpenReadOnly) {
    info += QStringLiteral("Open Read-Only shows what the table holds and changes nothing in it; faxes cannot be "
                           "stored in it meanwhile.\n\n");
  }
  info += QStringLiteral(
              "Start New Table renames the damaged files (%1 and its memo and index files) to end in "
              "\".damaged-\" and the date, keeps them in %2, and starts with an empty table.\n\n"
              "Close Program leaves everything as it is, so that the table can be repaired with another tool.")
              .arg(QString::fromStdString(trouble.tableName), QString::fromStdString(trouble.folder));
  box.setInformativeText(info);
  QPushButton* readOnly = nullptr;
  if (trouble.canOpenReadOnly) readOnly = box.addButton(QStringLiteral("Open &Read-Only"), QMessageBox::AcceptRole);
  QPushButton* startNew = box.addButton(QStringLiteral("Start &New Table"), QMessageBox::DestructiveRole);
  QPushButton* close = box.addButton(QStringLiteral("&Close Program"), QMessageBox::RejectRole);
  // The default is Open Read-Only when it is offered, otherwise Close Program. Escape, and any way
  // of dismissing the box other than the first two buttons, gives kClose.
  box.setDefaultButton(readOnly ? readOnly : close);
  box.setEscapeButton(close);
  box.exec();
  if (readOnly && box.clickedButton() == readOnly) return TableChoice::kOpenReadOnly;
  if (box.clickedButton() == startNew) return TableChoice::kStartNew;
  return TableChoice::kClose;
}

}  // namespace quillon
