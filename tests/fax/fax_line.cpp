/*
 * Builds 1728-pixel-wide bitonal test pages and moves them through APF files by adapting a Raster
 * to the LineSource and LineSink interfaces that the APF writer and decoder use. SameRaster then
 * compares what arrived with what was sent. FaxLineTest owns the simulated line: MakeLine creates
 * the Line and its LineRunner, AddModem and AddTerminal attach parts to them, and StartLine runs
 * the runner on its own thread. TearDown joins that thread before the modems and terminals it
 * drives are destroyed. Component events go to events_ unguarded, while terminal outcomes are
 * guarded by mutex_.
 */
#include "tests/fax/fax_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/ticks.h"

#include "faxdoc/apf_file.h"
#include "faxdoc/fax_font.h"

namespace quillon::testing {

using namespace std::chrono_literals;

namespace {

// Rows are 216 bytes, which is 1728 / 8, and zero bits are white pixels. For example, a height of
// 160 gives 34560 bytes of white.
Raster Empty(int height) {
  Raster r;
  r.Width = 1728;
  r.Height = height;
  r.Bits.assign(static_cast<std::size_t>(height) * 216, 0);
  return r;
}

// Hands out rows top to bottom as pointers into Bits, with a stride of Width / 8. It returns null
// once every row has been given. It keeps a reference, so the raster must outlive it.
class RasterSource : public LineSource {
 public:
  explicit RasterSource(const Raster& r) : r_(r) {}
  const std::uint8_t* NextLine() override {
    if (y_ >= r_.Height) return nullptr;
    return r_.Bits.data() + static_cast<std::size_t>(y_++) * static_cast<std::size_t>(r_.Width / 8);
  }
  int LineWidth() const override { return r_.Width; }

 private:
  const Raster& r_;
  int y_ = 0;
};

// Appends each row as it is decoded and takes the width from the row's length, so 216 bytes give
// 1728. It counts Height up from whatever the raster held, which is why ReadApf starts it at zero.
class RasterSink : public LineSink {
 public:
  explicit RasterSink(Raster& r) : r_(r) {}
  bool PutLine(const std::uint8_t* row, std::size_t bytes) override {
    r_.Width = static_cast<int>(bytes * 8);
    r_.Bits.insert(r_.Bits.end(), row, row + bytes);
    ++r_.Height;
    return true;
  }

 private:
  Raster& r_;
};

}  // namespace

// Text lines start at row 20 and are spaced Rows() + 8 apart, stopping before a line would reach
// the bottom. Each line starts y % 7 characters into the text, so neighbouring lines differ; at y
// = 20 the text starts at index 6. Glyph rows are drawn from byte 4 of the pixel row, which is 32
// pixels in.
Raster TextPage(int height) {
  Raster r = Empty(height);
  const FaxFont font(ffStandard, false);
  const std::string text = "Quillon test page: The quick brown fox jumps over the lazy dog 0123456789";
  for (int y = 20; y + font.Rows() < height; y += font.Rows() + 8) {
    for (int row = 0; row < font.Rows(); ++row) {
      font.RenderRow(text.substr(static_cast<std::size_t>(y % 7)), row,
                     r.Bits.data() + static_cast<std::size_t>(y + row) * 216 + 4, 200);
    }
  }
  return r;
}

// The level is 16 at the centre (x 864, y height/2) and falls to 0 at a normalised distance of 1,
// which is 700 pixels sideways or half the height up and down. At level 8, the thresholds 0 to 7
// pass, so 8 of each 16 pixels are black. At the centre all 16 are black, since the largest
// threshold is 15.
Raster PhotoPage(int height) {
  // A shaded disc, dithered with the 4x4 Bayer matrix: many short runs, like a photograph.
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Raster r = Empty(height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 1728; ++x) {
      const double dx = (x - 864) / 700.0;
      const double dy = (y - height / 2) / (height / 2.0);
      const double level = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0) * 16;
      // Pixel x lives in byte x / 8 under the mask 0x80 >> (x % 8). For example, x = 10 gives byte
      // 1 and mask 0x20.
      if (level > kBayer[y % 4][x % 4]) r.Bits[static_cast<std::size_t>(y) * 216 + x / 8] |= 0x80 >> (x % 8);
    }
  }
  return r;
}

