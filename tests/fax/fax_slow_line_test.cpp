// A dense page at the lowest speed: minutes of line time for one page, longer than any fixed
// time-out of the engine. The modem must be kept fed as its flow control lets it, and the wait
// for its answer after the page must follow the page's size and rate.
#include <gtest/gtest.h>

#include "fax/fax_session.h"
#include "tests/fax/fax_line.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;

class SlowLineTest : public FaxLineTest, public ::testing::WithParamInterface<TFaxClass> {};

TEST_P(SlowLineTest, ADensePageGoesThroughAt2400) {
  const TFaxClass faxClass = GetParam();
  faxline::ModemOptions modem;
  if (faxClass == fcClass2) modem.Classes = {"2"};
  AddModem("ttyFAX0", "100", modem);
  faxline::TerminalOptions options;
  options.Number = "200";
  options.MaxRate = 2400;
  AddTerminal(options);
  StartLine();
  // A full page of small text: some 60 KB of coded rows, over three minutes at 2400 bit/s.
  const std::vector<Raster> pages{TextPage(1140)};
  WriteApf(dir_ / "out.APF", pages, false);
  TSendFax fax;
  fax.SetComPort(&Port("ttyFAX0"));
  fax.SetFaxClass(faxClass);
  fax.SetStationID("QUILLON TEST");
  fax.SetDesiredBPS(2400);
  fax.SetLineTimeScale(lineSpeed_);
  Attach(fax);
  fax.SetPhoneNumber("200");
  fax.SetFaxFile(dir_ / "out.APF");
  fax.StartTransmit();
  ASSERT_TRUE(RunUntilFinished(fax, 300s));
  EXPECT_EQ(finishCode_, 0);
  ASSERT_TRUE(RunUntil([this] { return !Outcomes().empty(); }, 20s));
  const faxline::CallOutcome outcome = Outcomes().front();
  EXPECT_EQ(outcome.Result, "ok") << FormatOutcome(outcome);
  EXPECT_EQ(outcome.Rate, 2400);
  const std::vector<Raster> got = faxline::test::ReadTiffPages(outcome.File);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(SameRaster(pages[0], got[0], 8));
}

INSTANTIATE_TEST_SUITE_P(Classes, SlowLineTest, ::testing::Values(fcClass1, fcClass2),
                         [](const ::testing::TestParamInfo<TFaxClass>& info) {
                           return std::string(info.param == fcClass1 ? "Class1" : "Class2");
                         });

}  // namespace

}  // namespace quillon::testing
