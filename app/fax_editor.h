// The fax editor: a fax's cover sheet and document as rich text, and its recipient, fax number
// and subject; and the main window's New, Clone and Edit commands built on it.
#pragma once

#include <QString>
#include <initializer_list>
#include <optional>
#include <string>

#include "app/status_dialog.h"

class QButtonGroup;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace quillon {

class TFaxStore;
class TRichEdit;
class TRichToolBar;
struct TSettings;

// Gives an editor the default font of the settings for what is typed next.
void ApplyDefaultFont(TRichEdit& editor, const TSettings& settings);

// The page break button of an editor: it takes away the break before the paragraph at the
// cursor, or adds one when the user says so; the keyboard goes back to the text either way.
void PageBreakButtonClick(TRichEdit& editor);

// What an editor window holds, to tell on Cancel whether anything would be lost.
std::string EditorSnapshot(const std::initializer_list<const TRichEdit*>& editors,
                           const std::initializer_list<QString>& fields);

class TFaxEditor : public TStatusDialog {
  Q_OBJECT
 public:
  enum TPage { pgCover, pgDocument, pgRecipient };

  // The store gives the cover sheet templates and the phone book.
  explicit TFaxEditor(TFaxStore& store, QWidget* parent = nullptr);
  ~TFaxEditor() override;

  TRichEdit* WPCover = nullptr;
  TRichEdit* WPDoc = nullptr;
  TRichToolBar* WPToolCover = nullptr;
  TRichToolBar* WPToolDoc = nullptr;
  QLineEdit* Recipient = nullptr;
  QLineEdit* FaxNumber = nullptr;
  QLineEdit* Subject = nullptr;
  QToolButton* ZoomButton = nullptr;

  TPage CurrentPage() const;
  // The merge field texts of the cover: 1 recipient, 2 fax number, 3 subject, 4 date, 5 time.
  std::optional<QString> FieldText(int number) const;

 public slots:
  void CoverSheetClick();
  void DocumentClick();
  void RecipientClick();
  void ZoomClick(int percent);
  void PageBreakClick(TRichEdit* editor);
  void WordWrapClick(TRichEdit* editor, QAction* button);
  void ParagraphClick(TRichEdit* editor);
  void LoadTemplateClick();
  void PhonebookClick();
  void SpellCheckClick(TRichEdit* editor);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 public:
  // Cancel, Escape and closing the window ask before changes are thrown away.
  void reject() override;

 private:
  std::string snapshot() const;
  std::string shown_;  // what the window held when it was first shown
  QWidget* makeEditorPage(TRichEdit*& editor, TRichToolBar*& toolbar, bool cover);
  QWidget* makeRecipientPage();
  void showPage(TPage page);
  TRichEdit* shownEditor() const;

  TFaxStore& store_;
  QStackedWidget* NoteBook = nullptr;
  QButtonGroup* pages_ = nullptr;
  QMenu* zoomMenu_ = nullptr;
  bool activated_ = false;
};

// The main window's commands on the fax table (its current record). NewFax appends a record
// when the editor is accepted (a clone starts from the current record, with "[clone]" before
// its subject) and returns whether it did; EditSentFax beeps when there is no visible fax and
// stores the changes of an accepted editor.
bool NewFax(TFaxStore& store, bool clone, QWidget* parent);
bool EditSentFax(TFaxStore& store, QWidget* parent);

}  // namespace quillon
