// faxline's command line: the line's own options, then one group of options for each modem
// and each terminal, every group starting with --modem or --terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/faxline/line.h"
#include "tools/faxline/remote_terminal.h"
#include "tools/faxline/virtual_modem.h"

namespace quillon::faxline {

struct Config {
  LineOptions Line;
  double Speed = 1.0;
  int ExitAfterCalls = 0;  // 0: run until a signal
  bool Verbose = false;    // call events and modem lines on standard error
  std::string Control;     // the control channel's socket, none when empty
  std::vector<ModemOptions> Modems;
  std::vector<TerminalOptions> Terminals;
  bool Help = false;
};

// Empty with the reason in error when the command line is wrong.
std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string& error);
const char* UsageText();

}  // namespace quillon::faxline
