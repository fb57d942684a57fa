// The facts of the Class 1 fax procedure (ITU-T T.30 frames and bit fields, T.31 modulation
// codes, T.4 scan-line times) as data, and the small pure rules built on them.
//
// Octets are written as the modem hands them over: the first-transmitted bit is the least
// significant, so T.30's DIS 0000 0001 is 0x80 here and bits 11-14 of a DIS or DCS (the data
// signalling rate) are 0x04, 0x08, 0x10 and 0x20 of the second FIF octet.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

enum TFaxClass : std::uint8_t { fcUnknown, fcDetect, fcClass1, fcClass2, fcClass2_0 };

enum TFaxLogCode : std::uint8_t {
  lfNone,
  lfTransmitStart,
  lfTransmitOk,
  lfTransmitFail,
  lfReceiveStart,
  lfReceiveOk,
  lfReceiveSkip,
  lfReceiveFail
};

// Speed index 1-6; 0 is "none left".
struct FaxSpeed {
  int Index;
  int Bps;
  const char* Modulation;  // for AT+FTM= and AT+FRM=
  std::uint8_t DisBits;    // what a receiver offering up to this speed sets in DIS octet 2
  std::uint8_t DcsBits;    // what a sender choosing this speed sets in DCS octet 2
};

// T.30 cannot offer a V.17 speed on its own: DIS bits 11, 12 and 14 (0x2C) offer V.27 ter,
// V.29 and V.17 together, so 12000 and 14400 are offered alike. DCS chooses V.29 for 7200 and
// 9600 and V.17 for 12000 and 14400.
inline constexpr std::array<FaxSpeed, 7> kFaxSpeeds{{
    {0, 0, "", 0x00, 0x00},
    {1, 2400, "24", 0x00, 0x00},
    {2, 4800, "48", 0x08, 0x08},
    {3, 7200, "72", 0x0C, 0x0C},
    {4, 9600, "96", 0x0C, 0x04},
    {5, 12000, "121", 0x2C, 0x28},
    {6, 14400, "145", 0x2C, 0x20},
}};

inline constexpr int kMaxSpeedIndex = 6;

// What a received DCS's rate bits ask for (T.30 table 2, DCS column): the speed index and the
// T.31 modulation the receiver has to listen with. V.17 at 7200 and 9600 has codes of its own.
struct DcsRate {
  std::uint8_t Bits;  // octet 2 & 0x3C
  int Index;
  const char* Modulation;
};
inline constexpr std::array<DcsRate, 8> kDcsRates{{
    {0x00, 1, "24"},
    {0x08, 2, "48"},
    {0x0C, 3, "72"},
    {0x04, 4, "96"},
    {0x2C, 3, "73"},
    {0x24, 4, "97"},
    {0x28, 5, "121"},
    {0x20, 6, "145"},
}};

// The modulation for page data after a training check at `trainingCode`: V.17 trains long
// for the check and short for the pages (T.30 and T.31's 74, 98, 122 and 146).
std::string PageModulation(const std::string& trainingCode);

// Frame control fields as sent.
inline constexpr std::uint8_t kFcfCsi = 0x40;
inline constexpr std::uint8_t kFcfTsi = 0x43;
inline constexpr std::uint8_t kFcfDis = 0x80;
inline constexpr std::uint8_t kFcfDcs = 0x83;
inline constexpr std::uint8_t kFcfCfr = 0x84;
inline constexpr std::uint8_t kFcfFtt = 0x44;
inline constexpr std::uint8_t kFcfMcf = 0x8C;
inline constexpr std::uint8_t kFcfRtn = 0x4C;
inline constexpr std::uint8_t kFcfRtp = 0xCC;
inline constexpr std::uint8_t kFcfMps = 0x4F;
inline constexpr std::uint8_t kFcfEop = 0x2F;
inline constexpr std::uint8_t kFcfEom = 0x8F;
inline constexpr std::uint8_t kFcfDcn = 0xFB;

// A post-page command (MPS, EOP or EOM) by its FCF.
constexpr bool IsPostPageCommand(std::uint8_t fcf) {
  return (fcf & 0xFE) == 0x4E || (fcf & 0xFE) == 0x2E || (fcf & 0xFE) == 0x8E;
}
inline constexpr std::uint8_t kControlNotFinal = 0x03;
inline constexpr std::uint8_t kControlFinal = 0x13;

