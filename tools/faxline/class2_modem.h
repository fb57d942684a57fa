// A fax modem that offers Class 2 and Class 2.0 (and Class 1, when asked to): the modem runs
// T.30 itself, with spandsp's T.30 and modems on the line side, and speaks the +F command set
// of its class to the program: Class 2.0 as ITU-T T.32 gives it, Class 2 as the draft that
// came before it is found in real modems.
//
// Page data passes through as the program gives it and as the line brings it: the modem does
// not decode or re-code the T.4 rows. Towards the line it only adds fill before an end-of-line
// when the program is late, so a slow program never spoils a row.
//
// How spandsp's T.30 is held to the pace of the program: whenever the procedure needs the
// program (a DIS has arrived and the program has not yet asked to send, a page has been
// confirmed and the next one is not yet asked for), the modem stops feeding the T.30 audio in
// either direction. Its timers run on that audio, so they stop as well, and the far end hears
// silence, as it would hear a real modem that waits for its program.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/faxline/class1_modem.h"

struct fax_state_s;

namespace quillon::faxline {

enum class FaxClass { Data, Class1, Class2, Class20 };

// The +F parameter values of T.32 in the order VR,BR,WD,LN,DF,EC,BF,ST (Class 2's +FDCC,
// +FDIS and +FDCS have the same order).
struct SessionParameters {
  int Vr = 1;  // 0 normal, 1 fine
  int Br = 5;  // 0 2400 ... 5 14400
  int Wd = 0;  // 0 1728, 1 2048, 2 2432
  int Ln = 2;  // 0 A4, 1 B4, 2 unlimited
  int Df = 0;  // 0 one-dimensional, 1 two-dimensional
  int Ec = 0;
  int Bf = 0;
  int St = 0;  // minimum scan time code, 0 for 0 ms

  std::string Format() const;
  // Takes "1,5,0,2,0,0,0,0", or a part of it from the left; false when it is not numbers.
  bool Parse(std::string_view text);
};

// The parameters a DIS, DTC or DCS frame (address, control, FCF, FIF) carries, as a modem
// reports them.
SessionParameters ParametersOfFrame(const std::uint8_t* frame, int len, bool dcs);

class Class2Modem : public Class1Modem {
 public:
  Class2Modem(Line& line, ModemOptions options);
  ~Class2Modem() override;

  bool AcceptsCalls() const override;
  void OnCallEvent(CallEvent event, std::string_view peer) override;
  void Transmit(std::span<std::int16_t> out) override;
  void Receive(std::span<const std::int16_t> in) override;

  FaxClass Class() const { return class_; }

  struct Fax;
  struct Page;

 protected:
  std::size_t Consume(std::span<const std::uint8_t> bytes) override;
  void DteGone() override;
  bool InDataMode() const override;
  bool InCommandMode() const override;

 private:
  friend struct Class2Callbacks;
  enum class Dte {
    Command,       // taking command lines
    Dialling,      // ATD: waiting for the remote's DIS (or the failure)
    Answering,     // ATA: waiting for the remote's DCS (or the failure)
    SendWait,      // AT+FDT: waiting for training to succeed
    SendData,      // taking page data from the program
    SendPostPage,  // page data ended; waiting for the remote's answer to the post-page message
    ReceiveWait,   // AT+FDR: waiting for a page
    ReceiveStart,  // CONNECT given; waiting for DC2 (or XON)
    ReceiveData,   // giving page data to the program
    HangUpWait,    // AT+FDR after the last page: waiting for the call to end
  };

  // Command lines.
  void CommandLine(const std::string& line);
  bool Execute(const std::string& name, char op, const std::string& value, bool& final);
  bool FaxCommand(const std::string& name, char op, const std::string& value, bool& final);
  void Result(const char* verbose, int numeric);
  void Info(const std::string& text);
  void Ok() { Result("OK", 0); }
  void Error() { Result("ERROR", 4); }
  std::string Prefix() const;
  bool Is20() const { return class_ == FaxClass::Class20; }
  const char* Word(const char* class2, const char* class20) const;

  // The call.
  void StartFax(bool calling);
  void EndFax();
  void FrameSeen(bool incoming, const std::uint8_t* msg, int len);
  void PhaseE(int code);
  void HangUpReport(int code, bool error);
  void Stall(bool stall);
  void HookModems();
  int NextImageBit();
  void ImageBit(int bit);
  void SendPageData(std::span<const std::uint8_t> bytes);
  void FeedReceivedPages();
  void AfterPostPageResponse(std::uint8_t fcf);
  void CommandDone();

  ModemOptions options_;
  FaxClass class_ = FaxClass::Data;
  Dte dte_ = Dte::Command;
  std::string line_buffer_;
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int autoAnswerRings_ = 0;
  int rings_ = 0;
  bool offHook_ = false;
  std::int64_t now_ = 0;
  std::int64_t hangUpAt_ = 0;  // going on hook after the call's end (0: not waiting)

  // +F settings.
  SessionParameters modemCaps_;    // +FDCC / +FCC
  SessionParameters sessionCaps_;  // +FDIS / +FIS
  SessionParameters current_;      // +FDCS / +FCS
  SessionParameters remote_;       // the remote's DIS
  std::string localId_;            // +FLID / +FLI
  bool canReceive_ = true;         // +FCR
  int bitOrder_ = 0;               // +FBOR / +FBO
  int flowControl_ = 1;            // +FLO (2.0): 0 none, 1 XON/XOFF, 2 RTS/CTS
  int reporting_[4] = {0, 0, 0, 0};  // +FNR (2.0)
  int pageStatusOverride_ = 1;     // +FPTS / +FPS set by the program for receiving
  int hangUpCode_ = 0;             // the last +FHNG / +FHS

  std::unique_ptr<Fax> fax_;
};

}  // namespace quillon::faxline
