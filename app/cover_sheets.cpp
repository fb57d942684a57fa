/*
 * Implements the cover sheet template editor, the template browser, and helpers that open and seed
 * the cover table. The browser works on the store's cover table. New, Edit and Clone open a
 * TCoverEditor modally, filling it from the table's current record where needed. On acceptance
 * they append or edit the record, write DESCRIPT and the COVER rich text, and post; if any step
 * throws, the record is cancelled and the exception rethrown. Clone reuses the New path through
 * the CloneRequested flag. OpenCoverTemplates and ShowCoverSheets bracket the browser's life: the
 * table is opened before the browser is built and closed after it is destroyed.
 */
#include "app/cover_sheets.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/about.h"
#include "app/fax_editor.h"
#include "app/fax_tables.h"
#include "app/forms.h"
#include "app/list_grid.h"
#include "app/settings.h"
#include "richtext/paragraph_dialog.h"
#include "richtext/rich_edit.h"
#include "richtext/rich_toolbar.h"
#include "richtext/spell_checker.h"
#include "richtext/spell_dialog.h"

namespace quillon {

namespace {

// The wrap button's hint names what a click would do, so it reads "off" while wrapping is on.
const QString kWrapOnHint = QStringLiteral("Toggle word wrap on");
const QString kWrapOffHint = QStringLiteral("Toggle word wrap off");

struct InsertEntry {
  const char* caption;
  int field;
};
// Pairs each Insert-menu caption with the merge field number given to InsertMergeField.
// InsertClick finds the number again by caption, so a caption and its number must stay together
// here.
constexpr InsertEntry kInsertEntries[] = {{"Recipient", 1}, {"Fax Number", 2},        {"Subject", 3},
                                          {"Date", 4},      {"Time", 5},              {"Sender", 6},
                                          {"Sender Fax Number", 7}, {"Page Count", 8}};

}  // namespace

TCoverEditor::TCoverEditor(QWidget* parent) : TStatusDialog(parent) {
  setWindowTitle(QStringLiteral("Cover Sheet Template Editor"));
  setSizeGripEnabled(true);
  CoverDescription = new QLineEdit(this);
  CoverDescription->setObjectName(QStringLiteral("CoverDescription"));
  CoverDescription->setMaxLength(35);
  CoverDescription->setToolTip(QStringLiteral("Enter a description for this cover sheet template here"));
  CoverDescription->setStatusTip(CoverDescription->toolTip());
  CoverDescription->setPlaceholderText(QStringLiteral("The name of this template in the list"));
  WPCover = new TRichEdit(this);
  WPCover->setObjectName(QStringLiteral("WPCover"));
  WPToolCover = new TRichToolBar(this);
  WPToolCover->SetEditor(WPCover);
  new TSpellHighlighter(WPCover->document(), TSpellChecker::Instance());

  QAction* paragraph = WPToolCover->AddButton(QStringLiteral("ParagraphButton"), QStringLiteral("Paragraph"),
                                              QStringLiteral("Paragraph properties"), ParagraphIcon());
  QAction* pageBreak = WPToolCover->AddButton(QStringLiteral("PageBreakButton"), QStringLiteral("Page break"),
                                              QStringLiteral("Insert Page Break"), PageBreakIcon());
  // Starts checked, with the "off" hint, matching an editor that wraps. Each click then re-reads
  // the editor's state.
  QAction* wrap = WPToolCover->AddButton(QStringLiteral("WordWrapButton"), QStringLiteral("Word wrap"), kWrapOffHint, WrapIcon());
  wrap->setCheckable(true);
  wrap->setChecked(true);
  connect(paragraph, &QAction::triggered, this, [this] {
    TParagraphPropDlg dialog(*WPCover, this);
    dialog.exec();
  });
  connect(pageBreak, &QAction::triggered, this, [this] { PageBreakButtonClick(*WPCover); });
  // Toggles wrapping, then sets the check mark and hint from what the editor now reports rather
  // than from the action's own toggle.
  connect(wrap, &QAction::triggered, this, [this, wrap] {
    WPCover->SetWordWrap(!WPCover->WordWrap());
    wrap->setChecked(WPCover->WordWrap());
    wrap->setToolTip(WPCover->WordWrap() ? kWrapOffHint : kWrapOnHint);
    wrap->setStatusTip(wrap->toolTip());
  });
  connect(WPCover, &TRichEdit::SpellCheckRequested, this, [this] {
    TSpellCheckDialog dialog(*WPCover, TSpellChecker::Instance(), this);
    dialog.Check();
  });

  InsertButton = new QToolButton(this);
  InsertButton->setObjectName(QStringLiteral("InsertButton"));
  InsertButton->setText(QStringLiteral("&Insert"));
  InsertButton->setToolTip(QStringLiteral("Insert a field from the recipient data, or the current date and time"));
  InsertButton->setStatusTip(InsertButton->toolTip());
  InsertButton->setPopupMode(QToolButton::InstantPopup);
  auto* insertMenu = new QMenu(InsertButton);
  // Each caption is captured by value, so every menu entry calls InsertClick with its own caption.
  for (const InsertEntry& entry : kInsertEntries) {
    const QString caption = QString::fromLatin1(entry.caption);
    connect(insertMenu->addAction(caption), &QAction::triggered, this, [this, caption] { InsertClick(caption); });
  }
  InsertButton->setMenu(insertMenu);
  ZoomButton = new QToolButton(this);
  ZoomButton->setObjectName(QStringLiteral("ZoomButton"));
  ZoomButton->setToolTip(QStringLiteral("Set the view percentage for the current editor"));
  ZoomButton->setStatusTip(ZoomButton->toolTip());
  ZoomButton->setPopupMode(QToolButton::InstantPopup);
  ZoomButton->setText(QStringLiteral("100%"));
  auto* zoomMenu = new QMenu(ZoomButton);
  // Each entry keeps its percent in data(). Before the menu opens, the aboutToShow handler ticks
  // the entry equal to the editor's zoom; at any other zoom, none is ticked.
  for (int percent : {70, 80, 100}) {
    QAction* entry = zoomMenu->addAction(QStringLiteral("%1%").arg(percent));
    entry->setCheckable(true);
    entry->setData(percent);
    connect(entry, &QAction::triggered, this, [this, percent] { ZoomClick(percent); });
  }
  connect(zoomMenu, &QMenu::aboutToShow, this, [this, zoomMenu] {
    for (QAction* entry : zoomMenu->actions()) entry->setChecked(entry->data().toInt() == WPCover->Zoom());
  });
  ZoomButton->setMenu(zoomMenu);

  QPushButton* accept = MakeButton("AcceptButton", QStringLiteral("&Accept"), QStringLiteral("Ok - save changes to this template"));
  QPushButton* cancel = MakeButton("CancelButton", QStringLiteral("Cance&l"), QStringLiteral("Cancel - do not save changes to this template"));
  QPushButton* help = MakeHelpButton(1018);
  connect(accept, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("&Description"), this);
  label->setBuddy(CoverDescription);
  top->addWidget(label);
  top->addWidget(CoverDescription, 1);
  top->addWidget(InsertButton);
  top->addWidget(ZoomButton);
  top->addSpacing(16);
  for (QPushButton* b : {accept, cancel, help}) top->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(WPToolCover);
  layout->addWidget(WPCover, 1);
  layout->addWidget(StatusLine());
  resize(900, 680);
}

// Matching is case-insensitive because both sides are upper-cased; e.g. "fax number" finds the
// entry numbered 2. An unknown caption does nothing.
void TCoverEditor::InsertClick(const QString& caption) {
  const QString key = caption.toUpper();
  for (const InsertEntry& entry : kInsertEntries) {
    if (key == QString::fromLatin1(entry.caption).toUpper()) {
      WPCover->InsertMergeField(entry.field);
      // Repaints so the new field shows at once, and gives the focus back to the text.
      WPCover->viewport()->update();
      WPCover->setFocus();
      return;
    }
  }
}

void TCoverEditor::ZoomClick(int percent) {
  WPCover->SetZoom(percent);
  ZoomButton->setText(QStringLiteral("%1%").arg(percent));
}

// Page size and margins are set on every show. Only the first show reformats, moves the cursor to
// the start and records the snapshot that reject compares against. Text loaded before exec
// therefore counts as unchanged.
void TCoverEditor::showEvent(QShowEvent* event) {
  TStatusDialog::showEvent(event);
  WPCover->SetPageSize(12240, 15840);
  WPCover->SetMargins(720, 720, 720, 720);
  if (!activated_) {
    activated_ = true;
    WPCover->Reformat();
    WPCover->CursorToStart();
    shown_ = EditorSnapshot({WPCover}, {CoverDescription->text()});
    // A new template is named first.
    if (CoverDescription->text().isEmpty()) CoverDescription->setFocus();
  }
}

// Asks only after the first show, and only when the text or description differs from that
// snapshot. Answering no keeps the window open.
void TCoverEditor::reject() {
  if (activated_ && EditorSnapshot({WPCover}, {CoverDescription->text()}) != shown_ &&
      !AskYesNoDefaultNo(QStringLiteral("Throw away the changes made to this template?"), QStringLiteral("Cancel"))) {
    return;
  }
  TStatusDialog::reject();
}

// Only the handlers that change templates are wrapped in Guarded with the cover table; Accept,
// Close and Cancel are connected directly.
TCoverBrowse::TCoverBrowse(TFaxStore& store, QWidget* parent) : TStatusDialog(parent), store_(store) {
  setWindowTitle(QStringLiteral("Cover Sheet Template Browser"));
  setSizeGripEnabled(true);
  CoverGrid = new TListGrid(store_.CoverSource, {QStringLiteral("DESCRIPT")}, this);
  CoverGrid->setObjectName(QStringLiteral("CoverGrid"));
  QPushButton* newButton = MakeButton("NewButton", QStringLiteral("&New"), QStringLiteral("Create a new fax cover template"));
  editButton_ = MakeButton("EditButton", QStringLiteral("&Edit"), QStringLiteral("Edit the currently selected fax cover template"));
  cloneButton_ = MakeButton("CloneButton", QStringLiteral("&Clone"), QStringLiteral("Clone the currently selected fax cover template"));
  deleteButton_ = MakeButton("DeleteButton", QStringLiteral("&Delete"), QStringLiteral("Delete  the currently selected fax cover template"));
  closeButton_ = MakeButton("CloseButton", QStringLiteral("C&lose"), QStringLiteral("Close the Cover Sheet Template Browser"));
  acceptButton_ = MakeButton("AcceptButton", QStringLiteral("&Accept"), QStringLiteral("Use this cover sheet template"));
  cancelButton_ = MakeButton("CancelButton", QStringLiteral("Cance&l"), QStringLiteral("Cancel - do not use any of these templates"));
  QPushButton* help = MakeHelpButton(1017);
  const QString unsaved = QStringLiteral("The cover sheets cannot be changed");
  connect(newButton, &QPushButton::clicked, this, Guarded(unsaved, [this] { NewButtonClick(); }, {&store_.CoverTable}));
  connect(editButton_, &QPushButton::clicked, this, Guarded(unsaved, [this] { EditButtonClick(); }, {&store_.CoverTable}));
  connect(cloneButton_, &QPushButton::clicked, this, Guarded(unsaved, [this] { CloneButtonClick(); }, {&store_.CoverTable}));
  connect(deleteButton_, &QPushButton::clicked, this, Guarded(unsaved, [this] { DeleteButtonClick(); }, {&store_.CoverTable}));
  connect(acceptButton_, &QPushButton::clicked, this, [this] {
    // Accept on a closed or empty table beeps instead of closing. The dialog is therefore accepted
    // only when there is a current record to take.
    if (!HasRows()) {
      QApplication::beep();
      return;
    }
    accept();
  });
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  // In choosing mode, an activated row goes through the Accept button's click, so its empty-table
  // check still applies. Otherwise the row is opened for editing.
  connect(CoverGrid, &TListGrid::Activated, this, [this] {
    if (acceptButton_->isVisible()) acceptButton_->click();
    else EditButtonClick();
  });
  // Starts in managing mode; a caller that picks a template calls SetChoosing(true) after
  // construction.
  SetChoosing(false);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {newButton, editButton_, cloneButton_, deleteButton_}) buttons->addWidget(b);
  buttons->addStretch(1);
  for (QPushButton* b : {acceptButton_, cancelButton_, closeButton_, help}) buttons->addWidget(b);
  auto* body = new QHBoxLayout;
  body->addWidget(CoverGrid, 1);
  body->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(StatusLine());
  resize(520, 360);
  SetButtonStates();
}

