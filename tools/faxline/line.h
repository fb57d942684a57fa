// The simulated telephone line: an exchange that knows every number on it, rings the owner of
// a dialled number, connects the two parties when it answers and carries audio between them,
// one block at a time.
//
// The line has no clock of its own. Whoever drives it calls Step() once per block; the line
// runner paces that against the wall clock (real time or N times faster), and tests call it
// in a loop as fast as the processor allows. Everything on the line measures time in samples,
// so a call behaves the same at any speed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::faxline {

inline constexpr int kSampleRate = 8000;
// 20 ms: short enough for the turn-around times of T.30 (75 ms gaps), long enough that the
// per-block overhead stays small next to the modems' work.
inline constexpr int kBlockSamples = 160;

inline constexpr std::int64_t SecondsToSamples(double seconds) {
  return static_cast<std::int64_t>(seconds * kSampleRate);
}

enum class CallEvent {
  Ringing,      // an incoming call rings (once per ring of the cadence)
  RingingStopped,  // the caller gave up or the exchange timed the call out before an answer
  Connected,    // the called party answered the call this party made
  Answered,     // this party's own answer took effect; the line is through
  Busy,         // the dialled number is busy
  NoAnswer,     // the dialled number rang without being answered
  Unreachable,  // no one owns the dialled number
  HungUp,       // the other party ended the call: the carrier is gone
};

const char* CallEventName(CallEvent event);

// Anything that can be connected to the line: a virtual modem, a remote fax terminal.
class Endpoint {
 public:
  virtual ~Endpoint() = default;

  virtual const std::string& Number() const = 0;
  // False when a call to this number should hear the busy tone.
  virtual bool AcceptsCalls() const = 0;
  // peer is the other party's number (empty when it has none).
  virtual void OnCallEvent(CallEvent event, std::string_view peer) = 0;
  // One block of audio towards the line; parts not written are silence.
  virtual void Transmit(std::span<std::int16_t> out) = 0;
  // One block from the line: the other party's audio during a call, silence otherwise.
  virtual void Receive(std::span<const std::int16_t> in) = 0;
};

struct LineOptions {
  // Additive white Gaussian noise on every connected call, in dBm0; none when empty.
  std::optional<double> NoiseDbm0;
  std::uint32_t NoiseSeed = 1;
  // A call that rings this many times without an answer ends with NoAnswer.
  int RingsBeforeNoAnswer = 8;
  // The ring cadence: a ring every 6 s, the first at once.
  std::int64_t RingPeriodSamples = SecondsToSamples(6.0);
};

class Line {
 public:
  explicit Line(LineOptions options = {});
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // The endpoint must outlive its attachment. Returns false when the number is taken.
  bool Attach(Endpoint& endpoint);
  // Ends any call of the endpoint (the other party hears the hang-up) and forgets it.
  void Detach(Endpoint& endpoint);
  // Calls to numbers that no one owns go to this endpoint (none: they are unreachable), so
  // that a newcomer's first fax reaches the line's terminal whatever number was typed.
  void RouteUnknownNumbersTo(Endpoint* endpoint) { catchAll_ = endpoint; }

  // Sees every event the line gives an endpoint, for a log.
  using EventLog = std::function<void(const Endpoint&, CallEvent, std::string_view peer)>;
  void SetEventLog(EventLog log) { eventLog_ = std::move(log); }

  // Requests from the endpoints. They take effect at the start of the next Step(), so an
  // endpoint may make them from inside its own audio or command processing.
  void Dial(Endpoint& caller, std::string number);
  void Answer(Endpoint& callee);
  void HangUp(Endpoint& party);

  // Moves the line on by one block: requests, ringing, then audio.
  void Step();

  // Safe to read from any thread, for a test that watches the line it runs elsewhere.
  std::int64_t Samples() const { return samples_.load(std::memory_order_relaxed); }
  // True while the endpoint takes part in a call that rings or is through.
  bool Busy(const Endpoint& endpoint) const;
  bool Connected(const Endpoint& endpoint) const;
  int CallsInProgress() const;

 private:
  struct Call;
  struct Request;
  struct Noise;

  void HandleRequests();
  void HandleRinging();
  void CarryAudio();
  Call* CallOf(const Endpoint& endpoint);
  const Call* CallOf(const Endpoint& endpoint) const;
  Endpoint* Find(std::string_view number) const;
  void EndCall(Call& call, const Endpoint* by);
  void Notify(Endpoint& endpoint, CallEvent event, std::string_view peer);

  LineOptions options_;
  std::vector<Endpoint*> endpoints_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::vector<Request> requests_;
  std::unique_ptr<Noise> noise_;
  Endpoint* catchAll_ = nullptr;
  EventLog eventLog_;
  std::atomic<std::int64_t> samples_ = 0;
};

}  // namespace quillon::faxline
