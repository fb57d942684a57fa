/*
 * Runs serial ports. Each open port gets a record holding a receive ring, an output ring, trigger
 * tables, a handler list and three threads. The comm thread waits on device events and hands each
 * event mask to the dispatch thread. The dispatch thread reads bytes into the receive ring, checks
 * status, data, avail and timer triggers, and delivers each trigger to the handlers with the
 * record's lock released. The output thread drains the output ring to the device. Public calls
 * find the record in a process-wide table and run under the record's mutex through WithPort; a
 * failure noted with Hook reaches the port's error hook after the lock is released. A close asked
 * for during a delivery is left to the dispatch thread through ClosePending.
 */
#include "comm/dispatcher.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "comm/trace_log.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;
using Lock = std::unique_lock<std::mutex>;

// The longest sleep of the dispatch thread when no timer is nearer. It is also the poll interval
// while a handler holds the port busy.
constexpr auto kIdleInterval = 50ms;
// How long StartThread waits for a new thread to mark itself started before the open fails.
constexpr auto kStartWait = 3000ms;
// How long a stopping thread is given; a thread that takes longer is left to end on its own
// (it holds its own reference to the record).
constexpr auto kStopWait = 2000ms;
// The longest single wait of any thread: each wakes at least this often to look at its flags.
constexpr int kWaitSliceMs = 1000;
// Bounds each window message sent by SendTriggerEvent, so one handler window cannot stall delivery
// indefinitely.
constexpr auto kWindowSendTimeout = 1000ms;

// One entry of a port's handler list. A node with a nonzero Window is sent window messages;
// otherwise Proc is called. PassOn false ends a delivery after this node. Deleted marks a node
// removed while a delivery walks the list; the delivery erases it when it ends.
struct HandlerNode {
  WindowHandle Window = 0;
  TriggerProc Proc = nullptr;
  bool PassOn = true;
  bool Deleted = false;
};

// Started is set by the thread itself through MarkStarted, and Exited when its loop ends.
// StartThread and JoinThread wait on these under the record's lock.
struct ThreadState {
  std::thread Thread;
  bool Started = false;
  bool Exited = false;
};

// The ring positions are absolute byte counts since the port opened, so that "full" and "empty"
// and "new bytes since the last announcement" never depend on where the indices happen to meet.
struct PortRecord {
  // Taken from the port table's installed layer when the port opens, so later InstallDeviceLayer
  // calls do not reach this port.
  DeviceLayerTable Device;
  PortErrorHook ErrorHook;

  PortHandle Handle = 0;
  std::string Name;
  // -1 whenever no device is open. CloseDevice sets it, and the threads re-read it on each round
  // before calling the device.
  DeviceHandle Os = -1;
  // The caller handed in an already open device; CloseDevice detaches such a device instead of
  // closing it.
  bool Attached = false;
  // InSize is the driver's input queue size, used for the flow-control limits. OutSize is the
  // output ring's capacity, checked by PutBlock.
  int InSize = 0;
  int OutSize = 0;

  // Error bits gathered by RefreshStatus. They stay set until GetLineError or CheckLineBreak
  // clears them.
  std::uint8_t LineErrors = 0;
  CommStatus LastStatus;
  // The high nibble holds the current modem lines. The low nibble holds change bits that
  // UpdateModemStatus ORs in and that ReadModemStatus's keep mask may clear.
  std::uint8_t ModemStatus = 0;
  // Set by the comm thread on evRingTe; the next ReadModemStatus reports it once and then clears
  // it.
  bool RingTrailingEdge = false;
  // The DTR and RTS states the program last set successfully. ApplySettings forces the matching
  // control field to 0 while a state is off.
  bool DtrState = true;
  bool RtsState = true;
  LineSettings Line;
  int DeviceError = 0;  // the device has gone; nothing more can be written
  DispatchPasses Passes;

  // The event mask the comm thread managed to set on the device.
  std::uint32_t EventMask = kCommEventMask;
  int Options = kOptionMsrShadow;

  std::list<HandlerNode> Handlers;  // newest first
  // At least one node is marked Deleted and waits to be erased.
  bool ListDirty = false;
  // Set for the length of each delivery, and by SetHandlerBusy. While it is set, EventPass and
  // IdlePass skip every trigger check.
  bool InEvent = false;
  // A delivery is walking the handler list. Unlike the in-event flag, which SetHandlerBusy may
  // change under a running delivery, this is the dispatcher's own.
  bool Delivering = false;
  // ClosePort ran during a delivery. The dispatch thread ends the close once the delivery returns.
  bool ClosePending = false;
  bool Closed = false;  // no operation may use the record any more

  // The receive ring, always kReceiveRingSize bytes. ReadIntoRing advances InHead and readers
  // advance InTail. ScanCursor is the next byte DataCheck feeds to the data triggers. LastAvail is
  // the position of the last avail announcement, so that the same position is not announced twice.
  std::vector<std::uint8_t> In;
  std::uint64_t InHead = 0;
  std::uint64_t InTail = 0;
  std::uint64_t ScanCursor = 0;
  std::uint64_t LastAvail = 0;
  // The driver held more bytes than the ring had room for. IdlePass reads the rest once room
  // appears.
  bool Overflow = false;
  // During avail and data deliveries without kOptionReadInEvents, GetChar reads ahead through
  // Consumed and leaves InTail alone. When the delivery ends, InTail moves by MaxConsumed, the
  // most bytes any one handler took.
  bool PeekMode = false;
  int Consumed = 0;
  int MaxConsumed = 0;

  // The output ring. PutBlock advances OutHead and the output thread advances OutTail. Each flush
  // bumps FlushGeneration, so a write still in flight drops its result instead of moving OutTail.
  std::vector<std::uint8_t> Out;
  std::uint64_t OutHead = 0;
  std::uint64_t OutTail = 0;
  std::uint64_t FlushGeneration = 0;
  // Set by every PutBlock and consumed by a firing stOutSent trigger.
  bool OutputSent = false;

  TriggerTables Triggers;
  // Status slots that have fired in the current round. A slot fires at most once per round, even
  // if a handler re-arms it; the flags are cleared when the round ends.
  bool AnyFired = false;
  std::array<bool, kStatusSlots> Fired{};
  // Indexed by handle number and cleared at the start of each delivery. AllocateHandle sets the
  // entry of each handle it gives out during the delivery.
  std::array<bool, kTriggerHandles + 2> Reassigned{};

  // Index 0 is never used; Set/GetUserSlot accept only 1 to kUserSlots.
  std::array<void*, kUserSlots + 1> UserSlots{};

  TraceRing Trace;
  DispatchLog Log;
  // MilliClock at open. LogTime gives milliseconds since then and wraps at 32 bits.
  std::int32_t OpenMs = 0;

  // Guards every field of the record. Each thread releases it around device calls and handler
  // calls.
  std::mutex Mutex;
  std::condition_variable Changed;  // every flag below; waits re-check their own condition
  bool Stop = false;
  bool CommEventPending = false;
  // The dispatch thread is to look at its timers and buffer triggers again: the program's time
  // jumped or changed source, a timer was armed, the output thread wrote, or a busy handler
  // let the port go.
  bool LookAgain = false;
  // PendingMask carries the comm thread's events to the dispatch thread. The dispatch thread sets
  // DispatchDone once the event pass is over, and the comm thread waits for it before it waits on
  // the device again.
  std::uint32_t PendingMask = 0;
  bool DispatchDone = false;
  // OutputRequest asks the output thread to write. OutputAbort and AbortAck are FlushOutput's
  // handshake, which tells the thread to drop its current write.
  bool OutputRequest = false;
  bool OutputAbort = false;
  bool AbortAck = false;
  bool Flushing = false;  // the output thread leaves the ring alone until the flush is done
  ThreadState CommThread;
  ThreadState DispatchThread;
  ThreadState OutputThread;

  // The positions are absolute, so the difference is the fill level whatever the wrap. For
  // example, InHead 5000 and InTail 4990 give 10 on a ring of any size.
  int InUsed() const { return static_cast<int>(InHead - InTail); }
  int OutUsed() const { return static_cast<int>(OutHead - OutTail); }
  std::uint32_t LogTime() const { return static_cast<std::uint32_t>(MilliClock() - OpenMs); }
};

// ---------------------------------------------------------------------------------------------
// The port table and the installed device layer.

struct PortTable {
  // Records is indexed by port handle from 1 to kMaxPorts; slot 0 is unused. InUse reserves a slot
  // before its record is published, so OpenPort can do slow device work without holding the table
  // lock.
  std::mutex Mutex;
  std::array<std::shared_ptr<PortRecord>, kMaxPorts + 1> Records;
  std::array<bool, kMaxPorts + 1> InUse{};
  // The layer each newly opened port takes for its own Device.
  DeviceLayerTable Installed = NullDeviceLayer();
};

// Never destroyed: a port's threads may still be finishing a close while the process exits,
// and a table torn down under them would release their records a second time.
PortTable& Ports() {
  static auto* table = new PortTable;
  return *table;
}

