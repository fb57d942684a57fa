// The line's control channel: a Unix socket through which a user or a program (the "send me
// a sample fax" of the desktop program) asks a remote terminal on the line to send a fax.
//
// One request a connection, one line of text:
//   send-sample NUMBER [FILE...]
// A terminal that is free calls NUMBER and sends the files as one fax (the built-in sample
// page when none are given); while every terminal is in a call, the request waits for one,
// for up to two minutes. The answer is "OK <terminal> calling <NUMBER>" at once, then the
// terminal's CALL line when the call is over, and the connection closes; or "ERROR <reason>".
//
// Everything here runs on the line's thread; nothing blocks it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/faxline/outcome.h"
#include "tools/faxline/remote_terminal.h"

namespace quillon::faxline {

class ControlChannel {
 public:
  // Listens at path. Throws std::runtime_error when another line answers there, or a file
  // that is not a socket is in the way; a socket left by a line that is gone is replaced.
  ControlChannel(std::string path, std::vector<RemoteTerminal*> terminals);
  ~ControlChannel();  // removes the socket
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  const std::string& Path() const { return path_; }
  // Takes new connections and requests; call often (after every block of the line).
  void Service();
  // Passes the CALL line of a finished call to the client that asked for it.
  void OnOutcome(const CallOutcome& outcome);

 private:
  struct Client {
    int Fd = -1;
    std::string In;
    std::string WaitingFor;  // the terminal whose call the client waits for
    std::string Request;     // a request that waits for a free terminal
    std::chrono::steady_clock::time_point Since;
  };
  void Handle(Client& client, const std::string& line);
  void Place(Client& client);
  static void Reply(Client& client, const std::string& text);

  std::string path_;
  std::vector<RemoteTerminal*> terminals_;
  int listen_ = -1;
  std::vector<Client> clients_;
  std::string sample_;  // the built-in sample, written once when first asked for
};

// The command-line side: sends one request to the channel at path and prints the answers on
// standard output. Returns the exit status: 0 when the fax went through, 1 otherwise.
int RunControlClient(const std::string& path, const std::vector<std::string>& request);

}  // namespace quillon::faxline
