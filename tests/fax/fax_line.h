// A simulated telephone line for the engine's end-to-end tests: virtual fax modems on
// pseudo-terminals and remote fax terminals, run many times faster than real time on a thread
// of their own, and Quillon's fax components on the test's thread with its message loop.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/com_port.h"
#include "fax/fax_components.h"
#include "platform/message_loop.h"
#include "platform/ticks.h"
#include "tests/support/temp_dir.h"
#include "tools/faxline/class1_modem.h"
#include "tools/faxline/class2_modem.h"
#include "tools/faxline/line.h"
#include "tools/faxline/line_runner.h"
#include "tools/faxline/outcome.h"
#include "tools/faxline/remote_terminal.h"
#include "tests/tools/faxline/tiff_pages.h"

namespace quillon::testing {

// A page: rows of packed pixels, 1 black, the leftmost pixel in the top bit.
using Raster = faxline::test::Page;

Raster TextPage(int height);
Raster PhotoPage(int height);
Raster BlankPage(int height);

// Writes the pages as an APF file, block form, as the converter does.
void WriteApf(const std::string& path, const std::vector<Raster>& pages, bool fine);
// Decodes every page of an APF file; empty when it cannot be read.
std::vector<Raster> ReadApf(const std::string& path);

// The rows of `got` from `top` on must be the rows of `sent`, and nothing but white after them.
::testing::AssertionResult SameRaster(const Raster& sent, const Raster& got, int top);

// One event as the application saw it, in order.
struct SeenEvent {
  std::string What;  // "status", "log", "error", "finish", "next", "accept", "name"
  int Code = 0;
  int Status = 0;
  bool UiThread = true;
};

class FaxLineTest : public ::testing::Test {
 protected:
  static constexpr int kLineSpeed = 16;
  // A receiver must start listening within 75 ms of line time after its answer; on a loaded
  // machine that is too short a window at the sender's speed, so receiving tests run slower.
  static constexpr int kReceiveLineSpeed = 5;
  int lineSpeed_ = kLineSpeed;  // for the line made next

  void TearDown() override;

  // The line is made at the first modem or terminal unless a test makes it first.
  void MakeLine(faxline::LineOptions options = {});
  // A modem of the classes in `options` (Class 1 only unless they say otherwise); its link and
  // number are the name and number given.
  faxline::VirtualModem& AddModem(const std::string& name, const std::string& number,
                                  faxline::ModemOptions options = {});
  faxline::RemoteTerminal& AddTerminal(faxline::TerminalOptions options);
  void StartLine();
  void StopLine();

  // A port component on the virtual modem, as the application would set it up.
  TComPort& Port(const std::string& modemName);
  void Attach(TCustomAbstractFax& fax);

  // Runs the message loop until the component's finish event, or the deadline.
  bool RunUntilFinished(TCustomAbstractFax& fax, std::chrono::seconds deadline);
  // Runs the message loop until the condition holds, or the deadline.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds deadline);
  std::vector<faxline::CallOutcome> Outcomes();

  TempDir dir_;
  MessageLoop loop_;
  std::unique_ptr<faxline::Line> line_;
  std::unique_ptr<faxline::LineRunner> runner_;
  std::vector<std::unique_ptr<faxline::VirtualModem>> modems_;
  std::vector<std::unique_ptr<faxline::RemoteTerminal>> terminals_;
  std::vector<std::unique_ptr<TComPort>> ports_;
  std::thread thread_;
  // While the line runs, the program's time is the line's: the engine's pauses and time-outs
  // count in the line's time whatever speed the line keeps on a loaded machine.
  std::unique_ptr<ScopedTimeSource> lineClock_;
  std::mutex mutex_;
  std::vector<faxline::CallOutcome> outcomes_;
  std::vector<SeenEvent> events_;
  bool finished_ = false;
  int finishCode_ = 0;
  std::thread::id uiThread_ = std::this_thread::get_id();
};

}  // namespace quillon::testing
