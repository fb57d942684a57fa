#include <gtest/gtest.h>

#include "line_fixture.h"
#include "tiff_pages.h"

namespace quillon::faxline::test {
namespace {

class TerminalTest : public LineFixture {
 protected:
  std::string WritePages(int count, int height = 300, bool fine = false) {
    pages_ = MakePages(count, height);
    const std::string path = (dir_ / "send.tif").string();
    WriteFaxTiff(path, pages_, fine);
    return path;
  }

  TerminalOptions Sender(const std::string& file, const std::string& to = "200") {
    TerminalOptions o;
    o.Number = "100";
    o.Ident = "SENDER 100";
    o.SendFile = file;
    o.CallNumber = to;
    return o;
  }

  TerminalOptions Receiver() {
    TerminalOptions o;
    o.Number = "200";
    o.Ident = "RECEIVER 200";
    return o;
  }

  bool BothReported(double seconds = 300) {
    return RunUntil([&] { return OutcomeOf("100") && OutcomeOf("200"); }, seconds);
  }

  std::vector<Page> pages_;
};

TEST_F(TerminalTest, DeliversThreePagesWithIdenticalRasters) {
  AddTerminal(Sender(WritePages(3)));
  AddTerminal(Receiver());
  ASSERT_TRUE(BothReported());

  const CallOutcome& sent = *OutcomeOf("100");
  const CallOutcome& got = *OutcomeOf("200");
  EXPECT_EQ(sent.Result, "ok") << sent.T30Text;
  EXPECT_EQ(got.Result, "ok") << got.T30Text;
  EXPECT_EQ(sent.Direction, "send");
  EXPECT_EQ(got.Direction, "receive");
  EXPECT_EQ(got.Peer, "100");
  EXPECT_EQ(sent.Pages, 3);
  EXPECT_EQ(got.Pages, 3);
  EXPECT_EQ(sent.Rate, 14400);
  EXPECT_EQ(sent.RemoteId, "RECEIVER 200");
  EXPECT_EQ(got.RemoteId, "SENDER 100");
  EXPECT_EQ(got.T30, 0);

  const auto received = ReadTiffPages(got.File);
  ASSERT_EQ(received.size(), pages_.size());
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(received[p].Width, pages_[p].Width);
    EXPECT_EQ(received[p].Height, pages_[p].Height);
    EXPECT_TRUE(received[p].Bits == pages_[p].Bits);
  }
}

}  // namespace
}  // namespace quillon::faxline::test
