// Unaligned 64-bit loads and stores in a fixed byte order, for the coder's and decoder's word
// loops.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillon {

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

inline std::uint64_t LoadLittleEndian64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(p, &word, 8);
}

inline void StoreLittleEndian64(std::uint8_t* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(p, &word, 8);
}

}  // namespace quillon
