/*
 * Decodes one page of an APF file and sends each row through a Delivery into an UnpackOutput,
 * which is told once before the first row and once after the last. Delivery compresses runs of
 * blank rows, can invert rows, and doubles or halves normal-resolution rows. It also pumps
 * messages every few rows. The bitmap route uses BitmapBuilder as the output: it gathers the rows,
 * then trims and can stretch them in Finish. TCustomFaxUnpacker builds a fresh engine from its
 * properties in PrepareEngine before each unpack and turns a failing code into an exception.
 */
#include "faxdoc/unpacker.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <new>

#include "platform/message_loop.h"

namespace quillon {

namespace {

// Rows longer than this are cut to it: 512 bytes is 4096 pixels.
constexpr std::size_t kMaxLineBytes = 512;
constexpr int kYieldEvery = 16;  // rows between two message pumps
constexpr int kBitmapGrowth = 1024;  // rows a bitmap grows by

// Copies eight bytes at a time into a word with memcpy, so the data need not be aligned; the
// remaining 0 to 7 bytes are ORed one by one.
bool AllZero(const std::uint8_t* data, std::size_t length) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    any |= word;
  }
  for (; i < length; ++i) any |= data[i];
  return any == 0;
}

// Builds a page bitmap from inverted rows (1 white), as they come from the bitmap route.
class BitmapBuilder : public UnpackOutput {
 public:
  // The stride is one page row in bytes: 216 bytes is 1728 pixels, 256 bytes is 2048.
  BitmapBuilder(bool wide) : stride_(wide ? 256 : 216) {}

  int OutputLine(bool starting, bool ending, const std::uint8_t* data, std::size_t length, unsigned) override {
    try {
      // The start call resets the buffer to 1024 zeroed rows, so a builder can be reused for
      // another page.
      if (starting) {
        rows_.assign(stride_ * kBitmapGrowth, 0);
        lines_ = 0;
        widest_ = 1;
        return 0;
      }
      if (ending) return 0;
      // The buffer is full after each 1024 rows and grows by another 1024 zeroed rows. A row of
      // length 0 (a compressed blank) leaves its slot zero, which is white once inverted back.
      if (lines_ > 0 && lines_ % kBitmapGrowth == 0) rows_.resize(rows_.size() + stride_ * kBitmapGrowth, 0);
      std::uint8_t* row = rows_.data() + lines_ * stride_;
      // A row wider than the page's stride (a 2048-pixel row on a 1728 page) is cut to it.
      std::size_t take = std::min(length, stride_);
      // Incoming rows have 1 as white, so inverting stores 1 as black.
      for (std::size_t i = 0; i < take; ++i) row[i] = static_cast<std::uint8_t>(~data[i]);
      std::size_t last = take;
      while (last > 0 && data[last - 1] == 0xFF) --last;
      widest_ = std::max(widest_, last);
      ++lines_;
      return 0;
    } catch (const std::bad_alloc&) {
      return ecOutOfMemory;
    }
  }

  // The trimmed bitmap, or null when no row came.
  int Finish(unsigned horizMult, unsigned horizDiv, unsigned vertMult, unsigned vertDiv,
             std::unique_ptr<MonoBitmap>& bitmap) {
    bitmap.reset();
    if (lines_ == 0) return 0;
    try {
      // Rounds up to an even byte count, a multiple of 16 pixels. For example, widest_ 101 gives
      // 102 bytes, which is 816 pixels.
      std::size_t bytes = widest_ + (widest_ & 1);
      auto page = std::make_unique<MonoBitmap>(static_cast<int>(bytes * 8), static_cast<int>(lines_));
      for (std::size_t y = 0; y < lines_; ++y) {
        std::memcpy(page->Row(static_cast<int>(y)), rows_.data() + y * stride_, std::min(bytes, stride_));
      }
      rows_ = {};
      if (horizMult != horizDiv || vertMult != vertDiv) {
        // The products are taken in 64 bits so that large factors cannot overflow. For example,
        // 816 × 3 / 2 gives 1224.
        std::uint64_t width = std::uint64_t{bytes * 8} * horizMult / horizDiv;
        std::uint64_t height = std::uint64_t{lines_} * vertMult / vertDiv;
        // A target that cannot be made, too small or too large for a bitmap.
        constexpr std::uint64_t kMaxSide = 1u << 16;
        if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || width * height > (std::uint64_t{1} << 31)) {
          return ecCantMakeBitmap;
        }
        page = std::make_unique<MonoBitmap>(page->Stretched(static_cast<int>(width), static_cast<int>(height)));
      }
      bitmap = std::move(page);
      return 0;
    } catch (const std::bad_alloc&) {
      return ecOutOfMemory;
    }
  }

 private:
  std::size_t stride_;
  std::vector<std::uint8_t> rows_;
  std::size_t lines_ = 0;
  std::size_t widest_ = 1;
};

}  // namespace

