// PDF documents through poppler: every page rendered at the fax's resolution, scaled to the
// width of the line with its proportions kept (A4 and US Letter each fill one fax page), text
// and line art drawn without anti-aliasing so that they come out crisp, pictures halftoned.
// A page longer than a fax machine takes is split into fax pages (see FaxPageBreaks).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "faxdoc/converter_photo.h"

namespace quillon {

class PdfReader : public GreyImageReader {
 public:
  // A page this many times taller than the line is wide is no page to fax (a rendering of it
  // would take memory without measure).
  static constexpr double kMaxAspect = 16;

  // Drawing a page that takes longer than this (a hostile file) refuses the page.
  static constexpr std::chrono::seconds kDrawLimit{60};

  PdfReader();
  ~PdfReader() override;
  void SetDrawLimit(std::chrono::milliseconds limit) { drawLimit_ = limit; }
  // Pages are drawn on this many threads at once, each with a document of its own (0: one for
  // each processor core).
  void SetDrawThreads(unsigned threads) { threads_ = threads; }
  std::string DefaultExtension() const override { return "PDF"; }
  // A file is read by poppler itself, which takes what it needs of it rather than all of it.
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;

  struct Drawing;  // shared by the reader and its drawing threads

 protected:
  int Begin(std::size_t& pages) override;
  int DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) override;
  void End() override;

 private:
  void StartDrawing(const ConvertGeometry& geometry);

  std::chrono::milliseconds drawLimit_ = kDrawLimit;
  unsigned threads_ = 0;
  std::string fileName_;  // empty: the bytes come from the source
  std::shared_ptr<Drawing> drawing_;
};

}  // namespace quillon
