// A read-only grid of a table for the list windows: the table's visible records as rows, the
// selected row the table's current record.
#pragma once

#include <QTableView>

#include "db/table.h"

namespace quillon {

class TTableModel;

class TListGrid : public QTableView {
  Q_OBJECT
 public:
  TListGrid(db::TDataSource& source, QStringList columns, QWidget* parent = nullptr);
  // Reads the table again and selects its current record.
  void Refresh();
  TTableModel* Model() const { return model_; }

 signals:
  void Activated();  // a row double-clicked or Enter pressed

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SelectCurrent();
  db::TDataSource& source_;
  TTableModel* model_;
};

}  // namespace quillon
