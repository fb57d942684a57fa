#include "cli/commands.h"

#include <algorithm>
#include <cstdio>

namespace quillon::cli {

namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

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
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const Command* command : sorted) {
    std::fprintf(out, "  %-10s %s\n", command->name.c_str(), command->summary.c_str());
    std::fprintf(out, "  %-10s   quillon-fax %s %s\n", "", command->name.c_str(), command->usage.c_str());
  }
}

int Help(const Arguments& args) {
  if (!args.empty()) {
    const Command* command = Find(args.front());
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

int Main(int argc, char* argv[]) {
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
  args.erase(args.begin());
  return command->run(args);
}

}  // namespace quillon::cli
