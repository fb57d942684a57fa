// Rich text into a fax file: a ten-page letter read from RTF, laid out, every page drawn at
// 200 pixels an inch, converted and joined. The goal is one second for the ten pages on the
// development machine (two shared cores).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/best_times.h"
#include "richtext/fax_render.h"
#include "richtext/rtf_model.h"

namespace quillon {
namespace {

constexpr double kGoalSeconds = 1.0;

// About ten pages of letter text at 11 points, in two fonts, with a heading on each page.
std::string TenPages() {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Liberation Serif;}{\\f1 DejaVu Sans;}}\\paperw12240\\paperh15840"
                    "\\margl720\\margr720\\margt720\\margb720\n";
  for (int page = 1; page <= 10; ++page) {
    rtf += "\\pard\\qc" + std::string(page > 1 ? "\\pagebb" : "") + "\\f1\\fs32\\b Section " + std::to_string(page) +
           "\\b0\\par\n";
    for (int paragraph = 0; paragraph < 9; ++paragraph) {
      rtf += "\\pard\\qj\\sa120\\f0\\fs22 ";
      for (int sentence = 0; sentence < 3; ++sentence)
        rtf += "The shipment of {\\b invoice 4711} left the warehouse on Friday and should reach you before the "
               "end of the month, as agreed with {\\i your purchasing department}. ";
      rtf += "\\par\n";
    }
  }
  return rtf + "}";
}

QApplication& Application() {
  static int argc = 1;
  static char name[] = "richtext-bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

void BM_ReadRtf(benchmark::State& state) {
  const std::string rtf = TenPages();
  for (auto _ : state) benchmark::DoNotOptimize(rtf::Read(rtf));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rtf.size()));
}
BENCHMARK(BM_ReadRtf)->Unit(benchmark::kMillisecond);

void BM_RenderTenPages(benchmark::State& state) {
  Application();
  const std::string rtf = TenPages();
  const std::string out = (std::filesystem::temp_directory_path() / "quillon-bench-ten-pages.apf").string();
  int pages = 0;
  for (auto _ : state) pages = RenderRtfToFaxFile(rtf, out);
  std::filesystem::remove(out);
  state.counters["pages"] = pages;
}
BENCHMARK(BM_RenderTenPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintGoal(const bench::BestTimeReporter& best) {
  if (const auto seconds = best.Best("BM_RenderTenPages")) {
    std::printf("\nRendering ten RTF pages into a fax file: %.0f ms (goal %.0f ms, %s), %.0f ms a page\n",
                *seconds * 1000, kGoalSeconds * 1000, *seconds < kGoalSeconds ? "met" : "missed", *seconds * 100);
  }
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) { return quillon::bench::RunBenchmarks(argc, argv, quillon::PrintGoal); }