// Gives a shared reference, so the record outlives the table lock and a concurrent close. It gives
// null for a handle out of range or a free slot.
std::shared_ptr<PortRecord> FindRecord(PortHandle port) {
  if (port < 1 || port > kMaxPorts) return nullptr;
  auto& table = Ports();
  std::scoped_lock lock(table.Mutex);
  return table.Records[static_cast<std::size_t>(port)];
}

// Drops only the table's reference. Threads and callers holding their own reference keep the
// record alive, and the handle may be reused by the next OpenPort.
void FreeSlot(PortHandle port) {
  auto& table = Ports();
  std::scoped_lock lock(table.Mutex);
  table.Records[static_cast<std::size_t>(port)].reset();
  table.InUse[static_cast<std::size_t>(port)] = false;
}

// An operation's failure that the port's error hook is to see. The hook runs only after the
// port's lock is released (it may well call the port again), so Hook() merely notes the code
// for the WithPort() of the calling thread.
thread_local bool t_hookPending = false;

// Returns the code unchanged, so a failure can be written as return Hook(rec, code).
int Hook(PortRecord&, int code) {
  t_hookPending = true;
  return code;
}

// Runs an operation under the record's lock; a port that is not open gives -1001. A failure
// passed through Hook() goes to the error hook once the lock is let go.
template <typename F>
int WithPort(PortHandle port, F work) {
  // The shared reference keeps the record alive for the whole call, even if the port closes
  // meanwhile.
  auto rec = FindRecord(port);
  if (!rec) return ecBadHandle;
  Lock lock(rec->Mutex);
  // Closed is set by ClosePort under this same lock, so a call after a close, or one blocked while
  // the close ran, gets ecBadHandle here.
  if (rec->Closed) return ecBadHandle;
  // Cleared before the work runs, so only a Hook() made by this call's work counts.
  t_hookPending = false;
  const int result = work(*rec, lock);
  // With no failure noted, or no hook installed, the work's result is returned as it is.
  if (!std::exchange(t_hookPending, false) || !rec->ErrorHook) return result;
  const PortErrorHook hook = rec->ErrorHook;
  const PortHandle handle = rec->Handle;
  lock.unlock();
  // The hook's own return value becomes the call's result. The record lock is no longer held, so
  // the hook may call into the port again.
  return hook(result, handle);
}

// ---------------------------------------------------------------------------------------------
// Line state.

void RefreshStatus(PortRecord& rec) {
  CommStatus status;
  // Only the listed error bits are ORed into LineErrors, and they stay there until read. The
  // reported output queue is replaced by the bytes still waiting in the output ring.
  const int bits = rec.Device.GetErrors(rec.Os, status);
  if (bits > 0) rec.LineErrors |= static_cast<std::uint8_t>(bits & (ceRxOver | ceOverrun | ceRxParity | ceFrame | ceBreak));
  status.OutQueue = rec.OutUsed();
  rec.LastStatus = status;
}

// Merges the stored low-nibble change bits with the device's current lines in the high nibble; a
// negative device result counts as no lines. keepMask picks which bits stay stored: 0xFF keeps
// all, and 0xF0 drops the change bits. The value returned is the full merged value, whatever the
// mask.
std::uint8_t ReadModemStatus(PortRecord& rec, std::uint8_t keepMask) {
  const int lines = rec.Os >= 0 ? rec.Device.ModemLines(rec.Os) : 0;
  std::uint8_t value = static_cast<std::uint8_t>((rec.ModemStatus & 0x0F) | (std::max(lines, 0) & 0xF0));
  if (rec.RingTrailingEdge) {
    rec.RingTrailingEdge = false;
    value |= 0x04;
  }
  rec.ModemStatus = value & keepMask;
  return value;
}

void UpdateModemStatus(PortRecord& rec) {
  const std::uint8_t old = rec.ModemStatus;
  const std::uint8_t now = ReadModemStatus(rec, 0xFF);
  // A line that changed sets its change bit, shifted down by four bits, and change bits pile up
  // until read. Example: old 0x10 and now 0x30 give (0x20) >> 4, which is 0x02.
  rec.ModemStatus |= static_cast<std::uint8_t>(((old ^ now) & 0xF0) >> 4);
}

int ApplySettings(PortRecord& rec, LineSettings settings) {
  if (!rec.DtrState) settings.DtrControl = 0;
  if (!rec.RtsState) settings.RtsControl = 0;
  // Line caches the settings only once the device accepts them; a refusal leaves the cached
  // settings as they were.
  if (rec.Device.SetLine(rec.Os, settings) != 0) return ecNotSupported;
  rec.Line = settings;
  return 0;
}

LineSettings CurrentSettings(PortRecord& rec) {
  // Starts from the cached settings, so fields the device does not fill keep their cached values.
  LineSettings settings = rec.Line;
  rec.Device.GetLine(rec.Os, settings);
  return settings;
}

// A kKeep value leaves its field as it is.
int SetLineLocked(PortRecord& rec, std::int32_t baud, int parity, int dataBits, int stopBits) {
  LineSettings settings = CurrentSettings(rec);
  if (baud != kKeepBaud) settings.Baud = baud;
  if (parity != kKeepParity) settings.Parity = static_cast<std::uint8_t>(parity);
  if (dataBits != kKeepDataBits) settings.ByteSize = static_cast<std::uint8_t>(dataBits);
  if (stopBits != kKeepStopBits) {
    // A stop-bit count of 0 or 1 stores 0; every other value stores 2.
    const int bits = stopBits == 0 ? 1 : std::min(stopBits, 2);
    settings.StopBits = bits == 1 ? 0 : 2;
  }
  // Five data bits with a stored 2 are changed to a stored 1.
  if (settings.ByteSize == 5 && settings.StopBits == 2) settings.StopBits = 1;
  return ApplySettings(rec, settings);
}

// ---------------------------------------------------------------------------------------------
// The output side.

// Stops the output thread's current write and empties the output ring and the driver's queue.
int FlushOutput(PortRecord& rec, Lock& lock) {
  // Set first, so WritePending's loop and the output thread's wait both leave the ring alone until
  // the flush ends.
  rec.Flushing = true;
  if (rec.OutputThread.Started && !rec.OutputThread.Exited) {
    rec.OutputAbort = true;
    rec.AbortAck = false;
    rec.Changed.notify_all();
    if (rec.Os >= 0) rec.Device.AbortWrite(rec.Os);
    // Waits at most kStopWait for the output thread to acknowledge. A device that ignores
    // AbortWrite leaves its write running, and the generation bump below makes that write's result
    // be dropped.
    rec.Changed.wait_for(lock, kStopWait, [&] { return rec.AbortAck || rec.OutputThread.Exited; });
  }
  ++rec.FlushGeneration;
  rec.OutTail = rec.OutHead;
  rec.Flushing = false;
  rec.Changed.notify_all();
  return rec.Os >= 0 ? rec.Device.Flush(rec.Os, kFlushOutput) : 0;
}

// Called on the output thread with the lock held. The lock is released for each device write.
void WritePending(PortRecord& rec, Lock& lock) {
  while (rec.OutUsed() > 0 && !rec.Stop && !rec.OutputAbort && !rec.Flushing) {
    const std::uint64_t generation = rec.FlushGeneration;
    const std::size_t size = rec.Out.size();
    const std::size_t start = rec.OutTail % size;
    // Each write sends only the contiguous part up to the ring's end, so a wrapped ring takes two
    // writes. Example: size 100, tail 190 and head 230 give start 90 and a chunk of 10; the next
    // round sends 30 from index 0.
    const int chunk = static_cast<int>(std::min<std::uint64_t>(rec.OutHead - rec.OutTail, size - start));
    const std::uint8_t* bytes = rec.Out.data() + start;
    const DeviceHandle os = rec.Os;
    lock.unlock();
    // The bytes of the chunk are not touched by writers while we send them: PutBlock only fills
    // the free part of the ring.
    const int written = os >= 0 ? rec.Device.Write(os, bytes, chunk, kOutputTimeoutMs) : ecNotOpen;
    lock.lock();
    // A flush ran during the write; it has already emptied the ring, so the count written must not
    // move OutTail.
    if (generation != rec.FlushGeneration) continue;
    // Wakes the dispatch thread so stOutFree and stOutUsed triggers see the new fill level.
    rec.LookAgain = true;
    rec.Changed.notify_all();
    if (written < 0) {
      // The device is gone: what is queued can never leave, and PutBlock says so from now on.
      if (rec.DeviceError == 0) rec.DeviceError = written;
      rec.OutTail = rec.OutHead;
      break;
    }
    // A partial write moves OutTail only by what was sent, and the rest goes out on the next
    // round.
    rec.OutTail += static_cast<std::uint64_t>(written);
  }
}

// ---------------------------------------------------------------------------------------------
// The receive side.

