// The fax a remote terminal sends when asked for a sample and given no file: one A4 page with
// a title in large block letters, a frame and lines standing for text.
#pragma once

#include <string>

namespace quillon::faxline {

// Writes the page as a fax TIFF at path; returns the error, or an empty string.
std::string WriteSamplePage(const std::string& path);

}  // namespace quillon::faxline
