/*
 * Holds the pure rules of the Class 1 procedure that work on the tables in the header: they
 * classify and name received frame control fields, build and read the DIS, DCS and identifier
 * fields, and pick a common speed or step down from it. They also size the training check and
 * judge it, and read the modem's modulation and class lists. No function keeps state, so callers
 * may use them in any order.
 */
#include "fax/fax_protocol.h"

#include <algorithm>
#include <cctype>

namespace quillon {

// The X bit (0x01) picks no different kind here, so the sent and received forms of each command
// land in the same case. MPS, EOP and EOM are matched by masking that bit off after the switch.
FrameKind ClassifyFcf(std::uint8_t fcf) {
  switch (fcf) {
    case 0x40: case 0x41: case 0x42: case 0x43: return FrameKind::Ident;
    case 0x80: case 0x81: return FrameKind::Dis;
    case 0x82: case 0x83: return FrameKind::Dcs;
    case 0x84: case 0x85: return FrameKind::Cfr;
    case 0x44: case 0x45: return FrameKind::Ftt;
    case 0x4C: case 0x4D: return FrameKind::Rtn;
    case 0x8C: case 0x8D: return FrameKind::Mcf;
    case 0xCC: case 0xCD: return FrameKind::Rtp;
    case 0xFA: case 0xFB: return FrameKind::Dcn;
    default: break;
  }
  if ((fcf & 0xFE) == 0x4E) return FrameKind::Mps;
  if ((fcf & 0xFE) == 0x2E) return FrameKind::Eop;
  if ((fcf & 0xFE) == 0x8E) return FrameKind::Eom;
  return FrameKind::Other;
}

// Other and any value outside the switch fall through to the generic name "frame".
const char* FrameName(FrameKind kind) {
  switch (kind) {
    case FrameKind::Ident: return "CSI/TSI";
    case FrameKind::Dis: return "DIS";
    case FrameKind::Dcs: return "DCS";
    case FrameKind::Cfr: return "CFR";
    case FrameKind::Ftt: return "FTT";
    case FrameKind::Rtn: return "RTN";
    case FrameKind::Mcf: return "MCF";
    case FrameKind::Rtp: return "RTP";
    case FrameKind::Mps: return "MPS";
    case FrameKind::Dcn: return "DCN";
    case FrameKind::Eop: return "EOP";
    case FrameKind::Eom: return "EOM";
    case FrameKind::Other: break;
  }
  return "frame";
}

// Only the four long-training V.17 codes are raised by one, e.g. "121" becomes "122". Every other
// code, including "72" or "96", comes back unchanged.
std::string PageModulation(const std::string& trainingCode) {
  if (trainingCode == "73" || trainingCode == "97" || trainingCode == "121" || trainingCode == "145") {
    return std::to_string(std::stoi(trainingCode) + 1);
  }
  return trainingCode;
}

// The three scan-time bits are shifted down to 0-7 and looked up in a fixed table. For example,
// octet3 0x70 gives index 7 and so code 0.
int ScanTimeCode(std::uint8_t octet3) {
  static constexpr int kCodes[8] = {5, 1, 3, 4, 7, 6, 2, 0};
  return kCodes[(octet3 & 0x70) >> 4];
}

// A code outside 0-7 is clamped first. The time in ms multiplied by bps/8000 gives bytes. For
// example, code 3 at fine resolution is 10 ms, and 10 * 9600 / 8000 is 12 bytes at 9600 bps.
int MinimumRowBytes(int scanCode, bool fine, int bps) {
  const ScanTime& t = kScanTimes[static_cast<std::size_t>(std::clamp(scanCode, 0, 7))];
  return (fine ? t.FineMs : t.NormalMs) * bps / 8000;
}

// An identifier longer than 20 characters is cut to 20. "ABC" becomes 17 blanks followed by 'C',
// 'B', 'A'.
std::vector<std::uint8_t> IdentifierFif(std::string_view id) {
  id = id.substr(0, 20);
  std::vector<std::uint8_t> fif(20 - id.size(), ' ');
  for (auto it = id.rbegin(); it != id.rend(); ++it) fif.push_back(static_cast<std::uint8_t>(*it));
  return fif;
}

// Cuts to maxLength first, then turns every byte below 32 or above 126 into '?'. The result is at
// most maxLength long.
std::string SafeText(std::string_view text, std::size_t maxLength) {
  std::string out;
  for (char c : text.substr(0, maxLength)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 32 || u > 126) ? '?' : c;
  }
  return out;
}

