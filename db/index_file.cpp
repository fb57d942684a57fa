/*
 * Reads and writes the index file as one byte image: a 64-byte header, then the tag definitions,
 * then each tag's entries, with a CRC32 of the definitions and one of the entries kept in the
 * header. Load checks the magic and the definitions strictly and throws on damage there, but
 * treats any doubt about the entries (dirty flag, stamp mismatch, CRC, bounds) as a reason to
 * rebuild rather than an error. Save builds the whole image in memory, writes it to a ".tmp" file,
 * syncs it and renames it over the index. MarkDirty sets the flags word in place, and the next
 * Save clears it.
 */
#include "db/index_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "db/db_error.h"
#include "db/file_io.h"

namespace quillon::db {

namespace {

// The eight bytes every index file starts with; Load compares them byte for byte and Save writes
// them.
constexpr char kMagic[8] = {'Q', 'L', 'N', 'I', 'D', 'X', 0x1A, 0x01};
// Bit 0 of the flags word at offset 8; MarkDirty sets it and each Save writes the word as 0.
constexpr std::uint32_t kFlagDirty = 1;

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Least significant byte first; GetLe64 walks from byte 7 down so that byte 0 ends in the low
// eight bits.
void PutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint64_t GetLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Bounds-checked cursor over a byte range: any read past the end throws a bad-file DbError naming
// the path. It holds the path by reference, so the path must outlive the reader.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, const std::string& path)
      : p_(data), end_(data + size), path_(path) {}
  const std::uint8_t* Take(std::size_t n) {
    if (std::size_t(end_ - p_) < n) ThrowBadFile(path_, "index file ends early");
    const std::uint8_t* at = p_;
    p_ += n;
    return at;
  }
  std::uint8_t U8() { return *Take(1); }
  std::uint16_t U16() { return GetLe16(Take(2)); }
  std::uint32_t U32() { return GetLe32(Take(4)); }
  // Length-prefixed strings are read as the prefix, then Text(prefix); a prefix of 0 gives "".
  std::string Text(std::size_t n) {
    const auto* at = Take(n);
    return std::string(reinterpret_cast<const char*>(at), n);
  }
  std::size_t Left() const { return std::size_t(end_ - p_); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::string& path_;
};

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void AppendText(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

// Fills only size and modification time in nanoseconds; recordCount stays 0 for the caller to set.
// If fstat fails the stamp stays all zero and so will not match a stamp taken from a real table.
TableStamp StampOf(int fd) {
  struct stat st {};
  TableStamp stamp;
  if (::fstat(fd, &st) == 0) {
    stamp.size = std::uint64_t(st.st_size);
    stamp.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return stamp;
}

// Load stores names upper case, so upper-casing the query makes the match case-insensitive; the
// first match wins.
int IndexFile::FindTag(const std::string& name) const {
  const std::string upper = Upper(name);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].name == upper) return int(i);
  }
  return -1;
}

bool IndexFile::Load(const std::string& filePath, const DbfHeader& header, const TableStamp& stamp) {
  File file = File::Open(filePath, false);
  const std::uint64_t size = file.Size();
  // Rejects files shorter than the header, so every header offset read below is in range, and
  // files over 4 GiB, since the whole file is read into memory.
  if (size < kHeaderSize || size > (std::uint64_t(1) << 32)) ThrowBadFile(filePath, "not an index file");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  file.ReadAt(0, bytes.data(), bytes.size());
  const std::uint8_t* h = bytes.data();
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) ThrowBadFile(filePath, "not an index file");
  const std::uint32_t flags = GetLe32(h + 8);
  const std::uint32_t tagCount = GetLe32(h + 12);
  TableStamp written;
  written.recordCount = GetLe32(h + 16);
  written.size = GetLe64(h + 24);
  written.mtimeNs = std::int64_t(GetLe64(h + 32));
  const std::uint64_t gen = GetLe64(h + 40);
  const std::uint32_t entriesCrc = GetLe32(h + 48);
  const std::uint32_t defsCrc = GetLe32(h + 52);
  const std::uint32_t defsLength = GetLe32(h + 56);
  // defsLength is checked against the bytes after the header before it is used, so the CRC and the
  // Reader stay inside the buffer.
  if (tagCount > kMaxTags || defsLength > size - kHeaderSize) ThrowBadFile(filePath, "damaged index header");
  if (Crc32(h + kHeaderSize, defsLength) != defsCrc) ThrowBadFile(filePath, "damaged tag definitions");

  std::vector<Tag> loaded;
  Reader defs(h + kHeaderSize, defsLength, filePath);
  for (std::uint32_t t = 0; t < tagCount; ++t) {
    Tag tag;
    // Per tag: 1-byte name length and name, 2-byte key length and key text, 2-byte condition
    // length and condition text, then one byte whose bit 0 is the descending flag.
    tag.name = Upper(defs.Text(defs.U8()));
    tag.keyText = defs.Text(defs.U16());
    tag.conditionText = defs.Text(defs.U16());
    tag.descending = (defs.U8() & 1) != 0;
    // A definition that does not compile against this table's fields makes the whole file
    // unusable: the error becomes a bad-file error naming the tag.
    try {
      tag.key = Expression::Compile(tag.keyText, header);
      tag.condition = Expression::Compile(tag.conditionText, header);
    } catch (const DbError& e) {
      ThrowBadFile(filePath, "tag " + tag.name + " does not fit the table: " + e.what());
    }
    if (tag.key.Empty()) ThrowBadFile(filePath, "tag " + tag.name + " has no key");
    loaded.push_back(std::move(tag));
  }
  // Definitions are committed before the entries are judged, so on a false return the tags are
  // present with empty entry sets, ready to be rebuilt.
  path = filePath;
  tags = std::move(loaded);
  generation = gen;

