#include "faxdoc/pdf_pages.h"

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "errors/errors.h"
#include "faxdoc/converter_fit.h"

namespace quillon {

namespace {

constexpr double kPointsPerInch = 72;

// poppler's complaints about a damaged file are not printed; the refusal says what is wrong.
void Quiet(ErrorCategory, Goffset, const char*) {}

void SetUpPoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(Quiet);
  });
}

std::unique_ptr<PDFDoc> Load(const std::string& fileName) {
  return std::make_unique<PDFDoc>(std::make_unique<GooString>(fileName));
}

// Graphics states saved one inside another. Each is a copy of the one before, the path being
// built included, so a page of hundreds of thousands of saves takes gigabytes; pages people
// make nest a few dozen.
constexpr int kMaxSavedStates = 1000;

// The memory the drawing may hold between two operations of a page, all pages at once. A
// page's operations can build without end what the next one draws (a path of millions of
// points took 1.7 GB): far more than any page at fax resolution needs, so the drawing stops
// there rather than at the address space's bound, and says why.
constexpr std::size_t kMaxHeapBytes = std::size_t{256} << 20;
// Operations between two looks at the memory (poppler asks every ten or so).
constexpr unsigned kHeapCheckEvery = 64;

// poppler's drawing, with the depth of the saved graphics states counted.
class FaxOutputDev : public SplashOutputDev {
 public:
  using SplashOutputDev::SplashOutputDev;
  void startPage(int pageNum, GfxState* state, XRef* xref) override {
    saved_ = 0;
    tooDeep_ = false;
    SplashOutputDev::startPage(pageNum, state, xref);
  }
  void saveState(GfxState* state) override {
    if (++saved_ > kMaxSavedStates) tooDeep_ = true;
    SplashOutputDev::saveState(state);
  }
  void restoreState(GfxState* state) override {
    if (saved_ > 0) --saved_;
    SplashOutputDev::restoreState(state);
  }
  bool TooDeep() const { return tooDeep_; }

 private:
  int saved_ = 0;
  bool tooDeep_ = false;
};

// Asked by poppler between the operations of a page: ends the drawing of a page past its time,
// of a page nested too deep, or of a document given up.
struct PageClock {
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* stop = nullptr;
  const FaxOutputDev* out = nullptr;
  bool stopped = false;
  bool tooDeep = false;
  bool tooLarge = false;
  unsigned asked = 0;
};

bool Abort(void* data) {
  auto* clock = static_cast<PageClock*>(data);
  clock->tooDeep = clock->tooDeep || clock->out->TooDeep();
  if (++clock->asked % kHeapCheckEvery == 0) {
    const struct mallinfo2 heap = ::mallinfo2();
    clock->tooLarge = clock->tooLarge || heap.uordblks + heap.hblkhd > kMaxHeapBytes;
  }
  if (clock->stop->load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > clock->deadline ||
      clock->tooDeep || clock->tooLarge) {
    clock->stopped = true;
  }
  return clock->stopped;
}

}  // namespace

struct PdfPages::Drawing {
  std::string fileName;
  std::unique_ptr<PDFDoc> first;  // opened to count the pages, handed to the first thread
  std::size_t pages = 0;
  int resWidth = 0;
  bool highRes = false;
  std::chrono::milliseconds limit{};

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;    // the next page a thread takes
  std::size_t wanted = 0;  // the page being taken; threads draw at most `ahead` past it
  std::size_t ahead = 1;
  std::map<std::size_t, PdfPageImage> done;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  void Work(std::unique_ptr<PDFDoc> doc);
  PdfPageImage Render(PDFDoc& doc, FaxOutputDev& out, std::size_t index);
};

void PdfPages::Drawing::Work(std::unique_ptr<PDFDoc> doc) {
  // Each thread has its own document and output device: poppler's documents are not to be
  // shared between threads, and the device keeps the fonts it has loaded from page to page
  // (poppler's C++ wrapper makes a new device for every page, loading the fonts again).
  if (!doc) doc = Load(fileName);
  std::unique_ptr<FaxOutputDev> out;
  if (doc->isOk()) {
    SplashColor paper;
    paper[0] = 0xFF;
    out = std::make_unique<FaxOutputDev>(splashModeMono1, 1, false, paper, true);
    // Text and lines without anti-aliasing come out as they are; pictures are halftoned by
    // poppler's screen, which keeps their tones. Drawing grey and diffusing the error ourselves
    // looks smoother but takes poppler three to four times as long.
    out->setFontAntialias(false);
    out->setVectorAntialias(false);
    out->setFreeTypeHinting(true, false);
    out->startDoc(doc.get());
  }
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stop || next >= pages || next <= wanted + ahead; });
      if (stop || next >= pages || !out) return;
      index = next++;
    }
    PdfPageImage image;
    try {
      image = Render(*doc, *out, index);
    } catch (const std::bad_alloc&) {
      image = {};
      image.code = ecOutOfMemory;
      image.problem = "page " + std::to_string(index + 1) + ": not enough memory to draw it";
    }
    std::scoped_lock lock(mutex);
    done[index] = std::move(image);
    changed.notify_all();
  }
}

