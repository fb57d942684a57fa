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

}  // namespace
}  // namespace quillon
