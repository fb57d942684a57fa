// The fax and received-fax tables at start-up: a table that cannot be opened, or that holds
// something no record can be added over, is shown to the user with what can be done about it,
// and what the user chooses is done.
#pragma once

#include <functional>
#include <string>

namespace quillon {

class TFaxStore;

enum class TableChoice { kOpenReadOnly, kStartNew, kClose };

struct TableTrouble {
  std::string tableName;  // "QLN.DBF"
  std::string kind;       // "FAX datafile"
  std::string folder;
  std::string problem;    // what is wrong, naming the file
  bool canOpenReadOnly = false;
};

using AskTableChoice = std::function<TableChoice(const TableTrouble&)>;

// Opens both tables; false when the program is to close (the user chose so, or no choice
// left a table to work with; the reason is told through ask's box or tell).
bool OpenTablesAtStart(TFaxStore& store, const AskTableChoice& ask, const std::function<void(const std::string&)>& tell);

// The message box that asks: the file, what is wrong, and the three ways on.
TableChoice AskAboutDamagedTable(const TableTrouble& trouble);

}  // namespace quillon
