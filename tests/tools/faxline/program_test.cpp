// The faxline program as a script or the first-run command uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dte_client.h"
#include "tiff_pages.h"
#include "tools/faxline/outcome.h"

namespace quillon::faxline::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child running faxline with its standard output in a pipe.
class Program {
 public:
  // Forks a child whose standard output is the write end of a pipe and which execs FAXLINE_PROGRAM
  // with args, while the parent keeps only the read end. If pipe fails, pid_ and out_ stay -1, so
  // Wait returns -1 and Output returns an empty string.
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    // In the child, a failed execv ends with _exit(127), so the child never runs on into the test
    // runner's code.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // argv points into program and into this object's copy of args, both of which live in the
      // child until execv replaces it; the list ends with nullptr, as execv requires.
      std::vector<char*> argv;
      std::string program = FAXLINE_PROGRAM;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end, so Output sees end of file once the child's
    // side is closed; if that copy stayed open, read would block for ever.
    out_ = out[0];
  }
  // A child still running is killed and then reaped, so a test leaves no process or zombie behind.
  // Wait sets pid_ to -1, so a child already waited for is not signalled again.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }

  // The exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    // A second call, or a call after a failed fork, returns -1 without waiting.
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Reads until end of file, so it returns only once the program has closed its output. Tests call
  // it before Wait, which keeps a full pipe from stalling the child.
  std::string Output() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id, so test processes running side by side use separate
    // folders. Leftovers of an earlier run with the same id are removed first.
    dir_ = fs::temp_directory_path() / ("faxline-program-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Polls up to 500 times with 10 ms sleeps, about five seconds in all, then checks the condition
  // once more.
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  fs::path dir_;
};

TEST_F(ProgramTest, ServesAModemAndRemovesItsLinkOnSigterm) {
  const fs::path link = dir_ / "ttyFAX0";
  const fs::path link2 = dir_ / "ttyFAX1";
  // As the answers below show, the first modem keeps the default classes and --class 2.0,1 takes
  // effect on the second one. With --unknown-command error, an unknown command such as AT+FWHAT
  // gets ERROR.
  Program line({"--speed", "10", "--modem", link.string(), "--number", "100", "--modem",
                link2.string(), "--class", "2.0,1", "--unknown-command", "error", "--terminal",
                "200", "--store", dir_.string()});
  // Both links exist once the program is serving; if they do not appear, the test stops before it
  // tries to connect.
  ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(link) && fs::is_symlink(link2); }));
  {
    DteClient dte(link.string());
    ASSERT_TRUE(dte.IsOpen());
    EXPECT_EQ(dte.Ask("ATE0"), "OK");
    EXPECT_EQ(dte.Ask("AT+FCLASS=?"), "0,1,1.0");
    DteClient other(link2.string());
    EXPECT_EQ(other.Ask("ATE0"), "OK");
    EXPECT_EQ(other.Ask("AT+FCLASS=?"), "0,1,2.0");
    // The second modem's reply to the query is followed by a final OK, which is read here so the
    // next Ask starts after it.
    EXPECT_EQ(other.ReadLine(5s), "OK");
    EXPECT_EQ(other.Ask("AT+FCLASS=2.0"), "OK");
    EXPECT_EQ(other.Ask("AT+FWHAT"), "ERROR");
  }
  line.Signal(SIGTERM);
  EXPECT_EQ(line.Wait(), 0);
  // symlink_status examines the link itself, so a link left behind counts as existing even when
  // its target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(ProgramTest, TerminalsExchangeAFaxAndReportOneLineEach) {
  const std::string file = (dir_ / "send.tif").string();
  const std::string second = (dir_ / "second.tif").string();
  WriteFaxTiff(file, MakePages(2, 200), true);
  WriteFaxTiff(second, MakePages(1, 100), false);
  Program line({"--speed", "0", "--calls", "2", "--terminal", "100", "--ident", "SENDER",
                "--send", file, "--send", second, "--send-resolution", "fine", "--to", "200",
                "--terminal", "200", "--store", dir_.string(),
                "--max-speed", "9600", "--resolutions", "standard,fine"});
  // Output returns only after the program has closed its output, so the exit status is collected
  // afterwards.
  const std::string output = line.Output();
  EXPECT_EQ(line.Wait(), 0);
  std::vector<CallOutcome> outcomes;
  std::size_t start = 0;
  while (start < output.size()) {
    // Splits the output on newlines. When the last line has no newline, end is npos, so substr
    // takes the rest and start jumps to the end.
    const std::size_t end = output.find('\n', start);
    auto parsed = ParseOutcome(output.substr(start, end - start));
    ASSERT_TRUE(parsed) << output;
    outcomes.push_back(*parsed);
    start = end == std::string::npos ? output.size() : end + 1;
  }
  ASSERT_EQ(outcomes.size(), 2u) << output;
  for (const CallOutcome& o : outcomes) {
    EXPECT_EQ(o.Result, "ok") << o.T30Text;
    EXPECT_EQ(o.Pages, 3);
    EXPECT_EQ(o.Rate, 9600);
  }
  // The two outcome lines may come in either order, so the stored file is taken from whichever one
  // reports the receive.
  const auto stored = ReadTiffPages(outcomes[1].Direction == "receive" ? outcomes[1].File
                                                                       : outcomes[0].File);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2].Height, 200);  // the normal page, sent fine
}

