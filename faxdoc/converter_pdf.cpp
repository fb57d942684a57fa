#include "faxdoc/converter_pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/converter_fit.h"
#include "faxdoc/pdf_pages.h"
#include "platform/app_dir.h"

extern char** environ;

namespace quillon {

namespace {

// A reason longer than this is no reason the drawing program gives.
constexpr std::uint32_t kMaxProblem = 4096;

// Moves a descriptor above the standard ones and 3, which the drawing program is given, so
// that no dup2 onto itself keeps it closed on exec.
int Lift(int fd) {
  if (fd < 0) return fd;
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return lifted;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string DrawProgram() {
  for (const std::string& dir : {ProgramDir(), std::string(QUILLON_LIBEXEC_DIR "/")}) {
    const std::string path = dir + PdfReader::kDrawProgram;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

std::string Seconds(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

PdfReader::PdfReader() = default;
PdfReader::~PdfReader() { End(); }

int PdfReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  // The source is opened all the same: it reports a missing or unreadable file as every reader
  // does.
  std::unique_ptr<ByteSource> source;
  if (const int code = OpenFileSource(fileName, source); code != ecOK) return code;
  fileName_ = fileName;
  const int code = OpenSource(std::move(source), geometry);
  fileName_.clear();  // a later OpenSource has bytes of its own
  return code;
}

int PdfReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  documentDeadline_ = geometry.deadline;
  documentLate_ = TimeOverBudget(geometry);
  return GreyImageReader::OpenSource(std::move(source), geometry);
}

std::chrono::steady_clock::time_point PdfReader::Due() const {
  const auto now = std::chrono::steady_clock::now();
  return documentDeadline_ - now > drawLimit_ ? now + drawLimit_ : documentDeadline_;
}

int PdfReader::Begin(std::size_t& pages) {
  End();
  const std::string program = DrawProgram();
  if (program.empty()) {
    return Refuse(std::string("cannot draw PDF pages: ") + kDrawProgram + " is missing from " + ProgramDir(),
                  ecBadGraphicsFormat);
  }
  // Bytes that are no file reach the drawing program as a file in memory.
  int document = -1;
  std::string path = fileName_;
  if (fileName_.empty()) {
    const std::uint64_t size = source_->Size();
    if (size > INT_MAX) return Refuse("PDF file larger than 2 GB", ecBadGraphicsFormat);
    document = Lift(::memfd_create("pdf", MFD_CLOEXEC));
    if (document < 0) return Refuse("cannot start the PDF drawing program: out of file descriptors", ecBadGraphicsFormat);
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    for (std::uint64_t at = 0; at < size;) {
      std::size_t got = 0;
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
      if (const int code = source_->ReadAt(at, chunk.data(), wanted, got); code != ecOK || got == 0) {
        CloseFd(document);
        return code != ecOK ? code : Refuse("PDF file ends early", ecBadGraphicsFormat);
      }
      for (std::size_t written = 0; written < got;) {
        const ssize_t n = ::write(document, chunk.data() + written, got - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          CloseFd(document);
          return Refuse("not enough memory to read the PDF file", ecOutOfMemory);
        }
        written += static_cast<std::size_t>(n);
      }
      at += got;
    }
    path = "/dev/fd/3";
  }
  // A drawing program that dies must not take this one with it when a request is written to it:
  // the write fails with EPIPE instead, and is reported as the drawing failing.
  ::signal(SIGPIPE, SIG_IGN);
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1], document}) CloseFd(fd);
    return Refuse("cannot start the PDF drawing program: out of file descriptors", ecBadGraphicsFormat);
  }
  for (int* fd : {&toChild[0], &toChild[1], &fromChild[0], &fromChild[1]}) *fd = Lift(*fd);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (document >= 0) posix_spawn_file_actions_adddup2(&actions, document, 3);
  // The program starts with nothing blocked and the usual endings, whatever this one has set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string memory = std::to_string(drawMemoryMb_);
  const std::string limit = std::to_string(drawLimit_.count());
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                  const_cast<char*>(memory.c_str()), const_cast<char*>(limit.c_str()), nullptr};
  const int spawned = ::posix_spawn(&child_, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseFd(toChild[0]);
  CloseFd(fromChild[1]);
  CloseFd(document);
  toChild_ = toChild[1];
  fromChild_ = fromChild[0];
  if (spawned != 0) {
    child_ = -1;
    End();
    return Refuse("cannot start the PDF drawing program " + program, ecBadGraphicsFormat);
  }
  started_ = false;
  next_ = 0;
  const auto deadline = Due();
  std::int32_t code = 0;
  std::uint32_t count = 0;
  if (const Got got = Read(&code, sizeof code, deadline); got != Got::kAll) return Failed(got, "the PDF file", "read");
  if (code != ecOK) {
    std::string problem;
    if (const Got got = ReadProblem(problem, deadline); got != Got::kAll) return Failed(got, "the PDF file", "read");
    End();
    return Refuse(problem, ecBadGraphicsFormat);
  }
  if (const Got got = Read(&count, sizeof count, deadline); got != Got::kAll) return Failed(got, "the PDF file", "read");
  pages = count;
  return ecOK;
}

