// The line time of a three-page fax at 14400 bit/s sent by Quillon to a fax terminal, against
// the same pages between two terminals, and the processor time Quillon spends per second of
// line time; and the same fax sent through a Class 2 and a Class 2.0 modem, against Class 1.
// Quillon's call runs at real-time speed against the simulated line in a process of its own,
// so that only Quillon's own work is counted.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "comm/com_port.h"
#include "errors/messages.h"
#include "fax/fax_components.h"
#include "faxdoc/apf_file.h"
#include "platform/message_loop.h"
#include "tests/tools/faxline/tiff_pages.h"
#include "tools/faxline/line.h"
#include "tools/faxline/remote_terminal.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
// Rows per generated page, passed to both MakePages calls so that the Quillon runs and the
// terminal-to-terminal reference send pages of the same size.
constexpr int kPageHeight = 1100;  // an A4 page at normal resolution

// Filled in by the benchmark bodies and read by main after every benchmark has run; each stays
// empty when its run failed or was filtered out, so main prints only comparisons that have both
// sides.
std::optional<double> gQuillon;
std::optional<double> gClass2;
std::optional<double> gClass20;
std::optional<double> gTerminals;
// Set only by the Class 1 run, in milliseconds of processor time per second of line time.
std::optional<double> gCpuPerSecond;

// Temporary directory made for one iteration and removed with everything in it when the iteration
// ends.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the XXXXXX in place in the string's own buffer, which is why pattern itself
    // becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-fax-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~Folder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // Joins with a slash, so dir / "" gives the directory with a trailing slash, the form used for
  // the store directories.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Hands one generated page to WriteApfPage a row at a time.
class PageSource : public LineSource {
 public:
  explicit PageSource(const faxline::test::Page& page) : page_(page) {}
  const std::uint8_t* NextLine() override {
    if (y_ >= page_.Height) return nullptr;
    // Rows are packed one bit per pixel, so row y starts y * Width / 8 bytes in; for a width of
    // 1728 that is 216 bytes a row, and row 3 starts at byte 648. The nullptr after the last row
    // ends the page.
    return page_.Bits.data() + static_cast<std::size_t>(y_++) * static_cast<std::size_t>(page_.Width / 8);
  }
  int LineWidth() const override { return page_.Width; }

 private:
  // A reference, so the page must outlive the source; in the loop below it is an element of pages,
  // which does.
  const faxline::test::Page& page_;
  int y_ = 0;
};