PdfPageImage PdfPages::Drawing::Render(PDFDoc& doc, FaxOutputDev& out, std::size_t index) {
  PdfPageImage image;
  auto refuse = [&image](std::string problem) {
    image.code = ecBadGraphicsFormat;
    image.problem = std::move(problem);
    return std::move(image);
  };
  const std::string which = "page " + std::to_string(index + 1) + ": ";
  const int number = static_cast<int>(index) + 1;
  Page* page = doc.getPage(number);
  if (!page) return refuse(which + "cannot be read");
  const bool turned = page->getRotate() % 180 != 0;
  const double widthPoints = turned ? page->getCropHeight() : page->getCropWidth();
  const double heightPoints = turned ? page->getCropWidth() : page->getCropHeight();
  if (!(widthPoints >= 1) || !(heightPoints >= 1) || heightPoints / widthPoints > kMaxAspect) {
    return refuse(which + "a page of " + std::to_string(std::lround(widthPoints)) + " x " +
                  std::to_string(std::lround(heightPoints)) + " points cannot be faxed");
  }
  // The page's width fills the line; lines are drawn at the fax's own proportion, so nothing is
  // scaled after.
  const double lineDpi = highRes ? kFaxDpiFine : kFaxDpiNormal;
  const double xRes = resWidth / (widthPoints / kPointsPerInch);
  const double yRes = xRes * lineDpi / kFaxDpiX;
  const int rows = std::max(1, static_cast<int>(std::lround(heightPoints / kPointsPerInch * yRes)));
  PageClock clock{std::chrono::steady_clock::now() + limit, &stop, &out};
  doc.displayPageSlice(&out, number, xRes, yRes, 0, false, true, false, 0, 0, resWidth, rows, Abort, &clock);
  if (clock.tooLarge) {
    return refuse(which + "needs more than " + std::to_string(kMaxHeapBytes >> 20) + " MB of memory to draw");
  }
  if (clock.tooDeep) {
    return refuse(which + "saves more than " + std::to_string(kMaxSavedStates) +
                  " graphics states one inside another (the file is damaged)");
  }
  if (clock.stopped) {
    return refuse(which + "takes longer than " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s to draw");
  }
  const SplashBitmap* bitmap = out.getBitmap();
  if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0 || bitmap->getMode() != splashModeMono1) {
    return refuse(which + "cannot be drawn");
  }
  image.width = static_cast<std::uint32_t>(std::min(bitmap->getWidth(), resWidth));
  image.height = static_cast<std::uint32_t>(bitmap->getHeight());
  image.stride = (image.width + 7) / 8;
  image.pixels.resize(std::size_t{image.stride} * image.height);
  // poppler's bilevel pixels are 1 for white (drawing in reverse video would reverse pictures
  // too), turned eight bytes at a time.
  const std::uint8_t* data = bitmap->getDataPtr();
  const std::size_t rowSize = static_cast<std::size_t>(bitmap->getRowSize());
  const std::size_t bytes = rowSize == image.stride ? image.pixels.size() : image.stride;
  const std::size_t runs = rowSize == image.stride ? 1 : image.height;
  for (std::size_t y = 0; y < runs; ++y) {
    const std::uint8_t* from = data + y * rowSize;
    std::uint8_t* to = image.pixels.data() + y * image.stride;
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, from + i, 8);
      word = ~word;
      std::memcpy(to + i, &word, 8);
    }
    for (; i < bytes; ++i) to[i] = static_cast<std::uint8_t>(~from[i]);
  }
  return image;
}

PdfPages::PdfPages() = default;

PdfPages::~PdfPages() {
  if (!drawing_) return;
  {
    std::scoped_lock lock(drawing_->mutex);
    drawing_->stop = true;
    drawing_->changed.notify_all();
  }
  // Each thread ends at its page's next operation.
  for (std::thread& thread : drawing_->threads) thread.join();
}

int PdfPages::Open(const std::string& fileName) {
  SetUpPoppler();
  drawing_ = std::make_unique<Drawing>();
  drawing_->fileName = fileName;
  drawing_->first = Load(fileName);
  if (!drawing_->first->isOk()) {
    problem_ = drawing_->first->getErrorCode() == errEncrypted ? "the PDF file is encrypted and needs a password"
                                                                : "damaged PDF file";
    return ecBadGraphicsFormat;
  }
  const int count = drawing_->first->getNumPages();
  if (count <= 0) {
    // poppler counts no pages when the page tree's count is not to be believed (more pages than
    // the file has objects): the file is damaged, not empty.
    problem_ = "damaged PDF file (no page of it can be found)";
    return ecBadGraphicsFormat;
  }
  drawing_->pages = static_cast<std::size_t>(count);
  return ecOK;
}

std::size_t PdfPages::Pages() const { return drawing_ ? drawing_->pages : 0; }

void PdfPages::Start(int resWidth, bool highRes, std::chrono::milliseconds limit, unsigned threads) {
  Drawing& drawing = *drawing_;
  drawing.resWidth = resWidth;
  drawing.highRes = highRes;
  drawing.limit = limit;
  // The pages are independent: as many at once as asked, each thread with a document of its
  // own (a second reading of the file's structure, small beside drawing the pages).
  threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::min<std::size_t>(drawing.pages, 8)));
  drawing.ahead = threads;
  for (unsigned i = 0; i < threads; ++i) {
    drawing.threads.emplace_back(&Drawing::Work, &drawing, i == 0 ? std::move(drawing.first) : nullptr);
  }
}

PdfPageImage PdfPages::Take(std::size_t index) {
  Drawing& drawing = *drawing_;
  std::unique_lock lock(drawing.mutex);
  drawing.wanted = index;
  drawing.changed.notify_all();
  drawing.changed.wait(lock, [&] { return drawing.done.count(index) != 0; });
  auto found = drawing.done.find(index);
  PdfPageImage image = std::move(found->second);
  drawing.done.erase(found);
  return image;
}

}  // namespace quillon
