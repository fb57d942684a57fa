/*
 * Saves a page as PNG in `dir`, runs tesseract on it, and splits the recognized text into a set of
 * alphanumeric words so tests can compare them.
 */
#include "tests/app/ocr.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace quillon::testing {

QString Ocr(const QImage& page, const TempDir& dir) {
  const QString png = QString::fromStdString(dir / "page.png");
  EXPECT_TRUE(page.save(png));
  QProcess ocr;
  ocr.start(QStringLiteral("tesseract"), {png, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("6")});
  // Waits up to 60 seconds. A timeout fails the test, but whatever output was read is still
  // returned.
  EXPECT_TRUE(ocr.waitForFinished(60000));
  return QString::fromUtf8(ocr.readAllStandardOutput());
}

std::set<std::string> Words(const QString& text) {
  std::set<std::string> words;
  for (const QString& w : text.split(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), Qt::SkipEmptyParts))
    words.insert(w.toStdString());
  return words;
}

}  // namespace quillon::testing
