// A fax terminal at the far end of the line: spandsp's T.30 terminal with its own modems,
// the standard-conforming machine that our program talks to in the end-to-end tests.
//
// It answers calls to its number and stores what it receives as a TIFF file, or calls a
// number and sends a TIFF file. It can also play the faults a reliability test needs: a
// number that does not answer, is busy, is answered by a person, drops the call after a
// page, or refuses training at the higher speeds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/faxline/line.h"
#include "tools/faxline/outcome.h"
#include "tools/faxline/send_document.h"

namespace quillon::faxline {

enum class AnswerFault {
  None,
  NoAnswer,  // lets it ring until the caller or the exchange gives up
  Busy,      // every call hears the busy tone
  Voice,     // a person answers, talks for a while and hangs up
};

// Resolutions the terminal offers, as T.30 names them.
inline constexpr int kResolutionStandard = 1;
inline constexpr int kResolutionFine = 2;
inline constexpr int kResolutionSuperfine = 4;

struct TerminalOptions {
  std::string Number;
  std::string Ident = "FAXLINE";  // station identifier (CSI when answering, TSI when calling)
  // 2400, 4800, 7200, 9600, 12000 or 14400. It selects the modems offered (V.27ter up to
  // 4800, V.29 up to 9600, V.17 up to 14400); T.30 cannot name a limit inside a modem's
  // range, so a terminal held below the top of its range keeps to it through training: as
  // receiver it fails the trainability test above the limit, as sender it sends a spoilt
  // test, and either way the sender falls back to the limit.
  int MaxRate = 14400;
  int Resolutions = kResolutionStandard | kResolutionFine | kResolutionSuperfine;
  // When false, the terminal does not retrain: a failure-to-train or retrain-negative answer
  // (heard as sender, or about to be given as receiver) ends the call.
  bool AllowRetrain = true;
  bool Ecm = false;
  int RingsToAnswer = 1;
  bool CatchAll = false;  // also answers calls to numbers no one on the line owns
  // Loud noise can keep spandsp's T.30 waiting for a frame that never ends, its timers held;
  // a machine on a real line gives up at last, and so does this one, reporting the T.30
  // status of that moment. Half an hour of line time is more than any test fax needs.
  double MaxCallSeconds = 1800;
  std::string StoreDir = ".";  // where received faxes go: fax-<number>-<n>.tif

  // Calling: the file to send and the number to call; the call is made at the first block.
  std::string SendFile;
  std::string CallNumber;
  // More files whose pages follow those of SendFile in the same fax.
  std::vector<std::string> SendAlso;
  SendResolution Resolution = SendResolution::AsFiles;
  double CallAfterSeconds = 0;  // line time before the call is made

  // Faults.
  AnswerFault Answer = AnswerFault::None;
  int DropAfterPage = 0;           // hang up once this many pages have passed (0: never)
  int RefuseTrainingAbove = 0;     // bit/s; training above it fails (0: never)
  double VoiceSeconds = 8.0;       // how long the person talks before hanging up
  // Sending: the post-page command after this page is a procedure interrupt (PRI-MPS,
  // PRI-EOM or PRI-EOP), as when the operator at the far end asks to talk (0: never). A
  // receiver that does not take interrupts answers it as the plain command.
  int InterruptAtPage = 0;
  // Receiving: the first this many pages arrive spoilt (bits flipped as by a bad line), so
  // the terminal answers them with RTN and does not keep them; the sender may retrain and
  // send them again.
  int RejectPages = 0;
};

// The T.30 completion text of a code.
std::string T30Text(int code);

class RemoteTerminal : public Endpoint {
 public:
  using OutcomeHandler = std::function<void(const CallOutcome&)>;

  // Attaches itself to the line; throws std::runtime_error when its number is taken there.
  RemoteTerminal(Line& line, TerminalOptions options, OutcomeHandler onOutcome);
  ~RemoteTerminal() override;  // detaches, hanging up any call
  RemoteTerminal(const RemoteTerminal&) = delete;
  RemoteTerminal& operator=(const RemoteTerminal&) = delete;

  const TerminalOptions& Options() const { return options_; }
  // Sees every T.30 frame the terminal sends or receives (address, control, FCF, FIF; no FCS).
  using FrameObserver = std::function<void(bool incoming, std::span<const std::uint8_t> frame)>;
  void SetFrameObserver(FrameObserver observer) { frameObserver_ = std::move(observer); }
  // True for a calling terminal whose call has ended (it calls only once).
  bool Finished() const { return finished_; }
  // Calls number at the next block and sends the files as one fax, then goes back to
  // answering. False, with the reason, while the terminal is in a call or about to make one.
  bool SendFax(const std::string& number, const std::vector<std::string>& files,
               std::string& why);
  int Calls() const { return calls_; }

  const std::string& Number() const override { return options_.Number; }
  bool AcceptsCalls() const override;
  void OnCallEvent(CallEvent event, std::string_view peer) override;
  void Transmit(std::span<std::int16_t> out) override;
  void Receive(std::span<const std::int16_t> in) override;

 private:
  struct Fax;
  enum class State { Idle, Dialling, Ringing, Fax, Voice, Closing };

  void StartFax(bool calling);
  void EndFax();
  void Report(const CallOutcome& outcome);
  void ReportSimple(const std::string& result);
  void FinishCall();
  void Corrupt(std::span<std::int16_t> audio);
  int TrainingLimit() const;
  void SpoilTraining(std::span<std::int16_t> audio, std::int64_t start);
  int PhaseD();
  void PhaseE(int code);
  void Frame(bool incoming, const std::uint8_t* msg, int len);
  void HookImageBits();
  std::string NextStoreFile();
  bool PrepareSendFile();
  friend struct FaxCallbacks;

  Line& line_;
  TerminalOptions options_;
  OutcomeHandler onOutcome_;
  FrameObserver frameObserver_;
  std::unique_ptr<Fax> fax_;
  State state_ = State::Idle;
  std::string peer_;
  bool calling_ = false;
  bool finished_ = false;
  bool dialled_ = false;
  bool onDemand_ = false;  // the call SendFax asked for: answering again afterwards
  int calls_ = 0;
  int rings_ = 0;
  std::int64_t now_ = 0;           // samples seen by this terminal
  std::int64_t stateUntil_ = 0;    // end of talking (Voice) or of the wait before hanging up
  std::uint32_t random_ = 1;
  std::string sendPath_;      // what T.30 sends: SendFile, or the pages gathered in a temporary
  std::string sendTemporary_;  // that temporary file, removed with the terminal
};

}  // namespace quillon::faxline
