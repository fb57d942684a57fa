/*
 * Drives the phone book, the cover template browser and editor, and the fax editor through their
 * windows, and checks what gets stored in the tables and in the RTF. Since exec blocks, each test
 * schedules WhenModal or Answer before the click that opens a modal window, and the callback
 * handles that window from inside its event loop. The fixture points the app directory at a
 * temporary folder, resets the settings and fixes the default font at DejaVu Sans, 11 points,
 * which RTF stores as 22 half points. GoTo, Lines and AskedDuring help read tables and documents
 * and notice questions.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/cover_sheets.h"
#include "app/fax_editor.h"
#include "app/fax_tables.h"
#include "app/list_grid.h"
#include "app/phone_book.h"
#include "app/preferences.h"
#include "app/settings.h"
#include "platform/app_dir.h"
#include "richtext/rich_edit.h"
#include "richtext/rich_toolbar.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Runs `act` on the next modal window of type T once it is shown (within ten seconds; a window
// that never comes fails the test and its dialog is left to the caller's bound).
template <typename T>
void WhenModal(std::function<void(T&)> act) {
  // The timer is made on the heap because it must outlive this call; it deletes itself with
  // deleteLater after it fires for the last time.
  auto* timer = new QTimer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
    if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget()); window && window->isVisible()) {
      timer->stop();
      timer->deleteLater();
      act(*window);
    } else if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no window of the expected kind appeared";
      // Closing whatever modal window is up ends its exec, so a wrong window does not hang the
      // test.
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
    }
  });
  // It checks every 5 ms, and only runs while an event loop, usually the modal window's own, is
  // running.
  timer->start(5);
}

void Answer(QMessageBox::StandardButton button) {
  WhenModal<QMessageBox>([button](QMessageBox& box) { box.button(button)->click(); });
}

QPushButton* Button(QWidget& window, const char* name) {
  // A missing button is reported as a failure, but null is still returned to the caller.
  auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
  EXPECT_NE(button, nullptr) << name;
  return button;
}

// Makes the first record whose field holds the text current.
bool GoTo(db::TTable& table, const char* field, const std::string& text) {
  // When no record matches, the table is left at Eof.
  for (table.First(); !table.Eof(); table.Next())
    if (table.FieldByName(field).AsString() == text) return true;
  return false;
}

class EditorWindowsTest : public ::testing::Test {
 protected:
  // The settings are reset so earlier tests leave nothing behind. store_ takes the temporary path
  // directly, since it is built before this body calls SetAppDir.
  EditorWindowsTest() {
    testing::TestApplication();
    SetAppDir(dir_.Path());
    Settings() = TSettings{};
    Settings().FontName = "DejaVu Sans";
    Settings().FontSize = 11;
  }
  testing::TempDir dir_;
  TFaxStore store_{dir_.Path()};
};

TEST_F(EditorWindowsTest, PhoneBookManagedAddChangeDelete) {
  TPhoneBook book(store_);
  ASSERT_TRUE(book.OpenTable());
  EXPECT_TRUE(Button(book, "CloseButton")->isVisibleTo(&book));
  EXPECT_FALSE(Button(book, "AcceptButton")->isVisibleTo(&book));
  // The names are entered in reverse order, so that row 0 showing "Alpha Inc" proves the grid
  // sorts by name.
  for (auto [name, number] : {std::pair{"Zeta Ltd", "555-0100"}, std::pair{"Alpha Inc", "555-0199"}}) {
    WhenModal<TPhoneBookEditor>([name = name, number = number](TPhoneBookEditor& e) {
      EXPECT_EQ(e.windowTitle(), "Phone Book Editor");
      EXPECT_EQ(e.Name->maxLength(), 35);
      e.Name->setText(name);
      e.Number->setText(number);
      e.accept();
    });
    Button(book, "NewButton")->click();
  }
  EXPECT_EQ(book.PhoneTable.RecordCount(), 2u);
  EXPECT_EQ(book.PhoneGrid->model()->rowCount(), 2);
  EXPECT_EQ(book.PhoneGrid->model()->index(0, 0).data().toString(), "Alpha Inc");  // in name order

  // Row 1 is Zeta Ltd once sorted.
  book.PhoneGrid->setCurrentIndex(book.PhoneGrid->model()->index(1, 0));
  WhenModal<TPhoneBookEditor>([](TPhoneBookEditor& e) {
    EXPECT_EQ(e.Name->text(), "Zeta Ltd");
    e.Number->setText("555-0111");
    e.accept();
  });
  Button(book, "EditButton")->click();
  ASSERT_TRUE(GoTo(book.PhoneTable, "NAME", "Zeta Ltd"));
  EXPECT_EQ(book.PhoneTable.FieldByName("PHONE").AsString(), "555-0111");

  // Saying No must leave the record in place, and the two Yes answers after it empty the table.
  Answer(QMessageBox::No);
  Button(book, "DeleteButton")->click();
  EXPECT_EQ(book.PhoneTable.RecordCount(), 2u);
  for (int i = 0; i < 2; ++i) {
    Answer(QMessageBox::Yes);
    Button(book, "DeleteButton")->click();
  }
  EXPECT_EQ(book.PhoneTable.RecordCount(), 0u);
  EXPECT_FALSE(Button(book, "EditButton")->isEnabled());
  EXPECT_FALSE(Button(book, "DeleteButton")->isEnabled());
  EXPECT_FALSE(Button(book, "AcceptButton")->isEnabled());
}

TEST_F(EditorWindowsTest, PhoneBookChoosing) {
  {
    TPhoneBook empty(store_);
    ASSERT_TRUE(empty.OpenTable());
    empty.SetChoosing(true);
    WhenModal<TPhoneBook>([](TPhoneBook& b) {
      EXPECT_FALSE(Button(b, "AcceptButton")->isEnabled());
      EXPECT_FALSE(Button(b, "CloseButton")->isVisible());
      Button(b, "CancelButton")->click();
    });
    EXPECT_EQ(empty.exec(), QDialog::Rejected);
    EXPECT_TRUE(empty.ChosenName.isEmpty());
    // Entries for the editor's choice below.
    for (auto name : {"Bravo", "Charlie"}) {
      empty.PhoneTable.Append();
      empty.PhoneTable.FieldByName("NAME").SetAsString(name);
      empty.PhoneTable.FieldByName("PHONE").SetAsString(std::string("+1 ") + name);
      empty.PhoneTable.Post();
    }
  }
  TFaxEditor editor(store_);
  WhenModal<TPhoneBook>([](TPhoneBook& b) {
    EXPECT_TRUE(Button(b, "AcceptButton")->isEnabled());
    // Row 1 is "Charlie" in name order.
    b.PhoneGrid->setCurrentIndex(b.PhoneGrid->model()->index(1, 0));
    Button(b, "AcceptButton")->click();
  });
  editor.PhonebookClick();
  EXPECT_EQ(editor.Recipient->text(), "Charlie");
  EXPECT_EQ(editor.FaxNumber->text(), "+1 Charlie");
}

TEST_F(EditorWindowsTest, CoverTemplatesNewCloneEditDelete) {
  ASSERT_TRUE(store_.OpenCoverDBF());
  TCoverBrowse browse(store_);
  WhenModal<TCoverEditor>([](TCoverEditor& e) {
    EXPECT_EQ(e.CoverDescription->text(), "");
    EXPECT_EQ(e.WPCover->InputAttributes().Font, "DejaVu Sans");  // the default font
    e.CoverDescription->setText("Standard");
    QTest::keyClicks(e.WPCover, "To: ");
    e.InsertClick("Recipient");
    // The captions passed here match the menu entries without regard to case.
    e.InsertClick("fax number");  // captions match in any case
    QTest::keyClick(e.WPCover, Qt::Key_Return);
    for (const char* entry : {"Sender", "Sender Fax Number", "Page Count"}) e.InsertClick(entry);
    EXPECT_EQ(e.WPCover->LineText(1), "[SENDER][SENDER FAX#][PAGES]");
    e.accept();
  });
  Button(browse, "NewButton")->click();
  ASSERT_EQ(store_.CoverTable.RecordCount(), 1u);
  EXPECT_EQ(store_.CoverTable.FieldByName("DESCRIPT").AsString(), "Standard");

  WhenModal<TCoverEditor>([](TCoverEditor& e) {
    EXPECT_EQ(e.CoverDescription->text(), "[clone]Standard");
    EXPECT_EQ(e.WPCover->LineText(0), "To: [RECIPIENT][FAX#]");
    e.accept();
  });
  Button(browse, "CloneButton")->click();
  // The clone request is cleared after use, which the next New then confirms.
  EXPECT_FALSE(browse.CloneRequested);
  EXPECT_EQ(store_.CoverTable.RecordCount(), 2u);
  WhenModal<TCoverEditor>([](TCoverEditor& e) {
    EXPECT_EQ(e.CoverDescription->text(), "");  // New starts afresh after a clone
    e.reject();
  });
  Button(browse, "NewButton")->click();
  EXPECT_EQ(store_.CoverTable.RecordCount(), 2u);

  Answer(QMessageBox::Yes);
  Button(browse, "DeleteButton")->click();
  EXPECT_EQ(store_.CoverTable.RecordCount(), 1u);
}

TEST_F(EditorWindowsTest, ANewCoverTableComesWithTheShippedTemplates) {
  ASSERT_TRUE(OpenCoverTemplates(store_));
  std::vector<std::string> descriptions;
  for (store_.CoverTable.First(); !store_.CoverTable.Eof(); store_.CoverTable.Next())
    descriptions.push_back(store_.CoverTable.FieldByName("DESCRIPT").AsString());
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Formal, with confidentiality note", "Large type", "Plain"}));
  // Each loads with its fields.
  EXPECT_EQ(rtf::Read(store_.LoadRichText("COVER", store_.CoverXBase)).Paragraphs.empty(), false);
  // One the user deleted does not come back.
  store_.CoverTable.First();
  store_.CoverTable.Delete();
  store_.CoverTable.Close();
  ASSERT_TRUE(OpenCoverTemplates(store_));
  EXPECT_EQ(store_.CoverTable.RecordCount(), 2u);
  store_.CoverTable.Close();
}

TEST_F(EditorWindowsTest, MainWindowCommandsShowTheListsToManage) {
  WhenModal<TCoverBrowse>([](TCoverBrowse& b) {
    EXPECT_TRUE(Button(b, "CloseButton")->isVisible());
    EXPECT_FALSE(Button(b, "AcceptButton")->isVisible());
    EXPECT_FALSE(Button(b, "CancelButton")->isVisible());
    Button(b, "CloseButton")->click();
  });
  // Afterwards the table must be closed again.
  ShowCoverSheets(store_, nullptr);
  EXPECT_FALSE(store_.CoverTable.Active());
  WhenModal<TPhoneBook>([](TPhoneBook& b) {
    EXPECT_EQ(b.windowTitle(), "Phone Book Browser");
    EXPECT_TRUE(Button(b, "CloseButton")->isVisible());
    Button(b, "CloseButton")->click();
  });
  ShowPhoneBook(store_, nullptr);
}

TEST_F(EditorWindowsTest, TemplateLoadedIntoAFaxShowsTheRecipient) {
  ASSERT_TRUE(store_.OpenCoverDBF());
  store_.CoverTable.Append();
  store_.CoverTable.FieldByName("DESCRIPT").SetAsString("Letter");
  store_.SaveRichText("{\\rtf1 Dear {\\field{\\*\\fldinst MERGEFIELD RECIPIENT}{\\fldrslt [RECIPIENT]}}, re: "
                      "{\\field{\\*\\fldinst MERGEFIELD SUBJECT}{\\fldrslt [SUBJECT]}}}",
                      "COVER", store_.CoverXBase);
  store_.CoverTable.Post();
  store_.CoverTable.Close();

  TFaxEditor editor(store_);
  editor.Recipient->setText("Jane Roe");
  // The subject is 120 characters, and the field shows the first 50 of them.
  editor.Subject->setText(QString(120, 'x'));
  WhenModal<TCoverBrowse>([](TCoverBrowse& b) {
    EXPECT_FALSE(b.findChild<QPushButton*>("CloseButton")->isVisible());
    b.findChild<QPushButton*>("AcceptButton")->click();
  });
  editor.LoadTemplateClick();
  EXPECT_FALSE(store_.CoverTable.Active());  // closed again
  EXPECT_EQ(editor.WPCover->LineText(0), "Dear Jane Roe, re: " + QString(50, 'x'));
  // Changing the recipient updates the field in the cover text right away.
  editor.Recipient->setText("John Doe");
  EXPECT_EQ(editor.WPCover->LineText(0).left(13), "Dear John Doe");
  // Field 9 is beyond the eight merge fields, so it has no text.
  EXPECT_EQ(editor.FieldText(9), std::nullopt);
}

TEST_F(EditorWindowsTest, NewCloneAndEditStoreTheFax) {
  ASSERT_TRUE(store_.OpenFaxDBF());
  WhenModal<TFaxEditor>([](TFaxEditor& e) {
    EXPECT_EQ(e.CurrentPage(), TFaxEditor::pgRecipient);
    EXPECT_FALSE(e.ZoomButton->isVisible());
    e.Recipient->setText("Jane Roe");
    e.FaxNumber->setText("555-0100");
    e.Subject->setText("Offer");
    e.DocumentClick();
    EXPECT_TRUE(e.ZoomButton->isVisible());
    EXPECT_EQ(e.ZoomButton->text(), "100%");
    QTest::keyClicks(e.WPDoc, "Body text");
    Button(e, "AcceptButton")->click();
  });
  // false asks for a blank fax, and true below asks for a clone of the current record, whose
  // subject gets the "[clone]" prefix.
  ASSERT_TRUE(NewFax(store_, false, nullptr));
  ASSERT_EQ(store_.FaxTable.RecordCount(), 1u);
  EXPECT_EQ(store_.FaxTable.FieldByName("RECIPIENT").AsString(), "Jane Roe");
  const rtf::TDocument doc = rtf::Read(store_.LoadRichText("RTFDOC", store_.FaxXBase));
  EXPECT_EQ(rtf::PlainText(doc), "Body text");
  EXPECT_EQ(doc.Paragraphs[0].Runs[0].Format.Font, "DejaVu Sans");
  EXPECT_EQ(doc.Paragraphs[0].Runs[0].Format.HalfPoints, 22);

  WhenModal<TFaxEditor>([](TFaxEditor& e) {
    EXPECT_EQ(e.Subject->text(), "[clone]Offer");
    EXPECT_EQ(e.WPDoc->LineText(0), "Body text");
    e.accept();
  });
  ASSERT_TRUE(NewFax(store_, true, nullptr));
  EXPECT_EQ(store_.FaxTable.RecordCount(), 2u);

  ASSERT_TRUE(GoTo(store_.FaxTable, "SUBJECT", "Offer"));
  WhenModal<TFaxEditor>([](TFaxEditor& e) {
    EXPECT_EQ(e.Subject->text(), "Offer");
    e.Subject->setText("Offer, revised");
    e.accept();
  });
  ASSERT_TRUE(EditSentFax(store_, nullptr));
  EXPECT_EQ(store_.FaxTable.FieldByName("SUBJECT").AsString(), "Offer, revised");
  // Cancelling the editor makes EditSentFax return false.
  WhenModal<TFaxEditor>([](TFaxEditor& e) { e.reject(); });
  EXPECT_FALSE(EditSentFax(store_, nullptr));
}

TEST_F(EditorWindowsTest, EditorButtons) {
  TFaxEditor editor(store_);
  editor.show();
  editor.CoverSheetClick();
  QAction* wrap = editor.WPToolCover->Action("WordWrapButton");
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->toolTip(), "Toggle word wrap off");
  wrap->trigger();
  EXPECT_FALSE(editor.WPCover->WordWrap());
  EXPECT_FALSE(wrap->isChecked());
  EXPECT_EQ(wrap->toolTip(), "Toggle word wrap on");
  EXPECT_NE(editor.WPToolCover->Action("TemplateButton"), nullptr);
  EXPECT_EQ(editor.WPToolDoc->Action("TemplateButton"), nullptr);

  // The zoom is per editor: switching to the document page shows its own 100%.
  editor.ZoomClick(70);
  EXPECT_EQ(editor.WPCover->Zoom(), 70);
  EXPECT_EQ(editor.ZoomButton->text(), "70%");
  editor.DocumentClick();
  EXPECT_EQ(editor.ZoomButton->text(), "100%");

  QTest::keyClicks(editor.WPDoc, "one");
  QTest::keyClick(editor.WPDoc, Qt::Key_Return);
  QTest::keyClicks(editor.WPDoc, "two");
  // Answering No must add no break; Yes then puts one before paragraph 1, which makes two fax
  // pages.
  Answer(QMessageBox::No);
  editor.WPToolDoc->Action("PageBreakButton")->trigger();
  EXPECT_FALSE(rtf::Read(editor.WPDoc->SaveRtf()).Paragraphs[1].PageBreakBefore);
  Answer(QMessageBox::Yes);
  editor.WPToolDoc->Action("PageBreakButton")->trigger();
  EXPECT_TRUE(rtf::Read(editor.WPDoc->SaveRtf()).Paragraphs[1].PageBreakBefore);
  EXPECT_EQ(editor.WPDoc->FaxPageStarts().size(), 2u);

}

// Runs `act` and tells whether a modal window (a question) came up meanwhile; one that does is
// closed, so the test goes on.
bool AskedDuring(const std::function<void()>& act) {
  // The timer, with 0 interval, fires whenever any event loop runs, including the nested loop of a
  // modal window that act opens. That window is closed, so act returns.
  bool asked = false;
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&asked] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      asked = true;
      modal->close();
    }
  });
  guard.start(0);
  act();
  // This lets the timer fire at least once when act itself ran no event loop.
  QCoreApplication::processEvents();
  return asked;
}

// Each paragraph's runs are joined into one string, one string per paragraph.
std::vector<std::string> Lines(const rtf::TDocument& doc) {
  std::vector<std::string> lines;
  for (const rtf::TParagraph& p : doc.Paragraphs) {
    std::string text;
    for (const rtf::TRun& r : p.Runs) text += r.Text;
    lines.push_back(text);
  }
  return lines;
}

TEST_F(EditorWindowsTest, TextAfterAnEmptyParagraphKeepsTheChosenFont) {
  TFaxEditor editor(store_);
  ApplyDefaultFont(*editor.WPDoc, Settings());
  editor.show();
  editor.DocumentClick();
  TRichEdit* doc = editor.WPDoc;
  QTest::keyClicks(doc, "one");
  QTest::keyClick(doc, Qt::Key_Return);
  QTest::keyClick(doc, Qt::Key_Return);
  QTest::keyClicks(doc, "two");
  // Stored, loaded again, and typed into the empty paragraph between.
  doc->LoadRtf(doc->SaveRtf());
  QTest::keyClick(doc, Qt::Key_Down);
  QTest::keyClicks(doc, "mid");
  const rtf::TDocument saved = rtf::Read(doc->SaveRtf());
  EXPECT_EQ(Lines(saved), (std::vector<std::string>{"one", "mid", "two"}));
  for (const rtf::TParagraph& p : saved.Paragraphs) {
    for (const rtf::TRun& r : p.Runs) {
      EXPECT_EQ(r.Format.Font, "DejaVu Sans") << r.Text;
      EXPECT_EQ(r.Format.HalfPoints, 22) << r.Text;
    }
  }
}

TEST_F(EditorWindowsTest, TheDefaultFontDialogShowsTheFontThatIsDrawn) {
  for (const char* name : {"Arial", "DejaVu Sans"}) {
    Settings().FontName = name;
    Settings().FontSize = 13;
    SaveSettings();
    QString shown;
    int size = 0;
    WhenModal<QFontDialog>([&](QFontDialog& dialog) {
      shown = dialog.currentFont().family();
      size = dialog.currentFont().pointSize();
      dialog.reject();
    });
    ChooseDefaultFont(nullptr);
    // The dialog must show the family that Qt really resolves for the name, which may be a
    // substitute when that font is not installed.
    EXPECT_EQ(shown, QFontInfo(QFont(name)).family()) << name;
    EXPECT_EQ(size, 13);
  }
}

TEST_F(EditorWindowsTest, PageBreaksFromKeyboardAndButton) {
  TFaxEditor editor(store_);
  editor.show();
  editor.DocumentClick();
  // Making the editor the active window lets the simulated keys reach the focused document.
  QApplication::setActiveWindow(&editor);
  TRichEdit* doc = editor.WPDoc;
  doc->setFocus();
  QTest::keyClicks(doc, "one");
  // Ctrl+Enter breaks the page without a question, and the next letters are text.
  EXPECT_FALSE(AskedDuring([doc] {
    QTest::keyClick(doc, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(doc, "two");
  }));
  EXPECT_EQ(doc->FaxPageStarts().size(), 2u);
  // Enter after the broken paragraph stays on its page.
  QTest::keyClick(doc, Qt::Key_Return);
  QTest::keyClicks(doc, "three");
  EXPECT_EQ(Lines(rtf::Read(doc->SaveRtf())), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(doc->FaxPageStarts().size(), 2u);

  // Backspace at the start of the page takes the break away, not the text.
  QTest::keyClick(doc, Qt::Key_Up);
  QTest::keyClick(doc, Qt::Key_Home);
  QTest::keyClick(doc, Qt::Key_Backspace);
  EXPECT_EQ(doc->FaxPageStarts().size(), 1u);
  EXPECT_EQ(Lines(rtf::Read(doc->SaveRtf())), (std::vector<std::string>{"one", "two", "three"}));

  // The button asks before it adds a break, takes one away at once, and the keyboard stays in
  // the text.
  QAction* button = editor.WPToolDoc->Action("PageBreakButton");
  Answer(QMessageBox::Yes);
  button->trigger();
  EXPECT_EQ(doc->FaxPageStarts().size(), 2u);
  EXPECT_EQ(editor.focusWidget(), doc);
  // A second trigger with the cursor on a page start removes the break without asking.
  EXPECT_FALSE(AskedDuring([button] { button->trigger(); }));
  EXPECT_EQ(doc->FaxPageStarts().size(), 1u);
  EXPECT_EQ(editor.focusWidget(), doc);
  QTest::keyClicks(doc, "x");
  // "xtwo" shows the cursor stayed at the start of the paragraph through both triggers.
  EXPECT_EQ(doc->LineText(1), "xtwo");
}

TEST_F(EditorWindowsTest, CancelAsksBeforeChangesAreLost) {
  ASSERT_TRUE(store_.OpenCoverDBF());
  TFaxEditor fax(store_);
  TCoverEditor cover;
  struct Case {
    QDialog* window;
    TRichEdit* editor;
  };
  // The fax editor and the cover editor are put through the same steps.
  for (const Case& c : {Case{&fax, fax.WPCover}, Case{&cover, cover.WPCover}}) {
    SCOPED_TRACE(c.window->windowTitle().toStdString());
    c.window->show();
    // Unchanged: Cancel closes at once.
    EXPECT_FALSE(AskedDuring([&c] { Button(*c.window, "CancelButton")->click(); }));
    EXPECT_FALSE(c.window->isVisible());
    c.window->show();
    QTest::keyClicks(c.editor, "changed");
    Answer(QMessageBox::No);
    Button(*c.window, "CancelButton")->click();
    EXPECT_TRUE(c.window->isVisible());  // the work is kept
    // Escape must ask just as Cancel does.
    Answer(QMessageBox::No);
    QTest::keyClick(c.window, Qt::Key_Escape);
    EXPECT_TRUE(c.window->isVisible());
    Answer(QMessageBox::Yes);
    Button(*c.window, "CancelButton")->click();
    EXPECT_FALSE(c.window->isVisible());
    EXPECT_EQ(c.window->result(), QDialog::Rejected);
  }
}

}  // namespace
}  // namespace quillon
