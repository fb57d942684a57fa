// The number a fax is dialled to, checked before it reaches the modem: it goes out inside an AT
// command, so any other character (a carriage return above all) would make the modem run
// commands of the caller's choosing.
#pragma once

#include <string>

namespace quillon {

struct DialNumber {
  bool Valid = false;
  std::string Number;   // what the modem dials: digits and dial modifiers, upper case
  std::string Problem;  // why it was refused, for the user
};

// Digits, + * # , (a pause) and W P T (wait for dial tone, pulse, tone) are dialled; spaces and
// the separators people write in numbers (- ( ) . /) are dropped. Anything else refuses the
// number, as does a number without a digit.
DialNumber CheckDialNumber(const std::string& text);

}  // namespace quillon
