/*
 * Turns faxline's argument list into a Config in one pass and keeps the usage text beside it. The
 * pass remembers the group that the latest --modem or --terminal opened. Each modem or terminal
 * option changes the last entry of that group's list, so options bind to the group they follow. An
 * option that takes a value moves the index past it through a shared lambda. The first bad word
 * ends parsing with an empty result and a message in error, and rules that span several options
 * are checked once the pass is over.
 */
#include "tools/faxline/options.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

namespace quillon::faxline {
namespace {

// True only when from_chars reads the whole string. "12x", " 12" and "+12" fail, "-3" passes, and
// a value beyond int's range gives an error code and fails.
bool ToInt(const std::string& s, int& value) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// stod throws on text without a number or out of range, and that counts as failure; used must
// cover the whole string, so "1.5x" fails.
bool ToDouble(const std::string& s, double& value) {
  try {
    std::size_t used = 0;
    value = std::stod(s, &used);
    return used == s.size();
  } catch (...) {
    return false;
  }
}

// Digits plus * and #, the keys of a telephone keypad; an empty string fails.
bool ValidNumber(const std::string& n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
  });
}

// flags is cleared first, so the list replaces any earlier setting. A word other than the three
// fails the whole list, and so does a list that sets nothing, such as an empty one.
// "fine,standard" gives kResolutionFine | kResolutionStandard.
bool ParseResolutions(const std::string& list, int& flags) {
  flags = 0;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "standard") flags |= kResolutionStandard;
    else if (item == "fine") flags |= kResolutionFine;
    else if (item == "superfine") flags |= kResolutionSuperfine;
    else return false;
  }
  return flags != 0;
}

}  // namespace

// Printed as it stands by --help; its option lists are kept in step with ParseCommandLine by hand.
const char* UsageText() {
  return R"(usage: faxline [line options] (--modem LINK [--number N] | --terminal N [options])...
       faxline --control SOCKET send-sample NUMBER [FILE...]

A simulated telephone line with virtual fax modems (Class 1, 2, 2.0) on pseudo-terminals and
remote fax terminals. Each terminal writes one line per call on standard output:
  CALL terminal=N direction=send|receive peer=N result=R pages=P rate=BPS remote-id="ID"
       t30=CODE t30-text="TEXT" file="PATH"
Stops on SIGTERM or SIGINT, removing the modems' links.

Line:
  --speed X            run X times faster than real time (default 1); 0: as fast as possible,
                       for lines that have terminals only
  --noise DBM0         white noise at this level on every call, e.g. -40
  --rings N            rings before an unanswered call ends (default 8)
  --calls N            exit after N call outcomes
  -v, --verbose        log call events and modem line changes on standard error
  --control SOCKET     listen at SOCKET (a Unix socket) for requests: "faxline --control
                       SOCKET send-sample NUMBER [FILE...]" has a free terminal send the files
                       (the built-in sample page when none are given) to NUMBER, and prints
                       the terminal's CALL line when the call is over

Modem (a group per modem):
  --modem LINK         a Class 1 modem on a new pseudo-terminal; LINK is made a symbolic link
                       to it (an earlier link there is replaced)
  --number N           its number on the line, so that it can be called
  --class LIST         the fax classes it offers, of 1, 2 and 2.0 (default 1); the program
                       chooses with AT+FCLASS; none: a data modem, which does not know
                       +FCLASS at all
  --bit-order reversed|standard
                       Class 2 page data to the program: reversed while +FBOR is 0, as
                       Class 2 modems have it (default), or as the standard says
  --reports before-connect|after-connect
                       +FDCS and +FCS before CONNECT (default) or after it
  --unknown-command ok|error
                       what a Class 2 or 2.0 command the modem does not know gets (default ok)

Terminal (a group per terminal):
  --terminal N         a remote fax terminal with number N
  --ident ID           station identifier (default FAXLINE)
  --catch-all          also answer calls to numbers that no one on the line owns
  --max-speed BPS      2400, 4800, 7200, 9600, 12000 or 14400 (default 14400)
  --resolutions LIST   of standard, fine, superfine (default all)
  --no-retrain         end the call rather than retrain (after FTT or RTN)
  --ecm                offer error correction mode
  --answer-after N     answer on the Nth ring (default 1)
  --store DIR          where received faxes go, as fax-N-K.tif (default .)
  --send FILE --to N   call N at start and send the TIFF FILE (all its pages); --send again
                       adds the pages of another file to the same fax
  --send-resolution normal|fine
                       send every page at this vertical resolution (default: as in the files)
Faults (on a terminal):
  --fault no-answer|busy|voice
  --voice-seconds S    how long the voice talks before hanging up (default 8)
  --drop-after-page N  hang up once N pages have passed
  --refuse-training-above BPS
  --reject-pages N     the first N pages received arrive spoilt and are answered with RTN
  --interrupt-at-page N
                       sending: a procedure interrupt (PRI-MPS, PRI-EOM or PRI-EOP) after
                       page N instead of the plain post-page command
)";
}

