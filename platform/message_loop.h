// Message windows and the message loop that delivers to them.
//
// A message window is a handle with a handler, owned by the thread whose loop it was created
// on. Any thread may post to it (queued, handled later by the owner) or send to it (the sender
// waits until the owner has handled the message or the time-out passes). The serial
// dispatcher and the fax engine reach the components on the user-interface thread this way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillon {

using WindowHandle = std::uint32_t;  // 0 is never a window

struct Message {
  std::uint32_t msg = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

using MessageHandler = std::function<std::intptr_t(const Message&)>;

enum class SendResult {
  Handled,   // the handler ran; its result is returned
  TimedOut,  // the owner did not handle it in time; it will not be handled later
  NoWindow,  // the handle names no live window
};

struct PendingSend;

class MessageLoop {
 public:
  // The loop belongs to the constructing thread; one loop per thread.
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop of the calling thread, or nullptr.
  static MessageLoop* Current();

  bool IsOwningThread() const;

  // Messages queued and not yet handled.
  std::size_t PendingCount() const;

  // Handles every message that is waiting, including those queued by the handlers themselves
  // only up to the number that was there when it started. Returns false once quit was posted.
  bool ProcessPending();

  // Waits until a message arrives, the deadline passes or quit is posted, then handles what is
  // waiting. Returns false once quit was posted.
  bool WaitAndProcess(std::chrono::steady_clock::time_point deadline);

  // Handles messages until quit is posted; returns the quit code.
  int Run();

  void PostQuit(int code);
  bool QuitPosted() const;
  int QuitCode() const;
  // Clears a quit so that a test or a nested loop can go on after it.
  void ResetQuit();

  // Called on whatever thread queues a message, after it is queued; a GUI toolkit uses it to
  // wake its own event loop, which then calls ProcessPending().
  void SetWakeCallback(std::function<void()> wake);

  // Called by PumpMessages() in place of ProcessPending(); a GUI toolkit sets it so that a wait
  // that pumps messages also keeps its windows alive.
  void SetPumpHook(std::function<void()> pump);

  // Handles pending messages through the pump hook when one is set.
  void PumpMessages();

 private:
  friend class MessageWindow;
  friend bool PostWindowMessage(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t);
  friend SendResult SendWindowMessage(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t,
                                      std::chrono::milliseconds, std::intptr_t*);

  struct Queued {
    WindowHandle window;
    Message message;
    std::shared_ptr<PendingSend> send;  // null for a posted message
  };

  void Enqueue(Queued item);
  bool TakeOne(Queued& item);
  void Dispatch(Queued& item);

  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Queued> queue_;
  bool quit_ = false;
  int quitCode_ = 0;
  std::function<void()> wake_;
  std::function<void()> pump_;
};

// A window registered with the loop of the thread that creates it. Destroying it drops every
// message still queued for it; a send waiting on it returns NoWindow.
class MessageWindow {
 public:
  explicit MessageWindow(MessageHandler handler);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle Handle() const { return handle_; }

 private:
  WindowHandle handle_;
};

// Queues a message for the window's owner. False when the window does not exist.
bool PostWindowMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam = 0,
                       std::intptr_t lParam = 0);

// Delivers a message and waits for its result. From the owning thread the handler runs at once.
SendResult SendWindowMessage(WindowHandle window, std::uint32_t msg, std::uintptr_t wParam,
                             std::intptr_t lParam, std::chrono::milliseconds timeout,
                             std::intptr_t* result = nullptr);

bool IsWindowAlive(WindowHandle window);

}  // namespace quillon
