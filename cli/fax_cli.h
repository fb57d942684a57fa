// What quillon-fax send, receive and classes share: their common options, the fax
// component's setup, and a stop flag set by SIGINT and SIGTERM.
#pragma once

#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "comm/com_port.h"
#include "fax/fax_components.h"
#include "fax/fax_trace.h"
#include "platform/message_loop.h"

namespace quillon::cli {

struct FaxOptions {
  std::string port;
  TFaxClass faxClass = fcDetect;
  int speed = 14400;
  std::string stationId;
  int lineSpeed = 1;  // a simulated line run this many times faster than real time
};

// Takes an option common to the fax commands at args[i]; returns 1 when taken, 0 when it is
// not one of them, and -1 after reporting a wrong value.
int TakeFaxOption(const std::string& command, const Arguments& args, std::size_t& i, FaxOptions& options);
extern const char* const kFaxOptionsUsage;

// The trace of send and receive: --trace FILE and -v.
struct TraceOptions {
  std::string file;
  bool verbose = false;  // state changes on standard error
};
inline constexpr const char* kTraceOptionsUsage = "[--trace FILE] [-v]";
// As TakeFaxOption, for the trace options.
int TakeTraceOption(const std::string& command, const Arguments& args, std::size_t& i, TraceOptions& options);
// Starts the trace the options ask for and hands the fax's events to it; false after
// reporting a trace file that cannot be written.
bool StartTrace(const std::string& command, const TraceOptions& options, FaxTraceFile& trace,
                TCustomAbstractFax& fax, const std::string& device);

// Sets up the port component and the fax component as the program does; returns the device
// the port leads to, for messages.
std::string SetUpFax(TComPort& port, TCustomAbstractFax& fax, const FaxOptions& options);

// From here on, the first stop signal cancels the fax, in the modem's preparation too (its
// waits pump the loop's messages).
void WatchForStop(MessageLoop& loop, TCustomAbstractFax& fax);

// Runs the message loop until `finished` is set by the fax's finish event; the first stop
// signal cancels the fax, which then hangs up and finishes the ordinary way.
void RunUntilFinished(MessageLoop& loop, TCustomAbstractFax& fax, const bool& finished);

bool ParseInt(const std::string& text, long low, long high, long& value);

// Says on standard error, once per run, that the history log could not be written; the fax's
// own outcome is reported as it is.
void HistoryProblem(const std::string& command, const std::string& problem);

// A filesystem error in words: the path and what is wrong with it.
std::string FilesystemProblem(const std::filesystem::filesystem_error& error);

}  // namespace quillon::cli
