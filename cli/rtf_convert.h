// Rich text for "quillon-fax convert": rendered through the program's own page renderer, which
// needs Qt's GUI library. The renderer registers itself when the tool is built with the
// windows; without them the hook stays empty and convert says so.
#pragma once

#include <cctype>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>

namespace quillon::cli {

// The most pages and time a document may take to convert.
struct ConvertBudget {
  std::size_t maxPages;
  std::chrono::seconds maxTime;
};

// Renders an RTF file into a fax file; returns the exit code. `output` may be empty.
using RtfRenderer = int (*)(const std::string& input, const std::string& output, const ConvertBudget& budget);

inline RtfRenderer& RtfConverter() {
  static RtfRenderer renderer = nullptr;
  return renderer;
}

// Whether the file begins as RTF does ("{\rtf", after blanks).
inline bool LooksLikeRtf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  while (in.get(c) && std::isspace(static_cast<unsigned char>(c))) {
  }
  char rest[4] = {};
  return in && c == '{' && in.read(rest, 4) && std::string(rest, 4) == "\\rtf";
}

}  // namespace quillon::cli
