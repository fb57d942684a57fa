// The program's side of a virtual modem, scripted: opens the port, writes commands and
// reads the modem's answers and frames with deadlines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::faxline::test {

class DteClient {
 public:
  explicit DteClient(const std::string& path);
  ~DteClient();
  DteClient(const DteClient&) = delete;
  DteClient& operator=(const DteClient&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  void Send(const std::string& text);
  // Writes all the bytes, waiting while the port does not take them.
  bool WriteAll(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout);
  // The next non-empty response line, or nothing when none came in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Sends a command and returns the first line of the answer, "(nothing)" when none came.
  std::string Ask(const std::string& command,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Received data up to DLE ETX, with DLE DLE undone; nothing when it did not end in time.
  std::optional<std::vector<std::uint8_t>> ReadData(std::chrono::milliseconds timeout);
  // Every byte seen so far, raw (for XON and XOFF).
  const std::vector<std::uint8_t>& Raw() const { return raw_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> raw_;
};

// Data for the modem in data mode: every DLE doubled and DLE ETX at the end, the reverse of
// what ReadData undoes.
std::vector<std::uint8_t> StuffDle(const std::vector<std::uint8_t>& payload);

}  // namespace quillon::faxline::test
