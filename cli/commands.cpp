/*
 * Keeps the list of commands and runs the one named on the command line. Each QUILLON_CLI_COMMAND
 * calls RegisterCommand while statics are initialized, appending to the list that Registry holds.
 * Main looks a command up by its first argument, answers --help for every command itself, and
 * hands the rest of the arguments to that command's run function. UsageError, FileFailure and
 * DescribeFault give commands one shape for their error lines, and Printable escapes file text
 * before it reaches the terminal.
 */
#include "cli/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "errors/errors.h"
#include "errors/messages.h"
#include "platform/output_file.h"

namespace quillon::cli {

namespace {

// A function-local static is built on first use, so registrations from other files' static
// initializers find it ready whatever order those files are initialized in.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// A linear search; with two commands of one name, the one registered first is found.
const Command* Find(const std::string& name) {
  for (const Command& command : Registry()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void PrintHelp(std::FILE* out) {
  std::fprintf(out, "usage: quillon-fax COMMAND [ARGUMENTS]\n\ncommands:\n");
  std::vector<const Command*> sorted;
  for (const Command& command : Registry()) sorted.push_back(&command);
  // Sorting pointers lists the commands by name without reordering the registry itself.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const Command* command : sorted) {
    std::fprintf(out, "  %-10s %s\n", command->name.c_str(), command->summary.c_str());
    std::fprintf(out, "  %-10s   quillon-fax %s %s\n", "", command->name.c_str(), command->usage.c_str());
  }
}

int Help(const Arguments& args) {
  if (!args.empty()) {
    const Command* command = Find(args.front());
    // Only the first argument is looked at; an unknown name is a usage error with exit 2.
    if (!command) return UsageError("help", "no command \"" + args.front() + "\"");
    std::printf("quillon-fax %s %s\n  %s\n", command->name.c_str(), command->usage.c_str(), command->summary.c_str());
    return kExitOk;
  }
  PrintHelp(stdout);
  return kExitOk;
}

int Version(const Arguments&) {
  std::printf("quillon-fax 2.2m\n");
  return kExitOk;
}

QUILLON_CLI_COMMAND({"help", "[COMMAND]", "Lists the commands, or shows how to use one", Help});
QUILLON_CLI_COMMAND({"version", "", "Shows the version", Version});

}  // namespace

const std::vector<Command>& Commands() { return Registry(); }

bool RegisterCommand(Command command) {
  Registry().push_back(std::move(command));
  return true;
}

int UsageError(const std::string& commandName, const std::string& problem) {
  std::fprintf(stderr, "quillon-fax %s: %s\n", commandName.c_str(), problem.c_str());
  if (const Command* command = Find(commandName)) {
    std::fprintf(stderr, "usage: quillon-fax %s %s\n", command->name.c_str(), command->usage.c_str());
  }
  return kExitUsage;
}

// Checks in order: a given problem wins; an existing folder gives "is a folder"; a missing file
// with a not-found code is described as ENOENT; anything else gives the code's text and number, or
// "error" and the number when the code has no text.
std::string DescribeFault(const std::string& file, int code, const std::string& problem) {
  if (!problem.empty()) return problem;
  struct stat info {};
  if (!file.empty() && ::stat(file.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "is a folder";
  } else if (!file.empty() && (code == ecFileNotFound || code == ecPathNotFound)) {
    return DescribeFileProblem(file, ENOENT);
  }
  const std::string text = ErrorMsg(code);
  return (text.empty() ? "error" : text) + " (" + std::to_string(code) + ")";
}

int FileFailure(const std::string& commandName, const std::string& file, int code, const std::string& problem) {
  std::fprintf(stderr, "quillon-fax %s: %s: %s\n", commandName.c_str(), Printable(file).c_str(),
               DescribeFault(file, code, problem).c_str());
  return kExitFailed;
}

std::string Printable(const std::string& text) {
  std::string out;
  auto escape = [&out](unsigned char byte) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02x", byte);
    out += code;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      // Backslashes are doubled so a name's own "\x1b" cannot pass for an escape: a\b comes out as
      // a\\b.
      if (byte == '\\') out += '\\';
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // A whole UTF-8 character passes (names in other scripts), except the C1 controls; anything
    // else is shown as its bytes.
    const int length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                       : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (int k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // Lead byte 0xC2 with a second byte below 0xA0 encodes a C1 control, so both bytes come out as
    // escapes.
    if (whole && !(byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out.append(text, i, static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
      continue;
    }
    escape(byte);
    ++i;
  }
  return out;
}

int Main(int argc, char* argv[]) {
  // argv + min(argc, 1) skips the program name, and an argc of 0 gives an empty list.
  Arguments args(argv + std::min(argc, 1), argv + argc);
  if (args.empty()) {
    PrintHelp(stderr);
    return kExitUsage;
  }
  std::string name = args.front();
  if (name == "--help" || name == "-h") name = "help";
  if (name == "--version") name = "version";
  const Command* command = Find(name);
  if (!command) {
    std::fprintf(stderr, "quillon-fax: unknown command \"%s\"; \"quillon-fax help\" lists them\n", name.c_str());
    return kExitUsage;
  }
  // The command receives only the arguments after its own name.
  args.erase(args.begin());
  // Every command answers --help the same way, before it looks at anything else.
  if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
      args.end()) {
    std::printf("usage: quillon-fax %s %s\n  %s\n", command->name.c_str(), command->usage.c_str(),
                command->summary.c_str());
    return kExitOk;
  }
  return command->run(args);
}

}  // namespace quillon::cli
