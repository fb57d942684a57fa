/*
 * Checks MessageLoop and MessageWindow. Messages posted or sent to a window are handled in order
 * on the thread that runs its loop. SendWindowMessage waits up to its time-out for the handler's
 * result, runs the handler directly when called on the owning thread, and withdraws a message that
 * times out while still queued. Windows that are gone yield NoWindow, including for a sender
 * already waiting. ProcessPending handles only what was queued when it was called, and PostQuit
 * ends Run with the given code.
 */
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The owner's side of a test: a loop and one window on a thread of its own.
class OwnerThread {
 public:
  // Blocks until the owner thread has created its window and handed back the handle, so the local
  // promise is still alive when it is set.
  explicit OwnerThread(MessageHandler handler) {
    std::promise<WindowHandle> ready;
    auto handle = ready.get_future();
    thread_ = std::thread([this, &ready, handler = std::move(handler)] {
      MessageLoop loop;
      loop_ = &loop;
      {
        MessageWindow window(handler);
        ready.set_value(window.Handle());
        loop.Run();
      }
      // Cleared once the window is gone, before the loop goes out of scope.
      loop_ = nullptr;
    });
    handle_ = handle.get();
  }
  // Quits the loop so Run returns and the thread can be joined.
  ~OwnerThread() {
    PostQuitToOwner();
    thread_.join();
  }
  WindowHandle Handle() const { return handle_; }
  void PostQuitToOwner() {
    if (MessageLoop* loop = loop_.load()) loop->PostQuit(0);
  }

 private:
  std::thread thread_;
  // Atomic because the owner thread writes it while the test thread reads it.
  std::atomic<MessageLoop*> loop_{nullptr};
  WindowHandle handle_ = 0;
};

