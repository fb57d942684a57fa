/*
 * Writes a call outcome as one CALL line of key=value words and reads such a line back. Put writes
 * each word, quoting any value that Plain rejects. ParseOutcome undoes the quoting and needs every
 * one of the ten keys that FormatOutcome writes, while ignoring any others.
 */
#include "tools/faxline/outcome.h"

#include <cctype>
#include <charconv>
#include <map>

namespace quillon::faxline {
namespace {

// An empty value is not plain, so it is written as "" and a word never ends at its =.
bool Plain(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("-_.+/:,").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void Put(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out += key;
  out += '=';
  if (Plain(value)) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    // A line break inside a value would split the one line a reader expects.
    if (c == '\n' || c == '\r') c = ' ';
    // E.g. say "hi" becomes "say \"hi\"".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

bool ToInt(const std::string& s, int& value) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string FormatOutcome(const CallOutcome& o) {
  std::string out = "CALL";
  // All ten keys are written in this order, numbers included even when 0 or -1, so ParseOutcome
  // finds each one.
  Put(out, "terminal", o.Terminal);
  Put(out, "direction", o.Direction);
  Put(out, "peer", o.Peer);
  Put(out, "result", o.Result);
  Put(out, "pages", std::to_string(o.Pages));
  Put(out, "rate", std::to_string(o.Rate));
  Put(out, "remote-id", o.RemoteId);
  Put(out, "t30", std::to_string(o.T30));
  Put(out, "t30-text", o.T30Text);
  Put(out, "file", o.File);
  return out;
}

std::optional<CallOutcome> ParseOutcome(std::string_view line) {
  if (!line.starts_with("CALL ")) return std::nullopt;
  std::map<std::string, std::string, std::less<>> fields;
  // Starts at the space after CALL; each word's key runs to the next =.
  std::size_t i = 4;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const std::size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key(line.substr(i, eq - i));
    std::string value;
    i = eq + 1;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        // A backslash takes the next character as it is; a backslash last on the line falls
        // through and leaves the quote unclosed.
        if (c == '\\' && i < line.size()) {
          value += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ' ') value += line[i++];
    }
    // A repeated key keeps its last value.
    fields[key] = value;
  }
  CallOutcome o;
  auto take = [&](const char* key, std::string& to) {
    auto it = fields.find(key);
    if (it == fields.end()) return false;
    to = it->second;
    return true;
  };
  std::string pages, rate, t30;
  if (!take("terminal", o.Terminal) || !take("direction", o.Direction) ||
      !take("peer", o.Peer) || !take("result", o.Result) || !take("pages", pages) ||
      !take("rate", rate) || !take("remote-id", o.RemoteId) || !take("t30", t30) ||
      !take("t30-text", o.T30Text) || !take("file", o.File)) {
    return std::nullopt;
  }
  // t30=-1 reads back as -1, since from_chars takes a leading minus.
  if (!ToInt(pages, o.Pages) || !ToInt(rate, o.Rate) || !ToInt(t30, o.T30)) return std::nullopt;
  return o;
}

}  // namespace quillon::faxline
