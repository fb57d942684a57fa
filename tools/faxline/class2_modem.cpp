#include "tools/faxline/class2_modem.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <tiffio.h>

#include "tools/faxline/temp_file.h"

// The image passes between the program and the line at the bit level, under spandsp's T.30:
// the modems' bit callbacks and the T.4 page counters are only reachable in the library's
// internal structures (Debian's 0.0.6).
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

namespace quillon::faxline {
namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kDc2 = 0x12;
constexpr std::uint8_t kCan = 0x18;

// Page data the program may get ahead of the line by: a modem's buffer, in bits.
constexpr std::size_t kHoldAbove = 8 * 64 * 1024;
constexpr std::size_t kResumeBelow = 8 * 16 * 1024;
// Pages in the stand-in document that T.30 believes it sends (see StartFax).
constexpr int kStandInPages = 250;
// Received page data is handed on in pieces of this size (at 14400 bit/s, 35 ms of the line).
constexpr std::size_t kStreamBytes = 64;

int BitAt(const std::uint8_t* frame, int len, int bit) {
  const int byte = 3 + (bit - 1) / 8;
  return byte < len ? (frame[byte] >> ((bit - 1) % 8)) & 1 : 0;
}

int RateCode(int bps) {
  switch (bps) {
    case 2400: return 0;
    case 4800: return 1;
    case 7200: return 2;
    case 12000: return 4;
    case 14400: return 5;
    default: return 3;
  }
}

int ModemsFor(int br) {
  if (br >= 4) return T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17;
  if (br >= 2) return T30_SUPPORT_V27TER | T30_SUPPORT_V29;
  return T30_SUPPORT_V27TER;
}

int WidthOf(int wd) { return wd == 1 ? 2048 : wd == 2 ? 2432 : 1728; }

std::uint8_t Reversed(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The hang-up codes of T.32 (and, in decimal, of Class 2) for an end of the procedure.
int HangUpCodeOf(int t30, bool calling) {
  switch (t30) {
    case T30_ERR_OK: return 0;
    case T30_ERR_CEDTONE:
    case T30_ERR_T0_EXPIRED: return 10;
    case T30_ERR_T1_EXPIRED: return 11;
    case T30_ERR_CANNOT_TRAIN: return 27;
    case T30_ERR_INCOMPATIBLE:
    case T30_ERR_RX_INCAPABLE:
    case T30_ERR_NORESSUPPORT:
    case T30_ERR_NOSIZESUPPORT: return 21;
    case T30_ERR_TX_BADDCS:
    case T30_ERR_TX_PHBDEAD: return 25;
    case T30_ERR_TX_NODIS:
    case T30_ERR_TX_GOTDCN: return 20;
    case T30_ERR_TX_INVALRSP: return 53;
    case T30_ERR_TX_PHDDEAD: return 52;
    case T30_ERR_TX_BADPG: return 50;
    case T30_ERR_RX_NOCARRIER:
    case T30_ERR_RX_NOEOL: return 91;
    case T30_ERR_RX_NOFAX:
    case T30_ERR_RX_T2EXPFAX:
    case T30_ERR_RX_T2EXPMPS: return 73;
    case T30_ERR_RX_T2EXPDCN:
    case T30_ERR_RX_T2EXPD:
    case T30_ERR_RX_DCNFAX:
    case T30_ERR_RX_DCNPHD:
    case T30_ERR_RX_INVALCMD: return 100;
    case T30_ERR_RX_DCNWHY:
    case T30_ERR_RX_T2EXP:
    case T30_ERR_RX_GOTDCS: return 70;
    case T30_ERR_RX_DCNDATA: return 90;
    case T30_ERR_RETRYDCN: return calling ? 50 : 100;
    case T30_ERR_CALLDROPPED: return calling ? 50 : 100;
    default: return calling ? 50 : 100;
  }
}

// Class 2.0 writes the same codes as two hexadecimal digits: 100 ("receive phase D") is A0.
// The +FET value of a post-page command as T.32 numbers them, -1 for another frame.
int PostPageValue(int fcf) {
  switch (fcf) {
    case T30_MPS: return 0;
    case T30_EOM: return 1;
    case T30_EOP: return 2;
    case T30_PRI_MPS: return 3;
    case T30_PRI_EOM: return 4;
    case T30_PRI_EOP: return 5;
    default: return -1;
  }
}

std::string HangUpText(int code, bool class20) {
  char text[8];
  if (class20) {
    const int value = code >= 100 ? 0xA0 + (code - 100) : (code / 10) * 16 + code % 10;
    std::snprintf(text, sizeof text, "%02X", value);
  } else {
    std::snprintf(text, sizeof text, "%d", code);
  }
  return text;
}

// A remote's identifier as a report gives it: T.30 pads it with blanks, at either end in
// practice.
std::string Trimmed(const char* id) {
  std::string s = id ? id : "";
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A quoted string parameter ("text" or text), as +FLID and +FLI take it.
std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::string SessionParameters::Format() const {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d", Vr, Br, Wd, Ln, Df, Ec, Bf, St);
  return text;
}

bool SessionParameters::Parse(std::string_view text) {
  int* fields[] = {&Vr, &Br, &Wd, &Ln, &Df, &Ec, &Bf, &St};
  std::size_t i = 0;
  std::size_t at = 0;
  while (at <= text.size() && i < 8) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    if (!item.empty()) {
      int value = 0;
      for (char c : item) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u)) return false;
        value = value * 16 + (std::isdigit(u) ? c - '0' : std::toupper(u) - 'A' + 10);
      }
      // Values are single digits in both classes; hexadecimal only matters above 9.
      *fields[i] = value;
    }
    ++i;
    at = comma + 1;
  }
  return true;
}

SessionParameters ParametersOfFrame(const std::uint8_t* f, int len, bool dcs) {
  SessionParameters p;
  auto bit = [&](int n) { return BitAt(f, len, n); };
  p.Vr = bit(15);
  const int rate = bit(11) | bit(12) << 1 | bit(13) << 2 | bit(14) << 3;
  if (dcs) {
    static const int kRates[16] = {2400, 9600, 4800, 7200, 0, 0, 0, 0,
                                   14400, 9600, 12000, 7200, 0, 0, 0, 0};
    p.Br = RateCode(kRates[rate] ? kRates[rate] : 2400);
    p.Wd = bit(17) ? 1 : bit(18) ? 2 : 0;
    p.Ln = bit(20) ? 2 : bit(19) ? 1 : 0;
  } else {
    p.Br = (rate & 0x8) ? 5 : (rate & 0x1) ? 3 : (rate & 0x2) ? 1 : 0;
    p.Wd = bit(18) ? 2 : bit(17) ? 1 : 0;
    p.Ln = bit(20) ? 2 : bit(19) ? 1 : 0;
  }
  p.Df = bit(16);
  p.Ec = bit(27);
  static const int kScan[8] = {5, 7, 3, 2, 1, 6, 4, 0};  // by bits 21, 22, 23 (21 lowest)
  const int scan = bit(21) << 2 | bit(22) << 1 | bit(23);
  p.St = kScan[scan];
  return p;
}

