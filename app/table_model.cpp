/*
 * Shows the active table of a data source as a Qt table model whose rows are record numbers,
 * loaded in batches. Reload runs when the source turns active or inactive and when its data set
 * changes: it clears the cache, picks the columns and fetches the first batch. Later batches come
 * through fetchMore as a view asks for them. Row texts are read per record on demand and cached,
 * and read errors go out through ReadFailed from the event loop.
 */
#include "app/table_model.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSize>

namespace quillon {

TTableModel::TTableModel(db::TDataSource& source, QStringList columns, QObject* parent)
    : QAbstractTableModel(parent), wanted_(std::move(columns)) {
  SetDataSource(&source);
}

TTableModel::~TTableModel() = default;

void TTableModel::ActiveChanged(bool) { Reload(); }

void TTableModel::DataEvent(db::TDataEvent event) {
  if (event == db::TDataEvent::deDataSetChange) Reload();
}

// columns_ holds indexes into the table's Fields(), not names.
void TTableModel::RebuildColumns() {
  columns_.clear();
  db::TTable* table = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!table || !table->Active()) return;
  const auto& fields = table->Fields();
  // With no wanted names, every visible field is a column, in table order.
  if (wanted_.isEmpty()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i]->Visible) columns_.push_back(int(i));
    }
    return;
  }
  // Wanted names are matched without regard to case, in the wanted order. A hidden or unknown name
  // adds no column, and a name that matches two fields adds both.
  for (const QString& name : wanted_) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (QString::fromStdString(fields[i]->FieldName).compare(name, Qt::CaseInsensitive) == 0 && fields[i]->Visible) {
        columns_.push_back(int(i));
      }
    }
  }
}

void TTableModel::Reload() {
  beginResetModel();
  cache_.clear();
  recnos_.clear();
  RebuildColumns();
  // With no columns there is nothing to show, so no records are fetched.
  complete_ = columns_.empty();
  endResetModel();
  // Called after endResetModel, so the row insertion is announced after the reset.
  if (!complete_) fetchMore({});
}

bool TTableModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !complete_; }

void TTableModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || complete_) return;
  db::TTable* table = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!table || !table->Active()) {
    complete_ = true;
    return;
  }
  std::vector<std::uint32_t> more;
  try {
    // Continues after the last record number loaded, starting from 0.
    more = table->RecordsInOrder(recnos_.empty() ? 0 : recnos_.back(), kFetchBatch);
  } catch (const db::EDatabaseError& error) {
    complete_ = true;
    reportReadFailure(error);
    return;
  }
  // A batch shorter than kFetchBatch means the end was reached; a full batch leaves more to fetch.
  if (more.size() < std::size_t(kFetchBatch)) complete_ = true;
  if (more.empty()) return;
  beginInsertRows({}, int(recnos_.size()), int(recnos_.size() + more.size()) - 1);
  recnos_.insert(recnos_.end(), more.begin(), more.end());
  endInsertRows();
}

int TTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(recnos_.size()); }

int TTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

const std::vector<std::string>& TTableModel::Row(int row) const {
  static const std::vector<std::string> kNone;
  const std::uint32_t recno = RecNoOfRow(row);
  auto it = cache_.find(recno);
  if (it != cache_.end()) return it->second;
  db::TTable* table = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!table || !table->Active()) return kNone;
  try {
    // Past 4096 cached rows the whole cache is emptied, and rows are read again when repainted. A
    // reference returned earlier stays good only until a later call empties the cache.
    if (cache_.size() > 4096) cache_.clear();
    return cache_[recno] = table->RowTexts(recno);
  } catch (const db::EDatabaseError& error) {
    // Remember the failure for this record so that every repaint does not read and report again.
    reportReadFailure(error);
    return cache_[recno] = {};
  }
}

void TTableModel::reportReadFailure(const db::EDatabaseError& error) const {
  const QString message = QString::fromStdString(error.what());
  // const_cast because Row is const. The queued call emits the signal later from the event loop,
  // not in the middle of the paint that read the row.
  QMetaObject::invokeMethod(
      const_cast<TTableModel*>(this), [this, message] { emit ReadFailed(message); }, Qt::QueuedConnection);
}

QVariant TTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= int(columns_.size())) return {};
  db::TTable* table = DataSource()->DataSet();
  const auto& field = *table->Fields()[std::size_t(columns_[std::size_t(index.column())])];
  if (role == Qt::TextAlignmentRole) {
    // Smallint and float fields are right-aligned; all other types are left-aligned.
    const bool number = field.DataType == db::TFieldType::ftSmallint || field.DataType == db::TFieldType::ftFloat;
    return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
  }
  if (role != Qt::DisplayRole) return {};
  const auto& row = Row(index.row());
  const std::size_t column = std::size_t(columns_[std::size_t(index.column())]);
  // A record whose read failed has an empty cached row, so it shows blank cells.
  return column < row.size() ? QString::fromStdString(row[column]) : QString();
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) {
    const auto& field = *DataSource()->DataSet()->Fields()[std::size_t(columns_[std::size_t(section)])];
    return QString::fromStdString(field.Caption());
  }
  if (role == Qt::SizeHintRole) {
    const QFontMetrics metrics(QApplication::font());
    // Width is the average character width times the field's DisplayWidth plus 8; for example, 7
    // px × 10 + 8 = 78.
    return QSize(metrics.averageCharWidth() * DisplayWidth(section) + 8, metrics.height() + 6);
  }
  return {};
}

std::uint32_t TTableModel::RecNoOfRow(int row) const {
  // Gives 0 for a row outside the loaded range.
  return row >= 0 && row < int(recnos_.size()) ? recnos_[std::size_t(row)] : 0;
}

// Linear search over the loaded rows only; gives -1 for a record not yet fetched.
int TTableModel::RowOfRecNo(std::uint32_t recno) const {
  for (std::size_t i = 0; i < recnos_.size(); ++i) {
    if (recnos_[i] == recno) return int(i);
  }
  return -1;
}

int TTableModel::DisplayWidth(int column) const {
  if (column < 0 || column >= int(columns_.size())) return 0;
  return DataSource()->DataSet()->Fields()[std::size_t(columns_[std::size_t(column)])]->DisplayWidth;
}

}  // namespace quillon
