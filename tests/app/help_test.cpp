/*
 * Checks the help window against the installed help pages. Every topic maps to a page named after
 * its number in the share/quillon/help folder beside the program, and every local link in those
 * pages resolves. Navigation keeps a history for Back and Forward, and F1 picks a page from the
 * active window even inside a modal dialog. The fixture creates the application object and deletes
 * any help window still open, so each test starts without one.
 */
#include "app/help.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "app/forms.h"
#include "platform/app_dir.h"
#include "tests/support/qt_app.h"

namespace quillon {
namespace {

// Empty when no help window is open; otherwise just the file name of the page it shows, such as
// "1021.html".
QString ShownPage() {
  THelpWindow* help = OpenHelpWindow();
  return help ? QFileInfo(help->Browser->source().toLocalFile()).fileName() : QString();
}

class HelpTest : public ::testing::Test {
 protected:
  HelpTest() { testing::TestApplication(); }
  ~HelpTest() override {
    if (THelpWindow* help = OpenHelpWindow()) delete help;
  }
};

TEST_F(HelpTest, EveryTopicHasAPageAndEveryLinkLeadsToOne) {
  // Found beside the program in the build tree, as in an installed program.
  const QString folder = HelpFolder();
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_EQ(QDir(folder).canonicalPath(),
            QDir(QString::fromStdString(ProgramDir()) + "../share/quillon/help").canonicalPath());
  // Named constants and plain numbers alike must map to the page whose name is the topic number.
  for (int topic : {kHelpContents, kHelpFaxEditor, 1016, kHelpCoverSheets, kHelpCoverEditor, kHelpPhoneBook,
                    kHelpPhoneEntry, kHelpFaxViewer, 1022, kHelpReceiving, kHelpTroubleshooting}) {
    SCOPED_TRACE(topic);
    EXPECT_EQ(QFileInfo(HelpPageFor(topic)).fileName(), QStringLiteral("%1.html").arg(topic));
  }
  EXPECT_EQ(QFileInfo(HelpPageFor(4711)).fileName(), "1009.html");  // the contents stand in

  // The capture stops at a quote or a '#'. A link to an anchor is therefore checked by its file
  // alone, and a link that is only an anchor yields no match.
  const QRegularExpression link(QStringLiteral("href=\"([^\"#]+)"));
  for (const QFileInfo& page : QDir(folder).entryInfoList({"*.html"})) {
    QFile file(page.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(html.contains("<title>")) << page.fileName().toStdString();
    for (auto it = link.globalMatch(html); it.hasNext();) {
      const QString target = it.next().captured(1);
      // Web links are left out; every other target must exist relative to the help folder.
      if (target.startsWith("http")) continue;
      EXPECT_TRUE(QFileInfo::exists(folder + "/" + target)) << page.fileName().toStdString() << " -> "
                                                             << target.toStdString();
    }
  }
}

TEST_F(HelpTest, LinksBackAndForward) {
  ShowHelpTopic(kHelpContents);
  THelpWindow* help = OpenHelpWindow();
  ASSERT_NE(help, nullptr);
  // Nothing has been visited before the first page, so Back starts disabled.
  EXPECT_FALSE(help->BackButton->isEnabled());
  // As a click on a link does: relative to the page shown.
  help->Browser->setSource(help->Browser->source().resolved(QUrl("1021.html")));
  EXPECT_EQ(ShownPage(), "1021.html");
  EXPECT_EQ(help->windowTitle(), "Fax Viewer - Quillon Help");
  ASSERT_TRUE(help->BackButton->isEnabled());
  help->BackButton->click();
  EXPECT_EQ(ShownPage(), "1009.html");
  ASSERT_TRUE(help->ForwardButton->isEnabled());
  help->ForwardButton->click();
  EXPECT_EQ(ShownPage(), "1021.html");
  help->ContentsButton->click();
  EXPECT_EQ(ShownPage(), "1009.html");
  // Another topic comes into the same window.
  ShowHelpTopic(kHelpTroubleshooting);
  EXPECT_EQ(OpenHelpWindow(), help);
  EXPECT_EQ(ShownPage(), "1026.html");
}

TEST_F(HelpTest, F1ShowsThePageOfTheActiveWindowAboveItsModalDialog) {
  InstallHelpKey();
  struct Case {
    bool helpButton;
    int topic;  // set on the window
    const char* page;
  };
  // F1 acts as a Help button when there is one, which gives that button's kHelpPhoneBook page,
  // 1019.html, even though no topic is set. A topic set on the dialog gives its own page,
  // 1023.html. With neither, the contents page 1009.html is shown.
  for (const Case& c : {Case{true, 0, "1019.html"}, Case{false, kHelpReceiving, "1023.html"},
                        Case{false, 0, "1009.html"}}) {
    SCOPED_TRACE(c.page);
    QDialog dialog;
    auto* field = new QLineEdit(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(field);
    if (c.helpButton) {
      auto* help = new QPushButton(QStringLiteral("&Help"), &dialog);
      QObject::connect(help, &QPushButton::clicked, [] { ShowHelpTopic(kHelpPhoneBook); });
      layout->addWidget(help);
    }
    if (c.topic) SetHelpTopic(&dialog, c.topic);
    QString shown;
    bool usable = false;
    // Runs only once exec() has started the dialog's modal loop, so F1 arrives while the dialog is
    // modal; accept() then ends that loop and the case.
    QTimer::singleShot(0, [&] {
      QApplication::setActiveWindow(&dialog);
      field->setFocus();
      QTest::keyClick(field, Qt::Key_F1);
      shown = ShownPage();
      // The help window belongs to the modal dialog, so the dialog does not block it.
      usable = OpenHelpWindow() && OpenHelpWindow()->isVisible() && OpenHelpWindow()->parentWidget() == &dialog;
      dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(shown, c.page);
    EXPECT_TRUE(usable);
  }
}

}  // namespace
}  // namespace quillon
