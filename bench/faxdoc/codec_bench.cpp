// Our T.4 coders and decoders against libtiff's, on a page of dense text and a dithered
// photograph (1728 x 2200): one-dimensional against Group 3 1D, MR (K = 4, fine) against Group 3
// 2D, MMR against Group 4. libtiff works in memory, in its own bit order (no reversal pass) and
// without fill bits, which is the least work it can do; in one dimension and in MR both sides
// code an EOL before every row. At the end the run prints pages per second and our speed as a
// multiple of libtiff's.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/best_times.h"
#include "faxdoc/t4_2d_coder.h"
#include "faxdoc/t4_2d_decoder.h"
#include "faxdoc/t4_coder.h"
#include "faxdoc/t4_decoder.h"
#include "tests/faxdoc/test_pages.h"

namespace quillon {
namespace {

// Function-local statics are built once, on first use, and shared by every benchmark, so making
// the pages is never timed; any value other than 0 selects the photograph.
const MonoBitmap& Page(int which) {
  static const MonoBitmap text = testpages::DenseText(1728, 2200);
  static const MonoBitmap photo = testpages::DitheredPhoto(1728, 2200);
  return which == 0 ? text : photo;
}
const char* PageName(int which) { return which == 0 ? "text" : "dithered"; }

// --- libtiff in memory ----------------------------------------------------------------------

struct MemoryFile {
  // The whole file in memory; position is the cursor the callbacks below read, write and seek
  // from.
  std::vector<std::uint8_t> bytes;
  toff_t position = 0;
};

// Copies whatever lies between the cursor and the end, up to size: with 100 bytes and the cursor
// at 90, a request for 32 returns 10. A cursor at or past the end gives a non-positive n and a
// return of 0.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  tmsize_t n = std::min<tmsize_t>(size, static_cast<tmsize_t>(f->bytes.size()) - static_cast<tmsize_t>(f->position));
  if (n <= 0) return 0;
  std::memcpy(buf, f->bytes.data() + f->position, static_cast<std::size_t>(n));
  f->position += static_cast<toff_t>(n);
  return n;
}
// Grows the vector when a write runs past its end; resize zero-fills any gap left by an earlier
// seek beyond the end.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->position + static_cast<toff_t>(size) > f->bytes.size()) f->bytes.resize(f->position + static_cast<toff_t>(size));
  std::memcpy(f->bytes.data() + f->position, buf, static_cast<std::size_t>(size));
  f->position += static_cast<toff_t>(size);
  return size;
}
// The cursor is not checked against the size: reads from beyond the end return 0, writes there
// extend the file.
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->bytes.size();
  f->position = base + offset;
  return f->position;
}
// The MemoryFile belongs to the caller, so closing releases nothing.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 makes libtiff go through MemRead instead of mapping the file.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// The cursor is reset so that a file written earlier is read from its start.
TIFF* OpenMemory(MemoryFile& file, const char* mode) {
  file.position = 0;
  return TIFFClientOpen("memory", mode, &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// `coding` 0 is one-dimensional, 1 MR, 2 MMR.
void LibtiffEncode(const MonoBitmap& page, MemoryFile& file, int coding = 0) {
  // clear keeps the capacity, so repeated encodes write into memory already allocated.
  file.bytes.clear();
  TIFF* tif = OpenMemory(file, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.Width());
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.Height());
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Coding 2 selects Group 4, the others Group 3.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, coding == 2 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Group 3 options 0 codes one dimension, the 2D flag MR; Group 4 takes no such option.
  if (coding != 2) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, coding == 1 ? GROUP3OPT_2DENCODING : 0);
  // libtiff takes K = 4 above 150 lines an inch.
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0);
  // One strip holding every row, so a single TIFFWriteEncodedStrip call codes the whole page.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.Height());
  // libtiff's parameter is a non-const void*, hence the const_cast.
  TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(page.Bits()),
                        static_cast<tmsize_t>(page.Stride() * static_cast<std::size_t>(page.Height())));
  TIFFClose(tif);
}

// --- The benchmarks -------------------------------------------------------------------------

std::vector<std::uint8_t> OurEncode(const MonoBitmap& page, std::vector<std::uint8_t>& out) {
  // Room for the largest possible coding of every row plus 16 bytes for the end-of-page marker.
  // resize never lowers the capacity, so later iterations reuse the same buffer.
  out.resize(MaxCodedLineBytes(page.Width()) * static_cast<std::size_t>(page.Height()) + 16);
  std::size_t at = 0;
  // Each call returns the bytes it wrote, which moves at on to the next row's start.
  for (int y = 0; y < page.Height(); ++y) at += T4EncodeApfLine(page.Row(y), page.Width(), out.data() + at);
  std::memcpy(out.data() + at, kApfEndOfPage, sizeof kApfEndOfPage);
  // Trims the vector to the bytes actually written, marker included.
  out.resize(at + sizeof kApfEndOfPage);
  return out;
}

