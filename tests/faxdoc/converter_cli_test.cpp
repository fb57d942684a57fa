// quillon-fax convert, run as the program it is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/faxdoc/converter_helpers.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

int RunTool(const std::string& arguments) {
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillon-fax").string();
  const int status = std::system((program + " convert " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConvertCommand, ConvertsByContentAndReportsFailures) {
  testing::TempDir dir;
  testing::WriteFile(dir / "note", "Hello\n");
  // No extension and no type: the content says text; the output gets its extension.
  ASSERT_EQ(RunTool(dir / "note" + " -o " + dir / "out --fine --wide"), 0);
  std::vector<testing::DecodedPage> pages = testing::DecodeApf(dir / "out.APF");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].header.PageFlags, pfLengthWords | pfHighRes | pfWide);
  EXPECT_EQ(pages[0].bitmap.Height(), 32);

  EXPECT_EQ(RunTool(dir / "note --type gif"), 2);
  EXPECT_EQ(RunTool(""), 2);
  EXPECT_EQ(RunTool(dir / "absent.txt"), 1);
  // An image read as the wrong type is refused, and leaves nothing behind.
  EXPECT_EQ(RunTool(dir / "note --type tiff -o " + dir / "bad.APF"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.APF"));
}

// The document's budget is the user's to set; a document beyond it is refused with the reason.
TEST(ConvertCommand, RefusesADocumentBeyondTheBudgetItIsGiven) {
  testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 5 * 60; ++i) text += "line\n";
  testing::WriteFile(dir / "long.txt", text);
  EXPECT_EQ(RunTool(dir / "long.txt --max-pages 0"), 2);
  EXPECT_EQ(RunTool(dir / "long.txt --max-seconds x"), 2);
  EXPECT_EQ(RunTool(dir / "long.txt --max-pages 5 -o " + dir / "five.APF"), 0);
  EXPECT_EQ(testing::DecodeApf(dir / "five.APF").size(), 5u);
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillon-fax").string();
  const int status = std::system((program + " convert " + dir / "long.txt" + " --max-pages 4 -o " + dir / "four.APF" +
                                  " 2>" + dir / "err.txt")
                                     .c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_NE(testing::ReadFile(dir / "err.txt").find("long.txt: has more than 4 pages"), std::string::npos)
      << testing::ReadFile(dir / "err.txt");
  EXPECT_FALSE(std::filesystem::exists(dir / "four.APF"));

  // send converts on the fly within the same budget, before any modem is touched.
  auto send = [&](const std::string& options) {
    const int rc = std::system((program + " send COM6 200 " + dir / "long.txt " + options + " 2>" + dir / "err.txt").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  EXPECT_EQ(send("--max-pages 0"), 2);
  EXPECT_EQ(send("--max-pages 4"), 1);
  EXPECT_NE(testing::ReadFile(dir / "err.txt").find("has more than 4 pages"), std::string::npos)
      << testing::ReadFile(dir / "err.txt");
}

}  // namespace
}  // namespace quillon
