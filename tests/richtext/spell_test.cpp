/*
 * Runs the spell-checking parts of the rich text editor against the Hunspell dictionary folder.
 * The personal word list and the settings live in a temporary folder that is fresh for each test.
 * The fixture's Checker builds a checker over those files, so a second Checker in one test reads
 * what the first one wrote. Run drives the modal TSpellCheckDialog from timers, because Check does
 * not return until the dialog closes. One timer accepts any message box and hands the test's steps
 * to the dialog once; another rejects the dialog after 20 s, so a stuck test still ends.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include "richtext/rich_edit.h"
#include "richtext/spell_checker.h"
#include "richtext/spell_dialog.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::TempDir;

class SpellTest : public ::testing::Test {
 protected:
  QApplication& app_ = testing::TestApplication();
  TempDir dir_;
  // Each call opens the same words.dic and spell.ini in the test's folder. The folder starts empty
  // in every test, so no personal word or language carries over from one test to another.
  std::unique_ptr<TSpellChecker> Checker() {
    return std::make_unique<TSpellChecker>(QStringList{"/usr/share/hunspell"}, QString::fromStdString(dir_ / "words.dic"),
                                           QString::fromStdString(dir_ / "spell.ini"));
  }
  // Runs the dialog and gives each step to `act` while it is open; closes the message at the end.
  void Run(TSpellCheckDialog& dialog, std::function<void(TSpellCheckDialog&)> act) {
    QTimer pump;
    bool acted = false;
    // Fires every 5 ms while Check runs. A modal message box is accepted before anything else is
    // done, and the flag keeps act to one run, however often the timer fires while the dialog is
    // visible.
    QObject::connect(&pump, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->accept();
      } else if (dialog.isVisible() && !acted) {
        acted = true;
        // Not from inside this timer: the message at the end needs it to answer.
        QTimer::singleShot(0, &dialog, [&] { act(dialog); });
      }
    });
    pump.start(5);
    QTimer::singleShot(20000, &dialog, &QDialog::reject);  // a bound, should the dialog not close
    dialog.Check();
  }
};

TEST_F(SpellTest, MisspelledWordIsFoundAndChanged) {
  auto checker = Checker();
  ASSERT_TRUE(checker->HasDictionary());
  TRichEdit editor;
  editor.LoadRtf("{\\rtf1 The {\\b recieved} fax, part 4711ab.}");
  TSpellCheckDialog dialog(editor, *checker);
  Run(dialog, [](TSpellCheckDialog& d) {
    EXPECT_EQ(d.CurrentWord(), "recieved");
    EXPECT_EQ(d.ChangeTo()->text(), "received");
    d.ChangeClick();
  });
  EXPECT_EQ(editor.LineText(0), "The received fax, part 4711ab.");
  // Runs[1] is the run that was bold in the source, the misspelled word, so after the change the
  // replacement must still be bold.
  EXPECT_TRUE(rtf::Read(editor.SaveRtf()).Paragraphs[0].Runs[1].Format.Bold);  // formatting stays
}

TEST_F(SpellTest, IgnoreAllAndChangeAll) {
  auto checker = Checker();
  TRichEdit editor;
  editor.LoadRtf("{\\rtf1 Zorbleq sends teh fax.\\par Zorbleq and teh modem; tehx}");
  TSpellCheckDialog dialog(editor, *checker);
  QStringList asked;
  QTimer pump;
  QObject::connect(&pump, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
  });
  pump.start(5);
  // All steps run in one callback once Check's event loop starts. Each click moves the dialog on,
  // so CurrentWord after it names the next misspelling.
  QTimer::singleShot(0, [&] {
    asked << dialog.CurrentWord();
    dialog.IgnoreAllClick();  // "Zorbleq", both times
    asked << dialog.CurrentWord();
    dialog.ChangeTo()->setText("the");
    dialog.ChangeAllClick();  // both "teh", but not "tehx"
    asked << dialog.CurrentWord();
    dialog.IgnoreClick();
  });
  QTimer::singleShot(20000, &dialog, &QDialog::reject);
  dialog.Check();
  EXPECT_EQ(asked, (QStringList{"Zorbleq", "teh", "tehx"}));
  EXPECT_EQ(editor.LineText(0), "Zorbleq sends the fax.");
  EXPECT_EQ(editor.LineText(1), "Zorbleq and the modem; tehx");
  // Ignore, unlike Ignore All, skips only this occurrence and adds nothing to the checker.
  EXPECT_FALSE(checker->IsCorrect("tehx"));
}

TEST_F(SpellTest, PersonalWordsAndLanguageAreKeptAcrossRuns) {
  {
    auto checker = Checker();
    EXPECT_FALSE(checker->IsCorrect("Zorbleq"));
    ASSERT_TRUE(checker->AddToPersonal("Zorbleq"));
    EXPECT_TRUE(checker->IsCorrect("Zorbleq"));
    const QStringList languages = checker->Languages();
    ASSERT_TRUE(languages.contains("en_US"));
    EXPECT_TRUE(checker->SetLanguage("en_US"));
    EXPECT_FALSE(checker->SetLanguage("xx_NONE"));
  }
  // A new checker over the same files must read back the personal word and the language that the
  // first one stored.
  auto again = Checker();
  EXPECT_TRUE(again->IsCorrect("Zorbleq"));
  EXPECT_EQ(again->Language(), "en_US");
}

TEST_F(SpellTest, MisspelledWordsAreUnderlinedAsTyped) {
  auto checker = Checker();
  TRichEdit editor;
  new TSpellHighlighter(editor.document(), *checker);
  QTest::keyClicks(&editor, "teh fax Zorbleq");
  auto underlined = [&editor] {
    QStringList words;
    const QTextBlock block = editor.document()->firstBlock();
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
      if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
        words << block.text().mid(range.start, range.length);
    return words;
  };
  EXPECT_EQ(underlined(), (QStringList{"teh", "Zorbleq"}));
  checker->IgnoreAll("Zorbleq");  // every highlighted text follows the checker
  EXPECT_EQ(underlined(), (QStringList{"teh"}));
}

TEST(SpellWordsTest, WordsOfAText) {
  const QString text = QStringLiteral("Don\u2019t fax 4711ab or x2, caf\u00e9-bar!");
  QStringList words;
  for (const auto& [start, length] : TSpellChecker::Words(text)) words << text.mid(start, length);
  // Words with digits, such as 4711ab and x2, are left out. The typographic apostrophe stays
  // inside a word, and the hyphen splits the last word in two.
  EXPECT_EQ(words, (QStringList{"Don\u2019t", "fax", "or", "caf\u00e9", "bar"}));
}

}  // namespace
}  // namespace quillon