void SetPageCounters(benchmark::State& state, std::size_t codedBytes) {
  // kIsRate divides the iteration count by the elapsed time, giving pages per second; coded_bytes
  // is the size of the last page coded, for comparing compression.
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["coded_bytes"] = static_cast<double>(codedBytes);
}

void BM_OurEncode(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    OurEncode(page, out);
    // DoNotOptimize keeps the compiler from dropping an encode whose result is otherwise unused.
    benchmark::DoNotOptimize(out.data());
  }
  SetPageCounters(state, out.size());
}

void BM_LibtiffEncode(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  MemoryFile file;
  // Reserving 4 MiB up front keeps the vector's growth out of the timed loop.
  file.bytes.reserve(4 << 20);
  for (auto _ : state) {
    LibtiffEncode(page, file);
    benchmark::DoNotOptimize(file.bytes.data());
  }
  SetPageCounters(state, file.bytes.size());
}

// Copies each decoded row into a bitmap so the result can be compared with the source page.
class RasterSink : public LineSink {
 public:
  explicit RasterSink(MonoBitmap& page) : page_(page) {}
  bool PutLine(const std::uint8_t* row, std::size_t bytes) override {
    // Rows past the bitmap's height are dropped, and each row is cut to the stride; every call
    // returns true, extra rows included.
    if (y_ < page_.Height()) std::memcpy(page_.Row(y_++), row, std::min(bytes, page_.Stride()));
    return true;
  }
  // Rewinds to row 0 so each iteration overwrites the same bitmap.
  void Reset() { y_ = 0; }
  int Rows() const { return y_; }

 private:
  MonoBitmap& page_;
  int y_ = 0;
};

void BM_OurDecode(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  std::vector<std::uint8_t> coded;
  OurEncode(page, coded);
  MonoBitmap out(page.Width(), page.Height());
  RasterSink sink(out);
  for (auto _ : state) {
    sink.Reset();
    // The decoder is built inside the loop, so its setup is timed along with the decoding.
    T4Decoder decoder(sink);
    decoder.Feed(coded.data(), coded.size());
    benchmark::DoNotOptimize(out.Bits());
  }
  // Only the last decode is checked; a mismatch marks the benchmark as failed, and the reporter
  // leaves failed runs out of the best times.
  if (!(out == page)) state.SkipWithError("decoded page differs");
  SetPageCounters(state, coded.size());
}

void BM_LibtiffDecode(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  MemoryFile file;
  LibtiffEncode(page, file);
  // Opened once outside the loop; each iteration decodes strip 0 again into the same buffer.
  TIFF* tif = OpenMemory(file, "r");
  MonoBitmap out(page.Width(), page.Height());
  tmsize_t size = static_cast<tmsize_t>(out.Stride() * static_cast<std::size_t>(out.Height()));
  for (auto _ : state) {
    TIFFReadEncodedStrip(tif, 0, out.Bits(), size);
    benchmark::DoNotOptimize(out.Bits());
  }
  TIFFClose(tif);
  if (!(out == page)) state.SkipWithError("decoded page differs");
  SetPageCounters(state, file.bytes.size());
}

// --- Two-dimensional coding: range(0) the page, range(1) 1 for MR, 2 for MMR -----------------

T4Coding Coding2D(std::int64_t which) { return which == 1 ? T4Coding::kMR : T4Coding::kMMR; }

void OurEncode2D(const MonoBitmap& page, T4Coding coding, std::vector<std::uint8_t>& out) {
  // The 4 is the K for MR, the same K libtiff picks from the 196 lines an inch set in
  // LibtiffEncode.
  T4Encoder2D encoder(coding, page.Width(), 4);
  // One spare row of room beyond the page height leaves space for what Finish writes.
  out.resize(encoder.MaxRowBytes() * static_cast<std::size_t>(page.Height() + 1));
  std::size_t at = 0;
  for (int y = 0; y < page.Height(); ++y) at += encoder.EncodeRow(page.Row(y), out.data() + at);
  at += encoder.Finish(out.data() + at);
  out.resize(at);
}

