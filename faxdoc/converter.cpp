/*
 * Turns documents, bitmaps and lines supplied by the application into APF fax files, one line at a
 * time. DetectInputType picks a reader kind from a file's first bytes. TCustomFaxConverter builds
 * that reader, wraps it in FitImageReader when asked, configures a TFaxConvertEngine from its
 * properties and records or raises the result. The engine resolves the file names and creates the
 * writer, then opens the reader. For each page it reads raster lines, lays each out with
 * ComposeLine, codes it with the T4 coder and writes it as a block, checking the time and page
 * budget, the status callback and yields as it goes. The raster, row and code buffers and the page
 * counters carry state from line to line, and a line that overflowed a page carries into the next
 * page.
 */
#include "faxdoc/converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "faxdoc/byte_order.h"
#include "faxdoc/converter_tiff.h"
#include "faxdoc/converter_fit.h"
#include "faxdoc/converter_images.h"
#include "faxdoc/converter_pdf.h"
#include "faxdoc/converter_photo.h"
#include "faxdoc/converter_text.h"
#include "faxdoc/t4_coder.h"
#include "platform/message_loop.h"
#include "platform/output_file.h"

namespace quillon {

namespace {

// Lines are at most 2048 pixels, so a composed row never needs more than 256 bytes; every stack
// buffer below is sized from this.
constexpr int kMaxResWidth = 2048;
constexpr std::size_t kMaxLineBytes = kMaxResWidth / 8;
// Lines between two yields with coYieldOften.
constexpr int kYieldEvery = 16;

// Each bit of a byte twice: the two bytes of one byte drawn at double width.
constexpr std::array<std::uint16_t, 256> MakeDoubledBytes() {
  std::array<std::uint16_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    std::uint16_t wide = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // Bit `bit` from the left becomes bits 2*bit and 2*bit+1 from the left of 16: 0x80 gives
      // 0xC000, 0x01 gives 0x0003, 0xA0 gives 0xCC00.
      if (byte & (0x80 >> bit)) wide |= static_cast<std::uint16_t>(0xC000 >> (2 * bit));
    }
    table[byte] = wide;
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kDoubledBytes = MakeDoubledBytes();

// Copies `count` bytes of `src` into the zeroed `dst`, moved `shift` bits (0 to 7) to the right,
// never writing at or past dst[limit]. Eight bytes at a time: this runs for every line of every
// image.
void ShiftInto(std::uint8_t* dst, std::size_t limit, const std::uint8_t* src, std::size_t count, int shift) {
  // With no shift the bytes already line up, so a plain copy cut at `limit` is enough.
  if (shift == 0) {
    std::memcpy(dst, src, std::min(count, limit));
    return;
  }
  std::size_t k = 0;
  std::uint64_t carry = 0;
  // Example with shift 3: each big-endian word moves right by 3 and its low 3 bits stay in
  // `carry`, raised to the top, to be ORed into the next word; loading big-endian keeps byte k as
  // the word's top byte, where the line's left pixels belong.
  for (; k + 8 <= count && k + 8 <= limit; k += 8) {
    const std::uint64_t word = LoadBigEndian64(src + k);
    StoreBigEndian64(dst + k, carry | word >> shift);
    carry = word << (64 - shift);
  }
  // The bits carried out of the last whole word begin the next byte; the byte loop then ORs into
  // it, which relies on dst being zero.
  if (k < limit) dst[k] = static_cast<std::uint8_t>(carry >> 56);
  for (; k < count && k < limit; ++k) {
    dst[k] |= static_cast<std::uint8_t>(src[k] >> shift);
    // The bits shifted out of src[k] go to the top of the next byte, unless that byte lies at or
    // past the limit.
    if (k + 1 < limit) dst[k + 1] |= static_cast<std::uint8_t>(src[k] << (8 - shift));
  }
}

// Only a name that stat finds and that is not a folder counts, so a folder with the extended name
// does not end the search for a file.
bool FileExists(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Where the base name of a path starts.
std::size_t BaseStart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// A dot anywhere in the base name counts, a leading one too; dots in folder names do not, so
// "dir.x/doc" has no extension.
bool HasExtension(const std::string& path) { return path.find('.', BaseStart(path)) != std::string::npos; }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The width is clamped and the row's lineBytes are cleared; the row stays white when the raster's
// first bytes are all zero or the margin leaves no room. Otherwise the margin splits into whole
// bytes and a bit shift: 50 pixels give start 6 and shift 2, so the line is written from row byte
// 6 onward, moved 2 bits right.
void ComposeLine(const std::uint8_t* raster, std::size_t rasterBytes, int resWidth, int leftMargin, bool doubleWidth,
                 std::uint8_t* row) {
  resWidth = std::clamp(resWidth, 0, kMaxResWidth);
  const std::size_t lineBytes = static_cast<std::size_t>(resWidth) / 8;
  std::fill(row, row + lineBytes, 0);
  const std::size_t considered = std::min(rasterBytes, lineBytes);
  // Only the bytes that could fill the line are tested; a raster whose ink lies only past them
  // counts as white.
  const bool white = std::all_of(raster, raster + considered, [](std::uint8_t b) { return b == 0; });
  const int margin = std::clamp(leftMargin, 0, resWidth);
  if (white || margin >= resWidth) return;
  const std::size_t start = static_cast<std::size_t>(margin) / 8;
  const int shift = margin % 8;
  // Each raster byte covers two row bytes, so (lineBytes - start + 1) / 2 + 1 bytes are enough,
  // the extra one feeding the shift: at 1728 pixels and start 6, 106 raster bytes give 212 wide
  // bytes for 210 row bytes.
  if (doubleWidth) {
    // Only the raster pixels that can still reach the line are drawn.
    const std::size_t used = std::min(rasterBytes, (lineBytes - start + 1) / 2 + 1);
    std::uint8_t wide[2 * kMaxLineBytes + 4];
    for (std::size_t i = 0; i < used; ++i) {
      wide[2 * i] = static_cast<std::uint8_t>(kDoubledBytes[raster[i]] >> 8);
      wide[2 * i + 1] = static_cast<std::uint8_t>(kDoubledBytes[raster[i]]);
    }
    // ShiftInto stops at lineBytes - start, so the doubled line is cut at the right edge.
    ShiftInto(row + start, lineBytes - start, wide, 2 * used, shift);
  } else {
    ShiftInto(row + start, lineBytes - start, raster, rasterBytes, shift);
  }
}

std::size_t CodeRasterLine(const std::uint8_t* raster, std::size_t rasterBytes, int resWidth, int leftMargin,
                           bool doubleWidth, std::uint8_t* out) {
  std::uint8_t row[kMaxLineBytes];
  ComposeLine(raster, rasterBytes, resWidth, leftMargin, doubleWidth, row);
  // The width is clamped exactly as ComposeLine clamps it, so the coder reads only the bytes that
  // ComposeLine set.
  return T4EncodeApfLine(row, std::clamp(resWidth, 0, kMaxResWidth), out);
}

std::vector<std::uint8_t> TopMarginLine(int resWidth) {
  resWidth = std::clamp(resWidth, 0, kMaxResWidth);
  const std::uint8_t white[kMaxLineBytes] = {};
  // The writer fills this zeroed buffer, which is then cut to the coded length.
  std::vector<std::uint8_t> bytes(16, 0);
  T4BitWriter writer(bytes.data());
  writer.Put(0x800, 12);  // eleven 0 bits, then the 1 bit
  writer.PutRuns(white, resWidth);
  // The whole bytes of the codes and one more, which ends with the padding bits.
  const std::size_t length = writer.BitCount() / 8 + 1;
  writer.Finish();
  bytes.resize(length);
  return bytes;
}

std::string InputNameWithExtension(const std::string& input, const std::string& defaultExtension) {
  // A name that already has an extension, or no extension to add, is used as given.
  if (input.empty() || defaultExtension.empty() || HasExtension(input)) return input;
  const std::string upper = input + "." + defaultExtension;
  if (FileExists(upper)) return upper;
  // Names on this system tell case apart: the extension as people write it here, or a file
  // that simply has none, are found too.
  const std::string lower = input + "." + Lower(defaultExtension);
  if (FileExists(lower)) return lower;
  // The name as given when anything has it (a folder too: it is refused as what it is).
  struct stat info {};
  if (::stat(input.c_str(), &info) == 0) return input;
  // When nothing is found, the name with the extension as given is returned, so opening it fails
  // under that name.
  return upper;
}

std::string ApfNameFor(const std::string& documentFile) {
  if (documentFile.empty()) return documentFile;
  // The last dot counts only when it lies in the base name: "in.d/fax" keeps its whole name as the
  // stem, while "page.txt" gives the stem "page".
  const std::size_t dot = documentFile.rfind('.');
  const std::string stem = dot != std::string::npos && dot >= BaseStart(documentFile) ? documentFile.substr(0, dot)
                                                                                       : documentFile;
  return stem + "." + kApfDefaultExtension;
}

std::string OutputNameFor(const std::string& input, const std::string& output) {
  // With no output name, the input's folder and stem take the APF extension; a name without an
  // extension gets it appended, and any other name stays as given.
  if (output.empty()) return ApfNameFor(input);
  if (!HasExtension(output)) return output + "." + kApfDefaultExtension;
  return output;
}

TFaxInputDocumentType DetectInputType(const std::string& fileName) {
  std::unique_ptr<ByteSource> source;
  if (OpenFileSource(fileName, source) != ecOK) return idNone;
  std::uint8_t head[8] = {};
  std::size_t got = 0;
  if (source->ReadAt(0, head, sizeof head, got) != ecOK) return idNone;
  // The two TIFF byte-order headers; FaxTiffReader then decides whether the compression makes it a
  // fax TIFF.
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
    return FaxTiffReader::IsFaxTiff(fileName) ? idFaxTiff : idTiff;
  }
  // The four bytes are read as a little-endian 32-bit number and compared with the DCX reader's
  // signature.
  if (got >= 4 && (head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24) ==
                      DcxReader::kSignature) {
    return idDcx;
  }
  // PCX is recognised by fixed bytes of its header; a file matching none of these tests is treated
  // as text, so any readable file gets a reader.
  if (got >= 4 && head[0] == 10 && head[2] == 1 && head[3] == 1) return idPcx;
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return idBmp;
  if (got >= 5 && std::memcmp(head, "%PDF-", 5) == 0) return idPdf;
  if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0) return idPng;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return idJpeg;
  return idText;
}

// ---------------------------------------------------------------------------------------------
// The engine

TFaxConvertEngine::TFaxConvertEngine(std::unique_ptr<TFaxReader> reader)
    : reader_(std::move(reader)),
      raster_(kRasterBufferSize),
      row_(kMaxLineBytes),
      lastRow_(kMaxLineBytes),
      coded_(MaxCodedLineBytes(kMaxResWidth)) {}

TFaxConvertEngine::~TFaxConvertEngine() = default;

// A budget refusal returns the same code as a broken file; ConvertToFile checks budgetProblem_
// first, so this reason is not blamed on the reader or the writer.
int TFaxConvertEngine::OverBudget(std::string problem) {
  budgetProblem_ = std::move(problem);
  return ecBadGraphicsFormat;
}

int TFaxConvertEngine::Status(bool starting, bool ending) {
  // The deadline is checked on every call, before the status callback, so time runs out even while
  // the callback keeps saying not to abort.
  if (std::chrono::steady_clock::now() > geometry_.deadline) return OverBudget(TimeOverBudget(geometry_));
  if (status_ && status_(starting, ending, page_, lines_, geometry_.bytesConverted, geometry_.bytesToConvert)) {
    return ecConvertAbort;
  }
  return ecOK;
}

int TFaxConvertEngine::Yield() {
  // A yield callback replaces the message pump; with neither of them, yielding does nothing.
  if (yield_) return yield_() ? ecOK : ecGotQuitMsg;
  if (MessageLoop* loop = MessageLoop::Current()) {
    loop->PumpMessages();
    if (loop->QuitPosted()) return ecGotQuitMsg;
  }
  return ecOK;
}

int TFaxConvertEngine::ConvertToFile(const std::string& inputFile, const std::string& outputFile) {
  page_ = 0;
  lines_ = 0;
  pendingLine_ = false;
  failure_ = {};
  budgetProblem_.clear();
  geometry_.maxPages = maxPages_;
  geometry_.timeLimit = maxTime_;
  const auto now = std::chrono::steady_clock::now();
  // now + maxTime_ could pass the clock's largest time point; in that case the deadline is that
  // largest point, which means no limit.
  geometry_.deadline = maxTime_ < std::chrono::steady_clock::time_point::max() - now
                           ? now + maxTime_
                           : std::chrono::steady_clock::time_point::max();
  // The width snaps to one of the two fax widths: anything above 1728 becomes 2048, anything else
  // becomes 1728.
  geometry_.resWidth = geometry_.resWidth > 1728 ? kMaxResWidth : 1728;
  inputFile_ = InputNameWithExtension(inputFile, reader_->DefaultExtension());
  outputFile_ = OutputNameFor(inputFile_, outputFile);
  // Writing over the input would destroy it before it is read.
  if (SameFile(inputFile_, outputFile_)) {
    failure_ = {outputFile_, "is the input file itself; give another output name"};
    return ecFileAccessDenied;
  }
  // The writer deletes its file unless it is closed after a complete conversion.
  TApfWriter writer;
  bool readerFailed = false;
  // Each step runs only when the one before succeeded; Close also receives the station ID.
  int code = writer.Create(outputFile_);
  if (code == ecOK) code = Run(writer, readerFailed);
  if (code == ecOK) code = writer.Close(stationId_);
  // The order decides what gets the blame: a budget refusal first, then the reader, then an abort
  // or quit (with no text), and only then the writer.
  if (code != ecOK) {
    // The reader knows what is wrong with the input; the writer what is wrong with the output.
    if (!budgetProblem_.empty()) {
      failure_ = {inputFile_, budgetProblem_};
    } else if (readerFailed) {
      failure_ = {inputFile_, reader_->Problem()};
    } else if (code == ecConvertAbort || code == ecGotQuitMsg) {
      failure_ = {inputFile_, ""};
    } else {
      failure_ = {outputFile_, writer.Problem()};
    }
  }
  return code;
}

int TFaxConvertEngine::Run(TApfWriter& writer, bool& readerFailed) {
  // The starting status comes before the reader opens, so an abort or a spent deadline stops the
  // conversion before the input is touched.
  if (const int code = Status(true, false); code != ecOK) return code;
  int code = reader_->Open(inputFile_, geometry_);
  readerFailed = code != ecOK;
  // Here readerFailed covers only Open; ConvertPage sets it when a ReadLine fails.
  bool morePages = code == ecOK;
  while (morePages && code == ecOK) code = ConvertPage(writer, morePages, readerFailed);
  if (code == ecOK) code = Status(false, true);
  // The reader is closed on every path; the ending status is reported only after a complete run.
  reader_->Close();
  return code;
}

int TFaxConvertEngine::ConvertPage(TApfWriter& writer, bool& morePages, bool& readerFailed) {
  // This check comes before the page is counted: with maxPages_ 1000, the 1001st page is refused,
  // whether it starts a new page of the document or continues an overlong one.
  if (static_cast<std::size_t>(page_) >= maxPages_) return OverBudget(PagesOverBudget(maxPages_));
  ++page_;
  lines_ = 0;
  rowsOnPage_ = 0;
  reader_->PageFormat(geometry_);
  writer.SetPageFormat(geometry_.highRes, geometry_.resWidth == kMaxResWidth);
  if (topMargin_ > 0) {
    const std::vector<std::uint8_t> blank = TopMarginLine(geometry_.resWidth);
    for (unsigned i = 0; i < topMargin_; ++i) {
      if (const int code = writer.WriteBlock(blank.data(), blank.size()); code != ecOK) return code;
    }
    // Top-margin rows count toward the page length, capped at kMaxPageRows - 1, so at least one
    // raster line fits on each page and a tall margin cannot push lines onward forever.
    rowsOnPage_ = static_cast<int>(std::min<unsigned>(topMargin_, kMaxPageRows - 1));
  }
  // coYieldOften alone does nothing here; the component's SetOptions adds coYield to it.
  const bool yieldOften = (geometry_.options & coYield) && (geometry_.options & coYieldOften);
  const std::size_t lineBytes = static_cast<std::size_t>(geometry_.resWidth) / 8;
  // Clearing codedLength_ forces the first line of each page to be coded afresh.
  codedLength_ = 0;  // the width may have changed with the page
  for (;;) {
    // A line that overflowed the previous page is still in raster_, so it is coded without being
    // read or cleared again.
    if (pendingLine_) {
      pendingLine_ = false;  // the line that did not fit on the page before
    } else {
      // Readers write only the line's bytes; the rest of the buffer stays white.
      std::fill(raster_.begin(), raster_.begin() + static_cast<std::ptrdiff_t>(dirty_), 0);
      // dirty_ holds how many bytes the last line may have set, and only those were just cleared.
      // It is set to the whole buffer before ReadLine, so after a failed read or an end of page
      // the next clear covers everything.
      dirty_ = kRasterBufferSize;
      ReadLineResult line;
      if (const int code = reader_->ReadLine(raster_.data(), line); code != ecOK) {
        readerFailed = true;
        return code;
      }
      if (line.endOfPage) {
        morePages = line.morePages;
        break;
      }
      dirty_ = line.length;
      ++lines_;
      if (geometry_.halfHeight && lines_ % 2 == 0) {
        if (const int code = Status(false, false); code != ecOK) return code;
        continue;
      }
      // The line is kept for the next page: pendingLine_ skips the read there, and morePages makes
      // Run call ConvertPage again.
      if (rowsOnPage_ >= kMaxPageRows) {
        // The page is as long as a page may be: this line begins the next one.
        pendingLine_ = true;
        morePages = true;
        break;
      }
    }
    // Rows repeat often (blank rows, the straight strokes of letters, flat areas of images):
    // a row like the one before reuses its code.
    ComposeLine(raster_.data(), kRasterBufferSize, geometry_.resWidth, geometry_.leftMargin, geometry_.doubleWidth,
                row_.data());
    // Coding is skipped when the composed row equals the one coded_ already holds. After coding,
    // the swap makes lastRow_ that row and hands the old buffer to ComposeLine to overwrite.
    if (codedLength_ == 0 || std::memcmp(row_.data(), lastRow_.data(), lineBytes) != 0) {
      codedLength_ = T4EncodeApfLine(row_.data(), geometry_.resWidth, coded_.data());
      std::swap(row_, lastRow_);
    }
    if (const int code = writer.WriteBlock(coded_.data(), codedLength_); code != ecOK) return code;
    ++rowsOnPage_;
    if (const int code = Status(false, false); code != ecOK) return code;
    // Yields come every 16 counted lines; lines_ counts every line read, the dropped half-height
    // ones included.
    if (yieldOften && lines_ % kYieldEvery == 0) {
      if (const int code = Yield(); code != ecOK) return code;
    }
  }
  if (const int code = writer.EndPage(); code != ecOK) return code;
  // With coYield the engine also yields once after each finished page.
  if (geometry_.options & coYield) return Yield();
  return ecOK;
}

// ---------------------------------------------------------------------------------------------
// The component

TCustomFaxConverter::~TCustomFaxConverter() = default;

void TCustomFaxConverter::SetOptions(TFaxCvtOptionsSet options) {
  // coYieldOften implies coYield, because the engine yields per line only when both are set.
  if (options & coYieldOften) options |= coYield;
  options_ = options;
}

void TCustomFaxConverter::SetDocumentFile(const std::string& name) {
  if (name == documentFile_) return;
  documentFile_ = name;
  // Outside Loading, a new document name also resets OutFileName to the matching APF name; setting
  // the same name again keeps a chosen output name.
  if (!Loading) outFileName_ = ApfNameFor(name);
}

void TCustomFaxConverter::DoStatus(bool starting, bool ending, int pagesConverted, int linesConverted,
                                   std::int64_t bytesConverted, std::int64_t bytesToConvert, bool& abort) {
  // abort starts false, so without a handler the conversion goes on.
  abort = false;
  if (onStatus_) {
    onStatus_(*this, starting, ending, pagesConverted, linesConverted, bytesConverted, bytesToConvert, abort);
  }
}

void TCustomFaxConverter::DoOutputLine(const std::uint8_t* data, std::size_t length, bool endOfPage, bool morePages) {
  if (onOutputLine_) onOutputLine_(*this, data, length, endOfPage, morePages);
}

void TCustomFaxConverter::DoOpenUserFile(const std::string& fileName) {
  if (onOpenUserFile_) onOpenUserFile_(*this, fileName);
}

void TCustomFaxConverter::DoCloseUserFile() {
  if (onCloseUserFile_) onCloseUserFile_(*this);
}

void TCustomFaxConverter::DoReadUserLine(std::uint8_t* data, std::size_t& length, bool& endOfPage, bool& morePages) {
  if (onReadUserLine_) {
    onReadUserLine_(*this, data, length, endOfPage, morePages);
  } else {
    // Without a handler the user input ends at once: end of page and no more pages.
    length = 0;
    endOfPage = true;
    morePages = false;
  }
}

// idNone and idBitmap get no reader here; bitmaps go through ConvertBitmapToFile.
std::unique_ptr<TFaxReader> TCustomFaxConverter::MakeReader() {
  switch (inputDocumentType_) {
    case idText: {
      auto reader = std::make_unique<TextReader>();
      reader->SetTabStop(tabStop_);
      reader->SetLinesPerPage(linesPerPage_);
      reader->SetFontType(fontType_);
      reader->SetWrapLongLines(wrapLongLines_);
      return reader;
    }
    case idTiff: return std::make_unique<TiffReader>();
    case idPcx: return std::make_unique<PcxReader>();
    case idDcx: return std::make_unique<DcxReader>();
    case idBmp: return std::make_unique<BmpReader>();
    case idFaxTiff: return std::make_unique<FaxTiffReader>();
    case idPdf: return std::make_unique<PdfReader>();
    case idPng: return std::make_unique<PngReader>();
    case idJpeg: return std::make_unique<JpegReader>();
    case idUser:
      return std::make_unique<UserReader>(
          defUserExtension_, [this](const std::string& name) { DoOpenUserFile(name); },
          [this](std::uint8_t* data, std::size_t& length, bool& endOfPage, bool& morePages) {
            DoReadUserLine(data, length, endOfPage, morePages);
          },
          [this] { DoCloseUserFile(); });
    case idNone:
    case idBitmap: break;
  }
  return nullptr;
}

void TCustomFaxConverter::PrepareEngine(std::unique_ptr<TFaxReader> reader) {
  // The old engine and its reader are destroyed before the new engine is built.
  engine_.reset();
  engine_ = std::make_unique<TFaxConvertEngine>(std::move(reader));
  engine_->SetOptions(options_);
  // The unsigned margin is capped at 65535 before it becomes an int.
  engine_->SetLeftMargin(static_cast<int>(std::min(leftMargin_, 65535u)));
  engine_->SetTopMargin(topMargin_);
  engine_->SetHighRes(resolution_ == frHigh);
  engine_->SetResWidth(width_ == fwWide ? 2048 : 1728);
  engine_->SetStationID(stationId_);
  engine_->SetBudget(maxPages_, maxTime_);
  engine_->SetStatusCallback([this](bool starting, bool ending, int pages, int lines, std::int64_t converted,
                                    std::int64_t toConvert) {
    bool abort = false;
    DoStatus(starting, ending, pages, lines, converted, toConvert, abort);
    return abort;
  });
}

void TCustomFaxConverter::ConvertToFile() {
  std::unique_ptr<TFaxReader> reader = MakeReader();
  // With no reader, the failure is recorded against the document name and raised as ecBadArgument.
  if (!reader) {
    lastFailure_ = {documentFile_, "", ecBadArgument};
    CheckException(this, ecBadArgument);
    return;
  }
  // Only TIFF, PCX, DCX, BMP and fax TIFF readers are wrapped for fitting; text, user input, PDF,
  // PNG and JPEG are not.
  if (fitImages_ && inputDocumentType_ != idText && inputDocumentType_ != idUser && inputDocumentType_ != idPdf &&
      inputDocumentType_ != idPng && inputDocumentType_ != idJpeg) {
    reader = std::make_unique<FitImageReader>(std::move(reader));
  }
  PrepareEngine(std::move(reader));
  engineType_ = inputDocumentType_;
  // engine_ stays alive after the conversion, so Finish and DocumentPages can still ask its
  // reader.
  Finish(engine_->ConvertToFile(documentFile_, outFileName_));
}

void TCustomFaxConverter::Finish(int code) {
  // A failure is kept only after an error and a warning only after success; the code goes into
  // lastFailure_ either way.
  lastFailure_ = code == ecOK ? ConvertFailure{} : engine_->Failure();
  lastFailure_.code = code;
  lastWarning_ = code == ecOK ? engine_->Reader().Warning() : std::string();
  CheckException(this, code);
}

void TCustomFaxConverter::ConvertBitmapToFile(const MonoBitmap& bitmap) {
  // An output name is required here because there is no input name to derive one from.
  if (bitmap.Empty() || outFileName_.empty()) {
    CheckException(this, ecBadArgument);
    return;
  }
  std::unique_ptr<TFaxReader> reader =
      std::make_unique<BitmapReader>(bitmap.Bits(), bitmap.Stride(), bitmap.Width(), bitmap.Height());
  // Bitmaps are fitted whenever FitImages is on, without the type checks that files get.
  if (fitImages_) reader = std::make_unique<FitImageReader>(std::move(reader));
  PrepareEngine(std::move(reader));
  engineType_ = idBitmap;
  Finish(engine_->ConvertToFile(std::string(), outFileName_));
}

}  // namespace quillon
