// A writer killed at random moments: the table must open afterwards with every record the
// writer had reported as posted, each with the memo its record points at, and an index that
// agrees with the table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "db/work_area.h"
#include "tests/support/temp_dir.h"

namespace quillon::db {
namespace {

using TestDir = quillon::testing::TempDir;

constexpr int kRecords = 1000;
constexpr int kKills = 5;  // and a last round that runs to the end

// QUILLON_CRASH_SOAK=N kills the writer N times instead: a long run, not for CI, that counts
// the posted records lost over all the kills instead of stopping at the first.
int SoakKills() {
  const char* soak = std::getenv("QUILLON_CRASH_SOAK");
  return soak ? std::max(1, std::atoi(soak)) : 0;
}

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
  const int soakKills = SoakKills();
  const bool soak = soakKills > 0;
  const int rounds = (soak ? soakKills : kKills) + 1;
  std::mt19937 random(soak ? std::random_device{}() : 20240229);
  std::map<int, int> posted;  // record -> last reported edit number
  int lostRecords = 0, lostEdits = 0, lostMemos = 0;
  // A loss fails the test at once, or is counted in a soak run.
  auto lose = [&](int& counter, const std::string& what) {
    ++counter;
    if (!soak) ADD_FAILURE() << what;
  };
  for (int round = 0; round < rounds; ++round) {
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
    const bool kill = round + 1 < rounds;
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
    if (count < posted.size()) {
      lose(lostRecords, "round " + std::to_string(round) + ": " + std::to_string(posted.size() - count) +
                            " posted records missing");
      posted.erase(posted.upper_bound(int(count)), posted.end());
    }
    // An append that was under way may have made it; it was not reported, so note it now.
    for (std::uint32_t r = std::uint32_t(posted.size()) + 1; r <= count; ++r) posted[int(r)] = 0;
    for (auto& [n, v] : posted) {
      area->Go(std::uint32_t(n));
      const std::string subject = area->GetTrimString(0);
      if (subject != "r" + std::to_string(n)) {
        lose(lostRecords, "record " + std::to_string(n) + " reads \"" + subject + "\"");
        continue;
      }
      const int edit = std::stoi(area->GetTrimString(1));
      // The edit under way when the writer died may or may not have landed.
      if (edit != v && edit != v + 1) {
        lose(lostEdits, "record " + std::to_string(n) + " has edit " + std::to_string(edit) + ", posted " +
                            std::to_string(v));
      }
      const std::string memo = area->GetMemo(area->FindField("MEMO"));
      const std::string expected = "m" + std::to_string(n) + "." + std::to_string(edit);
      if (memo.substr(0, expected.size()) != expected) {
        lose(lostMemos, "record " + std::to_string(n) + " has the memo \"" + memo.substr(0, 20) + "\"");
      }
      v = edit;
    }
    area->SetOrder(1);
    std::uint32_t inOrder = 0;
    for (area->GoTop(); !area->Eof(); area->Skip(1)) ++inOrder;
    ASSERT_EQ(inOrder, count) << "round " << round;
  }
  EXPECT_GE(posted.size(), 10u);
  if (soak) {
    std::printf("soak: %d kills, %zu records at the end; posted records lost %d, posted edits lost %d, memos lost %d\n",
                rounds - 1, posted.size(), lostRecords, lostEdits, lostMemos);
  }
  EXPECT_EQ(lostRecords + lostEdits + lostMemos, 0);
}

}  // namespace
}  // namespace quillon::db
