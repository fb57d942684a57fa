#include "faxdoc/converter_pdf.h"

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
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

std::string TooLong(std::size_t index, std::chrono::milliseconds limit) {
  return "page " + std::to_string(index + 1) + ": takes longer than " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s to draw";
}

}  // namespace

// What the reader and its drawing threads share. The threads keep it alive: a thread whose
// page never ends (poppler cannot always be stopped inside one operation) is left to end on
// its own, with the document it reads.
struct PdfReader::Drawing {
  struct Rendered {
    int code = ecOK;
    std::string problem;
    GreyPage page;
  };

  // The input: a file poppler reads itself, or its bytes.
  std::string fileName;
  std::vector<char> bytes;
  std::unique_ptr<PDFDoc> first;  // opened to count the pages, handed to the first thread

  std::size_t pages = 0;
  int resWidth = 0;
  bool highRes = false;
  std::chrono::milliseconds limit{};

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next page a thread takes
  std::size_t wanted = 0;   // the page the reader waits for; threads draw at most `ahead` past it
  std::size_t ahead = 1;
  unsigned running = 0;     // threads not yet ended
  std::map<std::size_t, Rendered> done;
  std::atomic<bool> stop{false};

  std::unique_ptr<PDFDoc> Load() const {
    std::unique_ptr<PDFDoc> doc;
    if (!fileName.empty()) {
      doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(fileName));
    } else {
      // The stream borrows the bytes, which live as long as this.
      doc = std::make_unique<PDFDoc>(
          new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull)));
    }
    return doc;
  }

  static void Work(std::shared_ptr<Drawing> drawing, std::unique_ptr<PDFDoc> doc);
  Rendered Render(PDFDoc& doc, SplashOutputDev& out, std::size_t index);
};

namespace {

// Asked by poppler between the operations of a page: ends the drawing of a page past its time,
// or of a conversion given up.
struct PageClock {
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* stop = nullptr;
  bool stopped = false;
};

bool Abort(void* data) {
  auto* clock = static_cast<PageClock*>(data);
  if (clock->stop->load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > clock->deadline) {
    clock->stopped = true;
  }
  return clock->stopped;
}

}  // namespace

void PdfReader::Drawing::Work(std::shared_ptr<Drawing> drawing, std::unique_ptr<PDFDoc> doc) {
  // Each thread has its own document and output device: poppler's documents are not to be
  // shared between threads, and the device keeps the fonts it has loaded from page to page.
  if (!doc) doc = drawing->Load();
  std::unique_ptr<SplashOutputDev> out;
  if (doc && doc->isOk()) {
    SplashColor paper;
    paper[0] = 0xFF;
    out = std::make_unique<SplashOutputDev>(splashModeMono1, 1, false, paper, true);
    // Text and lines without anti-aliasing come out as they are; pictures are halftoned by
    // poppler's screen, which keeps their tones.
    out->setFontAntialias(false);
    out->setVectorAntialias(false);
    out->setFreeTypeHinting(true, false);
    out->startDoc(doc.get());
  }
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(drawing->mutex);
      drawing->changed.wait(lock, [&] {
        return drawing->stop || drawing->next >= drawing->pages || drawing->next <= drawing->wanted + drawing->ahead;
      });
      if (drawing->stop || drawing->next >= drawing->pages || !out) break;
      index = drawing->next++;
    }
    Rendered rendered;
    try {
      rendered = drawing->Render(*doc, *out, index);
    } catch (const std::bad_alloc&) {
      rendered = {ecOutOfMemory, "page " + std::to_string(index + 1) + ": not enough memory to draw it", {}};
    }
    std::scoped_lock lock(drawing->mutex);
    drawing->done[index] = std::move(rendered);
    drawing->changed.notify_all();
  }
  // The document goes before the thread says it has ended: the reader may leave as soon as it
  // has.
  out.reset();
  doc.reset();
  std::scoped_lock lock(drawing->mutex);
  --drawing->running;
  drawing->changed.notify_all();
}

PdfReader::Drawing::Rendered PdfReader::Drawing::Render(PDFDoc& doc, SplashOutputDev& out, std::size_t index) {
  Rendered rendered;
  auto refuse = [&rendered](std::string problem) {
    rendered.code = ecBadGraphicsFormat;
    rendered.problem = std::move(problem);
    return std::move(rendered);
  };
  const std::string which = "page " + std::to_string(index + 1) + ": ";
  const int number = static_cast<int>(index) + 1;
  Page* pdfPage = doc.getPage(number);
  if (!pdfPage) return refuse(which + "cannot be read");
  const bool turned = pdfPage->getRotate() % 180 != 0;
  const double widthPoints = turned ? pdfPage->getCropHeight() : pdfPage->getCropWidth();
  const double heightPoints = turned ? pdfPage->getCropWidth() : pdfPage->getCropHeight();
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
  PageClock clock{std::chrono::steady_clock::now() + limit, &stop};
  doc.displayPageSlice(&out, number, xRes, yRes, 0, false, true, false, 0, 0, resWidth, rows, Abort, &clock);
  if (clock.stopped) return refuse(TooLong(index, limit));
  const SplashBitmap* image = out.getBitmap();
  if (!image || image->getWidth() <= 0 || image->getHeight() <= 0 || image->getMode() != splashModeMono1) {
    return refuse(which + "cannot be drawn");
  }
  GreyPage& page = rendered.page;
  page.width = static_cast<std::uint32_t>(std::min(image->getWidth(), resWidth));
  page.height = static_cast<std::uint32_t>(image->getHeight());
  page.bilevel = true;
  page.stride = (page.width + 7) / 8;
  page.pixels.resize(page.stride * page.height);
  // poppler's bilevel pixels are 1 for white.
  const std::uint8_t* data = image->getDataPtr();
  const std::ptrdiff_t rowSize = image->getRowSize();
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const std::uint8_t* from = data + static_cast<std::ptrdiff_t>(y) * rowSize;
    std::uint8_t* to = page.pixels.data() + y * page.stride;
    for (std::size_t i = 0; i < page.stride; ++i) to[i] = static_cast<std::uint8_t>(~from[i]);
  }
  page.xDpi = kFaxDpiX;
  page.yDpi = lineDpi;
  return rendered;
}

