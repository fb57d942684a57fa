// What the command-line tools do when they are told to stop (SIGINT, SIGTERM, SIGHUP): remove
// the outputs they have not finished, so that an interrupted conversion leaves no half-written
// file that looks like a fax, and end with the status a shell expects of a killed program.
//
// Two ways to answer a signal:
//  - kImmediate: the handler removes every registered incomplete output and ends the program
//    with the signal at once. For work that has nothing of its own to wind down (a conversion,
//    an export).
//  - kGraceful: the first signal only sets a flag, which a long loop polls with
//    TerminationRequested() to finish its work the ordinary way (hang up the modem, close its
//    files) and then calls ExitAfterTermination(). A second signal acts as kImmediate, so a
//    program that no longer polls can still be stopped.
//
// Everything the handler touches is async-signal-safe: atomics and fixed slots holding the
// paths to unlink, no allocation and no locks.
#pragma once

#include <string>

namespace quillon {

enum class TerminationMode { kImmediate, kGraceful };

// Installs the handlers of SIGINT, SIGTERM and SIGHUP. May be called again to change the mode.
void InstallTerminationHandlers(TerminationMode mode);

// Adds a clean-up that runs, after the incomplete outputs are removed, whenever the program ends
// by a signal (the serial layer removes its port lock files this way). It must be
// async-signal-safe. At most kMaxTerminationCleanups; adding one twice adds it once.
constexpr int kMaxTerminationCleanups = 4;
void AddTerminationCleanup(void (*cleanup)() noexcept);

// The signal that asked the program to stop (graceful mode), or 0.
int TerminationSignal();
inline bool TerminationRequested() { return TerminationSignal() != 0; }

// Ends the program as the signal that was caught would have (its default action, so that the
// parent sees "killed by SIGINT" and the shell's status is 128 + the signal). Returns only
// when no signal was caught.
void ExitAfterTermination();

// Holds SIGINT, SIGTERM and SIGHUP back on this thread for its lifetime: a file created and
// registered under it is never left behind by a signal that comes between the two steps.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  unsigned long long saved_[16];  // the thread's signal mask before (a sigset_t)
};

// A file that is being written and must not survive the program being stopped: registered for
// the duration of the writing, removed by the handler. Unregister once the file is complete (or
// renamed away). At most kMaxIncompleteOutputs at once; a path that finds no slot or is too long
// is not registered (Armed() is false) and the writer still works.
class IncompleteOutput {
 public:
  static constexpr int kMaxIncompleteOutputs = 64;

  IncompleteOutput() = default;
  explicit IncompleteOutput(const std::string& path) { Arm(path); }
  ~IncompleteOutput() { Disarm(); }
  IncompleteOutput(const IncompleteOutput&) = delete;
  IncompleteOutput& operator=(const IncompleteOutput&) = delete;

  bool Arm(const std::string& path);
  void Disarm();
  bool Armed() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

}  // namespace quillon
