// The DBF table file: a header, 32-byte field descriptors ended by 0x0D, fixed-length records
// that begin with the deletion flag (' ' or '*'), and the end-of-file mark 0x1A.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::db {

inline constexpr std::uint8_t kVersionFoxProMemo = 0xF5;  // FoxPro 2 table with an FPT memo file
inline constexpr std::uint8_t kVersionPlain = 0x03;       // table without memo fields
inline constexpr std::uint8_t kCodePageWindows1252 = 0x03;
inline constexpr char kDeletedFlag = '*';
inline constexpr char kLiveFlag = ' ';
inline constexpr std::uint8_t kEndOfFile = 0x1A;
inline constexpr std::uint8_t kHeaderEnd = 0x0D;
inline constexpr int kMaxFields = 255;

struct FieldDesc {
  std::string name;  // upper case, at most 10 characters
  char type = 'C';
  int width = 0;
  int decimals = 0;
  int offset = 0;  // from the start of the record, the deletion flag being byte 0
  std::uint8_t flags = 0;

  bool IsMemo() const { return type == 'M' || type == 'B' || type == 'P' || type == 'G'; }
};

struct DbfHeader {
  std::uint8_t version = kVersionFoxProMemo;
  int year = 0, month = 1, day = 1;  // last update
  std::uint32_t recordCount = 0;
  std::uint16_t headerLength = 0;
  std::uint16_t recordLength = 0;
  std::uint8_t tableFlags = 0;
  std::uint8_t codePage = kCodePageWindows1252;
  std::vector<FieldDesc> fields;

  // Offset of record 1..recordCount in the file.
  std::uint64_t RecordOffset(std::uint32_t recno) const {
    return headerLength + std::uint64_t(recno - 1) * recordLength;
  }
  int FindField(std::string_view name) const;  // -1 when there is none; compared without case
  bool HasMemo() const;
};

// Reads the header from the first bytes of a file of the given size; throws DbError (bad file)
// on anything that does not hold together. A record count beyond the file is cut to what
// the file holds, since a header written before its records (or a torn append) must not
// make the table unreadable.
DbfHeader ParseDbfHeader(const std::vector<std::uint8_t>& bytes, std::uint64_t fileSize, const std::string& path);
// How many bytes the header takes at most: enough to parse it.
std::size_t DbfHeaderReadSize(const std::uint8_t first32[32]);

// Lays out a new table's header: offsets, lengths and descriptors from the fields.
DbfHeader MakeDbfHeader(std::vector<FieldDesc> fields);
std::vector<std::uint8_t> SerializeDbfHeader(const DbfHeader& header);
// Bytes 0..11: version, date and record count, the part rewritten with every append.
void SerializeHeaderHead(const DbfHeader& header, std::uint8_t out[12]);

// Checks a field definition for a new table; returns the reason it is refused, or "".
std::string CheckFieldDesc(const FieldDesc& field);

// Dates. A day count in which 693594 is 30 December 1899, so 1 is 1 January of year 1.
struct Ymd {
  int year = 0, month = 0, day = 0;
};
int DaysFromYmd(Ymd date);
Ymd YmdFromDays(int days);
bool ValidYmd(Ymd date);
// "yyyymmdd" as stored; blank or malformed text gives 0 (no date).
int DaysFromDtos(std::string_view text);
std::string DtosFromDays(int days);  // 8 blanks for 0
Ymd Today();

// Text between the program (UTF-8) and the tables (Windows-1252, which standard tools read
// from the code page mark). Characters the code page lacks become '?'.
std::string Utf8ToCp1252(std::string_view text);
std::string Cp1252ToUtf8(std::string_view text);

}  // namespace quillon::db
