/*
 * Drives faxline terminals on a simulated line from LineFixture. A sender numbered 100 and a
 * receiver numbered 200 are added, and the line runs until the outcomes a test waits for are
 * reported. The tests then check those outcomes and compare the stored TIFF pages with the pages
 * sent, pixel by pixel. Tests with several cases clear outcomes_ and terminals_ and call MakeLine
 * before adding the next case's terminals, so no terminal or outcome of an earlier case is left
 * over. OutcomeLine checks FormatOutcome and ParseOutcome on their own.
 */
#include <gtest/gtest.h>

#include "line_fixture.h"
#include "tiff_pages.h"

#include <spandsp.h>

namespace quillon::faxline::test {
namespace {

class TerminalTest : public LineFixture {
 protected:
  // Always writes dir_/send.tif, replacing any earlier file, and keeps the pages in pages_ for
  // later comparisons.
  std::string WritePages(int count, int height = 300, bool fine = false) {
    pages_ = MakePages(count, height);
    const std::string path = (dir_ / "send.tif").string();
    WriteFaxTiff(path, pages_, fine);
    return path;
  }

  // A terminal numbered 100 that sends file to the number to, which is 200 unless given.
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

  // True once both terminals have reported within the given seconds, as RunUntil counts them.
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
  // With no rate limit on either side, the page goes at 14400.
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
    // Equal Bits means every pixel survived the coding round trip.
    EXPECT_TRUE(received[p].Bits == pages_[p].Bits);
  }
}

// Pages of several files go as one fax, in order; a resolution asked for is reached by
// doubling rows (normal to fine) or dropping every second one (fine to normal).
TEST_F(TerminalTest, SendsThePagesOfSeveralFilesAtTheResolutionAskedFor) {
  // fine[2] is the third page MakePages made, so its pattern differs from both normal pages.
  const std::vector<Page> normal = MakePages(2, 120);
  const std::vector<Page> fine = MakePages(3, 240);
  WriteFaxTiff((dir_ / "normal.tif").string(), normal, false);
  WriteFaxTiff((dir_ / "fine.tif").string(), {fine[2]}, true);
  auto doubled = [](const Page& p) {
    Page out = p;
    out.Height = p.Height * 2;
    out.Bits.clear();
    // 1728 pixels give a stride of 216 bytes. Each row is appended twice, so 120 rows become 240.
    const std::size_t stride = static_cast<std::size_t>(p.Width / 8);
    for (int y = 0; y < p.Height; ++y) {
      for (int t = 0; t < 2; ++t) {
        out.Bits.insert(out.Bits.end(), p.Bits.begin() + y * stride,
                        p.Bits.begin() + (y + 1) * stride);
      }
    }
    return out;
  };
  auto halved = [](const Page& p) {
    Page out = p;
    // Keeps rows 0, 2, 4 and so on, and (Height + 1) / 2 counts them: 240 rows give 120, and an
    // odd 5 rows would give 3.
    out.Height = (p.Height + 1) / 2;
    out.Bits.clear();
    const std::size_t stride = static_cast<std::size_t>(p.Width / 8);
    for (int y = 0; y < p.Height; y += 2) {
      out.Bits.insert(out.Bits.end(), p.Bits.begin() + y * stride,
                      p.Bits.begin() + (y + 1) * stride);
    }
    return out;
  };
  struct Case {
    SendResolution Resolution;
    std::vector<Page> Expected;
  };
  // AsFiles keeps each file's own resolution, Fine doubles the normal pages, and Normal halves the
  // fine page.
  const Case cases[] = {
      {SendResolution::AsFiles, {normal[0], normal[1], fine[2]}},
      {SendResolution::Fine, {doubled(normal[0]), doubled(normal[1]), fine[2]}},
      {SendResolution::Normal, {normal[0], normal[1], halved(fine[2])}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Resolution));
    // Each case is reset first, so OutcomeOf finds only this case's outcomes.
    outcomes_.clear();
    terminals_.clear();
    MakeLine();
    TerminalOptions sender = Sender((dir_ / "normal.tif").string());
    sender.SendAlso = {(dir_ / "fine.tif").string()};
    sender.Resolution = c.Resolution;
    AddTerminal(sender);
    AddTerminal(Receiver());
    ASSERT_TRUE(BothReported());
    ASSERT_EQ(OutcomeOf("100")->Result, "ok") << OutcomeOf("100")->T30Text;
    const auto received = ReadTiffPages(OutcomeOf("200")->File);
    ASSERT_EQ(received.size(), c.Expected.size());
    for (std::size_t p = 0; p < received.size(); ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(received[p].Height, c.Expected[p].Height);
      EXPECT_TRUE(received[p].Bits == c.Expected[p].Bits);
    }
  }
  // A file that is not a fax fails the send before any call is made.
  outcomes_.clear();
  terminals_.clear();
  MakeLine();
  const std::string text = (dir_ / "notes.txt").string();
  std::fclose(std::fopen(text.c_str(), "w"));
  TerminalOptions sender = Sender((dir_ / "normal.tif").string());
  sender.SendAlso = {text};
  AddTerminal(sender);
  AddTerminal(Receiver());
  // The sender reports failure within 10, and its text names the bad file. The receiver must then
  // report nothing in the next 20, since no call reached it.
  ASSERT_TRUE(RunUntil([&] { return OutcomeOf("100") != nullptr; }, 10));
  EXPECT_EQ(OutcomeOf("100")->Result, "failed");
  EXPECT_NE(OutcomeOf("100")->T30Text.find("notes.txt"), std::string::npos);
  EXPECT_FALSE(RunUntil([&] { return OutcomeOf("200") != nullptr; }, 20));
}