// The caller must supply at least min(length, 20) readable octets. The octets are reversed back
// into reading order and then trimmed of blanks at both ends before SafeText.
std::string IdentifierFromFif(const std::uint8_t* fif, std::size_t length) {
  length = std::min<std::size_t>(length, 20);
  std::string id;
  for (std::size_t i = length; i > 0; --i) id += static_cast<char>(fif[i - 1]);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  while (!id.empty() && id.front() == ' ') id.erase(id.begin());
  return SafeText(id, 20);
}

// An index outside 1 to kMaxSpeedIndex is clamped, so index 0 builds the 2400 offer.
std::vector<std::uint8_t> DisFif(int speedIndex) {
  const auto& speed = kFaxSpeeds[static_cast<std::size_t>(std::clamp(speedIndex, 1, kMaxSpeedIndex))];
  // Receiver, fine resolution, the rates; then 2048 width, A4/B4 length, 0 ms scan time and
  // the extension bit, whose next octet extends nothing.
  return {0x00, static_cast<std::uint8_t>(0x42 | speed.DisBits), 0xF9, 0x00};
}

// For example, index 5, fine, not wide and scan code 3 give octet 2 = 0x02|0x40|0x28 = 0x6A and
// octet 3 = 0x88|0x20 = 0xA8.
std::vector<std::uint8_t> DcsFif(int speedIndex, bool fine, bool wide, int scanCode) {
  const auto& speed = kFaxSpeeds[static_cast<std::size_t>(std::clamp(speedIndex, 1, kMaxSpeedIndex))];
  const ScanTime& t = kScanTimes[static_cast<std::size_t>(std::clamp(scanCode, 0, 7))];
  const auto octet2 = static_cast<std::uint8_t>(0x02 | (fine ? 0x40 : 0) | speed.DcsBits);
  const auto octet3 = static_cast<std::uint8_t>(0x88 | (fine ? t.DcsFine : t.DcsNormal) | (wide ? 0x01 : 0));
  return {0x00, octet2, octet3, 0x00};
}

// 2400 and 4800 are always taken as offered. Octets that the field does not carry read as zero.
// For example, octet 2 = 0x2C sets speeds 5 and 6 through 0x20, and speeds 3 and 4 through 0x0C,
// so every speed is offered.
DisCaps ReadDis(const std::uint8_t* fif, std::size_t length) {
  DisCaps caps;
  caps.Speeds[1] = caps.Speeds[2] = true;
  const std::uint8_t o2 = length > 1 ? fif[1] : 0;
  const std::uint8_t o3 = length > 2 ? fif[2] : 0;
  // V.17 (bit 14) brings 12000 as well as 14400.
  if (o2 & 0x20) caps.Speeds[5] = caps.Speeds[6] = true;
  if (o2 & 0x10) caps.Speeds[5] = true;
  if ((o2 & 0x0C) == 0x04) caps.Speeds[4] = true;
  if ((o2 & 0x0C) == 0x0C) caps.Speeds[3] = caps.Speeds[4] = true;
  caps.Fine = (o2 & 0x40) != 0;
  caps.Wide = (o3 & 0x03) == 0x01;
  caps.ScanCode = ScanTimeCode(o3);
  return caps;
}

// The eight rate patterns in kDcsRates are distinct, so at most one matches. For example, 0x6A &
// 0x3C = 0x28 gives index 5 and "121". A pattern outside the table leaves Index at 0 and
// Modulation empty.
DcsParams ReadDcs(const std::uint8_t* fif, std::size_t length) {
  DcsParams params;
  const std::uint8_t o2 = length > 1 ? fif[1] : 0;
  const std::uint8_t o3 = length > 2 ? fif[2] : 0;
  for (const auto& rate : kDcsRates) {
    if (rate.Bits == (o2 & 0x3C)) {
      params.Index = rate.Index;
      params.Modulation = rate.Modulation;
    }
  }
  params.Fine = (o2 & 0x40) != 0;
  params.Wide = (o3 & 0x03) == 0x01;
  params.ScanCode = ScanTimeCode(o3);
  return params;
}

