// The fax trace: what a person helping with a modem asks for first. Every command to the modem
// and every answer, each T.30 frame with its fields in words, and each change of the engine's
// state, one line each with the time it happened. The engine hands the events to a hook (its
// StateTrace); the trace file takes them from there, on whichever thread they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace quillon {

// A frame from its address octet (0xFF), control and FCF to the end of its information field
// (without the check sequence) in words: its name, whether it is final, and for DIS and DCS
// the rates, resolution, width, coding and error correction it offers or chooses.
std::string DescribeFrame(const std::uint8_t* frame, std::size_t size);

// Whether a trace event is a change of state ("from -> to").
bool IsStateChange(const std::string& event);

class FaxTraceFile {
 public:
  FaxTraceFile() = default;
  ~FaxTraceFile();
  FaxTraceFile(const FaxTraceFile&) = delete;
  FaxTraceFile& operator=(const FaxTraceFile&) = delete;

  // Starts the trace in `path`, after whatever an earlier run left there; false with the
  // reason when it cannot be written.
  bool Open(const std::string& path, std::string& problem);
  bool IsOpen() const { return file_ != nullptr; }
  // State changes are also written to this stream (a command's -v); null for none.
  void EchoStateChanges(std::FILE* stream) { echo_ = stream; }

  // One event, stamped with the local time to the millisecond. Safe from any thread.
  void Write(const std::string& event);
  // The hook for the engine.
  std::function<void(const std::string&)> Hook();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::FILE* echo_ = nullptr;
};

}  // namespace quillon
