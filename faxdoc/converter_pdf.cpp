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
PdfReader::~PdfReader() = default;

int PdfReader::Begin(std::size_t& pages) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(Quiet, nullptr); });
  const std::uint64_t size = source_->Size();
  if (size > INT_MAX) return Refuse("PDF file larger than 2 GB", ecBadGraphicsFormat);
  bytes_.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (const int code = source_->ReadAt(0, bytes_.data(), bytes_.size(), got); code != ecOK) return code;
  bytes_.resize(got);
  document_ = std::make_unique<Document>();
  document_->document.reset(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes_.data()),
                                                                   static_cast<int>(bytes_.size())));
  if (!document_->document) return Refuse("damaged PDF file", ecBadGraphicsFormat);
  if (document_->document->is_locked()) {
    return Refuse("the PDF file is encrypted and needs a password", ecBadGraphicsFormat);
  }
  const int count = document_->document->pages();
  if (count <= 0) return Refuse("the PDF file has no pages", ecBadGraphicsFormat);
  pages = static_cast<std::size_t>(count);
  return ecOK;
}

int PdfReader::DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) {
  const std::string which = "page " + std::to_string(index + 1) + ": ";
  std::unique_ptr<poppler::page> pdfPage(document_->document->create_page(static_cast<int>(index)));
  if (!pdfPage) return Refuse(which + "cannot be read", ecBadGraphicsFormat);
  const poppler::rectf box = pdfPage->page_rect(poppler::crop_box);
  const bool turned = pdfPage->orientation() == poppler::page::landscape ||
                      pdfPage->orientation() == poppler::page::seascape;
  const double widthPoints = turned ? box.height() : box.width();
  const double heightPoints = turned ? box.width() : box.height();
  if (!(widthPoints >= 1) || !(heightPoints >= 1) || heightPoints / widthPoints > kMaxAspect) {
    return Refuse(which + "a page of " + std::to_string(std::lround(widthPoints)) + " x " +
                      std::to_string(std::lround(heightPoints)) + " points cannot be faxed",
                  ecBadGraphicsFormat);
  }
  // The page's width fills the line; lines are drawn at the fax's own proportion.
  const double lineDpi = geometry.highRes ? kFaxDpiFine : kFaxDpiNormal;
  const double xRes = geometry.resWidth / (widthPoints / kPointsPerInch);
  const double yRes = xRes * lineDpi / kFaxDpiX;
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_hinting, true);
  renderer.set_paper_color(0xFFFFFFFF);
  const poppler::image image = renderer.render_page(pdfPage.get(), xRes, yRes);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) {
    return Refuse(which + "cannot be drawn", ecBadGraphicsFormat);
  }
  page.width = static_cast<std::uint32_t>(image.width());
  page.height = static_cast<std::uint32_t>(image.height());
  page.pixels.resize(std::uint64_t{page.width} * page.height);
  const char* data = image.const_data();
  for (std::uint32_t y = 0; y < page.height; ++y) {
    std::memcpy(page.pixels.data() + std::uint64_t{y} * page.width,
                data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row(), page.width);
  }
  // Rendered at the fax's resolution already: the page goes into the line as it is.
  page.xDpi = kFaxDpiX;
  page.yDpi = lineDpi;
  return ecOK;
}

void PdfReader::End() {
  document_.reset();
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace quillon
