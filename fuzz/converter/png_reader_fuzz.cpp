/*
 * Runs the shared image reader check on PNG input.
 */
#include "faxdoc/converter_photo.h"
#include "fuzz/converter/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillon::FuzzReader<quillon::PngReader>(data, size);
}
