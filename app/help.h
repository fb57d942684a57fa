// Help: HTML pages installed with the program, one per topic number, shown in the desktop's
// browser.
#pragma once

#include <QString>
#include <functional>

namespace quillon {

inline constexpr int kHelpContents = 1009;
inline constexpr int kHelpFaxViewer = 1021;
inline constexpr int kHelpTroubleshooting = 1026;

// The page of a topic ("<folder>/<topic>.html"), looked for beside an installed program
// (../share/quillon/help), in the folder the build installs to, and in the source tree of a
// development build; the contents page stands in for a topic without a page of its own.
// Empty when no help folder is found.
QString HelpPageFor(int topic);

// Opens the topic's page in the desktop's browser; says so in a message box when the pages are
// missing or no browser can show them.
void ShowHelpTopic(int topic);

}  // namespace quillon
