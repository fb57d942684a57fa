/*
 * Plays the program's side of a Class 1 fax call over a DteClient, sending or receiving one page
 * without error correction. Script wraps the modem dialogue. Expect and ExpectLine check answers,
 * SendFrames and ReceiveFrames move T.30 frames under AT+FTH=3 and AT+FRH=3, and SendData and
 * ReceiveData move training and page data under AT+FTM=96 and AT+FRM=96. Each step stops at the
 * first wrong answer, and Fail keeps only that first failure in call_, so Class1Send and
 * Class1Receive just return call_ after any false.
 */
#include "class1_program.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include <spandsp.h>

namespace quillon::faxline::test {
namespace {

using namespace std::chrono_literals;

// FIF of DIS and DCS: bit 10 (receiver / receive operation), bits 11-14 the modems (DIS:
// V.27 ter and V.29; DCS: V.29 at 9600), bits 21-23 no minimum scan line time.
const std::vector<std::uint8_t> kDis = {0x00, 0x0E, 0x70};
const std::vector<std::uint8_t> kDcs = {0x00, 0x06, 0x70};

// Builds a frame as the modem takes it: the 0xFF byte, then 0x13 on the last frame of a sequence
// or 0x03 otherwise, then the FCF, then the FIF. No FCS is added here.
std::vector<std::uint8_t> Frame(std::uint8_t fcf, bool final,
                                const std::vector<std::uint8_t>& fif = {}) {
  std::vector<std::uint8_t> f;
  f.reserve(3 + fif.size());
  f.push_back(0xFF);
  f.push_back(final ? 0x13 : 0x03);
  f.push_back(fcf);
  for (std::uint8_t b : fif) f.push_back(b);
  return f;
}

// Identifiers go on the line last character first, right-aligned in 20 places.
std::vector<std::uint8_t> IdField(std::string id) {
  // Pads on the left to 20 characters and cuts a longer id to its first 20. For example, ONE
  // becomes 17 blanks followed by ONE, and goes on the line as ENO followed by the 17 blanks.
  id.insert(0, 20 - std::min<std::size_t>(id.size(), 20), ' ');
  id.resize(20);
  return std::vector<std::uint8_t>(id.rbegin(), id.rend());
}

std::string IdOf(const std::vector<std::uint8_t>& frame) {
  // Needs at least five bytes, which ReceiveFrames makes sure of. Reading backwards undoes
  // IdField's reversal, and an id made only of blanks trims to the empty string.
  std::string id(frame.rbegin() + 2, frame.rend() - 3);  // FCS off the end, header off the start
  id.erase(0, id.find_first_not_of(' '));
  id.erase(id.find_last_not_of(' ') + 1);
  return id;
}

std::uint8_t Fcf(const std::vector<std::uint8_t>& frame) {
  // The low bit is masked off, so a frame sent as T30_DCS | 1 compares equal to T30_DCS.
  return frame.size() > 2 ? static_cast<std::uint8_t>(frame[2] & 0xFE) : 0;
}

bool Final(const std::vector<std::uint8_t>& frame) { return frame.size() > 1 && frame[1] == 0x13; }

class Script {
 public:
  explicit Script(DteClient& dte, std::chrono::milliseconds pause = {})
      : dte_(dte), pause_(pause) {}

