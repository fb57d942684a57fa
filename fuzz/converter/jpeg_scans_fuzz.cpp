// Progressive JPEG files are a frame and any number of scans, each a pass over the whole
// picture: the input here is the scans (which components, which coefficients, which bits, and
// the coded data), after a frame and tables of a real encoder's, grey or in colour. Whatever the
// scans are, the reader converts or refuses, within its bounds of scans, time and memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// After the standard headers, whose types it uses.
#include <jpeglib.h>

#include "faxdoc/converter_photo.h"
#include "fuzz/converter/reader_fuzz.h"

namespace {

// A small progressive picture coded by libjpeg, cut before its first scan, with every Huffman
// table it defines anywhere put before that cut, so that any scan finds its tables.
std::vector<std::uint8_t> Frame(int components) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &data, &size);
  info.image_width = 40;
  info.image_height = 24;
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  info.optimize_coding = FALSE;  // the standard tables, which fit every scan
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(40 * static_cast<std::size_t>(components));
  for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(x * 37);
  while (info.next_scanline < info.image_height) {
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  const std::vector<std::uint8_t> file(data, data + size);
  jpeg_destroy_compress(&info);
  std::free(data);
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> tables;
  bool scans = false;
  for (std::size_t at = 2; at + 4 <= file.size();) {
    if (file[at] != 0xFF) {
      ++at;  // coded data of a scan
      continue;
    }
    const std::uint8_t marker = file[at + 1];
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) break;
    const std::size_t length = static_cast<std::size_t>(file[at + 2]) << 8 | file[at + 3];
    if (marker == 0xDA) scans = true;
    if (!scans) frame.insert(frame.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    if (scans && marker == 0xC4) tables.insert(tables.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                                               file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  frame.insert(frame.begin(), {0xFF, 0xD8});
  frame.insert(frame.end(), tables.begin(), tables.end());
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> grey = Frame(1);
  static const std::vector<std::uint8_t> colour = Frame(3);
  if (size < 1) return 0;
  const int components = data[0] & 1 ? 3 : 1;
  std::vector<std::uint8_t> file = components == 3 ? colour : grey;
  // Each scan: which components (and how many), Ss, Se, Ah/Al, and the length of its data.
  for (std::size_t at = 1; at + 5 <= size;) {
    const int count = 1 + (data[at] & 0x0F) % components;
    const int first = (data[at] >> 4) % components;
    const std::size_t length = std::min<std::size_t>(data[at + 4], size - at - 5);
    const std::uint16_t header = static_cast<std::uint16_t>(6 + 2 * count);
    file.insert(file.end(), {0xFF, 0xDA, static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header),
                             static_cast<std::uint8_t>(count)});
    for (int c = 0; c < count; ++c) {
      const int id = 1 + (first + c) % components;
      file.push_back(static_cast<std::uint8_t>(id));
      file.push_back(id == 1 ? 0x00 : 0x11);  // the luminance tables, or the chrominance ones
    }
    file.insert(file.end(), {data[at + 1], data[at + 2], data[at + 3]});
    file.insert(file.end(), data + at + 5, data + at + 5 + length);
    at += 5 + length;
  }
  file.insert(file.end(), {0xFF, 0xD9});
  return quillon::FuzzReader<quillon::JpegReader>(file.data(), file.size());
}
