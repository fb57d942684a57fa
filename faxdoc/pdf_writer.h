// Fax files as PDF: one PDF page per fax page at the page's true size, each page an image
// whose data is the page's T.4 coding as it is in the fax file (a CCITTFaxDecode image), so
// the PDF is about as small as the fax.
#pragma once

#include <string>

namespace quillon {

// Writes every page of the APF file into a new PDF file. The file is written under a
// temporary name beside it and takes its name only when complete; an existing file of that
// name is left alone (the code of EEXIST). Returns 0 or the error code.
int WriteFaxPdf(const std::string& apfFile, const std::string& pdfFile);

}  // namespace quillon
