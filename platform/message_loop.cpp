/*
 * Delivers messages to handle-addressed windows, each owned by the MessageLoop of the thread that
 * created it. A process-wide registry maps handles to their loop and handler. Posting and sending
 * look the handle up under the registry lock and append to that loop's queue, which the loop's
 * thread dispatches in order. A send from another thread waits on a shared PendingSend that is
 * finished by the dispatcher, a destroyed window or a destroyed loop, while a send on the owning
 * thread calls the handler directly.
 */
#include "platform/message_loop.h"

#include <stdexcept>
#include <unordered_map>

namespace quillon {

struct PendingSend {
  // A send goes from Waiting to Running to Done when it is dispatched. Abandoned is set only by a
  // sender that timed out before dispatch, and Dropped when its window or loop is gone. The sender
  // and the queue share it, so either may outlive the other.
  enum class State { Waiting, Running, Done, Abandoned, Dropped };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Waiting;
  std::intptr_t result = 0;

  void Finish(State final, std::intptr_t value = 0) {
    {
      std::scoped_lock lock(mutex);
      state = final;
      result = value;
    }
    changed.notify_all();
  }
};

namespace {

struct WindowEntry {
  MessageLoop* loop;
  MessageHandler handler;
};

// The list of message windows: process-wide, as window handles are.
struct WindowRegistry {
  std::mutex mutex;
  std::unordered_map<WindowHandle, std::shared_ptr<WindowEntry>> windows;
  WindowHandle next = 1;

  std::shared_ptr<WindowEntry> Find(WindowHandle handle) {
    std::scoped_lock lock(mutex);
    auto it = windows.find(handle);
    return it == windows.end() ? nullptr : it->second;
  }
};

// Never destroyed: a serial port's threads may still deliver to windows while the process exits.
WindowRegistry& Registry() {
  static auto* registry = new WindowRegistry;
  return *registry;
}

// The last loop made on this thread; new MessageWindows on the thread attach to it.
thread_local MessageLoop* t_currentLoop = nullptr;

}  // namespace

MessageLoop::MessageLoop() : owner_(std::this_thread::get_id()) { t_currentLoop = this; }

MessageLoop::~MessageLoop() {
  {
    auto& registry = Registry();
    std::scoped_lock lock(registry.mutex);
    // This loop's windows are removed first, under the registry lock that posting and sending hold
    // while enqueuing, so nothing new can reach the queue being drained.
    std::erase_if(registry.windows, [this](const auto& entry) { return entry.second->loop == this; });
  }
  std::deque<Queued> left;
  {
    std::scoped_lock lock(mutex_);
    left.swap(queue_);
  }
  for (auto& item : left) {
    if (item.send) item.send->Finish(PendingSend::State::Dropped);
  }
  if (t_currentLoop == this) t_currentLoop = nullptr;
}

MessageLoop* MessageLoop::Current() { return t_currentLoop; }

bool MessageLoop::IsOwningThread() const { return std::this_thread::get_id() == owner_; }

// Called with the registry locked, so the loop cannot be destroyed meanwhile; the waiters are
// woken before the lock is given up for the same reason.
void MessageLoop::Enqueue(Queued item) {
  std::function<void()> wake;
  {
    std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(item));
    arrived_.notify_all();
    wake = wake_;
  }
  if (wake) wake();
}

bool MessageLoop::TakeOne(Queued& item) {
  std::scoped_lock lock(mutex_);
  if (queue_.empty()) return false;
  item = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void MessageLoop::Dispatch(Queued& item) {
  // The window is looked up again at dispatch, because it may have been destroyed, or its handle
  // reused by another loop's window, since the message was queued.
  auto entry = Registry().Find(item.window);
  if (!entry || entry->loop != this) {
    if (item.send) item.send->Finish(PendingSend::State::Dropped);
    return;
  }
  if (item.send) {
    // Running is set under the send's mutex, so a sender timing out now sees Running and lets the
    // message finish instead of abandoning it.
    std::scoped_lock lock(item.send->mutex);
    if (item.send->state == PendingSend::State::Abandoned) return;
    item.send->state = PendingSend::State::Running;
  }
  // The entry's shared_ptr keeps the handler alive for this call even if the window is destroyed
  // meanwhile; no lock is held while it runs.
  const std::intptr_t result = entry->handler(item.message);
  if (item.send) item.send->Finish(PendingSend::State::Done, result);
}

std::size_t MessageLoop::PendingCount() const {
  std::scoped_lock lock(mutex_);
  return queue_.size();
}

bool MessageLoop::ProcessPending() {
  std::size_t count;
  {
    std::scoped_lock lock(mutex_);
    count = queue_.size();
  }
  // Only what was waiting at the start: a handler that posts to itself must not keep us here.
  Queued item;
  while (count-- > 0 && TakeOne(item)) Dispatch(item);
  // Returns false once a quit has been posted, whether before or during this pass.
  return !QuitPosted();
}

bool MessageLoop::WaitAndProcess(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    // Returns early on a message or a quit; at the deadline it still makes one pass.
    arrived_.wait_until(lock, deadline, [this] { return !queue_.empty() || quit_; });
  }
  return ProcessPending();
}

