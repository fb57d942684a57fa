#include "tools/faxline/remote_terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <numbers>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// The refused-training fault watches the trainability test as T.30 counts it, which only the
// library's internal structures show (Debian's 0.0.6; the field is documented in its header).
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include "tools/faxline/temp_file.h"

namespace quillon::faxline {
namespace {

constexpr int kTcfProbeDelay = static_cast<int>(SecondsToSamples(0.3));
// TCF is 1.5 s of zeros and the receiver wants an unbroken second of them: spoiling 0.6 s
// starting 0.3 s in leaves no run long enough wherever the carrier really started.
constexpr int kTcfSpoil = static_cast<int>(SecondsToSamples(0.6));
// A fax machine goes on hook a little after its last frame, not in the middle of it.
constexpr std::int64_t kHangUpDelay = SecondsToSamples(0.2);
// A receiver's procedure ends with the MCF it sends; the sender's DCN is still to come (a
// second of V.21 and more), and a receiver waits for it rather than cut it off. The sender
// hangs up after it, which ends the wait early.
constexpr std::int64_t kReceiverHangUpDelay = SecondsToSamples(3.0);

int ModemsFor(int maxRate) {
  if (maxRate >= 12000) return T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17;
  if (maxRate >= 7200) return T30_SUPPORT_V27TER | T30_SUPPORT_V29;
  return T30_SUPPORT_V27TER;
}

// The top rate of the modems a limit selects; a receiver below it enforces the rest itself.
int TopRateFor(int maxRate) {
  if (maxRate >= 12000) return 14400;
  if (maxRate >= 7200) return 9600;
  return 4800;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string T30Text(int code) { return t30_completion_code_to_str(code); }

struct RemoteTerminal::Fax {
  ~Fax() {
    if (State) fax_free(State);
  }

  fax_state_t* State = nullptr;
  t30_state_t* T30 = nullptr;
  std::string File;
  bool PhaseEDone = false;
  int PagesPassed = 0;
  int EndStatus = -1;      // our own reason to end the call, applied at the next block
  bool GiveUp = false;     // end the call with whatever T.30 says now
  std::int64_t Deadline = 0;
  int OverrideStatus = -1;  // the reason reported in place of what T.30 says
  // Spoiling the trainability test (TCF), which the receiver answers with FTT: the receiver
  // spoils what it hears to refuse a speed, a sender what it sends to stay below its limit.
  bool TcfArmed = false;
  int TcfBitsSeen = 0;
  std::int64_t SpoilFrom = -1;
  std::int64_t SpoilUntil = -1;
  // Spoiling a page for RejectPages: the high-speed receivers' bits on their way to T.30.
  struct Hook {
    Fax* Owner = nullptr;
    put_bit_func_t Put = nullptr;
    void* User = nullptr;
  } Hooks[3];
  bool ImageNext = false;  // the next high-speed carrier heard is a page
  bool LastWasMps = false;
  int Rejects = 0;         // pages still to spoil
  // The page's rows as they come, to spoil every other one. Bits are held back a little, so
  // that a 0 is only changed where it cannot be part of an end-of-line code.
  std::deque<int> Held;
  int Eols = 0;        // end-of-line codes of the page so far
  int ZeroRun = 0;     // zeros just before the next bit let through
  int RowBits = 0;     // bits of the current row let through
  bool RowSpoilt = false;
  void StartPage() {
    Eols = 0;
    ZeroRun = 0;
    RowBits = 0;
    RowSpoilt = false;
  }
  // The next held bit, spoilt when it is the first 0 well inside an odd row (from the third on)
  // whose run of zeros is too short for an end-of-line code: the row no longer decodes to its
  // width, and T.30 counts it bad. Ends of lines, and so the rows and the page's end, stay whole.
  int Release() {
    int bit = Held.front();
    Held.pop_front();
    if (bit == 0) {
      std::size_t ahead = 0;
      while (ahead < Held.size() && Held[ahead] == 0) ++ahead;
      const bool inEol = ZeroRun + 1 + static_cast<int>(ahead) >= 11 || ahead == Held.size();
      if (Eols >= 2 && Eols % 2 == 1 && !RowSpoilt && RowBits >= 3 && !inEol) {
        RowSpoilt = true;
        ++ZeroRun;
        ++RowBits;
        return 1;
      }
      ++ZeroRun;
      ++RowBits;
      return 0;
    }
    if (ZeroRun >= 11) {
      ++Eols;
      RowBits = 0;
      RowSpoilt = false;
    } else {
      ++RowBits;
    }
    ZeroRun = 0;
    return bit;
  }
};

struct FaxCallbacks {
  static void PutBit(void* user, int bit) {
    auto* hook = static_cast<RemoteTerminal::Fax::Hook*>(user);
    RemoteTerminal::Fax& f = *hook->Owner;
    // Half the rows spoilt: T.30 judges the copy bad and answers RTN. (Spoiling bits at random
    // also breaks ends of lines; then whether the page is seen at all, or ends early and leaves
    // the receiver waiting for the post-page command, depends on where the flips fall.)
    constexpr std::size_t kHeld = 12;  // longer than the zeros of an end-of-line code
    if (bit >= 0 && f.ImageNext && f.Rejects > 0) {
      f.Held.push_back(bit);
      if (f.Held.size() > kHeld) hook->Put(hook->User, f.Release());
      return;
    }
    while (!f.Held.empty()) hook->Put(hook->User, f.Release());
    hook->Put(hook->User, bit);
  }
  static int PhaseD(t30_state_t*, void* user, int) {
    return static_cast<RemoteTerminal*>(user)->PhaseD();
  }
  static void PhaseE(t30_state_t*, void* user, int code) {
    static_cast<RemoteTerminal*>(user)->PhaseE(code);
  }
  static void Frame(t30_state_t*, void* user, int direction, const uint8_t* msg, int len) {
    static_cast<RemoteTerminal*>(user)->Frame(direction != 0, msg, len);
  }
};

RemoteTerminal::RemoteTerminal(Line& line, TerminalOptions options, OutcomeHandler onOutcome)
    : line_(line), options_(std::move(options)), onOutcome_(std::move(onOutcome)) {
  if (!line_.Attach(*this)) {
    throw std::runtime_error("number " + options_.Number + " is already on the line");
  }
  if (options_.CatchAll) line_.RouteUnknownNumbersTo(this);
}

RemoteTerminal::~RemoteTerminal() {
  line_.Detach(*this);
  if (fax_ && !fax_->PhaseEDone) t30_terminate(fax_->T30);
  fax_.reset();
  if (!sendTemporary_.empty()) ::unlink(sendTemporary_.c_str());
}

// One file sent as it is goes straight to T.30; anything else is gathered into a temporary
// TIFF first, before the call, so that a file that cannot be sent never rings anyone.
bool RemoteTerminal::PrepareSendFile() {
  if (options_.SendAlso.empty() && options_.Resolution == SendResolution::AsFiles) {
    sendPath_ = options_.SendFile;
    return true;
  }
  auto fail = [&](const std::string& why) {
    CallOutcome o;
    o.Terminal = options_.Number;
    o.Direction = "send";
    o.Peer = options_.CallNumber;
    o.Result = "failed";
    o.T30Text = why;
    o.File = options_.SendFile;
    Report(o);
    return false;
  };
  const std::string path = NewTemporaryFile("faxline-send");
  if (path.empty()) return fail("cannot make a temporary file");
  sendTemporary_ = path;
  std::vector<std::string> files = {options_.SendFile};
  files.insert(files.end(), options_.SendAlso.begin(), options_.SendAlso.end());
  const std::string error = WriteSendDocument(files, options_.Resolution, path);
  if (!error.empty()) return fail(error);
  sendPath_ = path;
  return true;
}

bool RemoteTerminal::AcceptsCalls() const {
  return options_.Answer != AnswerFault::Busy && state_ == State::Idle && !calling_;
}

void RemoteTerminal::OnCallEvent(CallEvent event, std::string_view peer) {
  switch (event) {
    case CallEvent::Ringing:
      if (state_ != State::Idle && state_ != State::Ringing) return;
      state_ = State::Ringing;
      peer_ = peer;
      ++rings_;
      if (options_.Answer != AnswerFault::NoAnswer && rings_ >= options_.RingsToAnswer) {
        line_.Answer(*this);
      }
      return;
    case CallEvent::RingingStopped:
      if (state_ != State::Ringing) return;
      if (options_.Answer == AnswerFault::NoAnswer) ReportSimple("no-answer");
      FinishCall();
      return;
    case CallEvent::Answered:
      if (options_.Answer == AnswerFault::Voice) {
        state_ = State::Voice;
        stateUntil_ = now_ + SecondsToSamples(options_.VoiceSeconds);
      } else {
        StartFax(false);
      }
      return;
    case CallEvent::Connected:
      StartFax(true);
      return;
    case CallEvent::Busy:
      // Either our own call met a busy number, or we are the number that plays busy.
      peer_ = peer;
      ReportSimple("busy");
      if (calling_) FinishCall();
      return;
    case CallEvent::NoAnswer:
      ReportSimple("no-answer");
      FinishCall();
      return;
    case CallEvent::Unreachable:
      ReportSimple("unreachable");
      FinishCall();
      return;
    case CallEvent::HungUp:
      if (state_ == State::Fax && fax_ && !fax_->PhaseEDone) {
        t30_terminate(fax_->T30);  // reports through phase E
      } else if (state_ == State::Voice) {
        ReportSimple("voice");
      }
      FinishCall();
      return;
  }
}

void RemoteTerminal::StartFax(bool calling) {
  auto fax = std::make_unique<Fax>();
  fax->State = fax_init(nullptr, calling ? 1 : 0);
  fax->T30 = fax_get_t30_state(fax->State);
  t30_state_t* t = fax->T30;
  t30_set_tx_ident(t, options_.Ident.c_str());
  t30_set_supported_modems(t, ModemsFor(options_.MaxRate));
  int resolutions = 0;
  if (options_.Resolutions & kResolutionStandard) resolutions |= T30_SUPPORT_STANDARD_RESOLUTION;
  if (options_.Resolutions & kResolutionFine) resolutions |= T30_SUPPORT_FINE_RESOLUTION;
  if (options_.Resolutions & kResolutionSuperfine) {
    resolutions |= T30_SUPPORT_SUPERFINE_RESOLUTION;
  }
  t30_set_supported_resolutions(t, resolutions);
  t30_set_supported_image_sizes(
      t, T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_255MM_WIDTH | T30_SUPPORT_303MM_WIDTH |
             T30_SUPPORT_UNLIMITED_LENGTH | T30_SUPPORT_A4_LENGTH | T30_SUPPORT_B4_LENGTH |
             T30_SUPPORT_US_LETTER_LENGTH | T30_SUPPORT_US_LEGAL_LENGTH);
  int compressions = T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION;
  if (options_.Ecm) compressions |= T30_SUPPORT_T6_COMPRESSION;
  t30_set_supported_compressions(t, compressions);
  t30_set_ecm_capability(t, options_.Ecm ? 1 : 0);
  if (calling) {
    fax->File = options_.SendFile;
    t30_set_tx_file(t, sendPath_.c_str(), -1, -1);
    if (options_.InterruptAtPage == 1) t30_local_interrupt_request(t, 1);
  } else {
    fax->File = NextStoreFile();
    t30_set_rx_file(t, fax->File.c_str(), -1);
  }
  t30_set_phase_d_handler(t, &FaxCallbacks::PhaseD, this);
  t30_set_phase_e_handler(t, &FaxCallbacks::PhaseE, this);
  t30_set_real_time_frame_handler(t, &FaxCallbacks::Frame, this);
  fax->Deadline = now_ + SecondsToSamples(options_.MaxCallSeconds);
  fax->Rejects = calling ? 0 : options_.RejectPages;
  fax_ = std::move(fax);
  state_ = State::Fax;
}

std::string RemoteTerminal::NextStoreFile() {
  for (int n = 1;; ++n) {
    std::string path = options_.StoreDir + "/fax-" + options_.Number + "-" + std::to_string(n) +
                       ".tif";
    if (!FileExists(path)) return path;
  }
}

void RemoteTerminal::EndFax() { fax_.reset(); }

int RemoteTerminal::PhaseD() {
  ++fax_->PagesPassed;
  if (calling_ && options_.InterruptAtPage > 0) {
    // The request decides the post-page command of the page that follows it, and of no other.
    t30_local_interrupt_request(fax_->T30, fax_->PagesPassed + 1 == options_.InterruptAtPage);
  }
  if (options_.DropAfterPage > 0 && fax_->PagesPassed >= options_.DropAfterPage) {
    fax_->EndStatus = T30_ERR_CALLDROPPED;
  }
  return T30_ERR_OK;
}

void RemoteTerminal::PhaseE(int code) {
  fax_->PhaseEDone = true;
  t30_stats_t stats{};
  t30_get_transfer_statistics(fax_->T30, &stats);
  if (fax_->OverrideStatus >= 0) code = fax_->OverrideStatus;
  CallOutcome o;
  o.Terminal = options_.Number;
  o.Direction = calling_ ? "send" : "receive";
  o.Peer = peer_;
  o.Result = code == T30_ERR_OK ? "ok" : "failed";
  o.Pages = calling_ ? stats.pages_tx : stats.pages_rx;
  o.Rate = stats.bit_rate;
  if (const char* id = t30_get_rx_ident(fax_->T30)) o.RemoteId = id;
  o.T30 = code;
  o.T30Text = T30Text(code);
  if (calling_ || o.Pages > 0) o.File = fax_->File;
  Report(o);
  // Hang up shortly, unless the other side is quicker.
  state_ = State::Closing;
  stateUntil_ = now_ + (calling_ ? kHangUpDelay : kReceiverHangUpDelay);
}

void RemoteTerminal::Frame(bool incoming, const std::uint8_t* msg, int len) {
  if (frameObserver_ && len > 0) {
    frameObserver_(incoming, std::span(msg, static_cast<std::size_t>(len)));
  }
  if (len < 3) return;
  const int fcf = msg[2] & 0xFE;
  // A DCS heard by the receiver or sent by the sender announces the next TCF.
  if (fcf == T30_DCS && incoming != calling_) {
    fax_->TcfArmed = true;
    fax_->TcfBitsSeen = fax_->T30->tcf_test_bits;
    fax_->SpoilFrom = fax_->SpoilUntil = -1;
  }
  if (!calling_) {
    if (incoming && (fcf == T30_DCS || fcf == T30_EOP || fcf == T30_EOM || fcf == T30_MPS)) {
      fax_->ImageNext = false;
      fax_->LastWasMps = fcf == T30_MPS;
    } else if (!incoming && fcf == T30_CFR) {
      fax_->ImageNext = true;
      fax_->StartPage();
    } else if (!incoming && (fcf == T30_MCF || fcf == T30_RTP)) {
      fax_->ImageNext = fax_->LastWasMps;
      fax_->StartPage();
    } else if (!incoming && fcf == T30_RTN && fax_->Rejects > 0) {
      --fax_->Rejects;
    }
  }
  const bool retrainAsked = fcf == T30_FTT || fcf == T30_RTN;
  // As sender we hear the request; as receiver we are the one making it.
  if (retrainAsked && !options_.AllowRetrain && incoming == calling_) {
    fax_->EndStatus = T30_ERR_RETRYDCN;
  }
}

void RemoteTerminal::HookImageBits() {
  auto& m = fax_->State->modems.fast_modems;
  put_bit_func_t* rx[3] = {&m.v17_rx.put_bit, &m.v29_rx.put_bit, &m.v27ter_rx.put_bit};
  void** user[3] = {&m.v17_rx.put_bit_user_data, &m.v29_rx.put_bit_user_data,
                    &m.v27ter_rx.put_bit_user_data};
  for (int i = 0; i < 3; ++i) {
    if (*rx[i] && *rx[i] != &FaxCallbacks::PutBit) {
      fax_->Hooks[i] = {fax_.get(), *rx[i], *user[i]};
      *rx[i] = &FaxCallbacks::PutBit;
      *user[i] = &fax_->Hooks[i];
    }
  }
}

void RemoteTerminal::Corrupt(std::span<std::int16_t> audio) {
  for (auto& s : audio) {
    random_ = random_ * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(static_cast<int>(random_ >> 16) - 32768);
  }
}

void RemoteTerminal::Transmit(std::span<std::int16_t> out) {
  if (state_ == State::Idle && !options_.SendFile.empty() && !dialled_ &&
      now_ >= SecondsToSamples(options_.CallAfterSeconds)) {
    dialled_ = true;
    calling_ = true;
    peer_ = options_.CallNumber;
    if (!PrepareSendFile()) {
      finished_ = true;
      return;
    }
    state_ = State::Dialling;
    line_.Dial(*this, options_.CallNumber);
    return;
  }
  if (fax_ && !fax_->PhaseEDone && now_ >= fax_->Deadline) fax_->GiveUp = true;
  if (fax_ && (fax_->EndStatus >= 0 || fax_->GiveUp) && !fax_->PhaseEDone) {
    fax_->OverrideStatus = fax_->EndStatus;
    t30_terminate(fax_->T30);
    line_.HangUp(*this);
    FinishCall();
    return;
  }
  switch (state_) {
    case State::Fax: {
      const int n = fax_tx(fax_->State, out.data(), static_cast<int>(out.size()));
      std::fill(out.begin() + n, out.end(), 0);
      if (calling_) SpoilTraining(out, now_);
      return;
    }
    case State::Closing:
      if (now_ >= stateUntil_) {
        line_.HangUp(*this);
        FinishCall();
      }
      return;
    case State::Voice: {
      if (now_ >= stateUntil_) {
        ReportSimple("voice");
        line_.HangUp(*this);
        FinishCall();
        return;
      }
      // Syllables of a low, wandering voice: nothing a fax modem takes for a tone or a carrier.
      for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(now_ + static_cast<std::int64_t>(i)) / kSampleRate;
        const double inSyllable = std::fmod(t, 0.4);
        if (inSyllable > 0.25) {
          out[i] = 0;
          continue;
        }
        const double f0 = 140.0 + 40.0 * std::sin(2 * std::numbers::pi * t / 1.3);
        double v = 0;
        for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
        out[i] = static_cast<std::int16_t>(3000.0 * v * std::sin(std::numbers::pi * inSyllable / 0.25));
      }
      return;
    }
    default:
      return;
  }
}

void RemoteTerminal::Receive(std::span<const std::int16_t> in) {
  const std::int64_t start = now_;
  now_ += static_cast<std::int64_t>(in.size());
  if (state_ != State::Fax || !fax_) return;
  std::array<std::int16_t, kBlockSamples> block{};
  std::span<std::int16_t> audio(block.data(), std::min(in.size(), block.size()));
  std::copy_n(in.begin(), audio.size(), audio.begin());

  SpoilTraining(audio, start);
  if (fax_->Rejects > 0) HookImageBits();
  fax_rx(fax_->State, audio.data(), static_cast<int>(audio.size()));
}

// The highest speed at which this terminal lets a TCF pass, 0 for any.
int RemoteTerminal::TrainingLimit() const {
  int limit = calling_ ? 0 : options_.RefuseTrainingAbove;
  // The modems offered stop at 4800, 9600 or 14400; a limit between is kept by training.
  if (options_.MaxRate < TopRateFor(options_.MaxRate)) {
    limit = limit > 0 ? std::min(limit, options_.MaxRate) : options_.MaxRate;
  }
  return limit;
}

void RemoteTerminal::SpoilTraining(std::span<std::int16_t> audio, std::int64_t start) {
  Fax& f = *fax_;
  if (!f.TcfArmed) return;
  if (f.SpoilFrom < 0) {
    // The TCF is under way once T.30 counts its bits: up as it receives, down as it sends.
    const int bits = f.T30->tcf_test_bits;
    const bool flowing = calling_ ? (bits > 0 && bits < f.TcfBitsSeen) : bits > f.TcfBitsSeen;
    if (!flowing) {
      f.TcfBitsSeen = calling_ ? std::max(f.TcfBitsSeen, bits) : std::min(f.TcfBitsSeen, bits);
      return;
    }
    t30_stats_t stats{};
    t30_get_transfer_statistics(f.T30, &stats);
    const int limit = TrainingLimit();
    if (limit == 0 || stats.bit_rate <= limit) {
      f.TcfArmed = false;
      return;
    }
    f.SpoilFrom = start + kTcfProbeDelay;
    f.SpoilUntil = f.SpoilFrom + kTcfSpoil;
  }
  if (start >= f.SpoilUntil) {
    f.TcfArmed = false;
  } else if (start + static_cast<std::int64_t>(audio.size()) > f.SpoilFrom) {
    Corrupt(audio);
  }
}

void RemoteTerminal::Report(const CallOutcome& outcome) {
  ++calls_;
  if (onOutcome_) onOutcome_(outcome);
}

void RemoteTerminal::ReportSimple(const std::string& result) {
  CallOutcome o;
  o.Terminal = options_.Number;
  o.Direction = calling_ ? "send" : "receive";
  o.Peer = peer_;
  o.Result = result;
  if (calling_) o.File = options_.SendFile;
  Report(o);
}

void RemoteTerminal::FinishCall() {
  EndFax();
  state_ = State::Idle;
  rings_ = 0;
  if (calling_) finished_ = true;
  if (onDemand_) {
    calling_ = false;
    onDemand_ = false;
  }
}

bool RemoteTerminal::SendFax(const std::string& number, const std::vector<std::string>& files,
                             std::string& why) {
  if (files.empty()) {
    why = "nothing to send";
    return false;
  }
  const bool callPending = !options_.SendFile.empty() && !dialled_;
  if (state_ != State::Idle || (calling_ && !finished_) || callPending) {
    why = "terminal " + options_.Number + " is in a call";
    return false;
  }
  if (!sendTemporary_.empty()) ::unlink(sendTemporary_.c_str());
  sendTemporary_.clear();
  options_.SendFile = files.front();
  options_.SendAlso.assign(files.begin() + 1, files.end());
  options_.CallNumber = number;
  options_.CallAfterSeconds = 0;
  dialled_ = false;
  finished_ = false;
  onDemand_ = true;
  return true;
}

}  // namespace quillon::faxline
