#include <gtest/gtest.h>

#include <spandsp.h>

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

TEST_F(Class2Test, Smoke) {
  AddFaxModem();
  AddTerminal(Remote());
  StartLine();
  const std::string tiff = (dir_ / "pages.tif").string();
  auto pages = MakePages(1, 200);
  WriteFaxTiff(tiff, pages, false);
  auto data = EncodePages(tiff);
  ASSERT_EQ(data.size(), 1u);
  DteClient dte((dir_ / "modem0").string());
  Class2Setup setup;
  auto call = Class2Send(dte, setup, "200", data);
  for (auto& l : call.Lines) std::fprintf(stderr, "  %s\n", l.c_str());
  EXPECT_EQ(call.Failure, "");
  auto outcome = WaitForOutcome(10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->Result, "ok") << outcome->T30Text;
  auto got = ReadTiffPages(outcome->File);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Bits == pages[0].Bits);
}

}  // namespace
}  // namespace quillon::faxline::test
