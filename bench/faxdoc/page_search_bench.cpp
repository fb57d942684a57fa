// Going through the pages of a large fax file, as "quillon-fax info" and "export" do: one reader
// that walks on from the page it found last, set against opening the file and walking from the
// first page for every page, on 2000 pages; and the walk through the most pages a file can hold.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/best_times.h"
#include "faxdoc/apf_file.h"

namespace quillon {
namespace {

struct Files {
  std::string dir;
  std::string few;   // 2000 pages
  std::string most;  // 65535 pages
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? pattern : "/tmp";
    few = dir + "/few.APF";
    most = dir + "/most.APF";
    Write(few, 2000);
    Write(most, kApfMaxPages);
  }
  ~Files() { std::filesystem::remove_all(dir); }
  static void Write(const std::string& path, unsigned pages) {
    TApfWriter writer;
    writer.Create(path);
    writer.SetPageFormat(true, false);
    for (unsigned page = 0; page < pages; ++page) writer.EndPage();
    writer.Close("BENCH");
  }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

void WalkOnce(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    ApfReader reader;
    reader.Open(path);
    TPageHeaderRec header;
    for (unsigned page = 1; page <= reader.Header().PageCount; ++page) {
      if (reader.FindPage(page, header) != 0) state.SkipWithError("page search failed");
    }
  }
}

void BM_WalkOnce2000(benchmark::State& state) { WalkOnce(state, TheFiles().few); }
void BM_WalkOnce65535(benchmark::State& state) { WalkOnce(state, TheFiles().most); }

// Every page searched from the start by a reader of its own.
void BM_WalkFromStart2000(benchmark::State& state) {
  for (auto _ : state) {
    for (unsigned page = 1; page <= 2000; ++page) {
      ApfReader reader;
      reader.Open(TheFiles().few);
      TPageHeaderRec header;
      if (reader.FindPage(page, header) != 0) state.SkipWithError("page search failed");
    }
  }
}

BENCHMARK(BM_WalkOnce2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFromStart2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkOnce65535)->Unit(benchmark::kMillisecond);

void PrintRatios(const bench::BestTimeReporter& best) {
  const auto once = best.Best("BM_WalkOnce2000");
  const auto fromStart = best.Best("BM_WalkFromStart2000");
  if (once && fromStart) {
    std::printf("\n2000 pages: walking once %.2f ms, from the start for every page %.0f ms, %.0fx\n", *once * 1e3,
                *fromStart * 1e3, *fromStart / *once);
  }
  if (const auto most = best.Best("BM_WalkOnce65535")) {
    std::printf("65535 pages walked once: %.0f ms\n", *most * 1e3);
  }
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) { return quillon::bench::RunBenchmarks(argc, argv, quillon::PrintRatios); }
