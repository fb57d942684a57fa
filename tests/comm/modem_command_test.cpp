// quillon-fax modem against a modem on the other end of a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Answers each command line that arrives on the master side until the line is closed.
void AnswerModem(int master, const std::string& answer) {
  // Bytes read but not yet ended by a carriage return wait here, because one command line can
  // arrive split across several reads.
  std::string pending;
  char buffer[256];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // Ten seconds without input ends the thread, so a tool that never writes cannot hold the
    // test's join forever.
    if (::poll(&fd, 1, 10000) <= 0) return;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // A failed or empty read, as after the test closes the master, also ends the thread.
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // Each complete line, carriage return included, is echoed back and followed by the answer, as
    // a modem with echo on does: "AT\r" with the answer "\r\nOK\r\n" sends "AT\r\r\nOK\r\n".
    while ((end = pending.find('\r')) != std::string::npos) {
      const std::string reply = pending.substr(0, end + 1) + answer;
      // Only the answered line is dropped; a partial line after it stays for the next read.
      pending.erase(0, end + 1);
      if (::write(master, reply.data(), reply.size()) < 0) return;
    }
  }
}

// The exit code is -1 when the tool did not exit normally, for example when a signal ended it.
struct Result {
  int exitCode;
  std::string out;
};

Result RunTool(const std::string& arguments) {
  // Stderr is merged into stdout, so the error messages the tests check appear in out.
  const std::string command = std::string(QUILLON_FAX_PROGRAM) + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  const int status = ::pclose(pipe);
  // WEXITSTATUS means something only when WIFEXITED holds, hence the -1 fallback.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

Result RunModem(const std::string& arguments) { return RunTool("modem " + arguments); }

// For each answer, the tool prints the modem's reply without the echo and with the carriage
// returns and blank lines dropped, and exits 0 on OK and 1 on ERROR.
TEST(ModemCommand, PrintsTheAnswerOfAModem) {
  struct Case {
    std::string answer;
    int exitCode;
    std::string printed;
  };
  for (const Case& test : {Case{"\r\nOK\r\n", 0, "OK\n"}, Case{"\r\nERROR\r\n", 1, "ERROR\n"},
                           Case{"\r\nQuillon test modem\r\n\r\nOK\r\n", 0, "Quillon test modem\nOK\n"}}) {
    SCOPED_TRACE(test.printed);
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt must succeed before the slave can be opened by the tool.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    std::thread modem(AnswerModem, master, test.answer);
    testing::TempDir dir;
    // --wait bounds how long the tool waits for an answer; --trace records the bytes sent and
    // received.
    const Result result = RunModem(slave + " --wait 5 --trace " + dir / "modem.trc");
    ::close(master);
    modem.join();
    EXPECT_EQ(result.exitCode, test.exitCode);
    EXPECT_EQ(result.out, test.printed);
    // rfind with position 0 is a prefix test: the trace must begin with the sent AT line and the
    // echo received back, with the carriage return shown as [0D].
    EXPECT_EQ(testing::ReadFile(dir / "modem.trc").rfind("Transmit: \nAT[0D]\n\nReceive: \nAT[0D]", 0), 0u);
  }
}

// A pseudo-terminal whose master side the test plays as the modem.
class Line {
 public:
  // O_NONBLOCK lets Sent drain whatever is waiting and return at once when nothing is.
  Line() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The tool must not inherit the modem's end: hanging up would not reach it.
    if (master_ >= 0) ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // slave_ stays empty if any step fails, which is what Ok reports.
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  // Closing the master hangs up the slave side, which the tool sees as the modem going away.
  ~Line() { Hang(); }
  bool Ok() const { return !slave_.empty(); }
  const std::string& Slave() const { return slave_; }
  int Master() const { return master_; }
  // The lock file of the slave, where the tool takes it.
  std::string Lock() const { return "/var/lock/LCK.." + slave_.substr(5, 3) + "_" + slave_.substr(9); }
  // What the tool has sent so far.
  std::string Sent() {
    // Reads until read returns 0 or fails with nothing waiting, so an idle line gives an empty
    // string at once.
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  // Setting master_ to -1 makes a second call, and the destructor after it, do nothing.
  void Hang() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// The process id is written right-aligned in ten characters with a newline, the ASCII lock file
// format.
void WriteLock(const std::string& path, pid_t pid) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fprintf(file, "%10d\n", static_cast<int>(pid));
  std::fclose(file);
}

// Every bad argument must give exit code 1 and a message starting "quillon-fax modem: ", found
// before any byte reaches the modem.
TEST(ModemCommand, ExplainsWhatWentWrongInWords) {
  testing::TempDir dir;
  Line line;
  ASSERT_TRUE(line.Ok());
  std::ofstream(dir / "notes.txt") << "not a port";
  // For a slave such as /dev/pts/3, Lock gives /var/lock/LCK..pts_3; the test's own process is
  // alive, so the tool must treat the port as taken.
  WriteLock(line.Lock(), ::getpid());  // a live program holds the port
  struct Case {
    std::string arguments;
    std::string says;
  };
  // The cases tell apart a missing path, a folder, a plain file, a non-terminal device, a port in
  // use and trace or log files that cannot be created.
  const Case cases[] = {
      {dir / "ttyNone", "there is no device " + (dir / "ttyNone")},
      {dir.Path(), dir.Path() + " is a folder, not a serial port"},
      {dir / "notes.txt", dir / "notes.txt" + " is a file, not a serial port"},
      {"/dev/null", "/dev/null is not a serial port"},
      {line.Slave(), line.Slave() + " is in use by another program (process " + std::to_string(::getpid()) + ")"},
      {line.Slave() + " --trace /proc/x.txt", "the trace file /proc/x.txt cannot be made"},
      {line.Slave() + " --log " + dir / "none/x.log", "the log file " + dir / "none/x.log" + " is in a folder that does not exist"},
      {"/dev/null --trace " + dir.Path(), "the trace file " + dir.Path() + " is a folder"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    const Result result = RunModem(test.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out.rfind("quillon-fax modem: " + test.says, 0), 0u) << result.out;
    // No identifier starting with "ie_" may appear in what the user is shown.
    EXPECT_EQ(result.out.find("ie_"), std::string::npos) << "an internal name reached the user";
  }
  ::unlink(line.Lock().c_str());
  // The lock is removed first so it does not outlive the test even if this check fails.
  EXPECT_EQ(line.Sent(), "") << "a file at fault is found before the modem is spoken to";

  // Missing arguments are a usage error with code 2, distinct from the code 1 of a failed run.
  EXPECT_EQ(RunModem("").exitCode, 2);
  const Result help = RunModem("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--trace FILE"), std::string::npos) << help.out;
}

// The tool must notice the hangup and stop, not wait out its 60-second limit.
TEST(ModemCommand, SaysAtOnceThatTheModemWentAway) {
  Line line;
  ASSERT_TRUE(line.Ok());
  // The modem is unplugged as soon as it has been spoken to.
  std::thread modem([&] {
    // The thread waits up to ten seconds for the tool's first bytes, then closes the master,
    // hanging up the line.
    pollfd fd{line.Master(), POLLIN, 0};
    ::poll(&fd, 1, 10000);
    line.Hang();
  });
  const auto start = std::chrono::steady_clock::now();
  // The 60-second wait is far above the 20-second bound checked below, so passing shows the hangup
  // ended the wait, not the timeout.
  const Result result = RunModem(line.Slave() + " --wait 60");
  modem.join();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("has gone away"), std::string::npos) << result.out;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Each termination signal must end the tool with code 128 plus the signal number and remove its
// lock; SIGTERM, which is 15, gives 143.
TEST(ModemCommand, ATerminationSignalClosesThePortAndItsLock) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // A new line per signal, never answered, keeps the tool waiting until the signal arrives.
    Line line;  // a modem that never answers
    ASSERT_TRUE(line.Ok());
    // fork and execl rather than popen give the child's process id, which kill needs; _exit avoids
    // running the test framework's cleanup in the child if exec fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(QUILLON_FAX_PROGRAM, QUILLON_FAX_PROGRAM, "modem", line.Slave().c_str(), "--wait", "60",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // One ten-second deadline covers both the wait for the first bytes and the wait for the child
    // to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Bytes on the master mean the tool has opened the port and spoken to it, so its lock must
    // exist by then.
    while (line.Sent().empty() && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{line.Master(), POLLIN, 0};
      ::poll(&fd, 1, 100);
    }
    ASSERT_EQ(::access(line.Lock().c_str(), F_OK), 0) << "the port is held";
    ::kill(child, signal);
    int status = 0;
    pid_t ended = 0;
    // WNOHANG with 10 ms pauses lets the wait give up at the deadline; poll on zero descriptors
    // serves as the pause.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    // A child still running is killed and reaped so it does not outlive the test holding the line.
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the signal did not end the command";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
    EXPECT_NE(::access(line.Lock().c_str(), F_OK), 0) << "the lock was left behind";
  }
}

