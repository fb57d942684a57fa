/*
 * Turns T.30 frames into readable text and writes trace events to a file with a millisecond time
 * stamp. DescribeFrame names a frame from its address, control and FCF octets and, for DIS and
 * DCS, decodes their fields through Bit and Fields. IsStateChange picks out the events that also
 * go to the echo stream. FaxTraceFile keeps one mutex over both streams for Open, Write and the
 * destructor, and Hook binds a callable to this object, which must outlive every use of it.
 */
#include "fax/fax_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "fax/fax_protocol.h"

namespace quillon {

namespace {

// T.30 numbers the bits of the information field from 1, eight to an octet, lowest first.
bool Bit(const std::uint8_t* fif, std::size_t length, int bit) {
  // bit must be 1 or more: bit 24 gives octet 2 and mask 0x80. A bit past the end of the field
  // reads as clear, so a short DIS or DCS simply lacks the later options.
  const auto octet = static_cast<std::size_t>((bit - 1) / 8);
  return octet < length && (fif[octet] & (1u << ((bit - 1) % 8))) != 0;
}

std::string Hex(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The fields DIS and DCS share after their rates: resolution, width, coding and ECM.
std::string Fields(const std::uint8_t* fif, std::size_t length, bool dis) {
  std::string text = Bit(fif, length, 15) ? "fine" : "normal";
  // Bits 17 and 18 make a code from 0 to 3. In a DIS, codes 2 and 3 both offer all three widths,
  // while in a DCS code 3 names no width.
  const int width = (Bit(fif, length, 17) ? 1 : 0) | (Bit(fif, length, 18) ? 2 : 0);
  static constexpr const char* kDisWidths[4] = {"1728", "1728 2048", "1728 2048 2432", "1728 2048 2432"};
  static constexpr const char* kDcsWidths[4] = {"1728", "2048", "2432", "invalid"};
  text += std::string(", width ") + (dis ? kDisWidths[width] : kDcsWidths[width]);
  text += ", coding MH";
  if (Bit(fif, length, 16)) text += " MR";
  // The fourth octet is there only when the third's extension bit says so.
  const bool fourth = Bit(fif, length, 24);
  if (fourth && Bit(fif, length, 31)) text += " MMR";
  text += std::string(", ECM ") + (fourth && Bit(fif, length, 27) ? "yes" : "no");
  return text;
}

}  // namespace

std::string DescribeFrame(const std::uint8_t* frame, std::size_t size) {
  if (size < 3 || frame[0] != 0xFF) return "not a frame (" + std::to_string(size) + " octets)";
  // Octet 1 is the control field, and its 0x10 bit marks the last frame of a sequence.
  const bool final = (frame[1] & 0x10) != 0;
  const std::uint8_t fcf = frame[2];
  const std::uint8_t* fif = frame + 3;
  const std::size_t length = size - 3;
  const FrameKind kind = ClassifyFcf(fcf);
  // EOP and EOM are matched with the FCF's lowest bit masked off, so either value of that bit
  // gives the same name; any other unclassified FCF is shown in hex.
  std::string text = kind != FrameKind::Other     ? std::string(FrameName(kind))
                     : (fcf & 0xFE) == 0x2E      ? std::string("EOP")
                     : (fcf & 0xFE) == 0x8E      ? std::string("EOM")
                                                 : "FCF " + Hex(fcf);
  if (kind == FrameKind::Ident) text = fcf == kFcfTsi ? "TSI" : fcf == kFcfCsi ? "CSI" : text;
  if (final) text += " (final)";
  switch (kind) {
    case FrameKind::Ident: text += " \"" + IdentifierFromFif(fif, length) + "\""; break;
    case FrameKind::Dis: {
      const DisCaps caps = ReadDis(fif, length);
      text += ": rates";
      // The loop starts at 1, so entry 0 of kFaxSpeeds is never listed; a DCS Index of 0 is what
      // reads as an unknown rate below.
      for (std::size_t i = 1; i < kFaxSpeeds.size(); ++i) {
        if (caps.Speeds[i]) text += " " + std::to_string(kFaxSpeeds[i].Bps);
      }
      text += ", " + Fields(fif, length, true);
      break;
    }
    case FrameKind::Dcs: {
      const DcsParams params = ReadDcs(fif, length);
      text += params.Index == 0 ? std::string(": rate unknown")
                                : ": " + std::to_string(kFaxSpeeds[static_cast<std::size_t>(params.Index)].Bps) +
                                      " bit/s";
      text += ", " + Fields(fif, length, false);
      break;
    }
    default: break;
  }
  return text;
}

bool IsStateChange(const std::string& event) {
  // An event beginning with '<' or '>' is never a state change, even if it contains the arrow.
  return !event.empty() && event[0] != '<' && event[0] != '>' && event.find(" -> ") != std::string::npos;
}

FaxTraceFile::~FaxTraceFile() {
  std::scoped_lock lock(mutex_);
  if (file_) std::fclose(file_);
}

bool FaxTraceFile::Open(const std::string& path, std::string& problem) {
  std::scoped_lock lock(mutex_);
  if (file_) std::fclose(file_);
  // A trace holds numbers dialled and names of callers: for its owner's eyes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    problem = path + ": not a regular file";
    file_ = nullptr;
    return false;
  }
  file_ = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (!file_) {
    problem = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  return true;
}

void FaxTraceFile::Write(const std::string& event) {
  // The stamp is built before the lock is taken, so only the output is serialised, and lines from
  // two threads can land with their stamps slightly out of order.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[48];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(ms));
  std::scoped_lock lock(mutex_);
  if (file_) {
    std::fprintf(file_, "%s %s\n", stamp, event.c_str());
    std::fflush(file_);
  }
  if (echo_ && IsStateChange(event)) {
    // Skipping 11 characters drops the date and its space, so the echo shows only the time to the
    // millisecond.
    std::fprintf(echo_, "%s %s\n", stamp + 11, event.c_str());
    std::fflush(echo_);
  }
}

std::function<void(const std::string&)> FaxTraceFile::Hook() {
  return [this](const std::string& event) { Write(event); };
}

}  // namespace quillon
