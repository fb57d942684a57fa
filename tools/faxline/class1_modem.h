// A Class 1 fax modem (ITU-T T.31) on a pseudo-terminal: spandsp's T.31 emulation with its
// V.21, V.27ter, V.29 and V.17 modems, its line side on the simulated line.
#pragma once

#include <cstdint>
#include <string>

#include "tools/faxline/virtual_modem.h"

struct t31_state_s;

namespace quillon::faxline {

// Removes the second of two CONNECTs in a row from one answer of the modem (see
// Class1Modem::Consume); anything else comes back unchanged.
std::string CollapseRepeatedResponses(std::string text);
// True when an answer is a received frame followed by its final result code, nothing more.
bool HandsOverFrame(std::string_view answer);

class Class1Modem : public VirtualModem {
 public:
  Class1Modem(Line& line, ModemOptions options);
  ~Class1Modem() override;

  bool AcceptsCalls() const override;
  void OnCallEvent(CallEvent event, std::string_view peer) override;
  void Transmit(std::span<std::int16_t> out) override;
  void Receive(std::span<const std::int16_t> in) override;
  bool AwaitsProgram() const override;

 protected:
  t31_state_s* T31() const { return t31_; }
  std::size_t Consume(std::span<const std::uint8_t> bytes) override;
  void DteGone() override;
  bool InDataMode() const override;
  bool InCommandMode() const override;
  bool HoldsCommand(std::string_view line) const override;

 private:
  friend struct Class1Callbacks;
  void Start();
  void Stop();
  int Control(int op, const char* num);

  t31_state_s* t31_ = nullptr;
  bool offHook_ = false;
  bool afterDataEnd_ = false;  // the last thing said to the program was a DLE ETX
  bool resultGiven_ = false;   // the last thing said was a final result, and no command since
  std::string lastSaid_;       // the end of what the modem said last
  std::int64_t resultAt_ = 0;  // when it was said, in samples
  bool connectGiven_ = false;  // the last thing said was CONNECT, and nothing sent since
  bool capturing_ = false;  // the emulation's answers are held back in captured_
  std::string captured_;
  std::int64_t riUntil_ = 0;
  std::int64_t now_ = 0;
};

}  // namespace quillon::faxline
