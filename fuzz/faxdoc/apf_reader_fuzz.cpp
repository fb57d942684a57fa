// APF files come from outside (received faxes, files users open): whatever they hold must read
// without harm, give an error code or rows, and take bounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "errors/errors.h"
#include "faxdoc/apf_file.h"
#include "faxdoc/t4_decoder.h"
#include "fuzz/faxdoc/fuzz_file.h"

namespace {

class CountingSink : public quillon::LineSink {
 public:
  bool PutLine(const std::uint8_t*, std::size_t bytes) override {
    if (bytes != 216 && bytes != 256) __builtin_trap();
    ++rows;
    return true;
  }
  int rows = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::string& path = fuzzing::InputFile(data, size);
  ApfReader reader;
  int rc = reader.Open(path);
  if (rc != 0) {
    if (rc != ecFaxBadFormat) __builtin_trap();  // the file is there: only its content can fail
    return 0;
  }
  unsigned pages = reader.Header().PageCount;
  for (unsigned page = 1; page <= pages && page <= 3; ++page) {
    TPageHeaderRec header;
    ApfReader pageReader;
    if (pageReader.Open(path) != 0 || pageReader.FindPage(page, header) != 0) continue;
    CountingSink sink;
    PageDecodeResult result;
    bool byByte = page == 2;  // the path the unpacker takes when it reports progress
    std::uint32_t last = 0;
    rc = DecodeApfPage(pageReader, header, sink, result, byByte ? PageProgress([&](std::uint32_t done, std::uint32_t total) {
      if (done > total || done < last) __builtin_trap();
      last = done;
      return true;
    }) : PageProgress());
    if (result.lines != sink.rows || result.lines > T4Decoder::kMaxLines) __builtin_trap();
    if (rc > 0) __builtin_trap();
  }
  return 0;
}
