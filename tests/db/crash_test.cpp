// A writer killed at random moments: the table must open afterwards with every record the
// writer had reported as posted, each with the memo its record points at, and an index that
// agrees with the table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "db/work_area.h"
#include "tests/support/temp_dir.h"

namespace quillon::db {
namespace {

using TestDir = quillon::testing::TempDir;

constexpr int kRecords = 1000;
constexpr int kRounds = 6;

struct Report {
  char kind;  // 'A' appended record n, 'E' record n now has edit number v
  int n;
  int v;
};

std::vector<std::uint8_t> MakeRecord(const DbfHeader& h, int n, int v) {
  std::vector<std::uint8_t> rec(h.recordLength, ' ');
  const std::string subject = "r" + std::to_string(n);
  const std::string edit = std::to_string(v);
  std::copy(subject.begin(), subject.end(), rec.begin() + h.fields[0].offset);
  std::copy(edit.begin(), edit.end(), rec.begin() + h.fields[1].offset);
  return rec;
}

[[noreturn]] void Writer(const std::string& path, int pipeFd, unsigned seed) {
  EngineSettings settings;
  auto area = WorkArea::Open(path, "T", OpenMode::kExclusive, settings);
  std::mt19937 random(seed);
  const int memo = area->FindField("MEMO");
  for (int op = 0; op < kRecords; ++op) {
    Report report{};
    const std::uint32_t count = area->RecCount();
    if (count == 0 || random() % 3 != 0) {
      const int n = int(count) + 1;
      area->PutRecordWithMemos(MakeRecord(area->Header(), n, 0), {{memo, "m" + std::to_string(n) + ".0"}}, true);
      report = {'A', n, 0};
    } else {
      const int n = int(random() % count) + 1;
      area->Go(std::uint32_t(n));
      const int v = std::stoi(area->GetTrimString(1)) + 1;
      area->PutRecordWithMemos(
          MakeRecord(area->Header(), n, v),
          {{memo, "m" + std::to_string(n) + "." + std::to_string(v) + std::string(random() % 3000, '.')}}, false);
      report = {'E', n, v};
    }
    if (::write(pipeFd, &report, sizeof report) != sizeof report) ::_exit(2);
  }
  area->Close();
  ::_exit(0);
}

TEST(CrashTest, EveryPostedRecordSurvivesSigkill) {
  TestDir dir;
  const std::string path = dir / "CRASH.DBF";
  WorkArea::Create(path, {{"SUBJECT", 'C', 10}, {"EDIT", 'C', 6}, {"MEMO", 'M', 10}}, 64);
  {
    EngineSettings settings;
    auto area = WorkArea::Open(path, "T", OpenMode::kExclusive, settings);
    area->IndexTag("", "SUBJECT", "SUBJECT", ".not. deleted()", true);
  }
  std::mt19937 random(20240229);
  std::map<int, int> posted;  // record -> last reported edit number
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const unsigned seed = random();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      Writer(path, fds[1], seed);
    }
    ::close(fds[1]);
    // Most rounds are cut short at a random moment; the last runs to the end.
    const bool kill = round + 1 < kRounds;
    const auto delay = std::chrono::microseconds(2000 + random() % 60000);
    std::thread killer([&] {
      if (!kill) return;
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    });
    Report report{};
    while (::read(fds[0], &report, sizeof report) == sizeof report) {
      if (report.kind == 'A') posted[report.n] = 0;
      if (report.kind == 'E') posted[report.n] = report.v;
    }
    killer.join();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!kill) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    EngineSettings settings;
    auto area = WorkArea::Open(path, "T", OpenMode::kExclusive, settings);
    const std::uint32_t count = area->RecCount();
    ASSERT_GE(count, posted.size()) << "round " << round;
    // An append that was under way may have made it; it was not reported, so note it now.
    for (std::uint32_t r = std::uint32_t(posted.size()) + 1; r <= count; ++r) posted[int(r)] = 0;
    ASSERT_EQ(count, posted.size()) << "round " << round;
    for (const auto& [n, v] : posted) {
      area->Go(std::uint32_t(n));
      ASSERT_EQ(area->GetTrimString(0), "r" + std::to_string(n));
      const int edit = std::stoi(area->GetTrimString(1));
      // The edit under way when the writer died may or may not have landed.
      ASSERT_TRUE(edit == v || edit == v + 1) << "record " << n << " has edit " << edit << ", posted " << v;
      const std::string memo = area->GetMemo(area->FindField("MEMO"));
      const std::string expected = "m" + std::to_string(n) + "." + std::to_string(edit);
      ASSERT_EQ(memo.substr(0, expected.size()), expected) << "record " << n;
      posted[n] = edit;
    }
    area->SetOrder(1);
    std::uint32_t inOrder = 0;
    for (area->GoTop(); !area->Eof(); area->Skip(1)) ++inOrder;
    ASSERT_EQ(inOrder, count) << "round " << round;
  }
  EXPECT_GE(posted.size(), 10u);
}

}  // namespace
}  // namespace quillon::db
