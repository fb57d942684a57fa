// The fuzz input as a file, since the APF reader and the unpacker read files by name.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::fuzzing {

inline const std::string& InputFile(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/quillon_fuzz_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    std::string made = name;
    static struct Remover {
      std::string path;
      ~Remover() { ::unlink(path.c_str()); }
    } remover{made};
    return made;
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  return path;
}

}  // namespace quillon::fuzzing