TEST_F(TerminalTest, AnswerFaultsEndTheCallAsTheyShould) {
  struct Case {
    AnswerFault Fault;
    const char* CallerResult;
    const char* CalleeResult;
  };
  // Busy and NoAnswer end the call before any page is sent, so both ends report the same result.
  const Case cases[] = {
      {AnswerFault::Busy, "busy", "busy"},
      {AnswerFault::NoAnswer, "no-answer", "no-answer"},
      // A person picks up: the fax procedure starts, hears no fax machine, and fails.
      {AnswerFault::Voice, "failed", "voice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Fault));
    outcomes_.clear();
    terminals_.clear();
    MakeLine();
    AddTerminal(Sender(WritePages(1)));
    TerminalOptions callee = Receiver();
    callee.Answer = c.Fault;
    AddTerminal(callee);
    ASSERT_TRUE(BothReported(120));
    EXPECT_EQ(OutcomeOf("100")->Result, c.CallerResult) << OutcomeOf("100")->T30Text;
    EXPECT_EQ(OutcomeOf("200")->Result, c.CalleeResult);
    EXPECT_EQ(OutcomeOf("100")->Pages, 0);
    // The sending terminal has finished after the call fails.
    EXPECT_TRUE(terminals_[0]->Finished());
  }
}

TEST_F(TerminalTest, CallToAnUnknownNumberIsUnreachableUnlessATerminalCatchesAll) {
  // 999 belongs to no terminal, so only the sender reports, and its result is unreachable.
  AddTerminal(Sender(WritePages(1), "999"));
  AddTerminal(Receiver());
  ASSERT_TRUE(RunUntil([&] { return OutcomeOf("100") != nullptr; }, 10));
  EXPECT_EQ(OutcomeOf("100")->Result, "unreachable");

  outcomes_.clear();
  terminals_.clear();
  MakeLine();
  AddTerminal(Sender(WritePages(1), "999"));
  TerminalOptions receiver = Receiver();
  // CatchAll lets the receiver answer a number it does not own, here 999.
  receiver.CatchAll = true;
  AddTerminal(receiver);
  ASSERT_TRUE(BothReported());
  EXPECT_EQ(OutcomeOf("100")->Result, "ok");
  EXPECT_EQ(OutcomeOf("200")->Pages, 1);
}

TEST_F(TerminalTest, DroppedCallAfterAPageFailsBothSidesWithOnlyThatPageStored) {
  AddTerminal(Sender(WritePages(3)));
  TerminalOptions receiver = Receiver();
  // The receiver drops the call after the first page, so only that page can be stored.
  receiver.DropAfterPage = 1;
  AddTerminal(receiver);
  ASSERT_TRUE(BothReported());
  EXPECT_EQ(OutcomeOf("100")->Result, "failed");
  EXPECT_EQ(OutcomeOf("200")->Result, "failed");
  EXPECT_EQ(OutcomeOf("200")->T30Text, T30Text(T30_ERR_CALLDROPPED));
  // The sender may not have had its page confirmed before the drop, so the test requires only a
  // count below 3.
  EXPECT_LT(OutcomeOf("100")->Pages, 3);
  const auto stored = ReadTiffPages(OutcomeOf("200")->File);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].Bits == pages_[0].Bits);
}

TEST_F(TerminalTest, RejectedPageIsNotKeptAndComesAgain) {
  AddTerminal(Sender(WritePages(2)));
  TerminalOptions receiver = Receiver();
  // The receiver rejects one page. The sender must send that page again, so both pages still
  // arrive intact.
  receiver.RejectPages = 1;
  AddTerminal(receiver);
  std::vector<int> answers;
  terminals_.back()->SetFrameObserver([&](bool incoming, std::span<const std::uint8_t> f) {
    // Keeps only frames the receiver sends that have a byte at index 2, and clears the low bit of
    // that byte before it is compared with T30_RTN.
    if (!incoming && f.size() > 2) answers.push_back(f[2] & 0xFE);
  });
  ASSERT_TRUE(BothReported());
  EXPECT_NE(std::find(answers.begin(), answers.end(), T30_RTN), answers.end());
  EXPECT_EQ(OutcomeOf("100")->Result, "ok") << OutcomeOf("100")->T30Text;
  const auto stored = ReadTiffPages(OutcomeOf("200")->File);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0].Bits == pages_[0].Bits);
  EXPECT_TRUE(stored[1].Bits == pages_[1].Bits);
}