void ReadIntoRing(PortRecord& rec) {
  if (rec.Os < 0) return;
  if (rec.InUsed() >= kReceiveRingSize) {
    rec.Overflow = true;  // whatever arrived waits with the driver until there is room
    return;
  }
  RefreshStatus(rec);
  // Reads no more than the driver reports queued, cut down to the ring's free room.
  int wanted = rec.LastStatus.InQueue;
  if (wanted <= 0) return;
  const int room = kReceiveRingSize - rec.InUsed();
  rec.Overflow = room < wanted;
  wanted = std::min(wanted, room);
  int got = 0;
  while (got < wanted) {
    const std::size_t at = (rec.InHead) % kReceiveRingSize;
    // Splits the read at the ring's end. A short read ends the loop, since the driver has nothing
    // more to give now.
    const int part = std::min(wanted - got, static_cast<int>(kReceiveRingSize - at));
    const int n = rec.Device.Read(rec.Os, rec.In.data() + at, part);
    if (n <= 0) break;
    rec.Log.Add(ltDispatch, lsReadCom, rec.LogTime(), static_cast<std::uint16_t>(n), rec.In.data() + at,
                static_cast<std::uint16_t>(n));
    rec.InHead += static_cast<std::uint64_t>(n);
    got += n;
    if (n < part) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Event delivery.

int SendTriggerEvent(PortRecord& rec, Lock& lock, std::uint32_t msg, int handle, int data) {
  rec.InEvent = true;
  rec.Delivering = true;
  // Peek mode applies only to avail and data messages, and only while kOptionReadInEvents is off.
  rec.PeekMode = (msg == MsgTriggerAvail || msg == MsgTriggerData) && !(rec.Options & kOptionReadInEvents);
  rec.MaxConsumed = 0;
  rec.Reassigned.fill(false);
  int result = 1;
  // The port handle goes in the high 16 bits and the data in the low 16. Example: handle 3 and
  // data 10 give 0x0003000A.
  const std::int32_t lParam = static_cast<std::int32_t>((static_cast<std::uint32_t>(rec.Handle) << 16) |
                                                        (static_cast<std::uint32_t>(data) & 0xFFFF));
  for (auto it = rec.Handlers.begin(); it != rec.Handlers.end();) {
    // Each handler starts reading from the same point, so every handler in peek mode sees the same
    // bytes.
    rec.Consumed = 0;
    const HandlerNode node = *it;
    if (!node.Deleted) {
      lock.unlock();
      if (node.Window != 0) {
        SendWindowMessage(node.Window, msg, static_cast<std::uintptr_t>(handle), lParam, kWindowSendTimeout);
      } else if (node.Proc) {
        node.Proc(node.Window, static_cast<std::uint16_t>(msg), static_cast<std::uint16_t>(handle), lParam);
      }
      lock.lock();
    }
    // Returns with InEvent and Delivering still set. The dispatch thread goes on to finish the
    // close.
    if (rec.ClosePending) return 0;
    rec.MaxConsumed = std::max(rec.MaxConsumed, rec.Consumed);
    if (!node.PassOn) break;
    // For any message but avail, a handle given out anew during this delivery stops it from
    // passing on to older handlers.
    if (msg != MsgTriggerAvail && handle >= 0 && handle < static_cast<int>(rec.Reassigned.size()) &&
        rec.Reassigned[static_cast<std::size_t>(handle)]) {
      break;
    }
    ++it;
  }
  // Nodes removed during the walk are erased only now, after the iterator is done with the list.
  if (rec.ListDirty) rec.Handlers.remove_if([](const HandlerNode& node) { return node.Deleted; });
  if (rec.PeekMode) {
    rec.InTail += static_cast<std::uint64_t>(rec.MaxConsumed);
    // An avail delivery whose handlers took fewer bytes than announced returns 0, which ends
    // DataLoop's repetition.
    if (msg == MsgTriggerAvail && rec.MaxConsumed != handle) result = 0;
  }
  rec.PeekMode = false;
  rec.ListDirty = false;
  rec.InEvent = false;
  rec.Delivering = false;
  rec.Consumed = 0;
  return result;
}

// Fired means a trigger fired and was delivered; Result is what SendTriggerEvent returned.
struct CheckResult {
  bool Fired = false;
  int Result = 0;
};

// Delivers at most one status trigger per call: the first slot that is armed, has not fired this
// round, and whose condition holds. The slot is disarmed before delivery, so it fires again only
// once re-armed.
CheckResult StatusCheck(PortRecord& rec, Lock& lock) {
  for (int i = 0; i < kStatusSlots; ++i) {
    auto& slot = rec.Triggers.Status[static_cast<std::size_t>(i)];
    if (!slot.Armed || rec.Fired[static_cast<std::size_t>(i)]) continue;
    bool fires = false;
    int data = 0;
    switch (slot.Subtype) {
      case stModem:
        // The low byte holds the masked line state taken at arm time and the high byte holds the
        // mask. The slot fires when any masked line differs. Example: arming with mask 0x10 while
        // ModemStatus is 0x30 stores 0x1010; ModemStatus 0x20 later gives (0x10 ^ 0x20) & 0x10,
        // which fires.
        fires = (((slot.Value & 0xFF) ^ rec.ModemStatus) & (slot.Value >> 8)) != 0;
        break;
      case stLine:
        fires = (rec.LineErrors & slot.Value) != 0;
        // After firing, Value holds every error bit seen, not only the ones asked for.
        if (fires) slot.Value = rec.LineErrors;
        break;
      case stOutFree: {
        RefreshStatus(rec);
        const int free = rec.OutSize - rec.OutUsed();
        // Fires once the free room reaches the threshold; the room is passed as data.
        fires = free >= slot.Value;
        data = free;
        break;
      }
      case stOutUsed: {
        RefreshStatus(rec);
        const int used = rec.OutUsed();
        // Fires once the used count falls to the threshold or below; the used count is passed as
        // data.
        fires = used <= slot.Value;
        data = used;
        break;
      }
      case stOutSent:
        fires = rec.OutputSent;
        if (fires) rec.OutputSent = false;
        break;
      default: break;
    }
    if (!fires) continue;
    slot.Armed = false;
    rec.AnyFired = true;
    rec.Fired[static_cast<std::size_t>(i)] = true;
    rec.Log.Add(ltTrigger, lsStatus, rec.LogTime(), slot.Handle);
    return {true, SendTriggerEvent(rec, lock, MsgTriggerStatus, slot.Handle, data)};
  }
  return {};
}

// Delivers at most one timer per call and disarms it first.
CheckResult TimerCheck(PortRecord& rec, Lock& lock) {
  const std::int64_t now = ClockMs();
  for (auto& slot : rec.Triggers.Timers) {
    // Strictly after: a start read in whole milliseconds may lie up to one before the real one.
    if (!slot.Armed || now <= slot.DueMs) continue;
    slot.Armed = false;
    rec.Log.Add(ltTrigger, lsTimer, rec.LogTime(), slot.Handle);
    return {true, SendTriggerEvent(rec, lock, MsgTriggerTimer, slot.Handle, 0)};
  }
  return {};
}

void StatusLoop(PortRecord& rec, Lock& lock) {
  // Repeats until no status trigger fires. The Fired flags keep each slot to one firing, so the
  // loop ends.
  while (!rec.ClosePending && StatusCheck(rec, lock).Fired) {
  }
  rec.Fired.fill(false);
  rec.AnyFired = false;
}

// The byte count travels as the message's handle argument; the data field is 0.
int DeliverAvail(PortRecord& rec, Lock& lock, int count) {
  rec.Log.Add(ltTrigger, lsAvail, rec.LogTime(), static_cast<std::uint16_t>(count));
  return SendTriggerEvent(rec, lock, MsgTriggerAvail, count, 0);
}

// Feeds scanned bytes to every data trigger not yet matched until at least one matches. A matched
// trigger stays matched and is not fed until delivered. Returns the last delivery's result;
// DataLoop repeats while that is 1.
int DataCheck(PortRecord& rec, Lock& lock) {
  auto& triggers = rec.Triggers;
  // Bytes already taken by a reader that held the port busy are not scanned.
  rec.ScanCursor = std::max(rec.ScanCursor, rec.InTail);
  bool anyMatched = false;
  int longest = 0;
  std::uint64_t matchAt = 0;
  while (rec.ScanCursor < rec.InHead) {
    const std::uint8_t c = rec.In[rec.ScanCursor % kReceiveRingSize];
    for (auto& slot : triggers.Data) {
      if (slot.Length == 0 || slot.Matched) continue;
      if (FeedDataTrigger(slot, c)) slot.Matched = true;
    }
    for (auto& slot : triggers.Data) {
      if (slot.Length != 0 && slot.Matched) {
        anyMatched = true;
        longest = std::max(longest, static_cast<int>(slot.Length));
      }
    }
    if (anyMatched) {
      matchAt = rec.ScanCursor;
      break;
    }
    ++rec.ScanCursor;
  }
  if (anyMatched) {
    // The match starts at the earliest start among the matched triggers, which is the start of the
    // longest one. Bytes before that start may first go out as an avail event.
    const std::uint64_t start = matchAt + 1 - static_cast<std::uint64_t>(longest);
    const int before = static_cast<int>(start > rec.InTail ? start - rec.InTail : 0);
    // The avail goes first and the cursor stays on the match, so the next call delivers the match.
    // Example: InTail 100, match at 109 and longest 4 give start 106 and 6 bytes before it; with
    // AvailLength 5 an avail of 6 goes out first.
    if (triggers.AvailLength != 0 && rec.LastAvail != matchAt && before >= triggers.AvailLength) {
      rec.ScanCursor = matchAt;
      rec.LastAvail = matchAt;
      return DeliverAvail(rec, lock, before);
    }
    int result = 0;
    for (auto& slot : triggers.Data) {
      if (slot.Length == 0 || !slot.Matched) continue;
      rec.Log.Add(ltTrigger, lsData, rec.LogTime(), slot.Handle);
      slot.Matched = false;
      result = SendTriggerEvent(rec, lock, MsgTriggerData, slot.Handle, slot.Length);
      if (rec.ClosePending) return 0;
    }
    // Scanning resumes after the matched byte.
    rec.ScanCursor = matchAt + 1;
    return result;
  }
  // In peek mode, bytes a handler has already read do not count.
  const int used = rec.InUsed() - (rec.PeekMode ? rec.Consumed : 0);
  // Announces only once per cursor position, so an unread buffer is not announced again until new
  // bytes are scanned.
  if (triggers.AvailLength != 0 && rec.ScanCursor != rec.LastAvail && used >= triggers.AvailLength) {
    rec.LastAvail = rec.ScanCursor;
    return DeliverAvail(rec, lock, used);
  }
  return 0;
}

void DataLoop(PortRecord& rec, Lock& lock) {
  while (!rec.ClosePending && DataCheck(rec, lock) == 1) {
  }
}

// Handles modem changes, then line errors (any event value in the low byte at or above evBreak),
// then received bytes. Each check is skipped while InEvent is set, and IdlePass catches up later.
void EventPass(PortRecord& rec, Lock& lock, std::uint32_t mask) {
  if (mask & (evCts | evDsr | evRlsd | evRing | evRingTe)) {
    UpdateModemStatus(rec);
    if (!rec.InEvent) StatusLoop(rec, lock);
  }
  if (!rec.ClosePending && (mask & 0xFF) >= evBreak) {
    RefreshStatus(rec);
    if (!rec.InEvent) StatusLoop(rec, lock);
  }
  if (!rec.ClosePending && (mask & evRxChar)) {
    ReadIntoRing(rec);
    if (!rec.InEvent) DataLoop(rec, lock);
  }
}

// The real time the dispatch thread may sleep before the next timer is due.
std::chrono::nanoseconds TimeToNextTimer(const PortRecord& rec) {
  // A busy handler holds every trigger back; letting the port go wakes the thread.
  if (rec.InEvent) return kIdleInterval;
  std::int64_t earliest = 0;
  bool any = false;
  for (const auto& slot : rec.Triggers.Timers) {
    if (!slot.Armed) continue;
    earliest = any ? std::min(earliest, slot.DueMs) : slot.DueMs;
    any = true;
  }
  if (!any) return kIdleInterval;
  // The +1 matches TimerCheck, which fires strictly after DueMs. Example: due 1000 and now 990
  // give 11 ms of program time; the current time source turns that into real time, capped at
  // kIdleInterval.
  const std::int64_t ahead = earliest + 1 - ClockMs();
  if (ahead <= 0) return std::chrono::nanoseconds::zero();
  return std::min<std::chrono::nanoseconds>(CurrentTimeSource()->RealWaitFor(ahead), kIdleInterval);
}

// Timers, buffer and line triggers, and bytes left with the driver: looked at after every
// pass, so that a port whose events never pause still has its timers fire on time.
void IdlePass(PortRecord& rec, Lock& lock) {
  // Does nothing while a close is pending or a handler holds the port; the next pass retries.
  if (rec.ClosePending || rec.InEvent) return;
  // Bytes left with the driver because the ring was full are taken as soon as there is room;
  // the driver will not announce them again.
  if (rec.Overflow && rec.InUsed() < kReceiveRingSize) {
    ReadIntoRing(rec);
    DataLoop(rec, lock);
    if (rec.ClosePending || rec.InEvent) return;
  }
  bool anything = false;
  // Each round checks status triggers before timers. It stops once nothing fires or a delivery
  // returns something other than 1.
  for (;;) {
    CheckResult check = StatusCheck(rec, lock);
    if (!check.Fired) check = TimerCheck(rec, lock);
    if (!check.Fired) break;
    anything = true;
    if (check.Result != 1 || rec.ClosePending) break;
  }
  // Ends the status round only if something fired in it.
  if (anything) {
    rec.Fired.fill(false);
    rec.AnyFired = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Threads.

void MarkStarted(PortRecord& rec, ThreadState& state) {
  // The lock makes the flag and the notify visible to the wait predicates of StartThread and
  // JoinThread.
  std::scoped_lock lock(rec.Mutex);
  state.Started = true;
  rec.Changed.notify_all();
}

void MarkExited(PortRecord& rec, ThreadState& state) {
  std::scoped_lock lock(rec.Mutex);
  state.Exited = true;
  rec.Changed.notify_all();
}

// Owns one shared reference to the record until it returns.
void CommEventThread(std::shared_ptr<PortRecord> rec) {
  DeviceHandle os;
  {
    std::scoped_lock lock(rec->Mutex);
    os = rec->Os;
  }
  // The device is asked without the port's lock, as every slow call of this thread is.
  std::uint32_t mask = kCommEventMask;
  // The mask is set without the lock; only the mask actually set is stored in EventMask.
  if (rec->Device.SetEventMask(os, mask) != 0) {
    mask = kCommEventMask & ~evRingTe;  // a driver without the ring trailing edge event
    rec->Device.SetEventMask(os, mask);
  }
  {
    std::scoped_lock lock(rec->Mutex);
    rec->EventMask = mask;
  }
  MarkStarted(*rec, rec->CommThread);
  Lock lock(rec->Mutex);
  while (!rec->Stop) {
    // Os is re-read each round because CloseDevice sets it to -1 under the lock.
    const DeviceHandle os = rec->Os;
    lock.unlock();
    std::uint32_t events = 0;
    const int result = os >= 0 ? rec->Device.WaitEvent(os, events, kWaitSliceMs) : ecNotOpen;
    lock.lock();
    if (rec->Stop) break;
    if (result < 0) {
      // The device is gone (or closed under us): waiting on it again would only spin.
      if (rec->DeviceError == 0 && rec->Os >= 0) rec->DeviceError = result;
      // After a failure, the thread only wakes for Stop, at most once per slice.
      rec->Changed.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs), [&] { return rec->Stop; });
      continue;
    }
    // A timeout or an empty mask just loops back to check Stop.
    if (result != kWaitEvent || events == 0) continue;
    if (events & evRingTe) rec->RingTrailingEdge = true;
    rec->PendingMask = events;
    rec->CommEventPending = true;
    rec->DispatchDone = false;
    rec->Changed.notify_all();
    while (!rec->DispatchDone && !rec->Stop) rec->Changed.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
  }
  lock.unlock();
  MarkExited(*rec, rec->CommThread);
}

void StopThreads(PortRecord& rec, Lock& lock);
void FinishClose(std::shared_ptr<PortRecord> rec, Lock& lock);

// Wakes a dispatch thread when the program's time jumps or changes source.
class ClockWakerGuard {
 public:
  // Holds the record only weakly, so a registered waker does not keep a closed port's record
  // alive. The destructor unregisters it when the dispatch thread ends.
  explicit ClockWakerGuard(const std::shared_ptr<PortRecord>& rec)
      : id_(AddClockWaker([weak = std::weak_ptr<PortRecord>(rec)] {
          if (auto r = weak.lock()) {
            std::scoped_lock lock(r->Mutex);
            r->LookAgain = true;
            r->Changed.notify_all();
          }
        })) {}
  ~ClockWakerGuard() { RemoveClockWaker(id_); }
  ClockWakerGuard(const ClockWakerGuard&) = delete;
  ClockWakerGuard& operator=(const ClockWakerGuard&) = delete;

 private:
  int id_;
};

// Waits for a comm event, a wake-up or the next timer. Each wake-up runs an event pass followed by
// an idle pass, or an idle pass alone. Stop takes priority over a pending close.
void DispatchThread(std::shared_ptr<PortRecord> rec) {
  MarkStarted(*rec, rec->DispatchThread);
  const ClockWakerGuard waker(rec);
  Lock lock(rec->Mutex);
  for (;;) {
    rec->Changed.wait_for(lock, TimeToNextTimer(*rec), [&] {
      return rec->Stop || rec->ClosePending || rec->CommEventPending || rec->LookAgain;
    });
    if (rec->Stop) break;
    if (rec->ClosePending) {
      FinishClose(rec, lock);
      return;
    }
    // Cleared before the pass, so a wake-up raised during the pass is kept for the next round.
    rec->LookAgain = false;
    if (rec->CommEventPending) {
      rec->CommEventPending = false;
      EventPass(*rec, lock, rec->PendingMask);
      ++rec->Passes.Events;
      // Released before the idle pass, so the comm thread can wait on the device while timers and
      // status are checked.
      rec->DispatchDone = true;
      rec->Changed.notify_all();
      IdlePass(*rec, lock);
    } else {
      IdlePass(*rec, lock);
      ++rec->Passes.Idle;
    }
    // A handler closed the port during this pass. The close runs here, after the delivery has
    // returned.
    if (rec->ClosePending && !rec->Stop) {
      FinishClose(rec, lock);
      return;
    }
  }
  // Set directly rather than through MarkExited, since the lock is already held.
  rec->DispatchThread.Exited = true;
  rec->Changed.notify_all();
}

// The abort takes priority over everything: it is acknowledged and the thread goes back to
// waiting, leaving the ring to FlushOutput.
void OutputThread(std::shared_ptr<PortRecord> rec) {
  MarkStarted(*rec, rec->OutputThread);
  Lock lock(rec->Mutex);
  for (;;) {
    rec->Changed.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs),
                          [&] { return rec->Stop || (rec->OutputRequest && !rec->Flushing) || rec->OutputAbort; });
    if (rec->OutputAbort) {
      rec->OutputAbort = false;
      rec->AbortAck = true;
      rec->Changed.notify_all();
      continue;
    }
    if (rec->Stop) break;
    if (rec->OutputRequest && !rec->Flushing) {
      // Cleared before writing, so a PutBlock during the write raises it again. WritePending's own
      // loop also takes bytes added meanwhile.
      rec->OutputRequest = false;
      WritePending(*rec, lock);
    }
  }
  rec->OutputThread.Exited = true;
  rec->Changed.notify_all();
}

