// PDF files come from anywhere: poppler and our drawing of its pages must refuse what they
// cannot draw, never crash or hang. Memory is bounded by the program the converter draws in,
// not here.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "faxdoc/pdf_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("pdf", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    quillon::PdfPages pages;
    if (pages.Open("/proc/self/fd/" + std::to_string(fd)) == 0) {
      const int width = choice & 1 ? 2048 : 1728;
      pages.Start(width, choice & 2, std::chrono::seconds(5), 1);
      // A few pages show what a file does; the rest would only take the fuzzer's time.
      for (std::size_t i = 0; i < pages.Pages() && i < 3; ++i) {
        const quillon::PdfPageImage page = pages.Take(i);
        if (page.code != 0) break;
        if (page.width == 0 || page.width > static_cast<std::uint32_t>(width) || page.stride != (page.width + 7) / 8 ||
            page.pixels.size() != std::size_t{page.stride} * page.height) {
          __builtin_trap();
        }
      }
    } else if (pages.Problem().empty()) {
      __builtin_trap();
    }
  }
  ::close(fd);
  return 0;
}