  const std::uint8_t* body = h + kHeaderSize + defsLength;
  const std::size_t bodySize = std::size_t(size - kHeaderSize - defsLength);
  // Any one of these means the entries may not describe the table: a crash after MarkDirty, a
  // table changed since the last Save, or damaged bytes.
  if ((flags & kFlagDirty) || !(written == stamp) || Crc32(body, bodySize) != entriesCrc) return false;
  try {
    Reader entries(body, bodySize, filePath);
    for (auto& tag : tags) {
      const std::uint32_t count = entries.U32();
      // Each entry takes at least 6 bytes (2-byte key length, 4-byte record number), so a larger
      // count cannot be genuine: with 60 bytes left at most 10 entries pass.
      if (count > entries.Left() / 6) ThrowBadFile(filePath, "damaged entries");
      auto hint = tag.entries.end();
      for (std::uint32_t i = 0; i < count; ++i) {
        IndexEntry e;
        e.key = entries.Text(entries.U16());
        e.recno = entries.U32();
        // Record numbers run from 1 to the record count in the caller's stamp.
        if (e.recno < 1 || e.recno > stamp.recordCount) ThrowBadFile(filePath, "entry beyond the table");
        hint = tag.entries.emplace_hint(hint, std::move(e));
      }
    }
    if (entries.Left() != 0) ThrowBadFile(filePath, "trailing bytes");
  } catch (const DbError&) {
    // Damage in the entries only costs a rebuild; entries already loaded are cleared so no tag is
    // left half filled.
    for (auto& tag : tags) tag.entries.clear();
    return false;
  }
  return true;
}

void IndexFile::Save(const TableStamp& stamp) {
  // The header is reserved as zeros and filled in after the body, because its CRCs and defsLength
  // depend on the bytes appended below.
  std::vector<std::uint8_t> out(kHeaderSize, 0);
  for (const auto& tag : tags) {
    out.push_back(std::uint8_t(tag.name.size()));
    AppendText(out, tag.name);
    AppendU16(out, std::uint16_t(tag.keyText.size()));
    AppendText(out, tag.keyText);
    AppendU16(out, std::uint16_t(tag.conditionText.size()));
    AppendText(out, tag.conditionText);
    out.push_back(tag.descending ? 1 : 0);
  }
  const std::size_t defsLength = out.size() - kHeaderSize;
  for (const auto& tag : tags) {
    AppendU32(out, std::uint32_t(tag.entries.size()));
    for (const auto& e : tag.entries) {
      // Keys longer than 0xFFFF bytes are cut to fit the 2-byte length, and the bytes written
      // match the length written.
      AppendU16(out, std::uint16_t(std::min<std::size_t>(e.key.size(), 0xFFFF)));
      out.insert(out.end(), e.key.begin(), e.key.begin() + std::ptrdiff_t(std::min<std::size_t>(e.key.size(), 0xFFFF)));
      AppendU32(out, e.recno);
    }
  }
  ++generation;
  std::uint8_t* h = out.data();
  std::memcpy(h, kMagic, sizeof kMagic);
  // A flags word of 0 marks the written file clean, undoing MarkDirty; GenerationOnDisk reads the
  // generation back from offset 40.
  PutLe32(h + 8, 0);
  PutLe32(h + 12, std::uint32_t(tags.size()));
  PutLe32(h + 16, stamp.recordCount);
  PutLe64(h + 24, stamp.size);
  PutLe64(h + 32, std::uint64_t(stamp.mtimeNs));
  PutLe64(h + 40, generation);
  PutLe32(h + 48, Crc32(out.data() + kHeaderSize + defsLength, out.size() - kHeaderSize - defsLength));
  PutLe32(h + 52, Crc32(out.data() + kHeaderSize, defsLength));
  PutLe32(h + 56, std::uint32_t(defsLength));

  // File::Create refuses an existing file, so a temporary left by an interrupted Save is removed
  // first; the inner scope closes the file after Sync and before the rename.
  const std::string temp = path + ".tmp";
  RemoveFile(temp);
  {
    File file = File::Create(temp);
    file.WriteAt(0, out.data(), out.size());
    file.Sync();
  }
  RenameDurably(temp, path);
}

// Rewrites only the four flag bytes at offset 8 of the existing file, so a Load before the next
// Save sees kFlagDirty and returns false.
void IndexFile::MarkDirty() {
  File file = File::Open(path, true);
  std::uint8_t flags[4];
  PutLe32(flags, kFlagDirty);
  file.WriteAt(8, flags, sizeof flags);
  file.Sync();
}

// Reads the 8 bytes at offset 40 without checking the magic; a missing, unreadable or too short
// file gives 0.
std::uint64_t IndexFile::GenerationOnDisk(const std::string& filePath) {
  try {
    File file = File::Open(filePath, false);
    std::uint8_t bytes[8];
    if (file.ReadSomeAt(40, bytes, sizeof bytes) != sizeof bytes) return 0;
    return GetLe64(bytes);
  } catch (const DbError&) {
    return 0;
  }
}

}  // namespace quillon::db