Raster BlankPage(int height) { return Empty(height); }

// A failed ASSERT here returns only from this function, not from the calling test. Pages are
// written in order, each drawn from its own RasterSource.
void WriteApf(const std::string& path, const std::vector<Raster>& pages, bool fine) {
  TApfWriter writer;
  ASSERT_EQ(writer.Create(path), 0);
  for (const Raster& page : pages) {
    RasterSource source(page);
    ASSERT_EQ(WriteApfPage(writer, source, fine), 0);
  }
  ASSERT_EQ(writer.Close("TEST"), 0);
}

// Pages are numbered from 1. If opening the file or finding any page fails, the result is empty
// and pages already decoded are dropped.
std::vector<Raster> ReadApf(const std::string& path) {
  ApfReader reader;
  if (reader.Open(path) != 0) return {};
  std::vector<Raster> pages;
  for (unsigned p = 1; p <= reader.Header().PageCount; ++p) {
    TPageHeaderRec header;
    if (reader.FindPage(p, header) != 0) return {};
    Raster r;
    // Reset to zero because the sink adds one for each decoded row.
    r.Height = 0;
    RasterSink sink(r);
    PageDecodeResult result;
    DecodeApfPage(reader, header, sink, result);
    pages.push_back(std::move(r));
  }
  return pages;
}

