#include "faxdoc/converter_photo.h"

#include <jpeglib.h>
#include <png.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>

#include "errors/errors.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/converter_fit.h"

namespace quillon {

bool DiffuseRow(const int* levels, std::uint32_t width, bool leftToRight, std::vector<int>& error,
                std::vector<int>& nextError, std::uint8_t* out, std::uint32_t offset) {
  bool carried = false;
  // error[x + 1] is the error carried into column x; the entries at 0 and width + 1 catch what
  // falls off the edges.
  std::fill(nextError.begin(), nextError.end(), 0);
  const int step = leftToRight ? 1 : -1;
  for (std::uint32_t i = 0; i < width; ++i) {
    const std::uint32_t x = leftToRight ? i : width - 1 - i;
    const int wanted = levels[x] + error[x + 1] / 16;
    const int shown = wanted < 128 ? 0 : 255;
    if (shown == 0) {
      const std::uint32_t at = offset + x;
      out[at >> 3] |= static_cast<std::uint8_t>(0x80 >> (at & 7));
    }
    const int e = wanted - shown;
    // Paper and ink as they are (most of a page of text) leave nothing to pass on.
    if (e == 0) continue;
    carried = true;
    error[x + 1 + step] += e * 7;
    nextError[x + 1 - step] += e * 3;
    nextError[x + 1] += e * 5;
    nextError[x + 1 + step] += e * 1;
  }
  std::swap(error, nextError);
  return carried;
}

PlacedSize PlacePicture(std::uint32_t width, std::uint32_t height, double xDpi, double yDpi,
                        const ConvertGeometry& geometry) {
  const double lineDpi = geometry.highRes ? kFaxDpiFine : kFaxDpiNormal;
  double scaleX = 1;
  double scaleY = lineDpi / kFaxDpiX;  // square pixels when the file does not say
  if (xDpi > 0 && yDpi > 0) {
    scaleX = kFaxDpiX / xDpi;
    scaleY = lineDpi / yDpi;
  }
  if (width * scaleX > geometry.resWidth) {
    const double shrink = geometry.resWidth / (width * scaleX);
    scaleX *= shrink;
    scaleY *= shrink;
  }
  return {std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(width * scaleX)), 1,
                                    static_cast<std::uint32_t>(geometry.resWidth)),
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(height * scaleY)))};
}

int GreyImageReader::OpenSource(std::unique_ptr<ByteSource> source, ConvertGeometry& geometry) {
  source_ = std::move(source);
  geometry_ = &geometry;
  pages_ = 0;
  page_ = 0;
  faxPages_ = 0;
  if (const int code = Begin(pages_); code != ecOK) return code;
  if (pages_ == 0) return Refuse("has no pages", ecBadGraphicsFormat);
  if (pages_ > geometry.maxPages) return Refuse(PagesOverBudget(geometry.maxPages), ecBadGraphicsFormat);
  if (pages_ > kApfMaxPages) {
    return Refuse(std::to_string(pages_) + " pages, more than the " + std::to_string(kApfMaxPages) +
                      " a fax file can hold",
                  ecBadGraphicsFormat);
  }
  geometry.bytesConverted = 0;
  geometry.bytesToConvert = static_cast<std::int64_t>(pages_);
  return StartPage();
}

