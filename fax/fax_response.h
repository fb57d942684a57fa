// The modem's bytes as the engine reads them outside page data: answer lines, and the HDLC
// frames of Class 1 between the address octet and DLE ETX. What a modem or a remote fax
// machine sends reaches the engine through here first, so it takes any bytes at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

class ResponseCollector {
 public:
  enum class Item { Nothing, Line, Frame };

  // Takes one byte; says when it ended a line or a frame, which Text() then holds until the
  // next byte.
  Item Take(std::uint8_t c);
  // The line (trimmed, never empty) or the frame (its octets from the address octet to the
  // check sequence, DLE doubling undone).
  const std::string& Text() const { return item_; }
  // Forgets a line or frame begun.
  void Reset();

 private:
  std::string buffer_;
  std::string item_;
  bool inFrame_ = false;
  bool frameDle_ = false;
};

// A modem's line without the spaces and control characters around it.
std::string TrimAnswer(const std::string& text);

// A frame's parts as the engine reads them; Valid false for what is no frame at all.
struct FrameParts {
  bool Valid = false;
  std::uint8_t Control = 0;
  std::uint8_t Fcf = 0;
  bool Final = false;
  const std::uint8_t* Fif = nullptr;
  std::size_t FifLength = 0;  // without the two octets of the check sequence
};
FrameParts SplitFrame(const std::string& frame);

}  // namespace quillon