enum class FrameKind { Other, Ident, Dis, Dcs, Cfr, Ftt, Rtn, Mcf, Rtp, Mps, Dcn, Eop, Eom };

// The kind of a received frame by its FCF (the X bit, 0x01 here, is ignored where T.30 lets
// it vary).
FrameKind ClassifyFcf(std::uint8_t fcf);
const char* FrameName(FrameKind kind);

// Minimum scan-line time in ms for a scan-time code 0-7 at normal and fine resolution.
struct ScanTime {
  int NormalMs;
  int FineMs;
  std::uint8_t DcsNormal;
  std::uint8_t DcsFine;
};
inline constexpr std::array<ScanTime, 8> kScanTimes{{
    {0, 0, 0x70, 0x70},
    {5, 5, 0x10, 0x10},
    {10, 5, 0x20, 0x10},
    {10, 10, 0x20, 0x20},
    {20, 10, 0x00, 0x20},
    {20, 20, 0x00, 0x00},
    {40, 20, 0x40, 0x00},
    {40, 40, 0x40, 0x40},
}};

// The scan-time code of DIS/DCS octet 3 (its bits 0x70).
int ScanTimeCode(std::uint8_t octet3);
// The fewest bytes a coded row may take so that it lasts the scan-line time at this speed.
int MinimumRowBytes(int scanCode, bool fine, int bps);

// The 20-octet identifier field: blanks first, then the characters last to first.
std::vector<std::uint8_t> IdentifierFif(std::string_view id);
// The identifier carried by a received CSI/TSI field, made safe to show, log and store: the
// characters in order, trailing blanks dropped, control and non-ASCII characters as '?'.
std::string IdentifierFromFif(const std::uint8_t* fif, std::size_t length);
// Any outside text made safe the same way, cut to maxLength.
std::string SafeText(std::string_view text, std::size_t maxLength);

// The FIF of the DIS a receiver sends with its local speed index.
std::vector<std::uint8_t> DisFif(int speedIndex);
// The FIF of the DCS a sender sends.
std::vector<std::uint8_t> DcsFif(int speedIndex, bool fine, bool wide, int scanCode);

// What a received DIS offers.
struct DisCaps {
  std::array<bool, kMaxSpeedIndex + 1> Speeds{};
  bool Fine = false;
  bool Wide = false;
  int ScanCode = 0;
};
DisCaps ReadDis(const std::uint8_t* fif, std::size_t length);

// What a received DCS asks for; Index 0 when its rate bits name no speed.
struct DcsParams {
  int Index = 0;
  std::string Modulation;
  bool Fine = false;
  bool Wide = false;
  int ScanCode = 0;
};
DcsParams ReadDcs(const std::uint8_t* fif, std::size_t length);

// The highest speed index both sides have that is not above the desired speed; 0 when none.
int ChooseSpeed(const std::array<bool, kMaxSpeedIndex + 1>& local, const std::array<bool, kMaxSpeedIndex + 1>& remote,
                int desiredBps);
// The next lower index that both sides have, below `from`; 0 when none is left.
int LowerSpeed(const std::array<bool, kMaxSpeedIndex + 1>& local, const std::array<bool, kMaxSpeedIndex + 1>& remote,
               int from);

// Zero bytes of the training check at a speed: 1.5 s of zeros, at most 8192.
int TcfLength(int bps);
// The training check: fewer than 10 % non-zero bytes is good.
bool TrainingGood(long all, long nonZero);

// Modulations listed in an answer to AT+FTM=? or AT+FRM=?: sets local flags 3-6 for the
// codes found. Returns false when the line is no list.
bool ReadModulationList(std::string_view line, std::array<bool, kMaxSpeedIndex + 1>& local);

// Classes from the answer to AT+FCLASS=?.
struct ClassSupport {
  bool Class1 = false;
  bool Class2 = false;
  bool Class2_0 = false;
};
ClassSupport ReadClassList(std::string_view answer);

// Seconds and ticks (55 ms) as the engine counts them.
int SecondsToEngineTicks(int seconds);

}  // namespace quillon
