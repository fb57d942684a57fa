/*
 * Provides the small dialog for a received fax's note, and the function that runs it against the
 * store's received-fax table. EditReceivedFax fills the dialog from the current record and runs it
 * modally. On acceptance it returns to the remembered record number, then edits the NOTES field
 * and posts it.
 */
#include "app/edit_receive_notes.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fax_tables.h"
#include "app/forms.h"
#include "app/help.h"

namespace quillon {

TEditReceiveNotes::TEditReceiveNotes(QWidget* parent) : TStatusDialog(parent) {
  setWindowTitle(QStringLiteral("Received Fax Notes"));
  From = new QLabel(this);
  From->setObjectName(QStringLiteral("FromLabel"));
  Notes = new QLineEdit(this);
  Notes->setObjectName(QStringLiteral("Notes"));
  Notes->setMaxLength(60);  // the width of the NOTES column
  // The field is wide enough for about 50 average characters, although up to 60 may be typed.
  Notes->setMinimumWidth(Notes->fontMetrics().averageCharWidth() * 50);
  Notes->setToolTip(QStringLiteral("Type a note about this fax here"));
  Notes->setStatusTip(Notes->toolTip());
  QPushButton* accept = MakeButton("AcceptButton", QStringLiteral("&Accept"), QStringLiteral("Accept changes made and exit"));
  QPushButton* cancel = MakeButton("CancelButton", QStringLiteral("Cance&l"), QStringLiteral("Cancel changes made and exit"));
  QPushButton* help = MakeHelpButton(kHelpContents);
  accept->setDefault(true);
  connect(accept, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow(From);
  form->addRow(QStringLiteral("&Notes"), Notes);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {accept, cancel, help}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(StatusLine());
}

bool EditReceivedFax(TFaxStore& store, QWidget* parent) {
  db::TTable& table = store.RecFaxTable;
  // A closed table, or one positioned past its last record, leaves no fax to edit.
  if (!table.Active() || table.Eof()) return false;
  const std::uint32_t recno = table.RecNo();
  TEditReceiveNotes notes(parent);
  notes.From->setText(QStringLiteral("From: ") + QString::fromStdString(table.FieldByName("FROM").AsString()));
  notes.Notes->setText(QString::fromStdString(table.FieldByName("NOTES").AsString()));
  CenterForm(&notes);
  // Cancel returns false without touching the table.
  if (notes.exec() != QDialog::Accepted) return false;
  // Record number 0 is not sought; the table is then written at whatever record is current.
  if (recno > 0) table.GoToRecord(recno);
  table.Edit();
  table.FieldByName("NOTES").SetAsString(notes.Notes->text().toStdString());
  table.Post();
  return true;
}

}  // namespace quillon
