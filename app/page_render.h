// The main window's rendering of a fax record into one fax file, and the merge field texts of a
// fax.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "richtext/fax_render.h"

class QWidget;

namespace quillon {

class TFaxStore;

inline constexpr int kMaxFieldText = 100;

// The merge field texts of a fax: 1 recipient, 2 fax number, 3 subject, 4 today's date in the
// short date format, 5 the current time, 6 the sender's name and 7 fax number from the settings;
// each cut to 100 characters. The page count (8) is the renderer's, which alone knows it.
TFieldTextFunc FaxFieldTexts(std::function<QString()> recipient, std::function<QString()> number,
                             std::function<QString()> subject);

// The main window's command: renders the fax table's current record with the hourglass, the
// button bar disabled and the status texts, and returns the combined file, or "" after telling
// the user "Fax has no contents or cover sheet". Errors of the converter and of the files are
// raised after the pointer, button bar and status line are restored.
std::string CreateFaxFile(TFaxStore& store, int& lastPageCount, QWidget* buttonBar,
                          const std::function<void(const QString&)>& status);

}  // namespace quillon