TEST_F(TerminalTest, RefusedTrainingAndSpeedLimitsMakeTheSenderFallBack) {
  struct Case {
    int RefuseAbove;
    int MaxRate;
    int SenderMaxRate;
    int ExpectedRate;
  };
  // The expected rate is the lowest of the refusal limit and the two maximums, where 0 means no
  // refusal. For example, {0, 14400, 2400} refuses nothing, so the sender's 2400 wins.
  const Case cases[] = {
      {9600, 14400, 14400, 9600},
      {4800, 14400, 14400, 4800},
      // Limits inside a modem's range, kept by training on either side.
      {0, 12000, 14400, 12000},
      {0, 7200, 14400, 7200},
      {0, 14400, 12000, 12000},
      {0, 14400, 2400, 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.RefuseAbove);
    SCOPED_TRACE(c.MaxRate);
    SCOPED_TRACE(c.SenderMaxRate);
    outcomes_.clear();
    terminals_.clear();
    MakeLine();
    TerminalOptions sender = Sender(WritePages(1));
    sender.MaxRate = c.SenderMaxRate;
    AddTerminal(sender);
    TerminalOptions receiver = Receiver();
    receiver.RefuseTrainingAbove = c.RefuseAbove;
    receiver.MaxRate = c.MaxRate;
    AddTerminal(receiver);
    ASSERT_TRUE(BothReported());
    EXPECT_EQ(OutcomeOf("100")->Result, "ok") << OutcomeOf("100")->T30Text;
    // The receiver's report gives the rate the page was sent at.
    EXPECT_EQ(OutcomeOf("200")->Rate, c.ExpectedRate);
    EXPECT_EQ(OutcomeOf("200")->Pages, 1);
  }
}

TEST_F(TerminalTest, SenderThatMayNotRetrainGivesUpAtTheFirstRefusal) {
  TerminalOptions sender = Sender(WritePages(1));
  sender.AllowRetrain = false;
  AddTerminal(sender);
  TerminalOptions receiver = Receiver();
  receiver.RefuseTrainingAbove = 9600;
  AddTerminal(receiver);
  ASSERT_TRUE(BothReported());
  EXPECT_EQ(OutcomeOf("100")->Result, "failed");
  // With retraining forbidden, the first refused training ends the call with T30_ERR_RETRYDCN
  // rather than falling back to 9600.
  EXPECT_EQ(OutcomeOf("100")->T30Text, T30Text(T30_ERR_RETRYDCN));
  EXPECT_EQ(OutcomeOf("200")->Result, "failed");
}

TEST_F(TerminalTest, LineNoiseSpoilsTheCallOnlyWhenItIsLoud) {
  struct Case {
    double Dbm0;
    bool Delivered;
  };
  // -40 dBm0 is the level at which spandsp's T.30 used to wait for ever; the call must end.
  const Case cases[] = {{-60, true}, {-40, false}, {-10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dbm0);
    outcomes_.clear();
    terminals_.clear();
    LineOptions options;
    options.NoiseDbm0 = c.Dbm0;
    MakeLine(options);
    TerminalOptions sender = Sender(WritePages(1));
    // MaxCallSeconds of 200 on both sides is below the 300 given to BothReported, so a call the
    // noise spoils still ends and gets reported.
    sender.MaxCallSeconds = 200;
    AddTerminal(sender);
    TerminalOptions receiver = Receiver();
    receiver.MaxCallSeconds = 200;
    AddTerminal(receiver);
    ASSERT_TRUE(BothReported(300));
    // Delivered means the sender reports ok and the receiver stores its one page; loud noise must
    // prevent both.
    EXPECT_EQ(OutcomeOf("100")->Result == "ok", c.Delivered) << OutcomeOf("100")->T30Text;
    EXPECT_EQ(OutcomeOf("200")->Pages == 1, c.Delivered);
  }
}

TEST(OutcomeLine, QuotesWhatNeedsQuotingAndReadsItBack) {
  CallOutcome o;
  o.Terminal = "200";
  o.Direction = "receive";
  o.Result = "ok";
  o.Pages = 2;
  o.Rate = 9600;
  // Quotes, a backslash and a space must all survive being written on one line and parsed back.
  o.RemoteId = R"(A "quoted" \ id)";
  o.T30 = 0;
  o.T30Text = "OK";
  o.File = "/tmp/with space.tif";
  const std::string line = FormatOutcome(o);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = ParseOutcome(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->RemoteId, o.RemoteId);
  EXPECT_EQ(back->File, o.File);
  // Peer is never set here, so it reads back empty.
  EXPECT_EQ(back->Peer, "");
  EXPECT_EQ(back->Pages, 2);
  // A value with an unclosed quote and a line without the CALL form both fail to parse.
  EXPECT_FALSE(ParseOutcome("CALL terminal=\"unterminated"));
  EXPECT_FALSE(ParseOutcome("something else"));
}

}  // namespace
}  // namespace quillon::faxline::test
