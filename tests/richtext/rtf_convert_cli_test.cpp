#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <filesystem>

#include "faxdoc/apf_file.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

struct ToolRun {
  int code;
  QString out, err;
};

ToolRun Convert(const QStringList& args, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral(QUILLON_FAX_PROGRAM), QStringList{"convert"} + args);
  EXPECT_TRUE(tool.waitForFinished(60000));
  return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

TEST(RtfConvertCliTest, RichTextBecomesAFaxFileOfItsPages) {
  testing::TempDir dir;
  const std::string fixture = std::string(QUILLON_RICHTEXT_FIXTURES) + "/writer.rtf";
  const std::string out = dir / "offer.apf";
  // Without a runtime folder of the user's the tool neither complains nor leaves one behind.
  const std::string temporary = dir / "tmp";
  std::filesystem::create_directory(temporary);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("XDG_RUNTIME_DIR");
  environment.insert("TMPDIR", QString::fromStdString(temporary));
  const ToolRun run = Convert({QString::fromStdString(fixture), "-o", QString::fromStdString(out)}, environment);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_EQ(run.err.toStdString(), "");
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
  std::filesystem::remove(temporary);
  EXPECT_EQ(run.out.trimmed().toStdString(), out + ": 2 pages");
  ApfReader reader;
  ASSERT_EQ(reader.Open(out), 0);
  EXPECT_EQ(reader.Header().PageCount, 2);
  TPageHeaderRec page;
  ASSERT_EQ(reader.FindPage(2, page), 0);
  EXPECT_TRUE(page.HighRes());
  // Nothing but the result is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  const ToolRun missing = Convert({QString::fromStdString(dir / "missing.rtf")});
  EXPECT_EQ(missing.code, 1);
}

TEST(RtfConvertCliTest, TheDocumentItselfAndSpecialFilesAreNeverReplaced) {
  testing::TempDir dir;
  const std::string doc = dir / "letter.rtf";
  std::filesystem::copy_file(std::string(QUILLON_RICHTEXT_FIXTURES) + "/writer.rtf", doc);
  const auto size = std::filesystem::file_size(doc);
  const std::string fifo = dir / "pipe.APF";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {doc, fifo}) {
    SCOPED_TRACE(target);
    const ToolRun run = Convert({QString::fromStdString(doc), "-o", QString::fromStdString(target)});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QString::fromStdString(target))) << run.err.toStdString();
  }
  EXPECT_EQ(std::filesystem::file_size(doc), size);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace quillon
