// A device layer over memory, for the dispatcher and component tests: what the program writes
// is collected (and may be answered by a scripted modem), received bytes, line changes and line
// errors are injected by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <algorithm>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "comm/device_layer.h"
#include "comm/dispatcher.h"

namespace quillon::testing {

// Keeps all state under one mutex, and every change that a waiter might be watching for calls
// notify_all on changed_. The object must be owned by a std::shared_ptr, because Table() calls
// shared_from_this().
class ScriptedDevice : public std::enable_shared_from_this<ScriptedDevice> {
 public:
  // Device names that fail to open, and why.
  std::string MissingName = "missing";
  std::string BusyName = "busy";

  // Starts from NullDeviceLayer and points each entry at this object. Every lambda holds a
  // shared_ptr copy, so the device lives as long as any copy of the table. Calling Table() on an
  // object that no shared_ptr owns throws std::bad_weak_ptr.
  DeviceLayerTable Table() {
    auto self = shared_from_this();
    DeviceLayerTable t = NullDeviceLayer();
    t.Open = [self](const std::string& name) { return self->Open(name); };
    t.Close = [self](DeviceHandle h) { return self->Close(h); };
    // Detaching removes the handle from open_, so a WaitEvent on that handle wakes and returns
    // -103.
    t.Attach = [self](DeviceHandle h, bool attach) {
      std::scoped_lock lock(self->mutex_);
      if (attach) {
        self->open_.insert(h);
      } else {
        self->open_.erase(h);
      }
      self->changed_.notify_all();
    };
    // The queue sizes are ignored; the call succeeds only for a handle that is still open.
    t.SetQueueSizes = [self](DeviceHandle h, int, int) { return self->IsOpen(h); };
    t.GetLine = [self](DeviceHandle, LineSettings& s) {
      std::scoped_lock lock(self->mutex_);
      s = self->line_;
      return 0;
    };
    t.SetLine = [self](DeviceHandle, const LineSettings& s) {
      std::scoped_lock lock(self->mutex_);
      if (self->rejectLine_) return -1;
      self->line_ = s;
      return 0;
    };
    t.Escape = [self](DeviceHandle, int code) {
      std::scoped_lock lock(self->mutex_);
      self->escapes_.push_back(code);
      return 0;
    };
    // Only the input queue is kept, so flushing any other queue does nothing.
    t.Flush = [self](DeviceHandle, int queue) {
      std::scoped_lock lock(self->mutex_);
      if (queue == kFlushInput) self->input_.clear();
      return 0;
    };
    // Accumulated errors are reported once and then cleared: after RaiseErrors(ceOverrun), the
    // first call returns that bit and the next returns 0. OutQueue is always 0 because Write never
    // leaves bytes queued.
    t.GetErrors = [self](DeviceHandle h, CommStatus& status) {
      std::scoped_lock lock(self->mutex_);
      if (!self->open_.count(h)) return static_cast<int>(-103);
      status.Errors = self->errors_;
      status.InQueue = static_cast<int>(self->input_.size());
      status.OutQueue = 0;
      const int bits = static_cast<int>(self->errors_);
      self->errors_ = 0;
      return bits;
    };
    // Takes at most count bytes from the front and never blocks: with 5 bytes queued and count 3
    // it returns 3 and leaves 2, and with nothing queued it returns 0.
    t.Read = [self](DeviceHandle, std::uint8_t* buffer, int count) {
      std::scoped_lock lock(self->mutex_);
      const int n = std::min(count, static_cast<int>(self->input_.size()));
      std::copy_n(self->input_.begin(), n, buffer);
      self->input_.erase(self->input_.begin(), self->input_.begin() + n);
      return n;
    };
    t.Write = [self](DeviceHandle, const std::uint8_t* data, int count, int timeoutMs) {
      return self->Write(data, count, timeoutMs);
    };
    // abort_ stays set until a Write consumes it, so an abort sent while no write is running ends
    // the next write at once.
    t.AbortWrite = [self](DeviceHandle) {
      std::scoped_lock lock(self->mutex_);
      self->abort_ = true;
      self->changed_.notify_all();
    };
    // The delay is taken with the lock released so that other calls can proceed, and std::exchange
    // makes it apply once. A zero mask sets wake_, which makes a pending WaitEvent return
    // kWaitTimeout; a nonzero mask clears wake_.
    t.SetEventMask = [self](DeviceHandle, std::uint32_t mask) {
      std::unique_lock lock(self->mutex_);
      if (mask != 0 && self->maskDelay_.count() > 0) {
        // A driver that takes its time: the first mask is set only after the delay.
        const auto delay = std::exchange(self->maskDelay_, std::chrono::milliseconds(0));
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
      }
      self->mask_ = mask;
      self->wake_ = mask == 0;
      self->changed_.notify_all();
      return 0;
    };
    t.WaitEvent = [self](DeviceHandle h, std::uint32_t& events, int timeoutMs) {
      return self->WaitEvent(h, events, timeoutMs);
    };
    t.ModemLines = [self](DeviceHandle) {
      std::scoped_lock lock(self->mutex_);
      return self->lines_;
    };
    // Always reports 0, whatever mask was set.
    t.GetEventMask = [](DeviceHandle) { return 0; };
    t.OptionsChanged = [self](DeviceHandle, int options) {
      std::scoped_lock lock(self->mutex_);
      self->options_ = options;
    };
    return t;
  }

