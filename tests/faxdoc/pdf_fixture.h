// PDF files of our own making for the tests and benchmarks: pages of text in the standard
// fonts, which every PDF reader has, written object by object with their cross-reference table.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace quillon::testing {

struct PdfLine {
  const char* font;  // F1 Helvetica, F2 Times-Roman, F3 Courier
  int size;
  std::string text;
};
struct PdfPage {
  int width = 0, height = 0;  // points
  std::vector<PdfLine> lines = {};
  // A grey picture under the text: width x height levels (0 black), drawn at the lower left
  // corner, `pictureWidth` points wide with its own proportions. None when empty.
  std::vector<unsigned char> picture = {};
  int pictureColumns = 0;
  int pictureWidth = 0;
};

inline std::string PdfFromObjects(const std::vector<std::string>& objects);

inline std::string MakePdf(const std::vector<PdfPage>& pages) {
  std::vector<std::string> objects;  // object n is objects[n - 1]
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("");  // the page tree, once the pages are numbered
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  std::string kids;
  for (const PdfPage& page : pages) {
    std::string content;
    std::string pictureResource;
    if (!page.picture.empty()) {
      const int columns = page.pictureColumns;
      const int rows = static_cast<int>(page.picture.size()) / columns;
      objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(columns) + " /Height " +
                        std::to_string(rows) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                        std::to_string(page.picture.size()) + " >>\nstream\n" +
                        std::string(page.picture.begin(), page.picture.end()) + "\nendstream");
      pictureResource = " /XObject << /P1 " + std::to_string(objects.size()) + " 0 R >>";
      content += "q " + std::to_string(page.pictureWidth) + " 0 0 " +
                 std::to_string(page.pictureWidth * rows / columns) + " 36 36 cm /P1 Do Q\n";
    }
    int y = page.height - 72;
    for (const PdfLine& line : page.lines) {
      y -= line.size * 2;
      content += "BT /" + std::string(line.font) + " " + std::to_string(line.size) + " Tf 60 " + std::to_string(y) +
                 " Td (" + line.text + ") Tj ET\n";
    }
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    const std::size_t contentObject = objects.size();
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(page.width) + " " +
                      std::to_string(page.height) + "] /Contents " + std::to_string(contentObject) +
                      " 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >>" + pictureResource +
                      " >> >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return PdfFromObjects(objects);
}

// A PDF file of the given objects, object n being objects[n - 1] and object 1 the catalogue.
inline std::string PdfFromObjects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline const char* const kSentences[] = {
    "The quick brown fox jumps over the lazy dog near the river bank",
    "Please find attached the signed contract for the new office",
    "Payment is due within thirty days of the invoice date",
    "Our records show that the order was shipped on Monday morning",
    "Call me tomorrow if you have any questions about this letter",
    "The meeting will take place in the large room on the second floor",
};

inline std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

}  // namespace quillon::testing