// The road of one decoded row: white-space compression, inversion, automatic scaling, output.
class TFaxUnpackEngine::Delivery : public LineSink {
 public:
  Delivery(TFaxUnpackEngine& engine, UnpackOutput& output, unsigned page, bool highRes, bool invert)
      : engine_(engine), output_(output), page_(page), highRes_(highRes), invert_(invert) {}

  // While compressing, blank rows are only counted. A non-blank row first writes out the counted
  // run and then itself. The return value tells the decoder whether to go on, and it is false once
  // an output error or an abort is set.
  bool PutLine(const std::uint8_t* row, std::size_t bytes) override {
    if (Compressing()) {
      if (AllZero(row, bytes)) {
        ++blank_;
        return Going();
      }
      if (!FlushBlank()) return false;
    }
    return Emit(row, bytes) && Going();
  }

  // The blank rows still counted at the end of the page.
  bool FlushBlank() {
    // A run of at least `from` rows shrinks to `to` rows, and a shorter run is kept whole. With
    // from 10 and to 2, a run of 25 gives 2 rows and a run of 6 gives 6.
    unsigned count = blank_ >= engine_.whitespaceFrom_ ? engine_.whitespaceTo_ : blank_;
    blank_ = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (!Emit(nullptr, 0)) return false;  // a blank row has length 0
    }
    return true;
  }

  int Error() const { return error_; }

 private:
  // Both limits must be non-zero; with either at 0 every blank row passes through.
  bool Compressing() const { return engine_.whitespaceFrom_ != 0 && engine_.whitespaceTo_ != 0; }
  bool Going() const { return error_ == 0 && !(engine_.options_ & kAbort); }

  bool Emit(const std::uint8_t* row, std::size_t bytes) {
    bytes = std::min(bytes, kMaxLineBytes);
    if (row && bytes) std::memcpy(line_, row, bytes);
    if (invert_) {
      for (std::size_t i = 0; i < bytes; ++i) line_[i] = static_cast<std::uint8_t>(~line_[i]);
    }
    // Only normal-resolution pages are scaled. Double height sends the same row twice, and it wins
    // when both bits are set.
    if (!highRes_) {
      if (engine_.options_ & kAutoDoubleHeight) {
        if (!Output(bytes)) return false;
      } else if (engine_.options_ & kAutoHalfWidth) {
        bytes = HalveWidth(bytes);
      }
    }
    return Output(bytes);
  }

  // Each pair of pixels becomes one that is set when either is set.
  std::size_t HalveWidth(std::size_t bytes) {
    // Built once at compile time. Each entry packs a byte's four pixel pairs, from left to right,
    // into four bits from bit 3 down.
    static constexpr auto kPairs = [] {
      std::array<std::uint8_t, 256> table{};  // a byte's four pairs as four bits
      for (int b = 0; b < 256; ++b) {
        int out = 0;
        for (int pair = 0; pair < 4; ++pair) {
          if ((b >> (6 - 2 * pair)) & 3) out |= 8 >> pair;
        }
        table[b] = static_cast<std::uint8_t>(out);
      }
      return table;
    }();
    std::size_t half = bytes / 2;
    for (std::size_t i = 0; i < half; ++i) {
      // Works in place: output byte i is written only after input bytes 2i and 2i+1 have been
      // read. For example, 216 bytes become 108.
      line_[i] = static_cast<std::uint8_t>((kPairs[line_[2 * i]] << 4) | kPairs[line_[2 * i + 1]]);
    }
    // An odd last byte fills only the high nibble of the final output byte.
    if (bytes & 1) line_[half++] = static_cast<std::uint8_t>(kPairs[line_[bytes - 1]] << 4);
    return half;
  }

  bool Output(std::size_t bytes) {
    if (int rc = output_.OutputLine(false, false, bytes ? line_ : nullptr, bytes, page_)) {
      error_ = rc;
      return false;
    }
    // The count covers every row output, duplicates included, so messages are pumped after every
    // 16th one.
    if (++outputs_ % kYieldEvery == 0 && (engine_.options_ & kYield)) {
      if (MessageLoop* loop = MessageLoop::Current()) {
        loop->PumpMessages();
        if (loop->QuitPosted()) {
          error_ = ecGotQuitMsg;
          return false;
        }
      }
    }
    return true;
  }

  TFaxUnpackEngine& engine_;
  UnpackOutput& output_;
  unsigned page_;
  bool highRes_;
  bool invert_;
  unsigned blank_ = 0;
  unsigned long outputs_ = 0;
  int error_ = 0;
  std::uint8_t line_[kMaxLineBytes] = {};
};

