#include "tools/faxline/class1_modem.h"

#include <algorithm>

// The emulation's command mode is only visible in its internal structures (Debian's 0.0.6).
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

namespace quillon::faxline {
namespace {

// RI is on for the ring itself, about a second of each six-second cadence.
constexpr std::int64_t kRingOn = SecondsToSamples(1.0);
// T.30's gap between the end of one signal and the start of the next transmission.
constexpr std::int64_t kTurnGap = SecondsToSamples(0.075);

// True for a command line (upper case, no blanks) that starts a transmission.
bool StartsTransmission(std::string_view line) {
  return line.starts_with("AT+FTM=") || line.starts_with("AT+FTH=");
}

// The exchange knows numbers only; dial modifiers (T, P, W, commas, spaces) mean nothing here.
std::string DialledNumber(const char* dial) {
  std::string number;
  for (const char* p = dial ? dial : ""; *p; ++p) {
    if ((*p >= '0' && *p <= '9') || *p == '*' || *p == '#') number += *p;
  }
  return number;
}

// Removes the second of two copies of a response at position at, if they are there.
bool CollapseAt(std::string& text, std::size_t at, std::initializer_list<std::string_view> forms) {
  for (std::string_view form : forms) {
    if (text.size() >= at + 2 * form.size() && text.compare(at, form.size(), form) == 0 &&
        text.compare(at + form.size(), form.size(), form) == 0) {
      text.erase(at, form.size());
      return true;
    }
  }
  return false;
}

// Just past the DLE ETX that ends the data in text, or npos.
std::size_t EndOfData(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\x10') continue;
    if (text[i + 1] == '\x03') return i + 2;
    ++i;  // a doubled DLE, or DLE with another character
  }
  return std::string_view::npos;
}

// True when text ends with a DLE ETX that is not the second half of a doubled DLE.
bool EndsWithDataEnd(std::string_view text) {
  if (!text.ends_with("\x10\x03")) return false;
  std::size_t dles = 0;
  for (std::size_t i = text.size() - 2; i > 0 && text[i - 1] == '\x10'; --i) ++dles;
  return dles % 2 == 0;
}

// True when the modem's words end with a final result code (verbose form): after it the next
// step is the program's.
bool EndsWithFinalResult(std::string_view text) {
  for (std::string_view result : {"OK\r\n", "ERROR\r\n", "NO CARRIER\r\n"}) {
    if (text.ends_with(result)) return true;
  }
  return false;
}

}  // namespace

bool HandsOverFrame(std::string_view answer) {
  const std::size_t end = EndOfData(answer);
  if (end == std::string_view::npos) return false;
  const std::string_view rest = answer.substr(end);
  for (std::string_view result : {"\r\nOK\r\n", "\r\nERROR\r\n", "0\r", "4\r"}) {
    if (rest == result) return true;
  }
  return false;
}

std::string CollapseRepeatedResponses(std::string text) {
  // Verbose and numeric (V0) forms.
  const std::size_t connect = text.find("CONNECT\r\n\r\nCONNECT") != std::string::npos
                                  ? text.find("\r\nCONNECT\r\n")
                                  : text.find("1\r1\r");
  if (connect == std::string::npos ||
      !CollapseAt(text, connect, {"\r\nCONNECT\r\n", "1\r"})) {
    return text;
  }
  // The frame handed over this way is followed by its OK twice as well; the second would be
  // taken for the answer to the program's next command.
  const std::size_t end = EndOfData(text);
  if (end != std::string::npos) CollapseAt(text, end, {"\r\nOK\r\n", "0\r"});
  return text;
}

struct Class1Callbacks {
  static int AtTx(at_state_t*, void* user, const uint8_t* buf, size_t len) {
    auto* modem = static_cast<Class1Modem*>(user);
    std::string_view text(reinterpret_cast<const char*>(buf), len);
    // Carrier lost after a final frame that was already handed over ends "the data" a second
    // time; a program would read that DLE ETX as the start of its next answer.
    if (modem->afterDataEnd_ && text.starts_with("\x10\x03")) text.remove_prefix(2);
    if (text.empty()) return static_cast<int>(len);
    modem->afterDataEnd_ = EndsWithDataEnd(text);
    // The emulation says a result in pieces (CR LF, the words, CR LF).
    std::string& said = modem->lastSaid_;
    said.append(text);
    if (said.size() > 32) said.erase(0, said.size() - 32);
    modem->resultGiven_ = EndsWithFinalResult(said);
    if (modem->resultGiven_) modem->resultAt_ = modem->now_;
    modem->connectGiven_ = said.ends_with("CONNECT\r\n");
    if (modem->capturing_) {
      modem->captured_.append(text);
    } else {
      modem->SendToDte(text);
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
  resultGiven_ = false;
  connectGiven_ = false;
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
  resultGiven_ = false;
  connectGiven_ = false;
  capturing_ = true;
  captured_.clear();
  t31_at_rx(t31_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  capturing_ = false;
  if (captured_.empty()) return bytes.size();
  const std::string answer = CollapseRepeatedResponses(captured_);
  // Handing over a frame that was waiting, the emulation also stays in its delivery mode, as
  // if it were still receiving, and takes the program's next command for an abort (answering
  // a second OK at it). The frame and its result were the whole answer: back to commands.
  if (HandsOverFrame(answer) && t31_->at_state.at_rx_mode == AT_MODE_DELIVERY) {
    at_set_at_rx_mode(&t31_->at_state, AT_MODE_OFFHOOK_COMMAND);
  }
  SendToDte(answer);
  return bytes.size();
}

void Class1Modem::DteGone() {
  if (line_.Busy(*this)) line_.HangUp(*this);
  Stop();
  Start();
}

bool Class1Modem::AwaitsProgram() const {
  if (!DteOpen() || !line_.Connected(*this)) return false;
  // A result given and no command since: T.30 leaves the program 75 ms to start listening
  // for the next signal. (The modem takes commands as soon as the data to send has ended,
  // long before it has sent it and says OK; the result is what hands the turn over.)
  if (resultGiven_) return true;
  const int mode = t31_->at_state.at_rx_mode;
  // Ready for the next frame to send: the modem sends flags until the program gives it, and
  // a receiver takes flags that go on too long for a carrier that does not stop.
  if (connectGiven_ && mode == AT_MODE_HDLC) return true;
  // Page data or training running low before its end: the modem would fill the gap with
  // zeros inside the coded rows.
  return mode == AT_MODE_STUFFED && !t31_->tx.final &&
         t31_->tx.in_bytes - t31_->tx.out_bytes < T31_TX_BUF_LOW_TIDE;
}

// The line runs in real time while the program has the turn, so the pause a program makes
// before it transmits, shortened to the line's speed, is short in line time too. The modem
// keeps T.30's gap itself: the command waits until the gap has passed.
bool Class1Modem::HoldsCommand(std::string_view line) const {
  return resultGiven_ && now_ - resultAt_ < kTurnGap && StartsTransmission(line);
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
