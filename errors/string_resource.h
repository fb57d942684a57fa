// Texts kept as data resources compiled into the program rather than in the message table.
//
// A resource is a run of entries, each a 16-bit little-endian id, the text and a NUL byte,
// ending at an entry with an empty text or at the end of the data.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "errors/errors.h"

namespace quillon {

class EStringResourceError : public Exception {
 public:
  using Exception::Exception;
};

// The compiled-in data resource of that name; an empty span when there is none.
std::span<const std::uint8_t> FindDataResource(std::string_view name);

class TStringResource {
 public:
  // The cache drops its oldest texts once it holds this many...
  static constexpr std::size_t kCacheHigh = 50;
  // ... until fewer than this remain.
  static constexpr std::size_t kCacheLow = 45;

  // Raises EStringResourceError when no resource has that name.
  explicit TStringResource(std::string_view resourceName);

  // The text of an id; empty when the resource has none, unless RaiseErrors is on.
  std::string GetString(std::uint16_t id);

  bool RaiseErrors = false;

  std::size_t CachedCount() const { return cache_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  std::deque<std::pair<std::uint16_t, std::string>> cache_;  // oldest first
};

// The reader of the reader's own messages ("STRRES_STRINGS"), made on first use.
TStringResource& StrResStrings();

}  // namespace quillon
