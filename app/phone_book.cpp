/*
 * Implements the phone book's list window and its one-entry editor window. TPhoneBook wires its
 * own table to a data source and an xbase object, shows it in a two-column list grid, and needs
 * OpenTable to succeed through the store before it is shown, as ShowPhoneBook does. New, Edit and
 * Delete each open a modal editor or a question, change the current row, and then refresh the grid
 * and the button states. In choosing mode, Accept copies the current row's NAME and PHONE into
 * ChosenName and ChosenNumber before the window closes as accepted.
 */
#include "app/phone_book.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fax_tables.h"
#include "app/forms.h"
#include "app/list_grid.h"

namespace quillon {

namespace {

// Reads the named field of the table's current record; Edit, Delete and Accept use it for both
// NAME and PHONE.
QString Field(db::TTable& table, const char* name) {
  return QString::fromStdString(table.FieldByName(name).AsString());
}

}  // namespace

TPhoneBookEditor::TPhoneBookEditor(QWidget* parent) : TStatusDialog(parent) {
  setWindowTitle(QStringLiteral("Phone Book Editor"));
  Name = new QLineEdit(this);
  Name->setObjectName(QStringLiteral("Name"));
  // Names are limited to 35 characters, and Number below to 25.
  Name->setMaxLength(35);
  Name->setToolTip(QStringLiteral("Type the recipient's name here"));
  Number = new QLineEdit(this);
  Number->setObjectName(QStringLiteral("Number"));
  Number->setMaxLength(25);
  Number->setToolTip(QStringLiteral("Type the fax number here"));
  for (QLineEdit* e : {Name, Number}) {
    e->setStatusTip(e->toolTip());
    // Both fields get the width of 36 average characters, one more than Name's 35-character limit.
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 36);
  }
  QPushButton* accept = MakeButton("AcceptButton", QStringLiteral("&Accept"), QStringLiteral("Accept changes made and exit"));
  QPushButton* cancel = MakeButton("CancelButton", QStringLiteral("Cance&l"), QStringLiteral("Cancel changes made and exit"));
  QPushButton* help = MakeHelpButton(1020);
  accept->setDefault(true);
  connect(accept, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Name"), Name);
  form->addRow(QStringLiteral("&Fax Number"), Number);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {accept, cancel, help}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(StatusLine());
}

TPhoneBook::TPhoneBook(TFaxStore& store, QWidget* parent) : TStatusDialog(parent), store_(store) {
  setWindowTitle(QStringLiteral("Phone Book Browser"));
  setSizeGripEnabled(true);
  // The source must sit on the table, and the xbase object on the source, before the grid is built
  // on that source with the NAME and PHONE columns.
  PhoneSource.SetDataSet(&PhoneTable);
  PhoneXBase.SetDataSource(&PhoneSource);
  PhoneGrid = new TListGrid(PhoneSource, {QStringLiteral("NAME"), QStringLiteral("PHONE")}, this);
  PhoneGrid->setObjectName(QStringLiteral("PhoneGrid"));

  QPushButton* newButton = MakeButton("NewButton", QStringLiteral("&New"), QStringLiteral("Create a new phone book entry"));
  editButton_ = MakeButton("EditButton", QStringLiteral("&Edit"), QStringLiteral("Edit the currently selected phone book entry"));
  deleteButton_ = MakeButton("DeleteButton", QStringLiteral("&Delete"), QStringLiteral("Delete the currently selected phone book entry"));
  closeButton_ = MakeButton("CloseButton", QStringLiteral("C&lose"), QStringLiteral("Close the Phone Book Browser"));
  cancelButton_ = MakeButton("CancelButton", QStringLiteral("Cance&l"), QStringLiteral("Cancel - do not use any of these phone book entries"));
  acceptButton_ = MakeButton("AcceptButton", QStringLiteral("&Accept"), QStringLiteral("Use this phone book entry"));
  QPushButton* help = MakeHelpButton(1019);
  const QString unsaved = QStringLiteral("The phone book cannot be changed");
  // New, Edit and Delete are wrapped by Guarded with the table and the message "The phone book
  // cannot be changed". Accept, Close and Cancel are connected directly.
  connect(newButton, &QPushButton::clicked, this, Guarded(unsaved, [this] { NewButtonClick(); }, {&PhoneTable}));
  connect(editButton_, &QPushButton::clicked, this, Guarded(unsaved, [this] { EditButtonClick(); }, {&PhoneTable}));
  connect(deleteButton_, &QPushButton::clicked, this, Guarded(unsaved, [this] { DeleteButtonClick(); }, {&PhoneTable}));
  connect(acceptButton_, &QPushButton::clicked, this, &TPhoneBook::AcceptButtonClick);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  // Activating a grid row means "use it" in choosing mode, where Accept is visible, and "edit it"
  // in managing mode.
  connect(PhoneGrid, &TListGrid::Activated, this, [this] {
    if (acceptButton_->isVisible()) AcceptButtonClick();
    else EditButtonClick();
  });
  // The window starts in managing mode; a caller that wants a choice switches it with
  // SetChoosing(true).
  SetChoosing(false);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {newButton, editButton_, deleteButton_}) buttons->addWidget(b);
  buttons->addStretch(1);
  for (QPushButton* b : {acceptButton_, cancelButton_, closeButton_, help}) buttons->addWidget(b);
  auto* body = new QHBoxLayout;
  body->addWidget(PhoneGrid, 1);
  body->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(StatusLine());
  resize(560, 380);
}

