/*
 * Walks an editor's document for words the spell checker rejects and asks about each one in a
 * modal dialog. position_ is where the search resumes, and start_ and word_ hold the word being
 * asked about. FindNext searches from position_, selects the hit in the editor and fills the
 * controls. Each button does its action, moves position_ past what it handled and calls FindNext,
 * and Finish ends the run when nothing is left. Check must be called to start the search, and
 * done_ makes Finish act only once.
 */
#include "richtext/spell_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>

#include "richtext/rich_edit.h"
#include "richtext/spell_checker.h"

namespace quillon {

// The object names set below let the tests find each control.
TSpellCheckDialog::TSpellCheckDialog(TRichEdit& editor, TSpellChecker& checker, QWidget* parent)
    : QDialog(parent), editor_(editor), checker_(checker) {
  setWindowTitle(QStringLiteral("Spell Check"));
  notFound_ = new QLabel(this);
  notFound_->setObjectName(QStringLiteral("NotFound"));
  QFont bold = notFound_->font();
  bold.setBold(true);
  notFound_->setFont(bold);
  changeTo_ = new QLineEdit(this);
  changeTo_->setObjectName(QStringLiteral("ChangeTo"));
  suggestions_ = new QListWidget(this);
  suggestions_->setObjectName(QStringLiteral("Suggestions"));
  language_ = new QComboBox(this);
  language_->setObjectName(QStringLiteral("Language"));
  language_->addItems(checker_.Languages());
  language_->setCurrentText(checker_.Language());
  language_->setToolTip(QStringLiteral("The dictionary's language"));

  auto button = [this](const char* name, const QString& text, const QString& hint) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    // With auto-default off, Enter triggers only Change, the one default button.
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* ignore = button("IgnoreButton", QStringLiteral("&Ignore"), QStringLiteral("Leave this word as it is"));
  QPushButton* ignoreAll = button("IgnoreAllButton", QStringLiteral("I&gnore All"),
                                  QStringLiteral("Leave this word as it is wherever it appears"));
  QPushButton* change = button("ChangeButton", QStringLiteral("&Change"), QStringLiteral("Replace this word"));
  QPushButton* changeAll = button("ChangeAllButton", QStringLiteral("Change A&ll"),
                                  QStringLiteral("Replace this word wherever it appears"));
  QPushButton* add = button("AddButton", QStringLiteral("&Add"), QStringLiteral("Add this word to your personal word list"));
  QPushButton* close = button("CloseButton", QStringLiteral("Close"), QStringLiteral("Stop checking"));
  change->setDefault(true);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Not in dictionary:"), this), 0, 0);
  grid->addWidget(notFound_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Change &to:"), this), 1, 0);
  grid->addWidget(changeTo_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("&Suggestions:"), this), 2, 0, Qt::AlignTop);
  // The list spans rows 2 to 7, beside the buttons, which fill rows 1 to 6 of column 2.
  grid->addWidget(suggestions_, 2, 1, 6, 1);
  grid->addWidget(new QLabel(QStringLiteral("&Language:"), this), 8, 0);
  grid->addWidget(language_, 8, 1);
  int row = 1;
  for (QPushButton* b : {ignore, ignoreAll, change, changeAll, add, close}) grid->addWidget(b, row++, 2);
  // These cells hold the labels added above, so the casts hold; a buddy lets the label's &
  // mnemonic move focus to its field.
  static_cast<QLabel*>(grid->itemAtPosition(1, 0)->widget())->setBuddy(changeTo_);
  static_cast<QLabel*>(grid->itemAtPosition(2, 0)->widget())->setBuddy(suggestions_);
  static_cast<QLabel*>(grid->itemAtPosition(8, 0)->widget())->setBuddy(language_);

  connect(ignore, &QPushButton::clicked, this, &TSpellCheckDialog::IgnoreClick);
  connect(ignoreAll, &QPushButton::clicked, this, &TSpellCheckDialog::IgnoreAllClick);
  connect(change, &QPushButton::clicked, this, &TSpellCheckDialog::ChangeClick);
  connect(changeAll, &QPushButton::clicked, this, &TSpellCheckDialog::ChangeAllClick);
  connect(add, &QPushButton::clicked, this, &TSpellCheckDialog::AddClick);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // Picking a suggestion copies it into Change to, and a double click replaces the word at once.
  connect(suggestions_, &QListWidget::currentTextChanged, changeTo_, &QLineEdit::setText);
  connect(suggestions_, &QListWidget::itemDoubleClicked, this, &TSpellCheckDialog::ChangeClick);
  // This is connected after the current language was set at the top, so opening the dialog does
  // not reload the dictionary.
  connect(language_, &QComboBox::currentIndexChanged, this, &TSpellCheckDialog::LanguageChanged);
}

// The search always begins at the top of the document.
void TSpellCheckDialog::Check() {
  position_ = 0;
  if (!checker_.HasDictionary()) {
    QMessageBox::information(parentWidget(), windowTitle(),
                             QStringLiteral("No dictionary is installed. Install a hunspell dictionary "
                                            "(for example the package hunspell-en-us) to check spelling."));
    return;
  }
  // When no unknown word exists, the user gets the completion message without ever seeing the
  // dialog.
  if (!FindNext()) {
    Finish();
    return;
  }
  exec();
}

bool TSpellCheckDialog::FindNext() {
  QTextDocument* doc = editor_.document();
  // The search starts in the block that contains position_ and then goes on block by block.
  for (QTextBlock block = doc->findBlock(position_); block.isValid(); block = block.next()) {
    const QString text = block.text();
    for (const auto& [start, length] : TSpellChecker::Words(text)) {
      const int at = block.position() + start;
      // Example: with position_ 10 and words at 4 and 12 in the first block, the search considers
      // 12 first.
      if (at < position_) continue;
      const QString word = text.mid(start, length);
      if (checker_.IsCorrect(word)) continue;
      start_ = at;
      word_ = word;
      QTextCursor cursor(doc);
      cursor.setPosition(at);
      cursor.setPosition(at + length, QTextCursor::KeepAnchor);
      editor_.setTextCursor(cursor);
      editor_.ensureCursorVisible();
      notFound_->setText(word);
      suggestions_->clear();
      const QStringList suggested = checker_.Suggestions(word);
      suggestions_->addItems(suggested);
      // The word itself is offered when there are no suggestions, so pressing Change then leaves
      // the text unchanged.
      changeTo_->setText(suggested.isEmpty() ? word : suggested.front());
      if (!suggested.isEmpty()) suggestions_->setCurrentRow(0);
      changeTo_->setFocus();
      changeTo_->selectAll();
      return true;
    }
  }
  return false;
}

void TSpellCheckDialog::Finish() {
  // This can be reached from several buttons and from LanguageChanged, and the guard keeps the
  // message to a single showing.
  if (done_) return;
  done_ = true;
  QTextCursor cursor = editor_.textCursor();
  // The cursor stays where it was, and only the selection of the last word is removed.
  cursor.clearSelection();
  editor_.setTextCursor(cursor);
  // accept ends the exec started in Check; when Check never showed the dialog, there is nothing to
  // close.
  if (isVisible()) accept();
  emit Finished();
  QMessageBox::information(parentWidget(), windowTitle(), QStringLiteral("The spelling check is complete."));
}

void TSpellCheckDialog::IgnoreClick() {
  // The search resumes just after the word, so the same word later in the text is still asked
  // about.
  position_ = start_ + int(word_.size());
  if (!FindNext()) Finish();
}

void TSpellCheckDialog::IgnoreAllClick() {
  checker_.IgnoreAll(word_);
  IgnoreClick();
}

void TSpellCheckDialog::ChangeClick() {
  const QString replacement = changeTo_->text();
  QTextCursor cursor(editor_.document());
  cursor.setPosition(start_);
  cursor.setPosition(start_ + int(word_.size()), QTextCursor::KeepAnchor);
  cursor.insertText(replacement);  // keeps the formatting of the word replaced
  // The search resumes after the inserted text, so the replacement is not checked again. "teh" at
  // 20 changed to "the" gives 23.
  position_ = start_ + int(replacement.size());
  if (!FindNext()) Finish();
}

// Only whole words equal to word_, case included, are replaced, and that includes hits before the
// current word.
void TSpellCheckDialog::ChangeAllClick() {
  const QString replacement = changeTo_->text();
  const QString word = word_;
  QTextDocument* doc = editor_.document();
  QTextCursor edit(doc);
  // The edit block makes all the replacements a single undo step.
  edit.beginEditBlock();
  // Whole words only, from the end back so that earlier positions stay valid.
  QList<int> hits;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    for (const auto& [start, length] : TSpellChecker::Words(text))
      if (text.mid(start, length) == word) hits.append(block.position() + start);
  }
  int shift = 0;
  for (auto it = hits.crbegin(); it != hits.crend(); ++it) {
    QTextCursor cursor(doc);
    cursor.setPosition(*it);
    cursor.setPosition(*it + int(word.size()), QTextCursor::KeepAnchor);
    cursor.insertText(replacement);
    // shift adds up the growth caused by hits before the current word. Example: "teh" to "there"
    // with hits at 5, 30 (current) and 50 gives shift 2 and position_ 30+2+5=37.
    if (*it < start_) shift += int(replacement.size() - word.size());
  }
  edit.endEditBlock();
  position_ = start_ + shift + int(replacement.size());
  if (!FindNext()) Finish();
}

void TSpellCheckDialog::AddClick() {
  // When the list cannot be written, the dialog stays on the same word.
  if (!checker_.AddToPersonal(word_)) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("The word could not be added to the personal word list."));
    return;
  }
  IgnoreClick();
}

void TSpellCheckDialog::LanguageChanged(int index) {
  // The combo box reports -1 when it has no current item.
  if (index < 0) return;
  checker_.SetLanguage(language_->itemText(index));
  // The check restarts at the current word, since the new dictionary may accept it. start_ is -1
  // before any word was found.
  position_ = start_ >= 0 ? start_ : 0;
  if (!FindNext()) Finish();
}

}  // namespace quillon
