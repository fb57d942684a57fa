/*
 * Implements the fax editor dialog, with its cover sheet, document and recipient pages, and the
 * functions that create or edit a fax record through it. Page buttons in an exclusive group switch
 * a stacked widget whose index is read as a TPage. The zoom button acts on whichever editor page
 * is shown. The cover editor's merge fields take their text from the recipient fields through
 * FieldText and are refreshed as those are typed. NewFax and EditSentFax fill the dialog, run it
 * modally and, on acceptance, store both rich texts and the three fields, cancelling the record if
 * anything throws.
 */
#include "app/fax_editor.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/cover_sheets.h"
#include "app/fax_tables.h"
#include "app/forms.h"
#include "app/page_render.h"
#include "app/phone_book.h"
#include "app/settings.h"
#include "richtext/paragraph_dialog.h"
#include "richtext/rich_document.h"
#include "richtext/rich_edit.h"
#include "richtext/rich_toolbar.h"
#include "richtext/spell_checker.h"
#include "richtext/spell_dialog.h"

namespace quillon {

namespace {

constexpr int kHelpTopic = 1015;
const QString kWrapOnHint = QStringLiteral("Toggle word wrap on");
const QString kWrapOffHint = QStringLiteral("Toggle word wrap off");

}  // namespace

// The size is clamped to 1..1638 and doubled into half points; e.g. a setting of 12 gives 24, and
// 0 gives 2.
void ApplyDefaultFont(TRichEdit& editor, const TSettings& settings) {
  rtf::TCharFormat format;
  format.Font = settings.FontName;
  format.HalfPoints = std::clamp(settings.FontSize, 1, 1638) * 2;
  format.Bold = settings.FontBold;
  format.Italic = settings.FontItalic;
  format.Underline = settings.FontUnderline;
  editor.SetInputAttributes(format);
}

// Works as a toggle. An existing break before the current paragraph is removed without asking,
// while a new one is added only after a yes. Reformat runs in every case, including after a no.
void PageBreakButtonClick(TRichEdit& editor) {
  if (editor.PageBreakBeforeCurrent()) {
    editor.SetPageBreakBeforeCurrent(false);
  } else if (AskYesNoDefaultNo(QStringLiteral("Add a page break here?"), QStringLiteral("Page Break"))) {
    editor.SetPageBreakBeforeCurrent(true);
  }
  editor.Reformat();
  editor.setFocus();
}

// Appends each editor's document, written back as RTF, then each field, each followed by a NUL.
// The separator keeps e.g. fields "ab","c" and "a","bc" from giving the same string. Comparing two
// snapshots tells whether anything changed.
std::string EditorSnapshot(const std::initializer_list<const TRichEdit*>& editors,
                           const std::initializer_list<QString>& fields) {
  std::string all;
  // Merge fields count as fields, not as the texts they show: the time they show moves on.
  for (const TRichEdit* editor : editors) all += rtf::Write(FromQTextDocument(*editor->document())) + '\0';
  for (const QString& field : fields) all += field.toStdString() + '\0';
  return all;
}

TFaxEditor::TFaxEditor(TFaxStore& store, QWidget* parent) : TStatusDialog(parent), store_(store) {
  setWindowTitle(QStringLiteral("Fax Editor"));
  setSizeGripEnabled(true);

  // The button bar.
  auto* bar = new QHBoxLayout;
  QPushButton* help = MakeHelpButton(kHelpTopic);
  QPushButton* accept = MakeButton("AcceptButton", QStringLiteral("&Accept"), QStringLiteral("Ok - save changes to this fax"));
  QPushButton* cancel = MakeButton("CancelButton", QStringLiteral("Cance&l"), QStringLiteral("Cancel - do not save changes to this fax"));
  connect(accept, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Exclusive, so one page button at a time is checked. The buttons are added in page order, and
  // showPage relies on this when it indexes buttons() by TPage.
  pages_ = new QButtonGroup(this);
  pages_->setExclusive(true);
  QPushButton* coverButton = MakeButton("CoverButton", QStringLiteral("&Cover Sheet"), QStringLiteral("Edit the optional fax cover sheet"));
  QPushButton* docButton = MakeButton("DocumentButton", QStringLiteral("&Fax Document"), QStringLiteral("Edit the fax document"));
  QPushButton* recipientButton = MakeButton("RecipientButton", QStringLiteral("&Recipient Info"), QStringLiteral("Edit the recipient information"));
  for (QPushButton* b : {coverButton, docButton, recipientButton}) {
    b->setCheckable(true);
    pages_->addButton(b);
  }
  connect(coverButton, &QPushButton::clicked, this, &TFaxEditor::CoverSheetClick);
  connect(docButton, &QPushButton::clicked, this, &TFaxEditor::DocumentClick);
  connect(recipientButton, &QPushButton::clicked, this, &TFaxEditor::RecipientClick);
  ZoomButton = new QToolButton(this);
  ZoomButton->setObjectName(QStringLiteral("ZoomButton"));
  ZoomButton->setToolTip(QStringLiteral("Set the view percentage for the current editor"));
  ZoomButton->setStatusTip(ZoomButton->toolTip());
  ZoomButton->setPopupMode(QToolButton::InstantPopup);
  zoomMenu_ = new QMenu(ZoomButton);
  for (int percent : {70, 80, 100}) {
    QAction* entry = zoomMenu_->addAction(QStringLiteral("%1%").arg(percent));
    entry->setCheckable(true);
    entry->setData(percent);
    connect(entry, &QAction::triggered, this, [this, percent] { ZoomClick(percent); });
  }
  connect(zoomMenu_, &QMenu::aboutToShow, this, [this] {
    // Zoom 0 on the recipient page matches no entry, so none is ticked.
    const int zoom = shownEditor() ? shownEditor()->Zoom() : 0;
    for (QAction* entry : zoomMenu_->actions()) entry->setChecked(entry->data().toInt() == zoom);
  });
  ZoomButton->setMenu(zoomMenu_);
  for (QWidget* w : {static_cast<QWidget*>(help), static_cast<QWidget*>(accept), static_cast<QWidget*>(cancel)}) bar->addWidget(w);
  bar->addSpacing(16);
  for (QPushButton* b : {coverButton, docButton, recipientButton}) bar->addWidget(b);
  bar->addSpacing(16);
  bar->addWidget(ZoomButton);
  bar->addStretch(1);

  NoteBook = new QStackedWidget(this);
  NoteBook->setObjectName(QStringLiteral("NoteBook"));
  // Pages are added in the order cover, document, recipient. CurrentPage casts the stack index
  // straight to TPage, so this order must match pgCover, pgDocument and pgRecipient.
  NoteBook->addWidget(makeEditorPage(WPCover, WPToolCover, true));
  NoteBook->addWidget(makeEditorPage(WPDoc, WPToolDoc, false));
  NoteBook->addWidget(makeRecipientPage());
  WPCover->setObjectName(QStringLiteral("WPCover"));
  WPDoc->setObjectName(QStringLiteral("WPDoc"));
  // Only the cover editor resolves merge fields.
  WPCover->SetFieldText([this](int n) { return FieldText(n); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(NoteBook, 1);
  layout->addWidget(StatusLine());
  resize(940, 720);
  // Starts on the recipient page; the first show switches to it again.
  RecipientClick();
}

TFaxEditor::~TFaxEditor() = default;

// Builds one editor page and returns the new editor and toolbar through the reference parameters,
// so WPCover or WPDoc is set when this returns. The handlers capture the pointer e rather than the
// reference, so each toolbar acts on its own editor.
QWidget* TFaxEditor::makeEditorPage(TRichEdit*& editor, TRichToolBar*& toolbar, bool cover) {
  auto* page = new QWidget(this);
  editor = new TRichEdit(page);
  toolbar = new TRichToolBar(page);
  toolbar->setObjectName(cover ? QStringLiteral("WPToolCover") : QStringLiteral("WPToolDoc"));
  toolbar->SetEditor(editor);
  new TSpellHighlighter(editor->document(), TSpellChecker::Instance());
  TRichEdit* e = editor;
  QAction* paragraph = toolbar->AddButton(QStringLiteral("ParagraphButton"), QStringLiteral("Paragraph"),
                                          QStringLiteral("Paragraph properties"), ParagraphIcon());
  // Ctrl+Enter breaks the page from the keyboard without a question (the editor's own key).
  QAction* pageBreak = toolbar->AddButton(QStringLiteral("PageBreakButton"), QStringLiteral("Page break"),
                                          QStringLiteral("Insert Page Break"), PageBreakIcon());
  QAction* wrap = toolbar->AddButton(QStringLiteral("WordWrapButton"), QStringLiteral("Word wrap"), kWrapOnHint, WrapIcon());
  wrap->setCheckable(true);
  // The check mark and hint are read from the editor's initial state.
  wrap->setChecked(editor->WordWrap());
  wrap->setToolTip(editor->WordWrap() ? kWrapOffHint : kWrapOnHint);
  wrap->setStatusTip(wrap->toolTip());
  connect(paragraph, &QAction::triggered, this, [this, e] { ParagraphClick(e); });
  connect(pageBreak, &QAction::triggered, this, [this, e] { PageBreakClick(e); });
  connect(wrap, &QAction::triggered, this, [this, e, wrap] { WordWrapClick(e, wrap); });
  // Only the cover page gets the Template button.
  if (cover) {
    QAction* templ = toolbar->AddButton(QStringLiteral("TemplateButton"), QStringLiteral("Template..."),
                                        QStringLiteral("Load Cover Sheet from Template"));
    connect(templ, &QAction::triggered, this,
            Guarded(QStringLiteral("The cover sheet template cannot be loaded"), [this] { LoadTemplateClick(); }));
  }
  connect(editor, &TRichEdit::SpellCheckRequested, this, [this, e] { SpellCheckClick(e); });
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(toolbar);
  layout->addWidget(editor, 1);
  return page;
}

QWidget* TFaxEditor::makeRecipientPage() {
  auto* page = new QWidget(this);
  auto field = [page](const char* name, int length, const QString& hint) {
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(length);
    edit->setToolTip(hint);
    edit->setStatusTip(hint);
    // The width fits up to 50 average characters plus 12 pixels; e.g. the 25-character fax number
    // gets 25 widths, and the subject 50.
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * std::min(length, 50) + 12);
    return edit;
  };
  Recipient = field("Recipient", 35, QStringLiteral("Enter recipient name here"));
  FaxNumber = field("FaxNumber", 25, QStringLiteral("Enter recipient fax number here"));
  Subject = field("Subject", 50, QStringLiteral("Enter subject (topic) of fax here"));
  QPushButton* phonebook = MakeButton("PhonebookButton", QStringLiteral("&Phonebook"), QStringLiteral("Click here to access the Phone Book"));
  connect(phonebook, &QPushButton::clicked, this, &TFaxEditor::PhonebookClick);
  // The cover's fields follow what is typed here.
  for (QLineEdit* e : {Recipient, FaxNumber, Subject})
    connect(e, &QLineEdit::textChanged, this, [this] { WPCover->RefreshFields(); });
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Recipient:"), Recipient);
  form->addRow(QStringLiteral("Fax number:"), FaxNumber);
  form->addRow(QStringLiteral("Subject:"), Subject);
  form->addRow(QString(), phonebook);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(form);
  layout->addStretch(1);
  return page;
}

// Valid only while the stack order matches TPage.
TFaxEditor::TPage TFaxEditor::CurrentPage() const { return TPage(NoteBook->currentIndex()); }

// Returns null on the recipient page. Callers use this to hide the zoom button and to ignore zoom
// choices there.
TRichEdit* TFaxEditor::shownEditor() const {
  switch (CurrentPage()) {
    case pgCover: return WPCover;
    case pgDocument: return WPDoc;
    case pgRecipient: break;
  }
  return nullptr;
}

void TFaxEditor::showPage(TPage page) {
  NoteBook->setCurrentIndex(page);
  pages_->buttons()[page]->setChecked(true);
  TRichEdit* editor = shownEditor();
  ZoomButton->setVisible(editor != nullptr);
  if (editor) {
    ZoomButton->setText(QStringLiteral("%1%").arg(editor->Zoom()));
    editor->setFocus();
  } else {
    Recipient->setFocus();
  }
}

void TFaxEditor::CoverSheetClick() { showPage(pgCover); }
void TFaxEditor::DocumentClick() { showPage(pgDocument); }
void TFaxEditor::RecipientClick() { showPage(pgRecipient); }

// Does nothing when no editor page is shown.
void TFaxEditor::ZoomClick(int percent) {
  if (TRichEdit* editor = shownEditor()) {
    editor->SetZoom(percent);
    ZoomButton->setText(QStringLiteral("%1%").arg(percent));
  }
}

void TFaxEditor::PageBreakClick(TRichEdit* editor) { PageBreakButtonClick(*editor); }

// Covers both editors and the three recipient fields.
std::string TFaxEditor::snapshot() const {
  return EditorSnapshot({WPCover, WPDoc}, {Recipient->text(), FaxNumber->text(), Subject->text()});
}

// Same rule as the template editor: it asks only after the first show and only when the snapshot
// differs, and a no keeps the window open.
void TFaxEditor::reject() {
  if (activated_ && snapshot() != shown_ &&
      !AskYesNoDefaultNo(QStringLiteral("Throw away the changes made to this fax?"), QStringLiteral("Cancel"))) {
    return;
  }
  TStatusDialog::reject();
}

void TFaxEditor::WordWrapClick(TRichEdit* editor, QAction* button) {
  editor->SetWordWrap(!editor->WordWrap());
  button->setChecked(editor->WordWrap());
  button->setToolTip(editor->WordWrap() ? kWrapOffHint : kWrapOnHint);
  button->setStatusTip(button->toolTip());
}

void TFaxEditor::ParagraphClick(TRichEdit* editor) {
  TParagraphPropDlg dialog(*editor, this);
  dialog.exec();
}

// The cover table is open only for the browser's lifetime; it is closed after the inner block
// destroys the browser. An accepted choice replaces the whole cover: the editor is cleared, then
// filled with the chosen record's COVER text.
void TFaxEditor::LoadTemplateClick() {
  if (!OpenCoverTemplates(store_)) {
    InfoBox(QString::fromStdString(std::string("Unable to open ") + kCoverTableName + ": " + store_.LastOpenError));
    return;
  }
  {
    TCoverBrowse browse(store_, this);
    browse.SetChoosing(true);
    if (browse.exec() == QDialog::Accepted) {
      WPCover->Clear();
      store_.LoadRichTextInto(*WPCover, "COVER", store_.CoverXBase);
      WPCover->Reformat();
      WPCover->CursorToStart();
    }
  }
  store_.CoverTable.Close();
}

// A phone book whose table cannot be opened returns silently. The chosen name and number are cut
// to the fields' maximum lengths, 35 and 25.
void TFaxEditor::PhonebookClick() {
  TPhoneBook book(store_, this);
  if (!book.OpenTable()) return;
  book.SetChoosing(true);
  if (book.exec() == QDialog::Accepted) {
    Recipient->setText(book.ChosenName.left(Recipient->maxLength()));
    FaxNumber->setText(book.ChosenNumber.left(FaxNumber->maxLength()));
  }
}

void TFaxEditor::SpellCheckClick(TRichEdit* editor) {
  TSpellCheckDialog dialog(*editor, TSpellChecker::Instance(), this);
  dialog.Check();
}

// Fields 1 to 3 come from the recipient page, cut to kMaxFieldText. Any other number is answered
// by FaxFieldTexts built with empty values.
std::optional<QString> TFaxEditor::FieldText(int number) const {
  switch (number) {
    case 1: return Recipient->text().left(kMaxFieldText);
    case 2: return FaxNumber->text().left(kMaxFieldText);
    case 3: return Subject->text().left(kMaxFieldText);
    default: break;
  }
  // The date and time are the same as the renderer puts on the page.
  return FaxFieldTexts({}, {}, {})(number);
}

// Page size and margins are applied to both editors on every show. Only the first show reformats
// both, puts their cursors at the start and records the snapshot for reject.
void TFaxEditor::showEvent(QShowEvent* event) {
  TStatusDialog::showEvent(event);
  for (TRichEdit* editor : {WPCover, WPDoc}) {
    editor->SetPageSize(12240, 15840);
    editor->SetMargins(720, 720, 720, 720);
  }
  if (!activated_) {
    activated_ = true;
    RecipientClick();
    for (TRichEdit* editor : {WPCover, WPDoc}) {
      editor->Reformat();
      editor->CursorToStart();
    }
    shown_ = snapshot();
  }
}

void TFaxEditor::resizeEvent(QResizeEvent* event) {
  TStatusDialog::resizeEvent(event);
  // Only the document editor's viewport is repainted after a resize.
  WPDoc->viewport()->update();
}

namespace {

// Copies the fax table's current record into the editor. With clone, the subject gets a "[clone]"
// prefix; everything else is copied as is.
void FillFromRecord(TFaxEditor& editor, TFaxStore& store, bool clone) {
  db::TTable& table = store.FaxTable;
  store.LoadRichTextInto(*editor.WPCover, "RTFCOVER", store.FaxXBase);
  store.LoadRichTextInto(*editor.WPDoc, "RTFDOC", store.FaxXBase);
  editor.Recipient->setText(QString::fromStdString(table.FieldByName("RECIPIENT").AsString()));
  const QString subject = QString::fromStdString(table.FieldByName("SUBJECT").AsString());
  editor.Subject->setText(clone ? QStringLiteral("[clone]") + subject : subject);
  editor.FaxNumber->setText(QString::fromStdString(table.FieldByName("PHONE").AsString()));
}

// Writes into the current record, which the caller must already have put into Append or Edit; it
// does not post.
void StoreToRecord(TFaxEditor& editor, TFaxStore& store) {
  db::TTable& table = store.FaxTable;
  store.SaveRichTextFrom(*editor.WPCover, "RTFCOVER", store.FaxXBase);
  store.SaveRichTextFrom(*editor.WPDoc, "RTFDOC", store.FaxXBase);
  table.FieldByName("RECIPIENT").SetAsString(editor.Recipient->text().toStdString());
  table.FieldByName("SUBJECT").SetAsString(editor.Subject->text().toStdString());
  table.FieldByName("PHONE").SetAsString(editor.FaxNumber->text().toStdString());
}

// Runs the store's ProcessMessages callback, if one is set, between the steps of saving.
void Pump(TFaxStore& store) {
  if (store.ProcessMessages) store.ProcessMessages();
}

}  // namespace

// A clone copies the current record, while a new fax starts with the default font in both editors.
// Nothing is written if the editor is cancelled. After posting, the fax table is closed and
// reopened.
bool NewFax(TFaxStore& store, bool clone, QWidget* parent) {
  TFaxEditor editor(store, parent);
  if (clone) {
    FillFromRecord(editor, store, true);
  } else {
    ApplyDefaultFont(*editor.WPCover, Settings());
    ApplyDefaultFont(*editor.WPDoc, Settings());
  }
  if (editor.exec() != QDialog::Accepted) return false;
  db::TTable& table = store.FaxTable;
  table.Append();
  Pump(store);
  try {
    StoreToRecord(editor, store);
    table.Post();
  } catch (...) {
    // Drops the unfinished record before the exception goes on to the caller.
    table.Cancel();
    throw;
  }
  Pump(store);
  store.FaxTableCloseAndOpen();
  Pump(store);
  return true;
}

// Beeps and returns false on a closed or empty table. The record edited is the current one, and
// unlike NewFax, the table is not reopened after posting.
bool EditSentFax(TFaxStore& store, QWidget* parent) {
  db::TTable& table = store.FaxTable;
  if (!table.Active() || table.IsEmpty()) {
    QApplication::beep();
    return false;
  }
  TFaxEditor editor(store, parent);
  FillFromRecord(editor, store, false);
  if (editor.exec() != QDialog::Accepted) return false;
  table.Edit();
  try {
    StoreToRecord(editor, store);
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
  return true;
}

}  // namespace quillon
