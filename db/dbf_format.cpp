/*
 * Reads and writes the DBF header and its field descriptors, checks field definitions for new
 * tables, converts dates between a day count and stored yyyymmdd text, and converts text between
 * UTF-8 and Windows-1252. A reader asks DbfHeaderReadSize how many bytes to read and hands them to
 * ParseDbfHeader; a new table gets its header from MakeDbfHeader, and SerializeDbfHeader or
 * SerializeHeaderHead turn a header back into bytes. Field names are stored upper case on both
 * paths, which FindField relies on.
 */
#include "db/dbf_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include "db/db_error.h"
#include "db/file_io.h"

namespace quillon::db {

namespace {

// The first header byte must be one of these values; anything else is refused as not a table.
bool KnownVersion(std::uint8_t v) {
  switch (v) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x83:
    case 0x86:
    case 0x8B:
    case 0xE5:
    case 0xE6:
    case 0xF5:
    case 0xF6:
    case 0xFB:
      return true;
    default:
      return false;
  }
}

// Goes through unsigned char so bytes above 0x7F never reach toupper as negative values.
std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Upper-casing the query suffices because both parsed and created headers hold upper-case names;
// the first match wins.
int DbfHeader::FindField(std::string_view name) const {
  const std::string upper = UpperName(name);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == upper) return int(i);
  }
  return -1;
}

bool DbfHeader::HasMemo() const {
  return std::any_of(fields.begin(), fields.end(), [](const FieldDesc& f) { return f.IsMemo(); });
}

// The header length sits in bytes 8 and 9; the caller reads that many bytes for ParseDbfHeader.
std::size_t DbfHeaderReadSize(const std::uint8_t first32[32]) { return GetLe16(first32 + 8); }

DbfHeader ParseDbfHeader(const std::vector<std::uint8_t>& bytes, std::uint64_t fileSize, const std::string& path) {
  if (bytes.size() < 32) ThrowBadFile(path, "too short for a table");
  const std::uint8_t* p = bytes.data();
  DbfHeader h;
  h.version = p[0];
  if (!KnownVersion(h.version)) ThrowBadFile(path, "not a DBF table");
  h.year = 1900 + p[1];
  h.month = p[2];
  h.day = p[3];
  h.recordCount = GetLe32(p + 4);
  h.headerLength = GetLe16(p + 8);
  h.recordLength = GetLe16(p + 10);
  h.tableFlags = p[28];
  h.codePage = p[29];
  // 33 is the least a header can be, 32 fixed bytes plus the 0x0D terminator; staying within the
  // supplied bytes keeps descriptor reads inside the buffer.
  if (h.headerLength < 33 || h.headerLength > bytes.size()) ThrowBadFile(path, "bad header length");
  if (h.recordLength < 1) ThrowBadFile(path, "bad record length");
  int offset = 1;
  for (std::size_t pos = 32; pos + 32 <= h.headerLength && p[pos] != kHeaderEnd; pos += 32) {
    const std::uint8_t* d = p + pos;
    FieldDesc f;
    std::size_t len = 0;
    while (len < 11 && d[len] != 0) ++len;
    // The name runs up to 11 bytes or the first NUL, then is upper-cased and stripped of trailing
    // spaces.
    f.name = UpperName(std::string_view(reinterpret_cast<const char*>(d), len));
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    if (f.name.empty()) ThrowBadFile(path, "a field without a name");
    f.type = char(std::toupper(d[11]));
    f.width = d[16];
    f.decimals = d[17];
    // FoxPro widens character fields past 255 through the decimals byte.
    if (f.type == 'C' && f.decimals != 0) {
      // Example: width byte 10 with decimals 1 gives width 266 and decimals 0; SerializeDbfHeader
      // writes the high byte back the same way.
      f.width += 256 * f.decimals;
      f.decimals = 0;
    }
    f.flags = d[18];
    if (f.width < 1) ThrowBadFile(path, "field " + f.name + " has no width");
    // Offsets start at 1 because byte 0 of every record is the deletion flag.
    f.offset = offset;
    offset += f.width;
    // Checked before the push, so at most kMaxFields descriptors are accepted.
    if (int(h.fields.size()) == kMaxFields) ThrowBadFile(path, "too many fields");
    h.fields.push_back(std::move(f));
  }
  if (h.fields.empty()) ThrowBadFile(path, "no fields");
  // offset is now 1 plus all widths; the fields and flag must fit in recordLength, and spare bytes
  // after them are allowed.
  if (offset > h.recordLength) ThrowBadFile(path, "fields wider than the record");
  if (fileSize < h.headerLength) ThrowBadFile(path, "the file ends inside the header");
  // Example: file size 1000, header 97, record length 50 gives room 18, so a header claiming 20
  // records reads as 18; a trailing partial record is not counted.
  const std::uint64_t room = (fileSize - h.headerLength) / h.recordLength;
  if (h.recordCount > room) h.recordCount = std::uint32_t(room);
  return h;
}

