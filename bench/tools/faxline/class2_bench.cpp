// Line time of a three-page fax at 14400 bit/s: from a scripted Class 2 and Class 2.0 program
// through a virtual modem to a remote terminal, against the same pages from one terminal to
// another (the reference: the shortest the line allows). The modem holds its T.30 while it
// waits for the program; "line_s" shows what that costs, "vs_terminals" as a ratio.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

#include "class2_program.h"
#include "tiff_pages.h"
#include "tools/faxline/class2_modem.h"
#include "tools/faxline/line_runner.h"
#include "tools/faxline/remote_terminal.h"

namespace quillon::faxline {
namespace {

namespace fs = std::filesystem;

double TerminalsLineSeconds(const fs::path& dir, const std::string& tiff) {
  Line line;
  bool done = false;
  TerminalOptions receiver;
  receiver.Number = "200";
  receiver.StoreDir = dir.string();
  TerminalOptions sender;
  sender.Number = "100";
  sender.SendFile = tiff;
  sender.CallNumber = "200";
  RemoteTerminal r(line, receiver, {});
  RemoteTerminal s(line, sender, [&](const CallOutcome&) { done = true; });
  while (!done && line.Samples() < SecondsToSamples(600)) line.Step();
  return static_cast<double>(line.Samples()) / kSampleRate;
}

void BM_Class2LineTime(benchmark::State& state) {
  const bool class20 = state.range(0) != 0;
  const fs::path dir = fs::temp_directory_path() / ("faxline-c2bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string tiff = (dir / "pages.tif").string();
  test::WriteFaxTiff(tiff, test::MakePages(3, 400), false);
  const auto pages = test::EncodePages(tiff);
  const double reference = TerminalsLineSeconds(dir, tiff);
  double seconds = 0;
  double pace = 0;
  int ok = 0;
  int runs = 0;
  for (auto _ : state) {
    Line line;
    LineRunner runner(line, 20);
    ModemOptions options;
    options.Link = (dir / "modem0").string();
    options.Number = "100";
    options.Classes = {"2", "2.0"};
    Class2Modem modem(line, options);
    runner.AddModem(modem);
    TerminalOptions remote;
    remote.Number = "200";
    remote.StoreDir = dir.string();
    bool reported = false;
    RemoteTerminal terminal(line, remote, [&](const CallOutcome& o) {
      reported = true;
      ok += o.Result == "ok" ? 1 : 0;
    });
    runner.SetDoneCheck([&] { return reported; });
    std::thread thread([&] { runner.Run(); });
    test::DteClient dte(options.Link);
    test::Class2Setup setup;
    setup.Class20 = class20;
    test::Class2Send(dte, setup, "200", pages);
    thread.join();
    seconds += static_cast<double>(line.Samples()) / kSampleRate;
    pace += runner.AchievedSpeed();
    ++runs;
  }
  state.counters["line_s"] = seconds / runs;
  state.counters["terminals_line_s"] = reference;
  state.counters["vs_terminals"] = seconds / runs / reference;
  state.counters["ok"] = static_cast<double>(ok) / runs;
  state.counters["x_real_time"] = pace / runs;
  fs::remove_all(dir);
}
BENCHMARK(BM_Class2LineTime)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillon::faxline
