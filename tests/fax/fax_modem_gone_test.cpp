// A modem that goes away under a waiting receiver (unplugged, switched off, its device closed):
// the engine notices within two seconds and ends, saying why, rather than wait for calls that
// can never come.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "errors/errors.h"
#include "fax/fax_session.h"
#include "tests/fax/fax_line.h"

namespace quillon::testing {

namespace {

using namespace std::chrono_literals;

class ModemGoneTest : public FaxLineTest {};

TEST_F(ModemGoneTest, AnIdleReceiverNoticesItsModemGoneWithinTwoSeconds) {
  AddModem("ttyFAX0", "100");
  StartLine();
  std::filesystem::create_directories(dir_ / "received");
  TReceiveFax fax;
  fax.SetComPort(&Port("ttyFAX0"));
  fax.SetFaxClass(fcClass1);
  fax.SetLineTimeScale(lineSpeed_);
  fax.SetDestinationDir(dir_ / "received");
  Attach(fax);
  fax.StartReceive();
  ASSERT_TRUE(RunUntil([&] { return fax.FaxProgress() == fpWaiting; }, 60s));
  StopLine();
  const std::int64_t gone = ClockMs();
  modems_.clear();  // the pseudo-terminal goes away under the port
  ASSERT_TRUE(RunUntilFinished(fax, 30s));
  EXPECT_LE(ClockMs() - gone, 2000) << "noticed in the program's time";
  EXPECT_EQ(finishCode_, ecDeviceRead);
  EXPECT_TRUE(std::any_of(events_.begin(), events_.end(),
                          [](const SeenEvent& e) { return e.What == "error" && e.Code == ecDeviceRead; }));
  EXPECT_FALSE(fax.Running());
}

}  // namespace

}  // namespace quillon::testing