  // Bytes arriving from the line.
  void Receive(const std::string& bytes) {
    // The evRxChar bit stays pending until a WaitEvent whose mask includes it takes it.
    std::scoped_lock lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    events_ |= evRxChar;
    changed_.notify_all();
  }

  // The modem lines change (msCts, msDsr, msRing, msDcd).
  void SetLines(int lines) {
    std::scoped_lock lock(mutex_);
    // Only lines that differ raise events. With lines_ = msCts, SetLines(msCts | msDsr) gives
    // changed = msDsr and raises only evDsr.
    const int changed = lines ^ lines_;
    if (changed & msCts) events_ |= evCts;
    if (changed & msDsr) events_ |= evDsr;
    if (changed & msDcd) events_ |= evRlsd;
    // When the ring line rises the event is evRing; when it falls the event is evRingTe.
    if (changed & msRing) events_ |= (lines & msRing) ? evRing : evRingTe;
    lines_ = lines;
    changed_.notify_all();
  }

  // A line error (ceOverrun, ceRxParity, ...).
  void RaiseErrors(std::uint32_t bits) {
    std::scoped_lock lock(mutex_);
    errors_ |= bits;
    // Any call that includes ceBreak raises evBreak alone; any other error raises evErr. The error
    // bits add up until GetErrors clears them.
    events_ |= (bits & ceBreak) ? evBreak : evErr;
    changed_.notify_all();
  }

  // While stalled, writes take nothing until the stall ends, the time-out passes or an abort.
  void Stall(bool stalled) {
    std::scoped_lock lock(mutex_);
    stalled_ = stalled;
    changed_.notify_all();
  }

  // A driver whose write ignores the abort: a stalled write waits for the stall to end.
  void IgnoreAbort(bool ignore) {
    std::scoped_lock lock(mutex_);
    ignoreAbort_ = ignore;
  }

  // Waits until a write has begun.
  bool WaitWriting(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    // writes_ counts every Write call ever made, so this also returns true after a write that has
    // already finished.
    return changed_.wait_for(lock, limit, [&] { return writes_ > 0; });
  }

  // The next event mask takes this long to set.
  void DelayEventMask(std::chrono::milliseconds delay) {
    std::scoped_lock lock(mutex_);
    maskDelay_ = delay;
  }

  void RejectLineSettings(bool reject) {
    std::scoped_lock lock(mutex_);
    rejectLine_ = reject;
  }

  // Answers each complete command line (ended by CR) that the program sends.
  void SetModem(std::function<std::string(const std::string& command)> modem) {
    std::scoped_lock lock(mutex_);
    modem_ = std::move(modem);
  }

  std::string Sent() {
    std::scoped_lock lock(mutex_);
    return sent_;
  }

  // Waits until the program has sent at least n bytes.
  bool WaitSent(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
  }

  std::vector<int> Escapes() {
    std::scoped_lock lock(mutex_);
    return escapes_;
  }

  LineSettings Line() {
    std::scoped_lock lock(mutex_);
    return line_;
  }

  int Options() {
    std::scoped_lock lock(mutex_);
    return options_;
  }

  bool IsOpen(DeviceHandle h) {
    std::scoped_lock lock(mutex_);
    return open_.count(h) != 0;
  }

