/*
 * Makes a new empty file under TMPDIR, or /tmp when TMPDIR is unset or empty, through mkstemp, and
 * returns its path.
 */
#include "tools/faxline/temp_file.h"

#include <cstdlib>
#include <unistd.h>

namespace quillon::faxline {

std::string NewTemporaryFile(const std::string& stem) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

}  // namespace quillon::faxline
