/*
 * Plays a fax program on a Class 2 or Class 2.0 modem, where the modem runs T.30 and the program
 * only gives commands, sends page data and reads reports. Script holds the setup and the
 * Class2Call being filled in. Until reads lines up to a final result and copies each report it
 * passes into the call, so the command helpers never parse reports themselves. W picks the command
 * or report name of the class in use, and Setup runs first in both Class2Send and Class2Receive.
 * EncodePages, DecodePage and ReverseBits turn TIFF pages into one-dimensional T.4 data and back,
 * using spandsp.
 */
#include "class2_program.h"

#include <algorithm>
#include <cstdio>

#include <spandsp.h>

namespace quillon::faxline::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;

// The value of a report: the text after its ":", without quotes and blanks.
std::string ValueOf(const std::string& line) {
  // A line with no colon is taken whole, since npos + 1 is 0. For example, +FCSI: "REMOTE 200"
  // gives REMOTE 200, with the blank inside kept.
  std::string v = line.substr(line.find(':') + 1);
  std::erase(v, '"');
  v.erase(0, v.find_first_not_of(' '));
  v.erase(v.find_last_not_of(' ') + 1);
  return v;
}

class Script {
 public:
  Script(DteClient& dte, const Class2Setup& setup) : dte_(dte), setup_(setup) {}

  const char* W(const char* class2, const char* class20) const {
    // Returns the Class 2.0 spelling when the setup asks for Class 2.0, and the Class 2 spelling
    // otherwise. For example, W("AT+FLID=", "AT+FLI=") gives AT+FLI= in Class 2.0.
    return setup_.Class20 ? class20 : class2;
  }
  bool Starts(const std::string& line, const char* class2, const char* class20) const {
    return line.starts_with(W(class2, class20));
  }

  // Reads lines up to a final result; reports are taken on the way.
  std::string Until(std::chrono::milliseconds timeout = 30s) {
    for (;;) {
      auto line = dte_.ReadLine(timeout);
      // A timeout returns a text that no caller expects, so it is reported as a wrong answer.
      if (!line) return "(nothing)";
      call_.Lines.push_back(*line);
      const std::string& l = *line;
      // A report may come several times. Each later value overwrites the earlier one, except page
      // statuses, which are all kept in order.
      if (Starts(l, "+FHNG:", "+FHS:")) call_.HangUp = ValueOf(l);
      if (Starts(l, "+FCSI:", "+FCI:") || Starts(l, "+FTSI:", "+FTI:")) call_.RemoteId = ValueOf(l);
      if (Starts(l, "+FDCS:", "+FCS:")) call_.Parameters = ValueOf(l);
      if (Starts(l, "+FPTS:", "+FPS:")) call_.PageStatus.push_back(std::atoi(ValueOf(l).c_str()));
      // +FET has the same name in both classes. fet_ lets Class2Receive tell whether one came
      // after the current page.
      if (l.starts_with("+FET:")) fet_ = std::atoi(ValueOf(l).c_str());
      // RING counts as a final result, so Class2Receive can wait for it with Until.
      static const char* kFinal[] = {"OK", "ERROR", "CONNECT", "BUSY", "NO ANSWER",
                                     "NO CARRIER", "NO DIALTONE", "VOICE", "RING"};
      for (const char* f : kFinal) {
        if (l == f) return l;
      }
    }
  }
  bool Expect(const std::string& command, const std::string& answer) {
    // The answer is read with Until, so any reports that come before the result are recorded too.
    dte_.Send(command + "\r");
    const std::string got = Until();
    if (got == answer) return true;
    return Fail(command + " answered " + got);
  }
  bool Fail(const std::string& why) {
    if (call_.Failure.empty()) call_.Failure = why;
    return false;
  }
  bool Setup() {
    // ATE0 comes first, so no echo of a command gets mixed into the answers read after it.
    if (!Expect("ATE0", "OK") || !Expect(std::string("AT+FCLASS=") + W("2", "2.0"), "OK") ||
        !Expect(std::string(W("AT+FLID=", "AT+FLI=")) + "\"" + setup_.Ident + "\"", "OK")) {
      return false;
    }
    if (setup_.Class20 && !Expect("AT+FNR=1,1,1,0", "OK")) return false;
    // A BitOrder of -1 sends no bit-order command, leaving the modem's bit order as it is.
    if (setup_.BitOrder >= 0 &&
        !Expect(std::string(W("AT+FBOR=", "AT+FBO=")) + std::to_string(setup_.BitOrder), "OK")) {
      return false;
    }
    return true;
  }

