// The spell check dialog: walks one editor's text from the start, word by word, and offers
// to ignore, change or add each word the dictionary does not know.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quillon {

class TRichEdit;
class TSpellChecker;

class TSpellCheckDialog : public QDialog {
  Q_OBJECT
 public:
  TSpellCheckDialog(TRichEdit& editor, TSpellChecker& checker, QWidget* parent = nullptr);

  // Runs the check modally; tells the user when it is complete.
  void Check();

  // The word being asked about, and the controls, for the tests.
  QString CurrentWord() const { return word_; }
  QLineEdit* ChangeTo() const { return changeTo_; }
  QListWidget* SuggestionList() const { return suggestions_; }

 public slots:
  void IgnoreClick();
  void IgnoreAllClick();
  void ChangeClick();
  void ChangeAllClick();
  void AddClick();

 signals:
  void Finished();

 private:
  // Moves to the next unknown word from position_; false at the end of the text.
  bool FindNext();
  void Finish();
  void LanguageChanged(int index);

  TRichEdit& editor_;
  TSpellChecker& checker_;
  int position_ = 0;
  int start_ = -1;
  QString word_;
  QLabel* notFound_;
  QLineEdit* changeTo_;
  QListWidget* suggestions_;
  QComboBox* language_;
  bool done_ = false;
};

}  // namespace quillon