void TFaxUnpackEngine::SetOptions(unsigned bits) {
  unsigned scale = kAutoDoubleHeight | kAutoHalfWidth;
  // Asking for both scaling bits keeps the scaling bits already set; the yield and abort bits are
  // still taken from `bits`.
  if ((bits & scale) == scale) bits = (bits & ~scale) | (options_ & scale);
  options_ = bits;
}

void TFaxUnpackEngine::SetYield(bool on) { options_ = on ? (options_ | kYield) : (options_ & ~kYield); }

void TFaxUnpackEngine::SetWhitespace(unsigned from, unsigned to) {
  whitespaceFrom_ = from;
  whitespaceTo_ = to;
}

void TFaxUnpackEngine::SetScaling(unsigned horizMult, unsigned horizDiv, unsigned vertMult, unsigned vertDiv) {
  // A zero factor is taken as 1.
  horizMult_ = horizMult ? horizMult : 1;
  horizDiv_ = horizDiv ? horizDiv : 1;
  vertMult_ = vertMult ? vertMult : 1;
  vertDiv_ = vertDiv ? vertDiv : 1;
}

int TFaxUnpackEngine::Unpack(const std::string& fileName, unsigned page, UnpackOutput& output, bool invert) {
  // Reset first so that LastResult describes this call even when the file or page cannot be
  // opened.
  result_ = PageDecodeResult{};
  ApfReader reader;
  if (int rc = reader.Open(fileName)) return rc;
  TPageHeaderRec header;
  if (int rc = reader.FindPage(page, header)) return rc;

  Delivery delivery(*this, output, page, header.HighRes(), invert);
  // The start call comes before any row, and its error ends the page before decoding.
  if (int rc = output.OutputLine(true, false, nullptr, 0, page)) return rc;
  PageProgress progress;
  if (status_) {
    progress = [&](std::uint32_t done, std::uint32_t total) {
      status_(fileName, page, done, total);
      // Returning false asks the decoder to stop once Abort has been called.
      return !(options_ & kAbort);
    };
  }
  int rc = DecodeApfPage(reader, header, delivery, result_, progress);
  // An error from the output or the message pump is returned before the decoder's own code.
  if (delivery.Error()) return delivery.Error();
  if (rc) return rc;
  // A blank run still counted at the end of the page is written before the end call.
  if (!delivery.FlushBlank()) return delivery.Error();
  return output.OutputLine(false, true, nullptr, 0, page);
}

int TFaxUnpackEngine::UnpackPage(const std::string& fileName, unsigned page, UnpackOutput& output) {
  return Unpack(fileName, page, output, false);
}

int TFaxUnpackEngine::UnpackPageToBitmap(const std::string& fileName, unsigned page, std::unique_ptr<MonoBitmap>& bitmap) {
  bitmap.reset();
  // The builder needs the page's width before the first row.
  bool wide = false;
  {
    ApfReader reader;
    if (int rc = reader.Open(fileName)) return rc;
    TPageHeaderRec header;
    if (int rc = reader.FindPage(page, header)) return rc;
    wide = header.Wide();
  }
  BitmapBuilder builder(wide);
  // True inverts the rows to 1 as white, which is the form BitmapBuilder expects.
  if (int rc = Unpack(fileName, page, builder, true)) return rc;
  return builder.Finish(horizMult_, horizDiv_, vertMult_, vertDiv_, bitmap);
}

// --- The component ------------------------------------------------------------------------

TCustomFaxUnpacker::~TCustomFaxUnpacker() = default;

// uoAbort reaches only the engine that exists now. PrepareEngine builds the next engine with the
// yield bit only.
void TCustomFaxUnpacker::SetOptions(TUnpackerOptionsSet options) {
  options_ = options;
  if (engine_) {
    engine_->SetYield(options & uoYield);
    if (options & uoAbort) engine_->Abort();
  }
}