// Waits for one thread to end; one that does not end in time is left to finish on its own.
void JoinThread(PortRecord& rec, Lock& lock, ThreadState& state) {
  if (!state.Thread.joinable()) return;
  // FinishClose runs on the dispatch thread, and a thread cannot join itself, so it is detached.
  if (state.Thread.get_id() == std::this_thread::get_id()) {
    state.Thread.detach();
    return;
  }
  // A thread that never marked itself started counts as ended.
  const bool ended = rec.Changed.wait_for(lock, kStopWait, [&] { return state.Exited || !state.Started; });
  // The lock is released for the join because an ending thread may still need it, for example in
  // MarkExited.
  lock.unlock();
  if (ended) {
    state.Thread.join();
  } else {
    state.Thread.detach();
  }
  lock.lock();
}

// Every thread is stopped before its reference is dropped. The output thread goes first, then the
// device's event mask is cleared, then the comm thread and the dispatch thread are joined.
void StopThreads(PortRecord& rec, Lock& lock) {
  rec.Stop = true;
  rec.Changed.notify_all();
  JoinThread(rec, lock, rec.OutputThread);
  if (rec.Os >= 0) rec.Device.SetEventMask(rec.Os, 0);
  JoinThread(rec, lock, rec.CommThread);
  JoinThread(rec, lock, rec.DispatchThread);
}

