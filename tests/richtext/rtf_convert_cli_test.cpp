#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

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
  EXPECT_FALSE(run.err.contains("XDG_RUNTIME_DIR")) << run.err.toStdString();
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

// The fax file made is the user's as any new file of theirs is: the permissions their mask
// leaves (the program reads the mask, it never sets it).
TEST(RtfConvertCliTest, TheFaxFileHasThePermissionsTheUsersMaskLeaves) {
  testing::TempDir dir;
  const std::string fixture = std::string(QUILLON_RICHTEXT_FIXTURES) + "/writer.rtf";
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    const std::string out = dir / ("offer" + std::to_string(mask) + ".apf");
    const mode_t before = ::umask(mask);
    const ToolRun run = Convert({QString::fromStdString(fixture), "-o", QString::fromStdString(out)});
    ::umask(before);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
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

// Runs the tool on `input` in a process of its own: its exit code, standard error, time, and the
// most memory it held.
struct Measured {
  int code = -1;
  std::string err;
  double seconds = 0;
  long megabytes = 0;
};

Measured ConvertMeasured(const std::string& input, const std::string& output, const std::string& errFile) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::execl(QUILLON_FAX_PROGRAM, QUILLON_FAX_PROGRAM, "convert", input.c_str(), "-o", output.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.megabytes = usage.ru_maxrss / 1024;
  m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile);
  m.err.assign(std::istreambuf_iterator<char>(in), {});
  return m;
}

// Rich text that made the layout take minutes and hundreds of megabytes: a word of 256 kB with
// no place to break (its time went as the square of its length) and 300,000 short paragraphs.
// Each stays within its bounds of time and memory: converted, or refused with the reason.
TEST(RtfConvertCliTest, HostileDocumentsStayWithinTheirBoundsOfTimeAndMemory) {
  testing::TempDir dir;
  std::string paragraphs = "{\\rtf1\\ansi ";
  for (int i = 0; i < 300000; ++i) paragraphs += "p" + std::to_string(i) + "\\par ";
  struct Case {
    const char* name;
    std::string rtf;
    const char* problem;  // empty: converted
    double seconds;
    long megabytes;
  };
  const Case cases[] = {
      {"a word of 256 kB", "{\\rtf1\\ansi " + std::string(256 * 1024, 'x') + "}", "", 30, 200},
      {"300,000 paragraphs", paragraphs + "}", "has more than 1000 pages", 10, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir / "hostile.rtf";
    const std::string output = dir / "hostile.APF";
    std::ofstream(input, std::ios::binary) << c.rtf;
    const Measured m = ConvertMeasured(input, output, dir / "err.txt");
    if (*c.problem == 0) {
      EXPECT_EQ(m.code, 0) << m.err;
      EXPECT_TRUE(std::filesystem::exists(output));
    } else {
      EXPECT_EQ(m.code, 1);
      EXPECT_NE(m.err.find(c.problem), std::string::npos) << m.err;
      EXPECT_FALSE(std::filesystem::exists(output));
    }
#if defined(__SANITIZE_ADDRESS__)
    // The tool is built with the sanitizer too, and runs several times slower.
    EXPECT_LT(m.seconds, 4 * c.seconds);
#else
    EXPECT_LT(m.seconds, c.seconds);
    EXPECT_LT(m.megabytes, c.megabytes);
#endif
    std::filesystem::remove(output);
  }
}

}  // namespace
}  // namespace quillon
