// quillon-fax modem against a modem on the other end of a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Answers each command line that arrives on the master side until the line is closed.
void AnswerModem(int master, const std::string& answer) {
  std::string pending;
  char buffer[256];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) return;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\r')) != std::string::npos) {
      const std::string reply = pending.substr(0, end + 1) + answer;
      pending.erase(0, end + 1);
      if (::write(master, reply.data(), reply.size()) < 0) return;
    }
  }
}

struct Result {
  int exitCode;
  std::string out;
};

Result RunModem(const std::string& arguments) {
  const std::string command = std::string(QUILLON_FAX_PROGRAM) + " modem " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ModemCommand, PrintsTheAnswerOfAModem) {
  struct Case {
    std::string answer;
    int exitCode;
    std::string printed;
  };
  for (const Case& test : {Case{"\r\nOK\r\n", 0, "OK\n"}, Case{"\r\nERROR\r\n", 1, "ERROR\n"},
                           Case{"\r\nQuillon test modem\r\n\r\nOK\r\n", 0, "Quillon test modem\nOK\n"}}) {
    SCOPED_TRACE(test.printed);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    std::thread modem(AnswerModem, master, test.answer);
    testing::TempDir dir;
    const Result result = RunModem(slave + " --wait 5 --trace " + dir / "modem.trc");
    ::close(master);
    modem.join();
    EXPECT_EQ(result.exitCode, test.exitCode);
    EXPECT_EQ(result.out, test.printed);
    EXPECT_EQ(testing::ReadFile(dir / "modem.trc").rfind("Transmit: \nAT[0D]\n\nReceive: \nAT[0D]", 0), 0u);
  }
}

TEST(ModemCommand, ExplainsWhatWentWrong) {
  testing::TempDir dir;
  Result result = RunModem(dir / "ttyNone");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("Specified comport doesn't exist"), std::string::npos) << result.out;
  result = RunModem("");
  EXPECT_EQ(result.exitCode, 2);
}

#ifdef QUILLON_FAXLINE_PROGRAM
// The first thing a user without a modem does: check the virtual one of the simulated line.
TEST(ModemCommand, TalksToAVirtualModemOfTheSimulatedLine) {
  testing::TempDir dir;
  const std::string link = dir / "ttyFAX0";
  const pid_t line = ::fork();
  ASSERT_GE(line, 0);
  if (line == 0) {
    ::execl(QUILLON_FAXLINE_PROGRAM, QUILLON_FAXLINE_PROGRAM, "--modem", link.c_str(), "--number", "100",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && ::access(link.c_str(), F_OK) != 0; ++i) ::usleep(10000);
  const Result ok = RunModem(link + " --wait 5");
  const Result classes = RunModem(link + " --wait 5 --command AT+FCLASS=?");
  ::kill(line, SIGTERM);
  int status = 0;
  ::waitpid(line, &status, 0);
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "OK\n");
  EXPECT_EQ(classes.exitCode, 0);
  EXPECT_NE(classes.out.find("1"), std::string::npos) << classes.out;
  EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the line left its link behind";
}
#endif

}  // namespace
}  // namespace quillon
