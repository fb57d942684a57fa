#include "faxdoc/converter_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "errors/errors.h"

namespace quillon {

FitImageReader::FitImageReader(std::unique_ptr<TFaxReader> inner)
    : inner_(std::move(inner)), source_(kRasterBufferSize), acc_(kRasterBufferSize) {}

int FitImageReader::Open(const std::string& fileName, ConvertGeometry& geometry) {
  geometry_ = &geometry;
  baseOptions_ = geometry.options;
  geometry.fitImages = true;
  const int code = inner_->Open(fileName, geometry);
  if (code != ecOK) return Refuse(inner_->Problem(), code);
  newPage_ = true;
  return ecOK;
}

void FitImageReader::PageFormat(ConvertGeometry& geometry) {
  inner_->PageFormat(geometry);
  // The engine also asks when it goes on to a further page of one tall image: the scaling goes
  // on where it was.
  if (newPage_) StartPage(geometry);
  newPage_ = false;
  if (!image_) return;
  // The inner reader hands its rows over as they are: no margin, doubling, halving or shift.
  geometry.leftMargin = 0;
  geometry.doubleWidth = false;
  geometry.halfHeight = false;
  geometry.centerBytes = 0;
}

void FitImageReader::StartPage(ConvertGeometry& geometry) {
  PageImageInfo info;
  image_ = inner_->PageImage(info) && info.width > 0;
  scaleX_ = scaleY_ = 1;
  sourceRows_ = outputRows_ = 0;
  lastValid_ = false;
  pendingEnd_ = false;
  if (!image_) return;
  const double lineDpi = geometry.highRes ? kFaxDpiFine : kFaxDpiNormal;
  if (info.xDpi > 0 && info.yDpi > 0) {
    scaleX_ = kFaxDpiX / info.xDpi;
    scaleY_ = lineDpi / info.yDpi;
  } else if ((baseOptions_ & coDoubleWidth) && !geometry.highRes && 2.0 * info.width <= geometry.resWidth) {
    // No resolution known: the options decide, as for any image.
    scaleX_ = 2;
  } else if ((baseOptions_ & coHalfHeight) && !geometry.highRes) {
    scaleY_ = 0.5;
  }
  const double width = info.width * scaleX_;
  if (width > geometry.resWidth) {
    const double shrink = geometry.resWidth / width;
    scaleX_ *= shrink;
    scaleY_ *= shrink;
  }
  // Whole pixels across, never more than the line.
  const std::size_t out = std::clamp<std::size_t>(static_cast<std::size_t>(std::floor(info.width * scaleX_)), 1,
                                                  static_cast<std::size_t>(geometry.resWidth));
  offset_ = (static_cast<std::size_t>(geometry.resWidth) - out) / 2;
  spanStart_.resize(out);
  spanEnd_.resize(out);
  for (std::size_t x = 0; x < out; ++x) {
    const double from = std::floor(static_cast<double>(x) * info.width / static_cast<double>(out));
    const auto start = static_cast<std::uint32_t>(std::min<double>(from, info.width - 1));
    const auto end = static_cast<std::uint32_t>(std::floor((x + 1) * info.width / double(out)));
    spanStart_[x] = start;
    spanEnd_[x] = std::clamp<std::uint32_t>(end, start + 1, info.width);
  }
}

int FitImageReader::ReadSourceRows(std::size_t start, std::size_t end, bool& ended, ReadLineResult& endResult) {
  ended = false;
  while (sourceRows_ < end) {
    std::fill(source_.begin(), source_.end(), 0);
    ReadLineResult line;
    if (const int code = inner_->ReadLine(source_.data(), line); code != ecOK) return Refuse(inner_->Problem(), code);
    if (line.endOfPage) {
      ended = true;
      endResult = line;
      return ecOK;
    }
    if (sourceRows_ >= start) {
      for (std::size_t i = 0; i < line.length; ++i) acc_[i] |= source_[i];
    }
    ++sourceRows_;
  }
  return ecOK;
}

int FitImageReader::ReadLine(std::uint8_t* raster, ReadLineResult& result) {
  if (!image_) {
    const int code = inner_->ReadLine(raster, result);
    if (code != ecOK) return Refuse(inner_->Problem(), code);
    newPage_ = result.endOfPage;
    return ecOK;
  }
  result = {};
  if (pendingEnd_) {
    result = endResult_;
    newPage_ = true;
    return ecOK;
  }
  const auto start = static_cast<std::size_t>(std::floor(outputRows_ / scaleY_));
  const std::size_t end = std::max(start + 1, static_cast<std::size_t>(std::floor((outputRows_ + 1) / scaleY_)));
  // Enlarging repeats the row read last; reducing takes every source row of the span once.
  const bool repeat = lastValid_ && start + 1 == sourceRows_ && end == sourceRows_;
  if (!repeat) {
    std::fill(acc_.begin(), acc_.end(), 0);
    bool ended = false;
    ReadLineResult endResult;
    if (const int code = ReadSourceRows(start, end, ended, endResult); code != ecOK) return code;
    if (ended && sourceRows_ <= start) {
      // Nothing of this output row was read: the page is over.
      result = endResult;
      newPage_ = true;
      return ecOK;
    }
    if (ended) {
      pendingEnd_ = true;
      endResult_ = endResult;
    }
    lastValid_ = end - start == 1;
  }
  ++outputRows_;
  for (std::size_t x = 0; x < spanStart_.size(); ++x) {
    bool black = false;
    for (std::uint32_t s = spanStart_[x]; s < spanEnd_[x] && !black; ++s) black = acc_[s >> 3] & (0x80 >> (s & 7));
    if (black) {
      const std::size_t at = offset_ + x;
      raster[at >> 3] |= static_cast<std::uint8_t>(0x80 >> (at & 7));
    }
  }
  result.length = static_cast<std::size_t>(geometry_->resWidth) / 8;
  return ecOK;
}

}  // namespace quillon