TPhoneBook::~TPhoneBook() {
  // A destructor that throws while an exception is already unwinding the stack ends the program,
  // so close errors are caught here.
  try {
    PhoneTable.Close();
  } catch (const std::exception&) {
    // closing a table that a failure left half open has nothing more to report
  }
}

// Returns false as soon as the store cannot open the table, leaving the grid and buttons
// untouched. ShowPhoneBook then shows no window.
bool TPhoneBook::OpenTable() {
  if (!store_.OpenPhoneDBF(PhoneTable, PhoneXBase)) return false;
  PhoneTable.First();
  PhoneGrid->Refresh();
  SetButtonStates();
  return true;
}

void TPhoneBook::SetChoosing(bool choosing) {
  closeButton_->setVisible(!choosing);
  acceptButton_->setVisible(choosing);
  cancelButton_->setVisible(choosing);
  // In choosing mode Accept becomes the default button, so Enter picks the selected entry.
  acceptButton_->setDefault(choosing);
}

// False before OpenTable has succeeded as well as for an empty table. Every row action checks it
// first.
bool TPhoneBook::HasRows() { return PhoneTable.Active() && !PhoneTable.IsEmpty(); }

void TPhoneBook::SetButtonStates() {
  QApplication::processEvents();
  const bool rows = HasRows();
  editButton_->setEnabled(rows);
  deleteButton_->setEnabled(rows);
  acceptButton_->setEnabled(rows);
}

void TPhoneBook::showEvent(QShowEvent* event) {
  TStatusDialog::showEvent(event);
  // Button states are worked out again on each show, because the table may have changed while the
  // window was hidden.
  SetButtonStates();
}

bool TPhoneBook::RunEditor(TPhoneBookEditor& editor) {
  CenterForm(&editor);
  return editor.exec() == QDialog::Accepted;
}

void TPhoneBook::NewButtonClick() {
  {
    TPhoneBookEditor editor(this);
    if (RunEditor(editor)) {
      PhoneTable.Append();
      PhoneTable.FieldByName("NAME").SetAsString(editor.Name->text().toStdString());
      PhoneTable.FieldByName("PHONE").SetAsString(editor.Number->text().toStdString());
      PhoneTable.Post();
      PhoneGrid->Refresh();
    }
  }
  SetButtonStates();
}

void TPhoneBook::EditButtonClick() {
  // Activating the grid reaches this path even while the Edit button is disabled, so an empty
  // table only beeps.
  if (!HasRows()) {
    QApplication::beep();
    return;
  }
  TPhoneBookEditor editor(this);
  editor.Name->setText(Field(PhoneTable, "NAME"));
  editor.Number->setText(Field(PhoneTable, "PHONE"));
  if (!RunEditor(editor)) return;
  // The record is put into edit mode only after the editor was accepted; Cancel writes nothing.
  PhoneTable.Edit();
  PhoneTable.FieldByName("NAME").SetAsString(editor.Name->text().toStdString());
  PhoneTable.FieldByName("PHONE").SetAsString(editor.Number->text().toStdString());
  PhoneTable.Post();
  PhoneGrid->Refresh();
}

void TPhoneBook::DeleteButtonClick() {
  if (!HasRows()) {
    QApplication::beep();
    return;
  }
  // The question defaults to No. The table and grid are refreshed whatever the answer.
  if (AskYesNoDefaultNo(QStringLiteral("Delete the current phone book entry?:\n") + Field(PhoneTable, "NAME"),
                        QStringLiteral("Delete"))) {
    PhoneTable.Delete();
  }
  PhoneTable.Refresh();
  PhoneGrid->Refresh();
  SetButtonStates();
}

void TPhoneBook::AcceptButtonClick() {
  if (!HasRows()) {
    QApplication::beep();
    return;
  }
  // The choice is read from the current record before accept() closes the window.
  ChosenName = Field(PhoneTable, "NAME");
  ChosenNumber = Field(PhoneTable, "PHONE");
  accept();
}

void ShowPhoneBook(TFaxStore& store, QWidget* parent) {
  TPhoneBook book(store, parent);
  if (!book.OpenTable()) {
    // Shows "Unable to open <phone table name>: <store's last open error>" and returns without
    // showing the window.
    InfoBox(QString::fromStdString(std::string("Unable to open ") + kPhoneTableName + ": " + store.LastOpenError));
    return;
  }
  CenterForm(&book);
  book.exec();
}

}  // namespace quillon
