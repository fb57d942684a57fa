// faxline: the simulated telephone line as a program. See UsageText() for its command line.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/line_clock.h"
#include "tools/faxline/class1_modem.h"
#include "tools/faxline/class2_modem.h"
#include "tools/faxline/control_channel.h"
#include "tools/faxline/line_runner.h"
#include "tools/faxline/options.h"

namespace quillon::faxline {
namespace {

// True only when stat succeeds and the path names a directory; stat follows symbolic links, so a
// link to a folder also counts.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// access checks read permission with the process's real user and group IDs; a missing file fails
// as well.
bool IsReadableFile(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Returns 1 when a terminal's file or folder fails the checks, when signalfd fails, or when
// building an endpoint throws; returns 0 once the runner stops.
int Run(const Config& config) {
  // The signals arrive through a descriptor that the runner polls, so that a stop always
  // happens between two blocks and every destructor (which removes the links) runs.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  // The signals are blocked before signalfd so that they stay pending for the descriptor instead
  // of taking their default action, which would end the process on the spot.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::perror("faxline: signalfd");
    return 1;
  }
  // Ignored so that writing to a peer that has gone away fails with EPIPE rather than killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // These checks run before anything is attached to the line, so a bad argument ends the program
  // with status 1 before any endpoint exists. Every file a terminal would send is checked, and a
  // terminal that only receives must have an existing folder.
  for (const TerminalOptions& t : config.Terminals) {
    std::vector<std::string> sends = t.SendAlso;
    if (!t.SendFile.empty()) sends.push_back(t.SendFile);
    for (const std::string& file : sends) {
      if (!IsReadableFile(file)) {
        std::fprintf(stderr, "faxline: terminal %s: cannot read %s\n", t.Number.c_str(),
                     file.c_str());
        return 1;
      }
    }
    if (t.SendFile.empty() && !IsFolder(t.StoreDir)) {
      std::fprintf(stderr, "faxline: terminal %s: %s is not a folder\n", t.Number.c_str(),
                   t.StoreDir.c_str());
      return 1;
    }
  }

  // Declared before the endpoints, so it is destroyed after them, because locals go in reverse
  // order and each terminal's destructor detaches from the line.
  Line line(config.Line);
  LineRunner runner(line, config.Speed);
  // Counts every outcome printed by any terminal; the done check below compares it with --calls.
  int outcomes = 0;
  std::unique_ptr<ControlChannel> control;
  // Captures control by reference, so an outcome reported before the control channel exists, or
  // when there is none, is printed but not forwarded.
  auto print = [&](const CallOutcome& o) {
    std::printf("%s\n", FormatOutcome(o).c_str());
    std::fflush(stdout);
    ++outcomes;
    if (control) control->OnOutcome(o);
  };

  if (config.Verbose) {
    line.SetEventLog([&line](const Endpoint& e, CallEvent event, std::string_view peer) {
      std::fprintf(stderr, "faxline: %8.2f s  %s: %s %.*s\n",
                   static_cast<double>(line.Samples()) / kSampleRate, e.Number().c_str(),
                   CallEventName(event), static_cast<int>(peer.size()), peer.data());
    });
  }
  // Times are line time, samples divided by kSampleRate, which runs ahead of the wall clock at a
  // speed above 1.
  auto logLines = [&line](const VirtualModem& m, ModemLines l) {
    std::fprintf(stderr, "faxline: %8.2f s  %s: DSR %d CTS %d DCD %d RI %d\n",
                 static_cast<double>(line.Samples()) / kSampleRate, m.Link().c_str(), l.Dsr,
                 l.Cts, l.Dcd, l.Ri);
  };

  std::vector<std::unique_ptr<VirtualModem>> modems;
  std::vector<std::unique_ptr<RemoteTerminal>> terminals;
  // The line's time, beside every modem's link, for the programs that follow it.
  std::vector<std::unique_ptr<LineClockWriter>> clocks;
  try {
    for (const ModemOptions& m : config.Modems) {
      // Only a class list of exactly "1" gets the Class 1 modem. Because the parser sorts the list
      // and drops duplicates, "--class 1,1" does too. Any other list gets a Class2Modem, including
      // the empty one from --class none.
      const bool class1Only = m.Classes == std::vector<std::string>{"1"};
      if (class1Only) {
        modems.push_back(std::make_unique<Class1Modem>(line, m));
      } else {
        modems.push_back(std::make_unique<Class2Modem>(line, m));
      }
      runner.AddModem(*modems.back());
      clocks.push_back(std::make_unique<LineClockWriter>(LineClockPath(m.Link)));
      if (config.Verbose) modems.back()->SetLinesObserver(logLines);
      std::string classes;
      // Joins the classes with commas, e.g. {"1", "2.0"} becomes "1,2.0".
      for (const std::string& c : m.Classes) classes += (classes.empty() ? "" : ",") + c;
      std::fprintf(stderr, "faxline: Class %s modem %s -> %s%s%s\n", classes.c_str(),
                   m.Link.c_str(), modems.back()->SlavePath().c_str(),
                   m.Number.empty() ? "" : ", number ", m.Number.c_str());
    }
    for (const TerminalOptions& t : config.Terminals) {
      // The constructor throws when the number is already attached, and the catch below turns that
      // into exit status 1.
      terminals.push_back(std::make_unique<RemoteTerminal>(line, t, print));
      std::fprintf(stderr, "faxline: remote terminal %s \"%s\"%s%s\n", t.Number.c_str(),
                   t.Ident.c_str(), t.SendFile.empty() ? "" : ", calling ",
                   t.CallNumber.c_str());
    }
    if (!config.Control.empty()) {
      // Raw pointers into terminals, which owns them and is not changed after this point.
      std::vector<RemoteTerminal*> list;
      for (auto& t : terminals) list.push_back(t.get());
      control = std::make_unique<ControlChannel>(config.Control, list);
      std::fprintf(stderr, "faxline: control channel %s\n", config.Control.c_str());
    }
    // Runs after each block. The milliseconds are whole, truncated by the integer division, and
    // control requests are served between blocks, as the stop signal is.
    runner.SetAfterBlock([&] {
      const std::int64_t ms = line.Samples() * 1000 / kSampleRate;
      for (auto& clock : clocks) clock->Publish(ms);
      if (control) control->Service();
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faxline: %s\n", e.what());
    return 1;
  }

  // Without --calls the runner stops only on a signal; the parser keeps any given count at 1 or
  // more.
  if (config.ExitAfterCalls > 0) {
    runner.SetDoneCheck([&] { return outcomes >= config.ExitAfterCalls; });
  }
  runner.Run(stopFd);
  std::fprintf(stderr, "faxline: stopped after %.1f s of line time, %.1f times real time\n",
               static_cast<double>(line.Samples()) / kSampleRate, runner.AchievedSpeed());
  ::close(stopFd);
  return 0;
}

}  // namespace
}  // namespace quillon::faxline

int main(int argc, char** argv) {
  using namespace quillon::faxline;
  // The program name is dropped, so args[0] is the first option.
  std::vector<std::string> args(argv + 1, argv + argc);
  // faxline --control SOCKET REQUEST...: a request to a line that runs.
  if (args.size() >= 3 && args[0] == "--control" && !args[2].starts_with("-")) {
    // send-sample is the only request, and it needs at least a number; status 2 marks usage errors
    // here, as it does for a bad command line.
    if (args[2] != "send-sample" || args.size() < 4) {
      std::fprintf(stderr,
                   "faxline: usage: faxline --control SOCKET send-sample NUMBER [FILE...]\n");
      return 2;
    }
    // The request words start at send-sample, so the client gets the name, the number and any
    // files.
    return RunControlClient(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  std::string error;
  auto config = ParseCommandLine(args, error);
  if (!config) {
    std::fprintf(stderr, "faxline: %s\n(faxline --help tells more)\n", error.c_str());
    return 2;
  }
  // With help, nothing further is checked and the line is never started.
  if (config->Help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  return Run(*config);
}
