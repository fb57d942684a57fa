/*
 * Implements the simulated exchange. Endpoints register by number and queue Dial, Answer and
 * HangUp requests. Each Step then applies the queued requests, advances ring cadences, and swaps
 * one audio block between the parties of each connected call. Calls are heap objects in calls_;
 * ending one clears Caller and Callee, and the emptied call is erased after each request, each
 * ringing pass and each Detach. Every event passes through Notify, which informs the optional log
 * before the endpoint.
 */
#include "tools/faxline/line.h"

#include <algorithm>
#include <array>

#include <spandsp.h>

namespace quillon::faxline {

// Any value outside the enum gives "?".
const char* CallEventName(CallEvent event) {
  switch (event) {
    case CallEvent::Ringing: return "ringing";
    case CallEvent::RingingStopped: return "ringing-stopped";
    case CallEvent::Connected: return "connected";
    case CallEvent::Answered: return "answered";
    case CallEvent::Busy: return "busy";
    case CallEvent::NoAnswer: return "no-answer";
    case CallEvent::Unreachable: return "unreachable";
    case CallEvent::HungUp: return "hung-up";
  }
  return "?";
}

// Through becomes true once the callee answers. Rings counts the rings given so far, and
// NextRingAt is a sample count.
struct Line::Call {
  Endpoint* Caller = nullptr;
  Endpoint* Callee = nullptr;
  bool Through = false;
  int Rings = 0;
  std::int64_t NextRingAt = 0;
};

struct Line::Request {
  enum class Kind { Dial, Answer, HangUp } What;
  Endpoint* Who;
  std::string Number;
};

// One generator per direction, so that the two parties hear independent noise.
struct Line::Noise {
  // The second seed is the first XORed with a constant, so the two directions draw different noise
  // sequences.
  explicit Noise(double dbm0, std::uint32_t seed)
      : ToCallee(awgn_init_dbm0(nullptr, static_cast<int>(seed), static_cast<float>(dbm0))),
        ToCaller(awgn_init_dbm0(nullptr, static_cast<int>(seed ^ 0x5a5a5a5au),
                                static_cast<float>(dbm0))) {}
  ~Noise() {
    awgn_free(ToCallee);
    awgn_free(ToCaller);
  }
  Noise(const Noise&) = delete;
  Noise& operator=(const Noise&) = delete;

