// A line run on its own thread at many times real time, with virtual modems for a scripted
// program and remote terminals at the far end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tools/faxline/class1_modem.h"
#include "tools/faxline/class2_modem.h"
#include "tools/faxline/line_runner.h"
#include "tools/faxline/remote_terminal.h"

namespace quillon::faxline::test {

// Each test gets its own temporary directory, which holds the modems' port links and the
// terminals' stores. After StartLine, runner_ steps line_ on thread_, so modems and terminals are
// added before that. Outcomes arrive on the runner thread, so outcomes_ is guarded by mutex_.
class ModemFixture : public ::testing::Test {
 protected:
  // Fast enough for CI, slow enough that a scripted program keeps up with the T.30 timers of
  // the terminal at the other end.
  static constexpr double kSpeed = 20;

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("faxline-modem-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The runner thread is stopped first, so it no longer touches the terminals and modems when
    // they are destroyed.
    StopLine();
    terminals_.clear();
    modems_.clear();
    std::filesystem::remove_all(dir_);
  }

  template <typename Modem = Class1Modem>
  Modem& AddModem(const std::string& name, const std::string& number,
                  ModemOptions options = {}) {
    // This path is the one a DteClient opens to reach the modem.
    options.Link = (dir_ / name).string();
    options.Number = number;
    auto modem = std::make_unique<Modem>(line_, options);
    Modem& ref = *modem;
    modems_.push_back(std::move(modem));
    // modems_ owns the modem, and runner_ keeps only a reference to it, which stays valid until
    // TearDown.
    runner_.AddModem(ref);
    return ref;
  }

  RemoteTerminal& AddTerminal(TerminalOptions options) {
    options.StoreDir = dir_.string();
    terminals_.push_back(std::make_unique<RemoteTerminal>(line_, std::move(options),
                                                          [this](const CallOutcome& o) {
                                                            std::scoped_lock lock(mutex_);
                                                            outcomes_.push_back(o);
                                                          }));
    return *terminals_.back();
  }

  void StartLine() {
    thread_ = std::thread([this] { runner_.Run(); });
  }
  void StopLine() {
    // Returns at once when the line was never started or has already stopped, so TearDown can call
    // it after a test has done so.
    if (!thread_.joinable()) return;
    runner_.Stop();
    thread_.join();
  }

  // Polls every 5 ms. It returns a copy of the first outcome and leaves it in outcomes_, so
  // repeated calls return the same one.
  std::optional<CallOutcome> WaitForOutcome(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::scoped_lock lock(mutex_);
        if (!outcomes_.empty()) return outcomes_.front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  std::filesystem::path dir_;
  Line line_;
  // runner_ is declared after line_ because members are initialised in declaration order, so the
  // line it refers to already exists.
  LineRunner runner_{line_, kSpeed};
  std::vector<std::unique_ptr<VirtualModem>> modems_;
  std::vector<std::unique_ptr<RemoteTerminal>> terminals_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<CallOutcome> outcomes_;
};

}  // namespace quillon::faxline::test
