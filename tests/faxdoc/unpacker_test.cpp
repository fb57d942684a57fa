#include "faxdoc/unpacker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "errors/errors.h"
#include "faxdoc/t4_decoder.h"
#include "platform/message_loop.h"
#include "tests/faxdoc/apf_test_files.h"
#include "tests/faxdoc/test_pages.h"

namespace quillon {
namespace {

using Unpacker = testing::ApfFolder;

// A row with a black pixel at the given x, or blank.
struct Row {
  int blackAt = -1;
};

MonoBitmap PageOf(const std::vector<Row>& rows, int width = 1728) {
  MonoBitmap page(width, static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    if (rows[y].blackAt >= 0) page.SetPixel(rows[y].blackAt, static_cast<int>(y), true);
  }
  return page;
}

// The lengths of the rows that OnOutputLine receives, between the Starting and Ending calls.
std::vector<std::size_t> OutputLengths(TFaxUnpacker& unpacker, unsigned page = 1) {
  std::vector<std::size_t> lengths;
  bool started = false, ended = false;
  unpacker.OnOutputLine() = [&](TCustomFaxUnpacker&, bool starting, bool ending, const std::uint8_t*, std::size_t length,
                                unsigned pageNum) {
    EXPECT_EQ(pageNum, page);
    if (starting) {
      EXPECT_FALSE(started);
      started = true;
    } else if (ending) {
      ended = true;
    } else {
      EXPECT_TRUE(started && !ended);
      lengths.push_back(length);
    }
  };
  unpacker.UnpackPage(page);
  EXPECT_TRUE(started && ended);
  return lengths;
}

TEST_F(Unpacker, PagesWithoutRowsOrWithBlankRows) {
  TFaxUnpacker unpacker;
  std::string none = Path("none.apf");
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(none), 0);
    ASSERT_EQ(writer.EndPage(), 0);  // the end-of-page block alone
    ASSERT_EQ(writer.Close(""), 0);
  }
  unpacker.SetInFileName(none);
  EXPECT_EQ(unpacker.UnpackPageToBitmap(1), nullptr);

  unpacker.SetInFileName(WritePages("blank.apf", {MonoBitmap(1728, 7)}));
  std::unique_ptr<MonoBitmap> bitmap = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 16);
  EXPECT_EQ(bitmap->Height(), 7);
  EXPECT_TRUE(*bitmap == MonoBitmap(16, 7));
}

TEST_F(Unpacker, WidthIsTrimmedToTheRightmostBlackPixel) {
  struct Case {
    int x;
    int width;
  } cases[] = {{9, 16}, {0, 16}, {15, 16}, {16, 32}, {100, 112}, {1727, 1728}};
  TFaxUnpacker unpacker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    unpacker.SetInFileName(WritePages("x" + std::to_string(c.x) + ".apf", {PageOf({{}, {c.x}, {}})}));
    std::unique_ptr<MonoBitmap> bitmap = unpacker.UnpackPageToBitmap(1);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), c.width);
    EXPECT_TRUE(bitmap->Pixel(c.x, 1));
    EXPECT_FALSE(bitmap->Pixel(c.x, 0));
  }
}

TEST_F(Unpacker, AutomaticScalingOfNormalResolutionPages) {
  MonoBitmap text = testpages::DenseText(1728, 200);
  std::string fine = WritePages("fine.apf", {text}, true);
  std::string normal = WritePages("normal.apf", {text}, false);
  TFaxUnpacker unpacker;
  EXPECT_EQ(unpacker.GetAutoScaleMode(), asDoubleHeight);

  unpacker.SetInFileName(fine);
  std::unique_ptr<MonoBitmap> same = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->Height(), 200);
  for (int y = 0; y < 200; ++y) ASSERT_EQ(std::memcmp(same->Row(y), text.Row(y), same->Stride()), 0) << y;

  unpacker.SetInFileName(normal);
  std::unique_ptr<MonoBitmap> doubled = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(doubled, nullptr);
  EXPECT_EQ(doubled->Height(), 400);
  for (int y = 0; y < 400; ++y) ASSERT_EQ(std::memcmp(doubled->Row(y), text.Row(y / 2), doubled->Stride()), 0) << y;

  // Half width on the inverted rows of a bitmap: a pixel stays black only when both of its
  // pair are black.
  unpacker.SetAutoScaleMode(asHalfWidth);
  MonoBitmap source(1728, 3);
  source.SetPixel(0, 0, true);  // one pixel of pair 0
  source.SetPixel(2, 1, true);  // both pixels of pair 1
  source.SetPixel(3, 1, true);
  source.SetPixel(200, 2, true);
  source.SetPixel(201, 2, true);
  unpacker.SetInFileName(WritePages("half.apf", {source}, false));
  std::unique_ptr<MonoBitmap> half = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->Height(), 3);
  EXPECT_EQ(half->Width(), 112);  // pixel 100 is the rightmost black one
  EXPECT_FALSE(half->Pixel(0, 0));
  EXPECT_TRUE(half->Pixel(1, 1));
  EXPECT_TRUE(half->Pixel(100, 2));
  // The route of OnOutputLine is not inverted: there either pixel makes the halved one black,
  // and rows are half as long.
  unpacker.SetInFileName(WritePages("half2.apf", {source}, false));
  std::vector<std::size_t> lengths = OutputLengths(unpacker);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{108, 108, 108}));
}