void BM_OurEncode2D(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  // range(1) 1 gives MR, anything else MMR.
  const T4Coding coding = Coding2D(state.range(1));
  std::vector<std::uint8_t> out;
  out.reserve(4 << 20);
  for (auto _ : state) {
    OurEncode2D(page, coding, out);
    benchmark::DoNotOptimize(out.data());
  }
  SetPageCounters(state, out.size());
}

void BM_LibtiffEncode2D(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  MemoryFile file;
  file.bytes.reserve(4 << 20);
  for (auto _ : state) {
    // range(1) is passed straight through as coding, 1 for MR and 2 for MMR, so both sides code
    // the same way.
    LibtiffEncode(page, file, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(file.bytes.data());
  }
  SetPageCounters(state, file.bytes.size());
}

void BM_OurDecode2D(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  const T4Coding coding = Coding2D(state.range(1));
  std::vector<std::uint8_t> coded;
  OurEncode2D(page, coding, coded);
  MonoBitmap out(page.Width(), page.Height());
  RasterSink sink(out);
  for (auto _ : state) {
    sink.Reset();
    // The 2D decoder needs the coding and the width to rebuild each row from the one before it.
    T4Decoder2D decoder(sink, coding, page.Width());
    decoder.Feed(coded.data(), coded.size());
    benchmark::DoNotOptimize(out.Bits());
  }
  if (!(out == page)) state.SkipWithError("decoded page differs");
  SetPageCounters(state, coded.size());
}

void BM_LibtiffDecode2D(benchmark::State& state) {
  const MonoBitmap& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(PageName(static_cast<int>(state.range(0))));
  MemoryFile file;
  LibtiffEncode(page, file, static_cast<int>(state.range(1)));
  TIFF* tif = OpenMemory(file, "r");
  MonoBitmap out(page.Width(), page.Height());
  tmsize_t size = static_cast<tmsize_t>(out.Stride() * static_cast<std::size_t>(out.Height()));
  for (auto _ : state) {
    TIFFReadEncodedStrip(tif, 0, out.Bits(), size);
    benchmark::DoNotOptimize(out.Bits());
  }
  TIFFClose(tif);
  if (!(out == page)) state.SkipWithError("decoded page differs");
  SetPageCounters(state, file.bytes.size());
}

// Arg 0 is the text page, 1 the dithered photograph.
BENCHMARK(BM_OurEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Four runs each, named like BM_OurEncode2D/0/1 (page, then coding); PrintRatios rebuilds these
// names.
BENCHMARK(BM_OurEncode2D)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffEncode2D)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurDecode2D)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDecode2D)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond);

// Keeps the least processor time per page over the repetitions of each benchmark, the one
// least disturbed by other work on the machine, so that ours can be set against libtiff's.
void PrintRatios(const bench::BestTimeReporter& best) {
  std::printf("\n%-10s %-6s %-9s %12s %12s %8s\n", "work", "coding", "page", "ours p/s", "libtiff p/s", "ratio");
  // Index 0 labels the one-dimensional benchmarks; 1 and 2 match the range(1) values of the 2D
  // ones.
  const char* codings[] = {"MH", "MR", "MMR"};
  for (int coding = 0; coding < 3; ++coding) {
    for (const char* work : {"Encode", "Decode"}) {
      for (int page = 0; page < 2; ++page) {
        const std::string name = std::string(work) + (coding == 0 ? "" : "2D");
        // For coding 1, Decode and page 0 the names become BM_OurDecode2D/0/1 and
        // BM_LibtiffDecode2D/0/1; for coding 0 and page 1, BM_OurEncode/1.
        const std::string suffix = "/" + std::to_string(page) + (coding == 0 ? "" : "/" + std::to_string(coding));
        const auto ours = best.Best("BM_Our" + name + suffix);
        const auto theirs = best.Best("BM_Libtiff" + name + suffix);
        // A row is skipped when either side is missing, because it was filtered out or failed.
        if (!ours || !theirs) continue;
        // Best gives seconds per page, so 1 / seconds is pages per second, and the ratio is
        // libtiff's time over ours: 4 ms against 2 ms prints 2.00x, ours twice as fast.
        std::printf("%-10s %-6s %-9s %12.1f %12.1f %7.2fx\n", work, codings[coding], PageName(page), 1.0 / *ours,
                    1.0 / *theirs, *theirs / *ours);
      }
    }
  }
}

}  // namespace
}  // namespace quillon

// RunBenchmarks adds five repetitions unless the command line gives a number, then calls
// PrintRatios with the fastest repetition of each benchmark.
int main(int argc, char** argv) { return quillon::bench::RunBenchmarks(argc, argv, quillon::PrintRatios); }
