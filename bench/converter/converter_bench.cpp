// Whole-file conversion of a 1728 x 2200 uncompressed bilevel TIFF page into an APF file, set
// against libtiff's `tiffcp -c g3:1d` on the same page: both as whole processes (quillon-fax
// convert and tiffcp), and both in-process (our engine, and libtiff reading the page and
// writing it with Group 3 one-dimensional coding as tiffcp does). Also the conversion of a
// 100-page text file, in pages per second, and of a 20-page text PDF at fine resolution set
// against Ghostscript's fax device (`gs -sDEVICE=tiffg3`, what other Linux fax tools use), in
// pages per second and processor time a page (ours draws pages on every core, in a program of
// its own; each is also run on one core, as on a busy machine), with how much of each one's
// pages OCR reads back. Processes are timed by the
// clock on the wall, work in this process by the processor time it takes (reading and writing the
// files included), which other work on a busy machine disturbs less. At the end the run prints our speed as a multiple
// of libtiff's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/best_times.h"
#include "faxdoc/converter.h"
#include "faxdoc/converter_images.h"
#include "faxdoc/converter_tiff.h"
#include "faxdoc/converter_text.h"
#include "faxdoc/t4_decoder.h"
#include "tests/faxdoc/pdf_fixture.h"
#include "tests/faxdoc/test_pages.h"

extern char** environ;