// User plus system time of this process only; the forked line program runs in its own process and
// is not counted.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Quillon sends the pages through a modem of the class given to the line's terminal.
void BM_QuillonToTerminal(benchmark::State& state, TFaxClass faxClass) {
  // Any class other than Class 2 and Class 2.0 is sent to the line as "1".
  const char* modemClass = faxClass == fcClass2 ? "2" : faxClass == fcClass2_0 ? "2.0" : "1";
  for (auto _ : state) {
    Folder dir;
    const auto pages = faxline::test::MakePages(3, kPageHeight);
    {
      // The writer lives in its own block so the file is closed before TSendFax is given it.
      TApfWriter writer;
      writer.Create(dir / "out.APF");
      for (const auto& page : pages) {
        PageSource source(page);
        WriteApfPage(writer, source, false);
      }
      writer.Close("BENCH");
    }
    // The line program creates this device path for its modem; the loop below polls for it before
    // the port is opened.
    const std::string link = dir / "ttyFAX0";
    const pid_t line = fork();
    if (line == 0) {
      ::execl(FAXLINE_PROGRAM, FAXLINE_PROGRAM, "--modem", link.c_str(), "--number", "100", "--class", modemClass,
              "--terminal", "200",
              "--catch-all", "--store", (dir / "").c_str(), "--speed", "1", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit leaves the child without running the parent's exit
      // handlers or flushing its buffers.
      _exit(127);
    }
    // Waits at most ten seconds; if the link never appears the fax goes ahead and fails, and the
    // iteration is skipped below.
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(link) && Clock::now() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    MessageLoop loop;
    TComPort port;
    port.SetDevicePath(link);
    TSendFax fax;
    fax.SetComPort(&port);
    fax.SetFaxClass(faxClass);
    fax.SetDesiredBPS(14400);
    fax.SetStationID("BENCH");
    fax.SetPhoneNumber("200");
    fax.SetFaxFile(dir / "out.APF");
    if (std::getenv("QUILLON_FAX_TRACE")) {
      fax.SetStateTrace([](const std::string& text) { std::fprintf(stderr, "  %s\n", text.c_str()); });
    }
    // Timing starts at the first fpDialing status, so setup before dialling counts neither as line
    // time nor as processor time.
    std::optional<Clock::time_point> dialled;
    double cpuAtDial = 0;
    bool finished = false;
    int result = 0;
    fax.OnFaxStatus = [&](TCustomAbstractFax& f, bool, bool) {
      // Status events keep coming; the dialled check keeps the first one only.
      if (!dialled && f.FaxProgress() == fpDialing) {
        dialled = Clock::now();
        cpuAtDial = CpuSeconds();
      }
    };
    fax.OnFaxFinish = [&](TCustomAbstractFax&, int code) {
      finished = true;
      result = code;
    };
    fax.StartTransmit();
    // A fax that has not ended long after its pages would have is not going to.
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (!finished && Clock::now() < deadline) loop.WaitAndProcess(Clock::now() + std::chrono::milliseconds(100));
    if (!finished) {
      // After cancelling, the loop still runs until OnFaxFinish fires, so the callbacks that
      // capture these locals by reference are done before they go out of scope.
      fax.CancelFax();
      while (!finished) loop.WaitAndProcess(Clock::now() + std::chrono::milliseconds(100));
      result = ecFaxSessionError;
    }
    // Without a dial time there is nothing to measure; the line process is still killed and reaped
    // so that it is not left behind.
    if (!dialled) {
      ::kill(line, SIGTERM);
      ::waitpid(line, nullptr, 0);
      state.SkipWithError("the fax failed before dialling");
      continue;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - *dialled).count();
    const double cpu = CpuSeconds() - cpuAtDial;
    port.SetOpen(false);
    ::kill(line, SIGTERM);
    ::waitpid(line, nullptr, 0);
    // A failed fax still reports its time and counters, but the continue below leaves the globals
    // unset, so main prints no ratio built on it.
    if (result != 0) state.SkipWithError(("the fax failed: " + std::to_string(result) + " " + ErrorMsg(result)).c_str());
    state.SetIterationTime(seconds);
    state.counters["line_s"] = seconds;
    // For example 0.5 s of processor time over 50 s of line time gives 10 ms per line second.
    state.counters["cpu_ms_per_line_s"] = cpu * 1000 / seconds;
    if (result != 0) continue;
    if (faxClass == fcClass2) {
      gClass2 = seconds;
    } else if (faxClass == fcClass2_0) {
      gClass20 = seconds;
    } else {
      gQuillon = seconds;
      gCpuPerSecond = cpu * 1000 / seconds;
    }
  }
}
// One iteration, timed by the line seconds passed to SetIterationTime rather than by the wall
// clock around the loop.
BENCHMARK_CAPTURE(BM_QuillonToTerminal, Class1, fcClass1)
    ->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_QuillonToTerminal, Class2, fcClass2)
    ->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_QuillonToTerminal, Class20, fcClass2_0)
    ->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

// The reference: two simulated terminals on a Line stepped as fast as the machine allows, timed in
// line samples rather than by a clock.
void BM_TerminalToTerminal(benchmark::State& state) {
  for (auto _ : state) {
    Folder dir;
    faxline::test::WriteFaxTiff(dir / "out.tif", faxline::test::MakePages(3, kPageHeight), false);
    faxline::Line line;
    int reported = 0;
    auto count = [&](const faxline::CallOutcome&) { ++reported; };
    faxline::TerminalOptions receiver;
    receiver.Number = "100";
    receiver.StoreDir = dir / "";
    faxline::TerminalOptions sender;
    sender.Number = "200";
    sender.SendFile = dir / "out.tif";
    sender.CallNumber = "100";
    faxline::RemoteTerminal a(line, receiver, count);
    faxline::RemoteTerminal b(line, sender, count);
    while (reported < 2 && line.Samples() < faxline::SecondsToSamples(600)) line.Step();
    const double seconds = static_cast<double>(line.Samples()) / faxline::kSampleRate;
    state.SetIterationTime(seconds);
    state.counters["line_s"] = seconds;
    gTerminals = seconds;
  }
}
BENCHMARK(BM_TerminalToTerminal)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  using namespace quillon;
  // Each comparison is printed only when both of its runs succeeded; a ratio of 1.05 means the
  // first is 5 % slower than the second.
  if (gQuillon && gTerminals) {
    std::printf("line time, Quillon to a terminal / terminal to terminal: %.2f s / %.2f s = %.3f (goal <= 1.05)\n",
                *gQuillon, *gTerminals, *gQuillon / *gTerminals);
  }
  if (gQuillon && gClass2) {
    std::printf("line time, Class 2 / Class 1: %.2f s / %.2f s = %.3f (goal <= 1.05)\n", *gClass2, *gQuillon,
                *gClass2 / *gQuillon);
  }
  if (gQuillon && gClass20) {
    std::printf("line time, Class 2.0 / Class 1: %.2f s / %.2f s = %.3f (goal <= 1.05)\n", *gClass20, *gQuillon,
                *gClass20 / *gQuillon);
  }
  if (gCpuPerSecond) std::printf("Quillon's processor time per second of line time: %.2f ms (goal < 10 ms)\n", *gCpuPerSecond);
  benchmark::Shutdown();
  return 0;
}
