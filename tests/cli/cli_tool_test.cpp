// quillon-fax run as a user runs it: it never destroys a file, its work is bounded, and its
// messages name the file at fault and what is wrong with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "faxdoc/apf_file.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

std::string Program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillon-fax").string();
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct ToolRun {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs the tool in `dir` with a deadline far beyond what the work needs (exit 124 when it passes).
ToolRun Tool(const testing::TempDir& dir, const std::string& arguments, int deadlineSeconds = 60) {
  const std::string out = dir / ".stdout", err = dir / ".stderr";
  const std::string command = "cd " + dir.Path() + " && timeout " + std::to_string(deadlineSeconds) + " " + Program() +
                              " " + arguments + " >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  ToolRun run;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Read(out);
  run.err = Read(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class QuillonFax : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(dir_ / "hello.txt", "Hello\n");
    ASSERT_EQ(Tool(dir_, "convert hello.txt -o fax.APF").exit, 0);
    Write(dir_ / "important.APF", Read(dir_ / "fax.APF"));
  }
  testing::TempDir dir_;
};

TEST_F(QuillonFax, AFailedCommandLeavesEveryFileAsItWas) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  Write(dir_ / "note.bin", "not an image");
  struct Case {
    const char* arguments;
    const char* message;  // on stderr
  };
  const Case cases[] = {
      {"convert nonexist.txt -o important.APF", "nonexist.txt: No such file or directory"},
      {"convert note.bin --type tiff -o important.APF", "note.bin: damaged TIFF file"},
      {"convert important.APF", "important.APF: is the input file itself"},
      {"convert fax.APF -o important.APF", "fax.APF: is an APF fax file already, not text"},
      {"convert hello.txt -o hello.txt", "hello.txt: is the input file itself"},
      {"export important.APF --tiff important.APF", "important.APF: is the fax file itself"},
      {"export fax.APF --tiff pipe", "pipe: is not a regular file"},
      {"export note.bin --tiff important.APF", "note.bin: File is not an APF file"},
  };
  const std::vector<std::string> before = Names(dir_.Path());
  const std::string fax = Read(dir_ / "important.APF");
  const std::string text = Read(dir_ / "hello.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(dir_, c.arguments);
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Read(dir_ / "important.APF"), fax);
    EXPECT_EQ(Read(dir_ / "hello.txt"), text);
    EXPECT_EQ(Names(dir_.Path()), before);
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(QuillonFax, AStoppedConversionLeavesNoHalfWrittenFile) {
  // A long text (sparse, so it costs no disk): the conversion runs long enough to be stopped.
  {
    std::ofstream big(dir_ / "big.txt");
  }
  std::filesystem::resize_file(dir_ / "big.txt", 1ull << 30);
  const std::string fax = Read(dir_ / "important.APF");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    if (child == 0) {
      ::chdir(dir_.Path().c_str());
      ::execl(Program().c_str(), "quillon-fax", "convert", "big.txt", "-o", "important.APF", nullptr);
      ::_exit(127);
    }
    // Stopped once its output has begun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : Names(dir_.Path())) writing = writing || name.rfind(".important.APF.", 0) == 0;
      if (!writing) std::this_thread::yield();
    }
    EXPECT_TRUE(writing);
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"big.txt", "fax.APF", "hello.txt", "important.APF"}));
    EXPECT_EQ(Read(dir_ / "important.APF"), fax);
  }
}

TEST_F(QuillonFax, WorkIsBoundedByWhatTheInputHolds) {
  // 65535 pages: "info" reads each page header once.
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(dir_ / "many.APF"), 0);
    for (int page = 0; page < 65535; ++page) ASSERT_EQ(writer.EndPage(), 0);
    ASSERT_EQ(writer.Close("MANY"), 0);
  }
  ToolRun run = Tool(dir_, "info many.APF", 30);
  EXPECT_EQ(run.exit, 0);
  EXPECT_NE(run.out.find("\n65535  normal"), std::string::npos);

  // One page too many for a fax file (with a document budget that would allow it).
  Write(dir_ / "feeds.txt", std::string(65536, '\f'));
  run = Tool(dir_, "convert feeds.txt --cut --max-pages 100000", 120);
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("feeds.APF: more than 65535 pages, the most a fax file can hold"), std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "feeds.APF"));
}