TEST(MessageLoop, PostedMessagesArriveInOrderOnTheOwningThread) {
  std::vector<std::uint32_t> seen;
  std::thread::id handlerThread;
  std::promise<void> done;
  {
    OwnerThread owner([&](const Message& m) {
      handlerThread = std::this_thread::get_id();
      seen.push_back(m.msg);
      if (m.msg == 3) done.set_value();
      return std::intptr_t{0};
    });
    // The wParam and lParam values are not checked here; only the order of arrival is.
    for (std::uint32_t msg : {1u, 2u, 3u}) EXPECT_TRUE(PostWindowMessage(owner.Handle(), msg, 10, -20));
    done.get_future().wait();
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
  // The handler ran on the owner thread, not on the thread that posted.
  EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST(MessageLoop, SendWaitsForTheHandlersResult) {
  OwnerThread owner([](const Message& m) {
    std::this_thread::sleep_for(30ms);
    // 40 + 2 = 42 reaches the sender after the 30 ms sleep, well inside the 5 s time-out.
    return static_cast<std::intptr_t>(m.wParam) + m.lParam;
  });
  std::intptr_t result = 0;
  EXPECT_EQ(SendWindowMessage(owner.Handle(), 7, 40, 2, 5000ms, &result), SendResult::Handled);
  EXPECT_EQ(result, 42);
}

TEST(MessageLoop, SendFromTheOwningThreadRunsAtOnce) {
  MessageLoop loop;
  bool inside = false;
  MessageWindow window([&](const Message& m) {
    inside = true;
    return static_cast<std::intptr_t>(m.msg * 2);
  });
  std::intptr_t result = 0;
  // Even a zero time-out succeeds, since the handler runs inside the call.
  EXPECT_EQ(SendWindowMessage(window.Handle(), 21, 0, 0, 0ms, &result), SendResult::Handled);
  EXPECT_TRUE(inside);
  EXPECT_EQ(result, 42);
}

TEST(MessageLoop, SendTimesOutWhileTheHandlerIsStuckAndIsNeverHandledLate) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> stuckCalls{0}, lateCalls{0};
  OwnerThread owner([&](const Message& m) {
    if (m.msg == 1) {
      ++stuckCalls;
      released.wait();  // a handler that does not return within the sender's time-out
    } else if (m.msg == 2) {
      ++lateCalls;
    }
    return std::intptr_t{1};
  });
  std::thread first([&] {
    const auto start = std::chrono::steady_clock::now();
    // The handler blocks until it is released, so the 100 ms send times out; the check below
    // confirms it returned in under 2 s.
    EXPECT_EQ(SendWindowMessage(owner.Handle(), 1, 0, 0, 100ms), SendResult::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  });
  first.join();
  // Queued behind the stuck one: it times out and is withdrawn.
  EXPECT_EQ(SendWindowMessage(owner.Handle(), 2, 0, 0, 50ms), SendResult::TimedOut);
  release.set_value();
  std::intptr_t result = 0;
  // Once released, the loop moves on; message 2 was withdrawn, so it is never handled, and message
  // 3 returns 1.
  EXPECT_EQ(SendWindowMessage(owner.Handle(), 3, 0, 0, 5000ms, &result), SendResult::Handled);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(stuckCalls, 1);
  EXPECT_EQ(lateCalls, 0);
}

TEST(MessageLoop, MessagesToADestroyedWindowAreDropped) {
  MessageLoop loop;
  int handled = 0;
  auto window = std::make_unique<MessageWindow>([&](const Message&) { return std::intptr_t{++handled}; });
  const WindowHandle handle = window->Handle();
  EXPECT_TRUE(PostWindowMessage(handle, 1));
  window.reset();
  loop.ProcessPending();
  // The message posted before the window was destroyed is dropped.
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(IsWindowAlive(handle));
  EXPECT_FALSE(PostWindowMessage(handle, 1));
  EXPECT_EQ(SendWindowMessage(handle, 1, 0, 0, 10ms), SendResult::NoWindow);
}

TEST(MessageLoop, ASenderWaitingOnAWindowThatIsDestroyedIsToldAtOnce) {
  MessageLoop loop;
  auto window = std::make_unique<MessageWindow>([](const Message&) { return std::intptr_t{0}; });
  auto sent = std::async(std::launch::async, [h = window->Handle()] {
    const auto start = std::chrono::steady_clock::now();
    const SendResult result = SendWindowMessage(h, 1, 0, 0, 10s);
    return std::make_pair(result, std::chrono::steady_clock::now() - start);
  });
  while (loop.PendingCount() == 0) std::this_thread::sleep_for(1ms);
  window.reset();  // destroyed with the send still queued
  const auto [result, waited] = sent.get();
  EXPECT_EQ(result, SendResult::NoWindow);
  EXPECT_LT(waited, 5s);
}

TEST(MessageLoop, ProcessPendingHandlesOnlyWhatWasWaiting) {
  MessageLoop loop;
  int handled = 0;
  std::unique_ptr<MessageWindow> window;
  window = std::make_unique<MessageWindow>([&](const Message&) {
    ++handled;
    PostWindowMessage(window->Handle(), 1);  // re-posts itself forever
    return std::intptr_t{0};
  });
  PostWindowMessage(window->Handle(), 1);
  // A message posted during handling waits for the next call, so each call handles exactly one
  // message.
  loop.ProcessPending();
  EXPECT_EQ(handled, 1);
  loop.ProcessPending();
  EXPECT_EQ(handled, 2);
}

TEST(MessageLoop, QuitEndsRunFromAnotherThread) {
  MessageLoop loop;
  std::thread quitter([&] {
    std::this_thread::sleep_for(20ms);
    loop.PostQuit(5);
  });
  EXPECT_EQ(loop.Run(), 5);
  quitter.join();
  // After a quit, ProcessPending returns false until ResetQuit clears the quit.
  EXPECT_FALSE(loop.ProcessPending());
  loop.ResetQuit();
  EXPECT_TRUE(loop.ProcessPending());
}

}  // namespace
}  // namespace quillon