TEST_F(Unpacker, WhitespaceCompression) {
  // From 3 To 1: five blank rows become one, two stay two, and the same at the page's end.
  std::vector<Row> rows = {{5}, {}, {}, {}, {}, {}, {7}, {}, {}, {9}, {}, {}, {}, {}, {}};
  TFaxUnpacker unpacker;
  unpacker.SetAutoScaleMode(asNone);
  unpacker.SetWhitespaceCompression(true);
  unpacker.SetWhitespaceFrom(3);
  unpacker.SetWhitespaceTo(1);
  unpacker.SetInFileName(WritePages("blank.apf", {PageOf(rows)}));
  EXPECT_EQ(OutputLengths(unpacker), (std::vector<std::size_t>{216, 0, 216, 0, 0, 216, 0}));
  std::unique_ptr<MonoBitmap> bitmap = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Height(), 7);
  EXPECT_TRUE(bitmap->Pixel(7, 2));
  EXPECT_TRUE(bitmap->Pixel(9, 5));

  // A short run at the end is kept whole.
  unpacker.SetInFileName(WritePages("tail.apf", {PageOf({{5}, {}, {}})}));
  EXPECT_EQ(OutputLengths(unpacker), (std::vector<std::size_t>{216, 0, 0}));

  // From 0 To 0 is no compression.
  unpacker.SetWhitespaceFrom(0);
  unpacker.SetWhitespaceTo(0);
  unpacker.SetInFileName(WritePages("none.apf", {PageOf(rows)}));
  EXPECT_EQ(OutputLengths(unpacker).size(), rows.size());

  // To must not exceed From, nor stand without it.
  for (auto [from, to] : {std::pair{2u, 5u}, std::pair{0u, 1u}}) {
    unpacker.SetWhitespaceFrom(from);
    unpacker.SetWhitespaceTo(to);
    EXPECT_THROW(unpacker.UnpackPageToBitmap(1), EBadArgument);
  }
}

TEST_F(Unpacker, ScalingFactors) {
  TFaxUnpacker unpacker;
  unpacker.SetHorizMult(1);
  unpacker.SetHorizDiv(2);
  unpacker.SetHorizMult(0);  // ignored
  EXPECT_EQ(unpacker.GetHorizMult(), 1u);
  unpacker.SetVertMult(3);
  unpacker.SetAutoScaleMode(asNone);
  unpacker.SetInFileName(WritePages("scale.apf", {PageOf({{31}, {}})}));
  // Off until Scaling is set.
  std::unique_ptr<MonoBitmap> plain = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Width(), 32);
  EXPECT_EQ(plain->Height(), 2);
  unpacker.SetScaling(true);
  std::unique_ptr<MonoBitmap> scaled = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->Width(), 16);
  EXPECT_EQ(scaled->Height(), 6);
  EXPECT_TRUE(scaled->Pixel(15, 0) && scaled->Pixel(15, 2));
  EXPECT_FALSE(scaled->Pixel(15, 3));
  // A factor that leaves nothing of the page cannot make a bitmap.
  unpacker.SetHorizDiv(1000);
  EXPECT_THROW(unpacker.UnpackPageToBitmap(1), ECantMakeBitmap);
}

