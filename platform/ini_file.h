// An INI settings file with the rules of the old private-profile functions: section and key
// names compared without regard to case, values read as at most 1023 characters, integers in
// decimal or "0x" hexadecimal, and defaults for anything missing or malformed.
//
// The file is read once when the object is made; writes change the text in memory, keeping the
// user's own lines, comments and order, and Save() replaces the file whole and atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class IniFile {
 public:
  static constexpr std::size_t kMaxValueLength = 1023;
  // The program's own settings take a few kilobytes; a file far larger is not the program's
  // (or is damaged), and reading it whole would take memory many times its size.
  static constexpr std::uint64_t kMaxFileSize = 1 << 20;

  IniFile() = default;
  // Reads the file; a missing or unreadable file gives an empty document. A file larger than
  // kMaxFileSize is not read: the document is empty, Problem() says why, and the file is never
  // saved over.
  explicit IniFile(std::string path);

  static IniFile FromText(std::string_view text);

  const std::string& Path() const { return path_; }
  // Why the file was not read, in words for the user; empty when it was (or is missing).
  const std::string& Problem() const { return problem_; }

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  int ReadInteger(std::string_view section, std::string_view key, int fallback) const;
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
  bool SectionExists(std::string_view section) const;

  // A new key goes to the end of its section, a new section to the end of the file.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void EraseSection(std::string_view section);

  std::string Text() const;

  // Writes the whole file to a temporary file beside it, flushes it to disk and renames it over
  // the file. False when the system refuses, or the file was too large to read; the file is
  // then unchanged.
  bool Save() const;
  bool SaveAs(const std::string& path) const;

  // Reads the file, lets `change` edit it and saves it, with every other writer through here
  // held off meanwhile: of two writers of one key the last wins, and keys neither wrote stay.
  static bool Update(const std::string& path, const std::function<void(IniFile&)>& change);

 private:
  struct Line {
    std::string text;     // the line as it stands in the file, without its line break
    std::string section;  // the section it belongs to ("" before the first section)
    std::string key;      // for key lines; empty otherwise
  };

  void Parse(std::string_view text);
  const Line* FindLine(std::string_view section, std::string_view key) const;

  std::string path_;
  std::string problem_;
  std::vector<Line> lines_;
};

// Integer parsing of the settings rules, exposed for callers that read values themselves.
std::optional<int> ParseIniInteger(std::string_view value);

}  // namespace quillon
