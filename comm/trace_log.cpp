/*
 * Keeps two in-memory diagnostic rings and turns them into text files. TraceRing stores one (kind,
 * byte) pair per byte and overwrites its oldest pair once full. DispatchLog stores variable-length
 * records, each a 12-byte header plus data, and makes room by dropping whole records from the
 * oldest end. Each has Start to allocate, Add to record while recording is on, Format to render
 * oldest first, and WriteFile, which stops recording, renders, releases the ring and passes the
 * text to WriteTextFile; Item renders bytes the same way in both files.
 */
#include "comm/trace_log.h"

#include <errno.h>

#include <cstdio>

#include "errors/errors.h"

namespace quillon {

namespace {

constexpr int kTraceLineWidth = 78;
// Log data follows a 40-character prefix (8+2+8+2+12+2+4+2 in DispatchLog::Format's snprintf, for
// times below 100000000), so the log's column counter starts at 41.
constexpr int kLogDataColumn = 41;
constexpr int kLogLineLimit = 79;

// One byte as it appears in either file: itself when printable, else a bracketed code. A space
// counts as printable only without the hex flag.
std::string Item(std::uint8_t byte, bool hex) {
  // Example: byte 65 prints as "A" either way; byte 13 prints as "[13]" without hex and "[0D]"
  // with it, and with hex a space prints as "[20]".
  const int lower = hex ? 33 : 32;
  if (byte >= lower && byte <= 0x7E) return std::string(1, static_cast<char>(byte));
  char text[8];
  std::snprintf(text, sizeof text, hex ? "[%02X]" : "[%u]", static_cast<unsigned>(byte));
  return text;
}

// Pads with spaces but never truncates; every name in the tables below fits its width, which keeps
// the log columns aligned.
std::string PadRight(const char* text, std::size_t width) {
  std::string s = text;
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Indexed by the header's type byte; a value past the table prints as an empty name.
const char* TypeName(std::uint8_t type) {
  static constexpr const char* kNames[] = {"no event", "dispatch", "trigger", "error", "thread"};
  return type < std::size(kNames) ? kNames[type] : "";
}

const char* SubtypeName(std::uint8_t subtype) {
  static constexpr const char* kNames[] = {"",       "readcom", "writecom", "line status", "modem status",
                                           "avail",  "timer",   "data",     "status",      "start",
                                           "exit",   "sleep",   "wake"};
  return subtype < std::size(kNames) ? kNames[subtype] : "";
}

// Names for bits 0 to 7 of a modem status record's value, each with its own trailing space.
constexpr const char* kModemBitNames[] = {"DCTS ", "DDSR ", "TERI ", "DDCD ", "CTS ", "DSR ", "RI ", "DCD "};

}  // namespace

int WriteTextFile(const std::string& name, const std::string& text, bool append) {
  std::FILE* file = std::fopen(name.c_str(), append ? "ab" : "wb");
  if (!file) return IoErrorCode(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // errno is saved right after fwrite because fclose may change it. A failing fclose is reported
  // first, and a short write that left errno at 0 becomes EIO, so a short write never returns 0.
  const int writeErrno = errno;
  if (std::fclose(file) != 0) return IoErrorCode(errno);
  return written ? 0 : IoErrorCode(writeErrno == 0 ? EIO : writeErrno);
}

// ---------------------------------------------------------------------------------------------

int TraceRing::Start(int entries) {
  // Start again discards everything held and turns recording on, even after Pause.
  if (entries < 1 || entries > kMaxTraceEntries) return ecBadArgument;
  entries_.assign(static_cast<std::size_t>(entries), Entry{0, 0});
  position_ = 0;
  wrapped_ = false;
  recording_ = true;
  return 0;
}

// Empties the ring but keeps its storage and the recording flag.
void TraceRing::Clear() {
  position_ = 0;
  wrapped_ = false;
}

void TraceRing::Stop() {
  recording_ = false;
  entries_.clear();
  entries_.shrink_to_fit();
  position_ = 0;
  wrapped_ = false;
}

void TraceRing::Add(char kind, std::uint8_t byte) {
  if (!recording_ || entries_.empty()) return;
  entries_[position_] = Entry{kind, byte};
  // At the end the index wraps to 0 and wrapped_ marks the ring full; from then on position_ also
  // names the oldest entry, which the next Add overwrites.
  if (++position_ == entries_.size()) {
    position_ = 0;
    wrapped_ = true;
  }
}

std::string TraceRing::Format(bool hex) const {
  std::string out;
  if (entries_.empty() || (!wrapped_ && position_ == 0)) return out;
  const std::size_t count = wrapped_ ? entries_.size() : position_;
  // Example: 5 entries, wrapped, position_ 2 reads indices 2, 3, 4, 0, 1; unwrapped with position_
  // 3 it reads 0, 1, 2.
  const std::size_t first = wrapped_ ? position_ : 0;
  int column = 0;
  bool started = false;
  char previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = entries_[(first + i) % entries_.size()];
    // A heading starts at the first entry and at every change of kind, each later one after a
    // blank line; any kind other than T or R is headed by its own character.
    if (!started || entry.kind != previous) {
      if (started) {
        out += kTraceLineEnd;
        out += kTraceLineEnd;
      }
      column = 0;
      if (entry.kind == 'T') {
        out += "Transmit: ";
      } else if (entry.kind == 'R') {
        out += "Receive: ";
      } else {
        out += "Special-";
        out += entry.kind;
        out += ": ";
      }
      out += kTraceLineEnd;
      started = true;
      previous = entry.kind;
    }
    const std::string item = Item(entry.byte, hex);
    const int width = static_cast<int>(item.size());
    column += width;
    // The item is counted before the check, so items are never split: with one-character items 78
    // fit on a line and the 79th starts the next with column 1.
    if (column > kTraceLineWidth) {
      out += kTraceLineEnd;
      column = width;
    }
    out += item;
  }
  return out;
}

int TraceRing::WriteFile(const std::string& name, bool append, bool hex) {
  // The ring is released on every path, whether or not the write succeeds; an empty trace leaves
  // the file untouched.
  recording_ = false;
  if (entries_.empty() || (!wrapped_ && position_ == 0)) {
    Stop();
    return 0;
  }
  // Formatting must come before Stop, which discards the entries.
  const std::string text = Format(hex);
  Stop();
  return WriteTextFile(name, text, append);
}

// ---------------------------------------------------------------------------------------------

int DispatchLog::Start(int size) {
  if (size < 1 || size > kMaxLogSize) return ecBadArgument;
  ring_.assign(static_cast<std::size_t>(size), 0);
  head_ = tail_ = 0;
  free_ = size;
  recording_ = true;
  return 0;
}

void DispatchLog::Clear() {
  head_ = tail_ = 0;
  free_ = static_cast<int>(ring_.size());
}

void DispatchLog::Stop() {
  recording_ = false;
  ring_.clear();
  ring_.shrink_to_fit();
  head_ = tail_ = free_ = 0;
}

// Copies bytes at head_, wrapping at the ring's end, and charges them to free_; Add makes the room
// first.
void DispatchLog::Put(const std::uint8_t* bytes, int count) {
  const int size = static_cast<int>(ring_.size());
  for (int i = 0; i < count; ++i) {
    ring_[static_cast<std::size_t>(head_)] = bytes[i];
    head_ = (head_ + 1) % size;
  }
  free_ -= count;
}

void DispatchLog::Peek(int at, std::uint8_t* bytes, int count) const {
  const int size = static_cast<int>(ring_.size());
  for (int i = 0; i < count; ++i) bytes[i] = ring_[static_cast<std::size_t>((at + i) % size)];
}

void DispatchLog::DropOldest() {
  std::uint8_t header[kHeaderSize];
  Peek(tail_, header, kHeaderSize);
  // The data length is header bytes 10 and 11, low byte first, so the whole record (12 + n) is
  // released and tail_ stays on a header boundary.
  const int n = header[10] | (header[11] << 8);
  const int length = kHeaderSize + n;
  tail_ = (tail_ + length) % static_cast<int>(ring_.size());
  free_ += length;
}

void DispatchLog::Add(std::uint8_t type, std::uint8_t subtype, std::uint32_t timeMs, std::uint16_t value,
                      const std::uint8_t* data, std::uint16_t count) {
  if (!recording_ || ring_.empty()) return;
  // The record goes in whole or not at all, so that the ring never holds a header without its
  // data.
  const int length = kHeaderSize + count;
  // Example: in a 100-byte ring, 88 data bytes make 100 and the record is dropped, while 87 make
  // 99 and it is kept. Because length is below the ring size, the dropping loop that follows
  // always ends with enough room.
  if (length >= static_cast<int>(ring_.size())) return;
  while (free_ < length && free_ < static_cast<int>(ring_.size())) DropOldest();
  // Layout: type, subtype, two zero bytes, time at 4..7, value at 8..9 and data length at 10..11,
  // all low byte first; DropOldest and Format read the same offsets.
  const std::uint8_t header[kHeaderSize] = {type,
                                            subtype,
                                            0,
                                            0,
                                            static_cast<std::uint8_t>(timeMs),
                                            static_cast<std::uint8_t>(timeMs >> 8),
                                            static_cast<std::uint8_t>(timeMs >> 16),
                                            static_cast<std::uint8_t>(timeMs >> 24),
                                            static_cast<std::uint8_t>(value),
                                            static_cast<std::uint8_t>(value >> 8),
                                            static_cast<std::uint8_t>(count),
                                            static_cast<std::uint8_t>(count >> 8)};
  Put(header, kHeaderSize);
  // With count 0 only the header is written and data is never read.
  if (count > 0) Put(data, count);
}

std::string DispatchLog::Format(bool hex) const {
  std::string out;
  out += "Time      Type      SubType       Data  OtherData";
  out += kTraceLineEnd;
  out += "----      ----      -------       ----  ---------";
  out += kTraceLineEnd;
  const int size = static_cast<int>(ring_.size());
  int at = tail_;
  // Walks the used bytes from the oldest record; the loop ends when fewer than a header's bytes
  // remain.
  int left = size - free_;
  std::vector<std::uint8_t> data;
  while (left >= kHeaderSize) {
    std::uint8_t header[kHeaderSize];
    Peek(at, header, kHeaderSize);
    const std::uint32_t time = header[4] | (header[5] << 8) | (header[6] << 16) | (std::uint32_t{header[7]} << 24);
    const unsigned value = header[8] | (header[9] << 8);
    const int n = header[10] | (header[11] << 8);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%08u  %s  %s  %04X  ", time, PadRight(TypeName(header[0]), 8).c_str(),
                  PadRight(SubtypeName(header[1]), 12).c_str(), value);
    out += prefix;
    data.resize(static_cast<std::size_t>(n));
    Peek((at + kHeaderSize) % size, data.data(), n);
    // Continuation lines are indented 40 spaces to stay under the Data column; with one-character
    // items 37 fit per line, since the 38th would bring column to 79.
    int column = kLogDataColumn;
    for (std::uint8_t byte : data) {
      const std::string item = Item(byte, hex);
      const int width = static_cast<int>(item.size());
      column += width;
      if (column >= kLogLineLimit) {
        out += kTraceLineEnd;
        out.append(40, ' ');
        column = kLogDataColumn + width;
      }
      out += item;
    }
    out += kTraceLineEnd;
    // A modem status record with data gets a line naming each set bit of value from bit 0 up;
    // example: value 0x30 prints "CTS DSR ".
    if (n > 0 && header[1] == lsModemStatus) {
      out.append(40, ' ');
      for (int bit = 0; bit < 8; ++bit) {
        if (value & (1u << bit)) out += kModemBitNames[bit];
      }
      out += kTraceLineEnd;
    }
    at = (at + kHeaderSize + n) % size;
    left -= kHeaderSize + n;
  }
  return out;
}

int DispatchLog::WriteFile(const std::string& name, bool append, bool hex) {
  if (ring_.empty() || free_ == static_cast<int>(ring_.size())) {
    Stop();
    return 0;
  }
  recording_ = false;
  const std::string text = Format(hex);
  // Opening here, before Stop, lets an unopenable name return an error with the records still
  // held. With append false this open already empties the file.
  std::FILE* probe = std::fopen(name.c_str(), append ? "ab" : "wb");
  if (!probe) return IoErrorCode(errno);  // the log stays stopped, its ring kept
  std::fclose(probe);
  Stop();
  return WriteTextFile(name, text, append);
}

}  // namespace quillon
