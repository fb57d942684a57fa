// Fax files as PDF: one PDF page per fax page at the page's true size, each page an image
// whose data is the page's T.4 coding as it is in the fax file (a CCITTFaxDecode image), so
// the PDF is about as small as the fax.
#pragma once

#include <string>

namespace quillon {

// Writes every page of the APF file as a PDF file. The PDF is written under a temporary name
// beside the target and replaces it only when complete, so a failure leaves an existing file as
// it was; a folder or a device is never replaced. Returns 0 or the error code; `problem`, when
// given, says in words what is wrong with the output.
int WriteFaxPdf(const std::string& apfFile, const std::string& pdfFile, std::string* problem = nullptr);

}  // namespace quillon