#ifdef QUILLON_FAXLINE_PROGRAM
// The first thing a user without a modem does: check the virtual one of the simulated line.
TEST(ModemCommand, TalksToAVirtualModemOfTheSimulatedLine) {
  testing::TempDir dir;
  const std::string link = dir / "ttyFAX0";
  // line holds the process id of the simulated line program, which creates link as its modem.
  const pid_t line = ::fork();
  ASSERT_GE(line, 0);
  if (line == 0) {
    ::execl(QUILLON_FAXLINE_PROGRAM, QUILLON_FAXLINE_PROGRAM, "--modem", link.c_str(), "--number", "100",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits up to two seconds, 200 times 10 ms, for the link to appear.
  for (int i = 0; i < 200 && ::access(link.c_str(), F_OK) != 0; ++i) ::usleep(10000);
  const Result ok = RunModem(link + " --wait 5");
  // The virtual modem's answer to AT+FCLASS=? must include class 1.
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

// The fax commands as a user runs them against the simulated line: which classes the modem
// has, a fax sent to the line's terminal, and a folder given where the port belongs.
TEST(FaxCommands, ClassesAndASentFaxThroughTheSimulatedLine) {
  testing::TempDir dir;
  const std::string link = dir / "ttyFAX0";
  const std::string store = dir / "received";
  std::filesystem::create_directory(store);
  const pid_t line = ::fork();
  ASSERT_GE(line, 0);
  // The simulated line offers classes 1, 2 and 2.0, and its terminal 200 accepts every fax into
  // store.
  if (line == 0) {
    ::execl(QUILLON_FAXLINE_PROGRAM, QUILLON_FAXLINE_PROGRAM, "--modem", link.c_str(), "--number", "100", "--class",
            "1,2,2.0", "--terminal", "200", "--catch-all", "--store", store.c_str(), "--speed", "16",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && ::access(link.c_str(), F_OK) != 0; ++i) ::usleep(10000);
  std::ofstream(dir / "letter.txt") << "Dear reader,\nthis came through the command line.\n";
  // classes prints one line per class the modem reports, in the order checked below.
  const Result classes = RunTool("classes " + link);
  const Result sent = RunTool("send " + link + " 200 " + (dir / "letter.txt") + " --line-speed 16 --station-id CLI");
  // The folder given as the port must be rejected as not a serial port.
  const Result folder = RunTool("send " + dir.Path() + " 200 " + (dir / "letter.txt"));
  ::kill(line, SIGTERM);
  int status = 0;
  ::waitpid(line, &status, 0);
  EXPECT_EQ(classes.exitCode, 0) << classes.out;
  EXPECT_EQ(classes.out, "Class 1\nClass 2\nClass 2.0\n");
  EXPECT_EQ(sent.exitCode, 0) << sent.out;
  EXPECT_NE(sent.out.find("Sent 1 page to 200"), std::string::npos) << sent.out;
  // Exactly one file in the store shows the terminal received the fax; the line has been reaped,
  // so the folder no longer changes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store), {}), 1);
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_NE(folder.out.find("is a folder, not a serial port"), std::string::npos) << folder.out;
}
#endif

}  // namespace
}  // namespace quillon
