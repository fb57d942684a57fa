// Coded MR page data from the line.
#include "fuzz/faxdoc/t4_2d_decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillon::fuzz::FuzzDecoder(quillon::T4Coding::kMR, data, size);
}
