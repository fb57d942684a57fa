// The dispatcher on a real terminal device: bytes per second from the far end of a
// pseudo-terminal through the receive ring to a trigger handler, and the CPU time an open but
// quiet port costs per second of wall time.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "comm/dispatcher.h"

namespace quillon {
namespace {

// Owns the master side of a pseudo-terminal; the slave path is filled in only when opening,
// granting and unlocking all succeed, and stays empty otherwise.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
};

// Bytes taken by the handler; the receive loop spins on it while the handler adds to it, so it is
// atomic.
std::atomic<std::size_t> g_taken{0};

// Ignores every message but the avail trigger, takes the port from the high 16 bits of lParam, and
// reads at most `count` bytes, stopping early once GetChar returns nonzero.
void TakeAll(WindowHandle, std::uint16_t msg, std::uint16_t count, std::int32_t lParam) {
  if (msg != MsgTriggerAvail) return;
  const int port = lParam >> 16;
  std::uint8_t c;
  std::size_t n = 0;
  while (n < count && GetChar(port, c) == 0) ++n;
  g_taken += n;
}

// User plus system time of the whole process, so the dispatcher's own threads count too; for
// example 1 s 200000 µs user and 0 s 300000 µs system give 1.5.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class PortOnPty {
 public:
  PortOnPty() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
    // literal.
    char dir[] = "/tmp/quillon-bench-XXXXXX";
    if (::mkdtemp(dir)) lockDir_ = dir;
    SetLockDirectory(lockDir_);
    InstallDeviceLayer(SerialDeviceLayer());
    // The benchmarks treat a port_ of 0 or below as no port.
    OpenPort(port_, 0, pty_.slave, -1, 8192, 8192, 1, 8, 0, 115200);
  }
  ~PortOnPty() {
    ClosePort(port_);
    ::rmdir(lockDir_.c_str());
  }
  int Port() const { return port_; }
  int Master() const { return pty_.master; }

 private:
  // Declared before port_ and the lock directory so the slave path exists when OpenPort runs, and
  // the master stays open until ClosePort in the destructor has finished.
  Pty pty_;
  std::string lockDir_;
  int port_ = 0;
};

void BM_ReceiveThroughDispatcher(benchmark::State& state) {
  PortOnPty line;
  if (line.Port() <= 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // The trigger length is set before the handler is added.
  SetAvailTriggerLength(line.Port(), 1);
  AddTriggerHandler(line.Port(), 0, TakeAll, true);
  const std::string block(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    g_taken = 0;
    std::size_t written = 0;
    // A write into the pseudo-terminal can be partial or fail when its buffer is full, so the loop
    // resumes from `written` until the whole block has gone in.
    while (written < block.size()) {
      const ssize_t n = ::write(line.Master(), block.data() + written, block.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    while (g_taken < block.size()) std::this_thread::yield();
  }
  // Bytes per iteration are the argument, 1 << 20; ten iterations report 10,485,760 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReceiveThroughDispatcher)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SendThroughDispatcher(benchmark::State& state) {
  PortOnPty line;
  if (line.Port() <= 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // 1 MiB is exactly 256 chunks of 4096, so `sent` ends equal to `total`, the count the reader
  // waits for.
  const std::size_t total = static_cast<std::size_t>(state.range(0));
  const std::string chunk(4096, 'y');
  std::vector<char> sink(65536);
  for (auto _ : state) {
    std::atomic<bool> done{false};
    // The reader drains the master so the port's output buffer keeps emptying; without it the send
    // loop would stall once the buffer filled.
    std::thread reader([&] {
      std::size_t got = 0;
      while (got < total) {
        const ssize_t n = ::read(line.Master(), sink.data(), sink.size());
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      done = true;
    });
    std::size_t sent = 0;
    while (sent < total) {
      // A block is queued only when all 4096 bytes fit; otherwise the loop sleeps 200 µs and asks
      // again.
      if (OutBuffFree(line.Port()) >= static_cast<int>(chunk.size())) {
        PutBlock(line.Port(), chunk.data(), static_cast<int>(chunk.size()));
        sent += chunk.size();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    reader.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SendThroughDispatcher)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// One second of an open port with nothing arriving; the counter is the CPU time it took.
void BM_IdlePortCpu(benchmark::State& state) {
  PortOnPty line;
  if (line.Port() <= 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const int timer = AddTimerTrigger(line.Port());
  double cpu = 0;
  for (auto _ : state) {
    // Re-armed at the start of every iteration, outside the measured interval.
    SetTimerTrigger(line.Port(), timer, 1000, true);  // armed but far off, as in a quiet session
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu += CpuSeconds() - before;
  }
  // Average CPU per one-second sleep; 6 ms of CPU over the 3 iterations gives 2.
  state.counters["cpu_ms_per_s"] = benchmark::Counter(cpu * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdlePortCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
