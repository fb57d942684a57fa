// Scratch files of the line (documents gathered for sending, the sample page, a modem's
// stand-in pages), in $TMPDIR or /tmp, made so that no existing file is ever touched.
#pragma once

#include <string>

namespace quillon::faxline {

// Creates a new empty file named after stem and returns its path; empty when it cannot.
std::string NewTemporaryFile(const std::string& stem);

}  // namespace quillon::faxline