struct Class2Modem::Page {
  std::vector<std::uint8_t> Data;  // in the program's bit order, not yet DLE-stuffed
  std::size_t Given = 0;           // bytes of Data the program has had
  bool Complete = false;
  int Status = 1;  // page status: 1 good, 2 bad (retrain), 3 good (retrain)
  int Fet = 0;     // 0 another page, 1 another document, 2 end
  int Lines = 0;
  int BadLines = 0;
};

struct BitHook {
  Class2Modem::Fax* Owner = nullptr;
  get_bit_func_t Get = nullptr;
  put_bit_func_t Put = nullptr;
  void* User = nullptr;
};

struct Class2Modem::Fax {
  ~Fax() {
    if (State) fax_free(State);
    if (!StandIn.empty()) ::unlink(StandIn.c_str());
  }

  Class2Modem* Modem = nullptr;
  fax_state_t* State = nullptr;
  t30_state_t* T30 = nullptr;
  bool Calling = false;
  bool Stalled = false;
  bool Ended = false;
  int EndCode = 0;
  std::string StandIn;
  BitHook TxHooks[3];
  BitHook RxHooks[3];
  double HeardPower = 0;  // before any frame: a voice or silence
  bool FrameHeard = false;
  bool Aborted = false;      // the program ended the session (+FK, +FKS, CAN)
  int StandInVr = 0;         // what the stand-in pages declare
  int StandInWd = 0;

  // Sending.
  bool Trained = false;     // a CFR has come since the last DCS
  bool DcsSent = false;
  bool ImageNext = false;   // the next high-speed carrier we send is a page
  std::deque<std::uint8_t> Bits;  // page bits from the program, in line order
  std::size_t Safe = 0;     // how many of them may go now (up to the last end-of-line)
  int ZeroRun = 0;
  bool PendingDle = false;
  bool PageEnded = false;   // the program ended the page's data
  int PostPage = -1;        // 0 MPS, 1 EOM, 2 EOP; -1 not yet said
  bool EndSent = false;
  int LastPostPage = -1;

  // Receiving.
  bool CaptureNext = false;  // the next high-speed carrier we hear is a page
  bool Capturing = false;
  bool ReportedDcs = false;
  bool FirstPage = true;
  int LastCommand = -1;      // the post-page command heard last, as +FET numbers it
  std::deque<Page> Pages;
  std::uint8_t Acc = 0;
  int AccBits = 0;
};

struct Class2Callbacks {
  static int GetBit(void* user) {
    auto* hook = static_cast<BitHook*>(user);
    Class2Modem::Fax& f = *hook->Owner;
    if (!f.ImageNext) return hook->Get(hook->User);
    return f.Modem->NextImageBit();
  }
  static void PutBit(void* user, int bit) {
    auto* hook = static_cast<BitHook*>(user);
    hook->Owner->Modem->ImageBit(bit);
    hook->Put(hook->User, bit);
  }
  static void Frame(t30_state_t*, void* user, int direction, const uint8_t* msg, int len) {
    static_cast<Class2Modem*>(user)->FrameSeen(direction != 0, msg, len);
  }
  static void PhaseE(t30_state_t*, void* user, int code) {
    static_cast<Class2Modem*>(user)->PhaseE(code);
  }
  static int Document(t30_state_t* t30, void* user, int) {
    auto* modem = static_cast<Class2Modem*>(user);
    // Another document follows when the program asked for EOM; it is the same stand-in.
    if (modem->fax_ && modem->fax_->PostPage == 1) {
      t30_set_tx_file(t30, modem->fax_->StandIn.c_str(), -1, -1);
      return 1;
    }
    return 0;
  }
};

Class2Modem::Class2Modem(Line& line, ModemOptions options)
    : Class1Modem(line, options), options_(std::move(options)) {}

Class2Modem::~Class2Modem() { fax_.reset(); }

const char* Class2Modem::Word(const char* class2, const char* class20) const {
  return Is20() ? class20 : class2;
}

bool Class2Modem::AcceptsCalls() const {
  if (class_ == FaxClass::Class1) return Class1Modem::AcceptsCalls();
  return !offHook_ && !line_.Busy(*this);
}

// ---------------------------------------------------------------------------------------------
// Talking to the program.

void Class2Modem::Result(const char* verbose, int numeric) {
  if (quiet_) return;
  if (verbose_) {
    SendToDte(std::string("\r\n") + verbose + "\r\n");
  } else {
    SendToDte(std::to_string(numeric) + "\r");
  }
}

void Class2Modem::Info(const std::string& text) {
  if (verbose_) {
    SendToDte("\r\n" + text + "\r\n");
  } else {
    SendToDte(text + "\r\n");
  }
}

std::size_t Class2Modem::Consume(std::span<const std::uint8_t> bytes) {
  if (class_ == FaxClass::Class1 && !Class1Modem::InCommandMode()) {
    return Class1Modem::Consume(bytes);
  }
  switch (dte_) {
    case Dte::SendData:
      SendPageData(bytes);
      return bytes.size();
    case Dte::ReceiveStart:
      for (std::uint8_t b : bytes) {
        // DC2 is Class 2's start signal, XON Class 2.0's; real modems take either.
        if (b == kDc2 || b == kXon) {
          dte_ = Dte::ReceiveData;
          FeedReceivedPages();
          break;
        }
      }
      return bytes.size();
    case Dte::ReceiveData:
      for (std::uint8_t b : bytes) {
        if (b == kCan && fax_) {  // the program gives up the reception
          fax_->Aborted = true;
          t30_terminate(fax_->T30);
          break;
        }
      }
      return bytes.size();
    case Dte::Command:
      break;
    default:
      // Anything typed while a command runs aborts it, as on any modem.
      if (dte_ == Dte::Dialling && !fax_) {
        line_.HangUp(*this);
        offHook_ = false;
        dte_ = Dte::Command;
        Result("NO CARRIER", 3);
      }
      return bytes.size();
  }
  for (std::uint8_t b : bytes) {
    if (echo_ && class_ != FaxClass::Class1) SendToDte(std::span(&b, 1));
    if (b == '\r') {
      std::string lineText;
      lineText.swap(line_buffer_);
      CommandLine(lineText);
    } else if (b == 0x08) {
      if (!line_buffer_.empty()) line_buffer_.pop_back();
    } else if (b != '\n' && line_buffer_.size() < 256) {
      line_buffer_ += static_cast<char>(b);
    }
  }
  return bytes.size();
}

