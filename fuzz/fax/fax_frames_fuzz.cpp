// What a remote fax machine and a modem say to the engine: the frames' fields (DIS, DCS,
// CSI/TSI identifiers), the modem's answer lines and its Class 2 / 2.0 reports, and received
// Class 2 page data whose bit order is judged. Nothing they send may crash the reader,
// and an identifier that reaches the screen, the log or a file name is plain printable text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fax/fax_class2_protocol.h"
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
  CheckPrintable(ReadClass2Identifier(text), 20);
  const Class2Parameters parameters = ReadClass2Parameters(text);
  if (parameters.ScanCode() < 0 || parameters.ScanCode() > 7 || parameters.Fields > 8) std::abort();
  if (ReadHangUpCode(text, false) < -1 || ReadHangUpCode(text, true) < -1) std::abort();
  PageStatusCode(text);
  FetDisposition(text);
  Class2DataReversed(data, size);
  return 0;
}