  bool Expect(const std::string& command, const std::string& answer,
              std::chrono::milliseconds timeout = 10s) {
    const std::string got = dte_.Ask(command, timeout);
    if (got == answer) return true;
    Fail(command + " answered " + got + ", not " + answer);
    return false;
  }
  bool ExpectLine(const std::string& answer, std::chrono::milliseconds timeout = 10s) {
    auto got = dte_.ReadLine(timeout);
    if (got == answer) return true;
    Fail("waited for " + answer + ", got " + got.value_or("(nothing)"));
    return false;
  }
  // Sends frames in one AT+FTH=3 (the first one's CONNECT already asked for or not).
  bool SendFrames(const std::vector<std::vector<std::uint8_t>>& frames, bool ask = true) {
    // ask is false only where the CONNECT for transmitting has already come, as after ATA. After
    // each frame the modem must say CONNECT while more frames of the sequence are due, and OK
    // after the last one.
    if (ask && !Expect("AT+FTH=3", "CONNECT")) return false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!dte_.WriteAll(StuffDle(frames[i]), 10s)) return Fail("frame not taken");
      if (!ExpectLine(i + 1 < frames.size() ? "CONNECT" : "OK")) return false;
    }
    return true;
  }
  // Receives frames up to the final one of a sequence, with AT+FRH=3 before each.
  std::vector<std::vector<std::uint8_t>> ReceiveFrames(bool ask = true) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (;;) {
      if (!frames.empty()) std::this_thread::sleep_for(pause_);
      // After the first round, ask is always true. A false ask on the first round stands for a
      // CONNECT that has already been given, as by ATD.
      if (ask && !Expect("AT+FRH=3", "CONNECT")) return {};
      ask = true;
      auto frame = dte_.ReadData(10s);
      // Under five bytes there is no room for the three header bytes and the two FCS bytes that
      // IdOf skips.
      if (!frame || frame->size() < 5) {
        Fail("no frame");
        return {};
      }
      if (!ExpectLine("OK")) return {};
      frames.push_back(*frame);
      if (Final(*frame)) return frames;
    }
  }
  bool SendData(const std::vector<std::uint8_t>& data) {
    if (!Expect("AT+FTM=96", "CONNECT")) return false;
    if (!dte_.WriteAll(StuffDle(data), 30s)) return Fail("data not taken");
    return ExpectLine("OK", 30s);
  }
  std::optional<std::vector<std::uint8_t>> ReceiveData() {
    if (!Expect("AT+FRM=96", "CONNECT")) return std::nullopt;
    auto data = dte_.ReadData(30s);
    if (!data) {
      Fail("data did not end");
      return std::nullopt;
    }
    // The end of received data is marked by NO CARRIER, not OK.
    if (!ExpectLine("NO CARRIER")) return std::nullopt;
    return data;
  }
  // The failure, with the end of what the modem said for a clue.
  bool Fail(const std::string& why) {
    // Only the first failure is kept, since later steps often fail because of it. It still returns
    // false, so callers can write return Fail(...).
    if (!call_.Failure.empty()) return false;
    std::string said;
    const auto& raw = dte_.Raw();
    // Takes at most the last 160 bytes, showing unprintable ones as hex: a carriage return appears
    // as <0d>.
    for (std::size_t i = raw.size() > 160 ? raw.size() - 160 : 0; i < raw.size(); ++i) {
      const std::uint8_t c = raw[i];
      if (c >= 32 && c < 127) {
        said += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<%02x>", c);
        said += hex;
      }
    }
    call_.Failure = why + " (the modem said ..." + said + ")";
    return false;
  }

  Class1Call call_;

 private:
  DteClient& dte_;
  std::chrono::milliseconds pause_;
};

}  // namespace

