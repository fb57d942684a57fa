// The unpacker over hostile files, with the options that change its road through a page.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "errors/errors.h"
#include "faxdoc/t4_decoder.h"
#include "faxdoc/unpacker.h"
#include "fuzz/faxdoc/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  if (size < 2) return 0;
  std::uint8_t options = data[0];
  const std::string& path = fuzzing::InputFile(data + 1, size - 1);

  TFaxUnpackEngine engine;
  unsigned bits = options & (TFaxUnpackEngine::kAutoDoubleHeight | TFaxUnpackEngine::kAutoHalfWidth);
  engine.SetOptions(bits);
  if (options & 0x10) engine.SetWhitespace(3, 1);
  if (options & 0x20) engine.SetScaling(1 + (options >> 6), 2, 2, 1 + (options >> 6));
  if (options & 0x08) engine.SetStatusCallback([](const std::string&, unsigned, std::uint32_t done, std::uint32_t total) {
    if (done > total) __builtin_trap();
  });
  std::unique_ptr<MonoBitmap> bitmap;
  int rc = engine.UnpackPageToBitmap(path, 1 + (options & 1), bitmap);
  if (rc > 0) __builtin_trap();
  if (rc == 0 && bitmap) {
    // Bounded by the line limit, doubled at most, and scaled by at most 4.
    if (bitmap->Height() > T4Decoder::kMaxLines * 2 * 4 || bitmap->Width() > 2048 * 4) __builtin_trap();
  }
  if (rc != 0 && bitmap) __builtin_trap();
  return 0;
}
