#include "faxdoc/converter_pdf.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <new>

#include "errors/errors.h"
#include "faxdoc/converter_fit.h"

namespace quillon {

namespace {

constexpr double kPointsPerInch = 72;

// poppler's complaints about a damaged file are not printed; the refusal says what is wrong.
void Quiet(const std::string&, void*) {}

}  // namespace

struct PdfReader::Document {
  std::unique_ptr<poppler::document> document;
};

PdfReader::PdfReader() = default;
PdfReader::~PdfReader() { End(); }

int PdfReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  // The source is opened all the same: it reports a missing or unreadable file as every reader
  // does.
  std::unique_ptr<ByteSource> source;
  if (const int code = OpenFileSource(fileName, source); code != ecOK) return code;
  fileName_ = fileName;
  const int code = OpenSource(std::move(source), geometry);
  return code;
}

int PdfReader::Begin(std::size_t& pages) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(Quiet, nullptr); });
  document_ = std::make_unique<Document>();
  if (!fileName_.empty()) {
    document_->document.reset(poppler::document::load_from_file(fileName_));
  } else {
    const std::uint64_t size = source_->Size();
    if (size > INT_MAX) return Refuse("PDF file larger than 2 GB", ecBadGraphicsFormat);
    bytes_.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (const int code = source_->ReadAt(0, bytes_.data(), bytes_.size(), got); code != ecOK) return code;
    bytes_.resize(got);
    document_->document.reset(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes_.data()),
                                                                     static_cast<int>(bytes_.size())));
  }
  if (!document_->document) return Refuse("damaged PDF file", ecBadGraphicsFormat);
  if (document_->document->is_locked()) {
    return Refuse("the PDF file is encrypted and needs a password", ecBadGraphicsFormat);
  }
  const int count = document_->document->pages();
  if (count <= 0) return Refuse("the PDF file has no pages", ecBadGraphicsFormat);
  pages = static_cast<std::size_t>(count);
  pages_ = pages;
  return ecOK;
}

// Draws one page; called on the thread that draws ahead, so it touches nothing but the document
// and its own result.
PdfReader::Rendered PdfReader::Render(poppler::document& document, std::size_t index, int resWidth, bool highRes) {
  Rendered rendered;
  GreyPage& page = rendered.page;
  auto refuse = [&rendered](std::string problem) {
    rendered.code = ecBadGraphicsFormat;
    rendered.problem = std::move(problem);
    return std::move(rendered);
  };
  const std::string which = "page " + std::to_string(index + 1) + ": ";
  std::unique_ptr<poppler::page> pdfPage(document.create_page(static_cast<int>(index)));
  if (!pdfPage) return refuse(which + "cannot be read");
  const poppler::rectf box = pdfPage->page_rect(poppler::crop_box);
  const bool turned = pdfPage->orientation() == poppler::page::landscape ||
                      pdfPage->orientation() == poppler::page::seascape;
  const double widthPoints = turned ? box.height() : box.width();
  const double heightPoints = turned ? box.width() : box.height();
  if (!(widthPoints >= 1) || !(heightPoints >= 1) || heightPoints / widthPoints > kMaxAspect) {
    return refuse(which + "a page of " + std::to_string(std::lround(widthPoints)) + " x " +
                  std::to_string(std::lround(heightPoints)) + " points cannot be faxed");
  }
  // The page's width fills the line; lines are drawn at the fax's own proportion.
  const double lineDpi = highRes ? kFaxDpiFine : kFaxDpiNormal;
  const double xRes = resWidth / (widthPoints / kPointsPerInch);
  const double yRes = xRes * lineDpi / kFaxDpiX;
  // Drawn bilevel by poppler itself: text and lines without anti-aliasing come out as they
  // are, pictures are halftoned by its screen, which keeps their tones. Drawing grey and
  // diffusing the error ourselves looks smoother but takes poppler three to four times as long
  // (it composites a grey page over its paper), which a fax of many pages should not pay.
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_mono);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_hinting, true);
  const int rows = static_cast<int>(std::lround(heightPoints / kPointsPerInch * yRes));
  const poppler::image image =
      renderer.render_page(pdfPage.get(), xRes, yRes, 0, 0, resWidth, std::max(rows, 1));
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0 ||
      image.format() != poppler::image::format_mono) {
    return refuse(which + "cannot be drawn");
  }
  page.width = static_cast<std::uint32_t>(std::min(image.width(), resWidth));
  page.height = static_cast<std::uint32_t>(image.height());
  page.bilevel = true;
  page.stride = (page.width + 7) / 8;
  page.pixels.resize(page.stride * page.height);
  // poppler's bilevel pixels are 1 for white.
  const char* data = image.const_data();
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const auto* from =
        reinterpret_cast<const std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row();
    std::uint8_t* to = page.pixels.data() + y * page.stride;
    for (std::size_t i = 0; i < page.stride; ++i) to[i] = static_cast<std::uint8_t>(~from[i]);
  }
  page.xDpi = kFaxDpiX;
  page.yDpi = lineDpi;
  return rendered;
}

void PdfReader::Draw(std::size_t index, const ConvertGeometry& geometry) {
  aheadIndex_ = index;
  poppler::document* document = document_->document.get();
  const int resWidth = geometry.resWidth;
  const bool highRes = geometry.highRes;
  std::packaged_task<Rendered()> task([document, index, resWidth, highRes] {
    try {
      return Render(*document, index, resWidth, highRes);
    } catch (const std::bad_alloc&) {
      return Rendered{ecOutOfMemory, "page " + std::to_string(index + 1) + ": not enough memory to draw it", {}};
    }
  });
  ahead_ = task.get_future();
  // Not joined: a page that never finishes drawing must not hold the conversion (see Abandon).
  std::thread(std::move(task)).detach();
}

bool PdfReader::Await() {
  if (!ahead_.valid()) return true;
  if (ahead_.wait_for(drawLimit_) == std::future_status::ready) return true;
  Abandon();
  return false;
}

void PdfReader::Abandon() {
  // The drawing thread cannot be stopped, and it reads the document until it ends: the document
  // and its bytes are left to it, kept until the program ends.
  struct Abandoned {
    std::unique_ptr<Document> document;
    std::vector<std::uint8_t> bytes;
  };
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<Abandoned>>;  // never destroyed: a thread may still read
  std::scoped_lock lock(mutex);
  kept->push_back(std::make_unique<Abandoned>(Abandoned{std::move(document_), std::move(bytes_)}));
  ahead_ = {};
}

int PdfReader::DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) {
  const std::string tooLong =
      "page " + std::to_string(index + 1) + ": takes longer than " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(drawLimit_).count()) + " s to draw";
  if (!document_) return Refuse(tooLong, ecBadGraphicsFormat);
  if (!(ahead_.valid() && aheadIndex_ == index)) {
    if (!Await()) return Refuse(tooLong, ecBadGraphicsFormat);
    Draw(index, geometry);
  }
  if (!Await()) return Refuse(tooLong, ecBadGraphicsFormat);
  Rendered rendered = ahead_.get();
  // The next page is drawn on a second thread while this one is coded: poppler's drawing is
  // most of the work, and the coding of a page takes about as long as drawing the next.
  if (rendered.code == ecOK && index + 1 < pages_) Draw(index + 1, geometry);
  if (rendered.code != ecOK) return Refuse(rendered.problem, rendered.code);
  page = std::move(rendered.page);
  return ecOK;
}

void PdfReader::End() {
  // The page being drawn ahead needs the document to the end.
  Await();
  ahead_ = {};
  document_.reset();
  fileName_.clear();
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace quillon
