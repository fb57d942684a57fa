// PDF documents: every page drawn at the fax's resolution by poppler (see pdf_pages.h), in a
// program of its own (quillon-pdf-draw) whose memory is bounded and which is ended when a page
// takes too long, so that a hostile file can neither take this program's memory nor hang or
// crash it. The pages come back over a pipe as bilevel rows. A page longer than a fax machine
// takes is split into fax pages (see FaxPageBreaks).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "faxdoc/converter_photo.h"

namespace quillon {

class PdfReader : public GreyImageReader {
 public:
  // Drawing a page that takes longer than this (a hostile file) refuses the page.
  static constexpr std::chrono::seconds kDrawLimit{60};

  // The most memory the drawing of one document may take, in megabytes: ample for any page at
  // fax resolution (poppler streams pictures rather than holding them), and far less than a
  // hostile file could make it ask for.
  static constexpr unsigned kDrawMemoryMb = 1024;

  // The drawing program, beside this program or in the folder it is installed to.
  static constexpr const char* kDrawProgram = "quillon-pdf-draw";

  PdfReader();
  ~PdfReader() override;
  void SetDrawLimit(std::chrono::milliseconds limit) { drawLimit_ = limit; }
  void SetDrawMemory(unsigned megabytes) { drawMemoryMb_ = megabytes; }
  std::string DefaultExtension() const override { return "PDF"; }
  // A file is read by the drawing program itself, which takes what it needs of it rather than
  // all of it.
  int Open(const std::string& fileName, ConvertGeometry& geometry) override;
  int OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) override;

 protected:
  int Begin(std::size_t& pages) override;
  int DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) override;
  void End() override;

 private:
  enum class Got { kAll, kEnded, kLate };
  // When a page or the file's structure is due: after the time a page may take, or at the
  // document's deadline when that comes first.
  std::chrono::steady_clock::time_point Due() const;
  // Reads `size` bytes from the drawing program by `deadline`.
  Got Read(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
  // Reads a reason that follows an error code.
  Got ReadProblem(std::string& problem, std::chrono::steady_clock::time_point deadline);
  // Refuses the document for what the drawing program did instead of answering: `what` names
  // the page or the file.
  int Failed(Got got, const std::string& what, const std::string& doing);
  void Stop();  // ends the drawing program, if it still runs

  std::chrono::milliseconds drawLimit_ = kDrawLimit;
  std::chrono::steady_clock::time_point documentDeadline_ = std::chrono::steady_clock::time_point::max();
  std::string documentLate_;  // the reason given when the document's deadline passes
  unsigned drawMemoryMb_ = kDrawMemoryMb;
  std::string fileName_;  // while Open opens it; empty: the bytes come from the source
  pid_t child_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int status_ = 0;  // the drawing program's, once it has ended
  bool started_ = false;
  std::size_t next_ = 0;  // the page the drawing program sends next
};

}  // namespace quillon
