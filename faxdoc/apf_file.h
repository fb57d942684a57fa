// APF fax files: a 64-byte file header, then the pages back to back, each a 16-byte page
// header and ImageLength bytes of T.4 one-dimensional coded data. All integers little-endian.
//
// Page data is either in block form (a 16-bit byte count before each block of at most 4096
// bytes, normally one coded row a block; what the converter writes) or raw (the bytes as they
// came from the line; what the receiver stores).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "faxdoc/line_sink.h"
#include "platform/output_file.h"

namespace quillon {

inline constexpr char kApfSignature[6] = {'A', 'P', 'F', '1', '0', 0x1A};
inline constexpr std::size_t kApfFileHeaderSize = 64;
inline constexpr std::size_t kApfPageHeaderSize = 16;
inline constexpr std::size_t kApfMaxBlock = 4096;
inline constexpr std::size_t kApfMaxSenderId = 20;
inline constexpr unsigned kApfMaxPages = 65535;  // PageCount is 16 bits
inline constexpr const char* kApfDefaultExtension = "APF";

// Page flags.
inline constexpr std::uint16_t pfHighRes = 1;      // fine resolution; clear: half as many lines
inline constexpr std::uint16_t pfWide = 2;         // 2048-pixel rows; clear: 1728
inline constexpr std::uint16_t pfLengthWords = 4;  // block form

struct TFaxHeaderRec {
  std::uint32_t FileDate = 0;  // DOS date (high 16 bits) and time (low 16 bits), local
  std::string SenderID;        // at most 20 characters
  std::uint16_t PageCount = 0;
  std::uint32_t FirstPageOffset = kApfFileHeaderSize;
};

struct TPageHeaderRec {
  std::uint32_t ImageLength = 0;  // bytes of page data after the header
  std::uint16_t PageFlags = 0;
  bool HighRes() const { return PageFlags & pfHighRes; }
  bool Wide() const { return PageFlags & pfWide; }
  bool BlockForm() const { return PageFlags & pfLengthWords; }
  int Width() const { return Wide() ? 2048 : 1728; }
};

// The 64 header bytes of a file; the signature, FirstPageOffset 64 and zeros elsewhere for a
// default header.
std::vector<std::uint8_t> EncodeFileHeader(const TFaxHeaderRec& header);
// False when the bytes do not start with the signature.
bool DecodeFileHeader(const std::uint8_t* bytes, TFaxHeaderRec& header);
void EncodePageHeader(const TPageHeaderRec& page, std::uint8_t* bytes);
TPageHeaderRec DecodePageHeader(const std::uint8_t* bytes);

// A local date and time packed as DOS does it; 0 for a year outside 1980 to 2099.
std::uint32_t DosDateTime(const std::tm& local);
// The date and time fields of a packed DOS date; false for 0, which stands for no date, and
// for bits that are no real date or time (month 13, 31 February, minute 63).
bool UnpackDosDateTime(std::uint32_t dos, std::tm& local);

// Writes an APF file. Every operation returns 0 or a negative error code; after a failure the
// file is closed and every further call returns that failure. A writer destroyed before Close
// treats its file as failed.
//
// By default the pages go to a temporary file beside the target, which replaces the target
// only at Close: a failed or interrupted conversion never costs the user the file that had the
// name before; a failure deletes the temporary file. A receiver, whose pages are worth keeping
// the moment they are confirmed, creates a new file under its final name instead (kNewFile,
// which never replaces anything) and commits its pages one by one: a failure cuts the file back
// to the pages committed last, a valid fax file, and deletes it only when none was.
class TApfWriter {
 public:
  enum class Mode { kReplaceOnClose, kNewFile };

  TApfWriter() = default;
  ~TApfWriter();
  TApfWriter(const TApfWriter&) = delete;
  TApfWriter& operator=(const TApfWriter&) = delete;

  // Creates the file and writes a header with no pages.
  int Create(const std::string& fileName, Mode mode = Mode::kReplaceOnClose);
  // The form of the pages that follow.
  void SetPageFormat(bool highRes, bool wide, bool blockForm = true);
  // Block form: one block of at most 4096 bytes, usually one coded row (-1002 when longer).
  int WriteBlock(const std::uint8_t* data, std::size_t length);
  // Raw form: page data as it arrived.
  int WriteRaw(const std::uint8_t* data, std::size_t length);
  // Ends the page: in block form writes the end-of-page block first; then counts the page and
  // puts its final ImageLength into its header.
  int EndPage();
  // Flushes what is written so far to the disk, for a page about to be confirmed to a sender.
  int Sync();
  // kNewFile: makes the pages ended so far the file's committed content: the header counts
  // them (with the station identifier and the date) and everything is on the disk. A later
  // failure leaves the file with exactly these pages.
  int CommitPages(std::string_view senderId, std::time_t when = std::time(nullptr));
  // Stores the date and the station identifier (cut to 20 characters), rewrites the header
  // and closes the file.
  int Close(std::string_view senderId, std::time_t when = std::time(nullptr));

