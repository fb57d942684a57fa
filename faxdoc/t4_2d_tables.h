// Coding and decoding tables for the mode codes, derived at compile time from
// faxdoc/t4_2d_codes.h, in the stream's bit order (first bit of a code in the least significant
// bit).
#pragma once

#include <array>
#include <cstdint>

#include "faxdoc/t4_2d_codes.h"
#include "faxdoc/t4_tables.h"

namespace quillon::t4 {

// --- Coding ---------------------------------------------------------------------------------

struct ModeEncodeTable {
  StreamCode pass{};
  StreamCode horizontal{};
  std::array<StreamCode, 7> vertical{};  // index a1 - b1 + 3
};

constexpr ModeEncodeTable MakeModeEncodeTable() {
  ModeEncodeTable table;
  for (const ModeCode& code : kModeCodes) {
    StreamCode stream{static_cast<std::uint16_t>(ReverseBits(code.bits, code.length)), code.length};
    if (code.kind == ModeKind::kPass) table.pass = stream;
    if (code.kind == ModeKind::kHorizontal) table.horizontal = stream;
    if (code.kind == ModeKind::kVertical) table.vertical[code.offset + 3] = stream;
  }
  return table;
}

inline constexpr ModeEncodeTable kModeEncode = MakeModeEncodeTable();

// --- Decoding -------------------------------------------------------------------------------
//
// One lookup of the next 7 bits (the longest mode code) says which mode starts there; as with
// the run tables, `length` is the number of bits the decision rests on.

inline constexpr int kModeLookupBits = 7;

struct ModeEntry {
  ModeKind kind;
  std::int8_t offset;
  std::uint8_t length;
};

using ModeDecodeTable = std::array<ModeEntry, 1u << kModeLookupBits>;

constexpr ModeDecodeTable MakeModeDecodeTable() {
  ModeDecodeTable table{};
  for (ModeEntry& entry : table) entry = {ModeKind::kZeros, 0, kModeLookupBits};
  for (const ModeCode& code : kModeCodes) {
    std::uint32_t bits = ReverseBits(code.bits, code.length);
    for (std::uint32_t high = 0; high < (1u << (kModeLookupBits - code.length)); ++high) {
      table[bits | (high << code.length)] = {code.kind, code.offset, code.length};
    }
  }
  return table;
}

inline constexpr ModeDecodeTable kModeDecode = MakeModeDecodeTable();

// Pairs: most rows of text and of a dithered stretch are vertical modes one after another, and
// two of the short ones fit in 8 bits. Reading both with one lookup shortens the chain of
// dependent lookups that bounds the decoder's speed. `second` counts only when `length` exceeds
// `firstLength`; an entry with `length` 0 holds no vertical mode in its first code.
inline constexpr int kVerticalPairBits = 8;

struct VerticalPair {
  std::int8_t first;
  std::int8_t second;
  std::uint8_t firstLength;
  std::uint8_t length;  // both codes, or the first alone
};

using VerticalPairTable = std::array<VerticalPair, 1u << kVerticalPairBits>;

constexpr VerticalPairTable MakeVerticalPairTable() {
  VerticalPairTable table{};
  for (std::uint32_t index = 0; index < table.size(); ++index) {
    const ModeEntry& first = kModeDecode[index & ((1u << kModeLookupBits) - 1)];
    if (first.kind != ModeKind::kVertical) continue;
    table[index] = {first.offset, 0, first.length, first.length};
    const int left = kVerticalPairBits - first.length;
    if (left <= 0) continue;
    const ModeEntry& second = kModeDecode[(index >> first.length) & ((1u << kModeLookupBits) - 1)];
    if (second.kind != ModeKind::kVertical || second.length > left) continue;
    table[index] = {first.offset, second.offset, first.length, static_cast<std::uint8_t>(first.length + second.length)};
  }
  return table;
}

inline constexpr VerticalPairTable kVerticalPairs = MakeVerticalPairTable();

}  // namespace quillon::t4