// In Class 1 the emulation takes the lines, except those that leave Class 1 or ask which
// classes there are: the classes are this modem's to say.
void Class2Modem::CommandLine(const std::string& raw) {
  std::string line;
  for (char c : raw) {
    if (c != ' ') line += c;
  }
  const std::string upper = Upper(line);
  const std::size_t at = upper.find("AT");
  if (at == std::string::npos) return;
  if (class_ == FaxClass::Class1) {
    const bool ours = upper.find("+FCLASS=") != std::string::npos &&
                      upper.find("+FCLASS=1") == std::string::npos;
    if (!ours && upper.find("+FCLASS=?") == std::string::npos) {
      at_state_t& at = T31()->at_state;
      at.p.echo = echo_;
      std::string forward = raw + "\r";
      Class1Modem::Consume(std::span(reinterpret_cast<const std::uint8_t*>(forward.data()),
                                     forward.size()));
      echo_ = at.p.echo;
      if (at.fclass_mode == 0) class_ = FaxClass::Data;  // ATZ, AT&F
      return;
    }
    if (echo_) SendToDte(raw + "\r");
  }
  std::size_t i = at + 2;
  bool final = true;
  while (i < line.size()) {
    std::string name;
    char op = 0;
    std::string value;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    if (c == '+' || c == '&' || c == '\\') {
      if (c == '+') {
        std::size_t j = i + 1;
        while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) ||
                                   line[j] == '.')) {
          ++j;
        }
        name = upper.substr(i, j - i);
        i = j;
      } else {
        name = upper.substr(i, 2);
        i += 2;
      }
      if (i < line.size() && line[i] == '?') {
        op = '?';
        ++i;
      } else if (i + 1 < line.size() && line[i] == '=' && line[i + 1] == '?') {
        op = 't';  // test: =?
        i += 2;
      } else if (i < line.size() && line[i] == '=') {
        op = '=';
        ++i;
        bool quoted = false;
        while (i < line.size() && (quoted || line[i] != ';')) {
          if (line[i] == '"') quoted = !quoted;
          value += line[i++];
        }
        // A quoted identifier keeps its blanks.
        if (value.starts_with('"')) {
          const std::size_t open = raw.find('"');
          const std::size_t close = raw.find('"', open + 1);
          if (open != std::string::npos && close != std::string::npos) {
            value = raw.substr(open, close - open + 1);
          }
        }
      } else if (c != '+') {
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
          value += line[i++];
        }
      }
      if (i < line.size() && line[i] == ';') ++i;
    } else if (c == 'D') {
      name = "D";
      value = line.substr(i + 1);
      i = line.size();
    } else if (c == 'S') {
      std::size_t j = i + 1;
      while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
      name = upper.substr(i, j - i);
      i = j;
      if (i < line.size() && line[i] == '?') {
        op = '?';
        ++i;
      } else if (i < line.size() && line[i] == '=') {
        op = '=';
        ++i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
          value += line[i++];
        }
      }
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      name = std::string(1, c);
      ++i;
      while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        value += line[i++];
      }
    } else {
      ++i;  // stray punctuation between commands
      continue;
    }
    if (!Execute(name, op, value, final)) {
      Error();
      return;
    }
    if (!final) return;  // the command answers later (dialling, answering, a page)
  }
  Ok();
}

bool Class2Modem::Execute(const std::string& name, char op, const std::string& value,
                          bool& final) {
  const int number = value.empty() ? 0 : std::atoi(value.c_str());
  if (name.starts_with("+F")) return FaxCommand(name, op, value, final);
  if (name == "E") {
    echo_ = number != 0;
  } else if (name == "V") {
    verbose_ = number != 0;
  } else if (name == "Q") {
    quiet_ = number != 0;
  } else if (name == "Z" || name == "&F") {
    echo_ = verbose_ = true;
    quiet_ = false;
    autoAnswerRings_ = 0;
    if (class_ != FaxClass::Data) class_ = FaxClass::Data;
  } else if (name == "H") {
    if (fax_ && !fax_->Ended) t30_terminate(fax_->T30);
    fax_.reset();
    if (offHook_ || line_.Busy(*this)) line_.HangUp(*this);
    offHook_ = false;
    dte_ = Dte::Command;
  } else if (name == "I") {
    Info(number == 3 ? "faxline virtual fax modem" : "faxline");
  } else if (name == "S0") {
    if (op == '?') {
      char text[8];
      std::snprintf(text, sizeof text, "%03d", autoAnswerRings_);
      Info(text);
    } else {
      autoAnswerRings_ = std::clamp(number, 0, 255);
    }
  } else if (name == "D") {
    if (class_ != FaxClass::Class2 && class_ != FaxClass::Class20) return false;
    std::string digits;
    for (char c : value) {
      if ((c >= '0' && c <= '9') || c == '*' || c == '#') digits += c;
    }
    offHook_ = true;
    dte_ = Dte::Dialling;
    line_.Dial(*this, digits);
    final = false;
  } else if (name == "A") {
    if (class_ != FaxClass::Class2 && class_ != FaxClass::Class20) return false;
    if (!line_.Busy(*this)) return false;
    offHook_ = true;
    dte_ = Dte::Answering;
    line_.Answer(*this);
    final = false;
  }
  // Everything else of the basic set (X, L, M, &K, &D, S registers ...) is taken and has no
  // effect on a line without a speaker or a dial tone.
  return true;
}

