// Coding and decoding tables derived at compile time from the T.4 codes in faxdoc/t4_codes.h,
// in the stream's bit order (first bit of a code in the least significant bit).
#pragma once

#include <array>
#include <cstdint>

#include "faxdoc/t4_codes.h"

namespace quillon::t4 {

enum Colour : int { kWhite = 0, kBlack = 1 };

constexpr std::uint32_t ReverseBits(std::uint32_t value, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i) out |= ((value >> i) & 1u) << (length - 1 - i);
  return out;
}

// --- Coding ---------------------------------------------------------------------------------

struct StreamCode {
  std::uint16_t bits;  // stream order: the first bit to send is bit 0
  std::uint8_t length;
};

inline constexpr int kMaxMakeUp = 2560;
inline constexpr int kMakeUpCount = kMaxMakeUp / 64;  // 64, 128, ... 2560

struct EncodeTable {
  std::array<StreamCode, 64> terminating{};
  std::array<StreamCode, kMakeUpCount + 1> makeUp{};  // index run / 64; entry 0 unused
};

template <std::size_t N>
constexpr void Put(std::array<StreamCode, N>& table, const T4Code& code, int index) {
  table[index] = {static_cast<std::uint16_t>(ReverseBits(code.bits, code.length)), code.length};
}

constexpr EncodeTable MakeEncodeTable(Colour colour) {
  EncodeTable table;
  const T4Code* terminating = colour == kWhite ? kWhiteTerminating : kBlackTerminating;
  const T4Code* makeUp = colour == kWhite ? kWhiteMakeUp : kBlackMakeUp;
  for (int i = 0; i < 64; ++i) Put(table.terminating, terminating[i], terminating[i].run);
  for (int i = 0; i < 27; ++i) Put(table.makeUp, makeUp[i], makeUp[i].run / 64);
  for (const T4Code& code : kExtendedMakeUp) Put(table.makeUp, code, code.run / 64);
  return table;
}

inline constexpr std::array<EncodeTable, 2> kEncode = {MakeEncodeTable(kWhite), MakeEncodeTable(kBlack)};

// --- Decoding -------------------------------------------------------------------------------
//
// One lookup of the next 13 bits (the longest code) says what starts there. `length` is the
// number of bits the decision rests on, so a lookup made with fewer bits at hand than that must
// wait for more data; one made with at least that many is final whatever follows.

inline constexpr int kLookupBits = 13;

enum class Kind : std::uint8_t {
  kTerminating,  // a run of 0 to 63: the colour changes after it
  kMakeUp,       // a run of 64 to 2560: the colour stays
  kEol,          // eleven or twelve 0 bits and a 1 bit
  kZeros,        // at least eleven 0 bits: an EOL follows once a 1 bit arrives, after any fill
  kError,        // no code: the bit at `length` - 1 leaves the code tree
};

struct DecodeEntry {
  std::uint16_t run;
  std::uint8_t length;
  Kind kind;
};

using DecodeTable = std::array<DecodeEntry, 1u << kLookupBits>;

constexpr void MarkPrefixes(std::array<bool, 2u << kLookupBits>& node, std::uint32_t streamBits, int length) {
  // A node of the code tree, for a prefix of k bits with value v, is flagged at (1 << k) | v.
  for (int k = 0; k <= length; ++k) node[(1u << k) | (streamBits & ((1u << k) - 1))] = true;
}