// The rings are not freed here: a thread that did not end in time (a device whose write ignores
// the abort) may still be sending from the output ring. Each thread holds its own reference to
// the record, so the rings go with the record when the last of them lets go.
void ReleaseRecord(PortRecord& rec) {
  rec.Handlers.clear();
  rec.Trace.Stop();
  rec.Log.Stop();
}

// The close of a record whose handler asked for it during a delivery, on the dispatch thread.
void FinishClose(std::shared_ptr<PortRecord> rec, Lock& lock) {
  StopThreads(*rec, lock);
  ReleaseRecord(*rec);
  // FreeSlot takes the table lock, so it is called only after the record lock is released.
  const PortHandle handle = rec->Handle;
  lock.unlock();
  FreeSlot(handle);
}

// Queued output is dropped, not sent: FlushOutput empties the ring before the device is detached
// or closed. Always returns 0.
int CloseDevice(PortRecord& rec, Lock& lock) {
  if (rec.Os < 0) return 0;
  FlushOutput(rec, lock);
  if (rec.Attached) {
    rec.Device.Attach(rec.Os, false);
  } else {
    rec.Device.Close(rec.Os);
  }
  rec.Os = -1;
  return 0;
}

// 0 when the thread runs, or -1006 when it could not be made or did not start in time.
int StartThread(PortRecord& rec, ThreadState& state, void (*body)(std::shared_ptr<PortRecord>),
                const std::shared_ptr<PortRecord>& self) {
  // The lock is taken before the thread exists, and the predicate wait also sees a start made
  // before the wait begins.
  Lock lock(rec.Mutex);
  try {
    state.Thread = std::thread(body, self);
  } catch (const std::system_error&) {
    // std::thread throws std::system_error when no thread can be created.
    return ecInternal;
  }
  // On a timeout the thread object stays joinable, and the close that follows joins or detaches
  // it.
  return rec.Changed.wait_for(lock, kStartWait, [&] { return state.Started; }) ? 0 : ecInternal;
}

template <typename F>
int WithTrigger(PortRecord& rec, TriggerHandle trigger, std::uint8_t kind, F work) {
  if (trigger < 2 || trigger > kTriggerHandles + 1) return Hook(rec, ecBadTriggerHandle);
  const auto& entry = rec.Triggers.Handles[static_cast<std::size_t>(trigger - 2)];
  if (entry.Kind != kind) return Hook(rec, ecBadTriggerHandle);
  return work(entry.Slot);
}

// Takes the first free entry and returns its index + 2 as the handle, or -1 when every entry is
// taken. The handle is marked reassigned for any delivery now running.
int AllocateHandle(PortRecord& rec, std::uint8_t kind, std::uint8_t slot) {
  auto& handles = rec.Triggers.Handles;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (handles[i].Kind == 0) {
      handles[i] = TriggerHandleEntry{kind, slot};
      const int handle = static_cast<int>(i) + 2;
      rec.Reassigned[static_cast<std::size_t>(handle)] = true;
      return handle;
    }
  }
  return -1;
}

bool HasFreeHandle(const PortRecord& rec) {
  return std::any_of(rec.Triggers.Handles.begin(), rec.Triggers.Handles.end(),
                     [](const TriggerHandleEntry& e) { return e.Kind == 0; });
}