int GreyImageReader::StartPage() {
  ConvertGeometry& geometry = *geometry_;
  // Pictures are placed by this reader itself: no margin, doubling or halving on top.
  geometry.leftMargin = 0;
  geometry.doubleWidth = false;
  geometry.halfHeight = false;
  geometry.centerBytes = 0;
  // The pixels' memory is kept from page to page: pages of one document are alike in size, and
  // memory taken afresh for each costs the kernel a clearing of every page of it.
  std::vector<std::uint8_t> pixels = std::move(grey_.pixels);
  pixels.clear();
  grey_ = GreyPage{};
  grey_.pixels = std::move(pixels);
  try {
    if (const int code = DecodePage(page_, geometry, grey_); code != ecOK) return code;
  } catch (const std::bad_alloc&) {
    grey_ = GreyPage{};
    return Refuse("page " + std::to_string(page_ + 1) + ": not enough memory to draw it", ecOutOfMemory);
  }
  const std::uint64_t needed = grey_.bilevel ? std::uint64_t{grey_.stride} * grey_.height
                                            : std::uint64_t{grey_.width} * grey_.height;
  if (grey_.width == 0 || grey_.height == 0 || grey_.pixels.size() < needed ||
      (grey_.bilevel &&
       (grey_.width > static_cast<std::uint32_t>(geometry.resWidth) || grey_.stride * 8 < grey_.width))) {
    return Refuse("page " + std::to_string(page_ + 1) + " has no picture", ecBadGraphicsFormat);
  }
  row_ = 0;
  if (grey_.bilevel) {
    // Drawn for the line already: it goes in as it is, split into fax pages when it is longer
    // than a fax machine takes.
    outWidth_ = grey_.width;
    breaks_ = FaxPageBreaks(grey_.pixels.data(), grey_.stride, grey_.height,
                            geometry.highRes ? kFaxDpiFine : kFaxDpiNormal);
    if (faxPages_ + breaks_.size() > geometry.maxPages) return Refuse(PagesOverBudget(geometry.maxPages), ecBadGraphicsFormat);
    if (faxPages_ + breaks_.size() > kApfMaxPages) {
      return Refuse("more than the " + std::to_string(kApfMaxPages) + " pages a fax file can hold",
                    ecBadGraphicsFormat);
    }
    part_ = 0;
    outHeight_ = breaks_.front();
    offset_ = 0;
    return ecOK;
  }
  const PlacedSize placed = PlacePicture(grey_.width, grey_.height, grey_.xDpi, grey_.yDpi, geometry);
  outWidth_ = placed.width;
  outHeight_ = placed.height;
  offset_ = (static_cast<std::uint32_t>(geometry.resWidth) - outWidth_) / 2;
  breaks_.assign(1, outHeight_);
  part_ = 0;
  columnStart_.resize(outWidth_ + 1);
  for (std::uint32_t x = 0; x <= outWidth_; ++x) {
    columnStart_[x] = static_cast<std::uint32_t>(std::uint64_t{x} * grey_.width / outWidth_);
  }
  error_.assign(outWidth_ + 2, 0);
  errorCarried_ = false;
  nextError_.assign(outWidth_ + 2, 0);
  levels_.assign(outWidth_, 255);
  row_ = 0;
  return ecOK;
}

int GreyImageReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  result = {};
  if (row_ >= outHeight_) {
    result.endOfPage = true;
    ++faxPages_;
    if (part_ + 1 < breaks_.size()) {
      // The next part of a long page.
      outHeight_ = breaks_[++part_];
      result.morePages = true;
      return ecOK;
    }
    geometry_->bytesConverted = static_cast<std::int64_t>(page_ + 1);
    result.morePages = page_ + 1 < pages_;
    if (!result.morePages) return ecOK;
    ++page_;
    return StartPage();
  }
  if (grey_.bilevel) {
    const std::uint8_t* row = grey_.pixels.data() + std::uint64_t{row_} * grey_.stride;
    const std::size_t bytes = (outWidth_ + 7) / 8;
    std::copy(row, row + bytes, raster);
    if (outWidth_ % 8 != 0) raster[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (outWidth_ % 8));
    ++row_;
    result.length = static_cast<std::size_t>(geometry_->resWidth) / 8;
    return ecOK;
  }
  if (outWidth_ == grey_.width && outHeight_ == grey_.height) {
    // Drawn at the fax's resolution already: the levels as they are.
    const std::uint8_t* row = grey_.pixels.data() + std::uint64_t{row_} * grey_.width;
    bool pure = !errorCarried_;
    for (std::uint32_t x = 0; x < outWidth_; ++x) {
      levels_[x] = row[x];
      pure = pure && (row[x] == 0 || row[x] == 255);
    }
    if (pure) {
      // Only paper and ink, and no error waiting from the row before: nothing to diffuse.
      for (std::uint32_t x = 0; x < outWidth_; ++x) {
        if (row[x] == 0) raster[(offset_ + x) >> 3] |= static_cast<std::uint8_t>(0x80 >> ((offset_ + x) & 7));
      }
      ++row_;
      result.length = static_cast<std::size_t>(geometry_->resWidth) / 8;
      return ecOK;
    }
  } else {
    AverageRow();
  }
  errorCarried_ = DiffuseRow(levels_.data(), outWidth_, row_ % 2 == 0, error_, nextError_, raster, offset_);
  ++row_;
  result.length = static_cast<std::size_t>(geometry_->resWidth) / 8;
  return ecOK;
}

