/*
 * Reads and writes APF fax files with plain POSIX calls. TApfWriter collects bytes in a buffer of
 * at most kApfMaxBlock, writes each page header first as a placeholder with length 0 and patches
 * it in place at EndPage; the file header goes out first with no pages and is rewritten at
 * CommitPages and Close. Every I/O failure passes through Fail, which closes the file and then
 * cuts it back to its committed pages, deletes it, or discards the replacement output, and from
 * then on every call returns the stored error. ApfReader finds a page by walking the page headers
 * and hands out its data piece by piece. DecodeApfPage feeds that data to a T4Decoder, and
 * WriteApfPage codes rows into blocks.
 */
#include "faxdoc/apf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "errors/errors.h"
#include "faxdoc/t4_coder.h"
#include "faxdoc/t4_decoder.h"

namespace quillon {

namespace {

// Low byte first: Put16(p, 0x1234) stores 0x34 and then 0x12.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads errno, so it is only meaningful straight after the system call that failed.
int LastError() { return IoErrorCode(errno); }

// Reads until `length` bytes are in or the file ends; `got` says how many came.
int ReadFully(int fd, std::uint8_t* buffer, std::size_t length, std::size_t& got) {
  // got adds up short reads. A return of 0 with got below length means the file ended, and each
  // caller decides whether that is an error.
  got = 0;
  while (got < length) {
    ssize_t n = ::read(fd, buffer + got, length - got);
    if (n < 0) {
      // A read cut short by a signal is simply retried.
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteFully(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A write that takes no bytes would otherwise loop forever.
    if (n == 0) return ecDeviceWrite;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

int PWriteFully(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    // pwrite leaves the file offset where it is, so sequential writes carry on at the end after a
    // header is patched.
    ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return ecDeviceWrite;
    data += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

// An open file descriptor closed on every path out.
struct FileDescriptor {
  // Code that closes the descriptor itself sets fd back to -1, so the destructor does not close it
  // a second time.
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

int OpenForReading(const std::string& fileName, int& fd) {
  if (fileName.empty()) return ecFileNotFound;
  fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? LastError() : 0;
}

int ReadHeader(int fd, TFaxHeaderRec& header) {
  std::uint8_t bytes[kApfFileHeaderSize];
  std::size_t got = 0;
  if (int rc = ReadFully(fd, bytes, sizeof bytes, got)) return rc;
  // A file shorter than the header and a wrong signature both count as a bad format.
  if (got < sizeof bytes || !DecodeFileHeader(bytes, header)) return ecFaxBadFormat;
  return 0;
}

}  // namespace

std::vector<std::uint8_t> EncodeFileHeader(const TFaxHeaderRec& header) {
  // Layout: signature at 0 to 5, date at 6, sender length at 10, sender padded with spaces at 11
  // to 30, page count at 32, first-page offset at 34; every other byte stays 0.
  std::vector<std::uint8_t> bytes(kApfFileHeaderSize, 0);
  std::memcpy(bytes.data(), kApfSignature, sizeof kApfSignature);
  Put32(&bytes[6], header.FileDate);
  std::size_t length = std::min(header.SenderID.size(), kApfMaxSenderId);
  bytes[10] = static_cast<std::uint8_t>(length);
  std::memset(&bytes[11], ' ', kApfMaxSenderId);
  std::memcpy(&bytes[11], header.SenderID.data(), length);
  Put16(&bytes[32], header.PageCount);
  Put32(&bytes[34], header.FirstPageOffset);
  return bytes;
}

bool DecodeFileHeader(const std::uint8_t* bytes, TFaxHeaderRec& header) {
  if (std::memcmp(bytes, kApfSignature, sizeof kApfSignature) != 0) return false;
  header.FileDate = Get32(bytes + 6);
  // The clamp keeps a damaged length byte inside the 20-byte field, and the padding after the real
  // length is dropped.
  std::size_t length = std::min<std::size_t>(bytes[10], kApfMaxSenderId);
  header.SenderID.assign(reinterpret_cast<const char*>(bytes + 11), length);
  header.PageCount = Get16(bytes + 32);
  header.FirstPageOffset = Get32(bytes + 34);
  return true;
}

void EncodePageHeader(const TPageHeaderRec& page, std::uint8_t* bytes) {
  std::memset(bytes, 0, kApfPageHeaderSize);
  Put32(bytes, page.ImageLength);
  Put16(bytes + 4, page.PageFlags);
}

TPageHeaderRec DecodePageHeader(const std::uint8_t* bytes) {
  TPageHeaderRec page;
  page.ImageLength = Get32(bytes);
  page.PageFlags = Get16(bytes + 4);
  return page;
}

std::uint32_t DosDateTime(const std::tm& local) {
  int year = local.tm_year + 1900;
  // Years outside the range give 0, which UnpackDosDateTime reads as no date.
  if (year < 1980 || year > 2099) return 0;
  // Seconds are halved into 5 bits: 2:30:11 packs to 5 | 30<<5 | 2<<11 = 5061, and the odd second
  // is lost.
  std::uint32_t time = static_cast<std::uint32_t>(local.tm_sec / 2) | (static_cast<std::uint32_t>(local.tm_min) << 5) |
                       (static_cast<std::uint32_t>(local.tm_hour) << 11);
  std::uint32_t date = static_cast<std::uint32_t>(local.tm_mday) | (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                       (static_cast<std::uint32_t>(year - 1980) << 9);
  return (date << 16) | time;
}

bool UnpackDosDateTime(std::uint32_t dos, std::tm& local) {
  if (dos == 0) return false;
  unsigned date = dos >> 16, time = dos & 0xFFFF;
  const int year = static_cast<int>(date >> 9) + 1980;
  const int month = static_cast<int>((date >> 5) & 15);
  const int day = static_cast<int>(date & 31);
  const int hour = static_cast<int>(time >> 11);
  const int minute = static_cast<int>((time >> 5) & 63);
  const int second = static_cast<int>(time & 31) * 2;
  // The bits can say month 15 or 31:63:62; such a date is damage, not a time to show.
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  // Clearing first leaves every field not set here at zero; tm_isdst -1 lets mktime decide on
  // daylight saving.
  local = std::tm{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return true;
}

// --- Writing --------------------------------------------------------------------------------

TApfWriter::~TApfWriter() {
  // A file that was never closed has no final header: it is no fax, and goes, but for the pages
  // a receiver committed.
  if (fd_ >= 0) Fail(ecNotOpen);
}

int TApfWriter::Fail(int code) {
  // Called straight after the failed call, so errno still says why.
  const int savedErrno = errno;
  if (fd_ >= 0) {
    if (newFile_ && committedPages_ > 0) {
      // Pages a receiver committed were confirmed to the sender: the file is cut back to them,
      // with the header that counts them, and stays. What fails here cannot be helped.
      [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(committedEnd_));
      // Writing committedHeader_ back makes the header match the cut length, whatever header was
      // written at offset 0 last.
      [[maybe_unused]] const int header = PWriteFully(fd_, 0, committedHeader_.data(), committedHeader_.size());
      ::fsync(fd_);
      ::close(fd_);
    } else if (newFile_) {
      // Only the file this writer created itself goes.
      ::close(fd_);
      ::unlink(fileName_.c_str());
    } else {
      // The descriptor belongs to output_, which drops its temporary file, so the target keeps
      // what it held before.
      output_.Discard();
    }
    // With fd_ at -1 and error_ set, every later call returns at its first check.
    fd_ = -1;
  }
  // A problem_ already set, such as WriteBlock's size message, wins over the system's text.
  if (problem_.empty() && code < 0 && code > -1000 && savedErrno != 0) problem_ = std::strerror(savedErrno);
  error_ = code;
  return code;
}

int TApfWriter::Create(const std::string& fileName, Mode mode) {
  // Creating again while a file is open abandons that file exactly as a failure would.
  if (fd_ >= 0) Fail(ecFileAccessDenied);
  error_ = 0;
  problem_.clear();
  if (fileName.empty()) return error_ = ecFileNotFound;
  fileName_ = fileName;
  newFile_ = mode == Mode::kNewFile;
  if (newFile_) {
    // O_EXCL makes creation fail when the name already exists, so kNewFile never overwrites a
    // file.
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      const int error = errno;
      problem_ = DescribeFileProblem(fileName, error);
      return error_ = IoErrorCode(error);
    }
  } else {
    if (const int code = output_.Create(fileName); code != 0) {
      problem_ = output_.Problem();
      return error_ = code;
    }
    // In replace mode the descriptor is borrowed from output_.
    fd_ = output_.Descriptor();
  }
  // Resetting all per-file state lets one writer be reused for several files.
  header_ = TFaxHeaderRec{};
  committedEnd_ = 0;
  committedPages_ = 0;
  committedHeader_.clear();
  buffer_.clear();
  buffer_.reserve(kApfMaxBlock);
  filePosition_ = 0;
  inPage_ = false;
  nextFlags_ = pfLengthWords;
  std::vector<std::uint8_t> bytes = EncodeFileHeader(header_);
  // The empty header fills bytes 0 to 63, so the pages start at 64, the default FirstPageOffset.
  return Put(bytes.data(), bytes.size());
}

void TApfWriter::SetPageFormat(bool highRes, bool wide, bool blockForm) {
  // The flags take effect at the next StartPage; a page already started keeps the flags it copied.
  nextFlags_ = static_cast<std::uint16_t>((highRes ? pfHighRes : 0) | (wide ? pfWide : 0) | (blockForm ? pfLengthWords : 0));
}

int TApfWriter::FlushBuffer() {
  if (buffer_.empty()) return 0;
  int rc = WriteFully(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return rc ? Fail(rc) : 0;
}

int TApfWriter::Put(const std::uint8_t* data, std::size_t length) {
  if (error_) return error_;
  if (fd_ < 0) return ecNotOpen;
  // filePosition_ counts buffered bytes too, so it is the file's logical end; pageOffset_ and
  // committedEnd_ are taken from it.
  filePosition_ += length;
  // With 4000 bytes buffered, a Put of 200 flushes the 4000 and buffers the 200; a Put of 5000
  // flushes and then writes directly, so the order on disk stays the same.
  if (buffer_.size() + length > kApfMaxBlock) {
    if (int rc = FlushBuffer()) return rc;
    if (length > kApfMaxBlock) {
      int rc = WriteFully(fd_, data, length);
      return rc ? Fail(rc) : 0;
    }
  }
  buffer_.insert(buffer_.end(), data, data + length);
  return 0;
}

int TApfWriter::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  // The buffer is flushed first; otherwise a patch to bytes still in it would be overwritten when
  // the buffer is written later.
  if (int rc = FlushBuffer()) return rc;
  int rc = PWriteFully(fd_, offset, data, length);
  return rc ? Fail(rc) : 0;
}

int TApfWriter::StartPage() {
  // A block or raw write without a page open opens one, so repeated calls do nothing.
  if (inPage_) return 0;
  pageOffset_ = filePosition_;
  // ImageLength 0 is a placeholder until EndPage writes the real length at pageOffset_.
  page_ = TPageHeaderRec{0, nextFlags_};
  std::uint8_t bytes[kApfPageHeaderSize];
  EncodePageHeader(page_, bytes);
  if (int rc = Put(bytes, sizeof bytes)) return rc;
  inPage_ = true;
  return 0;
}

int TApfWriter::WriteBlock(const std::uint8_t* data, std::size_t length) {
  if (error_) return error_;
  // Unlike the other errors, an over-long block is refused without failing the writer.
  if (length > kApfMaxBlock) return ecBadArgument;
  if (int rc = StartPage()) return rc;
  // The +2 is the count word; the sum is computed in 64 bits so the check cannot wrap around.
  std::uint64_t total = std::uint64_t{page_.ImageLength} + length + 2;
  if (total > UINT32_MAX) {
    problem_ = "a page would hold more than 4 GB of coded data";
    return Fail(ecDiskFull);
  }
  std::uint8_t count[2];
  Put16(count, static_cast<std::uint16_t>(length));
  if (int rc = Put(count, 2)) return rc;
  if (int rc = Put(data, length)) return rc;
  // The length grows only after both the count and the data were accepted.
  page_.ImageLength = static_cast<std::uint32_t>(total);
  return 0;
}

int TApfWriter::WriteRaw(const std::uint8_t* data, std::size_t length) {
  if (error_) return error_;
  if (int rc = StartPage()) return rc;
  std::uint64_t total = std::uint64_t{page_.ImageLength} + length;
  if (total > UINT32_MAX) {
    problem_ = "a page would hold more than 4 GB of coded data";
    return Fail(ecDiskFull);
  }
  if (int rc = Put(data, length)) return rc;
  page_.ImageLength = static_cast<std::uint32_t>(total);
  return 0;
}

int TApfWriter::EndPage() {
  if (error_) return error_;
  if (fd_ < 0) return ecNotOpen;
  // EndPage with no page open still starts one, so an empty page is counted too.
  if (int rc = StartPage()) return rc;
  if (page_.BlockForm()) {
    if (int rc = WriteBlock(kApfEndOfPage, sizeof kApfEndOfPage)) return rc;
  }
  // The check comes before the increment, so the count never wraps to 0.
  if (header_.PageCount == UINT16_MAX) {
    problem_ = "more than " + std::to_string(kApfMaxPages) + " pages, the most a fax file can hold";
    return Fail(ecBadArgument);
  }
  ++header_.PageCount;
  std::uint8_t bytes[kApfPageHeaderSize];
  EncodePageHeader(page_, bytes);
  inPage_ = false;
  // This overwrites the placeholder written at StartPage with the final length.
  return WriteAt(pageOffset_, bytes, sizeof bytes);
}

int TApfWriter::Sync() {
  if (error_) return error_;
  if (fd_ < 0) return ecNotOpen;
  if (int rc = FlushBuffer()) return rc;
  if (::fsync(fd_) != 0) return Fail(LastError());
  return 0;
}

int TApfWriter::CommitPages(std::string_view senderId, std::time_t when) {
  if (error_) return error_;
  if (fd_ < 0) return ecNotOpen;
  // A page in progress still has its placeholder length, so it cannot be committed.
  if (inPage_) return ecBadArgument;
  // The copy leaves header_'s date and sender for Close to set.
  TFaxHeaderRec header = header_;
  std::tm local{};
  // If localtime_r fails, the date becomes 0, which means no date.
  header.FileDate = localtime_r(&when, &local) ? DosDateTime(local) : 0;
  header.SenderID = std::string(senderId.substr(0, kApfMaxSenderId));
  std::vector<std::uint8_t> bytes = EncodeFileHeader(header);
  if (int rc = WriteAt(0, bytes.data(), bytes.size())) return rc;
  // The header and the pages are on the disk before committedEnd_ records them; WriteAt has
  // emptied the buffer, so filePosition_ is the file's length.
  if (::fsync(fd_) != 0) return Fail(LastError());
  committedEnd_ = filePosition_;
  committedPages_ = header.PageCount;
  committedHeader_ = std::move(bytes);
  return 0;
}

int TApfWriter::Close(std::string_view senderId, std::time_t when) {
  if (error_) return error_;
  if (fd_ < 0) return ecNotOpen;
  std::tm local{};
  header_.FileDate = localtime_r(&when, &local) ? DosDateTime(local) : 0;
  header_.SenderID = std::string(senderId.substr(0, kApfMaxSenderId));
  std::vector<std::uint8_t> bytes = EncodeFileHeader(header_);
  if (int rc = WriteAt(0, bytes.data(), bytes.size())) return rc;
  if (!newFile_) {
    // fd_ is cleared before Commit because the descriptor is output_'s.
    fd_ = -1;
    if (const int code = output_.Commit(); code != 0) {
      problem_ = output_.Problem();
      return error_ = code;
    }
    return 0;
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int rc = LastError();
    // When close fails, the file is deleted only if no pages were committed; error_ is set
    // directly because nothing is left for Fail to close.
    if (committedPages_ == 0) ::unlink(fileName_.c_str());
    return error_ = rc;
  }
  return 0;
}

int AppendApfFile(const std::string& first, const std::string& second) {
  FileDescriptor source;
  // The second file is opened and checked first, so a bad source never gets the first file opened
  // for writing.
  if (int rc = OpenForReading(second, source.fd)) return rc;
  TFaxHeaderRec secondHeader;
  if (int rc = ReadHeader(source.fd, secondHeader)) return rc;

  if (first.empty()) return ecFileNotFound;
  FileDescriptor target;
  target.fd = ::open(first.c_str(), O_RDWR | O_CLOEXEC);
  if (target.fd < 0) return LastError();
  TFaxHeaderRec firstHeader;
  if (int rc = ReadHeader(target.fd, firstHeader)) return rc;
  // For example, 65000 + 600 pages would not fit the 16-bit count, so the call refuses before
  // writing anything.
  if (std::uint32_t{firstHeader.PageCount} + secondHeader.PageCount > UINT16_MAX) return ecBadArgument;

  // Everything from the second file's first page to its end is copied as it is; page headers hold
  // only lengths, so they stay valid at their new place.
  if (::lseek(source.fd, secondHeader.FirstPageOffset, SEEK_SET) < 0) return LastError();
  if (::lseek(target.fd, 0, SEEK_END) < 0) return LastError();
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    std::size_t got = 0;
    if (int rc = ReadFully(source.fd, chunk.data(), chunk.size(), got)) return rc;
    if (got == 0) break;
    if (int rc = WriteFully(target.fd, chunk.data(), got)) return rc;
  }
  firstHeader.PageCount = static_cast<std::uint16_t>(firstHeader.PageCount + secondHeader.PageCount);
  std::uint8_t count[2];
  Put16(count, firstHeader.PageCount);
  // Only the page count at offset 32 is rewritten; the first file's date and sender stay as they
  // were.
  if (int rc = PWriteFully(target.fd, 32, count, 2)) return rc;
  // Closing here reports the close error; fd is then set to -1 so the destructor does not close
  // again.
  if (::close(target.fd) != 0) {
    target.fd = -1;
    return LastError();
  }
  target.fd = -1;
  return 0;
}

// --- Reading --------------------------------------------------------------------------------

ApfReader::~ApfReader() {
  if (fd_ >= 0) ::close(fd_);
}

int ApfReader::Open(const std::string& fileName) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // The remembered page position belongs to the old file.
  walked_ = 0;
  if (int rc = OpenForReading(fileName, fd_)) return rc;
  return ReadHeader(fd_, header_);
}

int ApfReader::ReadExact(std::uint8_t* buffer, std::size_t length, std::size_t& got) {
  return ReadFully(fd_, buffer, length, got);
}

int ApfReader::FindPage(unsigned page, TPageHeaderRec& pageHeader) {
  if (fd_ < 0) return ecNotOpen;
  // Pages are counted from 1, so page 0 and pages beyond PageCount are refused.
  if (page == 0 || header_.PageCount < page) return ecFaxBadFormat;
  // Pages are mostly asked for in order: walk on from the last page found instead of from the
  // first, so that going through a file reads each page header once.
  unsigned n = 0;
  std::uint64_t position = header_.FirstPageOffset;
  // The walk restarts at the last page found, because page_ must be read again from its header.
  // After page 3, FindPage(4) reads the headers of pages 3 and 4; asking for an earlier page walks
  // again from the first page.
  if (walked_ != 0 && walked_ <= page) {
    n = walked_ - 1;
    position = walkedAt_;
  }
  for (; n < page; ++n) {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return LastError();
    std::uint8_t bytes[kApfPageHeaderSize];
    std::size_t got = 0;
    if (int rc = ReadExact(bytes, sizeof bytes, got)) return rc;
    if (got < sizeof bytes) return ecReadPastEOF;
    page_ = DecodePageHeader(bytes);
    walked_ = n + 1;
    walkedAt_ = position;
    // The next page header follows this page's data.
    position += kApfPageHeaderSize + page_.ImageLength;
  }
  // The walk leaves position at the end of the wanted page's data, and the file offset just after
  // its header, which is the data's start.
  dataStart_ = position - page_.ImageLength;
  consumed_ = 0;
  pageHeader = page_;
  return 0;
}

int ApfReader::ReadPageData(std::uint8_t* buffer, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return ecNotOpen;
  std::uint32_t left = page_.ImageLength - consumed_;
  if (!page_.BlockForm()) {
    if (left == 0) return 0;
    std::size_t want = std::min<std::size_t>(left, kApfMaxBlock);
    if (int rc = ReadExact(buffer, want, got)) return rc;
    // Bytes still owed but none read means the file is shorter than ImageLength.
    if (got == 0) return ecFaxBadFormat;
    consumed_ += static_cast<std::uint32_t>(got);
    return 0;
  }
  // Block form. The page's data ends where its ImageLength says: a block that runs past it
  // belongs to no page, and reading on would take the next page's header for coded rows.
  if (left == 0) return 0;
  std::uint8_t countBytes[2];
  std::size_t n = 0;
  // A count word needs 2 bytes of the page.
  if (left < 2) return ecReadPastEOF;
  if (int rc = ReadExact(countBytes, 2, n)) return rc;
  if (n < 2) return ecReadPastEOF;
  std::uint32_t count = Get16(countBytes);
  consumed_ += 2;
  if (count > left - 2) return ecReadPastEOF;
  // Blocks can count up to 65535 bytes: with a count of 5000, 4096 bytes are returned, 904 are
  // skipped and consumed_ grows by 5000.
  std::size_t take = std::min<std::size_t>(count, kApfMaxBlock);
  if (int rc = ReadExact(buffer, take, got)) return rc;
  if (got < take) return ecReadPastEOF;
  if (count > take && ::lseek(fd_, count - take, SEEK_CUR) < 0) return LastError();
  consumed_ += count;
  return 0;
}

int DecodeApfPage(ApfReader& reader, const TPageHeaderRec& page, LineSink& sink, PageDecodeResult& result,
                  const PageProgress& progress) {
  result = PageDecodeResult{};
  T4Decoder decoder(sink);
  std::vector<std::uint8_t> buffer(kApfMaxBlock);
  int rc = 0;
  std::uint32_t consumed = 0;  // the bytes the decoder has seen, block counts included
  while (!decoder.Finished()) {
    std::size_t got = 0;
    rc = reader.ReadPageData(buffer.data(), got);
    if (rc) break;
    if (got == 0) {
      if (page.BlockForm()) rc = ecReadPastEOF;  // the page's data ended before its end-of-page sequence
      break;
    }
    if (!progress) {
      // Without a callback each piece is fed whole.
      decoder.Feed(buffer.data(), got);
      consumed = reader.PageBytesConsumed();
      continue;
    }
    // A block with a 2-byte count and 50 data bytes starts consumed at 2 and raises it to 52 one
    // byte at a time.
    consumed = reader.PageBytesConsumed() - static_cast<std::uint32_t>(got);  // up to this piece's data
    for (std::size_t i = 0; i < got && !decoder.Finished(); ++i) {
      decoder.Feed(&buffer[i], 1);
      ++consumed;
      // The clamp keeps the reported count within ImageLength, as PageProgress promises.
      if (!progress(std::min(consumed, page.ImageLength), page.ImageLength)) {
        result.stopped = true;
        break;
      }
    }
    if (result.stopped) break;
  }
  result.lines = decoder.LinesDelivered();
  result.codingErrors = decoder.CodingErrors();
  result.lineLimit = decoder.GetState() == T4Decoder::State::kLineLimit;
  result.stopped = result.stopped || decoder.GetState() == T4Decoder::State::kStopped;
  result.bytesConsumed = std::min(consumed, page.ImageLength);
  return rc;
}

int WriteApfPage(TApfWriter& writer, LineSource& source, bool highRes) {
  int width = source.LineWidth();
  // pfWide can only express these two widths.
  if (width != 1728 && width != 2048) return ecBadArgument;
  writer.SetPageFormat(highRes, width == 2048);
  // The buffer is sized for the longest row the coder can produce.
  std::vector<std::uint8_t> coded(MaxCodedLineBytes(width));
  while (const std::uint8_t* row = source.NextLine()) {
    std::size_t length = T4EncodeApfLine(row, width, coded.data());
    if (int rc = writer.WriteBlock(coded.data(), length)) return rc;
  }
  // Running out of rows ends the page, which adds the end-of-page block and patches the page
  // header.
  return writer.EndPage();
}

}  // namespace quillon