void TCustomFaxUnpacker::SetInFileName(const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // The name is compared without regard to case, and the same name changes nothing, so an output
  // name set since is kept.
  if (lower(name) == lower(inFileName_)) return;
  inFileName_ = name;
  std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  // The extension is stripped only when the last dot comes after the last slash. For example,
  // "/tmp/fax.apf" gives "/tmp/fax", while "/tmp/a.b/fax" is kept whole.
  outFileName_ = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? name.substr(0, dot) : name;
}

int TCustomFaxUnpacker::PrepareEngine() {
  // The old engine is dropped first, so after a failure here LastPageTruncated reports false.
  engine_.reset();
  auto engine = std::make_unique<TFaxUnpackEngine>();
  unsigned bits = (options_ & uoYield) ? TFaxUnpackEngine::kYield : 0;
  if (autoScaleMode_ == asDoubleHeight) bits |= TFaxUnpackEngine::kAutoDoubleHeight;
  if (autoScaleMode_ == asHalfWidth) bits |= TFaxUnpackEngine::kAutoHalfWidth;
  engine->SetOptions(bits);
  if (whitespaceCompression_) {
    // `from` must not be below `to`, and a 0 `from` needs a 0 `to`. From 10 and to 2 passes, while
    // from 2 and to 10 gives ecBadArgument.
    if (whitespaceFrom_ < whitespaceTo_ || (whitespaceFrom_ == 0 && whitespaceTo_ != 0)) return ecBadArgument;
    engine->SetWhitespace(whitespaceFrom_, whitespaceTo_);
  }
  if (scaling_) engine->SetScaling(horizMult_, horizDiv_, vertMult_, vertDiv_);
  if (onStatus_) {
    engine->SetStatusCallback([this](const std::string& fileName, unsigned pageNum, std::uint32_t done, std::uint32_t total) {
      DoStatus(fileName, pageNum, done, total);
    });
  }
  engine_ = std::move(engine);
  return 0;
}

void TCustomFaxUnpacker::DoOutputLine(bool starting, bool ending, const std::uint8_t* data, std::size_t length,
                                      unsigned pageNum) {
  if (onOutputLine_) onOutputLine_(*this, starting, ending, data, length, pageNum);
}

void TCustomFaxUnpacker::DoStatus(const std::string& fileName, unsigned pageNum, std::uint32_t bytesUnpacked,
                                  std::uint32_t bytesToUnpack) {
  if (onStatus_) onStatus_(*this, fileName, pageNum, bytesUnpacked, bytesToUnpack);
}

unsigned TCustomFaxUnpacker::NumberOfPages() {
  ApfReader reader;
  // An unreadable file gives 0 pages rather than an exception.
  if (reader.Open(inFileName_) != 0) return 0;
  return reader.Header().PageCount;
}

TPageHeaderRec TCustomFaxUnpacker::FirstPageHeader() {
  ApfReader reader;
  TPageHeaderRec header;
  int rc = reader.Open(inFileName_);
  if (rc == 0) rc = reader.FindPage(1, header);
  CheckException(this, rc);
  return header;
}

TFaxResolution TCustomFaxUnpacker::FaxResolution() { return FirstPageHeader().HighRes() ? frHigh : frNormal; }

TFaxWidth TCustomFaxUnpacker::FaxWidth() { return FirstPageHeader().Wide() ? fwWide : fwNormal; }

std::unique_ptr<MonoBitmap> TCustomFaxUnpacker::UnpackPageToBitmap(unsigned page) {
  std::unique_ptr<MonoBitmap> bitmap;
  int rc = PrepareEngine();
  if (rc == 0) rc = engine_->UnpackPageToBitmap(inFileName_, page, bitmap);
  CheckException(this, rc);
  return bitmap;
}

void TCustomFaxUnpacker::UnpackPage(unsigned page) {
  class EventOutput : public UnpackOutput {
   public:
    explicit EventOutput(TCustomFaxUnpacker& owner) : owner_(owner) {}
    int OutputLine(bool starting, bool ending, const std::uint8_t* data, std::size_t length, unsigned pageNum) override {
      owner_.DoOutputLine(starting, ending, data, length, pageNum);
      // Always 0, so an OnOutputLine handler cannot end the page.
      return 0;
    }

   private:
    TCustomFaxUnpacker& owner_;
  } output(*this);
  int rc = PrepareEngine();
  if (rc == 0) rc = engine_->UnpackPage(inFileName_, page, output);
  CheckException(this, rc);
}

// False when no engine has been prepared.
bool TCustomFaxUnpacker::LastPageTruncated() const { return engine_ && engine_->LastResult().lineLimit; }

}  // namespace quillon