bool Class2Modem::FaxCommand(const std::string& name, char op, const std::string& value,
                             bool& final) {
  if (name == "+FCLASS") {
    // A data modem has no fax classes and no +FCLASS either: it is a command it does not know.
    if (options_.Classes.empty()) return !options_.UnknownCommandError;
    if (op == '?') {
      static const char* kNames[] = {"0", "1", "2", "2.0"};
      Info(kNames[static_cast<int>(class_)]);
    } else if (op == 't') {
      std::string list = "0";
      for (const std::string& c : options_.Classes) list += "," + c;
      Info(list);
    } else if (op == '=') {
      if (value == "0") {
        class_ = FaxClass::Data;
        return true;
      }
      if (std::find(options_.Classes.begin(), options_.Classes.end(), value) ==
          options_.Classes.end()) {
        return false;
      }
      if (value == "1") {
        class_ = FaxClass::Class1;
        std::string forward = "AT+FCLASS=1\r";
        at_state_t& at = T31()->at_state;
        at.p.echo = false;
        // The emulation answers its own OK; ours is not due.
        Class1Modem::Consume(std::span(reinterpret_cast<const std::uint8_t*>(forward.data()),
                                       forward.size()));
        at.p.echo = echo_;
        final = false;
        return true;
      }
      class_ = value == "2" ? FaxClass::Class2 : FaxClass::Class20;
    }
    return true;
  }
  if (class_ != FaxClass::Class2 && class_ != FaxClass::Class20) {
    return !options_.UnknownCommandError;
  }
  const bool c20 = Is20();
  auto is = [&](const char* class2, const char* class20) {
    return name == (c20 ? class20 : class2);
  };
  auto parameters = [&](SessionParameters& p, bool writable) {
    if (op == '?') {
      Info(p.Format());
    } else if (op == 't') {
      Info(c20 ? "(0,1),(0-5),(0-2),(0-2),(0,1),(0),(0),(0-7)"
               : "(0,1),(0-5),(0-2),(0-2),(0,1),(0),(0),(0-7)");
    } else if (op == '=') {
      if (!writable) return false;
      SessionParameters changed = p;
      if (!changed.Parse(value) || changed.Vr > 1 || changed.Br > 5 || changed.Wd > 2 ||
          changed.Ln > 2 || changed.Df > 1 || changed.St > 7) {
        return false;
      }
      changed.Ec = 0;  // no error correction on this modem
      changed.Bf = 0;
      p = changed;
    }
    return true;
  };
  auto number = [&](int& field, int low, int high) {
    if (op == '?') {
      Info(std::to_string(field));
    } else if (op == 't') {
      Info("(" + std::to_string(low) + "-" + std::to_string(high) + ")");
    } else if (op == '=') {
      const int v = std::atoi(value.c_str());
      if (value.empty() || v < low || v > high) return false;
      field = v;
    }
    return true;
  };

  if (is("+FDCC", "+FCC")) return parameters(modemCaps_, true);
  if (is("+FDIS", "+FIS")) return parameters(sessionCaps_, true);
  if (is("+FDCS", "+FCS")) return parameters(current_, false);
  if (is("+FLID", "+FLI")) {
    if (op == '?') {
      Info("\"" + localId_ + "\"");
    } else if (op == 't') {
      Info("(20)(32-127)");
    } else if (op == '=') {
      localId_ = Unquote(value).substr(0, 20);
    }
    return true;
  }
  if (name == "+FCR") {
    int v = canReceive_ ? 1 : 0;
    if (!number(v, 0, 1)) return false;
    canReceive_ = v != 0;
    return true;
  }
  if (name == "+FAA") {
    int v = 0;
    return number(v, 0, 1);
  }
  if (is("+FBOR", "+FBO")) return number(bitOrder_, 0, 3);
  if (is("+FPTS", "+FPS")) return number(pageStatusOverride_, 1, 5);
  if (c20 && name == "+FLO") {
    if (!number(flowControl_, 0, 2)) return false;
    return true;
  }
  if (c20 && name == "+FNR") {
    if (op == '?') {
      Info(std::to_string(reporting_[0]) + "," + std::to_string(reporting_[1]) + "," +
           std::to_string(reporting_[2]) + "," + std::to_string(reporting_[3]));
    } else if (op == 't') {
      Info("(0,1),(0,1),(0,1),(0,1)");
    } else if (op == '=') {
      int fields[4] = {reporting_[0], reporting_[1], reporting_[2], reporting_[3]};
      std::size_t at = 0;
      for (int& f : fields) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        const std::string item = value.substr(at, comma - at);
        if (!item.empty()) {
          if (item != "0" && item != "1") return false;
          f = item[0] - '0';
        }
        at = comma + 1;
        if (at > value.size()) break;
      }
      std::copy(std::begin(fields), std::end(fields), reporting_);
    }
    return true;
  }
  if (is("+FMFR", "+FMI") && op == '?') {
    Info("faxline");
    return true;
  }
  if (is("+FMDL", "+FMM") && op == '?') {
    Info("virtual fax modem");
    return true;
  }
  if (is("+FREV", "+FMR") && op == '?') {
    Info("1.0");
    return true;
  }
  if (c20 && name == "+FHS" && op == '?') {
    Info(HangUpText(hangUpCode_, true));
    return true;
  }
  if (!c20 && name == "+FHNG" && op == '?') {
    Info(std::to_string(hangUpCode_));
    return true;
  }
  if (is("+FK", "+FKS") || (!c20 && name == "+FKS")) {
    if (fax_ && !fax_->Ended) {
      fax_->Aborted = true;
      // Answered with the hang-up report and its final result. T.30 may end the call within
      // t30_terminate, so the modem is waiting for that end before it is called.
      final = false;
      dte_ = Dte::HangUpWait;
      t30_terminate(fax_->T30);
    }
    return true;
  }
  if (name == "+FDT") {
    if (!fax_ || !fax_->Calling) return false;
    if (fax_->Ended) {
      HangUpReport(fax_->EndCode, true);
      final = false;
      return true;
    }
    if (!fax_->Trained && !fax_->DcsSent &&
        (fax_->StandInVr != sessionCaps_.Vr || fax_->StandInWd != sessionCaps_.Wd)) {
      // The program changed +FDIS after the DIS came, before any DCS went: the DCS T.30 has
      // made is for the old values. A fresh T.30 answers the DIS the remote sends again
      // when no DCS comes (within its T4, a few seconds).
      StartFax(true);
    }
    Fax& f = *fax_;
    f.Bits.clear();
    f.Safe = 0;
    f.ZeroRun = 0;
    f.PendingDle = false;
    f.PageEnded = false;
    f.PostPage = -1;
    f.EndSent = false;
    final = false;
    Stall(false);
    if (f.Trained && f.ImageNext) {
      dte_ = Dte::SendData;
      Result("CONNECT", 1);
      if (!c20 || flowControl_ == 1) SendToDte(std::string(1, static_cast<char>(kXon)));
    } else {
      dte_ = Dte::SendWait;
    }
    return true;
  }
  if (!c20 && name == "+FET") {
    if (op != '=' || !fax_ || !fax_->Calling || !fax_->PageEnded || fax_->PostPage >= 0) {
      return false;
    }
    const int v = std::atoi(value.c_str());
    if (value.empty() || v < 0 || v > 2) return false;
    fax_->PostPage = v;
    dte_ = Dte::SendPostPage;
    final = false;
    return true;
  }
  if (name == "+FDR") {
    if (!fax_ || fax_->Calling) return false;
    final = false;
    dte_ = Dte::ReceiveWait;
    FeedReceivedPages();
    return true;
  }
  // Settings without an effect here: taken, as a modem takes them.
  static const char* kKnown2[] = {"+FCIG", "+FSPL", "+FLPL", "+FPHCTO", "+FTBC", "+FCQ",
                                  "+FMINSP", "+FECM", "+FBUF", "+FAXERR", "+FBADLIN",
                                  "+FBADMUL", "+FRBC", "+FWDFC", "+FREL", "+FDFFC", "+FVRFC",
                                  "+FLNFC", "+FCTCRTY", "+FBS", "+FPI", "+FNS", "+FPTS"};
  static const char* kKnown20[] = {"+FCT", "+FIE", "+FPP", "+FIP", "+FCQ", "+FRQ", "+FMS",
                                   "+FBS", "+FND", "+FEA", "+FAR", "+FSP", "+FIT", "+FPR",
                                   "+FPI", "+FNS", "+FSA", "+FPA", "+FPW", "+FRY", "+FCS"};
  if (c20) {
    for (const char* k : kKnown20) {
      if (name == k) return true;
    }
  } else {
    for (const char* k : kKnown2) {
      if (name == k) return true;
    }
  }
  return !options_.UnknownCommandError;
}