void GreyImageReader::AverageRow() {
  // The source rows and columns that make this output pixel, averaged (a box filter); when
  // enlarging each output pixel takes the one source pixel under it.
  const std::uint32_t top = static_cast<std::uint32_t>(std::uint64_t{row_} * grey_.height / outHeight_);
  const std::uint32_t bottom = std::max<std::uint32_t>(
      top + 1, static_cast<std::uint32_t>(std::uint64_t{row_ + 1} * grey_.height / outHeight_));
  for (std::uint32_t x = 0; x < outWidth_; ++x) {
    const std::uint32_t left = columnStart_[x];
    const std::uint32_t right = std::max(left + 1, columnStart_[x + 1]);
    std::uint64_t sum = 0;
    for (std::uint32_t y = top; y < bottom; ++y) {
      const std::uint8_t* row = grey_.pixels.data() + std::uint64_t{y} * grey_.width;
      for (std::uint32_t c = left; c < right; ++c) sum += row[c];
    }
    levels_[x] = static_cast<int>(sum / (std::uint64_t{bottom - top} * (right - left)));
  }
}

void GreyImageReader::Close() {
  End();
  grey_ = GreyPage{};
  SourceImageReader::Close();
}

// ---------------------------------------------------------------------------------------------
// PNG

namespace {

std::string PixelsProblem(std::uint64_t width, std::uint64_t height) {
  return "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
         std::to_string(kMaxPicturePixels / 1'000'000) + " million can be faxed";
}

}  // namespace

int PngReader::Begin(std::size_t& pages) {
  pages = 1;
  return ecOK;
}

int PngReader::DecodePage(std::size_t, const ConvertGeometry&, GreyPage& page) {
  // One walk over the chunk headers finds where the PNG ends: whatever a file carries after its
  // end chunk (another file appended, hundreds of megabytes of it) is never read. libpng takes
  // a chunk's declared length on trust and sets memory aside for it, so a chunk before the
  // picture data that claims more bytes than the file has is refused here: a few hundred bytes
  // cannot make the reader take gigabytes. The physical size chunk is noted on the way: the
  // simplified reader does not give it.
  const std::uint64_t size = source_->Size();
  std::uint64_t end = size;
  std::uint64_t physical = 0;  // where the pHYs chunk's data is, 0 when there is none
  bool pictureSeen = false;
  for (std::uint64_t at = 8; at + 8 <= size;) {
    std::uint8_t head[8];
    std::size_t got = 0;
    if (const int code = source_->ReadAt(at, head, sizeof head, got); code != ecOK) return code;
    if (got < sizeof head) break;
    const std::uint64_t length = std::uint64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    pictureSeen = pictureSeen || std::memcmp(head + 4, "IDAT", 4) == 0;
    if (at + 12 + length > size) {
      // After the picture data began, libpng says what the file lacks.
      if (pictureSeen) break;
      return Refuse("damaged PNG file (a chunk runs past its end)", ecBadGraphicsFormat);
    }
    if (std::memcmp(head + 4, "pHYs", 4) == 0 && length == 9 && !pictureSeen) physical = at + 8;
    at += 12 + length;
    if (std::memcmp(head + 4, "IEND", 4) == 0) {
      end = at;
      break;
    }
  }
  // Compressed data of a picture we take is far smaller than its pixels.
  if (end > kMaxPicturePixels * 4) return Refuse("PNG file too large", ecBadGraphicsFormat);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
  std::size_t got = 0;
  if (const int code = source_->ReadAt(0, bytes.data(), bytes.size(), got); code != ecOK) return code;
  bytes.resize(got);
  auto be32 = [&](std::uint64_t p) {
    return static_cast<std::uint32_t>(bytes[p]) << 24 | bytes[p + 1] << 16 | bytes[p + 2] << 8 | bytes[p + 3];
  };
  double xDpi = 0;
  double yDpi = 0;
  if (physical != 0 && physical + 9 <= bytes.size() && bytes[physical + 8] == 1) {  // per metre
    xDpi = be32(physical) * 0.0254;
    yDpi = be32(physical + 4) * 0.0254;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return Refuse(std::string("damaged PNG file (") + image.message + ")", ecBadGraphicsFormat);
  }
  if (std::uint64_t{image.width} * image.height > kMaxPicturePixels) {
    png_image_free(&image);
    return Refuse(PixelsProblem(image.width, image.height), ecBadGraphicsFormat);
  }
  // Grey, with transparent parts shown on white paper.
  image.format = PNG_FORMAT_GRAY;
  png_color white{255, 255, 255};
  page.width = image.width;
  page.height = image.height;
  page.pixels.resize(std::uint64_t{image.width} * image.height);
  if (!png_image_finish_read(&image, &white, page.pixels.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return Refuse("damaged PNG file (" + message + ")", ecBadGraphicsFormat);
  }
  page.xDpi = xDpi;
  page.yDpi = yDpi;
  // A screen's 72 or 96 says nothing about the picture's size on paper.
  if (page.xDpi < 100 || page.yDpi < 100) page.xDpi = page.yDpi = 0;
  return ecOK;
}

// ---------------------------------------------------------------------------------------------
// JPEG

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
  const char* stopped;  // why the progress check stopped the decoding, or null
  std::chrono::steady_clock::time_point deadline;
};