// Returns the first rule broken. Character fields stop at 254 here although ParseDbfHeader reads
// wider ones.
std::string CheckFieldDesc(const FieldDesc& f) {
  if (f.name.empty() || f.name.size() > 10) return "field names have 1 to 10 characters";
  if (!std::isalpha(static_cast<unsigned char>(f.name[0]))) return "field names begin with a letter";
  for (char c : f.name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "bad character in field name " + f.name;
  }
  switch (f.type) {
    case 'C':
      if (f.width < 1 || f.width > 254) return "character fields are 1 to 254 wide";
      break;
    case 'L':
      if (f.width != 1) return "logical fields are 1 wide";
      break;
    case 'D':
      if (f.width != 8) return "date fields are 8 wide";
      break;
    case 'N':
    case 'F':
      if (f.width < 1 || f.width > 20) return "numeric fields are 1 to 20 wide";
      // Example: width 5 allows up to 3 decimals, and any decimals need a width of at least 3.
      if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.width - 2)) return "too many decimals";
      break;
    case 'M':
      if (f.width != 10) return "memo fields are 10 wide";
      break;
    default:
      return std::string("unknown field type ") + f.type;
  }
  return {};
}

// Builds the layout without applying CheckFieldDesc; the version byte depends on whether any field
// is a memo type.
DbfHeader MakeDbfHeader(std::vector<FieldDesc> fields) {
  DbfHeader h;
  int offset = 1;
  for (auto& f : fields) {
    f.name = UpperName(f.name);
    f.offset = offset;
    offset += f.width;
  }
  h.fields = std::move(fields);
  h.version = h.HasMemo() ? kVersionFoxProMemo : kVersionPlain;
  const Ymd today = Today();
  h.year = today.year;
  h.month = today.month;
  h.day = today.day;
  // Example: 3 fields give 32 + 96 + 1 = 129, the last byte being the terminator; widths 10, 8 and
  // 1 give a record length of 20 with the flag.
  h.headerLength = std::uint16_t(32 + 32 * h.fields.size() + 1);
  h.recordLength = std::uint16_t(offset);
  return h;
}

void SerializeHeaderHead(const DbfHeader& h, std::uint8_t out[12]) {
  out[0] = h.version;
  // Stored as years since 1900 in one byte, so years below 1900 store 0 and years above 2155 store
  // 255.
  out[1] = std::uint8_t(std::clamp(h.year - 1900, 0, 255));
  out[2] = std::uint8_t(h.month);
  out[3] = std::uint8_t(h.day);
  PutLe32(out + 4, h.recordCount);
  PutLe16(out + 8, h.headerLength);
  PutLe16(out + 10, h.recordLength);
}

std::vector<std::uint8_t> SerializeDbfHeader(const DbfHeader& h) {
  // Zero-filled, so names shorter than 10 bytes end in NUL; headerLength must cover 32 bytes per
  // field plus the terminator.
  std::vector<std::uint8_t> out(h.headerLength, 0);
  SerializeHeaderHead(h, out.data());
  out[28] = h.tableFlags;
  out[29] = h.codePage;
  std::size_t pos = 32;
  for (const auto& f : h.fields) {
    std::uint8_t* d = out.data() + pos;
    std::copy(f.name.begin(), f.name.begin() + std::min<std::size_t>(f.name.size(), 10), d);
    d[11] = std::uint8_t(f.type);
    PutLe32(d + 12, std::uint32_t(f.offset));
    d[16] = std::uint8_t(f.width & 0xFF);
    // For character fields the high byte of width takes the decimals slot, the layout
    // ParseDbfHeader widens back.
    d[17] = std::uint8_t(f.type == 'C' ? f.width >> 8 : f.decimals);
    d[18] = f.flags;
    pos += 32;
  }
  out[pos] = kHeaderEnd;
  return out;
}