  awgn_state_t* ToCallee;
  awgn_state_t* ToCaller;
};

Line::Line(LineOptions options) : options_(options) {
  if (options_.NoiseDbm0) noise_ = std::make_unique<Noise>(*options_.NoiseDbm0, options_.NoiseSeed);
}

Line::~Line() = default;

bool Line::Attach(Endpoint& endpoint) {
  // Endpoints with an empty number can be attached in any number; only a non-empty number must be
  // unique.
  if (!endpoint.Number().empty() && Find(endpoint.Number())) return false;
  endpoints_.push_back(&endpoint);
  return true;
}

void Line::Detach(Endpoint& endpoint) {
  // The call is ended first so that the other party hears it. Queued requests from the endpoint
  // are then dropped, so none of them refers to it after it is gone.
  if (Call* call = CallOf(endpoint)) {
    EndCall(*call, &endpoint);
  }
  std::erase(endpoints_, &endpoint);
  if (catchAll_ == &endpoint) catchAll_ = nullptr;
  std::erase_if(requests_, [&](const Request& r) { return r.Who == &endpoint; });
  std::erase_if(calls_, [](const auto& c) { return c->Caller == nullptr; });
}

void Line::Dial(Endpoint& caller, std::string number) {
  requests_.push_back({Request::Kind::Dial, &caller, std::move(number)});
}

void Line::Answer(Endpoint& callee) { requests_.push_back({Request::Kind::Answer, &callee, {}}); }

void Line::HangUp(Endpoint& party) { requests_.push_back({Request::Kind::HangUp, &party, {}}); }

void Line::Notify(Endpoint& endpoint, CallEvent event, std::string_view peer) {
  if (eventLog_) eventLog_(endpoint, event, peer);
  endpoint.OnCallEvent(event, peer);
}

void Line::Step() {
  HandleRequests();
  HandleRinging();
  CarryAudio();
  // The counter moves after audio, so everything in one block sees the time at the block's start.
  samples_.fetch_add(kBlockSamples, std::memory_order_relaxed);
}

bool Line::Busy(const Endpoint& endpoint) const { return CallOf(endpoint) != nullptr; }

bool Line::Connected(const Endpoint& endpoint) const {
  const Call* call = CallOf(endpoint);
  return call && call->Through;
}

int Line::CallsInProgress() const { return static_cast<int>(calls_.size()); }

// An endpoint is in at most one call, because Dial refuses a caller already in a call and answers
// busy for a callee in one.
Line::Call* Line::CallOf(const Endpoint& endpoint) {
  for (auto& call : calls_) {
    if (call->Caller == &endpoint || call->Callee == &endpoint) return call.get();
  }
  return nullptr;
}

const Line::Call* Line::CallOf(const Endpoint& endpoint) const {
  return const_cast<Line*>(this)->CallOf(endpoint);
}

Endpoint* Line::Find(std::string_view number) const {
  for (Endpoint* e : endpoints_) {
    if (e->Number() == number) return e;
  }
  return nullptr;
}

// The other party learns of the end at once; the one who ended it knows already.
void Line::EndCall(Call& call, const Endpoint* by) {
  Endpoint* caller = call.Caller;
  Endpoint* callee = call.Callee;
  const bool through = call.Through;
  call.Caller = call.Callee = nullptr;
  // Before an answer, the caller hears NoAnswer and the callee hears RingingStopped; after it,
  // both hear HungUp.
  if (caller != by) Notify(*caller, through ? CallEvent::HungUp : CallEvent::NoAnswer,
                                        callee->Number());
  if (callee != by) {
    Notify(*callee, through ? CallEvent::HungUp : CallEvent::RingingStopped, caller->Number());
  }
}

void Line::HandleRequests() {
  // Requests made while handling these (an endpoint reacting to an event) wait for the next
  // block, as they would on a real exchange.
  std::vector<Request> pending;
  // Swapping out the queue leaves requests_ empty for anything the notifications below add.
  pending.swap(requests_);
  for (Request& r : pending) {
    switch (r.What) {
      case Request::Kind::Dial: {
        if (CallOf(*r.Who)) break;  // already in a call: a second dial means nothing
        Endpoint* callee = Find(r.Number);
        // Only a non-empty unknown number goes to the catch-all; dialling "" is always
        // unreachable.
        if (!callee && !r.Number.empty()) callee = catchAll_;
        if (!callee || callee == r.Who) {
          Notify(*r.Who, CallEvent::Unreachable, r.Number);
        } else if (CallOf(*callee) || !callee->AcceptsCalls()) {
          Notify(*r.Who, CallEvent::Busy, r.Number);
          if (!callee->AcceptsCalls() && !CallOf(*callee)) {
            // A number that answers busy still learns that someone tried it.
            Notify(*callee, CallEvent::Busy, r.Who->Number());
          }
        } else {
          // NextRingAt is now, so HandleRinging gives the first ring in this same Step.
          auto call = std::make_unique<Call>();
          call->Caller = r.Who;
          call->Callee = callee;
          call->NextRingAt = Samples();
          calls_.push_back(std::move(call));
        }
        break;
      }
      case Request::Kind::Answer: {
        Call* call = CallOf(*r.Who);
        // Only the callee of a call that still rings can answer; a second answer is ignored.
        if (!call || call->Callee != r.Who || call->Through) break;
        call->Through = true;
        Notify(*call->Callee, CallEvent::Answered, call->Caller->Number());
        Notify(*call->Caller, CallEvent::Connected, call->Callee->Number());
        break;
      }
      case Request::Kind::HangUp: {
        Call* call = CallOf(*r.Who);
        // A called party that has not answered is on hook already: putting it on hook again
        // (a modem told to hang up, or reset, while it rings) leaves the call ringing.
        if (!call || (call->Callee == r.Who && !call->Through)) break;
        EndCall(*call, r.Who);
        break;
      }
    }
    std::erase_if(calls_, [](const auto& c) { return c->Caller == nullptr; });
  }
}

void Line::HandleRinging() {
  for (auto& call : calls_) {
    if (call->Through || call->Caller == nullptr || Samples() < call->NextRingAt) continue;
    // With the defaults, rings fall at 0, 6, …, 42 s. At 48 s Rings is 8, and the call ends
    // instead of ringing a ninth time.
    if (call->Rings >= options_.RingsBeforeNoAnswer) {
      // No one ended this call themselves, so both parties are notified.
      EndCall(*call, nullptr);
      continue;
    }
    ++call->Rings;
    call->NextRingAt = Samples() + options_.RingPeriodSamples;
    Notify(*call->Callee, CallEvent::Ringing, call->Caller->Number());
  }
  std::erase_if(calls_, [](const auto& c) { return c->Caller == nullptr; });
}

void Line::CarryAudio() {
  using Block = std::array<std::int16_t, kBlockSamples>;
  // Every endpoint transmits every block, in a call or not; a block that no one hears is
  // discarded.
  std::vector<Block> sent(endpoints_.size());
  for (std::size_t i = 0; i < endpoints_.size(); ++i) {
    sent[i].fill(0);
    endpoints_[i]->Transmit(sent[i]);
  }
  auto indexOf = [&](const Endpoint* e) {
    return static_cast<std::size_t>(std::find(endpoints_.begin(), endpoints_.end(), e) -
                                    endpoints_.begin());
  };
  const Block silence{};
  for (std::size_t i = 0; i < endpoints_.size(); ++i) {
    Endpoint* e = endpoints_[i];
    const Call* call = CallOf(*e);
    // Idle endpoints and the parties of a call that still rings hear silence.
    if (!call || !call->Through) {
      e->Receive(silence);
      continue;
    }
    const bool isCallee = call->Callee == e;
    // Copied, so the noise added for this listener does not change the block that the other side
    // sent.
    Block heard = sent[indexOf(isCallee ? call->Caller : call->Callee)];
    if (noise_) {
      awgn_state_t* gen = isCallee ? noise_->ToCallee : noise_->ToCaller;
      for (auto& s : heard) {
        // Clamped to the 16-bit range: 32700 plus noise of 200 gives 32767.
        s = static_cast<std::int16_t>(
            std::clamp<int>(s + awgn(gen), INT16_MIN, INT16_MAX));
      }
    }
    e->Receive(heard);
  }
}

}  // namespace quillon::faxline
