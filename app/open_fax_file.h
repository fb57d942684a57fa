// Fax files opened from the desktop: an APF file, or a TIFF file of fax pages as other fax
// programs store them, shown in the view/print window.
#pragma once

#include <QString>

class QWidget;

namespace quillon {

// What a file given to the program is: an APF file, a fax TIFF, or neither.
enum class FaxFileKind { kApf, kFaxTiff, kOther, kMissing };
FaxFileKind KindOfFaxFile(const QString& path);

// The APF file to show for a file given to the program: the file itself, or a fax TIFF
// converted into `workFolder`. Returns "" with `error` set when it cannot be shown.
QString FaxFileForViewing(const QString& path, const QString& workFolder, QString& error);

// Shows the file modally in the view/print window over `parent`; a message box says why when
// it cannot be shown.
void ShowFaxFile(const QString& path, QWidget* parent);

}  // namespace quillon