int FlowRangeCheck(const PortRecord& rec, int full, int resume) {
  // Requires 0 <= resume <= full <= InSize.
  return (resume <= full && full <= rec.InSize && resume >= 0) ? 0 : ecBadArgument;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

bool FeedDataTrigger(DataTriggerSlot& slot, std::uint8_t byte) {
  const int length = slot.Length;
  if (length == 0) return false;
  char c = static_cast<char>(byte);
  // With IgnoreCase both sides are upper case; AddDataTrigger stored the text in upper case.
  if (slot.IgnoreCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto& text = slot.Text;
  auto& counters = slot.State;
  bool started = false;
  bool proceed = true;
  for (int i = 0; i < length; ++i) {
    if (proceed) {
      const int m = counters[static_cast<std::size_t>(i)];
      if (text[static_cast<std::size_t>(m)] == c) {
        if (m == length - 1) {
          counters.fill(0);
          return true;
        }
        counters[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(m + 1);
      } else if (text[0] == c) {
        counters[static_cast<std::size_t>(i)] = 1;
        started = true;
      } else {
        counters[static_cast<std::size_t>(i)] = 0;
      }
      if (counters[static_cast<std::size_t>(i)] == 1) started = true;
    }
    if (i == length - 1) break;
    const bool nextBusy = counters[static_cast<std::size_t>(i + 1)] != 0;
    // Once a counter has started on this byte, later counters are processed only if they already
    // hold a partial match, so the same start is not opened twice.
    proceed = started ? nextBusy : (nextBusy || text[0] == c);
  }
  return false;
}

// Reaches only ports opened afterwards; each open port keeps the layer it took at open.
void InstallDeviceLayer(const DeviceLayerTable& table) {
  auto& ports = Ports();
  std::scoped_lock lock(ports.Mutex);
  ports.Installed = table;
}

// Reserves a table slot, then opens or attaches the device, sets queue sizes, rings and line
// settings, and publishes the record. It then starts the three threads. Each failure frees the
// slot, sets port to 0 and returns a negative code.
int OpenPort(PortHandle& port, int /*mode*/, const std::string& name, DeviceHandle attach, int outSize, int inSize,
             int stopBits, int dataBits, int parity, std::int32_t baud) {
  port = 0;
  auto& table = Ports();
  auto rec = std::make_shared<PortRecord>();
  {
    std::scoped_lock lock(table.Mutex);
    for (int i = 1; i <= kMaxPorts && port == 0; ++i) {
      if (!table.InUse[static_cast<std::size_t>(i)]) port = i;
    }
    if (port == 0) return ecNoHandles;
    table.InUse[static_cast<std::size_t>(port)] = true;
    rec->Device = table.Installed;
  }
  rec->Handle = port;
  rec->Name = name;
  rec->InSize = inSize;
  rec->OutSize = outSize;
  // For failures before the record is published: the slot is freed and the handle cleared.
  auto fail = [&](int code) {
    FreeSlot(port);
    port = 0;
    return code;
  };

  if (attach >= 0) {
    rec->Device.Attach(attach, true);
    rec->Os = attach;
    rec->Attached = true;
  } else {
    SetDeviceLastError(0);
    const DeviceHandle os = rec->Device.Open(name);
    if (os < 0) {
      // A path that is no serial port is refused as a missing one; DeviceLastError() still
      // tells the two apart for a caller that explains it.
      if (os == -1) {
        const int reason = DeviceLastError();
        return fail(reason == deNoMemory ? ecOutOfMemory : reason == deNotSerial ? -deNotFound : -reason);
      }
      return fail(os);
    }
    rec->Os = os;
  }
  Lock lock(rec->Mutex);
  // Closes or detaches the device under the record lock, then frees the slot.
  auto closeAndFail = [&](int code) {
    CloseDevice(*rec, lock);
    lock.unlock();
    return fail(code);
  };
  if (!rec->Device.SetQueueSizes(rec->Os, inSize, outSize)) {
    const int error = DeviceLastError();
    // A device error code is returned negated; with no code, the result is ecMemory.
    return closeAndFail(error > 0 ? -error : ecMemory);
  }
  rec->In.assign(kReceiveRingSize, 0);
  // A negative outSize gives an empty ring, so PutBlock refuses every block.
  rec->Out.assign(static_cast<std::size_t>(std::max(outSize, 0)), 0);
  rec->Triggers = TriggerTables{};
  rec->EventMask = kCommEventMask;
  rec->Options = kOptionMsrShadow;
  // Stores the current lines with no change bits.
  ReadModemStatus(*rec, 0xF0);
  rec->Line = CurrentSettings(*rec);
  // An attached device keeps its line settings.
  if (!rec->Attached) {
    const int result = SetLineLocked(*rec, baud, parity, dataBits, stopBits);
    if (result != 0) return closeAndFail(result);
  }
  RefreshStatus(*rec);
  rec->OpenMs = MilliClock();
  lock.unlock();

  {
    std::scoped_lock tableLock(table.Mutex);
    // Published before the threads start, because ClosePort on a start failure finds the record
    // through the table.
    table.Records[static_cast<std::size_t>(port)] = rec;
  }
  int started = StartThread(*rec, rec->CommThread, CommEventThread, rec);
  if (started == 0) started = StartThread(*rec, rec->DispatchThread, DispatchThread, rec);
  if (started == 0) started = StartThread(*rec, rec->OutputThread, OutputThread, rec);
  if (started != 0) {
    // A port whose threads are not all running would open in name only.
    ClosePort(port);
    port = 0;
    return started;
  }
  return 0;
}

// Sets Closed and closes the device at once, even when the rest must wait for a delivery, so later
// calls fail and no more output goes out.
int ClosePort(PortHandle port) {
  auto rec = FindRecord(port);
  if (!rec) return ecBadHandle;
  Lock lock(rec->Mutex);
  if (rec->Closed) return ecBadHandle;
  rec->Closed = true;
  CloseDevice(*rec, lock);
  // A handler is running, either in a delivery or holding the port busy. The dispatch thread
  // finishes the close once it sees ClosePending.
  if (rec->InEvent || rec->Delivering) {
    rec->ClosePending = true;
    rec->Changed.notify_all();
    return 0;
  }
  StopThreads(*rec, lock);
  ReleaseRecord(*rec);
  lock.unlock();
  FreeSlot(port);
  return 0;
}

// Copies the whole trigger state, including handle entries, armed flags and partial match
// counters.
int SaveTriggers(PortHandle port, TriggerTables& tables) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    tables = rec.Triggers;
    return 0;
  });
}

int RestoreTriggers(PortHandle port, const TriggerTables& tables) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    rec.Triggers = tables;
    return 0;
  });
}

// In peek mode the byte comes from InTail + Consumed and InTail stays put until the delivery ends.
// Otherwise InTail advances.
int GetChar(PortHandle port, std::uint8_t& c) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (rec.PeekMode) {
      if (rec.Consumed >= rec.InUsed()) return Hook(rec, ecBufferIsEmpty);
      c = rec.In[(rec.InTail + static_cast<std::uint64_t>(rec.Consumed)) % kReceiveRingSize];
      ++rec.Consumed;
    } else {
      if (rec.InUsed() == 0) return Hook(rec, ecBufferIsEmpty);
      c = rec.In[rec.InTail % kReceiveRingSize];
      ++rec.InTail;
    }
    rec.Trace.Add('R', c);
    return 0;
  });
}

// Counts only bytes this handler has not yet read in peek mode.
int CharReady(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    return rec.InUsed() > (rec.PeekMode ? rec.Consumed : 0) ? 1 : 0;
  });
}

int InBuffUsed(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) { return rec.InUsed() - (rec.PeekMode ? rec.Consumed : 0); });
}

// In peek mode every byte is marked read, so InTail moves past them when the delivery ends.
// Partial matches of all data triggers are reset as well. Only a negative result of the driver's
// flush goes to the hook.
int FlushInBuffer(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    const int result = rec.Device.Flush(rec.Os, kFlushInput);
    if (rec.PeekMode) {
      rec.Consumed = rec.InUsed();
    } else {
      rec.InTail = rec.InHead;
    }
    for (auto& slot : rec.Triggers.Data) {
      slot.State.fill(0);
      slot.Matched = false;
    }
    return result < 0 ? Hook(rec, result) : 0;
  });
}

// All or nothing: a block larger than the free room is refused whole. Free room is checked before
// the device state.
int PutBlock(PortHandle port, const void* data, int count) {
  if (count == 0) return 0;
  if (count < 0) return ecBadArgument;
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    RefreshStatus(rec);
    const int room = rec.OutSize - rec.OutUsed();
    if (room < count) return Hook(rec, ecOutputBufferTooSmall);
    if (rec.DeviceError != 0 || rec.Os < 0) return Hook(rec, ecPutBlockFail);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t size = rec.Out.size();
    for (int i = 0; i < count; ++i) rec.Out[(rec.OutHead + static_cast<std::uint64_t>(i)) % size] = bytes[i];
    rec.OutHead += static_cast<std::uint64_t>(count);
    rec.OutputRequest = true;
    rec.Changed.notify_all();
    // Sets the flag every stOutSent trigger waits for.
    rec.OutputSent = true;
    rec.Log.Add(ltDispatch, lsWriteCom, rec.LogTime(), static_cast<std::uint16_t>(count), bytes,
                static_cast<std::uint16_t>(std::min(count, 0xFFFF)));
    for (int i = 0; i < count; ++i) rec.Trace.Add('T', bytes[i]);
    return 0;
  });
}

int PutChar(PortHandle port, char c) { return PutBlock(port, &c, 1); }

// An empty string returns 0 without touching the port.
int PutString(PortHandle port, const std::string& s) { return PutBlock(port, s.data(), static_cast<int>(s.size())); }

int OutBuffUsed(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    // The status refresh updates LastStatus; the result comes from the ring alone.
    RefreshStatus(rec);
    return rec.OutUsed();
  });
}

int OutBuffFree(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    RefreshStatus(rec);
    return rec.OutSize - rec.OutUsed();
  });
}

int FlushOutBuffer(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock& lock) {
    const int result = FlushOutput(rec, lock);
    return result < 0 ? Hook(rec, result) : 0;
  });
}

int SetAvailTriggerLength(PortHandle port, int length) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    // 0 turns avail events off; the length is kept in 16 bits.
    rec.Triggers.AvailLength = static_cast<std::uint16_t>(length);
    return 0;
  });
}

// Takes the first unallocated timer slot. The new timer stays unarmed until SetTimerTrigger arms
// it.
int AddTimerTrigger(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    auto& timers = rec.Triggers.Timers;
    for (std::size_t i = 0; i < timers.size(); ++i) {
      if (timers[i].Allocated) continue;
      const int handle = AllocateHandle(rec, tkTimer, static_cast<std::uint8_t>(i));
      // Free timer slots but no free handle give ecNoMoreTriggers.
      if (handle < 0) break;
      timers[i] = TimerTriggerSlot{};
      timers[i].Handle = static_cast<std::uint16_t>(handle);
      timers[i].Allocated = true;
      return handle;
    }
    return Hook(rec, ecNoMoreTriggers);
  });
}

