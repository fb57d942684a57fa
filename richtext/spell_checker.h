// The spelling checker: hunspell with the dictionaries installed on the system, the words the
// user added in a personal list in the data folder, and the words ignored for this session.
#pragma once

#include <QObject>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <memory>

class Hunspell;

namespace quillon {

class TSpellChecker : public QObject {
  Q_OBJECT
 public:
  // dictionaryDirs: where NAME.aff and NAME.dic pairs are looked for. personalFile: the
  // personal word list, one word a line. settingsFile: where the chosen language is kept.
  TSpellChecker(QStringList dictionaryDirs, QString personalFile, QString settingsFile, QObject* parent = nullptr);
  ~TSpellChecker() override;

  // The program's checker: the system's dictionaries, the list and setting in the data folder.
  static TSpellChecker& Instance();

  QStringList Languages() const;  // dictionary names, such as "en_US"
  QString Language() const { return language_; }
  // Loads a dictionary and remembers the choice; false when it cannot be loaded.
  bool SetLanguage(const QString& language);
  bool HasDictionary() const { return bool(dictionary_); }

  bool IsCorrect(const QString& word) const;
  QStringList Suggestions(const QString& word) const;
  void IgnoreAll(const QString& word);
  // Adds the word to the personal list on disk; false when the list cannot be written.
  bool AddToPersonal(const QString& word);

  // The words of a text, as (position, length) pairs.
  static QList<std::pair<int, int>> Words(const QString& text);

 signals:
  void Changed();

 private:
  QByteArray Encode(const QString& word) const;
  QString Decode(const std::string& word) const;
  void LoadPersonal();

  QStringList dirs_;
  QString personalFile_;
  QString settingsFile_;
  QString language_;
  std::unique_ptr<Hunspell> dictionary_;
  bool utf8_ = true;
  QStringList personal_;
  QStringList ignored_;
};

// Underlines the misspelled words of a document as it is typed.
class TSpellHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  TSpellHighlighter(QTextDocument* document, TSpellChecker& checker);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  TSpellChecker& checker_;
};

}  // namespace quillon