// ---------------------------------------------------------------------------------------------
// The call.

void Class2Modem::OnCallEvent(CallEvent event, std::string_view peer) {
  if (class_ == FaxClass::Class1) {
    Class1Modem::OnCallEvent(event, peer);
    return;
  }
  switch (event) {
    case CallEvent::Ringing:
      ++rings_;
      Result("RING", 2);
      if (autoAnswerRings_ > 0 && rings_ >= autoAnswerRings_ && canReceive_ &&
          (class_ == FaxClass::Class2 || class_ == FaxClass::Class20) && dte_ == Dte::Command) {
        offHook_ = true;
        dte_ = Dte::Answering;
        line_.Answer(*this);
      }
      return;
    case CallEvent::RingingStopped:
      rings_ = 0;
      return;
    case CallEvent::Connected:
      StartFax(true);
      return;
    case CallEvent::Answered:
      rings_ = 0;
      StartFax(false);
      return;
    case CallEvent::Busy:
      if (dte_ == Dte::Dialling) {
        offHook_ = false;
        dte_ = Dte::Command;
        Result("BUSY", 7);
      }
      return;
    case CallEvent::NoAnswer:
      if (dte_ == Dte::Dialling) {
        offHook_ = false;
        dte_ = Dte::Command;
        Result("NO ANSWER", 8);
      }
      return;
    case CallEvent::Unreachable:
    case CallEvent::HungUp:
      offHook_ = false;
      hangUpAt_ = 0;
      if (fax_ && !fax_->Ended) {
        t30_terminate(fax_->T30);  // phase E reports it
      } else if (dte_ == Dte::Dialling || dte_ == Dte::Answering) {
        dte_ = Dte::Command;
        Result("NO CARRIER", 3);
      }
      return;
  }
}

void Class2Modem::StartFax(bool calling) {
  hangUpAt_ = 0;
  auto fax = std::make_unique<Fax>();
  fax->Modem = this;
  fax->Calling = calling;
  fax->State = fax_init(nullptr, calling ? 1 : 0);
  fax->T30 = fax_get_t30_state(fax->State);
  t30_state_t* t = fax->T30;
  t30_set_tx_ident(t, localId_.c_str());
  const SessionParameters& p = calling ? sessionCaps_ : modemCaps_;
  t30_set_supported_modems(t, ModemsFor(p.Br));
  int resolutions = T30_SUPPORT_STANDARD_RESOLUTION;
  if (p.Vr >= 1) resolutions |= T30_SUPPORT_FINE_RESOLUTION;
  t30_set_supported_resolutions(t, resolutions);
  int sizes = T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_A4_LENGTH;
  if (p.Wd >= 1) sizes |= T30_SUPPORT_255MM_WIDTH;
  if (p.Wd >= 2) sizes |= T30_SUPPORT_303MM_WIDTH;
  if (p.Ln >= 1) sizes |= T30_SUPPORT_B4_LENGTH;
  if (p.Ln >= 2) sizes |= T30_SUPPORT_UNLIMITED_LENGTH;
  t30_set_supported_image_sizes(t, sizes | T30_SUPPORT_US_LETTER_LENGTH |
                                       T30_SUPPORT_US_LEGAL_LENGTH);
  t30_set_supported_compressions(
      t, T30_SUPPORT_T4_1D_COMPRESSION | (p.Df >= 1 ? T30_SUPPORT_T4_2D_COMPRESSION : 0));
  t30_set_ecm_capability(t, 0);
  t30_set_real_time_frame_handler(t, &Class2Callbacks::Frame, this);
  t30_set_phase_e_handler(t, &Class2Callbacks::PhaseE, this);
  if (calling) {
    // T.30 wants a document before it can answer the DIS with a DCS: a stand-in with pages of
    // the resolution and width the program declared. What goes on the line in each page is
    // the program's data (NextImageBit); the stand-in only tells T.30 how many pages remain.
    const std::string path = NewTemporaryFile("faxline-modem");
    if (!path.empty()) {
      fax->StandIn = path;
      fax->StandInVr = sessionCaps_.Vr;
      fax->StandInWd = sessionCaps_.Wd;
      TIFFSetWarningHandler(nullptr);
      if (TIFF* tif = TIFFOpen(path.c_str(), "w")) {
        const int width = WidthOf(sessionCaps_.Wd);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width / 8), 0);
        for (int page = 0; page < kStandInPages; ++page) {
          TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
          TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
          TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
          TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
          TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
          TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
          TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
          TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
          TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
          TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
          TIFFSetField(tif, TIFFTAG_YRESOLUTION, sessionCaps_.Vr ? 196.0f : 98.0f);
          TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, kStandInPages);
          TIFFWriteScanline(tif, row.data(), 0, 0);
          TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
      }
    }
    t30_set_tx_file(t, fax->StandIn.c_str(), -1, -1);
    t30_set_document_handler(t, &Class2Callbacks::Document, this);
  } else {
    // Received pages go to the program, not to a file; T.30 still writes them somewhere, to
    // judge their quality: a file that is removed again.
    fax->StandIn = NewTemporaryFile("faxline-modem");
    t30_set_rx_file(t, fax->StandIn.c_str(), -1);
  }
  fax_ = std::move(fax);
  HookModems();
}

