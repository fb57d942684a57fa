// How many times faster than real time the line carries a fax call, with the modems and the
// T.30 terminals at both ends doing all their work. The counter "x_real_time" is seconds of
// line time per second of wall time; the line is usable for a call at any pacing below it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "tiff_pages.h"
#include "tools/faxline/line.h"
#include "tools/faxline/remote_terminal.h"

namespace quillon::faxline {
namespace {

namespace fs = std::filesystem;

void BM_FaxCall(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const bool noisy = state.range(1) != 0;
  const fs::path dir = fs::temp_directory_path() / ("faxline-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "send.tif").string();
  test::WriteFaxTiff(file, test::MakePages(2, 1000), true);

  double lineSeconds = 0;
  int failed = 0;
  for (auto _ : state) {
    LineOptions lineOptions;
    if (noisy) lineOptions.NoiseDbm0 = -50;
    Line line(lineOptions);
    int outcomes = 0;
    bool ok = true;
    auto count = [&](const CallOutcome& o) {
      ++outcomes;
      ok = ok && o.Result == "ok";
    };
    TerminalOptions sender;
    sender.Number = "100";
    sender.SendFile = file;
    sender.CallNumber = "200";
    sender.MaxRate = rate;
    TerminalOptions receiver;
    receiver.Number = "200";
    receiver.StoreDir = dir.string();
    RemoteTerminal a(line, sender, count);
    RemoteTerminal b(line, receiver, count);
    while (outcomes < 2 && line.Samples() < SecondsToSamples(600)) line.Step();
    lineSeconds += static_cast<double>(line.Samples()) / kSampleRate;
    if (!ok) ++failed;
    state.PauseTiming();
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename() != "send.tif") fs::remove(entry.path());
    }
    state.ResumeTiming();
  }
  state.counters["x_real_time"] = benchmark::Counter(lineSeconds, benchmark::Counter::kIsRate);
  state.counters["failed_calls"] = failed;
  fs::remove_all(dir);
}
BENCHMARK(BM_FaxCall)
    ->Args({14400, 0})
    ->Args({9600, 0})
    ->Args({4800, 0})
    ->Args({14400, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillon::faxline
