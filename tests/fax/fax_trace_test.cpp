// The fax trace: frames in words, and the trace file's lines.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "fax/fax_protocol.h"
#include "fax/fax_trace.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// Frame lays out a frame as the address octet 0xFF, the control octet and the FCF, followed by the
// FIF octets in order.
std::vector<std::uint8_t> Frame(std::uint8_t control, std::uint8_t fcf, const std::vector<std::uint8_t>& fif) {
  std::vector<std::uint8_t> frame{0xFF, control, fcf};
  for (std::uint8_t octet : fif) frame.push_back(octet);
  return frame;
}

// The cases with control 0x13 are marked "(final)" and the TSI with 0x03 is not. An unknown FCF is
// printed in hexadecimal. A first octet other than 0xFF makes the whole frame "not a frame", with
// its octet count.
TEST(FaxTrace, FramesAreDescribedFieldByField) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    const char* text;
  };
  const Case cases[] = {
      {"our DIS", Frame(0x13, kFcfDis, DisFif(6)),
       "DIS (final): rates 2400 4800 7200 9600 12000 14400, fine, width 1728 2048, coding MH, ECM no"},
      {"our DCS", Frame(0x13, kFcfDcs, DcsFif(4, true, true, 0)),
       "DCS (final): 9600 bit/s, fine, width 2048, coding MH, ECM no"},
      // A DIS of V.27ter only, MR and MMR coding, error correction (bit 27 in the fourth octet,
      // there because bit 24 extends the third).
      {"DIS with ECM", Frame(0x13, kFcfDis, {0x00, 0x88, 0x80, 0x44}),
       "DIS (final): rates 2400 4800, normal, width 1728, coding MH MR MMR, ECM yes"},
      // The ECM bit without the extension bit is not there at all.
      {"DIS cut short", Frame(0x13, kFcfDis, {0x00, 0x00, 0x00, 0x04}),
       "DIS (final): rates 2400 4800, normal, width 1728, coding MH, ECM no"},
      {"DCS of no rate", Frame(0x13, kFcfDcs, {0x00, 0x14}), "DCS (final): rate unknown, normal, width 1728, coding MH, ECM no"},
      {"TSI", Frame(0x03, kFcfTsi, IdentifierFif("+1 555 0100")), "TSI \"+1 555 0100\""},
      {"EOP", Frame(0x13, kFcfEop, {}), "EOP (final)"},
      {"MPS", Frame(0x13, kFcfMps, {}), "MPS (final)"},
      {"unknown", Frame(0x13, 0x33, {}), "FCF 0x33 (final)"},
      {"no address", {0x13, 0x80, 0x00}, "not a frame (3 octets)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeFrame(c.frame.data(), c.frame.size()), c.text);
  }
}

TEST(FaxTrace, TheFileHasEveryEventWithItsTimeAndTheEchoOnlyTheStates) {
  testing::TempDir dir;
  const std::string path = dir / "trace.log";
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  {
    FaxTraceFile trace;
    std::string problem;
    ASSERT_TRUE(trace.Open(path, problem)) << problem;
    trace.EchoStateChanges(echo);
    const auto hook = trace.Hook();
    for (const char* event : {"> ATDT200", "< CONNECT", "<< frame CFR (final)", "Dial -> Dial result"}) hook(event);
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  // The timestamp "YYYY-MM-DD HH:MM:SS.mmm" is 23 characters, and with the following space the
  // event text starts at column 24.
  EXPECT_EQ(lines[3].substr(24), "Dial -> Dial result");
  std::rewind(echo);
  std::string echoed;
  for (int c; (c = std::fgetc(echo)) != EOF;) echoed += static_cast<char>(c);
  std::fclose(echo);
  EXPECT_NE(echoed.find("Dial -> Dial result"), std::string::npos);
  // The echo receives state changes such as "Dial -> Dial result", but not modem commands like the
  // dial string.
  EXPECT_EQ(echoed.find("ATDT"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The trace file is created readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A trace is written to a file of its own only: not through a link put in its place, not into
// a folder.
TEST(FaxTrace, OnlyARegularFileTakesTheTrace) {
  testing::TempDir dir;
  std::ofstream(dir / "other.txt") << "keep";
  ASSERT_EQ(::symlink((dir / "other.txt").c_str(), (dir / "link.log").c_str()), 0);
  ::mkdir((dir / "folder").c_str(), 0700);
  // Open refuses a symbolic link, a directory and a path inside a missing folder. Each time, the
  // problem text names the path.
  for (const char* name : {"link.log", "folder", "missing/trace.log"}) {
    SCOPED_TRACE(name);
    FaxTraceFile trace;
    std::string problem;
    EXPECT_FALSE(trace.Open(dir / name, problem));
    EXPECT_NE(problem.find(name), std::string::npos) << problem;
  }
  std::ifstream in(dir / "other.txt");
  // The link's target keeps its contents, so a refused Open writes nothing through the link.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
}  // namespace quillon
