/*
 * Checks IniFile: reads that fall back to defaults, integer parsing, case-blind names, a
 * 1023-character value limit and quote stripping. It also checks that edits keep the user's own
 * lines and that a save replaces the file whole. A file far too large is neither read nor
 * overwritten. IniFile::Update applies an edit to the file's latest contents and saves it, and
 * concurrent writers through Update keep each other's keys, leaving only the file and a
 * QLN.INI.lock beside it.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::ReadFile;

TEST(IniFile, MissingFileReadsEveryDefault) {
  testing::TempDir dir;
  const IniFile ini(dir / "QLN.INI");
  EXPECT_EQ(ini.ReadString("Resetting", "String", "AT&F"), "AT&F");
  EXPECT_EQ(ini.ReadInteger("Modem", "ComPort", -1), -1);
  EXPECT_TRUE(ini.ReadBool("Hints", "On", true));
}

TEST(IniFile, IntegersFollowTheSettingsRules) {
  struct Case {
    const char* value;
    int expected;
  };
  // 0x and 0X hex are accepted, and 0xFFFFFFFF reads as -1. Trailing junk, a decimal point, no
  // digits or a value beyond int range gives the default 7, while surrounding spaces and a leading
  // + are allowed.
  const Case cases[] = {
      {"42", 42},   {"-1", -1},       {"0x2", 2},     {"0X1f", 31},   {"0xFFFFFFFF", -1},
      {"0x", 7},    {"abc", 7},       {"12abc", 7},   {"", 7},        {" 5 ", 5},
      {"+3", 3},    {"99999999999", 7}, {"0xZZ", 7},  {"1.5", 7},
  };
  for (const Case& c : cases) {
    const IniFile ini = IniFile::FromText(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), c.expected) << "value \"" << c.value << "\"";
  }
  // A key missing from an existing section also yields the default.
  EXPECT_EQ(IniFile::FromText("[S]\n").ReadInteger("S", "k", 7), 7);
}

TEST(IniFile, NamesMatchWithoutRegardToCase) {
  // Section and key names match in any case, spaces around '=' are trimmed and CRLF line ends are
  // accepted; a line starting with ';' is a comment, not a key.
  const IniFile ini = IniFile::FromText("[mOdEm]\r\nCOMPORT = 3\r\n; comment=9\r\n[Other]\r\ncomport=8\r\n");
  EXPECT_EQ(ini.ReadInteger("Modem", "ComPort", -1), 3);
  EXPECT_EQ(ini.ReadInteger("OTHER", "ComPort", -1), 8);
  EXPECT_EQ(ini.ReadInteger("Modem", "; comment", -1), -1);
  EXPECT_TRUE(ini.SectionExists("modem"));
}

TEST(IniFile, ValuesAreCutAt1023Characters) {
  const std::string longValue(1500, 'x');
  const IniFile ini = IniFile::FromText("[S]\nk=" + longValue + "\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), std::string(1023, 'x'));
  // A default longer than 1023 characters is cut as well, not only values read from the file.
  EXPECT_EQ(ini.ReadString("S", "missing", longValue).size(), 1023u);
}

TEST(IniFile, QuotedValuesReadWithoutQuotes) {
  const IniFile ini = IniFile::FromText("[S]\na=\"two words\"\nb='x'\nc=\"unbalanced\n");
  EXPECT_EQ(ini.ReadString("S", "a", ""), "two words");
  EXPECT_EQ(ini.ReadString("S", "b", ""), "x");
  // A quote with no closing partner stays in the value.
  EXPECT_EQ(ini.ReadString("S", "c", ""), "\"unbalanced");
}

TEST(IniFile, WritesKeepTheUsersLinesAndAppendInOrder) {
  IniFile ini = IniFile::FromText("; my settings\n[Modem]\ncomport=1\n\n[User]\nName=Ann\n");
  ini.WriteInteger("MODEM", "ComPort", 2);  // replaced where it stands, with its own spelling
  ini.WriteString("Modem", "FaxClass", "3");  // appended to its section, before the blank line
  ini.WriteString("New", "Key", "v");       // a new section at the end
  // Only the first line of a multi-line value is written, so a write cannot add extra lines to the
  // file. Fax lands after Name in its section.
  ini.WriteString("User", "Fax", "line one\nline two");
  EXPECT_EQ(ini.Text(),
            "; my settings\n[Modem]\ncomport=2\nFaxClass=3\n\n[User]\nName=Ann\nFax=line one\n[New]\nKey=v\n");
}

TEST(IniFile, SaveReplacesTheFileWhole) {
  testing::TempDir dir;
  const std::string path = dir / "QLN.INI";
  {
    std::ofstream(path) << "[A]\nx=1\n";
  }
  IniFile ini(path);
  ini.WriteInteger("A", "x", 2);
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadFile(path), "[A]\nx=2\n");
  // The save must leave no .new file beside the settings file.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  EXPECT_EQ(IniFile(path).ReadInteger("A", "x", 0), 2);
}

// A file far larger than settings ever are (here 200 MB without a line or an "=") is neither
// read whole nor written over: the user keeps it, and learns why the settings are the defaults.
TEST(IniFile, AFileFarTooLargeIsNotReadAndNeverSavedOver) {
  testing::TempDir dir;
  const std::string path = dir / "QLN.INI";
  {
    std::ofstream(path) << "[A]\nx=1\n";
  }
  // 200 << 20 bytes is 200 MB; truncate pads the file with zero bytes after its first eight.
  const off_t size = 200 << 20;
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  IniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("A", "x", 7), 7);
  EXPECT_NE(ini.Problem().find("QLN.INI is 200 MB"), std::string::npos) << ini.Problem();
  ini.WriteInteger("A", "x", 2);
  EXPECT_FALSE(ini.Save());
  // Update refuses as well, so neither write path touches the file.
  EXPECT_FALSE(IniFile::Update(path, [](IniFile& latest) { latest.WriteInteger("A", "y", 3); }));
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(size));
  std::string start(8, '\0');
  std::ifstream(path, std::ios::binary).read(start.data(), 8);
  // The original first eight bytes are still in place, so nothing was written.
  EXPECT_EQ(start, "[A]\nx=1\n");
}

TEST(IniFile, RefusedSaveLeavesTheFileAsItWas) {
  testing::TempDir dir;
  const std::string path = dir / "QLN.INI";
  {
    std::ofstream(path) << "[A]\nx=1\n";
  }
  IniFile ini(path);
  ini.WriteInteger("A", "x", 2);
  // Saving into a folder that does not exist fails instead of creating the folder.
  EXPECT_FALSE(ini.SaveAs(dir / "missing-folder/QLN.INI"));
  if (::geteuid() != 0) {  // root writes into read-only folders
    ::chmod(dir.Path().c_str(), 0500);
    EXPECT_FALSE(ini.Save());
    ::chmod(dir.Path().c_str(), 0700);
  }
  // Neither failed save changed the original file.
  EXPECT_EQ(ReadFile(path), "[A]\nx=1\n");
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(IniFileUpdate, WritersAtOnceKeepEachOthersKeysAndNeverTearTheFile) {
  testing::TempDir dir;
  const std::string path = dir / "QLN.INI";
  constexpr int kKeys = 150;
  // Each of three threads writes 150 keys to its own section, one Update per key. All 450 keys
  // must survive, which requires each Update to apply its edit to what the others have already
  // saved.
  auto writer = [&path](const std::string& section) {
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_TRUE(IniFile::Update(path, [&](IniFile& ini) { ini.WriteInteger(section, "K" + std::to_string(i), i); }));
    }
  };
  std::vector<std::thread> threads;
  for (const char* section : {"A", "B", "C"}) threads.emplace_back(writer, section);
  for (std::thread& t : threads) t.join();
  const IniFile ini(path);
  for (const char* section : {"A", "B", "C"}) {
    for (int i = 0; i < kKeys; ++i) EXPECT_EQ(ini.ReadInteger(section, "K" + std::to_string(i), -1), i) << section << i;
  }
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    // Only the settings file and its lock file may remain.
    if (name != "QLN.INI" && name != "QLN.INI.lock") ADD_FAILURE() << name;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace quillon

