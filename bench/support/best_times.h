// The fastest repetition of each benchmark, for the comparisons a benchmark program prints after
// Google Benchmark's own table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillon::bench {

class BestTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
      // Wall time for benchmarks that ask for it (whole processes), processor time otherwise.
      const double seconds = run.run_name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
      const double perIteration = seconds / static_cast<double>(run.iterations);
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      auto [it, added] = best_.emplace(name, perIteration);
      if (!added) it->second = std::min(it->second, perIteration);
    }
  }

  // Seconds per iteration of the fastest repetition of "BM_Name" or "BM_Name/arg".
  std::optional<double> Best(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? std::nullopt : std::optional<double>(it->second);
  }

 private:
  std::map<std::string, double> best_;
};

// Runs the benchmarks, five repetitions unless the command line names a number, then prints
// the program's own comparison from the fastest repetitions.
inline int RunBenchmarks(int argc, char** argv, const std::function<void(const BestTimeReporter&)>& compare) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  const bool given = std::any_of(argv + 1, argv + argc, [](const char* arg) {
    return std::strncmp(arg, "--benchmark_repetitions", 23) == 0;
  });
  if (!given) args.push_back(repetitions.data());
  argc = static_cast<int>(args.size());
  benchmark::Initialize(&argc, args.data());
  BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  compare(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace quillon::bench
