// A fax table of 100,000 records: appending with the index kept up to date (every record
// synced to the disk before the call returns), opening and reading the first 40 rows in index
// order, rebuilding the index, and packing after half the records are deleted. The append
// rate is compared with python3-dbf appending the same records (which does not sync).
//
// The tables go to $QUILLON_BENCH_DIR (default /var/tmp); the same steps also run in /dev/shm,
// where a sync costs nothing, to show the engine's own cost apart from the disk's.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "db/table.h"
#include "db/xbase.h"

namespace quillon::db {
namespace {

// Also sets the pack check (50,000 left) and the record count in the Python script.
constexpr int kRecords = 100000;

// Wipes and recreates the folder each time; the trailing slash matters because FaxTable joins it
// directly to the table name.
std::string Folder(const std::string& base, const char* name) {
  const std::string folder = base + "/quillon-bench-" + name + "/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// An empty QUILLON_BENCH_DIR counts as unset.
std::string DiskBase() {
  const char* env = std::getenv("QUILLON_BENCH_DIR");
  return env && *env ? env : "/var/tmp";
}

// Filled by Append under "disk" and "shm" and read by Python3DbfAppend, which main registers after
// them, so in an unfiltered run the rates exist by then.
std::map<std::string, double>& AppendRates() {
  static std::map<std::string, double> rates;
  return rates;
}

// Members are built in declaration order: env and table take engine, and source takes the table,
// so engine must come first.
struct FaxTable {
  XbEngine engine;
  TXBaseEnv env{engine};
  TTable table{engine};
  TDataSource source{&table};
  TXBase xbase;

  // Only names the table; Create or table.Open must follow before use.
  explicit FaxTable(const std::string& folder) {
    env.SetDeleted(true);
    xbase.SetDataSource(&source);
    table.DatabaseName = folder;
    table.TableName = "QLN.DBF";
    table.Exclusive = true;
    table.IndexName = "DATESENT";
  }

  void Create() {
    xbase.CreateNew(table.DatabaseName + table.TableName, IndexDriver::kCdx, 11);
    for (auto [name, type, width] : {std::tuple{"SUBJECT", 'C', 50},
                                     {"SENT", 'L', 1},
                                     {"DATESENT", 'D', 8},
                                     {"TIMESENT", 'C', 5},
                                     {"RECIPIENT", 'C', 35},
                                     {"PHONE", 'C', 25},
                                     {"PAGES", 'N', 2},
                                     {"LASTRESULT", 'C', 100},
                                     {"RTFCOVER", 'M', 10},
                                     {"RTFDOC", 'M', 10}}) {
      xbase.CreateField(name, type, 0, width);
    }
    xbase.CreateExec();
    table.Open();
    // Index key is DTOS(DATESENT) followed by TIMESENT: i = 1 gives "20210202" plus "01:01", so
    // records sort by date, then by the time text.
    xbase.IndexTag("", "DATESENT", ".not. deleted()", true, 0, "DTOS(DATESENT)+TIMESENT");
    xbase.Query(".not. deleted()");
  }

  // Every value comes from i: i = 7 gives "Subject 7", SENT false, 2022-08-08, "07:07", "555-0007"
  // and 7 pages; days stop at 28 so every month is valid, and the memo fields stay empty.
  void Add(int i) {
    char text[64];
    table.Append();
    std::snprintf(text, sizeof text, "Subject %d", i);
    table.FieldByName("SUBJECT").SetAsString(text);
    table.FieldByName("SENT").SetAsBoolean(i % 2 == 0);
    table.FieldByName("DATESENT").SetAsDate(DaysFromYmd({2020 + i % 5, 1 + i % 12, 1 + i % 28}));
    std::snprintf(text, sizeof text, "%02d:%02d", i % 24, i % 60);
    table.FieldByName("TIMESENT").SetAsString(text);
    std::snprintf(text, sizeof text, "Recipient %d", i);
    table.FieldByName("RECIPIENT").SetAsString(text);
    std::snprintf(text, sizeof text, "555-%04d", i % 10000);
    table.FieldByName("PHONE").SetAsString(text);
    table.FieldByName("PAGES").SetAsInteger(i % 99);
    table.FieldByName("LASTRESULT").SetAsString("Fax sent successfully");
    table.Post();
  }
};

// Table creation is outside the measured span; only the 100,000 Add calls are timed, by hand.
void Append(benchmark::State& state, const std::string& base, const char* name) {
  for (auto _ : state) {
    FaxTable fax(Folder(base, name));
    fax.Create();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) fax.Add(i);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    AppendRates()[name] = kRecords / seconds;
    state.counters["records_per_s"] = kRecords / seconds;
  }
}

// Reuses the folder Append filled, without wiping it; 40 rows of 10 fields must give 400 texts, or
// the run is marked failed.
void OpenFirst40(benchmark::State& state, const std::string& base, const char* name) {
  const std::string folder = base + "/quillon-bench-" + name + "/";
  for (auto _ : state) {
    FaxTable fax(folder);
    fax.table.Open();
    fax.xbase.Query(".not. deleted()");
    std::size_t shown = 0;
    for (std::uint32_t recno : fax.table.RecordsInOrder(0, 40)) shown += fax.table.RowTexts(recno).size();
    benchmark::DoNotOptimize(shown);
    if (shown != 40 * 10) state.SkipWithError("rows missing");
  }
}

// The table is opened once; each iteration rebuilds the tag over all records.
void Rebuild(benchmark::State& state, const std::string& base, const char* name) {
  const std::string folder = base + "/quillon-bench-" + name + "/";
  FaxTable fax(folder);
  fax.table.Open();
  for (auto _ : state) fax.xbase.IndexTag("", "DATESENT", ".not. deleted()", true, 0, "DTOS(DATESENT)+TIMESENT");
}

// Deleting odd records 1, 3, …, 99,999 (50,000 of them) is untimed; only Pack is measured, and it
// must leave 50,000.
void PackHalf(benchmark::State& state, const std::string& base, const char* name) {
  const std::string folder = base + "/quillon-bench-" + name + "/";
  for (auto _ : state) {
    state.PauseTiming();
    FaxTable fax(folder);
    fax.table.Open();
    fax.xbase.SetOrder(0);
    for (std::uint32_t r = 1; r <= std::uint32_t(kRecords); r += 2) {
      fax.table.Area().Go(r);
      fax.table.Area().Delete();
    }
    state.ResumeTiming();
    fax.xbase.Pack();
    if (fax.xbase.RecCount() != std::uint32_t(kRecords / 2)) state.SkipWithError("pack lost records");
  }
}

// Appends the same field values as FaxTable::Add, with empty memos, in a separate Python process.
void Python3DbfAppend(benchmark::State& state) {
  const std::string folder = Folder(DiskBase(), "python");
  const std::string script = folder + "append.py";
  std::ofstream(script)
      << "import dbf, datetime\n"
         "t = dbf.Table('"
      << folder
      << "QLN.DBF', 'SUBJECT C(50); SENT L; DATESENT D; TIMESENT C(5); "
         "RECIPIENT C(35); PHONE C(25); PAGES N(2,0); LASTRESULT C(100); RTFCOVER M; RTFDOC M', "
         "dbf_type='fp', codepage='cp1252')\n"
         "t.open(dbf.READ_WRITE)\n"
         "for i in range("
      << kRecords
      << "):\n"
         "    t.append(('Subject %d' % i, i % 2 == 0, datetime.date(2020 + i % 5, 1 + i % 12, 1 + i % 28), "
         "'%02d:%02d' % (i % 24, i % 60), 'Recipient %d' % i, '555-%04d' % (i % 10000), i % 99, "
         "'Fax sent successfully', '', ''))\n"
         "t.close()\n";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(("/usr/bin/python3 " + script).c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError("python3-dbf failed");
      return;
    }
    state.SetIterationTime(seconds);
    const double rate = kRecords / seconds;
    state.counters["records_per_s"] = rate;
    for (const auto& [name, ours] : AppendRates()) {
      // Above 1 means quillon appends faster than python3-dbf.
      state.counters[std::string("ratio_") + name] = ours / rate;
      std::printf("append rate, quillon (%s) / python3-dbf: %.2f\n", name.c_str(), ours / rate);
    }
  }
}

// Registration order matters: Append creates the table the next three read, and PackHalf, which
// halves it, comes last; it runs once for that reason.
void Register(const std::string& base, const char* name) {
  const std::string tag = std::string("/") + name;
  benchmark::RegisterBenchmark(("Append100k" + tag).c_str(), Append, base, name)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark(("OpenAndFirst40Rows" + tag).c_str(), OpenFirst40, base, name)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("IndexRebuild100k" + tag).c_str(), Rebuild, base, name)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("PackHalfOf100k" + tag).c_str(), PackHalf, base, name)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace quillon::db

int main(int argc, char** argv) {
  using namespace quillon::db;
  Register(DiskBase(), "disk");
  // The shared-memory runs are registered only where /dev/shm exists.
  if (std::filesystem::is_directory("/dev/shm")) Register("/dev/shm", "shm");
  benchmark::RegisterBenchmark("Python3DbfAppend100k/disk", Python3DbfAppend)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Keeps a failed removal from throwing at exit.
  std::error_code ignored;
  // Tries every name in both places; remove_all on a path that does not exist removes nothing and
  // is not an error.
  for (const std::string& base : {DiskBase(), std::string("/dev/shm")}) {
    for (const char* name : {"disk", "shm", "python"})
      std::filesystem::remove_all(base + "/quillon-bench-" + name, ignored);
  }
  return 0;
}