  DteClient& dte_;
  const Class2Setup& setup_;
  Class2Call call_;
  int fet_ = -1;
};

}  // namespace

std::vector<std::vector<std::uint8_t>> EncodePages(const std::string& tiff) {
  std::vector<std::vector<std::uint8_t>> pages;
  // A null state gives no pages at all, and a page that fails to start ends the list early.
  t4_tx_state_t* t4 = t4_tx_init(nullptr, tiff.c_str(), -1, -1);
  if (!t4) return pages;
  t4_tx_set_tx_encoding(t4, T4_COMPRESSION_ITU_T4_1D);
  t4_tx_set_min_bits_per_row(t4, 0);
  const int count = t4_tx_get_pages_in_file(t4);
  for (int p = 0; p < count; ++p) {
    if (t4_tx_start_page(t4) != 0) break;
    std::vector<std::uint8_t> data;
    std::uint8_t buf[1024];
    int n;
    while ((n = t4_tx_get_chunk(t4, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    t4_tx_end_page(t4);
    pages.push_back(std::move(data));
  }
  t4_tx_free(t4);
  return pages;
}

Page DecodePage(const std::vector<std::uint8_t>& data, bool fine, const std::string& scratch) {
  // The page goes through a scratch TIFF file, which is overwritten on each call and read back
  // with ReadTiffPages. A failed init or an empty file gives a default Page.
  t4_rx_state_t* t4 = t4_rx_init(nullptr, scratch.c_str(), T4_COMPRESSION_ITU_T4_1D);
  if (!t4) return {};
  t4_rx_set_rx_encoding(t4, T4_COMPRESSION_ITU_T4_1D);
  t4_rx_set_image_width(t4, 1728);
  t4_rx_set_x_resolution(t4, T4_X_RESOLUTION_R8);
  t4_rx_set_y_resolution(t4, fine ? T4_Y_RESOLUTION_FINE : T4_Y_RESOLUTION_STANDARD);
  t4_rx_start_page(t4);
  t4_rx_put_chunk(t4, data.data(), static_cast<int>(data.size()));
  t4_rx_end_page(t4);
  t4_rx_free(t4);
  auto pages = ReadTiffPages(scratch);
  return pages.empty() ? Page{} : pages.front();
}

std::vector<std::uint8_t> ReverseBits(std::vector<std::uint8_t> data) {
  for (auto& b : data) {
    std::uint8_t r = 0;
    // Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x0E becomes 0x70.
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i) & 1) << (7 - i));
    b = r;
  }
  return data;
}