int AddStatusTrigger(PortHandle port, int subtype) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    // A subtype out of range returns ecBadArgument without going to the hook.
    if (subtype < stModem || subtype > stOutSent) return ecBadArgument;
    auto& slots = rec.Triggers.Status;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // Handle 0 marks a free status slot; the new slot starts unarmed with value 0.
      if (slots[i].Handle != 0) continue;
      const int handle = AllocateHandle(rec, tkStatus, static_cast<std::uint8_t>(i));
      if (handle < 0) break;
      slots[i] = StatusTriggerSlot{static_cast<std::uint16_t>(handle), static_cast<std::uint8_t>(subtype), false, 0};
      return handle;
    }
    return Hook(rec, ecNoMoreTriggers);
  });
}

int AddDataTrigger(PortHandle port, const std::string& text, bool ignoreCase) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (text.empty()) return ecBadArgument;
    // One match counter per character, so text longer than kMatchCounters cannot be tracked.
    if (text.size() > kMatchCounters) return Hook(rec, ecTriggerTooLong);
    auto& slots = rec.Triggers.Data;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].Length != 0) continue;
      if (!HasFreeHandle(rec)) break;
      const int handle = AllocateHandle(rec, tkData, static_cast<std::uint8_t>(i));
      DataTriggerSlot slot;
      slot.Handle = static_cast<std::uint16_t>(handle);
      slot.Length = static_cast<std::uint8_t>(text.size());
      slot.IgnoreCase = ignoreCase;
      for (std::size_t k = 0; k < text.size(); ++k) {
        slot.Text[k] = ignoreCase ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[k]))) : text[k];
      }
      slots[i] = slot;
      return handle;
    }
    return Hook(rec, ecNoMoreTriggers);
  });
}

// A tick count of 0 keeps the previous duration. DueMs is in milliseconds, ticks ×
// kMillisecondsPerTick from now. Arming wakes the dispatch thread so it works out its sleep again;
// disarming only clears Armed.
int SetTimerTrigger(PortHandle port, TriggerHandle trigger, Tick ticks, bool arm) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    return WithTrigger(rec, trigger, tkTimer, [&](std::uint8_t slotIndex) {
      auto& slot = rec.Triggers.Timers[slotIndex];
      slot.Armed = arm;
      if (arm) {
        if (ticks != 0) slot.Duration = ticks;
        StartTimer(slot.Timer, slot.Duration);
        slot.DueMs = ClockMs() + std::int64_t{slot.Duration} * kMillisecondsPerTick;
        rec.LookAgain = true;
        rec.Changed.notify_all();
      }
      return 0;
    });
  });
}

int SetTimerTriggerMs(PortHandle port, TriggerHandle trigger, std::int64_t ms) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    return WithTrigger(rec, trigger, tkTimer, [&](std::uint8_t slotIndex) {
      auto& slot = rec.Triggers.Timers[slotIndex];
      // A negative wait counts as 0. Duration is the wait in whole ticks, rounded down and capped
      // at kMaxTick, while DueMs keeps the exact milliseconds.
      const std::int64_t wait = std::max<std::int64_t>(ms, 0);
      slot.Armed = true;
      slot.Duration = static_cast<Tick>(std::min<std::int64_t>(wait / kMillisecondsPerTick, kMaxTick));
      StartTimer(slot.Timer, slot.Duration);
      slot.DueMs = ClockMs() + wait;
      rec.LookAgain = true;
      rec.Changed.notify_all();
      return 0;
    });
  });
}

int SetStatusTrigger(PortHandle port, TriggerHandle trigger, int value, bool arm) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    return WithTrigger(rec, trigger, tkStatus, [&](std::uint8_t slotIndex) {
      auto& slot = rec.Triggers.Status[slotIndex];
      slot.Armed = arm;
      // Disarming leaves the stored value as it is.
      if (!arm) return 0;
      switch (slot.Subtype) {
        case stModem: {
          const int mask = value & 0xFF;
          // The mask goes in the high byte and the current state of the masked lines in the low
          // byte; StatusCheck compares against this snapshot.
          slot.Value = static_cast<std::uint16_t>((mask << 8) | (rec.ModemStatus & mask));
          break;
        }
        // The low four bits of the value are shifted up by one before being compared with
        // LineErrors.
        case stLine: slot.Value = static_cast<std::uint16_t>((value & 0x0F) << 1); break;
        case stOutFree:
        case stOutUsed: slot.Value = static_cast<std::uint16_t>(value); break;
        default: break;
      }
      return 0;
    });
  });
}

int RemoveTrigger(PortHandle port, TriggerHandle trigger) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    // The avail trigger has no slot; removing it just sets its length to 0.
    if (trigger == kAvailTrigger) {
      rec.Triggers.AvailLength = 0;
      return 0;
    }
    // Handles out of range, and free handles, are ignored and return 0.
    if (trigger < 2 || trigger > kTriggerHandles + 1) return 0;
    auto& entry = rec.Triggers.Handles[static_cast<std::size_t>(trigger - 2)];
    switch (entry.Kind) {
      case tkTimer: rec.Triggers.Timers[entry.Slot] = TimerTriggerSlot{}; break;
      case tkData: {
        auto& slot = rec.Triggers.Data[entry.Slot];
        slot.Handle = 0;
        // Length 0 marks the data slot free; its text stays behind.
        slot.Length = 0;
        slot.Matched = false;
        break;
      }
      case tkStatus: rec.Triggers.Status[entry.Slot] = StatusTriggerSlot{}; break;
      default: return 0;
    }
    entry = TriggerHandleEntry{};
    return 0;
  });
}

int StatusTriggerSubtype(PortHandle port, TriggerHandle trigger) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    return WithTrigger(rec, trigger, tkStatus,
                       [&](std::uint8_t slot) { return static_cast<int>(rec.Triggers.Status[slot].Subtype); });
  });
}

// A nonzero window makes proc be ignored. The node goes to the front, so the newest handler sees
// each event first. The same handler may be added more than once.
int AddTriggerHandler(PortHandle port, WindowHandle window, TriggerProc proc, bool passOn) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    HandlerNode node;
    node.Window = window;
    node.Proc = window != 0 ? nullptr : proc;
    node.PassOn = passOn;
    rec.Handlers.push_front(node);
    return 0;
  });
}

int RemoveTriggerHandler(PortHandle port, WindowHandle window, TriggerProc proc) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    for (auto& node : rec.Handlers) {
      if (node.Deleted) continue;
      // Only the first live node that matches is marked.
      if ((window != 0 && node.Window == window) || (proc != nullptr && node.Proc == proc)) {
        node.Deleted = true;
        rec.ListDirty = true;
        break;
      }
    }
    // Outside a delivery the node can go at once; during one it goes when the delivery ends.
    if (!rec.Delivering && rec.ListDirty) {
      rec.Handlers.remove_if([](const HandlerNode& node) { return node.Deleted; });
      rec.ListDirty = false;
    }
    return 0;
  });
}

int SetUserSlot(PortHandle port, int index, void* pointer) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (index < 1 || index > kUserSlots) return ecBadArgument;
    rec.UserSlots[static_cast<std::size_t>(index)] = pointer;
    return 0;
  });
}

int GetUserSlot(PortHandle port, int index, void*& pointer) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (index < 1 || index > kUserSlots) return ecBadArgument;
    pointer = rec.UserSlots[static_cast<std::size_t>(index)];
    return 0;
  });
}

// While InEvent is set, trigger checks are skipped; each delivery clears it at its end. Clearing
// it here wakes the dispatch thread to catch up on triggers it held back.
int SetHandlerBusy(PortHandle port, bool& old, bool busy) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    old = rec.InEvent;
    rec.InEvent = busy;
    if (!busy) {
      rec.LookAgain = true;
      rec.Changed.notify_all();
    }
    return 0;
  });
}

int ProcessCommunications(PortHandle port) {
  // Only checks that the port is open.
  return WithPort(port, [](PortRecord&, Lock&) { return 0; });
}

int SetOptionBits(PortHandle port, int bits, bool on) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    rec.Options = on ? (rec.Options | bits) : (rec.Options & ~bits);
    // kOptionReadInEvents takes effect at the next delivery.
    rec.Device.OptionsChanged(rec.Os, rec.Options);
    return 0;
  });
}

int SetErrorHook(PortHandle port, PortErrorHook hook) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    rec.ErrorHook = std::move(hook);
    return 0;
  });
}

int SetupQueues(PortHandle port, int inSize, int outSize) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (!rec.Device.SetQueueSizes(rec.Os, inSize, outSize)) return ecMemory;
    // Only InSize is recorded; OutSize and the output ring stay as they were.
    rec.InSize = inSize;
    return 0;
  });
}

int SetLine(PortHandle port, std::int32_t baud, int parity, int dataBits, int stopBits) {
  return WithPort(port, [&](PortRecord& rec, Lock&) { return SetLineLocked(rec, baud, parity, dataBits, stopBits); });
}