// Searches from the highest index down. With both sides offering everything and desiredBps 9600,
// indexes 6 and 5 are skipped and 4 is returned.
int ChooseSpeed(const std::array<bool, kMaxSpeedIndex + 1>& local, const std::array<bool, kMaxSpeedIndex + 1>& remote,
                int desiredBps) {
  for (int i = kMaxSpeedIndex; i >= 1; --i) {
    const auto k = static_cast<std::size_t>(i);
    if (local[k] && remote[k] && kFaxSpeeds[k].Bps <= desiredBps) return i;
  }
  return 0;
}

// Only indexes below `from` are tried; from 4 with 3 common it returns 3, from 1 it returns 0 at
// once.
int LowerSpeed(const std::array<bool, kMaxSpeedIndex + 1>& local, const std::array<bool, kMaxSpeedIndex + 1>& remote,
               int from) {
  for (int i = from - 1; i >= 1; --i) {
    const auto k = static_cast<std::size_t>(i);
    if (local[k] && remote[k]) return i;
  }
  return 0;
}

// Integer steps: 9600 gives 96 * 18 = 1728 bytes, 14400 gives 2592.
int TcfLength(int bps) { return std::min(bps / 100 * 18, 8192); }

// The percentage is truncated: 99 non-zero in 1000 gives 9 (good), 100 gives 10 (not good). No
// bytes at all is never good.
bool TrainingGood(long all, long nonZero) { return all > 0 && nonZero * 100 / all < 10; }

// Flags are only ever set, never cleared. Non-digits inside a token are dropped. Only codes equal
// to the table's modulations for 3-6 count, so "24,48,72,73,96,121,145" sets 3, 4, 5 and 6, and
// "73" sets nothing. A trailing comma yields one empty token that matches nothing.
bool ReadModulationList(std::string_view line, std::array<bool, kMaxSpeedIndex + 1>& local) {
  if (line.find(',') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(',', start);
    if (end == std::string_view::npos) end = line.size();
    std::string token;
    for (char c : line.substr(start, end - start)) {
      if (std::isdigit(static_cast<unsigned char>(c))) token += c;
    }
    for (int i = 3; i <= kMaxSpeedIndex; ++i) {
      if (token == kFaxSpeeds[static_cast<std::size_t>(i)].Modulation) local[static_cast<std::size_t>(i)] = true;
    }
    start = end + 1;
  }
  return true;
}

// Everything up to the first ':' is dropped, or, when there is none, up to the first '='. Spaces
// and parentheses are removed inside each item, so "+FCLASS: (0,1,2,2.0)" yields "0", "1", "2" and
// "2.0".
ClassSupport ReadClassList(std::string_view answer) {
  std::string rest(answer);
  if (auto colon = rest.find(':'); colon != std::string::npos) {
    rest.erase(0, colon + 1);
  } else if (auto eq = rest.find('='); eq != std::string::npos) {
    rest.erase(0, eq + 1);
  }
  // The classes as a list of items, so that "2.0" is not taken for "2" and "0" is not "1".
  ClassSupport support;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(',', start);
    if (end == std::string::npos) end = rest.size();
    std::string item;
    for (char c : rest.substr(start, end - start)) {
      if (c != ' ' && c != '(' && c != ')') item += c;
    }
    if (item == "1") support.Class1 = true;
    if (item == "2") support.Class2 = true;
    if (item == "2.0") support.Class2_0 = true;
    start = end + 1;
  }
  return support;
}

// 1675 / 92 is about 18.2 ticks per second, so 10 s gives 16750 / 92 = 182 ticks after truncation.
int SecondsToEngineTicks(int seconds) { return seconds * 1675 / 92; }

}  // namespace quillon