TEST_F(QuillonFax, MessagesNameTheFileAtFaultAndWhatIsWrong) {
  std::filesystem::create_directory(dir_ / "letters");
  struct Case {
    const char* arguments;
    int exit;
    const char* message;      // on stderr, or on stdout when the command works
    const char* createdFile;  // "" when nothing is made
  };
  const Case cases[] = {
      {"convert hello.txt -o /nonexistent/dir/out.APF", 1,
       "/nonexistent/dir/out.APF: folder /nonexistent/dir does not exist", ""},
      {"convert hello.txt -o letters", 0, "letters/hello.APF: 1 page", "letters/hello.APF"},
      {"convert hello.txt -o letters/", 0, "letters/hello.APF: 1 page", "letters/hello.APF"},
      {"convert hello.txt -o missing/", 1, "missing/hello.APF: folder missing does not exist", ""},
      {"convert letters", 1, "letters: is a folder", ""},
      {"info letters", 1, "letters: is a folder", ""},
      {"info absent.APF", 1, "absent.APF: No such file or directory", ""},
      {"export fax.APF --png a/b/c", 1, "a/b/c: folder a/b does not exist", ""},
      {"export fax.APF --png pages", 0, "pages/page-001.png", "pages/page-001.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(dir_, c.arguments);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_NE((c.exit == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
    if (*c.createdFile) {
      EXPECT_TRUE(std::filesystem::exists(dir_ / c.createdFile));
    }
    std::filesystem::remove_all(dir_ / "letters/hello.APF");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a"));

  for (const char* command : {"convert", "info", "export", "modem", "help", "version"}) {
    SCOPED_TRACE(command);
    const ToolRun run = Tool(dir_, std::string(command) + " --help");
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out.rfind(std::string("usage: quillon-fax ") + command, 0), 0u) << run.out;
  }
}

TEST_F(QuillonFax, WhatAFaxFileSaysIsShownSafely) {
  // A sender with a terminal escape in it, and a date with month 15 and 31:63:62.
  std::string bytes = Read(dir_ / "fax.APF");
  const std::string sender = "EVIL\x1b]0;owned\x07";
  bytes[10] = static_cast<char>(sender.size());
  bytes.replace(11, sender.size(), sender);
  const std::uint32_t date = (127u << 9 | 15u << 5 | 31u) << 16 | (31u << 11 | 63u << 5 | 31u);
  for (int i = 0; i < 4; ++i) bytes[6 + i] = static_cast<char>(date >> (8 * i));
  Write(dir_ / "evil.APF", bytes);

  const ToolRun run = Tool(dir_, "info evil.APF");
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_NE(run.out.find("sender \"EVIL\\x1b]0;owned\\x07\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("date invalid"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("2107"), std::string::npos);

  ASSERT_EQ(Tool(dir_, "export evil.APF --tiff evil.tif").exit, 0);
  EXPECT_EQ(Read(dir_ / "evil.tif").find("2107:"), std::string::npos);
}


// The number to dial goes to the modem inside an AT command: a send refuses anything but dial
// characters before it opens a port, and names a control character by its code, never raw.
TEST_F(QuillonFax, ASendRefusesWhatCannotBeDialled) {
  struct Case {
    const char* arguments;
    const char* message;  // on stderr
  };
  const Case cases[] = {
      {"send /dev/null \"$(printf '200\\rAT&F&W')\" hello.txt", "it holds 0x0D"},
      {"send /dev/null '200;ATH' hello.txt", "it holds \";\""},
      {"send /dev/null 'fax me' hello.txt", "it holds \"f\""},
      {"send /dev/null '(-)' hello.txt", "the fax number has no digits"},
      {"send /dev/null 200 hello.txt --attempts 0", "--attempts takes 1 to 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(dir_, c.arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ((run.out + run.err).find('\r'), std::string::npos);
  }
}

// The first Ctrl-C is taken at once, while the modem is being prepared too: here a modem that
// never answers, whose every answer the preparation would otherwise wait out.
TEST_F(QuillonFax, AStopWhileTheModemIsPreparedIsTakenAtOnce) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::symlink(::ptsname(master), (dir_ / "modem").c_str()), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::chdir(dir_.Path().c_str());
    ::freopen(".stdout", "w", stdout);
    ::execl(Program().c_str(), "quillon-fax", "send", "modem", "200", "fax.APF", "--class", "1", nullptr);
    ::_exit(127);
  }
  // Stopped once the modem has heard its first command.
  std::string heard;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (heard.find("AT") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    char buffer[256];
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ASSERT_NE(heard.find("AT"), std::string::npos);
  const auto stopped = std::chrono::steady_clock::now();
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(4));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string out = Read(dir_ / ".stdout");
  EXPECT_NE(out.find("Not sent: Cancel requested"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bad response"), std::string::npos) << out;
  ::close(slave);
  ::close(master);
}

// A filesystem that fails under a send is reported as such, not as an uncaught exception.
TEST_F(QuillonFax, ASendSaysWhatIsWrongWithTheFilesystem) {
  // The folder for converted files is a file.
  ::setenv("TMPDIR", (dir_ / "hello.txt").c_str(), 1);
  const ToolRun run = Tool(dir_, "send /dev/null 200 hello.txt");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("hello.txt: Not a directory"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quillon
