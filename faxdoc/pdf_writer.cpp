#include "faxdoc/pdf_writer.h"

#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/t4_decoder.h"

namespace quillon {

namespace {

// Fax data puts the first bit of a code in the least significant bit of a byte; PDF's CCITT
// filter reads the most significant first. Turning each byte round is all the two differ in.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (b & (1 << bit)) r |= 0x80 >> bit;
    }
    table[std::size_t(b)] = std::uint8_t(r);
  }
  return table;
}();

class RowCounter : public LineSink {
 public:
  bool PutLine(const std::uint8_t*, std::size_t) override { return true; }
};

struct PdfPage {
  int width = 1728;
  int rows = 0;
  bool highRes = false;
  std::vector<std::uint8_t> data;  // the page's coded rows, most significant bit first
};

// The page's coded data as the file holds it (without the block counts of block form), and
// the number of rows it decodes to. A page cut short keeps what is there.
int ReadPdfPage(ApfReader& reader, unsigned number, PdfPage& page) {
  TPageHeaderRec header;
  if (int rc = reader.FindPage(number, header)) return rc;
  page.width = header.Width();
  page.highRes = header.HighRes();
  std::vector<std::uint8_t> buffer(kApfMaxBlock);
  RowCounter counter;
  T4Decoder decoder(counter);
  while (true) {
    std::size_t got = 0;
    if (reader.ReadPageData(buffer.data(), got) != 0 || got == 0) break;
    if (!decoder.Finished()) decoder.Feed(buffer.data(), got);
    for (std::size_t i = 0; i < got; ++i) page.data.push_back(kReversed[buffer[i]]);
  }
  page.rows = decoder.LinesDelivered();
  return 0;
}

// Sizes are cut, never rounded up, to four places: a reader that rounds a page's pixels up at
// the fax's resolution then still gets exactly the fax's rows and columns.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", std::floor(value * 10000.0) / 10000.0);
  return text;
}

class PdfFile {
 public:
  explicit PdfFile(int fd) : fd_(fd) {}

  // Starts object n; objects are numbered in the order they are written, from 1.
  void Begin(int n) {
    if (int(offsets_.size()) < n) offsets_.resize(std::size_t(n));
    offsets_[std::size_t(n - 1)] = written_;
    Put(std::to_string(n) + " 0 obj\n");
  }
  void Put(const std::string& text) { Put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
  void Put(const std::uint8_t* data, std::size_t size) {
    if (error_) return;
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = IoErrorCode(errno);
        return;
      }
      data += n;
      size -= std::size_t(n);
      written_ += std::uint64_t(n);
    }
  }
  void Finish(int rootObject) {
    const std::uint64_t xref = written_;
    Put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
    for (std::uint64_t offset : offsets_) {
      char entry[24];
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
      Put(entry);
    }
    Put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(rootObject) +
        " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  }
  int Error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::vector<std::uint64_t> offsets_;
};

int WritePdf(ApfReader& reader, unsigned pageCount, int fd) {
  PdfFile pdf(fd);
  pdf.Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // Objects: 1 catalogue, 2 page tree, then per page: page, contents, image.
  std::string kids;
  for (unsigned i = 0; i < pageCount; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
  pdf.Begin(1);
  pdf.Put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  pdf.Begin(2);
  pdf.Put("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pageCount) + " >>\nendobj\n");

  for (unsigned i = 0; i < pageCount; ++i) {
    PdfPage page;
    if (int rc = ReadPdfPage(reader, i + 1, page)) return rc;
    const int object = int(3 + 3 * i);
    // 204 pixels an inch across; 98 or 196 rows an inch down.
    const double width = page.width * 72.0 / 204.0;
    const int rows = std::max(page.rows, 1);
    const double height = rows * 72.0 / (page.highRes ? 196.0 : 98.0);
    pdf.Begin(object);
    pdf.Put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(width) + " " + Number(height) +
            "] /Resources << /XObject << /Fax " + std::to_string(object + 2) + " 0 R >> >> /Contents " +
            std::to_string(object + 1) + " 0 R >>\nendobj\n");
    const std::string contents = "q " + Number(width) + " 0 0 " + Number(height) + " 0 0 cm /Fax Do Q\n";
    pdf.Begin(object + 1);
    pdf.Put("<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents + "endstream\nendobj\n");
    pdf.Begin(object + 2);
    const std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.width) + " /Height " +
                              std::to_string(rows) + " /ColorSpace /DeviceGray /BitsPerComponent 1";
    if (page.rows == 0) {
      // A page without a readable row: one white row.
      const std::vector<std::uint8_t> white(std::size_t(page.width / 8), 0xFF);
      pdf.Put(image + " /Length " + std::to_string(white.size()) + " >>\nstream\n");
      pdf.Put(white.data(), white.size());
    } else {
      pdf.Put(image + " /Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns " + std::to_string(page.width) +
              " /Rows " + std::to_string(page.rows) + " /EndOfBlock true >> /Length " +
              std::to_string(page.data.size()) + " >>\nstream\n");
      pdf.Put(page.data.data(), page.data.size());
    }
    pdf.Put("\nendstream\nendobj\n");
    if (pdf.Error()) return pdf.Error();
  }
  pdf.Finish(1);
  return pdf.Error();
}

}  // namespace

int WriteFaxPdf(const std::string& apfFile, const std::string& pdfFile, std::string* problem) {
  ApfReader reader;
  if (int rc = reader.Open(apfFile)) return rc;
  const unsigned pageCount = reader.Header().PageCount;
  if (pageCount == 0) return ecFaxBadFormat;

  ReplacingOutput output;
  int rc = output.Create(pdfFile);
  if (rc == 0) rc = WritePdf(reader, pageCount, output.Descriptor());
  if (rc == 0) rc = output.Commit();
  if (rc != 0 && problem) *problem = output.Problem();
  return rc;
}

}  // namespace quillon