void Class2Modem::EndFax() { fax_.reset(); }

// The high-speed modems hand their bits to T.30 and take them from it; the hooks put the
// program's page data in between. A modem restarted by T.30 gets its hook again here.
void Class2Modem::HookModems() {
  if (!fax_) return;
  Fax& f = *fax_;
  auto& m = f.State->modems.fast_modems;
  get_bit_func_t* tx[3] = {&m.v17_tx.get_bit, &m.v29_tx.get_bit, &m.v27ter_tx.get_bit};
  get_bit_func_t* txNow[3] = {&m.v17_tx.current_get_bit, &m.v29_tx.current_get_bit,
                              &m.v27ter_tx.current_get_bit};
  void** txUser[3] = {&m.v17_tx.get_bit_user_data, &m.v29_tx.get_bit_user_data,
                      &m.v27ter_tx.get_bit_user_data};
  put_bit_func_t* rx[3] = {&m.v17_rx.put_bit, &m.v29_rx.put_bit, &m.v27ter_rx.put_bit};
  void** rxUser[3] = {&m.v17_rx.put_bit_user_data, &m.v29_rx.put_bit_user_data,
                      &m.v27ter_rx.put_bit_user_data};
  for (int i = 0; i < 3; ++i) {
    if (*tx[i] && *tx[i] != &Class2Callbacks::GetBit) {
      f.TxHooks[i] = {&f, *tx[i], nullptr, *txUser[i]};
      if (*txNow[i] == *tx[i]) *txNow[i] = &Class2Callbacks::GetBit;
      *tx[i] = &Class2Callbacks::GetBit;
      *txUser[i] = &f.TxHooks[i];
    }
    if (*rx[i] && *rx[i] != &Class2Callbacks::PutBit) {
      f.RxHooks[i] = {&f, nullptr, *rx[i], *rxUser[i]};
      *rx[i] = &Class2Callbacks::PutBit;
      *rxUser[i] = &f.RxHooks[i];
    }
  }
}

void Class2Modem::Stall(bool stall) {
  if (fax_) fax_->Stalled = stall;
}

void Class2Modem::Transmit(std::span<std::int16_t> out) {
  if (class_ == FaxClass::Class1) {
    Class1Modem::Transmit(out);
    return;
  }
  if (!fax_ || fax_->Stalled || fax_->Ended) {
    std::fill(out.begin(), out.end(), 0);
    return;
  }
  HookModems();
  const int n = fax_tx(fax_->State, out.data(), static_cast<int>(out.size()));
  std::fill(out.begin() + std::max(n, 0), out.end(), 0);
  if (fax_ && fax_->Bits.size() < kResumeBelow) HoldInput(false);
}

void Class2Modem::Receive(std::span<const std::int16_t> in) {
  if (class_ == FaxClass::Class1) {
    Class1Modem::Receive(in);
    return;
  }
  now_ += static_cast<std::int64_t>(in.size());
  if (hangUpAt_ > 0 && now_ >= hangUpAt_) {
    hangUpAt_ = 0;
    if (line_.Busy(*this)) line_.HangUp(*this);
    offHook_ = false;
  }
  if (!fax_ || fax_->Stalled || fax_->Ended) return;
  if (!fax_->FrameHeard) {
    double power = 0;
    for (std::int16_t s : in) power += static_cast<double>(s) * s;
    fax_->HeardPower += power / static_cast<double>(in.size());
  }
  HookModems();
  fax_rx(fax_->State, const_cast<std::int16_t*>(in.data()), static_cast<int>(in.size()));
}

