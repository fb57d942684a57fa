/*
 * Shows a table of a data source read-only through a TTableModel built on the given columns, one
 * row per record. The grid and the table follow each other both ways. Moving the selected row
 * moves the table to that row's record. On construction and on Refresh, the row of the table's
 * current record is selected, fetching batches from the model until that row is loaded. A double
 * click or Enter emits Activated instead of editing.
 */
#include "app/list_grid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "app/table_model.h"

namespace quillon {

TListGrid::TListGrid(db::TDataSource& source, QStringList columns, QWidget* parent)
    : QTableView(parent), source_(source), model_(new TTableModel(source, std::move(columns), this)) {
  setModel(model_);
  setEditTriggers(NoEditTriggers);
  setSelectionBehavior(SelectRows);
  setSelectionMode(SingleSelection);
  setAlternatingRowColors(false);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  for (int c = 0; c < model_->columnCount(); ++c)
    setColumnWidth(c, fontMetrics().averageCharWidth() * std::max(8, model_->DisplayWidth(c)) + 12);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    db::TTable* table = source_.DataSet();
    if (!current.isValid() || !table || !table->Active()) return;
    // A record number of 0 means the row has no record, and the table is left where it is.
    if (const std::uint32_t recno = model_->RecNoOfRow(current.row())) table->GoToRecord(recno);
  });
  connect(this, &QTableView::doubleClicked, this, [this] { emit Activated(); });
  SelectCurrent();
}

void TListGrid::Refresh() {
  model_->Reload();
  SelectCurrent();
}

void TListGrid::SelectCurrent() {
  db::TTable* table = source_.DataSet();
  if (!table || !table->Active() || table->IsEmpty()) return;
  const std::uint32_t recno = table->RecNo();
  while (model_->RowOfRecNo(recno) < 0 && model_->canFetchMore({})) model_->fetchMore({});
  const int row = model_->RowOfRecNo(recno);
  if (row >= 0) setCurrentIndex(model_->index(row, 0));
}

void TListGrid::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    emit Activated();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace quillon
