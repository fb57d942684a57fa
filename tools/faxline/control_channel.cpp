/*
 * Serves a Unix stream socket through which clients ask a remote terminal to send a fax, and holds
 * the command-line client for that socket. Service accepts connections without blocking and reads
 * each client's single request line. Handle checks that line and stores it as a "NUMBER FILE..."
 * request. Place gives the request to the first terminal whose SendFax accepts it, or retries it
 * on later Service calls for up to two minutes. A placed client then waits for OnOutcome to pass
 * it the CALL line of that terminal's send. A client whose descriptor is set to -1 is dropped from
 * clients_ at the end of Service and OnOutcome.
 */
#include "tools/faxline/control_channel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tools/faxline/sample_page.h"
#include "tools/faxline/temp_file.h"

namespace quillon::faxline {
namespace {

// Reading stops only after the buffer passes this size, so In may briefly hold up to 4096 plus 511
// bytes before the request is refused.
constexpr std::size_t kMaxRequest = 4096;
// Counts every open client, including those waiting for a terminal or for an outcome.
constexpr std::size_t kMaxClients = 16;
constexpr auto kMaxWaitForTerminal = std::chrono::minutes(2);

// The path and its terminating NUL must both fit in sun_path, so a path whose length equals sizeof
// sun_path is refused.
sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("control socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Splits on spaces and tabs only and drops empty words: "a \t b" gives {"a", "b"}. A file name
// that contains a space therefore cannot be passed.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Takes 1 to 32 characters of digits, '*' and '#': "+4930" is refused, as is an empty string.
bool ValidNumber(const std::string& n) {
  if (n.empty() || n.size() > 32) return false;
  for (char c : n) {
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) return false;
  }
  return true;
}

}  // namespace

ControlChannel::ControlChannel(std::string path, std::vector<RemoteTerminal*> terminals)
    : path_(std::move(path)), terminals_(std::move(terminals)) {
  const sockaddr_un address = Address(path_);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at path counts as "not a socket" and is never
  // removed.
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw std::runtime_error(path_ + " exists and is not a socket");
    }
    // A socket that still answers belongs to a line that runs; one that does not is left over.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // connect succeeds only while some process still listens on the socket; a refused connection
    // marks the socket as left over, and it is unlinked so that bind can reuse the path.
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                              sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (live) throw std::runtime_error("another line listens at " + path_);
    ::unlink(path_.c_str());
  }
  // Non-blocking, so accept4 in Service returns at once when no connection waits.
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 8) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_);
    throw std::runtime_error("cannot listen at " + path_ + ": " + why);
  }
}

ControlChannel::~ControlChannel() {
  for (Client& c : clients_) ::close(c.Fd);
  ::close(listen_);
  struct stat st {};
  // The type is checked again so that only a socket is unlinked, not a file put at path since.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
  if (!sample_.empty()) ::unlink(sample_.c_str());
}

