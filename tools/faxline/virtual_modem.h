// A virtual fax modem: the program under test opens a pseudo-terminal as if it were the
// modem's serial port, and the modem's line side is an endpoint of the simulated line.
//
// This class is the serial side that every modem shares; the modem's command set (Class 1
// now, Class 2 and 2.0 later) is a subclass that takes the bytes the program sends, answers
// through SendToDte() and drives the line.
//
// What a pseudo-terminal can and cannot carry. It has no modem control lines: the program
// cannot read CTS, DSR, DCD or RI from it (TIOCMGET fails on a pty), and cannot signal DTR or
// RTS to the modem. So:
//  - The lines a real modem would show are kept here (Lines()), for the tests and the log.
//  - Flow control towards the program is real: when the modem's transmit buffer is nearly
//    full the modem stops reading the pty, so the kernel's buffer fills and the program's
//    write() blocks or returns EAGAIN; nothing is ever dropped. A program that told the modem
//    to use XON/XOFF ("AT&K4", "AT\Q1" or "AT+IFC=1,1") also receives XOFF and XON.
//    XON and XOFF from the program pause and resume what the modem sends, outside data mode.
//  - The program closing the port (its last descriptor) is taken as DTR dropping: the modem
//    hangs up and returns to its power-on state, as a modem set to "&D2"/"&D3" does.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/faxline/line.h"

namespace quillon::faxline {

struct ModemLines {
  bool Dsr = true;
  bool Cts = true;
  bool Dcd = false;
  bool Ri = false;
};

struct ModemOptions {
  std::string Link;    // the symbolic link to create to the pty's slave device
  std::string Number;  // the modem's own number on the line (may be empty: cannot be called)
  // The fax classes it offers, of "1", "2" and "2.0"; the program switches with AT+FCLASS.
  // None: a data modem, to which +FCLASS is a command it does not know.
  std::vector<std::string> Classes = {"1"};
  // Known differences of real Class 2 modems:
  // page data to the program in reversed bit order while +FBOR is 0, as Class 2 modems have
  // it (false: in the order of the standard, as Class 2.0 has it);
  bool Class2ReversedData = true;
  // the negotiated parameters (+FDCS, +FCS) reported after CONNECT rather than before;
  bool ReportsAfterConnect = false;
  // ERROR for a command the modem does not know (false: it is ignored with OK).
  bool UnknownCommandError = false;
};

class VirtualModem : public Endpoint {
 public:
  // Creates the pty and the link; throws std::system_error when either fails. An existing
  // symbolic link at the path (left by an earlier run) is replaced; any other file is not.
  VirtualModem(Line& line, ModemOptions options);
  ~VirtualModem() override;  // removes the link, if it still points to our pty
  VirtualModem(const VirtualModem&) = delete;
  VirtualModem& operator=(const VirtualModem&) = delete;

  const std::string& Link() const { return options_.Link; }
  const std::string& SlavePath() const { return slavePath_; }
  const std::string& Number() const override { return options_.Number; }
  ModemLines Lines() const { return lines_; }
  // Called whenever one of the lines changes, for a log.
  using LinesObserver = std::function<void(const VirtualModem&, ModemLines)>;
  void SetLinesObserver(LinesObserver observer) { linesObserver_ = std::move(observer); }
  bool SoftwareFlowControl() const { return xonXoff_; }

  // For the runner's poll(): the master side and the events the modem waits for now.
  int Fd() const { return master_; }
  short WantedEvents() const;
  // Reads and writes what it can; called when poll() reports events or at any time.
  void Service(short revents);
  // True while a program has the port open.
  bool DteOpen() const { return dteOpen_; }
  // True while the modem, in a call, waits on its program: for the next command after a
  // result, or for data it is about to run out of. Real-time rules bind the program then.
  virtual bool AwaitsProgram() const { return false; }

 protected:
  // The command set's side. Consume takes bytes from the program and returns how many it
  // took; it is not offered more while HoldInput(true) is in force.
  virtual std::size_t Consume(std::span<const std::uint8_t> bytes) = 0;
  // The program closed the port.
  virtual void DteGone() = 0;
  // Whether the program is sending data now (DLE-stuffed data or HDLC frames), when DC1 and
  // DC3 are data, not flow control.
  virtual bool InDataMode() const = 0;
  // True while the modem takes command lines; they are watched for the flow-control commands.
  virtual bool InCommandMode() const = 0;
  // True when a complete command line (upper case, without blanks) is to wait before the
  // modem takes it; it is offered again after the next block.
  virtual bool HoldsCommand(std::string_view) const { return false; }

  void SendToDte(std::span<const std::uint8_t> bytes);
  void SendToDte(std::string_view text);
  void HoldInput(bool hold);
  void SetDcd(bool on) { SetLine(&ModemLines::Dcd, on); }
  void SetRi(bool on) { SetLine(&ModemLines::Ri, on); }
  void SetDsr(bool on) { SetLine(&ModemLines::Dsr, on); }

  Line& line_;

 private:
  void SetLine(bool ModemLines::*line, bool on);
  void CheckDte();
  void ReadInput();
  void FeedInput();
  void WriteOutput();
  void WatchCommand(std::uint8_t byte);

  ModemOptions options_;
  std::string slavePath_;
  int master_ = -1;
  bool dteOpen_ = false;
  bool held_ = false;
  bool xonXoff_ = false;
  bool dtePaused_ = false;     // the program sent XOFF
  std::deque<std::uint8_t> in_;
  std::deque<std::uint8_t> out_;
  std::string urgent_;         // XON/XOFF, ahead of everything queued
  std::string commandLine_;
  ModemLines lines_;
  LinesObserver linesObserver_;
};

}  // namespace quillon::faxline
