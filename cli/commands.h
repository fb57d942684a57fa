// The commands of quillon-fax. Each command lives in a file of its own and registers itself
// with QUILLON_CLI_COMMAND; the tool's main lists and dispatches them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillon::cli {

using Arguments = std::vector<std::string>;

struct Command {
  std::string name;
  std::string usage;    // the arguments, as shown by "help"
  std::string summary;  // one line
  std::function<int(const Arguments&)> run;  // the exit code
};

// Exit codes: 0 success, 1 the work failed, 2 the command line was wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

const std::vector<Command>& Commands();
bool RegisterCommand(Command command);

// Reports a wrong command line on stderr with the command's usage; returns kExitUsage.
int UsageError(const std::string& commandName, const std::string& problem);

// What is wrong with `file` after error `code`, in words: `problem` when the code's owner said
// it, otherwise what the file system shows (a folder, a missing folder) or the code's text.
std::string DescribeFault(const std::string& file, int code, const std::string& problem = {});
// Reports a failure about one file on stderr, "quillon-fax COMMAND: FILE: what is wrong";
// returns kExitFailed.
int FileFailure(const std::string& commandName, const std::string& file, int code, const std::string& problem = {});

// A text from a file made safe for the terminal: control characters and bytes that are not
// printable come out as escapes (\x1b), so a file cannot send commands to the terminal.
std::string Printable(const std::string& text);

int Main(int argc, char* argv[]);

}  // namespace quillon::cli

#define QUILLON_CLI_CONCAT_(a, b) a##b
#define QUILLON_CLI_CONCAT(a, b) QUILLON_CLI_CONCAT_(a, b)
#define QUILLON_CLI_COMMAND(...) \
  static const bool QUILLON_CLI_CONCAT(registered_, __LINE__) = ::quillon::cli::RegisterCommand(__VA_ARGS__)
