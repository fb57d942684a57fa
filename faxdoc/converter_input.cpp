/*
 * Supplies the byte sources the readers draw from (a file read with pread, or memory the caller
 * keeps alive), buffered sequential reading over a byte range of a source, and helpers the image
 * readers share for layout, row placement and budget messages. SequentialInput must be Reset
 * before use. It then refills its buffer from the source on demand until the range ends or a read
 * fails, and a failure stays in effect until the next Reset.
 */
#include "faxdoc/converter_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors/errors.h"

namespace quillon {

namespace {

class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t Size() const override { return size_; }
  // pread may return fewer bytes than asked, so this loops. EINTR retries, and a zero return ends
  // the file and leaves `got` short of `length`.
  int ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length, std::size_t& got) override {
    got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd_, data + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return IoErrorCode(errno);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return ecOK;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  int ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t length, std::size_t& got) override {
    got = 0;
    // At or past the end this succeeds with `got` 0, as the ByteSource contract asks.
    if (offset >= bytes_.size()) return ecOK;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
    std::memcpy(data, bytes_.data() + offset, got);
    return ecOK;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::size_t kInputBufferSize = 65536;

}  // namespace

int OpenFileSource(const std::string& fileName, std::unique_ptr<ByteSource>& source) {
  source.reset();
  if (fileName.empty()) return ecFileNotFound;
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoErrorCode(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = IoErrorCode(errno);
    ::close(fd);
    return code;
  }
  // Opening a directory read-only can succeed, so a directory is refused here rather than failing
  // at the first read.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return IoErrorCode(EISDIR);
  }
  // The size is taken once at open; a file that shrinks later is caught by SequentialInput::Fill.
  source = std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(info.st_size));
  return ecOK;
}

std::unique_ptr<ByteSource> MakeMemorySource(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

void SequentialInput::Reset(ByteSource* source, std::uint64_t start, std::uint64_t end) {
  source_ = source;
  end_ = end;
  bufferStart_ = start;
  next_ = 0;
  filled_ = 0;
  error_ = ecOK;
  // The buffer is allocated on the first Reset and kept for later ones.
  if (buffer_.empty()) buffer_.resize(kInputBufferSize);
}

std::size_t SequentialInput::Read(std::uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    if (next_ == filled_ && !Fill()) break;
    const std::size_t n = std::min(length - done, filled_ - next_);
    std::memcpy(data + done, buffer_.data() + next_, n);
    next_ += n;
    done += n;
  }
  return done;
}

bool SequentialInput::Fill() {
  if (source_ == nullptr || error_ != ecOK) return false;
  // Moving the window past the consumed buffer keeps Position() equal to bufferStart_ + next_.
  bufferStart_ += filled_;
  next_ = 0;
  filled_ = 0;
  if (bufferStart_ >= end_) return false;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - bufferStart_));
  std::size_t got = 0;
  // A failed read leaves error_ set, so every later Fill returns false without reading.
  error_ = source_->ReadAt(bufferStart_, buffer_.data(), want, got);
  if (error_ != ecOK) return false;
  filled_ = got;
  // A file that shrank under us ends here.
  if (got == 0) end_ = bufferStart_;
  return got > 0;
}

int TFaxReader::Refuse(std::string problem, int code) {
  problem_ = std::move(problem);
  return code;
}

void DecideImageLayout(ConvertGeometry& geometry, std::int64_t width) {
  const bool normal = !geometry.highRes;
  // Example: resWidth 1728, leftMargin 50, width 800 gives 1678 >= 1600, so the image is doubled
  // when the option is set and the resolution is normal. Half height is taken only when width is
  // not doubled.
  geometry.doubleWidth = (geometry.options & coDoubleWidth) && normal &&
                         geometry.resWidth - geometry.leftMargin >= 2 * width;
  geometry.halfHeight = (geometry.options & coHalfHeight) && normal && !geometry.doubleWidth;
  geometry.centerBytes = 0;
  // Dividing by 16 turns half the spare pixels into bytes. For width 800 that is (1728 - 800) / 16
  // = 58; when doubled it is (1728 - 1600) / 32 = 4.
  if ((geometry.options & coCenterImage) && geometry.resWidth - width > 15) {
    const std::int64_t shift =
        geometry.doubleWidth ? (geometry.resWidth - 2 * width) / 32 : (geometry.resWidth - width) / 16;
    geometry.centerBytes = static_cast<std::size_t>(std::max<std::int64_t>(shift, 0));
  }
}

std::size_t PlaceRow(std::uint8_t* raster, const std::uint8_t* row, std::size_t bytes,
                     const ConvertGeometry& geometry) {
  std::size_t offset = geometry.centerBytes;
  // If the shifted row would overflow, centring is dropped for this row. For example, offset 58
  // with 4050 bytes gives 4108 > 4096, so the row starts at 0.
  if (offset + bytes > kRasterBufferSize) offset = 0;
  const std::size_t take = std::min(bytes, kRasterBufferSize - offset);
  std::memcpy(raster + offset, row, take);
  return offset + take;
}

std::string PagesOverBudget(std::size_t maxPages) {
  return "has more than " + std::to_string(maxPages) + " pages, the most a document may have";
}

std::string TimeOverBudget(const ConvertGeometry& geometry) {
  const long long ms = geometry.timeLimit.count();
  char seconds[32];
  // Whole seconds print without a fraction: 30000 ms gives "30" and 2500 ms gives "2.5".
  if (ms % 1000 == 0) {
    std::snprintf(seconds, sizeof seconds, "%lld", ms / 1000);
  } else {
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(ms) / 1000);
  }
  return std::string("takes longer than ") + seconds + " s to convert, the most a document may take";
}

}  // namespace quillon