::testing::AssertionResult SameRaster(const Raster& sent, const Raster& got, int top) {
  // The received raster may carry `top` extra rows before the page and white rows after it. With
  // 300 rows sent and a top of 8, at least 308 rows are needed and rows from 308 on must be all
  // zero.
  if (got.Width != sent.Width) return ::testing::AssertionFailure() << "width " << got.Width << " not " << sent.Width;
  if (got.Height < top + sent.Height) {
    return ::testing::AssertionFailure() << "height " << got.Height << ", expected at least " << top + sent.Height;
  }
  // Taken from the sent width, which equals the received width after the first check.
  const std::size_t stride = static_cast<std::size_t>(sent.Width / 8);
  for (int y = 0; y < sent.Height; ++y) {
    if (!std::equal(sent.Bits.begin() + static_cast<long>(y * stride), sent.Bits.begin() + static_cast<long>((y + 1) * stride),
                    got.Bits.begin() + static_cast<long>((y + top) * stride))) {
      return ::testing::AssertionFailure() << "row " << y << " differs";
    }
  }
  for (int y = top + sent.Height; y < got.Height; ++y) {
    for (std::size_t i = 0; i < stride; ++i) {
      if (got.Bits[static_cast<std::size_t>(y) * stride + i] != 0) {
        return ::testing::AssertionFailure() << "row " << y << " after the page is not white";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The line is stopped before the outcome report, so the speed and late-block figures are final.
// Terminals and modems are destroyed only after the runner thread has been joined.
void FaxLineTest::TearDown() {
  ports_.clear();
  StopLine();
  // Whether the line kept the speed asked of it tells a slow machine from a fault.
  if (runner_ && (HasFailure() || std::getenv("QUILLON_FAX_TRACE"))) {
    std::fprintf(stderr, "line: %.1f times real time asked, %.1f achieved, %lld blocks late\n",
                 static_cast<double>(lineSpeed_), runner_->AchievedSpeed(),
                 static_cast<long long>(runner_->LateBlocks()));
    for (const faxline::CallOutcome& o : Outcomes()) std::fprintf(stderr, "line: %s\n", faxline::FormatOutcome(o).c_str());
  }
  terminals_.clear();
  modems_.clear();
}

// Reads lineSpeed_ here, so a test must change lineSpeed_ before its first AddModem, AddTerminal
// or MakeLine. The runner holds a reference to *line_.
void FaxLineTest::MakeLine(faxline::LineOptions options) {
  line_ = std::make_unique<faxline::Line>(options);
  runner_ = std::make_unique<faxline::LineRunner>(*line_, lineSpeed_);
}

// The link path is dir_ / name, the same path Port(name) opens, which is how a component reaches
// this modem. Only a class list of exactly {"1"} makes a Class1Modem.
faxline::VirtualModem& FaxLineTest::AddModem(const std::string& name, const std::string& number,
                                             faxline::ModemOptions options) {
  if (!line_) MakeLine();
  options.Link = dir_ / name;
  options.Number = number;
  // A modem of Class 1 alone is the plain emulation, as faxline makes it.
  if (options.Classes == std::vector<std::string>{"1"}) {
    modems_.push_back(std::make_unique<faxline::Class1Modem>(*line_, std::move(options)));
  } else {
    modems_.push_back(std::make_unique<faxline::Class2Modem>(*line_, std::move(options)));
  }
  runner_->AddModem(*modems_.back());
  return *modems_.back();
}

// A StoreDir of "." is replaced with the temporary directory. Outcomes are appended under mutex_,
// matching the locked read in Outcomes.
faxline::RemoteTerminal& FaxLineTest::AddTerminal(faxline::TerminalOptions options) {
  if (options.StoreDir == ".") options.StoreDir = dir_.Path();
  if (!line_) MakeLine();
  terminals_.push_back(std::make_unique<faxline::RemoteTerminal>(*line_, std::move(options),
                                                                 [this](const faxline::CallOutcome& o) {
                                                                   std::scoped_lock lock(mutex_);
                                                                   outcomes_.push_back(o);
                                                                 }));
  return *terminals_.back();
}

// Dereferences runner_ on the new thread, so a line must already exist through MakeLine, AddModem
// or AddTerminal.
void FaxLineTest::StartLine() {
  thread_ = std::thread([this] { runner_->Run(); });
}

// Returns early if the line was never started or has already been joined, so TearDown may call it
// after a test has.
void FaxLineTest::StopLine() {
  if (!thread_.joinable()) return;
  runner_->Stop();
  thread_.join();
}

// Each call makes a new port, kept in ports_ until TearDown. Its device is the modem's link path.
TComPort& FaxLineTest::Port(const std::string& modemName) {
  ports_.push_back(std::make_unique<TComPort>());
  TComPort& port = *ports_.back();
  port.SetAutoOpen(true);
  port.SetDevicePath(dir_ / modemName);
  return port;
}

// Each event records whether it fired on uiThread_, the thread that built the fixture. A status
// event carries 1 when first, 2 when last and 0 otherwise. The finish event also sets finished_
// and finishCode_ for RunUntilFinished.
void FaxLineTest::Attach(TCustomAbstractFax& fax) {
  if (std::getenv("QUILLON_FAX_TRACE")) {
    fax.SetStateTrace([](const std::string& text) { std::fprintf(stderr, "  [%lld] %s\n",
        static_cast<long long>(MilliClock() % 100000), text.c_str()); });
  }
  auto ui = [this] { return std::this_thread::get_id() == uiThread_; };
  fax.OnFaxStatus = [this, ui](TCustomAbstractFax& f, bool first, bool last) {
    events_.push_back({"status", first ? 1 : (last ? 2 : 0), f.FaxProgress(), ui()});
  };
  fax.OnFaxLog = [this, ui](TCustomAbstractFax&, TFaxLogCode code) { events_.push_back({"log", code, 0, ui()}); };
  fax.OnFaxError = [this, ui](TCustomAbstractFax&, int code) { events_.push_back({"error", code, 0, ui()}); };
  fax.OnFaxFinish = [this, ui](TCustomAbstractFax&, int code) {
    events_.push_back({"finish", code, 0, ui()});
    finished_ = true;
    finishCode_ = code;
  };
}

// Each wait lasts at most 50 ms and never runs past the deadline, so done() is checked again even
// when no message comes.
bool FaxLineTest::RunUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    loop_.WaitAndProcess(std::min(end, std::chrono::steady_clock::now() + 50ms));
  }
  return true;
}

bool FaxLineTest::RunUntilFinished(TCustomAbstractFax&, std::chrono::seconds deadline) {
  return RunUntil([this] { return finished_; }, deadline);
}

// Returns a copy taken under the lock, so callers can read it while terminals keep reporting.
std::vector<faxline::CallOutcome> FaxLineTest::Outcomes() {
  std::scoped_lock lock(mutex_);
  return outcomes_;
}

}  // namespace quillon::testing
