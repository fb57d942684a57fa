// The model behind the data-aware grids: the visible fields of a TTable as columns (in the
// order given, with their captions and display widths), its visible records in the table's
// current order as rows. Rows are fetched as the view scrolls, so a large table shows its
// first screen at once.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <map>
#include <vector>

#include "db/table.h"

namespace quillon {

class TTableModel : public QAbstractTableModel, private db::TDataLink {
  Q_OBJECT
 public:
  // columns: field names in display order; empty = every visible field in table order.
  explicit TTableModel(db::TDataSource& source, QStringList columns = {}, QObject* parent = nullptr);
  ~TTableModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // The record shown in a row (0 when none), and the row of a record (-1 when not loaded).
  std::uint32_t RecNoOfRow(int row) const;
  int RowOfRecNo(std::uint32_t recno) const;
  // Display width of a column, in characters.
  int DisplayWidth(int column) const;
  // Reads the table again (after a change of order, filter or records).
  void Reload();

  static constexpr int kFetchBatch = 64;

 signals:
  // A read of the table failed while the grid was being filled or drawn. Delivered queued, once
  // per failure, so that the window can say so outside the view's painting; the row stays
  // empty until the next Reload.
  void ReadFailed(const QString& message) const;

 private:
  void ActiveChanged(bool active) override;
  void DataEvent(db::TDataEvent event) override;
  void RebuildColumns();
  const std::vector<std::string>& Row(int row) const;
  void reportReadFailure(const db::EDatabaseError& error) const;

  QStringList wanted_;
  std::vector<int> columns_;  // indexes into the table's fields
  std::vector<std::uint32_t> recnos_;
  bool complete_ = true;
  mutable std::map<std::uint32_t, std::vector<std::string>> cache_;
};

}  // namespace quillon
