// Fax files out to the rest of the world: pages of an APF file as a TIFF Class F file (one
// directory a page, Group 3 one-dimensional, as other fax programs store faxes) or as PNG
// pictures.
#pragma once

#include <string>
#include <vector>

#include "faxdoc/apf_file.h"
#include "faxdoc/mono_bitmap.h"

namespace quillon::cli {

struct ApfPageImage {
  TPageHeaderRec header;
  PageDecodeResult result;
  MonoBitmap bitmap;  // the page's full width, one row a decoded row
};

// Decodes page `page` (from 1) of an APF file. Returns 0 or the error code.
int ReadApfPage(const std::string& apfFile, unsigned page, ApfPageImage& image);
// The same with a reader that is open already; going through the pages in order reads each page
// header once.
int ReadApfPage(ApfReader& reader, unsigned page, ApfPageImage& image);

// Writes every page of the APF file into a TIFF Class F file: CCITT Group 3 1D, fill order
// least significant bit first, 204 x 98 or 204 x 196 dots per inch, the sender's station
// identifier as the image description. A page without rows is stored as one white row. The
// file replaces `tiffFile` only when complete. Returns 0 or the error code; `problem`, when
// given, receives what is wrong with the output file in words.
int ExportTiff(const std::string& apfFile, const std::string& tiffFile, std::string* problem = nullptr);

// Writes one PNG a page into `folder` (made when missing, but not its parents), "page-001.png"
// and so on. Rows of normal-resolution pages are doubled so that the pictures have the page's
// proportions. The names written are added to `written`. Returns 0 or the error code.
int ExportPng(const std::string& apfFile, const std::string& folder, std::vector<std::string>& written,
              std::string* problem = nullptr);

// A 1-bit greyscale PNG of the bitmap (black stays black). Returns 0 or the error code.
int WritePng(const MonoBitmap& bitmap, const std::string& path, double dpiX, double dpiY);

}  // namespace quillon::cli
