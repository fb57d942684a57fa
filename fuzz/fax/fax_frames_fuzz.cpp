// What a remote fax machine and a modem say to the engine: the frames' fields (DIS, DCS,
// CSI/TSI identifiers) and the modem's answer lines. Nothing they send may crash the reader,
// and an identifier that reaches the screen, the log or a file name is plain printable text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fax/fax_protocol.h"

namespace {

void CheckPrintable(const std::string& text, std::size_t limit) {
  if (text.size() > limit) std::abort();
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::uint8_t* fif = size > 0 ? data + 1 : data;
  const std::size_t length = size > 0 ? size - 1 : 0;
  if (size > 0) {
    const FrameKind kind = ClassifyFcf(data[0]);
    if (FrameName(kind) == nullptr) std::abort();
  }
  const DisCaps dis = ReadDis(fif, length);
  if (dis.ScanCode < 0 || dis.ScanCode > 7) std::abort();
  const DcsParams dcs = ReadDcs(fif, length);
  if (dcs.Index < 0 || dcs.Index > kMaxSpeedIndex) std::abort();
  CheckPrintable(IdentifierFromFif(fif, length), length);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckPrintable(SafeText(text, 20), 20);
  std::array<bool, kMaxSpeedIndex + 1> local{};
  ReadModulationList(text, local);
  ReadClassList(text);
  return 0;
}
