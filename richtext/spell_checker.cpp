/*
 * Wraps one Hunspell dictionary, picked from the NAME.aff and NAME.dic pairs in the given
 * directories, together with a personal word list kept in a file and a list of words ignored in
 * memory. The constructor reads the personal list first and then picks a language: the saved one,
 * else the desktop's, else en_US, else the first found. SetLanguage loads that dictionary, adds
 * the personal words to it and emits Changed. IsCorrect checks the ignored and personal words
 * before the dictionary. Words splits a text into the spans to check, and TSpellHighlighter
 * underlines each span that IsCorrect rejects and redraws the text whenever Changed is emitted.
 */
#include "richtext/spell_checker.h"

#include <hunspell/hunspell.hxx>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include "platform/app_dir.h"
#include "platform/ini_file.h"

namespace quillon {

namespace {

constexpr const char* kSection = "Spelling";
constexpr const char* kLanguageKey = "Language";

}  // namespace

TSpellChecker::TSpellChecker(QStringList dictionaryDirs, QString personalFile, QString settingsFile, QObject* parent)
    : QObject(parent), dirs_(std::move(dictionaryDirs)), personalFile_(std::move(personalFile)),
      settingsFile_(std::move(settingsFile)) {
  // This must run before SetLanguage below, which adds every personal word to the newly loaded
  // dictionary.
  LoadPersonal();
  const IniFile settings(settingsFile_.toStdString());
  QString wanted = QString::fromStdString(settings.ReadString(kSection, kLanguageKey, ""));
  const QStringList languages = Languages();
  // A saved name with no installed dictionary is treated like no saved name at all.
  if (!languages.contains(wanted)) {
    // The desktop's language when there is a dictionary for it, then English, then any.
    const QString system = QLocale::system().name();
    // Example: nothing saved, the desktop reports "de_DE" with no dictionary for it, and "en_US"
    // is installed, so en_US is chosen.
    wanted = languages.contains(system) ? system : languages.contains("en_US") ? QStringLiteral("en_US")
                                                  : languages.isEmpty()          ? QString()
                                                                                 : languages.front();
  }
  // With no dictionaries at all, dictionary_ stays empty and IsCorrect accepts every word, so
  // nothing gets underlined.
  if (!wanted.isEmpty()) {
    SetLanguage(wanted);
  }
}

TSpellChecker::~TSpellChecker() = default;

TSpellChecker& TSpellChecker::Instance() {
  static TSpellChecker* checker = [] {
    const QString data = QString::fromStdString(AppDir());
    // The file names are appended to AppDir() as it stands, with no separator added between them.
    return new TSpellChecker({QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell/dicts")},
                             data + QStringLiteral("QLNWORDS.DIC"), data + QStringLiteral("QLNSPELL.INI"));
  }();  // lives as long as the program
  return *checker;
}

// A dictionary counts only when its .aff file is beside it, and a name found in more than one
// directory is listed once; "en_US.dic" gives "en_US".
QStringList TSpellChecker::Languages() const {
  QStringList names;
  for (const QString& dir : dirs_) {
    for (const QFileInfo& dic : QDir(dir).entryInfoList({QStringLiteral("*.dic")}, QDir::Files | QDir::Readable)) {
      if (QFileInfo::exists(dic.absolutePath() + "/" + dic.completeBaseName() + ".aff") &&
          !names.contains(dic.completeBaseName()))
        names.append(dic.completeBaseName());
    }
  }
  names.sort();
  return names;
}

bool TSpellChecker::SetLanguage(const QString& language) {
  // The first directory in dirs_ order that has both files wins. When none has them, false is
  // returned and the current dictionary and language stay as they were.
  for (const QString& dir : dirs_) {
    const QString base = dir + "/" + language;
    if (!QFileInfo::exists(base + ".dic") || !QFileInfo::exists(base + ".aff")) continue;
    auto dictionary = std::make_unique<Hunspell>(QFile::encodeName(base + ".aff").constData(),
                                                 QFile::encodeName(base + ".dic").constData());
    const std::string encoding = dictionary->get_dict_encoding();
    // Any other encoding makes Encode and Decode use Latin-1.
    utf8_ = encoding == "UTF-8" || encoding == "utf-8";
    dictionary_ = std::move(dictionary);
    language_ = language;
    // A new Hunspell object knows none of the personal words, so they are added again on each
    // switch of language.
    for (const QString& word : personal_) dictionary_->add(Encode(word).toStdString());
    IniFile settings(settingsFile_.toStdString());
    settings.WriteString(kSection, kLanguageKey, language.toStdString());
    settings.Save();  // a choice not remembered is no reason to refuse it
    emit Changed();
    return true;
  }
  return false;
}

// "don’t" with the typographic apostrophe becomes "don't", the form the dictionaries hold.
QByteArray TSpellChecker::Encode(const QString& word) const {
  QString w = word;
  w.replace(QChar(0x2019), QLatin1Char('\''));  // the typographic apostrophe of word processors
  return utf8_ ? w.toUtf8() : w.toLatin1();
}

QString TSpellChecker::Decode(const std::string& word) const {
  return utf8_ ? QString::fromStdString(word) : QString::fromLatin1(word.data(), qsizetype(word.size()));
}

bool TSpellChecker::IsCorrect(const QString& word) const {
  // The ignored and personal lists are matched exactly, with case, so "Acme" on the list does not
  // cover "ACME".
  if (!dictionary_ || ignored_.contains(word) || personal_.contains(word)) return true;
  return dictionary_->spell(Encode(word).toStdString());
}

QStringList TSpellChecker::Suggestions(const QString& word) const {
  QStringList out;
  if (!dictionary_) return out;
  for (const std::string& s : dictionary_->suggest(Encode(word).toStdString())) out.append(Decode(s));
  return out;
}

// Ignored words live only in this object and are never written to disk. Changed is emitted even
// for a word already ignored, which redraws the highlighting.
void TSpellChecker::IgnoreAll(const QString& word) {
  if (!ignored_.contains(word)) ignored_.append(word);
  emit Changed();
}

// A word of only whitespace is refused. A word already on the list returns true without writing
// the file.
bool TSpellChecker::AddToPersonal(const QString& word) {
  if (word.trimmed().isEmpty()) return false;
  if (!personal_.contains(word)) {
    QStringList words = personal_;
    words.append(word);
    // QSaveFile writes the whole list to a temporary file, and commit replaces the old file only
    // when every write succeeded. personal_ is updated after that, so on failure the memory and
    // the disk still match.
    QSaveFile file(personalFile_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    for (const QString& w : words) file.write((w + "\n").toUtf8());
    if (!file.commit()) return false;
    personal_ = words;
    if (dictionary_) dictionary_->add(Encode(word).toStdString());
  }
  emit Changed();
  return true;
}

void TSpellChecker::LoadPersonal() {
  QFile file(personalFile_);
  // A missing or unreadable file just leaves the list empty.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QString word = QString::fromUtf8(line).trimmed();
    if (!word.isEmpty() && !personal_.contains(word)) personal_.append(word);
  }
}

QList<std::pair<int, int>> TSpellChecker::Words(const QString& text) {
  // A word is a run of letters and marks, and an apostrophe (straight or U+2019) joins it to
  // further letters: "don't" is one word, and in "rocks'" only "rocks" matches.
  static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{M}]+(?:['\\x{2019}][\\p{L}\\p{M}]+)*"),
                                       QRegularExpression::UseUnicodePropertiesOption);
  QList<std::pair<int, int>> out;
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // Words joined to digits (part numbers, codes) are not words of the language.
    const int start = int(m.capturedStart()), end = int(m.capturedEnd());
    // "A4" and "x86" are skipped because a digit touches the match. Positions and lengths are in
    // UTF-16 units, as QString counts them.
    if ((start > 0 && text[start - 1].isDigit()) || (end < text.size() && text[end].isDigit())) continue;
    out.append({start, int(m.capturedLength())});
  }
  return out;
}

TSpellHighlighter::TSpellHighlighter(QTextDocument* document, TSpellChecker& checker)
    : QSyntaxHighlighter(document), checker_(checker) {
  // Any change to the dictionary, the personal list or the ignored words redraws the whole
  // document.
  connect(&checker_, &TSpellChecker::Changed, this, &QSyntaxHighlighter::rehighlight);
}

// Qt calls this once for each text block (paragraph) with that block's text, so the positions from
// Words are relative to the block.
void TSpellHighlighter::highlightBlock(const QString& text) {
  QTextCharFormat wrong;
  wrong.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
  wrong.setUnderlineColor(Qt::red);
  for (const auto& [start, length] : TSpellChecker::Words(text)) {
    if (!checker_.IsCorrect(text.mid(start, length))) setFormat(start, length, wrong);
  }
}

}  // namespace quillon
