// The two diagnostic records of an open port: the trace of the bytes sent and received, and the
// dispatch log of what the dispatcher did. Both live in memory and are written to text files on
// request or at close. Neither locks: the port's own lock guards them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

inline constexpr int kMaxTraceEntries = 32760;
inline constexpr int kMaxLogSize = 65520;

// Line end of the trace and log files.
inline constexpr const char* kTraceLineEnd = "\n";

// The trace: a ring of (kind, byte) entries. 'T' sent, 'R' received.
class TraceRing {
 public:
  // 0, or -1002 for a size outside 1 to 32760. An existing ring is cleared and reused.
  int Start(int entries);
  void Clear();
  void Pause() { recording_ = false; }
  void Resume() { recording_ = !entries_.empty(); }
  void Stop();
  bool Exists() const { return !entries_.empty(); }
  bool Recording() const { return recording_; }

  void Add(char kind, std::uint8_t byte);

  // Writes the trace oldest first and ends tracing. Nothing is written when it is empty.
  // 0, or the negated I/O result of the file operation that failed.
  int WriteFile(const std::string& name, bool append, bool hex);

  // The file's text, as WriteFile writes it.
  std::string Format(bool hex) const;

 private:
  struct Entry {
    char kind;
    std::uint8_t byte;
  };
  std::vector<Entry> entries_;
  std::size_t position_ = 0;
  bool wrapped_ = false;
  bool recording_ = false;
};

// Log record types and subtypes.
inline constexpr std::uint8_t ltDispatch = 1;
inline constexpr std::uint8_t ltTrigger = 2;
inline constexpr std::uint8_t ltError = 3;
inline constexpr std::uint8_t ltThread = 4;

inline constexpr std::uint8_t lsReadCom = 1;
inline constexpr std::uint8_t lsWriteCom = 2;
inline constexpr std::uint8_t lsLineStatus = 3;
inline constexpr std::uint8_t lsModemStatus = 4;
inline constexpr std::uint8_t lsAvail = 5;
inline constexpr std::uint8_t lsTimer = 6;
inline constexpr std::uint8_t lsData = 7;
inline constexpr std::uint8_t lsStatus = 8;
inline constexpr std::uint8_t lsStart = 9;
inline constexpr std::uint8_t lsExit = 10;
inline constexpr std::uint8_t lsSleep = 11;
inline constexpr std::uint8_t lsWake = 12;

// The dispatch log: a byte ring of whole records (a 12-byte header and its data).
class DispatchLog {
 public:
  static constexpr int kHeaderSize = 12;

  // An existing ring is cleared and reused.
  int Start(int size);
  void Clear();
  void Pause() { recording_ = false; }
  void Resume() { recording_ = !ring_.empty(); }
  void Stop();
  bool Exists() const { return !ring_.empty(); }
  bool Recording() const { return recording_; }
  int Used() const { return static_cast<int>(ring_.size()) - free_; }

  // Oldest records make room; a record at least as long as the ring is dropped.
  void Add(std::uint8_t type, std::uint8_t subtype, std::uint32_t timeMs, std::uint16_t value,
           const std::uint8_t* data = nullptr, std::uint16_t count = 0);

  // Writes the records oldest first and ends logging. 0, or the negated I/O result.
  int WriteFile(const std::string& name, bool append, bool hex);

  // The file's text for the records held now (they stay).
  std::string Format(bool hex) const;

 private:
  void Put(const std::uint8_t* bytes, int count);
  void Peek(int at, std::uint8_t* bytes, int count) const;
  void DropOldest();

  std::vector<std::uint8_t> ring_;
  int head_ = 0;
  int tail_ = 0;
  int free_ = 0;
  bool recording_ = false;
};

// Writes text to a file, replacing it or adding to its end; 0 or the negated I/O result.
int WriteTextFile(const std::string& name, const std::string& text, bool append);

}  // namespace quillon
