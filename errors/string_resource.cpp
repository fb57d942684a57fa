#include "errors/string_resource.h"


namespace quillon {

namespace {

// The reader's own messages, entries 1 to 4. The socket texts that once shared this mechanism
// are not carried: nothing in this program looks them up.
constexpr std::uint8_t kStrResStrings[] =
    "\x01\x00String not found: %d\0"
    "\x02\x00" "Cannot lock resource\0"
    "\x03\x00String resource not found: %s\0"
    "\x04\x00Unable to open string resource: %s\0"
    "\x00\x00";  // the entry with an empty text that ends the run

struct DataResource {
  std::string_view name;
  std::span<const std::uint8_t> data;
};

constexpr DataResource kDataResources[] = {
    {"STRRES_STRINGS", std::span<const std::uint8_t>(kStrResStrings, sizeof kStrResStrings)},
};

std::string Format(const std::string& pattern, const std::string& argument) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      out += argument;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The reader's own texts come from its own resource, which is compiled in, so looking them up
// cannot fail in turn.
std::string ReaderMessage(std::uint16_t entry, const std::string& argument) {
  return Format(StrResStrings().GetString(entry), argument);
}

}  // namespace

std::span<const std::uint8_t> FindDataResource(std::string_view name) {
  for (const DataResource& resource : kDataResources) {
    if (resource.name == name) return resource.data;
  }
  return {};
}

TStringResource::TStringResource(std::string_view resourceName) {
  data_ = FindDataResource(resourceName);
  if (data_.empty()) {
    throw EStringResourceError(ReaderMessage(3, std::string(resourceName)));
  }
}

std::string TStringResource::GetString(std::uint16_t id) {
  for (const auto& [cachedId, text] : cache_) {
    if (cachedId == id) return text;
  }
  std::size_t pos = 0;
  while (pos + 2 <= data_.size()) {
    std::uint16_t entryId = static_cast<std::uint16_t>(data_[pos] | (data_[pos + 1] << 8));
    std::size_t start = pos + 2;
    std::size_t end = start;
    while (end < data_.size() && data_[end] != 0) ++end;
    if (end == start) break;  // an empty text ends the run
    if (entryId == id) {
      std::string text(reinterpret_cast<const char*>(data_.data()) + start, end - start);
      if (cache_.size() >= kCacheHigh) {
        while (cache_.size() >= kCacheLow) cache_.pop_front();
      }
      cache_.emplace_back(id, text);
      return text;
    }
    pos = end + 1;
  }
  if (RaiseErrors) {
    throw EStringResourceError(ReaderMessage(1, std::to_string(id)));
  }
  return {};
}

TStringResource& StrResStrings() {
  static TStringResource reader("STRRES_STRINGS");
  return reader;
}

}  // namespace quillon