int GetLine(PortHandle port, LineParams& params) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    const LineSettings settings = CurrentSettings(rec);
    params.Baud = settings.Baud;
    params.Parity = settings.Parity;
    params.DataBits = settings.ByteSize;
    // A stored 0 reads as 1 stop bit; any other stored value reads as 2.
    params.StopBits = settings.StopBits == 0 ? 1 : 2;
    return 0;
  });
}

int GetLineSettings(PortHandle port, LineSettings& settings) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    settings = CurrentSettings(rec);
    return 0;
  });
}

int SetDtr(PortHandle port, bool on) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (rec.Device.Escape(rec.Os, on ? escSetDtr : escClrDtr) != 0) return Hook(rec, ecBadArgument);
    // Recorded only once the device accepts it, so ApplySettings and the flow calls use the last
    // state that worked.
    rec.DtrState = on;
    return 0;
  });
}

int SetRts(PortHandle port, bool on) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (rec.Device.Escape(rec.Os, on ? escSetRts : escClrRts) != 0) return Hook(rec, ecBadArgument);
    rec.RtsState = on;
    return 0;
  });
}

int SetModem(PortHandle port, bool dtr, bool rts) {
  const int result = SetDtr(port, dtr);
  // RTS is set only if setting DTR worked.
  return result == 0 ? SetRts(port, rts) : result;
}

// Options bit 1 asks for DTR handshaking and bit 2 for RTS handshaking; bit 4 turns on DSR output
// flow and bit 8 CTS output flow. Example: InSize 4096, full 3000 and resume 1000 give XoffLim
// 1096 and XonLim 1000.
int SetHwFlow(PortHandle port, int full, int resume, int options) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (FlowRangeCheck(rec, full, resume) != 0) return Hook(rec, ecBadArgument);
    LineSettings settings = CurrentSettings(rec);
    if (options & 3) {
      // A line that does no handshaking follows the DTR or RTS state the program set, so DTR
      // stays raised when only RTS does the handshaking.
      settings.DtrControl = (options & 1) ? kDtrControlHandshake : static_cast<std::uint8_t>(rec.DtrState);
      settings.RtsControl = (options & 2) ? kRtsControlHandshake : static_cast<std::uint8_t>(rec.RtsState);
      settings.XoffLim = static_cast<std::uint16_t>(rec.InSize - full);
      settings.XonLim = static_cast<std::uint16_t>(resume);
    }
    // Either bit 4 or bit 8 sets both output flags, so a bit left clear turns its flow off.
    if (options & 12) {
      settings.OutxDsrFlow = (options & 4) != 0;
      settings.OutxCtsFlow = (options & 8) != 0;
    }
    return ApplySettings(rec, settings);
  });
}

int ClearHwFlow(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    LineSettings settings = CurrentSettings(rec);
    settings.OutxCtsFlow = false;
    settings.OutxDsrFlow = false;
    // DTR and RTS go back to the states the program set.
    settings.DtrControl = static_cast<std::uint8_t>(rec.DtrState);
    settings.RtsControl = static_cast<std::uint8_t>(rec.RtsState);
    return ApplySettings(rec, settings);
  });
}

int SetSwFlow(PortHandle port, int full, int resume, int options) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    if (FlowRangeCheck(rec, full, resume) != 0) return Hook(rec, ecBadArgument);
    LineSettings settings = CurrentSettings(rec);
    // Bit 2 turns on input flow with the same limits as hardware flow, and bit 1 turns on output
    // flow. Either bit resets both flow characters.
    if (options & 2) {
      settings.InX = true;
      settings.XoffLim = static_cast<std::uint16_t>(rec.InSize - full);
      settings.XonLim = static_cast<std::uint16_t>(resume);
    }
    if (options & 1) settings.OutX = true;
    if (options & 3) {
      settings.XonChar = 17;
      settings.XoffChar = 19;
    }
    return ApplySettings(rec, settings);
  });
}

int ClearSwFlow(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    LineSettings settings = CurrentSettings(rec);
    settings.InX = false;
    settings.OutX = false;
    return ApplySettings(rec, settings);
  });
}

int SetFlowChars(PortHandle port, char xon, char xoff) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    LineSettings settings = CurrentSettings(rec);
    settings.XonChar = xon;
    settings.XoffChar = xoff;
    return ApplySettings(rec, settings);
  });
}

int GetModemStatus(PortHandle port, int keepMask) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    // The value returned is the full value whatever the mask; the mask only chooses which bits
    // stay stored.
    return static_cast<int>(ReadModemStatus(rec, static_cast<std::uint8_t>(keepMask)));
  });
}

int CheckDcd(PortHandle port) {
  // The read keeps every stored bit except bit 3.
  return WithPort(port, [](PortRecord& rec, Lock&) { return (ReadModemStatus(rec, 0xF7) & msDcd) ? 1 : 0; });
}

int GetLineError(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    const std::uint8_t bits = rec.LineErrors;
    int error = 0;
    // Reports only the first error in this order. It then clears every bit but ceBreak, which is
    // left for CheckLineBreak.
    if (bits & ceRxOver) error = 1;
    else if (bits & ceOverrun) error = 2;
    else if (bits & ceRxParity) error = 3;
    else if (bits & ceFrame) error = 4;
    else if (bits & ceBreak) error = 9;
    if (error != 0) rec.LineErrors &= static_cast<std::uint8_t>(ceBreak);
    return error;
  });
}

int CheckLineBreak(PortHandle port) {
  return WithPort(port, [](PortRecord& rec, Lock&) {
    // Clears only the break bit.
    const bool set = (rec.LineErrors & ceBreak) != 0;
    rec.LineErrors &= static_cast<std::uint8_t>(~ceBreak);
    return set ? 1 : 0;
  });
}

namespace {

template <typename F>
int WithTrace(PortHandle port, F work) {
  // The result is always 0, whatever the work does.
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    work(rec.Trace);
    return 0;
  });
}

template <typename F>
int WithLog(PortHandle port, F work) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    work(rec.Log);
    return 0;
  });
}

}  // namespace

int StartTrace(PortHandle port, int entries) {
  return WithPort(port, [&](PortRecord& rec, Lock&) { return rec.Trace.Start(entries); });
}
int ClearTrace(PortHandle port) { return WithTrace(port, [](TraceRing& trace) { trace.Clear(); }); }
int PauseTrace(PortHandle port) { return WithTrace(port, [](TraceRing& trace) { trace.Pause(); }); }
int ResumeTrace(PortHandle port) { return WithTrace(port, [](TraceRing& trace) { trace.Resume(); }); }
int StopTrace(PortHandle port) { return WithTrace(port, [](TraceRing& trace) { trace.Stop(); }); }
// The records are taken out under the port's lock and written after it is released: a slow
// file must not hold up the dispatch thread.
int WriteTrace(PortHandle port, const std::string& name, bool append, bool hex) {
  TraceRing taken;
  const int result = WithPort(port, [&](PortRecord& rec, Lock&) {
    // The port is left with a default-constructed ring.
    taken = std::exchange(rec.Trace, TraceRing{});
    return 0;
  });
  return result != 0 ? result : taken.WriteFile(name, append, hex);
}

int StartLog(PortHandle port, int size) {
  return WithPort(port, [&](PortRecord& rec, Lock&) { return rec.Log.Start(size); });
}
int ClearLog(PortHandle port) { return WithLog(port, [](DispatchLog& log) { log.Clear(); }); }
int PauseLog(PortHandle port) { return WithLog(port, [](DispatchLog& log) { log.Pause(); }); }
int ResumeLog(PortHandle port) { return WithLog(port, [](DispatchLog& log) { log.Resume(); }); }
int StopLog(PortHandle port) { return WithLog(port, [](DispatchLog& log) { log.Stop(); }); }
int WriteLog(PortHandle port, const std::string& name, bool append, bool hex) {
  DispatchLog taken;
  const int result = WithPort(port, [&](PortRecord& rec, Lock&) {
    taken = std::exchange(rec.Log, DispatchLog{});
    return 0;
  });
  if (result != 0) return result;
  const int written = taken.WriteFile(name, append, hex);
  // A failed write puts the taken records back if the port still exists and has no newer log.
  if (written != 0 && taken.Exists()) {
    // A file that could not be made keeps the records for another try, unless logging has
    // started afresh meanwhile.
    WithPort(port, [&](PortRecord& rec, Lock&) {
      if (!rec.Log.Exists()) rec.Log = std::move(taken);
      return 0;
    });
  }
  return written;
}

int GetDispatchPasses(PortHandle port, DispatchPasses& passes) {
  return WithPort(port, [&](PortRecord& rec, Lock&) {
    passes = rec.Passes;
    return 0;
  });
}

int PortDeviceError(PortHandle port) {
  // 0 until a write or an event wait on the device fails.
  return WithPort(port, [](PortRecord& rec, Lock&) { return rec.DeviceError; });
}

int OpenPortCount() {
  auto& table = Ports();
  std::scoped_lock lock(table.Mutex);
  // Counts reserved slots, including ports still opening.
  return static_cast<int>(std::count(table.InUse.begin(), table.InUse.end(), true));
}

}  // namespace quillon