void ControlChannel::Service() {
  for (;;) {
    // Takes every pending connection; the loop ends on the first failure, normally EAGAIN.
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    if (clients_.size() >= kMaxClients) {
      // A throwaway Client exists only so that Reply can write to this descriptor.
      Client refused{fd, {}, {}, {}, {}};
      Reply(refused, "ERROR too many requests at once");
      ::close(fd);
      continue;
    }
    clients_.push_back({fd, {}, {}, {}, {}});
  }
  for (Client& c : clients_) {
    if (!c.Request.empty()) {
      Place(c);
      continue;
    }
    // peek leaves any data unread; 0 means the client closed its end, which abandons the wait.
    if (!c.WaitingFor.empty()) {
      // Only a hang-up is of interest now; a client that leaves stops waiting.
      char byte;
      const ssize_t n = ::recv(c.Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::close(c.Fd);
        c.Fd = -1;
      }
      continue;
    }
    char buf[512];
    ssize_t n;
    // n keeps the last recv result, so a 0 (end of stream) is still visible to the checks below.
    while ((n = ::recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      c.In.append(buf, static_cast<std::size_t>(n));
      if (c.In.size() > kMaxRequest) break;
    }
    // Only the first line counts: Handle either closes the client or gives it a Request, so this
    // branch is not reached again for that client.
    const std::size_t end = c.In.find('\n');
    if (end != std::string::npos) {
      std::string line = c.In.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Handle(c, line);
    } else if (c.In.size() > kMaxRequest) {
      Reply(c, "ERROR request too long");
      ::close(c.Fd);
      c.Fd = -1;
    } else if (n == 0) {
      ::close(c.Fd);  // gone without a whole request
      c.Fd = -1;
    }
  }
  // Erased after the loop so that the references used above stay valid while iterating.
  std::erase_if(clients_, [](const Client& c) { return c.Fd < 0; });
}

void ControlChannel::Handle(Client& client, const std::string& line) {
  const std::vector<std::string> words = Words(line);
  // Every refusal answers, then closes; Service or OnOutcome later removes the client.
  auto refuse = [&](const std::string& why) {
    Reply(client, "ERROR " + why);
    ::close(client.Fd);
    client.Fd = -1;
  };
  if (words.empty() || words[0] != "send-sample") {
    refuse("unknown request; the line knows: send-sample NUMBER [FILE...]");
    return;
  }
  if (words.size() < 2 || !ValidNumber(words[1])) {
    refuse("send-sample needs a telephone number");
    return;
  }
  std::vector<std::string> files(words.begin() + 2, words.end());
  for (const std::string& f : files) {
    // access uses this process's permissions and its working directory, which is why
    // RunControlClient makes relative names absolute.
    if (::access(f.c_str(), R_OK) != 0) {
      refuse("cannot read " + f);
      return;
    }
  }
  if (files.empty()) {
    // The sample page is written once and shared by later requests; a failed write removes the
    // partial file, and the next request tries again.
    if (sample_.empty()) {
      const std::string path = NewTemporaryFile("faxline-sample");
      if (path.empty()) {
        refuse("cannot make the sample fax");
        return;
      }
      const std::string error = WriteSamplePage(path);
      if (!error.empty()) {
        ::unlink(path.c_str());
        refuse(error);
        return;
      }
      sample_ = path;
    }
    files.push_back(sample_);
  }
  // "send-sample 123 /tmp/a.tif" is stored as "123 /tmp/a.tif", which Place splits again on each
  // attempt.
  std::string request = words[1];
  for (const std::string& f : files) request += " " + f;
  client.Request = request;
  client.Since = std::chrono::steady_clock::now();
  Place(client);
}

// Gives a request to a free terminal, or leaves it waiting for one.
void ControlChannel::Place(Client& client) {
  const std::vector<std::string> words = Words(client.Request);
  const std::string& number = words[0];
  const std::vector<std::string> files(words.begin() + 1, words.end());
  // SendFax may overwrite why, so a failure reports the reason given by the last terminal tried.
  std::string why = "no remote terminal on the line that could call " + number;
  for (RemoteTerminal* t : terminals_) {
    if (t->Number() == number) continue;  // a terminal does not call itself
    if (t->SendFax(number, files, why)) {
      client.Request.clear();
      // The terminal's number is what OnOutcome matches against outcome.Terminal.
      client.WaitingFor = t->Number();
      Reply(client, "OK " + t->Number() + " calling " + number);
      return;
    }
  }
  // When every terminal has the dialled number, or there are none, waiting cannot help, so the
  // request fails at once instead of after two minutes.
  const bool anyone = std::any_of(terminals_.begin(), terminals_.end(),
                                  [&](RemoteTerminal* t) { return t->Number() != number; });
  if (anyone && std::chrono::steady_clock::now() - client.Since < kMaxWaitForTerminal) return;
  Reply(client, "ERROR " + why);
  ::close(client.Fd);
  client.Fd = -1;
}

void ControlChannel::OnOutcome(const CallOutcome& outcome) {
  if (outcome.Direction != "send") return;
  // Every client waiting on that terminal gets the line, and each connection then closes.
  for (Client& c : clients_) {
    if (c.Fd < 0 || c.WaitingFor != outcome.Terminal) continue;
    Reply(c, FormatOutcome(outcome));
    ::close(c.Fd);
    c.Fd = -1;
  }
  std::erase_if(clients_, [](const Client& c) { return c.Fd < 0; });
}

// The answers are a few short lines; a client that does not read them loses them rather
// than holding up the line.
void ControlChannel::Reply(Client& client, const std::string& text) {
  // A send that would block, or that finds the client gone, loses the text; MSG_NOSIGNAL keeps a
  // closed peer from raising SIGPIPE.
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t n = ::send(client.Fd, line.data(), line.size(),
                                            MSG_DONTWAIT | MSG_NOSIGNAL);
}

int RunControlClient(const std::string& path, const std::vector<std::string>& request) {
  std::string line;
  for (std::size_t i = 0; i < request.size(); ++i) {
    std::string word = request[i];
    // Files are read by the line, which may run in another folder.
    if (i >= 2 && !word.empty() && word[0] != '/') {
      char resolved[PATH_MAX];
      // When realpath fails, the word is sent as typed, and the line reports that it cannot read
      // the file.
      if (::realpath(word.c_str(), resolved)) word = resolved;
    }
    line += (i ? " " : "") + word;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  try {
    address = Address(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "faxline: %s\n", e.what());
    return 1;
  }
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "faxline: no line listens at %s (%s)\n", path.c_str(),
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 1;
  }
  line += "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "faxline: %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return 1;
  }
  std::string answers;
  char buf[1024];
  ssize_t n;
  // Blocks until the channel closes the connection, printing answers as they arrive.
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    answers.append(buf, static_cast<std::size_t>(n));
    std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
    std::fflush(stdout);
  }
  ::close(fd);
  // An ERROR answer, or an OK that is never followed by a CALL line, gives exit status 1.
  const std::size_t call = answers.find("CALL ");
  if (call == std::string::npos) return 1;
  const auto outcome = ParseOutcome(answers.substr(call, answers.find('\n', call) - call));
  return outcome && outcome->Result == "ok" ? 0 : 1;
}

}  // namespace quillon::faxline
