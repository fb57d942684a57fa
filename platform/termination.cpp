/*
 * Answers SIGINT, SIGTERM and SIGHUP for the command-line tools. The handler either records the
 * first signal and returns (graceful mode), or unlinks the path in every armed slot, runs the
 * registered clean-ups and re-raises the signal with its default action. IncompleteOutput claims
 * one slot of a fixed array by moving it from free to filling to armed, so the handler only reads
 * a path that is fully copied. TerminationSignalsHeld blocks the three signals on the calling
 * thread while a file is created and armed.
 */
#include "platform/termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kMaxPath = 4096;

// A slot is free (0), being filled (1) or armed (2); the handler unlinks armed slots only, so it
// never reads a path that is half copied.
enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

// A fixed buffer, so arming a path never makes the handler allocate.
struct Slot {
  std::atomic<int> state{kFree};
  char path[kMaxPath];
};

Slot slots[IncompleteOutput::kMaxIncompleteOutputs];
std::atomic<int> caughtSignal{0};
std::atomic<bool> graceful{false};
std::atomic<void (*)() noexcept> cleanups[kMaxTerminationCleanups];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void RemoveIncompleteOutputs() {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) ::unlink(slot.path);
  }
  for (auto& cleanup : cleanups) {
    if (auto* run = cleanup.load(std::memory_order_acquire)) run();
  }
}

// The signal is blocked while its handler runs, so it is reset to default and unblocked before
// raise() can end the process with it.
[[noreturn]] void DieBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // A signal whose default is to be ignored cannot reach here; this is for the impossible case.
  ::_exit(128 + signal);
}

// Only the first signal wins the exchange, so a second one finds first false and takes the
// immediate path. errno is restored only where the handler returns.
void Handler(int signal) {
  const int savedErrno = errno;
  int expected = 0;
  const bool first = caughtSignal.compare_exchange_strong(expected, signal);
  if (graceful.load() && first) {
    errno = savedErrno;
    return;
  }
  RemoveIncompleteOutputs();
  DieBy(signal);
}

}  // namespace

void InstallTerminationHandlers(TerminationMode mode) {
  graceful.store(mode == TerminationMode::kGraceful);
  struct sigaction action {};
  action.sa_handler = Handler;
  ::sigemptyset(&action.sa_mask);
  // The handler runs with all three signals blocked, so a second one cannot interrupt it halfway
  // through unlinking.
  for (int signal : kSignals) ::sigaddset(&action.sa_mask, signal);
  // No SA_RESTART in graceful mode: a blocking read returns EINTR, and the loop around it gets
  // to look at the flag.
  action.sa_flags = mode == TerminationMode::kGraceful ? 0 : SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void AddTerminationCleanup(void (*cleanup)() noexcept) {
  for (auto& slot : cleanups) {
    void (*expected)() noexcept = nullptr;
    // The duplicate test comes before the claim. Slots are never emptied, and when all four are
    // taken the clean-up is silently not added.
    if (slot.load() == cleanup || slot.compare_exchange_strong(expected, cleanup, std::memory_order_release)) return;
  }
}

int TerminationSignal() { return caughtSignal.load(); }

void ExitAfterTermination() {
  const int signal = caughtSignal.load();
  if (signal == 0) return;
  RemoveIncompleteOutputs();
  DieBy(signal);
}

static_assert(sizeof(sigset_t) <= sizeof(unsigned long long[16]), "room for a signal mask");

TerminationSignalsHeld::TerminationSignalsHeld() {
  sigset_t held;
  ::sigemptyset(&held);
  for (int signal : kSignals) ::sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

bool IncompleteOutput::Arm(const std::string& path) {
  Disarm();
  // A path needs room for its terminating zero: 4095 characters fit, 4096 do not.
  if (path.empty() || path.size() >= kMaxPath) return false;
  for (int i = 0; i < kMaxIncompleteOutputs; ++i) {
    int expected = kFree;
    // A slot in kFilling is skipped by the handler and by other Arm calls.
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    // The release store makes the copied path visible before the handler can see kArmed.
    slots[i].state.store(kArmed, std::memory_order_release);
    slot_ = i;
    return true;
  }
  return false;
}

void IncompleteOutput::Disarm() {
  if (slot_ < 0) return;
  // The old path stays in the buffer; a free slot is never read.
  slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

}  // namespace quillon
