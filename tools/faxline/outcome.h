// The one line a remote terminal writes for each call, for scripts and tests to read:
//
//   CALL terminal=200 direction=receive peer=100 result=ok pages=3 rate=14400
//        remote-id="QUILLON" t30=0 t30-text="OK" file="/tmp/fax-200-1.tif"
//
// (one line; wrapped here). Words are key=value; a value with anything but letters, digits
// and "-_.+/:," is quoted, with \" and \\ inside quotes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::faxline {

struct CallOutcome {
  std::string Terminal;   // the terminal's own number
  std::string Direction;  // "send" or "receive"
  std::string Peer;       // the other party's number, when known
  // "ok", "failed" (the fax procedure failed), "busy", "no-answer", "unreachable",
  // "voice" (a person answered) or, for a terminal that plays a fault, the fault it played.
  std::string Result;
  int Pages = 0;
  int Rate = 0;           // bit/s of the last page or training, 0 when none
  std::string RemoteId;   // the other terminal's station identifier
  int T30 = -1;           // the T.30 completion code, -1 when the procedure never started
  std::string T30Text;
  std::string File;       // the TIFF sent or stored
};

std::string FormatOutcome(const CallOutcome& outcome);
std::optional<CallOutcome> ParseOutcome(std::string_view line);

}  // namespace quillon::faxline
