/*
 * Works out what kind of file the program was given and produces an APF file that the view/print
 * window can show. KindOfFaxFile checks the start of the file. FaxFileForViewing passes APF files
 * through unchanged and converts fax TIFFs into a work folder. ShowFaxFile runs both steps over a
 * temporary folder and opens a modal viewer.
 */
#include "app/open_fax_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>

#include "app/forms.h"
#include "errors/errors.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/converter.h"
#include "faxdoc/converter_tiff.h"
#include "faxdoc/ui/fax_viewer.h"

namespace quillon {

FaxFileKind KindOfFaxFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return FaxFileKind::kMissing;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return FaxFileKind::kMissing;
  // Only as many bytes as the signature holds are read, so a shorter file fails the size check and
  // goes on to the TIFF test.
  const QByteArray start = file.read(sizeof kApfSignature);
  if (start.size() == sizeof kApfSignature && std::memcmp(start.constData(), kApfSignature, sizeof kApfSignature) == 0) {
    return FaxFileKind::kApf;
  }
  // The file is closed before the TIFF reader opens the same path by its encoded name.
  file.close();
  return TiffReader::IsFaxTiff(QFile::encodeName(path).toStdString()) ? FaxFileKind::kFaxTiff : FaxFileKind::kOther;
}

QString FaxFileForViewing(const QString& path, const QString& workFolder, QString& error) {
  switch (KindOfFaxFile(path)) {
    case FaxFileKind::kMissing:
      error = QStringLiteral("The fax file %1 cannot be found or read.").arg(QDir::toNativeSeparators(path));
      return {};
    case FaxFileKind::kOther:
      error = QStringLiteral("%1 is not a fax file.").arg(QDir::toNativeSeparators(path));
      return {};
    case FaxFileKind::kApf:
      return path;
    case FaxFileKind::kFaxTiff:
      break;
  }
  // The converted file keeps the input's name up to its last dot, so scan.page1.tif becomes
  // scan.page1.APF in the work folder.
  const QString apf = QDir(workFolder).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".APF"));
  TFaxConverter converter;
  converter.SetInputDocumentType(idFaxTiff);
  converter.SetDocumentFile(QFile::encodeName(path).toStdString());
  converter.SetOutFileName(QFile::encodeName(apf).toStdString());
  try {
    converter.ConvertToFile();
  } catch (const Exception& failure) {
    error = QStringLiteral("The fax file %1 cannot be read: %2").arg(QDir::toNativeSeparators(path),
                                                                       QString::fromUtf8(failure.what()));
    return {};
  }
  return apf;
}

void ShowFaxFile(const QString& path, QWidget* parent) {
  // The folder and the converted file in it last until the modal viewer returns and are removed
  // when the function ends.
  QTemporaryDir work;
  QString error;
  const QString apf = FaxFileForViewing(path, work.path(), error);
  if (apf.isEmpty()) {
    InfoBox(error);
    return;
  }
  TFaxViewer viewer(parent);
  viewer.SetFileName(apf);
  // The title and the printer caption show the given file's name, not the name of the temporary
  // APF.
  viewer.SetTitlePrefix(QFileInfo(path).fileName());
  viewer.FaxPrinter().FaxHeader().Caption = QFileInfo(path).fileName();
  viewer.exec();
}

}  // namespace quillon
