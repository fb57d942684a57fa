// Reading rendered or received fax pages back as text, to check that what was typed is what a
// reader of the page would see.
#pragma once

#include <QImage>
#include <QString>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace quillon::testing {

// The page's text as tesseract reads it, one block of lines; `dir` holds the picture it reads.
QString Ocr(const QImage& page, const TempDir& dir);
// The words of a text: runs of letters and digits.
std::set<std::string> Words(const QString& text);

}  // namespace quillon::testing