  int OpenCount() {
    std::scoped_lock lock(mutex_);
    return static_cast<int>(open_.size());
  }

 private:
  // The two failing names set the last error and return -1 before any state is touched.
  DeviceHandle Open(const std::string& name) {
    if (name == MissingName) {
      SetDeviceLastError(deNotFound);
      return -1;
    }
    if (name == BusyName) {
      SetDeviceLastError(deInUse);
      return -1;
    }
    std::scoped_lock lock(mutex_);
    // Handles count up from 100 and are never reused, even after Close.
    const DeviceHandle h = nextHandle_++;
    open_.insert(h);
    return h;
  }

  int Close(DeviceHandle h) {
    std::scoped_lock lock(mutex_);
    open_.erase(h);
    // Setting wake_ ends any pending WaitEvent, which then sees the handle missing and returns
    // -103.
    wake_ = true;
    changed_.notify_all();
    return 0;
  }

  int Write(const std::uint8_t* data, int count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    // writes_ is counted and notified before any stall wait, so WaitWriting can see a write that
    // is stuck.
    ++writes_;
    changed_.notify_all();
    if (ignoreAbort_) {
      // This first wait ignores abort_, and clearing abort_ afterwards throws away any abort sent
      // during the stall. The second wait can then take up to another full time-out.
      changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !stalled_; });
      abort_ = false;
    }
    // An abort signalled before the write began ends it too, as the real device's does.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !stalled_ || abort_; });
    // A write that is still stalled, or that was aborted, takes no bytes, clears the abort and
    // returns 0.
    if (stalled_ || abort_) {
      abort_ = false;
      return 0;
    }
    sent_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    // pendingCommand_ keeps the text after the last CR across writes. Writing "AT" and then "Z\rA"
    // sends the command "ATZ" and keeps "A".
    pendingCommand_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    if (modem_) {
      std::size_t end;
      while ((end = pendingCommand_.find('\r')) != std::string::npos) {
        const std::string command = pendingCommand_.substr(0, end);
        pendingCommand_.erase(0, end + 1);
        // modem_ runs with mutex_ held, so it must not call any method of this object that locks.
        // Its answer is queued as received bytes, and an empty answer adds nothing.
        const std::string answer = modem_(command);
        if (!answer.empty()) {
          input_.insert(input_.end(), answer.begin(), answer.end());
          events_ |= evRxChar;
        }
      }
    }
    changed_.notify_all();
    return count;
  }

  // A closed handle is checked first and returns -103. A pending wake_ is consumed and returns
  // kWaitTimeout. Otherwise only the masked bits are reported and cleared: with evRxChar|evCts
  // pending and mask evRxChar, it returns evRxChar and evCts stays pending.
  int WaitEvent(DeviceHandle h, std::uint32_t& events, int timeoutMs) {
    std::unique_lock lock(mutex_);
    events = 0;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return wake_ || !open_.count(h) || (events_ & mask_) != 0; });
    if (!open_.count(h)) return -103;
    if (wake_) {
      wake_ = false;
      return kWaitTimeout;
    }
    events = events_ & mask_;
    events_ &= ~mask_;
    return events ? kWaitEvent : kWaitTimeout;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<DeviceHandle> open_;
  DeviceHandle nextHandle_ = 100;
  std::vector<std::uint8_t> input_;
  std::string sent_;
  std::string pendingCommand_;
  // Event bits raised by the injection methods and by modem answers; only WaitEvent clears them,
  // and only the bits in mask_.
  std::uint32_t events_ = 0;
  std::uint32_t mask_ = 0;
  std::uint32_t errors_ = 0;
  int lines_ = 0;
  int options_ = 0;
  // Set by Close and by a zero event mask to end a pending WaitEvent with no event.
  bool wake_ = false;
  bool stalled_ = false;
  bool abort_ = false;
  bool rejectLine_ = false;
  bool ignoreAbort_ = false;
  int writes_ = 0;
  std::chrono::milliseconds maskDelay_{0};
  LineSettings line_;
  std::vector<int> escapes_;
  std::function<std::string(const std::string&)> modem_;
};

// Waits for a condition, checking it often; true when it held before the limit.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  // The condition is polled every 2 ms and checked before the deadline is tested, so a condition
  // that already holds returns true even with a zero limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quillon::testing