[[noreturn]] void JpegFail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings are not printed. A file whose data ends before its picture does, at the end of the
// file or at a marker, is noted: libjpeg would fill the rest with grey and call it a success.
void JpegWarning(j_common_ptr info, int level) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
    error->truncated = true;
  }
}

// Called by libjpeg at every scan and every row of blocks it takes in, and every row it puts
// out: the one place a file of endless scans, or a picture too slow to decode, is stopped.
void JpegProgress(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  auto* error = reinterpret_cast<JpegError*>(common->err);
  if (info->input_scan_number > kMaxJpegScans) {
    error->stopped = "scans";
  } else if (std::chrono::steady_clock::now() > error->deadline) {
    error->stopped = "time";
  } else {
    return;
  }
  std::longjmp(error->jump, 1);
}

// The file as libjpeg reads it, a piece at a time: what it needs, up to the end of the
// picture, and no more of whatever follows.
struct JpegSource {
  jpeg_source_mgr manager;
  ByteSource* source;
  std::uint64_t next;
  std::vector<std::uint8_t> buffer;
};

void JpegSourceStart(j_decompress_ptr) {}
void JpegSourceEnd(j_decompress_ptr) {}

boolean JpegSourceFill(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  std::size_t got = 0;
  if (source->source->ReadAt(source->next, source->buffer.data(), source->buffer.size(), got) != ecOK) got = 0;
  if (got == 0) {
    // As libjpeg's own sources do: a warning (which refuses the file) and an end marker.
    WARNMS(info, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  } else {
    source->next += got;
  }
  source->manager.next_input_byte = source->buffer.data();
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void JpegSourceSkip(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  if (count <= 0) return;
  const auto skip = static_cast<std::uint64_t>(count);
  if (skip <= source->manager.bytes_in_buffer) {
    source->manager.next_input_byte += skip;
    source->manager.bytes_in_buffer -= skip;
    return;
  }
  source->next += skip - source->manager.bytes_in_buffer;
  source->manager.bytes_in_buffer = 0;
}

// The smallest of libjpeg's scalings (1/8 to 8/8) whose picture still has every pixel the fax
// page shows, so that a huge picture is never decoded whole.
unsigned JpegScale(std::uint32_t width, std::uint32_t height, double xDpi, double yDpi,
                   const ConvertGeometry& geometry) {
  const PlacedSize placed = PlacePicture(width, height, xDpi, yDpi, geometry);
  for (unsigned eighths = 1; eighths < 8; ++eighths) {
    if ((std::uint64_t{width} * eighths + 7) / 8 >= placed.width &&
        (std::uint64_t{height} * eighths + 7) / 8 >= placed.height) {
      return eighths;
    }
  }
  return 8;
}

}  // namespace

int JpegReader::Begin(std::size_t& pages) {
  pages = 1;
  return ecOK;
}

// libjpeg reports errors by a long jump: nothing with a destructor lives in this function's
// frame between setjmp and the end of the decoding.
static int DecodeJpeg(JpegSource& source, const ConvertGeometry& geometry, GreyPage& page,
                      std::string& problem) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegWarning;
  error.message[0] = 0;
  error.truncated = false;
  error.stopped = nullptr;
  error.deadline = geometry.deadline;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    if (error.stopped && std::strcmp(error.stopped, "scans") == 0) {
      problem = "JPEG file of more than " + std::to_string(kMaxJpegScans) + " scans";
    } else if (error.stopped) {
      problem = "the JPEG picture takes longer to decode than the document may take";
    } else if (error.manager.msg_code == JERR_NO_BACKING_STORE || error.manager.msg_code == JERR_OUT_OF_MEMORY) {
      problem = "the JPEG picture needs more than the " + std::to_string(kMaxJpegMemory >> 20) +
                " MB of memory a picture may take";
    } else {
      problem = std::string("damaged JPEG file (") + error.message + ")";
    }
    return ecBadGraphicsFormat;
  }
  jpeg_create_decompress(&info);
  error.progress = {};
  error.progress.progress_monitor = JpegProgress;
  info.progress = &error.progress;
  // Bounds the coefficient buffers of progressive files; beyond it libjpeg gives up, as it has
  // no file to spill into.
  info.mem->max_memory_to_use = kMaxJpegMemory;
  info.src = &source.manager;
  jpeg_read_header(&info, TRUE);
  if (std::uint64_t{info.image_width} * info.image_height > kMaxPicturePixels) {
    problem = PixelsProblem(info.image_width, info.image_height);
    jpeg_destroy_decompress(&info);
    return ecBadGraphicsFormat;
  }
  double xDpi = 0;
  double yDpi = 0;
  if (info.density_unit == 1 || info.density_unit == 2) {
    const double perInch = info.density_unit == 2 ? 2.54 : 1;
    xDpi = info.X_density * perInch;
    yDpi = info.Y_density * perInch;
  }
  if (xDpi < 100 || yDpi < 100) xDpi = yDpi = 0;
  const unsigned eighths = JpegScale(info.image_width, info.image_height, xDpi, yDpi, geometry);
  info.scale_num = eighths;
  info.scale_denom = 8;
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  page.width = info.output_width;
  page.height = info.output_height;
  // The picture keeps its size on paper: drawn smaller, its pixels are larger.
  if (xDpi > 0) {
    page.xDpi = xDpi * page.width / info.image_width;
    page.yDpi = yDpi * page.height / info.image_height;
  } else if (eighths < 8) {
    page.xDpi = kFaxDpiX * page.width / info.image_width;
    page.yDpi = kFaxDpiX * page.height / info.image_height;
  }
  page.pixels.resize(std::uint64_t{page.width} * page.height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = page.pixels.data() + std::uint64_t{info.output_scanline} * page.width;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // A progressive file that ends before any scan of a component's base (DC) values has only
  // grey for it.
  bool missing = false;
  if (info.progressive_mode && info.coef_bits) {
    for (int c = 0; c < info.num_components; ++c) missing = missing || info.coef_bits[c][0] < 0;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (error.truncated || missing) {
    problem = "the JPEG file ends before its picture does";
    return ecBadGraphicsFormat;
  }
  return ecOK;
}

int JpegReader::DecodePage(std::size_t, const ConvertGeometry& geometry, GreyPage& page) {
  JpegSource source{};
  source.manager.init_source = JpegSourceStart;
  source.manager.fill_input_buffer = JpegSourceFill;
  source.manager.skip_input_data = JpegSourceSkip;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = JpegSourceEnd;
  source.source = source_.get();
  source.buffer.resize(64 * 1024);
  std::string problem;
  if (const int code = DecodeJpeg(source, geometry, page, problem); code != ecOK) return Refuse(problem, code);
  return ecOK;
}

}  // namespace quillon