void Class2Modem::FrameSeen(bool incoming, const std::uint8_t* msg, int len) {
  if (!fax_ || len < 3) return;
  Fax& f = *fax_;
  f.FrameHeard = true;
  const std::uint8_t fcf = msg[2] & 0xFE;
  const bool c20 = Is20();
  const bool reportParameters = !c20 || reporting_[0] || reporting_[1];
  const bool reportIds = !c20 || reporting_[2];
  if (f.Calling) {
    if (incoming && (fcf == T30_DIS || fcf == T30_DTC)) {
      remote_ = ParametersOfFrame(msg, len, false);
      if (dte_ == Dte::Dialling) {
        Info(Word("+FCON", "+FCO"));
        if (reportIds) {
          if (const std::string id = Trimmed(t30_get_rx_ident(f.T30)); !id.empty()) {
            Info(std::string(Word("+FCSI:", "+FCI:")) + "\"" + id + "\"");
          }
        }
        if (!c20 || reporting_[0]) Info(std::string(Word("+FDIS:", "+FIS:")) + remote_.Format());
        dte_ = Dte::Command;
        Ok();
      }
      // T.30 would answer with its DCS at once; it waits for the program's AT+FDT.
      if (dte_ != Dte::SendWait) Stall(true);
    } else if (!incoming && fcf == T30_DCS) {
      f.DcsSent = true;
      current_ = ParametersOfFrame(msg, len, true);
      f.Trained = false;
      f.ImageNext = false;
    } else if (incoming && fcf == T30_CFR) {
      f.Trained = true;
      f.ImageNext = true;
      if (dte_ == Dte::SendWait) {
        const std::string report = std::string(Word("+FDCS:", "+FCS:")) + current_.Format();
        const bool report2 = !c20 || reporting_[1];
        if (report2 && !options_.ReportsAfterConnect) Info(report);
        Result("CONNECT", 1);
        if (report2 && options_.ReportsAfterConnect) Info(report);
        dte_ = Dte::SendData;
        if (!c20 || flowControl_ == 1) SendToDte(std::string(1, static_cast<char>(kXon)));
      }
    } else if (!incoming && (fcf == T30_MPS || fcf == T30_EOP || fcf == T30_EOM)) {
      f.LastPostPage = fcf == T30_MPS ? 0 : fcf == T30_EOM ? 1 : 2;
    } else if (incoming && (fcf == T30_MCF || fcf == T30_RTN || fcf == T30_RTP ||
                            fcf == T30_PIN || fcf == T30_PIP)) {
      AfterPostPageResponse(fcf);
    }
    return;
  }
  // Answering.
  if (incoming && fcf == T30_DCS) {
    current_ = ParametersOfFrame(msg, len, true);
    f.CaptureNext = false;
    if (dte_ == Dte::Answering) {
      Info(Word("+FCON", "+FCO"));
      if (reportIds) {
        if (const std::string id = Trimmed(t30_get_rx_ident(f.T30)); !id.empty()) {
          Info(std::string(Word("+FTSI:", "+FTI:")) + "\"" + id + "\"");
        }
      }
      if (reportParameters) Info(std::string(Word("+FDCS:", "+FCS:")) + current_.Format());
      f.ReportedDcs = true;
      dte_ = Dte::Command;
      Ok();
    } else {
      f.ReportedDcs = false;  // a new DCS (retraining) is reported with the next page
    }
  } else if (!incoming && fcf == T30_CFR) {
    f.CaptureNext = true;
  } else if (incoming && PostPageValue(fcf) >= 0) {
    f.LastCommand = PostPageValue(fcf);
    f.Capturing = false;
  } else if (!incoming && (fcf == T30_MCF || fcf == T30_RTN || fcf == T30_RTP)) {
    // The answer to the post-page command closes the page that came before it.
    for (Page& page : f.Pages) {
      if (page.Complete) continue;
      page.Complete = true;
      page.Status = fcf == T30_MCF ? 1 : fcf == T30_RTN ? 2 : 3;
      page.Fet = std::max(f.LastCommand, 0);
      t30_stats_t stats{};
      t30_get_transfer_statistics(f.T30, &stats);
      page.Lines = stats.length;
      page.BadLines = stats.bad_rows;
      if (f.AccBits > 0) page.Data.push_back(f.Acc);
      f.Acc = 0;
      f.AccBits = 0;
      break;
    }
    // After MPS or PRI-MPS the next page follows without a new DCS.
    f.CaptureNext = fcf != T30_RTN && (f.LastCommand == 0 || f.LastCommand == 3);
    FeedReceivedPages();
  }
}

void Class2Modem::AfterPostPageResponse(std::uint8_t fcf) {
  Fax& f = *fax_;
  const int status = fcf == T30_MCF ? 1 : fcf == T30_RTN ? 2 : fcf == T30_RTP ? 3
                     : fcf == T30_PIN ? 4 : 5;
  f.ImageNext = (status == 1 || status == 3) && f.LastPostPage == 0;
  if (dte_ != Dte::SendPostPage) return;
  Info(std::string(Word("+FPTS:", "+FPS:")) + std::to_string(status));
  if (f.LastPostPage == 2 && (status == 1 || status == 3)) {
    return;  // DCN follows; the final report comes with the end of the call
  }
  // The next page (or its second attempt) waits for the program's AT+FDT.
  if (f.LastPostPage == 0 || status == 2 || status == 4) Stall(true);
  dte_ = Dte::Command;
  Ok();
}

void Class2Modem::SendPageData(std::span<const std::uint8_t> bytes) {
  if (!fax_) return;
  Fax& f = *fax_;
  const bool reverse = (bitOrder_ & 1) != 0;
  auto addByte = [&](std::uint8_t b) {
    if (reverse) b = Reversed(b);
    for (int i = 0; i < 8; ++i) {
      const int bit = (b >> i) & 1;
      f.Bits.push_back(static_cast<std::uint8_t>(bit));
      if (bit == 0) {
        ++f.ZeroRun;
      } else {
        // Fill may go in front of an end-of-line (eleven zeros and a one) and nowhere else.
        if (f.ZeroRun >= 11) f.Safe = f.Bits.size() - 1 - static_cast<std::size_t>(f.ZeroRun);
        f.ZeroRun = 0;
      }
    }
  };
  bool& pendingDle = f.PendingDle;
  for (std::uint8_t b : bytes) {
    if (!pendingDle) {
      if (b == kDle) {
        pendingDle = true;
      } else {
        addByte(b);
      }
      continue;
    }
    pendingDle = false;
    if (b == kDle) {
      addByte(kDle);
      continue;
    }
    const bool c20 = Is20();
    int postPage = -1;
    if (b == kEtx) {
      postPage = c20 ? 2 : -1;
    } else if (c20 && b == ',') {
      postPage = 0;
    } else if (c20 && b == ';') {
      postPage = 1;
    } else if (c20 && b == '.') {
      postPage = 2;
    } else if (c20 && b == 0x1A) {  // SUB: two DLEs
      addByte(kDle);
      addByte(kDle);
      continue;
    } else {
      continue;  // a DLE pair that means nothing here
    }
    f.PageEnded = true;
    f.Safe = f.Bits.size();
    if (c20) {
      f.PostPage = postPage;
      dte_ = Dte::SendPostPage;
    } else {
      dte_ = Dte::Command;
      Ok();  // then AT+FET says what follows
    }
    return;
  }
  if (f.Bits.size() > kHoldAbove) HoldInput(true);
}

int Class2Modem::NextImageBit() {
  Fax& f = *fax_;
  if (f.Safe > 0) {
    const int bit = f.Bits.front();
    f.Bits.pop_front();
    --f.Safe;
    return bit;
  }
  if (f.PageEnded && f.Bits.empty() && f.PostPage >= 0 && !f.EndSent) {
    // T.30 chooses MPS or EOP from the pages it believes are left in the document.
    t4_tx_state_t& t4 = f.T30->t4.tx;
    t4.tiff.stop_page = f.PostPage == 0 ? kStandInPages - 1 : t4.current_page;
    f.EndSent = true;
    f.ImageNext = false;
    return SIG_STATUS_END_OF_DATA;
  }
  return 0;  // fill: the program is late, or has not said what follows the page
}