namespace quillon {
namespace {

constexpr int kTextPages = 100;
constexpr int kPdfPages = 20;

struct Files {
  std::string dir;
  std::string tiff;
  std::string text;
  std::string pdf;
  std::vector<std::string> pdfWords;  // in reading order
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
    pdf = dir + "/letter.pdf";
    const char* fonts[] = {"F1", "F2", "F3"};
    std::vector<testing::PdfPage> pages;
    int n = 0;
    for (int page = 0; page < kPdfPages; ++page) {
      testing::PdfPage p{595, 842, {}};
      for (int line = 0; line < 34; ++line, ++n) {
        const std::string text = testing::kSentences[n % std::size(testing::kSentences)];
        p.lines.push_back({fonts[line % 3], 10, text});
        for (const std::string& w : testing::Words(text)) pdfWords.push_back(w);
      }
      pages.push_back(p);
    }
    std::ofstream(pdf, std::ios::binary) << testing::MakePdf(pages);
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

// Runs a program and waits for it; false when it could not run or failed. `cpuSeconds` gains
// the processor time it took, its threads and the programs it waited for included.
bool RunProcess(const std::vector<std::string>& args, double* cpuSeconds = nullptr) {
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
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (cpuSeconds) {
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) *cpuSeconds += t.tv_sec + t.tv_usec * 1e-6;
  }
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

// Argument 1 runs the program on one core (taskset, from util-linux), as on a machine whose
// other cores are busy; 0 on every core.
std::vector<std::string> OnCores(const benchmark::State& state, std::vector<std::string> args) {
  if (state.range(0) == 1) args.insert(args.begin(), {"taskset", "-c", "0"});
  return args;
}

void BM_PdfProcess(benchmark::State& state) {
  const Files& files = TheFiles();
  const std::string out = files.dir + "/pdf.APF";
  double cpu = 0;
  for (auto _ : state) {
    if (!RunProcess(OnCores(state, {QuillonFax(), "convert", files.pdf, "-o", out, "--fine"}), &cpu)) {
      state.SkipWithError("quillon-fax convert failed");
      break;
    }
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPdfPages), benchmark::Counter::kIsRate);
  // Pages are drawn on every core: the processor time tells what a machine busy with other
  // work would see.
  state.counters["cpu ms/page"] = cpu * 1e3 / static_cast<double>(state.iterations() * kPdfPages);
}

std::vector<std::string> GhostscriptArguments(const std::string& pdf, const std::string& out) {
  return {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg3", "-r204x196", "-sOutputFile=" + out, pdf};
}

void BM_GhostscriptProcess(benchmark::State& state) {
  const Files& files = TheFiles();
  const std::string out = files.dir + "/pdf_gs.tif";
  double cpu = 0;
  for (auto _ : state) {
    if (!RunProcess(OnCores(state, GhostscriptArguments(files.pdf, out)), &cpu)) {
      state.SkipWithError("gs failed (ghostscript installed?)");
      break;
    }
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPdfPages), benchmark::Counter::kIsRate);
  state.counters["cpu ms/page"] = cpu * 1e3 / static_cast<double>(state.iterations() * kPdfPages);
}

BENCHMARK(BM_ConvertProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffcpProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertText100Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GhostscriptProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string Ocr(const std::string& image) {
  std::string text;
  if (std::FILE* pipe = ::popen(("tesseract " + image + " stdout 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

// The share of the expected words that OCR finds in the text, each word counted as often as it
// is expected.
double WordsFound(const std::vector<std::string>& expected, const std::string& text) {
  std::map<std::string, int> seen;
  for (const std::string& w : testing::Words(text)) ++seen[w];
  int found = 0;
  for (const std::string& w : expected) {
    if (seen[w] > 0) {
      --seen[w];
      ++found;
    }
  }
  return expected.empty() ? 0 : static_cast<double>(found) / static_cast<double>(expected.size());
}

// OCR of the first two pages of each one's output, as a fax machine would print them.
void PrintOcr() {
  const Files& files = TheFiles();
  const auto twoPages = static_cast<std::ptrdiff_t>(files.pdfWords.size() / kPdfPages * 2);
  const std::vector<std::string> expected(files.pdfWords.begin(), files.pdfWords.begin() + twoPages);
  std::string ours;
  const std::string apf = files.dir + "/ocr.APF";
  if (RunProcess({QuillonFax(), "convert", files.pdf, "-o", apf, "--fine"})) {
    ApfReader reader;
    if (reader.Open(apf) == 0) {
      for (unsigned page = 1; page <= 2; ++page) {
        TPageHeaderRec header;
        if (reader.FindPage(page, header) != 0) break;
        BitmapLineSink sink(header.Width(), T4Decoder::kMaxLines);
        PageDecodeResult result;
        DecodeApfPage(reader, header, sink, result);
        const MonoBitmap bitmap = sink.Take();
        const std::string pbm = files.dir + "/ocr" + std::to_string(page) + ".pbm";
        std::ofstream out(pbm, std::ios::binary);
        out << "P4\n" << bitmap.Width() << " " << bitmap.Height() << "\n";
        for (int y = 0; y < bitmap.Height(); ++y) {
          out.write(reinterpret_cast<const char*>(bitmap.Row(y)), bitmap.Width() / 8);
        }
        out.close();
        ours += Ocr(pbm);
      }
    }
  }
  std::vector<std::string> gs = GhostscriptArguments(files.pdf, files.dir + "/ocr_gs.tif");
  gs.insert(gs.begin() + 1, {"-dFirstPage=1", "-dLastPage=2"});
  const std::string theirs = RunProcess(gs) ? Ocr(files.dir + "/ocr_gs.tif") : std::string();
  std::printf("OCR of pages 1-2 (%zu words): ours %.1f %%, Ghostscript's %.1f %%\n", expected.size(),
              100 * WordsFound(expected, ours), 100 * WordsFound(expected, theirs));
}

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
  bool pdfRan = false;
  for (const char* cores : {"0", "1"}) {
    const auto pdf = best.Best(std::string("BM_PdfProcess/") + cores);
    const auto gs = best.Best(std::string("BM_GhostscriptProcess/") + cores);
    if (!pdf || !gs) continue;
    std::printf("%d-page text PDF, fine, %s: ours %.1f pages/s, Ghostscript tiffg3 %.1f pages/s, %.2fx\n", kPdfPages,
                cores[0] == '1' ? "one core" : "every core", kPdfPages / *pdf, kPdfPages / *gs, *gs / *pdf);
    pdfRan = true;
  }
  if (pdfRan) PrintOcr();
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) { return quillon::bench::RunBenchmarks(argc, argv, quillon::PrintRatios); }
