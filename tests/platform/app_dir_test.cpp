/*
 * Checks ChooseAppDir, which chooses the data folder from the program folder, an XDG data path and
 * a home folder, and SetAppDir, which creates the chosen folder and stores it with a trailing
 * slash.
 */
#include "platform/app_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

TEST(AppDir, AWritableProgramFolderIsTheDataFolder) {
  testing::TempDir dir;
  EXPECT_EQ(ChooseAppDir(dir.Path(), "/xdg", "/home/u"), dir.Path());
  // Without its trailing slash the writable folder still comes back with one, and null XDG and
  // home values are then never needed.
  EXPECT_EQ(ChooseAppDir(dir.Path().substr(0, dir.Path().size() - 1), nullptr, nullptr), dir.Path());
}

TEST(AppDir, ASystemInstallKeepsDataInTheUsersFolder) {
  EXPECT_EQ(ChooseAppDir("/usr/local/bin/", "/xdg/data", "/home/u"), "/xdg/data/Quillon/");
  EXPECT_EQ(ChooseAppDir("/usr/bin/", nullptr, "/home/u"), "/home/u/.local/share/Quillon/");
  // A relative XDG_DATA_HOME is invalid and ignored.
  EXPECT_EQ(ChooseAppDir("/usr/bin/", "relative", "/home/u"), "/home/u/.local/share/Quillon/");
  // An empty XDG value falls back to the home folder, as does a program folder that does not
  // exist.
  EXPECT_EQ(ChooseAppDir("/nonexistent-folder/bin", "", "/home/u"), "/home/u/.local/share/Quillon/");
}

TEST(AppDir, SetAppDirCreatesTheFolderAndEndsInASlash) {
  testing::TempDir dir;
  SetAppDir(dir / "data/nested");
  EXPECT_EQ(AppDir(), dir.Path() + "data/nested/");
  struct stat info {};
  EXPECT_EQ(::stat(AppDir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

}  // namespace
}  // namespace quillon
