// PDF documents through poppler: every page rendered at the fax's resolution, scaled to the
// width of the line with its proportions kept (A4 and US Letter each fill one fax page), text
// and line art drawn without anti-aliasing so that they come out crisp, pictures dithered.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "faxdoc/converter_photo.h"

namespace poppler {
class document;
}

namespace quillon {

class PdfReader : public GreyImageReader {
 public:
  // A page this many times taller than the line is wide is no page to fax (a rendering of it
  // would take memory without measure).
  static constexpr double kMaxAspect = 16;

  // Drawing a page that takes longer than this (a hostile file: poppler has no way to be stopped)
  // refuses the page.
  static constexpr std::chrono::seconds kDrawLimit{60};

  PdfReader();
  ~PdfReader() override;
  void SetDrawLimit(std::chrono::milliseconds limit) { drawLimit_ = limit; }
  std::string DefaultExtension() const override { return "PDF"; }
  // A file is read by poppler itself, which takes what it needs of it rather than all of it.
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;

 protected:
  int Begin(std::size_t& pages) override;
  int DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) override;
  void End() override;

 private:
  struct Document;
  struct Rendered {
    int code = 0;
    std::string problem;
    GreyPage page;
  };
  static Rendered Render(poppler::document& document, std::size_t index, int resWidth, bool highRes);
  // Starts drawing page `index` on a thread of its own.
  void Draw(std::size_t index, const ConvertGeometry& geometry);
  // Waits for the page being drawn, at most the limit; false when it did not come in time.
  bool Await();
  // Leaves a drawing that does not end to itself.
  void Abandon();

  std::chrono::milliseconds drawLimit_ = kDrawLimit;
  std::size_t pages_ = 0;
  std::future<Rendered> ahead_;  // the next page, drawn while this one is coded
  std::size_t aheadIndex_ = 0;
  std::string fileName_;  // empty: the bytes come from the source
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<Document> document_;
};

}  // namespace quillon
