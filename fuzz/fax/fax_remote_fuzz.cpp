// The bytes a hostile modem or remote fax machine sends, as the engine takes them: through the
// response collector into answer lines and HDLC frames, then each line through the readers of
// modem answers and Class 2 / 2.0 reports, and each frame through the frame split and the
// readers of its fields, as the frame handler and the trace do. Nothing may crash, a line
// never outgrows the collector's cap, and what reaches the screen or a file is printable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fax/fax_class2_protocol.h"
#include "fax/fax_protocol.h"
#include "fax/fax_response.h"
#include "fax/fax_timing.h"
#include "fax/fax_trace.h"

namespace {

void CheckPrintable(const std::string& text, std::size_t limit) {
  if (text.size() > limit) std::abort();
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
  }
}

void ReadLine(const std::string& line) {
  using namespace quillon;
  if (line.empty() || line.size() > fax_timing::kResponseCap) std::abort();
  CheckPrintable(SafeText(line, fax_timing::kResponseCap), fax_timing::kResponseCap);
  std::array<bool, kMaxSpeedIndex + 1> local{};
  ReadModulationList(line, local);
  ReadClassList(line);
  for (const TFaxClass faxClass : {fcClass2, fcClass2_0}) {
    const Class2Commands c2(faxClass);
    c2.ReportsHangUp(line);
    if (c2.Reports(line, C2::TransmitterIdReport) || c2.Reports(line, C2::CalledIdReport)) {
      CheckPrintable(ReadClass2Identifier(line), 20);
    }
    if (c2.Reports(line, C2::SessionReport) || c2.Reports(line, C2::RemoteCapabilitiesReport)) {
      const Class2Parameters p = ReadClass2Parameters(line);
      if (p.ScanCode() < 0 || p.ScanCode() > 7 || p.Fields > 8) std::abort();
      MinimumRowBytes(p.ScanCode(), p.Fine(), p.Bps());
    }
  }
  if (ReadHangUpCode(line, false) < -1 || ReadHangUpCode(line, true) < -1) std::abort();
  SenderPageStatus(PageStatusCode(line));
  FetDisposition(line);
}

void ReadFrame(const std::string& frame) {
  using namespace quillon;
  if (frame.size() > fax_timing::kResponseCap) std::abort();
  const auto* octets = reinterpret_cast<const std::uint8_t*>(frame.data());
  CheckPrintable(DescribeFrame(octets, frame.size()), 400);
  const FrameParts parts = SplitFrame(frame);
  if (!parts.Valid) return;
  if (parts.FifLength + 3 > frame.size()) std::abort();
  switch (ClassifyFcf(parts.Fcf)) {
    case FrameKind::Ident: CheckPrintable(IdentifierFromFif(parts.Fif, parts.FifLength), 20); break;
    case FrameKind::Dis: {
      const DisCaps caps = ReadDis(parts.Fif, parts.FifLength);
      std::array<bool, kMaxSpeedIndex + 1> local{};
      local.fill(true);
      const int index = ChooseSpeed(local, caps.Speeds, 14400);
      if (index < 0 || index > kMaxSpeedIndex) std::abort();
      if (index > 0 && (LowerSpeed(local, caps.Speeds, index) >= index)) std::abort();
      break;
    }
    case FrameKind::Dcs: {
      const DcsParams p = ReadDcs(parts.Fif, parts.FifLength);
      if (p.Index < 0 || p.Index > kMaxSpeedIndex) std::abort();
      break;
    }
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillon::ResponseCollector collector;
  for (std::size_t i = 0; i < size; ++i) {
    switch (collector.Take(data[i])) {
      case quillon::ResponseCollector::Item::Line: ReadLine(collector.Text()); break;
      case quillon::ResponseCollector::Item::Frame: ReadFrame(collector.Text()); break;
      case quillon::ResponseCollector::Item::Nothing: break;
    }
  }
  return 0;
}
