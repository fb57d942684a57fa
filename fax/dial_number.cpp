#include "fax/dial_number.h"

#include <cctype>
#include <cstdio>

namespace quillon {

namespace {

// How a refused character is named: itself when it can be shown, its code otherwise (a control
// character echoed raw would act on the terminal).
std::string Shown(unsigned char c) {
  if (c > 32 && c < 127) return std::string("\"") + static_cast<char>(c) + "\"";
  char code[16];
  std::snprintf(code, sizeof code, "0x%02X", c);
  return code;
}

}  // namespace

DialNumber CheckDialNumber(const std::string& text) {
  DialNumber result;
  bool digit = false;
  for (const char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    const char upper = static_cast<char>(std::toupper(c));
    if (std::isdigit(c)) {
      digit = true;
      result.Number += static_cast<char>(c);
    } else if (upper == '+' || upper == '*' || upper == '#' || upper == ',' || upper == 'W' || upper == 'P' ||
               upper == 'T') {
      result.Number += upper;
    } else if (c == ' ' || c == '-' || c == '(' || c == ')' || c == '.' || c == '/') {
      continue;
    } else {
      result.Number.clear();
      result.Problem = "the fax number may hold only digits, spaces and + * # , W P T; it holds " + Shown(c);
      return result;
    }
  }
  if (!digit) {
    result.Number.clear();
    result.Problem = "the fax number has no digits";
    return result;
  }
  result.Valid = true;
  return result;
}

}  // namespace quillon
