// Reading whole files in tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace quillon::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace quillon::testing
