// Image files come from anywhere: whatever they hold must convert or be refused with -8002 (or
// a file error for the dithered copy), never crash, hang or take memory without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "faxdoc/converter_images.h"
#include "faxdoc/converter_tiff.h"
#include "faxdoc/t4_coder.h"

namespace quillon {

// Reads every line of every page as the engine would, coding each one, at both widths and
// resolutions chosen by the input's last byte.
template <typename Reader>
int FuzzReader(const std::uint8_t* data, std::size_t size) {
  ConvertGeometry geometry;
  const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
  geometry.resWidth = choice & 1 ? 2048 : 1728;
  geometry.highRes = choice & 2;
  geometry.options = choice & 4 ? coDoubleWidth | coCenterImage | coHalfHeight : coCenterImage;
  geometry.leftMargin = choice & 8 ? 0 : 50;
  Reader reader;
  int code = reader.OpenSource(MakeMemorySource(std::span<const std::uint8_t>(data, size)), geometry);
  std::vector<std::uint8_t> raster(kRasterBufferSize);
  std::vector<std::uint8_t> coded(MaxCodedLineBytes(2048));
  bool more = true;
  while (code == ecOK && more) {
    for (;;) {
      std::fill(raster.begin(), raster.end(), 0);
      ReadLineResult line;
      code = reader.ReadLine(raster.data(), line);
      if (code != ecOK) break;
      if (line.endOfPage) {
        more = line.morePages;
        break;
      }
      if (line.length > kRasterBufferSize) __builtin_trap();
      CodeRasterLine(raster.data(), kRasterBufferSize, geometry.resWidth, geometry.leftMargin, geometry.doubleWidth,
                     coded.data());
    }
  }
  reader.Close();
  // Only the graphics error or a file error (the file family lies between -1 and -999).
  if (code != ecOK && code != ecBadGraphicsFormat && !(code < 0 && code > -1000)) __builtin_trap();
  return 0;
}

}  // namespace quillon