// Accept is the default button only while choosing, so Enter takes the selected template.
void TCoverBrowse::SetChoosing(bool choosing) {
  closeButton_->setVisible(!choosing);
  acceptButton_->setVisible(choosing);
  cancelButton_->setVisible(choosing);
  acceptButton_->setDefault(choosing);
}

// A closed table counts as having no rows. That disables edit, clone, delete and accept, and makes
// their handlers beep.
bool TCoverBrowse::HasRows() { return store_.CoverTable.Active() && !store_.CoverTable.IsEmpty(); }

void TCoverBrowse::SetButtonStates() {
  const bool rows = HasRows();
  for (QPushButton* b : {editButton_, cloneButton_, deleteButton_, acceptButton_}) b->setEnabled(rows);
}

// The grid and buttons are refreshed on every show, not only at construction.
void TCoverBrowse::showEvent(QShowEvent* event) {
  TStatusDialog::showEvent(event);
  CoverGrid->Refresh();
  SetButtonStates();
}

// CloneRequested is read and reset before anything else. A clone request thus lasts for one call,
// even if the editor is cancelled or saving throws.
void TCoverBrowse::NewButtonClick() {
  db::TTable& table = store_.CoverTable;
  const bool clone = CloneRequested;
  CloneRequested = false;
  TCoverEditor editor(this);
  if (clone) {
    // A clone copies the current record's description, prefixed with "[clone]", and its COVER rich
    // text. The new record is appended only after acceptance.
    editor.CoverDescription->setText(QStringLiteral("[clone]") +
                                     QString::fromStdString(table.FieldByName("DESCRIPT").AsString()));
    store_.LoadRichTextInto(*editor.WPCover, "COVER", store_.CoverXBase);
  } else {
    // Empty, so that the first thing typed is the description itself.
    editor.CoverDescription->clear();
    ApplyDefaultFont(*editor.WPCover, Settings());
  }
  if (editor.exec() == QDialog::Accepted) {
    // If writing a field, saving the rich text or posting throws, Cancel drops the half-made
    // record before the exception reaches the caller.
    table.Append();
    try {
      table.FieldByName("DESCRIPT").SetAsString(editor.CoverDescription->text().toStdString());
      store_.SaveRichTextFrom(*editor.WPCover, "COVER", store_.CoverXBase);
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    CoverGrid->Refresh();
  }
  // Runs whether or not the editor was accepted; after the first template is added, this enables
  // the row buttons.
  SetButtonStates();
}

// Fills the editor from the current record. On cancel nothing is written; on acceptance, the same
// record is edited and posted, with the same cancel-and-rethrow on failure.
void TCoverBrowse::EditButtonClick() {
  if (!HasRows()) {
    QApplication::beep();
    return;
  }
  db::TTable& table = store_.CoverTable;
  TCoverEditor editor(this);
  editor.CoverDescription->setText(QString::fromStdString(table.FieldByName("DESCRIPT").AsString()));
  store_.LoadRichTextInto(*editor.WPCover, "COVER", store_.CoverXBase);
  if (editor.exec() != QDialog::Accepted) return;
  table.Edit();
  try {
    table.FieldByName("DESCRIPT").SetAsString(editor.CoverDescription->text().toStdString());
    store_.SaveRichTextFrom(*editor.WPCover, "COVER", store_.CoverXBase);
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
  CoverGrid->Refresh();
}

// Only sets the flag and goes through NewButtonClick, which appends a copy of the current record.
void TCoverBrowse::CloneButtonClick() {
  if (!HasRows()) {
    QApplication::beep();
    return;
  }
  CloneRequested = true;
  NewButtonClick();
}

// The question shows the current record's description. The table, grid and buttons are refreshed
// even when the answer is no.
void TCoverBrowse::DeleteButtonClick() {
  if (!HasRows()) {
    QApplication::beep();
    return;
  }
  db::TTable& table = store_.CoverTable;
  if (AskYesNoDefaultNo(QStringLiteral("Delete the current cover template?:\n") +
                            QString::fromStdString(table.FieldByName("DESCRIPT").AsString()),
                        QStringLiteral("Delete"))) {
    table.Delete();
  }
  table.Refresh();
  CoverGrid->Refresh();
  SetButtonStates();
}

// Calling ProgramIcon first registers the resources so the ":/" paths resolve. A file that cannot
// be opened is skipped, so the list may hold fewer than three templates, or none. The RTF bytes
// are kept unconverted.
std::vector<TShippedTemplate> ShippedTemplates() {
  const std::pair<const char*, const char*> files[] = {
      {"Plain", ":/quillon/templates/plain.rtf"},
      {"Formal, with confidentiality note", ":/quillon/templates/formal.rtf"},
      {"Large type", ":/quillon/templates/large.rtf"},
  };
  ProgramIcon();  // loads the program's resources
  std::vector<TShippedTemplate> templates;
  for (const auto& [description, path] : files) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray rtf = file.readAll();
    templates.push_back({QString::fromLatin1(description), rtf.toStdString()});
  }
  return templates;
}

bool OpenCoverTemplates(TFaxStore& store) {
  // Existence must be tested before OpenCoverDBF, which can make the table; afterwards a new table
  // and an old one could not be told apart.
  const bool existed = QFileInfo::exists(QString::fromStdString(store.AppDir() + kCoverTableName));
  if (!store.OpenCoverDBF()) return false;
  // An existing table is never reseeded, even when it is empty, so deleted samples do not come
  // back.
  if (existed) return true;
  db::TTable& table = store.CoverTable;
  // Only std::exception ends the seeding quietly. Templates posted before the failure stay, and
  // other exception types still propagate.
  try {
    for (const TShippedTemplate& shipped : ShippedTemplates()) {
      table.Append();
      try {
        table.FieldByName("DESCRIPT").SetAsString(shipped.Description.toStdString());
        store.SaveRichText(shipped.Rtf, "COVER", store.CoverXBase);
        table.Post();
      } catch (...) {
        table.Cancel();
        throw;
      }
    }
  } catch (const std::exception&) {
    // Without the samples the table is still there to make templates in.
  }
  // Leaves the table on its first record for whoever shows it next.
  table.Refresh();
  table.First();
  return true;
}

void ShowCoverSheets(TFaxStore& store, QWidget* parent) {
  if (!OpenCoverTemplates(store)) {
    InfoBox(QString::fromStdString(std::string("Unable to open ") + kCoverTableName + ": " + store.LastOpenError));
    return;
  }
  {
    // The browser lives in its own block so that it is destroyed before the table it shows is
    // closed.
    TCoverBrowse browse(store, parent);
    CenterForm(&browse);
    browse.exec();
  }
  store.CoverTable.Close();
}

}  // namespace quillon