std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Config config;
  // Line until the first --modem or --terminal. After that each --modem or --terminal switches the
  // group, and there is no way back to Line.
  enum class Group { Line, Modem, Terminal } group = Group::Line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    // Returns at once with Help set, leaving the later words unread and skipping the final checks.
    if (opt == "-h" || opt == "--help") {
      config.Help = true;
      return config;
    }
    // Takes the following word and advances i past it so the loop does not read it as an option.
    // At the end of the list it fails and sets error to "OPT needs a value".
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = opt + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    // Sets error to "OPT: why". A caller that goes through fail after a failed value() replaces
    // that "needs a value" message with its own.
    auto fail = [&](const std::string& why) {
      error = opt + ": " + why;
      return std::nullopt;
    };
    std::string v;
    // Options that only a terminal group takes; the check below also means Terminals.back() exists
    // whenever one of them is handled.
    static const std::set<std::string, std::less<>> kTerminalOptions = {
        "--ident", "--catch-all", "--max-speed", "--resolutions", "--no-retrain", "--ecm",
        "--answer-after", "--store", "--send", "--send-resolution", "--to", "--fault",
        "--voice-seconds", "--drop-after-page", "--refuse-training-above",
        "--reject-pages", "--interrupt-at-page"};
    if (kTerminalOptions.contains(opt) && group != Group::Terminal) {
      return fail("belongs after --terminal");
    }
    // Accepted anywhere, in any group.
    if (opt == "--verbose" || opt == "-v") {
      config.Verbose = true;
    } else if (opt == "--control") {
      // Because the group never returns to Line, --control after any --modem or --terminal fails.
      if (group != Group::Line) return fail("is a line option: give it before --modem");
      if (!value(config.Control) || config.Control.empty()) return fail("needs a socket path");
    } else if (opt == "--speed") {
      // 0 passes here; whether it is allowed depends on the modems and is checked at the end.
      if (!value(v) || !ToDouble(v, config.Speed) || config.Speed < 0) return fail("not a speed");
    } else if (opt == "--noise") {
      double level = 0;
      if (!value(v) || !ToDouble(v, level)) return fail("not a level in dBm0");
      config.Line.NoiseDbm0 = level;
    } else if (opt == "--rings") {
      if (!value(v) || !ToInt(v, config.Line.RingsBeforeNoAnswer) ||
          config.Line.RingsBeforeNoAnswer < 1) {
        return fail("not a ring count");
      }
    } else if (opt == "--calls") {
      // At least 1, so 0 stays the default that means running until a signal.
      if (!value(v) || !ToInt(v, config.ExitAfterCalls) || config.ExitAfterCalls < 1) {
        return fail("not a count");
      }
    } else if (opt == "--modem") {
      // Each --modem appends a modem with ModemOptions' defaults and makes it the target of the
      // modem options that follow.
      if (!value(v) || v.empty()) return fail("needs a link path");
      config.Modems.push_back({});
      config.Modems.back().Link = v;
      group = Group::Modem;
    } else if (opt == "--class" || opt == "--bit-order" || opt == "--reports" ||
               opt == "--unknown-command") {
      if (group != Group::Modem) return fail("belongs after --modem");
      // Returns with value()'s "needs a value" message unchanged.
      if (!value(v)) return std::nullopt;
      ModemOptions& m = config.Modems.back();
      if (opt == "--class") {
        // A repeated --class replaces the list. "none" skips the loop and leaves the list empty.
        // Duplicates are dropped and the sort fixes one order, so "2.0,1,1" ends as {"1", "2.0"},
        // with "2" sorting before "2.0" as its prefix.
        m.Classes.clear();
        std::stringstream in(v);
        std::string item;
        while (v != "none" && std::getline(in, item, ',')) {
          if (item != "1" && item != "2" && item != "2.0") return fail("a list of 1, 2, 2.0");
          if (std::find(m.Classes.begin(), m.Classes.end(), item) == m.Classes.end()) {
            m.Classes.push_back(item);
          }
        }
        // Empty here only when no item was read, e.g. for an empty value.
        if (m.Classes.empty() && v != "none") return fail("a list of 1, 2, 2.0, or none");
        std::sort(m.Classes.begin(), m.Classes.end());
      } else if (opt == "--bit-order") {
        if (v != "reversed" && v != "standard") return fail("reversed or standard");
        m.Class2ReversedData = v == "reversed";
      } else if (opt == "--reports") {
        if (v != "before-connect" && v != "after-connect") {
          return fail("before-connect or after-connect");
        }
        m.ReportsAfterConnect = v == "after-connect";
      } else {
        if (v != "ok" && v != "error") return fail("ok or error");
        m.UnknownCommandError = v == "error";
      }
    } else if (opt == "--number") {
      // Sets the number of the latest --modem; a second --number overwrites it.
      if (group != Group::Modem) return fail("belongs after --modem");
      if (!value(v) || !ValidNumber(v)) return fail("not a telephone number");
      config.Modems.back().Number = v;
    } else if (opt == "--terminal") {
      // Duplicate terminal numbers pass here; attaching the second one to the line fails later.
      if (!value(v) || !ValidNumber(v)) return fail("not a telephone number");
      TerminalOptions t;
      t.Number = v;
      config.Terminals.push_back(t);
      group = Group::Terminal;
    } else if (!kTerminalOptions.contains(opt)) {
      return fail("unknown option");
    } else {
      // Terminals is never empty here, since terminal options outside a terminal group were
      // rejected before the chain.
      TerminalOptions& t = config.Terminals.back();
      if (opt == "--ident") {
        if (!value(t.Ident)) return std::nullopt;
        // Counted in bytes, 20 being the length of a T.30 station identifier.
        if (t.Ident.size() > 20) return fail("at most 20 characters");
      } else if (opt == "--max-speed") {
        static constexpr int kRates[] = {2400, 4800, 7200, 9600, 12000, 14400};
        // Only the listed rates pass; a value between them, such as 10000, fails.
        if (!value(v) || !ToInt(v, t.MaxRate) ||
            std::find(std::begin(kRates), std::end(kRates), t.MaxRate) == std::end(kRates)) {
          return fail("one of 2400, 4800, 7200, 9600, 12000, 14400");
        }
      } else if (opt == "--resolutions") {
        if (!value(v) || !ParseResolutions(v, t.Resolutions)) {
          return fail("a list of standard, fine, superfine");
        }
      } else if (opt == "--catch-all") {
        t.CatchAll = true;
      } else if (opt == "--no-retrain") {
        t.AllowRetrain = false;
      } else if (opt == "--ecm") {
        t.Ecm = true;
      } else if (opt == "--answer-after") {
        if (!value(v) || !ToInt(v, t.RingsToAnswer) || t.RingsToAnswer < 1) {
          return fail("not a ring count");
        }
      } else if (opt == "--store") {
        if (!value(t.StoreDir) || t.StoreDir.empty()) return fail("needs a folder");
      } else if (opt == "--send") {
        if (!value(v) || v.empty()) return fail("needs a file");
        // The first --send is the main file, and each later one is appended to SendAlso in order,
        // so all go out as one fax.
        if (t.SendFile.empty()) {
          t.SendFile = v;
        } else {
          t.SendAlso.push_back(v);
        }
      } else if (opt == "--send-resolution") {
        if (!value(v)) return std::nullopt;
        if (v == "normal") t.Resolution = SendResolution::Normal;
        else if (v == "fine") t.Resolution = SendResolution::Fine;
        else return fail("normal or fine");
      } else if (opt == "--to") {
        // Validated like a terminal number; its pairing with --send is checked after the pass.
        if (!value(v) || !ValidNumber(v)) return fail("not a telephone number");
        t.CallNumber = v;
      } else if (opt == "--fault") {
        if (!value(v)) return std::nullopt;
        if (v == "no-answer") t.Answer = AnswerFault::NoAnswer;
        else if (v == "busy") t.Answer = AnswerFault::Busy;
        else if (v == "voice") t.Answer = AnswerFault::Voice;
        else return fail("one of no-answer, busy, voice");
      } else if (opt == "--voice-seconds") {
        if (!value(v) || !ToDouble(v, t.VoiceSeconds) || t.VoiceSeconds <= 0) {
          return fail("not a duration");
        }
      } else if (opt == "--drop-after-page") {
        if (!value(v) || !ToInt(v, t.DropAfterPage) || t.DropAfterPage < 1) {
          return fail("not a page count");
        }
      } else if (opt == "--interrupt-at-page") {
        if (!value(v) || !ToInt(v, t.InterruptAtPage) || t.InterruptAtPage < 1) {
          return fail("not a page number");
        }
      } else if (opt == "--reject-pages") {
        if (!value(v) || !ToInt(v, t.RejectPages) || t.RejectPages < 1) {
          return fail("not a page count");
        }
      } else if (opt == "--refuse-training-above") {
        // At least 2400, the lowest rate --max-speed allows.
        if (!value(v) || !ToInt(v, t.RefuseTrainingAbove) || t.RefuseTrainingAbove < 2400) {
          return fail("not a speed");
        }
      } else {
        return fail("unknown option");
      }
    }
  }
  // Checked after the pass because --send and --to may come in either order; a terminal with only
  // one of them is refused.
  for (const TerminalOptions& t : config.Terminals) {
    if (t.SendFile.empty() != t.CallNumber.empty()) {
      error = "terminal " + t.Number + ": --send and --to go together";
      return std::nullopt;
    }
  }
  // A line needs at least one endpoint.
  if (config.Modems.empty() && config.Terminals.empty()) {
    error = "nothing on the line: give at least one --modem or --terminal";
    return std::nullopt;
  }
  // Checked last, once all modems are known, so --speed 0 may be given before or after --modem.
  if (config.Speed == 0 && !config.Modems.empty()) {
    error = "--speed 0 is for lines without modems: a program on a modem needs a paced line";
    return std::nullopt;
  }
  return config;
}

}  // namespace quillon::faxline
