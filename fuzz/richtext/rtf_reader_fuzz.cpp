// RTF from outside (templates and memos written by other programs): whatever it holds, reading
// ends, and what we write of it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "richtext/rtf_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const quillon::rtf::TDocument doc = quillon::rtf::Read(input);
  if (doc.Paragraphs.empty()) std::abort();
  const quillon::rtf::TDocument again = quillon::rtf::Read(quillon::rtf::Write(doc));
  if (!(again.Paragraphs == doc.Paragraphs) || again.Page != doc.Page) std::abort();
  return 0;
}