namespace quillon {

std::vector<std::uint32_t> FaxPageBreaks(const std::uint8_t* pixels, std::size_t stride, std::uint32_t height,
                                         double lineDpi) {
  const auto rowsOf = [lineDpi](double mm) { return static_cast<std::uint32_t>(std::lround(mm / 25.4 * lineDpi)); };
  const std::uint32_t longest = rowsOf(kFaxLongestMm);
  const std::uint32_t part = rowsOf(kFaxPartMm);
  if (height <= longest + rowsOf(kFaxOvershootMm)) return {std::min(height, longest)};
  std::vector<bool> white(height);
  std::uint32_t lastBlack = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + std::size_t{y} * stride;
    white[y] = std::all_of(row, row + stride, [](std::uint8_t b) { return b == 0; });
    if (!white[y]) lastBlack = y;
  }
  // The middle of the last run of white rows within [from, to) that is at least half as wide as
  // the widest there: a gap between lines of text rather than one inside a line (under the dot
  // of an i), and as near the end as such a gap is. 0 when there is none.
  const auto gap = [&white](std::uint32_t from, std::uint32_t to) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // [start, end)
    std::uint32_t widest = 0;
    for (std::uint32_t y = from; y < to;) {
      if (!white[y]) {
        ++y;
        continue;
      }
      std::uint32_t end = y;
      while (end < to && white[end]) ++end;
      runs.emplace_back(y, end);
      widest = std::max(widest, end - y);
      y = end;
    }
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      if ((run->second - run->first) * 2 >= widest) return run->first + (run->second - run->first) / 2;
    }
    return std::uint32_t{0};
  };
  std::vector<std::uint32_t> breaks;
  std::uint32_t start = 0;
  while (lastBlack >= start + longest) {
    std::uint32_t cut = gap(start + part - part / 4, start + part + 1);
    if (cut == 0) cut = gap(start + part + 1, start + longest + 1);
    if (cut <= start) cut = start + part;
    breaks.push_back(cut);
    start = cut;
  }
  breaks.push_back(std::min(height, start + longest));
  return breaks;
}

}  // namespace quillon