Class2Call Class2Send(DteClient& dte, const Class2Setup& setup, const std::string& number,
                      const std::vector<std::vector<std::uint8_t>>& pages) {
  Script s(dte, setup);
  // The first field is the resolution, 1 for fine and 0 for normal. The other string differs only
  // there and is used for CapabilitiesAfterDial.
  const std::string caps = std::string(setup.Fine ? "1" : "0") + ",5,0,2,0,0,0,0";
  const std::string other = std::string(setup.Fine ? "0" : "1") + ",5,0,2,0,0,0,0";
  const std::string command = s.W("AT+FDIS=", "AT+FIS=");
  if (!s.Setup() || !s.Expect(command + (setup.CapabilitiesAfterDial ? other : caps), "OK")) {
    return s.call_;
  }
  dte.Send("ATD" + number + "\r");
  const std::string dialled = s.Until(60s);
  // In this script a connected call answers ATD with OK. Any other answer, such as BUSY, is kept
  // as Result.
  if (dialled != "OK") {
    s.call_.Result = dialled;
    s.Fail("ATD answered " + dialled);
    return s.call_;
  }
  if (setup.CapabilitiesAfterDial && !s.Expect(command + caps, "OK")) return s.call_;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const bool last = p + 1 == pages.size();
    int attempts = 0;
    for (;;) {
      dte.Send("AT+FDT\r");
      const std::string connect = s.Until();
      if (connect != "CONNECT") {
        s.Fail("AT+FDT answered " + connect);
        return s.call_;
      }
      std::vector<std::uint8_t> data = pages[p];
      // With bit order 1 or 3 the program reverses the line-order pages before sending them.
      if (setup.BitOrder == 1 || setup.BitOrder == 3) data = ReverseBits(data);
      std::vector<std::uint8_t> stuffed = StuffDle(data);
      if (setup.Class20) {
        stuffed.back() = last ? '.' : ',';  // DLE . ends the fax, DLE , another page
      }
      if (!dte.WriteAll(stuffed, 30s)) {
        s.Fail("page data not taken");
        return s.call_;
      }
      // Class 2 ends the data with an OK and then takes the post-page command as AT+FET: 2 after
      // the last page, 0 when more pages follow. Class 2.0 carries this in the byte after DLE
      // instead.
      if (!setup.Class20) {
        if (s.Until() != "OK") {
          s.Fail("no OK after the page data");
          return s.call_;
        }
        dte.Send(std::string("AT+FET=") + (last ? "2" : "0") + "\r");
      }
      const std::string answer = s.Until(60s);
      // The page's status is the last +FPTS or +FPS read. With none at all it counts as 0, which
      // fails the check below.
      const int status = s.call_.PageStatus.empty() ? 0 : s.call_.PageStatus.back();
      if (answer != "OK") {
        s.Fail("after page " + std::to_string(p + 1) + ": " + answer);
        return s.call_;
      }
      // Status 2 sends the same page again, up to Resends times; with Resends 2, the third
      // rejection falls through and fails. Every attempt adds its status, so one rejection
      // followed by two good pages gives {2, 1, 1}.
      if (status == 2 && attempts++ < setup.Resends) continue;
      if (status != 1 && status != 3) {
        s.Fail("page " + std::to_string(p + 1) + " status " + std::to_string(status));
        return s.call_;
      }
      break;
    }
  }
  return s.call_;
}

Class2Call Class2Receive(DteClient& dte, const Class2Setup& setup, const std::function<void()>& ready) {
  Script s(dte, setup);
  const std::string caps = std::string(setup.Fine ? "1" : "0") + ",5,0,2,0,0,0,0";
  // AT+FCR=1 comes before the capabilities that the receiver will offer.
  if (!s.Setup() || !s.Expect("AT+FCR=1", "OK") ||
      !s.Expect(std::string(s.W("AT+FDCC=", "AT+FCC=")) + caps, "OK")) {
    return s.call_;
  }
  // ready runs only once setup has succeeded, so a caller can wait on it before starting the
  // remote call.
  if (ready) ready();
  if (s.Until(60s) != "RING") {
    s.Fail("no RING");
    return s.call_;
  }
  dte.Send("ATA\r");
  const std::string answered = s.Until(60s);
  // As with ATD, a connected call answers ATA with OK.
  if (answered != "OK") {
    s.call_.Result = answered;
    s.Fail("ATA answered " + answered);
    return s.call_;
  }
  for (;;) {
    dte.Send("AT+FDR\r");
    const std::string got = s.Until(60s);
    // OK to AT+FDR means there are no more pages. ERROR means the call ended badly, and the
    // hang-up value read on the way goes into the failure.
    if (got == "OK" || got == "ERROR") {
      if (got == "ERROR") s.Fail("AT+FDR answered ERROR, hang-up " + s.call_.HangUp);
      return s.call_;  // the call is over: +FHNG / +FHS came with it
    }
    if (got != "CONNECT") {
      s.Fail("AT+FDR answered " + got);
      return s.call_;
    }
    // A single byte, 0x12 in Class 2 and 0x11 in Class 2.0, tells the modem to start handing over
    // the page data.
    dte.Send(std::string(1, setup.Class20 ? 0x11 : 0x12));
    auto data = dte.ReadData(60s);
    if (!data) {
      s.Fail("page data did not end");
      return s.call_;
    }
    s.call_.Pages.push_back(*data);
    // Reset, so that a +FET left over from the previous page cannot stand in for this page's one.
    s.fet_ = -1;
    const std::string end = s.Until(60s);
    if (end != "OK") {
      s.Fail("after the page data: " + end + ", hang-up " + s.call_.HangUp);
      return s.call_;
    }
    if (s.fet_ < 0) {
      s.Fail("no +FET after the page");
      return s.call_;
    }
    s.call_.PostPage.push_back(s.fet_);
  }
}

}  // namespace quillon::faxline::test