// The control channel: a request from the command line has a terminal send the built-in
// sample, or given files, and the requester gets the terminal's CALL line; requests the line
// cannot serve are refused with a reason.
TEST_F(ProgramTest, ControlChannelHasATerminalSendASampleFax) {
  const fs::path socket = dir_ / "line.control";
  const fs::path store = dir_ / "store";
  fs::create_directories(store);
  // Both terminals store into one folder. The reply below shows that a request naming 200 is
  // served by terminal 300 calling it.
  Program line({"--speed", "0", "--control", socket.string(), "--terminal", "200", "--store",
                store.string(), "--terminal", "300", "--store", store.string()});
  ASSERT_TRUE(WaitFor([&] { return fs::is_socket(socket); }));

  Program sample({"--control", socket.string(), "send-sample", "200"});
  const std::string said = sample.Output();
  EXPECT_EQ(sample.Wait(), 0) << said;
  EXPECT_TRUE(said.starts_with("OK 300 calling 200\n")) << said;
  // The reply begins with the OK line and later carries the CALL line, which is parsed from the
  // position where it starts.
  const auto call = ParseOutcome(said.substr(said.find("CALL ")));
  ASSERT_TRUE(call) << said;
  EXPECT_EQ(call->Result, "ok");
  EXPECT_EQ(call->Pages, 1);
  // The first fax stored for 200 is numbered 1, and the next one below is numbered 2.
  const auto stored = ReadTiffPages((store / "fax-200-1.tif").string());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Width, 1728);
  // More than 1000 nonzero bytes shows that the sample carries an image rather than a blank page.
  EXPECT_GT(std::count_if(stored[0].Bits.begin(), stored[0].Bits.end(),
                          [](std::uint8_t b) { return b != 0; }),
            1000);

  // A file of one's own, given relative to the requester's folder.
  const std::string mine = (dir_ / "mine.tif").string();
  const auto pages = MakePages(2, 100);
  WriteFaxTiff(mine, pages, false);
  Program own({"--control", socket.string(), "send-sample", "200", mine});
  EXPECT_EQ(own.Wait(), 0) << own.Output();
  const auto second = ReadTiffPages((store / "fax-200-2.tif").string());
  ASSERT_EQ(second.size(), 2u);
  // Matching page 2 against the requester's pages shows that their file was sent, not the sample.
  EXPECT_TRUE(second[1].Bits == pages[1].Bits);

  // A number containing a letter and a file that does not exist are each refused with exit status
  // 1 and a reply starting with ERROR.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"send-sample", "2x0"},
        std::vector<std::string>{"send-sample", "200", (dir_ / "missing.tif").string()}}) {
    std::vector<std::string> args = {"--control", socket.string()};
    args.insert(args.end(), bad.begin(), bad.end());
    Program refused(args);
    const std::string answer = refused.Output();
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_TRUE(answer.starts_with("ERROR ")) << answer;
  }
  // A second line cannot take the socket of one that runs.
  Program rival({"--speed", "0", "--control", socket.string(), "--terminal", "400"});
  EXPECT_EQ(rival.Wait(), 1);
  line.Signal(SIGTERM);
  EXPECT_EQ(line.Wait(), 0);
  // The control socket is gone after a clean exit on SIGTERM.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

TEST_F(ProgramTest, RefusesABadCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--terminal", "200", "--max-speed", "9000"},
      {"--ident", "X"},
      {"--terminal", "200", "--send", "x.tif"},
      {"--terminal", "200", "--send", "x.tif", "--to", "300", "--send-resolution", "super"},
      {"--speed", "0", "--modem", (dir_ / "m").string()},
      {"--terminal", "2O0"},
      {"--modem", "m", "--class", "1,3"},
      {"--modem", "m", "--bit-order", "sideways"},
      {"--class", "2"},
      {"--terminal", "200", "--reject-pages", "0"},
      {"--terminal", "200", "--interrupt-at-page", "0"},
      {"--modem", "m", "--class", "none,1"},
  };
  // Each bad command line must give exit status 2. The failure message names the first argument so
  // the cases can be told apart, and prints nothing for the empty case.
  for (const auto& args : cases) {
    Program line(args);
    EXPECT_EQ(line.Wait(), 2) << (args.empty() ? "" : args[0]);
  }
  // A regular file where the link should go is left alone.
  const fs::path file = dir_ / "not-a-link";
  // Opening for writing and closing at once leaves an empty regular file at the path.
  std::fclose(std::fopen(file.c_str(), "w"));
  Program line({"--modem", file.string()});
  // The status is 1, not 2: the command line parses, but the path cannot be used for a link.
  EXPECT_EQ(line.Wait(), 1);
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace quillon::faxline::test
