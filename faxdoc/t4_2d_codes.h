// The mode codes of two-dimensional coding (ITU-T T.4 table 4, also used by T.6), written once in
// the standard's bit order: the code's first bit is the most significant of `bits`. The runs of
// horizontal mode and of one-dimensional rows use the codes of faxdoc/t4_codes.h.
#pragma once

#include <cstdint>

namespace quillon::t4 {

enum class ModeKind : std::uint8_t {
  kPass,        // b2 lies left of a1: a0 moves under b2, the colour stays
  kHorizontal,  // two runs follow, a0a1 and a1a2, coded as one-dimensional runs
  kVertical,    // a1 lies within three pixels of b1
  kExtension,   // 0000001xxx: a switch to a mode we do not take (uncompressed data)
  kZeros,       // seven 0 bits: an EOL, an EOFB or no code at all
};

struct ModeCode {
  ModeKind kind;
  std::int8_t offset;   // a1 - b1 for vertical modes
  std::uint8_t length;  // code length in bits
  std::uint8_t bits;    // the code, first bit most significant
};

inline constexpr ModeCode kModeCodes[] = {
    {ModeKind::kPass,        0, 4, 0x01},  // 0001
    {ModeKind::kHorizontal,  0, 3, 0x01},  // 001
    {ModeKind::kVertical,    0, 1, 0x01},  // 1
    {ModeKind::kVertical,    1, 3, 0x03},  // 011
    {ModeKind::kVertical,    2, 6, 0x03},  // 000011
    {ModeKind::kVertical,    3, 7, 0x03},  // 0000011
    {ModeKind::kVertical,   -1, 3, 0x02},  // 010
    {ModeKind::kVertical,   -2, 6, 0x02},  // 000010
    {ModeKind::kVertical,   -3, 7, 0x02},  // 0000010
    {ModeKind::kExtension,   0, 7, 0x01},  // 0000001 (and three bits that name the mode)
};

}  // namespace quillon::t4
