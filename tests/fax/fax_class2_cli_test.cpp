// quillon-fax send and receive as a user runs them on Class 2 and Class 2.0 modems of the
// simulated line, each the program it is, with the line in a faxline process of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/fax/fax_line.h"
#include "tests/support/temp_dir.h"
#include "tools/faxline/outcome.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

struct Ran {
  int exitCode = -1;
  std::string out;
};

// Runs a command line to its end, bounded by `seconds`, and gives its exit code and output.
Ran RunCommand(const std::string& command, int seconds) {
  const std::string line = "timeout -s KILL " + std::to_string(seconds) + " " + command + " 2>&1";
  std::FILE* pipe = ::popen(line.c_str(), "r");
  Ran run;
  if (!pipe) return run;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) run.out += buffer.data();
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A faxline process: started with the arguments, stopped with SIGTERM at the end of the test.
class LineProcess {
 public:
  explicit LineProcess(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLON_FAXLINE_PROGRAM);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(QUILLON_FAXLINE_PROGRAM, argv.data());
      ::_exit(127);
    }
  }
  ~LineProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

bool WaitForFile(const std::string& path, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!std::filesystem::exists(std::filesystem::symlink_status(path))) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string Fax() { return QUILLON_FAX_PROGRAM; }

TEST(Class2Commands, SendThroughAClass2Modem) {
  TempDir dir;
  const std::string link = dir / "ttyFAX0";
  std::filesystem::create_directory(dir / "store");
  LineProcess line({"--speed", "16", "--modem", link, "--number", "100", "--class", "2", "--terminal", "200",
                    "--store", dir / "store"});
  ASSERT_TRUE(line.Started());
  ASSERT_TRUE(WaitForFile(link, 10s));
  std::ofstream(dir / "letter.txt") << "Dear reader,\nthis came through a Class 2 modem.\n";
  const Ran sent = RunCommand(Fax() + " send " + link + " 200 " + (dir / "letter.txt") +
                                  " --class 2 --line-speed 16 --station-id CLI --trace " + (dir / "trace.log") + " -v",
                              120);
  EXPECT_EQ(sent.exitCode, 0) << sent.out;
  EXPECT_NE(sent.out.find("Sent 1 page to 200"), std::string::npos) << sent.out;
  // The trace has the modem's every command and answer and the engine's states; -v shows the
  // states alone.
  std::ifstream in(dir / "trace.log");
  const std::string trace{std::istreambuf_iterator<char>(in), {}};
  for (const char* event : {"> AT+FCLASS=2\n", "> ATDT200\n", "< +FCON\n", "< +FPTS:1", "Dial -> Dial result\n"}) {
    EXPECT_NE(trace.find(event), std::string::npos) << event << "\n" << trace;
  }
  EXPECT_NE(sent.out.find("Dial -> Dial result"), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("ATDT"), std::string::npos) << sent.out;
  std::vector<std::filesystem::path> stored;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "store")) stored.push_back(entry.path());
  ASSERT_EQ(stored.size(), 1u);
  const std::vector<Raster> pages = faxline::test::ReadTiffPages(stored[0].string());
  ASSERT_EQ(pages.size(), 1u);
  // The letter's text made black pixels on the page.
  EXPECT_NE(std::count(pages[0].Bits.begin(), pages[0].Bits.end(), 0), static_cast<long>(pages[0].Bits.size()));
}

