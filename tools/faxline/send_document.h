// What a remote terminal sends: the pages of one or more TIFF files, as one fax, optionally
// brought to one vertical resolution.
#pragma once

#include <string>
#include <vector>

namespace quillon::faxline {

// The vertical resolution to send at. As the files are: each page keeps its own.
enum class SendResolution { AsFiles, Normal, Fine };

// Writes every page of the files, in order, to a new TIFF at target (T.4 one-dimensional,
// 204 dpi across): rows doubled to go from normal to fine, every second row dropped to go
// from fine to normal. Returns the error, or an empty string. Pages must be bilevel.
std::string WriteSendDocument(const std::vector<std::string>& files, SendResolution resolution,
                              const std::string& target);

}  // namespace quillon::faxline
