// Help: HTML pages installed with the program, one per topic number, shown in a help window of
// the program's own (links, back and forward), so that no browser is needed.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextBrowser;

namespace quillon {

inline constexpr int kHelpContents = 1009;
inline constexpr int kHelpFaxEditor = 1015;
inline constexpr int kHelpCoverSheets = 1017;
inline constexpr int kHelpCoverEditor = 1018;
inline constexpr int kHelpPhoneBook = 1019;
inline constexpr int kHelpPhoneEntry = 1020;
inline constexpr int kHelpFaxViewer = 1021;
inline constexpr int kHelpReceiving = 1023;
inline constexpr int kHelpTroubleshooting = 1026;

// The folder of the help pages: the first of the installed data folder beside the program
// (../share/quillon/help, which a build tree has too), the folder the build installs to, and the
// source tree of a development build that holds the contents page. Empty when there is none.
QString HelpFolder();

// The page of a topic ("<folder>/<topic>.html"); the contents page stands in for a topic
// without a page of its own. Empty when no help folder is found.
QString HelpPageFor(int topic);

// The help window: the pages in a text browser with Back, Forward, Contents and Close.
class THelpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit THelpWindow(QWidget* parent = nullptr);

  void ShowPage(const QString& path);

  QTextBrowser* Browser = nullptr;
  QPushButton* BackButton = nullptr;
  QPushButton* ForwardButton = nullptr;
  QPushButton* ContentsButton = nullptr;
};

// Shows the topic's page in the help window (one for the program, opened above the window that
// asks, so that a modal dialog does not block it); says so in a message box when the pages are
// missing.
void ShowHelpTopic(int topic);
// The open help window, or nothing.
THelpWindow* OpenHelpWindow();

// The topic a window gives F1 when it has no "&Help" button of its own.
void SetHelpTopic(QWidget* window, int topic);
// F1 for a window: its "&Help" button when it has one, else the topic set for it, else the
// contents.
void ShowHelpFor(QWidget* window);
// F1 anywhere in the program is F1 for the active window.
void InstallHelpKey();

}  // namespace quillon
