#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace quillon {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
           return lower(x) == lower(y);
         });
}

std::string_view Trim(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<int> ParseIniInteger(std::string_view value) {
  value = Trim(value);
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    // Hexadecimal values are 32-bit patterns: 0xFFFFFFFF reads as -1.
    std::uint32_t bits = 0;
    const auto digits = value.substr(2);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return static_cast<int>(bits);
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  int number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number, 10);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  // At most one byte more than a settings file may have: whatever the name leads to (a huge
  // file, a device without end) is not read further.
  std::string text(kMaxFileSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileSize) {
    struct stat info {};
    const std::uint64_t size = ::stat(path_.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    problem_ = path_ + " is " +
               (size > kMaxFileSize ? std::to_string((size + (1 << 20) - 1) >> 20) + " MB" : std::string("endless")) +
               ", far larger than a settings file; it is not read and not written (the settings are the defaults)";
    return;
  }
  Parse(text);
}

IniFile IniFile::FromText(std::string_view text) {
  IniFile file;
  file.Parse(text);
  return file;
}

void IniFile::Parse(std::string_view text) {
  lines_.clear();
  std::string section;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    Line line{std::string(raw), {}, {}};
    const std::string_view body = Trim(raw);
    if (!body.empty() && body.front() == '[') {
      const auto close = body.find(']');
      section = std::string(Trim(body.substr(1, close == std::string_view::npos ? body.size() - 1 : close - 1)));
      line.section = section;
    } else {
      line.section = section;
      const auto equals = body.find('=');
      if (!body.empty() && body.front() != ';' && equals != std::string_view::npos && equals > 0) {
        line.key = std::string(Trim(body.substr(0, equals)));
      }
    }
    lines_.push_back(std::move(line));
  }
}

const IniFile::Line* IniFile::FindLine(std::string_view section, std::string_view key) const {
  for (const Line& line : lines_) {
    if (!line.key.empty() && EqualNoCase(line.key, key) && EqualNoCase(line.section, section)) return &line;
  }
  return nullptr;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  const Line* line = FindLine(section, key);
  if (!line) return std::nullopt;
  std::string_view value = Trim(std::string_view(line->text).substr(line->text.find('=') + 1));
  // A value in matching quotes reads without them.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kMaxValueLength));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto value = Find(section, key);
  return value ? *value : std::string(fallback.substr(0, kMaxValueLength));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
  auto value = Find(section, key);
  if (!value) return fallback;
  return ParseIniInteger(*value).value_or(fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
    const std::string_view body = Trim(line.text);
    return !body.empty() && body.front() == '[' && EqualNoCase(line.section, section);
  });
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A line break inside a value would start a new line of the file: keep the first line only.
  value = value.substr(0, value.find_first_of("\r\n"));
  for (Line& line : lines_) {
    if (!line.key.empty() && EqualNoCase(line.key, key) && EqualNoCase(line.section, section)) {
      line.text = line.key + "=" + std::string(value);
      return;
    }
  }
  Line added{std::string(key) + "=" + std::string(value), std::string(section), std::string(key)};
  const auto isHeader = [](const Line& line) {
    const std::string_view body = Trim(line.text);
    return !body.empty() && body.front() == '[';
  };
  auto header = std::find_if(lines_.begin(), lines_.end(),
                             [&](const Line& line) { return isHeader(line) && EqualNoCase(line.section, section); });
  if (header == lines_.end()) {
    lines_.push_back(Line{"[" + std::string(section) + "]", std::string(section), {}});
    lines_.push_back(std::move(added));
    return;
  }
  // After the last line of the section that is not blank, so a blank line before the next
  // section stays where it is.
  added.section = header->section;
  auto insertAt = header + 1;
  for (auto it = header + 1; it != lines_.end() && !isHeader(*it); ++it) {
    if (!Trim(it->text).empty()) insertAt = it + 1;
  }
  lines_.insert(insertAt, std::move(added));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  std::erase_if(lines_, [&](const Line& line) { return EqualNoCase(line.section, section); });
}

std::string IniFile::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += '\n';
  }
  return text;
}

bool IniFile::Save() const { return SaveAs(path_); }

bool IniFile::SaveAs(const std::string& path) const {
  // An empty document in place of a file that was not read would destroy the user's file.
  if (path.empty() || !problem_.empty()) return false;
  // A name of its own for every writer: two copies saving at once must not write into one
  // temporary file.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  const bool written = WriteAll(fd, Text()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk only with its folder.
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool IniFile::Update(const std::string& path, const std::function<void(IniFile&)>& change) {
  // The lock covers reading, changing and writing, so that a copy of the program or the
  // command line saving at the same time neither loses this writer's keys nor has its own lost.
  const std::string lockName = path + ".lock";
  const int lock = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) {
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  IniFile ini(path);
  if (ini.Problem().empty()) change(ini);
  const bool saved = ini.Save();
  if (lock >= 0) ::close(lock);  // closing lets go of the lock
  return saved;
}

}  // namespace quillon