TEST_F(Unpacker, ComponentQuestionsAndErrors) {
  TFaxUnpacker unpacker;
  std::string path = WritePages("q.apf", {MonoBitmap(2048, 3), MonoBitmap(1728, 3)}, false);
  unpacker.SetInFileName(path);
  EXPECT_EQ(unpacker.GetOutFileName(), path.substr(0, path.size() - 4));
  EXPECT_EQ(unpacker.NumberOfPages(), 2u);
  EXPECT_EQ(unpacker.FaxResolution(), frNormal);
  EXPECT_EQ(unpacker.FaxWidth(), fwWide);
  EXPECT_THROW(unpacker.UnpackPageToBitmap(3), EFaxBadFormat);

  // The same name in other case changes nothing, not even the output name.
  unpacker.SetOutFileName("kept");
  unpacker.SetInFileName(path.substr(0, path.size() - 4) + ".APF");
  EXPECT_EQ(unpacker.GetOutFileName(), "kept");

  unpacker.SetInFileName(Path("missing.apf"));
  EXPECT_EQ(unpacker.NumberOfPages(), 0u);
  EXPECT_THROW(unpacker.FaxResolution(), EInOutError);
  unpacker.SetInFileName("");
  try {
    unpacker.UnpackPageToBitmap(1);
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 2);
  }
  // While it is being loaded, failures pass without an exception.
  unpacker.Loading = true;
  EXPECT_EQ(unpacker.UnpackPageToBitmap(1), nullptr);
}

TEST_F(Unpacker, AbortFromAnEventKeepsTheRowsSoFar) {
  TFaxUnpacker unpacker;
  unpacker.SetAutoScaleMode(asNone);
  unpacker.SetInFileName(WritePages("abort.apf", {testpages::DenseText(1728, 300)}));
  int rows = 0;
  unpacker.OnOutputLine() = [&](TCustomFaxUnpacker& sender, bool starting, bool ending, const std::uint8_t*, std::size_t,
                                unsigned) {
    if (starting || ending) return;
    if (++rows == 10) static_cast<TFaxUnpacker&>(sender).SetOptions(uoYield | uoAbort);
  };
  unpacker.UnpackPage(1);
  EXPECT_EQ(rows, 10);

  // From the status event, after a byte.
  unpacker.SetOptions(uoYield);
  std::uint32_t last = 0, total = 0;
  int calls = 0;
  unpacker.OnOutputLine() = nullptr;
  unpacker.OnStatus() = [&](TCustomFaxUnpacker& sender, const std::string& name, unsigned page, std::uint32_t done,
                            std::uint32_t all) {
    EXPECT_EQ(name, unpacker.GetInFileName());
    EXPECT_EQ(page, 1u);
    EXPECT_GT(done, last);
    EXPECT_LE(done, all);
    last = done;
    total = all;
    if (++calls == 1000) static_cast<TFaxUnpacker&>(sender).SetOptions(uoAbort);
  };
  std::unique_ptr<MonoBitmap> bitmap = unpacker.UnpackPageToBitmap(1);
  EXPECT_EQ(calls, 1000);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_LT(bitmap->Height(), 300);
  EXPECT_GT(total, last);
}

TEST_F(Unpacker, QuitWhileYieldingEndsThePage) {
  MessageLoop loop;
  TFaxUnpacker unpacker;
  unpacker.SetInFileName(WritePages("quit.apf", {MonoBitmap(1728, 40)}));
  int handled = 0;
  MessageWindow window([&](const Message&) {
    ++handled;
    loop.PostQuit(0);
    return 0;
  });
  PostWindowMessage(window.Handle(), 1);
  EXPECT_THROW(unpacker.UnpackPageToBitmap(1), EGotQuitMsg);
  EXPECT_EQ(handled, 1);
  // Without the yield option nothing is pumped.
  loop.ResetQuit();
  PostWindowMessage(window.Handle(), 1);
  unpacker.SetOptions(0);
  EXPECT_NE(unpacker.UnpackPageToBitmap(1), nullptr);
  EXPECT_EQ(handled, 1);
}

TEST_F(Unpacker, HostilePageIsCutAtTheLineLimit) {
  // More rows than a page may have: the bitmap stops at the limit and says so.
  std::string path = Path("long.apf");
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(path), 0);
    MonoBitmap page(1728, T4Decoder::kMaxLines + 100);
    page.SetPixel(50, T4Decoder::kMaxLines - 1, true);
    BitmapLineSource source(page);
    ASSERT_EQ(WriteApfPage(writer, source, true), 0);
    ASSERT_EQ(writer.Close(""), 0);
  }
  TFaxUnpacker unpacker;
  unpacker.SetInFileName(path);
  std::unique_ptr<MonoBitmap> bitmap = unpacker.UnpackPageToBitmap(1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Height(), T4Decoder::kMaxLines);
  EXPECT_TRUE(bitmap->Pixel(50, T4Decoder::kMaxLines - 1));
  EXPECT_TRUE(unpacker.LastPageTruncated());
}

}  // namespace
}  // namespace quillon