TEST(Class2Commands, ReceiveThroughAClass20Modem) {
  TempDir dir;
  const std::string link = dir / "ttyFAX0";
  const std::string socket = dir / "line.sock";
  std::filesystem::create_directory(dir / "received");
  // Rings enough for the receiver to be listening by one of them, however slow its start.
  LineProcess line({"--speed", "16", "--rings", "40", "--control", socket, "--modem", link, "--number", "100",
                    "--class", "2.0", "--terminal", "200", "--ident", "SENDER 200"});
  ASSERT_TRUE(line.Started());
  ASSERT_TRUE(WaitForFile(link, 10s));
  ASSERT_TRUE(WaitForFile(socket, 10s));
  const std::vector<Raster> pages{TextPage(200), PhotoPage(200)};
  faxline::test::WriteFaxTiff(dir / "in.tif", pages, false);

  auto received = std::async(std::launch::async, [&] {
    return RunCommand(Fax() + " receive " + link + " --once --class 2.0 --line-speed 16 --dir " +
                          (dir / "received"),
                      120);
  });
  const Ran call = RunCommand(std::string(QUILLON_FAXLINE_PROGRAM) + " --control " + socket + " send-sample 100 " +
                                  (dir / "in.tif"),
                              120);
  const Ran receive = received.get();
  EXPECT_EQ(receive.exitCode, 0) << receive.out;
  // The request is acknowledged first, then the terminal's line for the call follows.
  const std::size_t callLine = call.out.find("CALL ");
  ASSERT_NE(callLine, std::string::npos) << call.out;
  const std::optional<faxline::CallOutcome> outcome =
      faxline::ParseOutcome(call.out.substr(callLine, call.out.find('\n', callLine) - callLine));
  ASSERT_TRUE(outcome) << call.out;
  EXPECT_EQ(outcome->Result, "ok") << call.out;
  EXPECT_EQ(outcome->Pages, 2);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "received")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u) << receive.out;
  const std::vector<Raster> got = ReadApf(files[0].string());
  ASSERT_EQ(got.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SameRaster(pages[i], got[i], 0)) << "page " << i + 1;
}


// The history is a record of the outcome, never a condition of it: with a history that cannot
// be written (here a folder of its name beside the program), a delivered fax is reported sent
// and a received one received, and the history's own failure is said beside them.
TEST(Class2Commands, AHistoryThatCannotBeWrittenChangesNoOutcome) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin/DIREZEV.HIS");
  const std::string fax = dir / "bin/quillon-fax";
  std::filesystem::copy_file(Fax(), fax);
  std::filesystem::create_directory(dir / "store");
  std::filesystem::create_directory(dir / "received");
  std::ofstream(dir / "letter.txt") << "A letter.\n";
  ASSERT_EQ(RunCommand(Fax() + " convert " + (dir / "letter.txt") + " -o " + (dir / "letter.APF"), 60).exitCode, 0);
  {
    const std::string link = dir / "ttyFAX0";
    LineProcess line({"--speed", "16", "--modem", link, "--number", "100", "--class", "2", "--terminal", "200",
                      "--store", dir / "store"});
    ASSERT_TRUE(line.Started());
    ASSERT_TRUE(WaitForFile(link, 10s));
    const Ran sent = RunCommand(fax + " send " + link + " 200 " + (dir / "letter.APF") + " --class 2 --line-speed 16", 120);
    EXPECT_EQ(sent.exitCode, 0) << sent.out;
    EXPECT_NE(sent.out.find("Sent 1 page to 200"), std::string::npos) << sent.out;
    EXPECT_NE(sent.out.find("history could not be written"), std::string::npos) << sent.out;
  }
  {
    const std::string link = dir / "ttyFAX1";
    const std::string socket = dir / "line.sock";
    LineProcess line({"--speed", "16", "--rings", "40", "--control", socket, "--modem", link, "--number", "100",
                      "--class", "2.0", "--terminal", "200", "--ident", "SENDER 200"});
    ASSERT_TRUE(line.Started());
    ASSERT_TRUE(WaitForFile(link, 10s));
    ASSERT_TRUE(WaitForFile(socket, 10s));
    faxline::test::WriteFaxTiff(dir / "in.tif", {TextPage(100)}, false);
    auto received = std::async(std::launch::async, [&] {
      return RunCommand(fax + " receive " + link + " --once --class 2.0 --line-speed 16 --dir " + (dir / "received"), 120);
    });
    RunCommand(std::string(QUILLON_FAXLINE_PROGRAM) + " --control " + socket + " send-sample 100 " + (dir / "in.tif"),
               120);
    const Ran receive = received.get();
    EXPECT_EQ(receive.exitCode, 0) << receive.out;
    EXPECT_NE(receive.out.find("1 page from \"SENDER 200\""), std::string::npos) << receive.out;
    EXPECT_NE(receive.out.find("history could not be written"), std::string::npos) << receive.out;
  }
}

}  // namespace
}  // namespace quillon::testing