int PdfReader::DecodePage(std::size_t index, const ConvertGeometry& geometry, GreyPage& page) {
  const std::string which = "page " + std::to_string(index + 1);
  if (child_ < 0 || index != next_) return Refuse(which + ": cannot be drawn", ecBadGraphicsFormat);
  if (!started_) {
    started_ = true;
    const std::int32_t request[2] = {geometry.resWidth, geometry.highRes ? 1 : 0};
    // Far less than a pipe holds: the write does not wait.
    if (::write(toChild_, request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
      return Failed(Got::kEnded, which, "draw");
    }
  }
  const auto deadline = Due();
  std::int32_t code = 0;
  if (const Got got = Read(&code, sizeof code, deadline); got != Got::kAll) return Failed(got, which, "draw");
  if (code != ecOK) {
    std::string problem;
    if (const Got got = ReadProblem(problem, deadline); got != Got::kAll) return Failed(got, which, "draw");
    End();
    return Refuse(problem, code == ecOutOfMemory ? ecOutOfMemory : ecBadGraphicsFormat);
  }
  std::uint32_t size[3] = {};  // width, height, bytes a row
  if (const Got got = Read(size, sizeof size, deadline); got != Got::kAll) return Failed(got, which, "draw");
  // A page as the drawing program draws it, or it is no page: nothing it says makes this
  // program take memory without measure.
  const double lineDpi = geometry.highRes ? kFaxDpiFine : kFaxDpiNormal;
  const auto maxRows = static_cast<std::uint32_t>(std::ceil(PdfPages::kMaxAspect * geometry.resWidth * lineDpi / kFaxDpiX)) + 2;
  if (size[0] == 0 || size[0] > static_cast<std::uint32_t>(geometry.resWidth) || size[2] != (size[0] + 7) / 8 ||
      size[1] == 0 || size[1] > maxRows) {
    End();
    return Refuse(which + ": cannot be drawn", ecBadGraphicsFormat);
  }
  page.width = size[0];
  page.height = size[1];
  page.stride = size[2];
  page.bilevel = true;
  page.xDpi = kFaxDpiX;
  page.yDpi = lineDpi;
  page.pixels.resize(page.stride * page.height);
  if (const Got got = Read(page.pixels.data(), page.pixels.size(), deadline); got != Got::kAll) {
    return Failed(got, which, "draw");
  }
  ++next_;
  return ecOK;
}

PdfReader::Got PdfReader::Read(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fromChild_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Got::kLate;
    const ssize_t n = ::read(fromChild_, at, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Got::kEnded;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return Got::kAll;
}

PdfReader::Got PdfReader::ReadProblem(std::string& problem, std::chrono::steady_clock::time_point deadline) {
  std::uint32_t length = 0;
  if (const Got got = Read(&length, sizeof length, deadline); got != Got::kAll) return got;
  if (length > kMaxProblem) return Got::kEnded;
  problem.resize(length);
  return Read(problem.data(), length, deadline);
}

int PdfReader::Failed(Got got, const std::string& what, const std::string& doing) {
  if (got == Got::kLate) {
    End();
    if (std::chrono::steady_clock::now() >= documentDeadline_) return Refuse(documentLate_, ecBadGraphicsFormat);
    return Refuse(what + ": takes longer than " + Seconds(drawLimit_) + " s to " + doing, ecBadGraphicsFormat);
  }
  // The drawing program has closed its end: it is ending, and how it ends tells why.
  if (child_ >= 0) {
    const int ending = static_cast<int>(::syscall(SYS_pidfd_open, child_, 0));
    if (ending >= 0) {
      pollfd wait{ending, POLLIN, 0};
      while (::poll(&wait, 1, 2000) < 0 && errno == EINTR) {
      }
      ::close(ending);
    }
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) == child_) {
      status_ = status;
      child_ = -1;
    }
  }
  End();
  if (WIFSIGNALED(status_) && WTERMSIG(status_) == SIGABRT) {
    // poppler ends the program when an allocation fails; the bound makes it fail.
    return Refuse(what + ": needs more than the " + std::to_string(drawMemoryMb_) + " MB of memory a PDF file may take to " +
                      doing,
                  ecBadGraphicsFormat);
  }
  if (WIFSIGNALED(status_)) return Refuse(what + ": cannot be drawn (the file is damaged)", ecBadGraphicsFormat);
  return Refuse(what + ": cannot be drawn (the PDF drawing program could not go on)", ecBadGraphicsFormat);
}

void PdfReader::Stop() {
  if (child_ < 0) return;
  // It may be drawing pages ahead that are no longer wanted, or be caught in one.
  ::kill(child_, SIGKILL);
  while (::waitpid(child_, &status_, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

void PdfReader::End() {
  CloseFd(toChild_);
  CloseFd(fromChild_);
  Stop();
  started_ = false;
}

}  // namespace quillon
