#include "tools/faxline/class1_modem.h"

#include <algorithm>

// The emulation's command mode is only visible in its internal structures (Debian's 0.0.6).
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

namespace quillon::faxline {
namespace {

// RI is on for the ring itself, about a second of each six-second cadence.
constexpr std::int64_t kRingOn = SecondsToSamples(1.0);

// The exchange knows numbers only; dial modifiers (T, P, W, commas, spaces) mean nothing here.
std::string DialledNumber(const char* dial) {
  std::string number;
  for (const char* p = dial ? dial : ""; *p; ++p) {
    if ((*p >= '0' && *p <= '9') || *p == '*' || *p == '#') number += *p;
  }
  return number;
}

}  // namespace

std::string CollapseRepeatedResponses(std::string text) {
  // Verbose and numeric (V0) forms.
  for (std::string_view connect : {std::string_view("\r\nCONNECT\r\n"), std::string_view("1\r")}) {
    const std::string twice = std::string(connect) + std::string(connect);
    const std::size_t at = text.find(twice);
    if (at != std::string::npos) {
      text.erase(at, connect.size());
      break;
    }
  }
  return text;
}

struct Class1Callbacks {
  static int AtTx(at_state_t*, void* user, const uint8_t* buf, size_t len) {
    auto* modem = static_cast<Class1Modem*>(user);
    if (modem->capturing_) {
      modem->captured_.append(reinterpret_cast<const char*>(buf), len);
    } else {
      modem->SendToDte(std::span(buf, len));
    }
    return static_cast<int>(len);
  }
  static int Control(t31_state_t*, void* user, int op, const char* num) {
    return static_cast<Class1Modem*>(user)->Control(op, num);
  }
};

Class1Modem::Class1Modem(Line& line, ModemOptions options)
    : VirtualModem(line, std::move(options)) {
  Start();
}

Class1Modem::~Class1Modem() { Stop(); }

void Class1Modem::Start() {
  t31_ = t31_init(nullptr, &Class1Callbacks::AtTx, this, &Class1Callbacks::Control, this,
                  nullptr, nullptr);
  offHook_ = false;
  HoldInput(false);
  SetDcd(false);
  SetRi(false);
}

void Class1Modem::Stop() {
  if (!t31_) return;
  // t31_release (0.0.6) leaves the received-frame queue that t31_init made.
  if (t31_->rx_queue) queue_free(t31_->rx_queue);
  t31_->rx_queue = nullptr;
  t31_free(t31_);
  t31_ = nullptr;
}

bool Class1Modem::AcceptsCalls() const { return !offHook_ && !line_.Busy(*this); }

int Class1Modem::Control(int op, const char* num) {
  // For the line signals, num carries an on/off value rather than text.
  const bool on = num != nullptr;
  switch (op) {
    case AT_MODEM_CONTROL_CALL:
      offHook_ = true;
      line_.Dial(*this, DialledNumber(num));
      break;
    case AT_MODEM_CONTROL_ANSWER:
      offHook_ = true;
      line_.Answer(*this);
      break;
    case AT_MODEM_CONTROL_HANGUP:
    case AT_MODEM_CONTROL_ONHOOK:
      offHook_ = false;
      SetDcd(false);
      line_.HangUp(*this);
      break;
    case AT_MODEM_CONTROL_OFFHOOK:
      offHook_ = true;
      break;
    case AT_MODEM_CONTROL_CTS:
      HoldInput(!on);
      break;
    case AT_MODEM_CONTROL_CAR:
      SetDcd(on);
      break;
    case AT_MODEM_CONTROL_RNG:
      SetRi(on);
      break;
    case AT_MODEM_CONTROL_DSR:
      SetDsr(on);
      break;
    default:
      break;
  }
  return 0;
}

void Class1Modem::OnCallEvent(CallEvent event, std::string_view) {
  switch (event) {
    case CallEvent::Ringing:
      SetRi(true);
      riUntil_ = now_ + kRingOn;
      t31_call_event(t31_, AT_CALL_EVENT_ALERTING);
      break;
    case CallEvent::RingingStopped:
      SetRi(false);
      break;
    case CallEvent::Connected:
      SetDcd(true);
      t31_call_event(t31_, AT_CALL_EVENT_CONNECTED);
      break;
    case CallEvent::Answered:
      SetRi(false);
      SetDcd(true);
      t31_call_event(t31_, AT_CALL_EVENT_ANSWERED);
      break;
    case CallEvent::Busy:
      offHook_ = false;
      t31_call_event(t31_, AT_CALL_EVENT_BUSY);
      break;
    case CallEvent::NoAnswer:
      offHook_ = false;
      t31_call_event(t31_, AT_CALL_EVENT_NO_ANSWER);
      break;
    case CallEvent::Unreachable:
    case CallEvent::HungUp:
      // The carrier is gone: the modem reports it and goes on hook.
      offHook_ = false;
      SetDcd(false);
      t31_call_event(t31_, AT_CALL_EVENT_HANGUP);
      break;
  }
}

void Class1Modem::Transmit(std::span<std::int16_t> out) {
  const int n = t31_tx(t31_, out.data(), static_cast<int>(out.size()));
  std::fill(out.begin() + std::max(n, 0), out.end(), 0);
}

void Class1Modem::Receive(std::span<const std::int16_t> in) {
  now_ += static_cast<std::int64_t>(in.size());
  if (Lines().Ri && now_ >= riUntil_) SetRi(false);
  // The emulation runs its timers on the samples it hears, so it hears silence between calls.
  t31_rx(t31_, const_cast<std::int16_t*>(in.data()), static_cast<int>(in.size()));
}

std::size_t Class1Modem::Consume(std::span<const std::uint8_t> bytes) {
  // When a frame has arrived before the program asks for it with +FRH, 0.0.6 hands it over
  // at once but answers CONNECT twice before it. A program that is slow next to the line
  // (every program, on a line run faster than real time) would take the second CONNECT for
  // the start of the frame, so the whole answer is gathered and the repeat goes.
  capturing_ = true;
  captured_.clear();
  t31_at_rx(t31_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  capturing_ = false;
  if (!captured_.empty()) SendToDte(CollapseRepeatedResponses(captured_));
  return bytes.size();
}

void Class1Modem::DteGone() {
  if (line_.Busy(*this)) line_.HangUp(*this);
  Stop();
  Start();
}

bool Class1Modem::InDataMode() const {
  const int mode = t31_->at_state.at_rx_mode;
  return mode == AT_MODE_STUFFED || mode == AT_MODE_HDLC;
}

bool Class1Modem::InCommandMode() const {
  const int mode = t31_->at_state.at_rx_mode;
  return mode == AT_MODE_ONHOOK_COMMAND || mode == AT_MODE_OFFHOOK_COMMAND;
}

}  // namespace quillon::faxline