constexpr DecodeTable MakeDecodeTable(Colour colour) {
  DecodeTable table{};
  std::array<bool, 2u << kLookupBits> node{};
  std::array<bool, 1u << kLookupBits> filled{};
  auto add = [&](const T4Code& code, Kind kind) {
    std::uint32_t bits = ReverseBits(code.bits, code.length);
    MarkPrefixes(node, bits, code.length);
    for (std::uint32_t high = 0; high < (1u << (kLookupBits - code.length)); ++high) {
      std::uint32_t index = bits | (high << code.length);
      table[index] = {code.run, code.length, kind};
      filled[index] = true;
    }
  };
  const T4Code* terminating = colour == kWhite ? kWhiteTerminating : kBlackTerminating;
  const T4Code* makeUp = colour == kWhite ? kWhiteMakeUp : kBlackMakeUp;
  for (int i = 0; i < 64; ++i) add(terminating[i], Kind::kTerminating);
  for (int i = 0; i < 27; ++i) add(makeUp[i], Kind::kMakeUp);
  for (const T4Code& code : kExtendedMakeUp) add(code, Kind::kMakeUp);
  // The zero run of an EOL: eleven zeros loop on further zeros until the 1 bit.
  for (int k = 0; k <= kLookupBits; ++k) node[1u << k] = true;
  for (std::uint32_t index = 0; index < table.size(); ++index) {
    if (filled[index]) continue;
    if ((index & 0x7FF) == 0) {
      if (index & 0x800) {
        table[index] = {0, 12, Kind::kEol};
      } else if (index & 0x1000) {
        table[index] = {0, 13, Kind::kEol};
      } else {
        table[index] = {0, 11, Kind::kZeros};
      }
      continue;
    }
    int depth = 0;
    while (depth < kLookupBits && node[(2u << depth) | (index & ((2u << depth) - 1))]) ++depth;
    table[index] = {0, static_cast<std::uint8_t>(depth + 1), Kind::kError};
  }
  return table;
}

inline constexpr std::array<DecodeTable, 2> kDecode = {MakeDecodeTable(kWhite), MakeDecodeTable(kBlack)};

// The first level of a two-level lookup: most codes are short, and a 512-entry table per
// colour stays in the first-level cache where the full one does not. An entry whose decision
// needs more than 9 bits has length kNeedFullLookup.
inline constexpr int kShortLookupBits = 9;
inline constexpr std::uint8_t kNeedFullLookup = 0xFF;
using ShortDecodeTable = std::array<DecodeEntry, 1u << kShortLookupBits>;

constexpr ShortDecodeTable MakeShortDecodeTable(const DecodeTable& full) {
  ShortDecodeTable table{};
  for (std::uint32_t index = 0; index < table.size(); ++index) {
    table[index] = full[index].length <= kShortLookupBits ? full[index] : DecodeEntry{0, kNeedFullLookup, Kind::kError};
  }
  return table;
}

inline constexpr std::array<ShortDecodeTable, 2> kDecodeShort = {MakeShortDecodeTable(kDecode[kWhite]),
                                                                 MakeShortDecodeTable(kDecode[kBlack])};

// Pairs: in the dithered parts of a page most runs are a few pixels, and a terminating code of
// one colour followed by one of the other fits in 10 bits. Decoding both with one lookup halves
// the chain of dependent lookups that bounds the decoder's speed. An entry with `length` 0
// holds no pair; `first` is the run in the colour of the table, `second` in the other colour.
inline constexpr int kPairLookupBits = 10;

struct PairEntry {
  std::uint8_t first;
  std::uint8_t second;
  std::uint8_t firstLength;
  std::uint8_t length;  // both codes
};

using PairTable = std::array<PairEntry, 1u << kPairLookupBits>;

constexpr PairTable MakePairTable(Colour colour) {
  PairTable table{};
  const DecodeTable& own = kDecode[colour];
  const DecodeTable& other = kDecode[colour == kWhite ? kBlack : kWhite];
  for (std::uint32_t index = 0; index < table.size(); ++index) {
    const DecodeEntry& first = own[index];
    if (first.kind != Kind::kTerminating || first.length >= kPairLookupBits) continue;
    int left = kPairLookupBits - first.length;
    const DecodeEntry& second = other[index >> first.length];
    if (second.kind != Kind::kTerminating || second.length > left) continue;
    table[index] = {static_cast<std::uint8_t>(first.run), static_cast<std::uint8_t>(second.run), first.length,
                    static_cast<std::uint8_t>(first.length + second.length)};
  }
  return table;
}

inline constexpr std::array<PairTable, 2> kDecodePair = {MakePairTable(kWhite), MakePairTable(kBlack)};

}  // namespace quillon::t4