int MessageLoop::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [this] { return !queue_.empty() || quit_; });
      // A quit takes precedence: messages still queued stay there for ResetQuit and a later Run or
      // pass.
      if (quit_) return quitCode_;
    }
    ProcessPending();
  }
}

void MessageLoop::PostQuit(int code) {
  std::function<void()> wake;
  {
    std::scoped_lock lock(mutex_);
    quit_ = true;
    quitCode_ = code;
    arrived_.notify_all();
    wake = wake_;
  }
  if (wake) wake();
}

bool MessageLoop::QuitPosted() const {
  std::scoped_lock lock(mutex_);
  return quit_;
}

int MessageLoop::QuitCode() const {
  std::scoped_lock lock(mutex_);
  return quitCode_;
}

void MessageLoop::ResetQuit() {
  std::scoped_lock lock(mutex_);
  quit_ = false;
  quitCode_ = 0;
}

void MessageLoop::SetWakeCallback(std::function<void()> wake) {
  std::scoped_lock lock(mutex_);
  wake_ = std::move(wake);
}

void MessageLoop::SetPumpHook(std::function<void()> pump) { pump_ = std::move(pump); }

void MessageLoop::PumpMessages() {
  if (pump_) {
    // A pump hook replaces the plain pass over this loop's queue.
    pump_();
  } else {
    ProcessPending();
  }
}

MessageWindow::MessageWindow(MessageHandler handler) {
  MessageLoop* loop = MessageLoop::Current();
  if (!loop) throw std::logic_error("a message window needs a message loop on its thread");
  auto& registry = Registry();
  std::scoped_lock lock(registry.mutex);
  while (registry.next == 0 || registry.windows.contains(registry.next)) ++registry.next;
  handle_ = registry.next++;
  registry.windows.emplace(handle_, std::make_shared<WindowEntry>(WindowEntry{loop, std::move(handler)}));
}

MessageWindow::~MessageWindow() {
  std::shared_ptr<WindowEntry> entry;
  {
    auto& registry = Registry();
    std::scoped_lock lock(registry.mutex);
    auto it = registry.windows.find(handle_);
    // A window whose loop was destroyed first has no entry left and nothing to drop.
    if (it == registry.windows.end()) return;
    entry = it->second;
    registry.windows.erase(it);
  }
  // Senders still waiting on this window are told at once rather than at their time-out.
  MessageLoop* loop = entry->loop;
  std::deque<MessageLoop::Queued> dropped;
  {
    std::scoped_lock lock(loop->mutex_);
    auto& queue = loop->queue_;
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->window == handle_) {
        dropped.push_back(std::move(*it));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& item : dropped) {
    if (item.send) item.send->Finish(PendingSend::State::Dropped);
  }
}

bool PostWindowMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  auto& registry = Registry();
  std::scoped_lock lock(registry.mutex);
  auto it = registry.windows.find(window);
  // Unknown handles fail at once; a posted message carries no PendingSend, so nothing waits on it.
  if (it == registry.windows.end()) return false;
  it->second->loop->Enqueue({window, Message{msg, wParam, lParam}, nullptr});
  return true;
}

SendResult SendWindowMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                             std::chrono::milliseconds timeout, std::intptr_t* result) {
  const Message message{msg, wParam, lParam};
  auto send = std::make_shared<PendingSend>();
  std::shared_ptr<WindowEntry> ownEntry;
  {
    auto& registry = Registry();
    std::scoped_lock lock(registry.mutex);
    auto it = registry.windows.find(window);
    if (it == registry.windows.end()) return SendResult::NoWindow;
    // On the owning thread a queued send could never be dispatched while its sender waits, so the
    // handler is called directly, outside the registry lock.
    if (it->second->loop->IsOwningThread()) {
      ownEntry = it->second;
    } else {
      it->second->loop->Enqueue({window, message, send});
    }
  }
  if (ownEntry) {
    const std::intptr_t value = ownEntry->handler(message);
    if (result) *result = value;
    return SendResult::Handled;
  }

  std::unique_lock lock(send->mutex);
  using State = PendingSend::State;
  const bool finished = send->changed.wait_for(
      lock, timeout, [&] { return send->state == State::Done || send->state == State::Dropped; });
  if (!finished) {
    // A message not yet taken is withdrawn, so a late owner never works on a sender's data
    // after the sender has moved on; one already running finishes with its result unused.
    if (send->state == State::Waiting) send->state = State::Abandoned;
    return SendResult::TimedOut;
  }
  // Dropped means the window or its loop went away before the message ran.
  if (send->state == State::Dropped) return SendResult::NoWindow;
  if (result) *result = send->result;
  return SendResult::Handled;
}

bool IsWindowAlive(WindowHandle window) { return Registry().Find(window) != nullptr; }

}  // namespace quillon
