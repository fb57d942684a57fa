// A line with remote terminals on it, run as fast as the processor allows, and the outcome
// lines the terminals report.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/faxline/line.h"
#include "tools/faxline/outcome.h"
#include "tools/faxline/remote_terminal.h"

namespace quillon::faxline::test {

class LineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("faxline-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    terminals_.clear();
    std::filesystem::remove_all(dir_);
  }

  void MakeLine(LineOptions options = {}) { line_ = std::make_unique<Line>(options); }

  RemoteTerminal& AddTerminal(TerminalOptions options) {
    if (!line_) MakeLine();
    if (options.StoreDir == ".") options.StoreDir = dir_.string();
    terminals_.push_back(std::make_unique<RemoteTerminal>(
        *line_, std::move(options), [this](const CallOutcome& o) {
          // Every outcome goes through the printed form, as a script would read it.
          auto parsed = ParseOutcome(FormatOutcome(o));
          ASSERT_TRUE(parsed) << FormatOutcome(o);
          outcomes_.push_back(*parsed);
        }));
    return *terminals_.back();
  }

  // Steps the line until the condition holds or the simulated time runs out.
  bool RunUntil(const std::function<bool()>& done, double maxSeconds) {
    const std::int64_t end = line_->Samples() + SecondsToSamples(maxSeconds);
    while (line_->Samples() < end) {
      if (done()) return true;
      line_->Step();
    }
    return done();
  }

  const CallOutcome* OutcomeOf(const std::string& terminal) const {
    for (const auto& o : outcomes_) {
      if (o.Terminal == terminal) return &o;
    }
    return nullptr;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Line> line_;
  std::vector<std::unique_ptr<RemoteTerminal>> terminals_;
  std::vector<CallOutcome> outcomes_;
};

}  // namespace quillon::faxline::test