PdfReader::PdfReader() = default;
PdfReader::~PdfReader() { End(); }

int PdfReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  // The source is opened all the same: it reports a missing or unreadable file as every reader
  // does.
  std::unique_ptr<ByteSource> source;
  if (const int code = OpenFileSource(fileName, source); code != ecOK) return code;
  fileName_ = fileName;
  return OpenSource(std::move(source), geometry);
}

int PdfReader::Begin(std::size_t& pages) {
  SetUpPoppler();
  End();
  drawing_ = std::make_shared<Drawing>();
  Drawing& drawing = *drawing_;
  drawing.fileName = fileName_;
  if (fileName_.empty()) {
    const std::uint64_t size = source_->Size();
    if (size > INT_MAX) return Refuse("PDF file larger than 2 GB", ecBadGraphicsFormat);
    drawing.bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (const int code = source_->ReadAt(0, reinterpret_cast<std::uint8_t*>(drawing.bytes.data()),
                                         drawing.bytes.size(), got);
        code != ecOK) {
      return code;
    }
    drawing.bytes.resize(got);
  }
  drawing.first = drawing.Load();
  if (!drawing.first->isOk()) {
    if (drawing.first->getErrorCode() == errEncrypted) {
      return Refuse("the PDF file is encrypted and needs a password", ecBadGraphicsFormat);
    }
    return Refuse("damaged PDF file", ecBadGraphicsFormat);
  }
  const int count = drawing.first->getNumPages();
  if (count <= 0) return Refuse("the PDF file has no pages", ecBadGraphicsFormat);
  pages = static_cast<std::size_t>(count);
  drawing.pages = pages;
  return ecOK;
}

void PdfReader::StartDrawing(const ConvertGeometry& geometry) {
  Drawing& drawing = *drawing_;
  drawing.resWidth = geometry.resWidth;
  drawing.highRes = geometry.highRes;
  drawing.limit = drawLimit_;
  // Drawing is most of the work and the pages are independent: as many at once as there are
  // cores, each thread with a document of its own (a second reading of the file's structure,
  // small beside drawing the pages). The coding of the pages in order takes this thread.
  unsigned threads = threads_ != 0 ? threads_ : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>({threads, drawing.pages, 8}));
  drawing.ahead = threads;
  drawing.running = threads;
  for (unsigned i = 0; i < threads; ++i) {
    std::thread(Drawing::Work, drawing_, i == 0 ? std::move(drawing.first) : nullptr).detach();
  }
}

int PdfReader::DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) {
  if (!drawing_ || drawing_->stop) return Refuse(TooLong(index, drawLimit_), ecBadGraphicsFormat);
  if (drawing_->first) StartDrawing(geometry);  // the first page: the threads begin
  Drawing& drawing = *drawing_;
  Drawing::Rendered rendered;
  {
    std::unique_lock lock(drawing.mutex);
    drawing.wanted = index;
    drawing.changed.notify_all();
    // The page's own clock runs in its thread; this one catches a drawing caught inside one
    // operation, which poppler does not interrupt.
    const auto deadline = std::chrono::steady_clock::now() + drawLimit_;
    if (!drawing.changed.wait_until(lock, deadline, [&] { return drawing.done.count(index) != 0; })) {
      drawing.stop = true;
      drawing.changed.notify_all();
      lock.unlock();
      drawing_.reset();  // left to the threads
      return Refuse(TooLong(index, drawLimit_), ecBadGraphicsFormat);
    }
    auto found = drawing.done.find(index);
    rendered = std::move(found->second);
    drawing.done.erase(found);
  }
  if (rendered.code != ecOK) {
    End();
    return Refuse(rendered.problem, rendered.code);
  }
  page = std::move(rendered.page);
  return ecOK;
}

void PdfReader::End() {
  if (!drawing_) return;
  Drawing& drawing = *drawing_;
  std::unique_lock lock(drawing.mutex);
  drawing.stop = true;
  drawing.changed.notify_all();
  // The threads end at their next operation; one caught inside an operation longer than the
  // limit is left to end on its own.
  drawing.changed.wait_for(lock, drawLimit_, [&] { return drawing.running == 0; });
  lock.unlock();
  drawing_.reset();
}

}  // namespace quillon