void Class2Modem::ImageBit(int bit) {
  Fax& f = *fax_;
  if (bit < 0) {
    if (bit == SIG_STATUS_TRAINING_SUCCEEDED && f.CaptureNext) {
      f.Capturing = true;
      f.CaptureNext = false;
      f.Pages.emplace_back();
      f.Acc = 0;
      f.AccBits = 0;
      FeedReceivedPages();
    } else if (bit == SIG_STATUS_CARRIER_DOWN) {
      f.Capturing = false;
    }
    return;
  }
  if (!f.Capturing || f.Pages.empty()) return;
  f.Acc = static_cast<std::uint8_t>(f.Acc | (bit & 1) << f.AccBits);
  if (++f.AccBits == 8) {
    Page& page = f.Pages.back();
    // Class 2 modems give the data in reversed bit order unless told otherwise.
    const bool reverse = ((bitOrder_ & 1) != 0) !=
                         (class_ == FaxClass::Class2 && options_.Class2ReversedData);
    page.Data.push_back(reverse ? Reversed(f.Acc) : f.Acc);
    f.Acc = 0;
    f.AccBits = 0;
    // Page data goes to the program as it comes off the line, as a modem's small buffer
    // passes it on; a page held back until its end would reach the program seconds late.
    if (dte_ == Dte::ReceiveData && f.Pages.size() == 1 && page.Data.size() - page.Given >= kStreamBytes) {
      FeedReceivedPages();
    }
  }
}

void Class2Modem::FeedReceivedPages() {
  if (!fax_) return;
  Fax& f = *fax_;
  const bool c20 = Is20();
  if (dte_ == Dte::ReceiveWait) {
    if (!f.Pages.empty()) {
      if (!c20 && f.FirstPage) Info("+FCFR");
      f.FirstPage = false;
      const std::string report = std::string(Word("+FDCS:", "+FCS:")) + current_.Format();
      const bool due = !f.ReportedDcs && (!c20 || reporting_[0]);
      if (due && !options_.ReportsAfterConnect) Info(report);
      Result("CONNECT", 1);
      if (due && options_.ReportsAfterConnect) Info(report);
      f.ReportedDcs = true;
      dte_ = Dte::ReceiveStart;
    } else if (f.Ended) {
      HangUpReport(f.EndCode, f.EndCode != 0);
      return;
    }
  }
  if (dte_ != Dte::ReceiveData || f.Pages.empty()) return;
  Page& page = f.Pages.front();
  std::string out;
  for (; page.Given < page.Data.size(); ++page.Given) {
    const std::uint8_t b = page.Data[page.Given];
    out += static_cast<char>(b);
    if (b == kDle) out += static_cast<char>(kDle);
  }
  if (page.Complete) {
    out += static_cast<char>(kDle);
    out += static_cast<char>(kEtx);
  }
  if (!out.empty()) SendToDte(out);
  if (!page.Complete) return;
  if (c20) {
    Info("+FPS:" + std::to_string(page.Status) + "," + std::to_string(page.Lines) + "," +
         std::to_string(page.BadLines) + ",0,0");
  } else {
    Info("+FPTS:" + std::to_string(page.Status) + "," + std::to_string(page.Lines) + "," +
         std::to_string(page.BadLines) + ",0");
  }
  Info("+FET:" + std::to_string(page.Fet));
  f.Pages.pop_front();
  dte_ = Dte::Command;
  Ok();
}

void Class2Modem::PhaseE(int code) {
  if (!fax_) return;
  Fax& f = *fax_;
  f.Ended = true;
  f.EndCode = f.Aborted ? 2 : HangUpCodeOf(code, f.Calling);
  if (!f.Calling && code != T30_ERR_OK) {
    // A page cut off by the end of the call is not a page.
    if (!f.Pages.empty() && !f.Pages.back().Complete) f.Pages.pop_back();
  }
  if (f.Calling || code != T30_ERR_OK) {
    line_.HangUp(*this);
    offHook_ = false;
  } else {
    // The sender's DCN is still to come after our MCF; it hangs up after it.
    hangUpAt_ = now_ + SecondsToSamples(3.0);
  }
  switch (dte_) {
    case Dte::Dialling:
    case Dte::Answering:
      if (!f.FrameHeard) {
        // Nothing of a fax came from the far end: a person, or no one.
        dte_ = Dte::Command;
        if (f.Calling && f.HeardPower > 1e6) {
          Result("VOICE", 3);
        } else {
          Result("NO CARRIER", 3);
        }
        hangUpCode_ = f.EndCode;
        return;
      }
      HangUpReport(f.EndCode, true);
      return;
    case Dte::SendWait:
    case Dte::SendData:
    case Dte::SendPostPage:
    case Dte::HangUpWait:
      HangUpReport(f.EndCode, f.EndCode != 0 && !f.Aborted);
      return;
    case Dte::ReceiveWait:
    case Dte::ReceiveStart:
      FeedReceivedPages();
      return;
    case Dte::ReceiveData:
      if (f.Pages.empty()) {
        SendToDte(std::string{static_cast<char>(kDle), static_cast<char>(kEtx)});
        HangUpReport(f.EndCode, true);
      }
      return;
    case Dte::Command:
      // A call that ends well is reported as the answer to the program's next command; one
      // that fails is reported at once, as a modem does when the line drops.
      hangUpCode_ = f.EndCode;
      if (f.EndCode != 0) {
        Info(std::string(Word("+FHNG:", "+FHS:")) + HangUpText(f.EndCode, Is20()));
      }
      return;
  }
}

void Class2Modem::HangUpReport(int code, bool error) {
  hangUpCode_ = code;
  Info(std::string(Word("+FHNG:", "+FHS:")) + HangUpText(code, Is20()));
  dte_ = Dte::Command;
  if (error) {
    Error();
  } else {
    Ok();
  }
}

void Class2Modem::DteGone() {
  fax_.reset();
  if (line_.Busy(*this)) line_.HangUp(*this);
  offHook_ = false;
  dte_ = Dte::Command;
  class_ = FaxClass::Data;
  echo_ = verbose_ = true;
  quiet_ = false;
  autoAnswerRings_ = 0;
  line_buffer_.clear();
  localId_.clear();
  bitOrder_ = 0;
  modemCaps_ = sessionCaps_ = SessionParameters{};
  Class1Modem::DteGone();
}

bool Class2Modem::InDataMode() const {
  if (class_ == FaxClass::Class1) return Class1Modem::InDataMode();
  // While it receives page data the program sends nothing but flow control (and CAN).
  return dte_ == Dte::SendData || dte_ == Dte::ReceiveStart;
}

bool Class2Modem::InCommandMode() const {
  if (class_ == FaxClass::Class1) return Class1Modem::InCommandMode();
  return dte_ == Dte::Command;
}

}  // namespace quillon::faxline
