// The phone book: the list window, which manages the entries or lets the fax editor choose
// one, and the window that edits one entry.
#pragma once

#include <QString>

#include "app/status_dialog.h"
#include "db/table.h"
#include "db/xbase.h"

class QLineEdit;

namespace quillon {

class TFaxStore;
class TListGrid;

class TPhoneBookEditor : public TStatusDialog {
  Q_OBJECT
 public:
  explicit TPhoneBookEditor(QWidget* parent = nullptr);
  QLineEdit* Name = nullptr;
  QLineEdit* Number = nullptr;
};

class TPhoneBook : public TStatusDialog {
  Q_OBJECT
 public:
  // The window has a table of its own, opened by OpenTable before it is shown.
  TPhoneBook(TFaxStore& store, QWidget* parent = nullptr);
  ~TPhoneBook() override;

  bool OpenTable();
  // Choosing: "&Accept" and "Cance&l" instead of "C&lose".
  void SetChoosing(bool choosing);

  db::TTable PhoneTable;
  db::TDataSource PhoneSource;
  db::TXBase PhoneXBase;
  TListGrid* PhoneGrid = nullptr;

  // The result of "&Accept".
  QString ChosenName;
  QString ChosenNumber;

 public slots:
  void NewButtonClick();
  void EditButtonClick();
  void DeleteButtonClick();
  void AcceptButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetButtonStates();
  bool HasRows();
  bool RunEditor(TPhoneBookEditor& editor);

  TFaxStore& store_;
  QPushButton* editButton_;
  QPushButton* deleteButton_;
  QPushButton* closeButton_;
  QPushButton* acceptButton_;
  QPushButton* cancelButton_;
};

// The main window's "&Phone Book": the window in managing mode with its own table (nothing is
// shown when the table cannot be opened).
void ShowPhoneBook(TFaxStore& store, QWidget* parent);

}  // namespace quillon
