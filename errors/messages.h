// The message table: the texts of the error codes (ids 11000 and up), the fax status texts
// (13001 to 13043) and the telephony texts, compiled into the program.
#pragma once

#include <string>

namespace quillon {

// The text at a message id, or an empty string when the table has none.
std::string LoadResString(int id);

// The message id of a code when an exception is made from it: telephony codes keep their
// magnitude, the file layer's codes 100 to 199 sit at 11900 and up, every other code at
// 11000 + (m mod 1000) + (m div 1000) * 100, with m the magnitude taken as 16 bits.
int ExceptionMessageId(int code);

// The base of the ids that ErrorMsg reads; the other rule's base is fixed.
extern int ErrorBase;

// The message id that ErrorMsg reads for a code: the rule above without the telephony step.
int ErrorMsgId(int code);

// A code's text for the user, at most 79 characters; 0 reads "OK", a code without a text
// gives an empty string.
std::string ErrorMsg(int code);

}  // namespace quillon