std::vector<std::uint8_t> PageData(std::size_t size) {
  // The seed is fixed, so every call with the same size gives the same bytes. Each byte is the low
  // 8 bits of a 32-bit draw.
  std::mt19937 random(11);
  std::vector<std::uint8_t> data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

Class1Call Class1Send(DteClient& dte, const std::string& number, const std::string& ident,
                      const std::vector<std::uint8_t>& page, std::chrono::milliseconds pause) {
  Script s(dte, pause);
  // The CONNECT after ATD already puts the modem in frame reception, which is why
  // ReceiveFrames(false) comes next.
  if (!s.Expect("ATD" + number, "CONNECT", 30s)) {
    return s.call_;
  }
  auto frames = s.ReceiveFrames(false);
  if (frames.empty()) return s.call_;
  for (const auto& f : frames) {
    // A CSI may come before the DIS in the same sequence; the last one seen gives RemoteId.
    if (Fcf(f) == T30_CSI) s.call_.RemoteId = IdOf(f);
  }
  if (Fcf(frames.back()) != T30_DIS) {
    s.Fail("no DIS");
    return s.call_;
  }
  // Training: 1.5 s of zeros at 9600 bit/s.
  if (!s.SendFrames({Frame(T30_TSI | 1, false, IdField(ident)), Frame(T30_DCS | 1, true, kDcs)}) ||
      !s.SendData(std::vector<std::uint8_t>(1800, 0))) {
    return s.call_;
  }
  // At 9600 bit/s, 1200 bytes go by each second, so 1.5 s of training is the 1800 zero bytes sent
  // above. Anything but CFR in reply ends the call.
  frames = s.ReceiveFrames();
  if (frames.empty()) return s.call_;
  if (Fcf(frames.back()) != T30_CFR) {
    s.Fail("answer to training is FCF " + std::to_string(Fcf(frames.back())) + ", not CFR");
    return s.call_;
  }
  if (!s.SendData(page) || !s.Expect("AT+FTS=8", "OK") ||
      !s.SendFrames({Frame(T30_EOP | 1, true)})) {
    return s.call_;
  }
  frames = s.ReceiveFrames();
  if (frames.empty()) return s.call_;
  if (Fcf(frames.back()) != T30_MCF) {
    s.Fail("answer to EOP is FCF " + std::to_string(Fcf(frames.back())) + ", not MCF");
    return s.call_;
  }
  // The results of DCN and ATH0 are not checked because the page is already through, but a failure
  // in either still lands in call_.Failure.
  s.SendFrames({Frame(T30_DCN | 1, true)});
  s.Expect("ATH0", "OK");
  return s.call_;
}

Class1Call Class1Receive(DteClient& dte, const std::string& ident) {
  Script s(dte);
  if (!s.ExpectLine("RING", 30s) || !s.Expect("ATA", "CONNECT", 30s) ||
      !s.SendFrames({Frame(T30_CSI, false, IdField(ident)), Frame(T30_DIS, true, kDis)}, false)) {
    return s.call_;
  }
  auto frames = s.ReceiveFrames();
  if (frames.empty()) return s.call_;
  for (const auto& f : frames) {
    if (Fcf(f) == T30_TSI) s.call_.RemoteId = IdOf(f);
  }
  if (Fcf(frames.back()) != T30_DCS) {
    s.Fail("FCF " + std::to_string(Fcf(frames.back())) + " where DCS was due");
    return s.call_;
  }
  auto tcf = s.ReceiveData();
  if (!tcf) return s.call_;
  // At least 1000 bytes of the training must be zeros, so a check of 1800 bytes tolerates a few
  // damaged ones. A check shorter than 1000 bytes always fails.
  if (std::count(tcf->begin(), tcf->end(), 0) < 1000) {
    s.Fail("training check of " + std::to_string(tcf->size()) + " bytes is not zeros");
    return s.call_;
  }
  if (!s.SendFrames({Frame(T30_CFR, true)})) return s.call_;
  auto page = s.ReceiveData();
  if (!page) return s.call_;
  // The page is stored before the exchange after it, so it is kept even if that exchange fails.
  s.call_.Page = *page;
  frames = s.ReceiveFrames();
  if (frames.empty()) return s.call_;
  if (Fcf(frames.back()) != T30_EOP) {
    s.Fail("FCF " + std::to_string(Fcf(frames.back())) + " where EOP was due");
    return s.call_;
  }
  if (!s.SendFrames({Frame(T30_MCF, true)})) return s.call_;
  frames = s.ReceiveFrames();
  if (frames.empty()) return s.call_;
  if (Fcf(frames.back()) != T30_DCN) s.Fail("no DCN at the end");
  s.Expect("ATH0", "OK");
  return s.call_;
}

}  // namespace quillon::faxline::test
