// Two virtual Class 1 modems on pseudo-terminals, paced at a given number of times real time,
// with a scripted program on each: one sends 12 kB of V.17 data at 14400 bit/s, the other
// receives it. "intact" is 1 when every byte arrived, "x_real_time" the pace achieved. This
// is the path the end-to-end tests of the fax engine take; the highest pace with intact=1 is
// the fastest they can ask for on this machine.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

#include "dte_client.h"
#include "tools/faxline/class1_modem.h"
#include "tools/faxline/line_runner.h"

namespace quillon::faxline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each step of the two programs' dialogue; false at the first that goes wrong.
bool Transfer(const fs::path& dir, const std::vector<std::uint8_t>& payload) {
  test::DteClient a((dir / "modem0").string());
  test::DteClient b((dir / "modem1").string());
  if (a.Ask("ATE0") != "OK" || b.Ask("ATE0") != "OK" || a.Ask("AT+FCLASS=1") != "OK" ||
      b.Ask("AT+FCLASS=1") != "OK") {
    return false;
  }
  a.Send("ATD101\r");
  if (b.ReadLine(10s) != "RING" || b.Ask("ATA", 10s) != "CONNECT") return false;
  const std::vector<std::uint8_t> frame = {0xFF, 0x13, 0x80, 0x00, 0x10, 0x03};
  if (!b.WriteAll(frame, 5s) || a.ReadLine(10s) != "CONNECT" || !a.ReadData(10s) ||
      a.ReadLine(5s) != "OK" || b.ReadLine(5s) != "OK") {
    return false;
  }
  const std::vector<std::uint8_t> stuffed = test::StuffDle(payload);
  // 145: V.17 at 14400 bit/s with the long training.
  b.Send("AT+FRM=145\r");
  if (a.Ask("AT+FTM=145") != "CONNECT" || b.ReadLine(10s) != "CONNECT") return false;
  if (!a.WriteAll(stuffed, 60s) || a.ReadLine(60s) != "OK") return false;
  auto got = b.ReadData(10s);
  return got && std::search(got->begin(), got->end(), payload.begin(), payload.end()) != got->end();
}

void BM_ModemPairTransfer(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("faxline-mbench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 random(3);
  std::vector<std::uint8_t> payload(12000);
  for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
  int intact = 0;
  int runs = 0;
  double achieved = 0;
  for (auto _ : state) {
    Line line;
    LineRunner runner(line, speed);
    Class1Modem m0(line, {(dir / "modem0").string(), "100"});
    Class1Modem m1(line, {(dir / "modem1").string(), "101"});
    runner.AddModem(m0);
    runner.AddModem(m1);
    std::thread thread([&] { runner.Run(); });
    const bool ok = Transfer(dir, payload);
    runner.Stop();
    thread.join();
    intact += ok ? 1 : 0;
    ++runs;
    achieved += runner.AchievedSpeed();
  }
  state.counters["intact"] = static_cast<double>(intact) / runs;
  state.counters["x_real_time"] = achieved / runs;
  fs::remove_all(dir);
}
BENCHMARK(BM_ModemPairTransfer)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillon::faxline
BENCHMARK_MAIN();