  std::uint16_t PageCount() const { return header_.PageCount; }
  bool IsOpen() const { return fd_ >= 0; }
  // What went wrong with the output file, in words; empty when nothing is known beyond the code.
  const std::string& Problem() const { return problem_; }

 private:
  int StartPage();
  int Put(const std::uint8_t* data, std::size_t length);
  int FlushBuffer();
  int WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
  int Fail(int code);

  std::string fileName_;
  ReplacingOutput output_;  // kReplaceOnClose
  int fd_ = -1;             // owned by output_, or by the writer with kNewFile
  bool newFile_ = false;
  int error_ = 0;
  std::string problem_;
  TFaxHeaderRec header_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t filePosition_ = 0;  // where the next byte lands
  std::uint16_t nextFlags_ = pfLengthWords;
  bool inPage_ = false;
  std::uint64_t pageOffset_ = 0;
  TPageHeaderRec page_;
  // kNewFile: the file's length and header at the last CommitPages.
  std::uint64_t committedEnd_ = 0;
  std::uint16_t committedPages_ = 0;
  std::vector<std::uint8_t> committedHeader_;
};

// Copies the pages of `second` onto the end of `first` and adds their count to the first's;
// the first file's date and sender stay. Both files must be APF files.
int AppendApfFile(const std::string& first, const std::string& second);

// Reads an APF file: header, page search and page data.
class ApfReader {
 public:
  ApfReader() = default;
  ~ApfReader();
  ApfReader(const ApfReader&) = delete;
  ApfReader& operator=(const ApfReader&) = delete;

  // Opens the file read-only and reads its header: -2 for an empty name, -8001 when it is no
  // APF file, the file error otherwise.
  int Open(const std::string& fileName);
  const TFaxHeaderRec& Header() const { return header_; }
  // Finds page `page` (from 1) and stands at the start of its data: -8001 when the file has
  // fewer pages.
  int FindPage(unsigned page, TPageHeaderRec& pageHeader);
  // The next piece of the current page's data: in block form one block (its first 4096 bytes
  // when it is longer), in raw form up to 4096 bytes. `got` is 0 at the end of the page data.
  // In block form a block that runs past the page's ImageLength gives -100 ("Attempt to read
  // beyond end of file"); in raw form a read that yields nothing before the page's end -8001.
  int ReadPageData(std::uint8_t* buffer, std::size_t& got);
  // Bytes of the current page's data taken so far, block counts included.
  std::uint32_t PageBytesConsumed() const { return consumed_; }

 private:
  int ReadExact(std::uint8_t* buffer, std::size_t length, std::size_t& got);

  int fd_ = -1;
  TFaxHeaderRec header_;
  TPageHeaderRec page_;
  std::uint64_t dataStart_ = 0;
  std::uint32_t consumed_ = 0;
  unsigned walked_ = 0;          // the last page found (0: none yet)...
  std::uint64_t walkedAt_ = 0;   // ...and where its header is
};

// How a page decode went.
struct PageDecodeResult {
  int lines = 0;              // rows delivered
  int codingErrors = 0;
  bool lineLimit = false;     // the page had more rows than the decoder keeps
  bool stopped = false;       // the sink or the progress callback asked to stop
  std::uint32_t bytesConsumed = 0;
};

// Called after every byte of page data with the bytes consumed (never more than ImageLength)
// and ImageLength; false stops decoding after that byte.
using PageProgress = std::function<bool(std::uint32_t consumed, std::uint32_t total)>;

// Decodes the current page of `reader` (after FindPage) into `sink`. A block-form page whose
// data ends before its end-of-page sequence gives -100; the rows delivered before stand.
int DecodeApfPage(ApfReader& reader, const TPageHeaderRec& page, LineSink& sink, PageDecodeResult& result,
                  const PageProgress& progress = {});

// Codes the rows of `source` (1728 or 2048 pixels wide, else -1002) as one block-form page.
int WriteApfPage(TApfWriter& writer, LineSource& source, bool highRes);

}  // namespace quillon
