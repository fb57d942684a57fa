// Whole-file conversion of a 1728 x 2200 uncompressed bilevel TIFF page into an APF file, set
// against libtiff's `tiffcp -c g3:1d` on the same page: both as whole processes (quillon-fax
// convert and tiffcp), and both in-process (our engine, and libtiff reading the page and
// writing it with Group 3 one-dimensional coding as tiffcp does). Also the conversion of a
// 100-page text file, in pages per second. Processes are timed by the clock on the wall, work
// in this process by the processor time it takes (reading and writing the files included), which
// other work on a busy machine disturbs less. At the end the run prints our speed as a multiple
// of libtiff's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/best_times.h"
#include "faxdoc/converter.h"
#include "faxdoc/converter_images.h"
#include "faxdoc/converter_tiff.h"
#include "faxdoc/converter_text.h"
#include "tests/faxdoc/test_pages.h"

extern char** environ;

namespace quillon {
namespace {

constexpr int kTextPages = 100;

struct Files {
  std::string dir;
  std::string tiff;
  std::string text;
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) ? pattern : "/tmp";
    tiff = dir + "/page.tif";
    text = dir + "/letter.txt";
    const MonoBitmap page = testpages::DenseText(1728, 2200);
    TIFF* tif = TIFFOpen(tiff.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.Width());
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.Height());
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
    for (int y = 0; y < page.Height(); ++y) TIFFWriteScanline(tif, const_cast<std::uint8_t*>(page.Row(y)), y, 0);
    TIFFClose(tif);
    std::ofstream out(text);
    for (int line = 0; line < kTextPages * 60; ++line) {
      out << "Line " << line << ": Fax pages are coded one scan line at a time, eighty characters.\r\n";
    }
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

// Runs a program and waits for it; false when it could not run or failed.
bool RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string QuillonFax() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillon-fax").string();
}

void BM_ConvertProcess(benchmark::State& state) {
  const Files& files = TheFiles();
  const std::string out = files.dir + "/process.APF";
  for (auto _ : state) {
    if (!RunProcess({QuillonFax(), "convert", files.tiff, "-o", out, "--type", "tiff"})) {
      state.SkipWithError("quillon-fax convert failed");
      break;
    }
  }
}

void BM_TiffcpProcess(benchmark::State& state) {
  const Files& files = TheFiles();
  const std::string out = files.dir + "/process_g3.tif";
  for (auto _ : state) {
    if (!RunProcess({"tiffcp", "-c", "g3:1d", files.tiff, out})) {
      state.SkipWithError("tiffcp failed (libtiff-tools installed?)");
      break;
    }
  }
}

void BM_ConvertInProcess(benchmark::State& state) {
  const Files& files = TheFiles();
  const std::string out = files.dir + "/inprocess.APF";
  for (auto _ : state) {
    TFaxConvertEngine engine(std::make_unique<TiffReader>());
    if (engine.ConvertToFile(files.tiff, out) != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
}

// What tiffcp does for this page: read each row, write it with Group 3 1D coding.
void BM_LibtiffInProcess(benchmark::State& state) {
  const Files& files = TheFiles();
  const std::string out = files.dir + "/inprocess_g3.tif";
  for (auto _ : state) {
    TIFF* in = TIFFOpen(files.tiff.c_str(), "r");
    TIFF* tif = TIFFOpen(out.c_str(), "w");
    std::uint32_t width = 0, height = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(in)));
    for (std::uint32_t y = 0; y < height; ++y) {
      TIFFReadScanline(in, row.data(), y, 0);
      TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    TIFFClose(in);
  }
}

void BM_ConvertText100Pages(benchmark::State& state) {
  const Files& files = TheFiles();
  const std::string out = files.dir + "/text.APF";
  for (auto _ : state) {
    auto reader = std::make_unique<TextReader>();
    TFaxConvertEngine engine(std::move(reader));
    if (engine.ConvertToFile(files.text, out) != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kTextPages), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ConvertProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertText100Pages)->Unit(benchmark::kMillisecond);

// Keeps the least time per conversion over the repetitions, the one least disturbed by other
// work on the machine, and sets ours against libtiff's.
void PrintRatios(const bench::BestTimeReporter& best) {
  std::printf("\n%-28s %10s %10s %8s\n", "1728 x 2200 TIFF page to fax", "ours ms", "libtiff ms", "ratio");
  const char* pairs[][3] = {{"whole processes", "BM_ConvertProcess", "BM_TiffcpProcess"},
                            {"in-process", "BM_ConvertInProcess", "BM_LibtiffInProcess"}};
  for (const auto& pair : pairs) {
    const auto ours = best.Best(pair[1]);
    const auto theirs = best.Best(pair[2]);
    if (!ours || !theirs) continue;
    std::printf("%-28s %10.2f %10.2f %7.2fx\n", pair[0], *ours * 1e3, *theirs * 1e3, *theirs / *ours);
  }
  if (const auto text = best.Best("BM_ConvertText100Pages")) {
    std::printf("text file of %d pages: %.0f pages per second\n", kTextPages, kTextPages / *text);
  }
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) { return quillon::bench::RunBenchmarks(argc, argv, quillon::PrintRatios); }
