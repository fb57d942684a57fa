// Text comes from anywhere: any bytes must draw, line by line, without crashing, hanging or
// taking memory without bound, wrapped or cut, in either font, as UTF-8 or code page 1252.
#include "faxdoc/converter_text.h"
#include "fuzz/converter/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
  ConvertGeometry geometry;
  geometry.resWidth = choice & 1 ? 2048 : 1728;
  geometry.highRes = choice & 2;
  geometry.leftMargin = choice & 4 ? 0 : 50;
  TextReader reader;
  reader.SetWrapLongLines(choice & 8);
  reader.SetFontType(choice & 16 ? ffSmall : ffStandard);
  reader.SetLinesPerPage(choice & 32 ? 0 : 60);
  reader.SetTabStop(choice >> 6);
  int code = reader.OpenSource(MakeMemorySource(std::span<const std::uint8_t>(data, size)), geometry);
  std::vector<std::uint8_t> raster(kRasterBufferSize);
  std::vector<std::uint8_t> coded(MaxCodedLineBytes(2048));
  // Every input byte makes at most one text line of at most 32 rows; anything more is a loop.
  const std::uint64_t rowLimit = (static_cast<std::uint64_t>(size) + 2) * 2 * 32 + 64;
  std::uint64_t rows = 0;
  bool more = true;
  while (code == ecOK && more) {
    for (;;) {
      std::fill(raster.begin(), raster.end(), 0);
      ReadLineResult line;
      code = reader.ReadLine(raster.data(), line);
      if (code != ecOK) break;
      if (++rows > rowLimit) __builtin_trap();
      if (line.endOfPage) {
        more = line.morePages;
        break;
      }
      if (line.length > kRasterBufferSize) __builtin_trap();
      CodeRasterLine(raster.data(), kRasterBufferSize, geometry.resWidth, geometry.leftMargin, false, coded.data());
    }
  }
  reader.Close();
  // Only the refusal of a fax file passes for text.
  if (code != ecOK && code != ecBadGraphicsFormat) __builtin_trap();
  return 0;
}
