/*
 * Shares a simulated line's time through a 16-byte mapped file. LineClockWriter builds the file
 * under a temporary name, stamps the magic and publishes 0 before renaming it into place, then
 * stores each new time into the word after the magic. OpenLineClock maps an existing file
 * read-only after checking its type, size and magic, and wraps it in SharedFileClock. That class
 * turns the published word into a time that never goes backwards and keeps advancing once the line
 * stands still.
 */
#include "platform/line_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

namespace quillon {

namespace {

constexpr char kMagic[8] = {'Q', 'L', 'N', 'C', 'L', 'O', 'C', 'K'};
constexpr std::size_t kFileSize = 16;
// How long a line may stand still before its clock is taken to have stopped.
constexpr std::int64_t kStillMs = 1000;

// The time word sits right after the eight magic bytes, at offset 8.
std::int64_t* TimeWord(void* map) { return reinterpret_cast<std::int64_t*>(static_cast<char*>(map) + 8); }

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class SharedFileClock final : public TimeSource {
 public:
  // Speeds below 1 count as real time.
  SharedFileClock(int fd, void* map, double speed) : fd_(fd), map_(map), speed_(std::max(speed, 1.0)) {}
  ~SharedFileClock() override {
    ::munmap(map_, kFileSize);
    ::close(fd_);
  }
  SharedFileClock(const SharedFileClock&) = delete;
  SharedFileClock& operator=(const SharedFileClock&) = delete;

  std::int64_t NowMs() const override {
    const std::int64_t line = std::atomic_ref<std::int64_t>(*TimeWord(map_)).load(std::memory_order_acquire);
    const std::int64_t real = SteadyMs();
    std::scoped_lock lock(mutex_);
    // A lastChange_ of 0 marks the first call; any new line value restarts the count of real time
    // the line has stood still.
    if (line != lastLine_ || lastChange_ == 0) {
      lastLine_ = line;
      lastChange_ = real;
    }
    const std::int64_t still = real - lastChange_;
    // Beyond the first second of standing still, real time is added: a line stuck at 5000 ms for
    // 1500 ms reads 5500.
    const std::int64_t now = line + (still > kStillMs ? still - kStillMs : 0);
    // When the line resumes behind what was extrapolated, the highest time already given out is
    // returned until the line passes it.
    highest_ = std::max(highest_, now);
    return highest_;
  }

  std::chrono::nanoseconds RealWaitFor(std::int64_t ms) const override {
    using namespace std::chrono;
    // Line milliseconds become real time divided by the speed: 100 ms at speed 4 is 25 ms, which
    // is then capped to 5 ms per wait.
    const auto wait = duration_cast<nanoseconds>(duration<double, std::milli>(static_cast<double>(ms) / speed_));
    return std::min<nanoseconds>(wait, milliseconds(5));
  }

 private:
  int fd_;
  void* map_;
  double speed_;
  mutable std::mutex mutex_;
  mutable std::int64_t lastLine_ = 0;
  mutable std::int64_t lastChange_ = 0;
  mutable std::int64_t highest_ = 0;
};

}  // namespace

std::string LineClockPath(const std::string& device) { return device + ".clock"; }

LineClockWriter::LineClockWriter(std::string path) : path_(std::move(path)) {
  // A new file put in place by rename, so that a reader never maps half a file.
  const std::string temporary = path_ + ".new";
  fd_ = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), temporary);
  auto fail = [&](const char* what) {
    // errno is saved before munmap, close and unlink can change it.
    const int error = errno;
    if (map_) ::munmap(map_, kFileSize);
    ::close(fd_);
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), what);
  };
  if (::ftruncate(fd_, kFileSize) != 0) fail("ftruncate");
  map_ = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    fail("mmap");
  }
  std::memcpy(map_, kMagic, sizeof kMagic);
  Publish(0);
  if (::rename(temporary.c_str(), path_.c_str()) != 0) fail("rename");
}

LineClockWriter::~LineClockWriter() {
  ::munmap(map_, kFileSize);
  ::close(fd_);
  ::unlink(path_.c_str());
}

void LineClockWriter::Publish(std::int64_t ms) {
  std::atomic_ref<std::int64_t>(*TimeWord(map_)).store(ms, std::memory_order_release);
}

std::shared_ptr<const TimeSource> OpenLineClock(const std::string& path, double speed) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only a regular file of exactly 16 bytes that starts with the magic is taken as a clock.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kFileSize)) {
    ::close(fd);
    return nullptr;
  }
  void* map = ::mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  if (std::memcmp(map, kMagic, sizeof kMagic) != 0) {
    ::munmap(map, kFileSize);
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<SharedFileClock>(fd, map, speed);
}

bool FollowLineClock(const std::string& device, double speed) {
  auto clock = OpenLineClock(LineClockPath(device), speed);
  if (!clock) return false;
  SetTimeSource(std::move(clock));
  return true;
}

}  // namespace quillon