// Civil-calendar conversions (proleptic Gregorian), after H. Hinnant's days_from_civil.
namespace {

constexpr int kDaysTo1970 = 719163;  // day count of 1 January 1970 in our scale

// Treats March as the first month so the leap day ends the year, and counts 400-year eras of
// 146097 days. Example: (1970, 1, 1) gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388
// + 135080 - 719468 = 0.
int DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

}  // namespace

bool ValidYmd(Ymd date) {
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years outside 1 to 9999 are refused, keeping the stored text at 8 digits.
  if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1) return false;
  if (date.day > kMonthDays[date.month - 1]) return false;
  // February 29 passes the table and is refused outside leap years; (1900, 2, 29) fails because
  // 1900 divides by 100 but not 400.
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  return !(date.month == 2 && date.day == 29 && !leap);
}

// Shifts the count so (1, 1, 1) is day 1.
int DaysFromYmd(Ymd date) { return DaysFromCivil(date.year, date.month, date.day) + kDaysTo1970; }

Ymd YmdFromDays(int days) {
  // Inverse of DaysFromCivil; the year is raised for January and February because they close the
  // March-based year.
  int z = days - kDaysTo1970 + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int d = doy - (153 * mp + 2) / 5 + 1;
  const int m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int DaysFromDtos(std::string_view text) {
  // Only the first 8 characters are read.
  if (text.size() < 8) return 0;
  int v[3] = {0, 0, 0};
  const int len[3] = {4, 2, 2};
  std::size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    for (int i = 0; i < len[part]; ++i, ++pos) {
      // Blanks or any other non-digit give 0, so an empty date field reads as no date.
      if (!std::isdigit(static_cast<unsigned char>(text[pos]))) return 0;
      v[part] = v[part] * 10 + (text[pos] - '0');
    }
  }
  const Ymd date{v[0], v[1], v[2]};
  // Digits that form no real date, such as month 13, also give 0.
  return ValidYmd(date) ? DaysFromYmd(date) : 0;
}

std::string DtosFromDays(int days) {
  // Zero and negative counts give 8 blanks, the stored empty date.
  if (days <= 0) return std::string(8, ' ');
  const Ymd d = YmdFromDays(days);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return std::string(buf, 8);
}

Ymd Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The POSIX reentrant localtime_r gives the local calendar date, not UTC.
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// At most 3 bytes are written, enough for every value passed here: bytes up to 0xFF and 16-bit
// table entries. Example: 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Bytes from 0xA0 map to the equal code point; 0x80 to 0x9F go through the table, holes becoming
// U+FFFD.
std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0xA0) {
      const char16_t cp = kCp1252High[c - 0x80];
      AppendUtf8(out, cp ? cp : 0xFFFD);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 1;
    // The lead byte sets the sequence length; a byte that cannot start a sequence becomes '?' and
    // is skipped.
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    if (len > 1) {
      // A sequence cut off by the end of the text yields one '?' and ends conversion.
      if (i + len > text.size()) {
        out += '?';
        break;
      }
      // Keeps the lead byte's payload bits, mask 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4; each
      // continuation adds 6 bits.
      cp = c & (0xFF >> (len + 1));
      bool ok = true;
      for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        cp = cp << 6 | (cc & 0x3F);
      }
      // Only the lead byte is consumed, so the following bytes are examined again on their own.
      if (!ok) {
        out += '?';
        ++i;
        continue;
      }
    }
    i += len;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += char(cp);
      continue;
    }
    const auto* hit = std::find(kCp1252High.begin(), kCp1252High.end(), char16_t(cp));
    // A code point at table index k becomes byte 0x80 + k. The 0xFFFF limit matters because
    // char16_t(cp) drops high bits of 4-byte code points, which could otherwise match an entry;
    // anything not found becomes '?'.
    out += (cp <= 0xFFFF && cp != 0 && hit != kCp1252High.end()) ? char(0x80 + (hit - kCp1252High.begin())) : '?';
  }
  return out;
}

}  // namespace quillon::db
