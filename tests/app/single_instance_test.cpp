#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QLocalSocket>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The real program, copied into a folder of its own so that the folder is its data folder.
class ProgramCopy {
 public:
  ProgramCopy() : path_(dir_ / "quillon") {
    std::filesystem::copy_file(QUILLON_PROGRAM, path_);
  }
  // A copy left running by a failed check would hold the test's output open, and the test
  // runner would wait for it until its time-out: end it here.
  ~ProgramCopy() {
    for (const pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  const std::string& Folder() const { return dir_.Path(); }

  pid_t Start() const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(path_.c_str(), path_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

 private:
  testing::TempDir dir_;
  std::string path_;
  mutable std::vector<pid_t> started_;
};

// The exit code, or -1 when the process has not ended in time.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

bool IsListening(const QString& name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(100)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(SingleInstance, ASecondCopyEndsAtOnceAndTheFirstKeepsRunning) {
  testing::TestApplication();
  ProgramCopy program;
  const pid_t first = program.Start();
  ASSERT_GT(first, 0);
  const QString server = InstanceServerName(program.Folder());
  ASSERT_TRUE(IsListening(server, 20s)) << "the first copy never came up";

  const pid_t second = program.Start();
  EXPECT_EQ(WaitForExit(second, 10s), 0);
  EXPECT_EQ(WaitForExit(first, 200ms), -1) << "the first copy ended";

  // The first copy closes the ordinary way on SIGTERM: it keeps its placement.
  ::kill(first, SIGTERM);
  EXPECT_EQ(WaitForExit(first, 10s), 0);
  EXPECT_TRUE(IniFile(program.Folder() + "QLN.INI").SectionExists("TMainScreen_Placement"));

  // With the first copy gone, the next one runs as the first.
  const pid_t third = program.Start();
  EXPECT_TRUE(IsListening(server, 20s));
  ::kill(third, SIGTERM);
  EXPECT_EQ(WaitForExit(third, 10s), 0);
}

// A damaged table's question at start-up: a termination signal ends the program there, with the
// table as it was and without a main window.
TEST(SingleInstance, ATerminationSignalEndsTheStartUpQuestionOfADamagedTable) {
  ProgramCopy program;
  const std::string table = program.Folder() + "QLN.DBF";
  { std::ofstream(table, std::ios::binary) << "\xF5" << std::string(9, '\0'); }
  const pid_t pid = program.Start();
  ASSERT_GT(pid, 0);
  // The problem is logged just before the question is asked.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string log;
  while (log.find("QLN.DBF is cut short at 10 bytes") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(program.Folder() + "QLNTABLE.LOG");
    log.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_NE(log.find("QLN.DBF is cut short at 10 bytes"), std::string::npos) << "no question came";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid, 10s), 0);
  EXPECT_EQ(std::filesystem::file_size(table), 10u);
  EXPECT_FALSE(IniFile(program.Folder() + "QLN.INI").SectionExists("TMainScreen_Placement"));
}

TEST(SingleInstance, TheFirstCopyIsAskedToShowAFaxFile) {
  testing::TestApplication();
  testing::TempDir dir;
  TPreviousInstance instance("quillon", dir.Path());
  ASSERT_FALSE(instance.exists);
  const QString server = InstanceServerName(dir.Path()) + QStringLiteral("-open");
  TJustOne justOne(instance, server, nullptr);
  QStringList opened;
  int shown = 0;
  QObject::connect(&justOne, &TJustOne::openRequested, [&](const QString& file) { opened << file; });
  QObject::connect(&justOne, &TJustOne::showRequested, [&] { ++shown; });

  // The asking side blocks, so it runs beside the first copy's event loop.
  std::thread second([&] {
    EXPECT_TRUE(AskFirstCopyToOpen(server, QStringLiteral("/home/me/Faxes/Größe 1.apf"), 5000));
    EXPECT_TRUE(AskFirstCopyToShow(server, 5000));
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((opened.isEmpty() || shown == 0) && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  second.join();
  EXPECT_EQ(opened, QStringList{QStringLiteral("/home/me/Faxes/Größe 1.apf")});
  EXPECT_EQ(shown, 1);
}

// Opening a fax shows the viewer modally; the asking copy hangs up while it is open, and its
// socket is deleted by the viewer's event loop. Closing the viewer must not go back into a
// handler that still reads that socket.
TEST(SingleInstance, AModalViewerOutlivesTheRequestThatOpenedIt) {
  testing::TestApplication();
  testing::TempDir dir;
  TPreviousInstance instance("quillon", dir.Path());
  const QString server = InstanceServerName(dir.Path()) + QStringLiteral("-modal");
  TJustOne justOne(instance, server, nullptr);
  QStringList opened;
  QObject::connect(&justOne, &TJustOne::openRequested, [&](const QString& file) {
    opened << file;
    // The viewer's modal loop, kept open until the request's socket is gone.
    QEventLoop modal;
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (justOne.findChildren<QLocalSocket*>().isEmpty() || std::chrono::steady_clock::now() > deadline) modal.quit();
    });
    poll.start(10);
    modal.exec();
    EXPECT_TRUE(justOne.findChildren<QLocalSocket*>().isEmpty()) << "the asking copy's socket was never closed";
  });

  for (const QString& file : {QStringLiteral("/tmp/a.tif"), QStringLiteral("/tmp/b.apf")}) {
    std::thread second([&] { EXPECT_TRUE(AskFirstCopyToOpen(server, file, 5000)); });
    const qsizetype before = opened.size();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (opened.size() == before && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    second.join();
    // Whatever is still queued for the closed connection runs now.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(opened, (QStringList{QStringLiteral("/tmp/a.tif"), QStringLiteral("/tmp/b.apf")}));
}

TEST(SingleInstance, TitleIsTheProgramFileNameWithoutFolderOrExe) {
  testing::TempDir dir;
  EXPECT_EQ(TPreviousInstance("/opt/x/QLN.EXE", dir.Path()).title, "QLN");
  EXPECT_EQ(TPreviousInstance("quillon", dir.Path()).title, "quillon");
}

}  // namespace
}  // namespace quillon
