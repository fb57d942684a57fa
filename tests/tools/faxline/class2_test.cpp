#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <future>

#include "class2_program.h"
#include "dte_client.h"
#include "modem_fixture.h"

namespace quillon::faxline::test {
namespace {

using namespace std::chrono_literals;

class Class2Test : public ModemFixture {
 protected:
  Class2Modem& AddFaxModem(ModemOptions options = {}) {
    options.Classes = {"1", "2", "2.0"};
    return AddModem<Class2Modem>("modem0", "100", options);
  }
  TerminalOptions Remote() {
    TerminalOptions o;
    o.Number = "200";
    o.Ident = "REMOTE 200";
    return o;
  }
};

// A program on a Class 2 or 2.0 modem sends to or receives from the remote terminal; every
// page arrives with exactly the raster it left with, whatever the bit order on the way.
struct Transfer {
  const char* Name;
  bool Class20;
  bool Send;            // the program sends (else it receives)
  bool Fine;
  int Pages;
  int Rate;             // the terminal's highest speed
  bool StandardBitOrder;  // --bit-order standard
  int ProgramBitOrder;    // +FBOR / +FBO the program sets, -1 none
  bool ReportsAfterConnect;
};

class Class2Transfer : public Class2Test, public ::testing::WithParamInterface<Transfer> {};

TEST_P(Class2Transfer, PagesArriveWithTheirExactRasters) {
  const Transfer& t = GetParam();
  ModemOptions modem;
  modem.Class2ReversedData = !t.StandardBitOrder;
  modem.ReportsAfterConnect = t.ReportsAfterConnect;
  AddFaxModem(modem);
  const std::vector<Page> pages = MakePages(t.Pages, t.Fine ? 400 : 200);
  const std::string tiff = (dir_ / "pages.tif").string();
  WriteFaxTiff(tiff, pages, t.Fine);
  TerminalOptions remote = Remote();
  remote.MaxRate = t.Rate;
  if (!t.Send) {
    remote.SendFile = tiff;
    remote.CallNumber = "100";
    remote.CallAfterSeconds = 5;  // the program is ready by then
  }
  Class2Setup setup;
  setup.Class20 = t.Class20;
  setup.Fine = t.Fine;
  setup.BitOrder = t.ProgramBitOrder;
  DteClient dte((dir_ / "modem0").string());
  ASSERT_TRUE(dte.IsOpen());
  AddTerminal(remote);
  StartLine();
  const Class2Call call = t.Send ? Class2Send(dte, setup, "200", EncodePages(tiff)) : Class2Receive(dte, setup);
  std::string said;
  for (const auto& l : call.Lines) said += l + " | ";
  ASSERT_EQ(call.Failure, "") << said;
  auto outcome = WaitForOutcome(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "ok") << outcome->T30Text;
  EXPECT_EQ(outcome->Pages, t.Pages);
  EXPECT_EQ(call.RemoteId, "REMOTE 200");
  // The negotiated parameters: resolution first, then the speed code.
  ASSERT_GE(call.Parameters.size(), 3u) << said;
  EXPECT_EQ(call.Parameters[0], t.Fine ? '1' : '0');
  EXPECT_EQ(call.Parameters[2], t.Rate == 14400 ? '5' : '3');
  const auto connect = std::find(call.Lines.begin(), call.Lines.end(), "CONNECT");
  const auto report = std::find_if(call.Lines.begin(), call.Lines.end(), [&](const auto& l) {
    return l.starts_with(t.Class20 ? "+FCS:" : "+FDCS:");
  });
  if (t.Send) {
    EXPECT_EQ(report > connect, t.ReportsAfterConnect) << said;
  }

  std::vector<Page> arrived;
  if (t.Send) {
    arrived = ReadTiffPages(outcome->File);
    EXPECT_EQ(call.PageStatus, std::vector<int>(static_cast<std::size_t>(t.Pages), 1));
  } else {
    // Class 2 modems reverse the bits of received data unless the program says otherwise.
    const bool reversed = (!t.Class20 && !t.StandardBitOrder) != (t.ProgramBitOrder == 1);
    for (const auto& data : call.Pages) {
      arrived.push_back(DecodePage(reversed ? ReverseBits(data) : data, t.Fine,
                                   (dir_ / "decoded.tif").string()));
    }
  }
  ASSERT_EQ(arrived.size(), pages.size()) << said;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(arrived[p].Height, pages[p].Height);
    EXPECT_TRUE(arrived[p].Bits == pages[p].Bits);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Class2Transfer,
    ::testing::Values(
        Transfer{"Class2SendsThreeNormalPages", false, true, false, 3, 14400, false, -1, false},
        Transfer{"Class2SendsFineAt9600", false, true, true, 1, 9600, false, -1, false},
        Transfer{"Class2SendsReportingAfterConnect", false, true, false, 1, 14400, false, -1,
                 true},
        Transfer{"Class2SendsReversedData", false, true, false, 1, 14400, false, 1, false},
        Transfer{"Class20SendsThreeNormalPages", true, true, false, 3, 14400, false, -1, false},
        Transfer{"Class20SendsFineAt9600", true, true, true, 1, 9600, false, -1, false},
        Transfer{"Class2ReceivesThreeNormalPagesReversed", false, false, false, 3, 14400, false,
                 -1, false},
        Transfer{"Class2ReceivesInStandardBitOrder", false, false, true, 1, 9600, true, -1,
                 false},
        Transfer{"Class2ReceivesDirectWhenToldWithFbor", false, false, false, 1, 14400, false,
                 1, false},
        Transfer{"Class20ReceivesThreeNormalPages", true, false, false, 3, 14400, false, -1,
                 false},
        Transfer{"Class20ReceivesFineAt9600", true, false, true, 1, 9600, false, -1, false}),
    [](const ::testing::TestParamInfo<Transfer>& info) { return info.param.Name; });

}  // namespace
}  // namespace quillon::faxline::test
