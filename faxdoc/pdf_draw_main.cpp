// quillon-pdf-draw FILE MEMORY_MB LIMIT_MS: draws the pages of a PDF file for the converter, in
// a process of its own whose address space it first bounds to MEMORY_MB, so that whatever a
// hostile file makes poppler allocate ends this program and not the one converting. The
// converter kills it when a page takes longer than it allows.
//
// On its standard output, in the machine's own byte order (both ends are this machine):
//   int32 code, then for an error a uint32 length and the reason, else a uint32 page count;
// then, once the converter has written the line's width and fine (two int32) on its standard
// input, each page in order:
//   int32 code, then for an error a uint32 length and the reason (and nothing more), else
//   uint32 width, height and bytes a row, and the rows, 1 black.
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "faxdoc/pdf_pages.h"

// AddressSanitizer reserves terabytes of address space for its shadow before main: under it a
// bound on the address space would leave nothing to allocate, and its own allocator has bounds.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_ADDRESS_SANITIZER
#endif
#endif

namespace {

bool WriteAll(const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

template <typename T>
bool Put(T value) {
  return WriteAll(&value, sizeof value);
}

bool PutProblem(int code, const std::string& problem) {
  return Put<std::int32_t>(code) && Put<std::uint32_t>(static_cast<std::uint32_t>(problem.size())) &&
         WriteAll(problem.data(), problem.size());
}

int Draw(const std::string& fileName, std::chrono::milliseconds limit) {
  quillon::PdfPages pages;
  if (const int code = pages.Open(fileName); code != 0) return PutProblem(code, pages.Problem()) ? 0 : 1;
  if (!Put<std::int32_t>(0) || !Put<std::uint32_t>(static_cast<std::uint32_t>(pages.Pages()))) return 1;
  std::int32_t request[2];
  if (!ReadAll(request, sizeof request)) return 1;  // the converter went before the first page
  if (request[0] <= 0 || request[0] > 4096) return 2;  // no fax line is this wide
  // A thread for each core this program may run on (a container or taskset may give it fewer
  // than the machine has).
  cpu_set_t cores;
  const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  const unsigned threads = usable > 0 ? static_cast<unsigned>(usable) : std::thread::hardware_concurrency();
  pages.Start(request[0], request[1] != 0, limit, std::max(1u, threads));
  for (std::size_t i = 0; i < pages.Pages(); ++i) {
    const quillon::PdfPageImage page = pages.Take(i);
    if (page.code != 0) return PutProblem(page.code, page.problem) ? 0 : 1;
    if (!Put<std::int32_t>(0) || !Put(page.width) || !Put(page.height) || !Put(page.stride) ||
        !WriteAll(page.pixels.data(), page.pixels.size())) {
      return 1;  // the converter has gone
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  // A converter that has gone is seen as a failed write, not a signal; one that was killed
  // takes this program with it, rather than leaving it to draw a long page for no one.
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t converter = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != converter) return 1;
  const rlim_t memory = std::strtoull(argv[2], nullptr, 10) << 20;
  if (memory == 0) return 2;
#ifndef QUILLON_ADDRESS_SANITIZER
  const rlimit space{memory, memory};
  if (::setrlimit(RLIMIT_AS, &space) != 0) return 2;
#endif
  const rlimit noCore{0, 0};
  // poppler aborts the program when an allocation fails: no core dump of a hostile file.
  ::setrlimit(RLIMIT_CORE, &noCore);
  // A page image is taken and given back for every page: kept by the allocator rather than
  // returned to the kernel, its memory is not cleared again page after page.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return Draw(argv[1], std::chrono::milliseconds(std::strtoll(argv[3], nullptr, 10)));
}
