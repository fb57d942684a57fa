// The pages of a PDF document drawn by poppler as bilevel images at the fax's resolution: the
// page's width fills the line, its rows are drawn at the fax's own proportion, and text and
// line art come without anti-aliasing so that they are crisp, pictures halftoned. Pages are
// drawn ahead on as many threads as asked, each with a document of its own, and taken in
// order. This runs in the drawing program (pdf_draw_main.cpp), whose memory and time the
// converter bounds, never in the converter itself: poppler's allocations for a hostile file
// have no bound of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon {

struct PdfPageImage {
  int code = 0;  // 0, or the error code with `problem`
  std::string problem;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;          // bytes a row
  std::vector<std::uint8_t> pixels;  // 1 black, most significant bit first
};

class PdfPages {
 public:
  // A page this many times taller than the line is wide is no page to fax.
  static constexpr double kMaxAspect = 16;

  PdfPages();
  ~PdfPages();
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;

  // 0, or ecBadGraphicsFormat with the reason in Problem().
  int Open(const std::string& fileName);
  const std::string& Problem() const { return problem_; }
  std::size_t Pages() const;

  // Begins drawing every page, `resWidth` pixels across at fine or normal resolution; a page
  // that takes longer than `limit` is stopped between two of its operations and refused.
  void Start(int resWidth, bool highRes, std::chrono::milliseconds limit, unsigned threads);
  // Page `index`, in order from 0, once drawn.
  PdfPageImage Take(std::size_t index);

 private:
  struct Drawing;
  std::unique_ptr<Drawing> drawing_;
  std::string problem_;
};

}  // namespace quillon
