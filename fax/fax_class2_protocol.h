// The facts of the Class 2 (EIA-578, as real modems speak it) and Class 2.0 (ITU-T T.32,
// EIA-592) command sets as data, and the readers of the +F reports a modem of those classes
// gives: negotiated parameters, identifiers, page status, end-of-page messages and hang-up codes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fax/fax_protocol.h"

namespace quillon {

// The entries of the command table, in the order the table keeps them.
enum class C2 : std::uint8_t {
  ClassSelect,
  Query1,  // model, manufacturer and revision queries: kept for completeness, never sent
  Query2,
  Query3,
  SessionCapabilities,  // the sender's offered parameters
  LocalId,
  ModemCapabilities,  // the receiver's offered parameters
  ConnectReport,
  RemoteCapabilitiesReport,
  SessionReport,
  TransmitterIdReport,
  CalledIdReport,
  PageStatusReport,
};
inline constexpr std::size_t kClass2Entries = 13;

struct Class2Suffix {
  const char* Class2;
  const char* Class20;
};
// T.32 renamed nearly every command of the older set; the first seven are commands ("AT+F"),
// the rest the modem's reports ("+F").
inline constexpr std::array<Class2Suffix, kClass2Entries> kClass2Suffixes{{
    {"CLASS=2", "CLASS=2.0"},
    {"MDL?", "MI?"},
    {"MFR?", "MM?"},
    {"REV?", "MR?"},
    {"DIS", "IS"},
    {"LID", "LI"},
    {"DCC", "CC"},
    {"CON", "CO"},
    {"DIS", "IS"},
    {"DCS", "CS"},
    {"TSI", "TI"},
    {"CSI", "CI"},
    {"PTS", "PS"},
}};
inline constexpr std::size_t kClass2FirstReport = 7;

class Class2Commands {
 public:
  Class2Commands() = default;
  // For fcClass2 or fcClass2_0.
  explicit Class2Commands(TFaxClass faxClass);

  bool Is20() const { return is20_; }
  const std::string& operator[](C2 entry) const { return entries_[static_cast<std::size_t>(entry)]; }
  // "FHNG" or "FHS".
  const std::string& HangUpKeyword() const { return hangUp_; }
  // Whether a line is the report of an entry; reports are matched anywhere in the line.
  bool Reports(std::string_view line, C2 entry) const;
  bool ReportsHangUp(std::string_view line) const;

 private:
  bool is20_ = false;
  std::array<std::string, kClass2Entries> entries_{};
  std::string hangUp_;
};

// The local-ID command: AT+FLID="ID" (AT+FLI="ID"). A double quote in the identifier would end
// the string early and leave the rest to be read as commands, so it goes.
std::string LocalIdCommand(const Class2Commands& table, std::string_view stationId);

// The BR code of a speed: 2400 "0" ... 14400 "5"; any speed not in the list is 9600, "3".
char Class2RateCode(int bps);
// "AT+FDIS=VR,BR,WD,2,0,EC,0,0" for the page being sent.
std::string SenderParameters(const Class2Commands& table, bool fine, bool wide, int desiredBps, bool ecm);
// "AT+FDCC=1,BR,0,2,0,EC,0,0" for what this station receives.
std::string ReceiverParameters(const Class2Commands& table, int desiredBps, bool ecm);

// A +FDIS/+FDCS (+FIS/+FCS) report: VR,BR,WD,LN,DF,EC,BF,ST. Fields are read as hexadecimal
// (T.32 writes values above 9 so, and the scan-time field of some modems is always hex); a
// field the report lacks keeps its default, so a short or damaged report never reaches past
// what it has.
struct Class2Parameters {
  int Vr = 0;
  int Br = 3;
  int Wd = 0;
  int Ln = 0;
  int Df = 0;
  int Ec = 0;
  int Bf = 0;
  int St = 0;
  int Fields = 0;  // how many fields the report had

  // Resolution and width: the session's (a +FDCS) or the best the remote offers (a +FDIS).
  bool Fine() const { return (Vr & 1) != 0; }
  bool SessionWide() const { return Wd == 1; }
  bool OffersWide() const { return Wd >= 1; }
  bool Ecm() const { return Ec == 1 || Ec == 2; }
  int Bps() const;
  int ScanCode() const { return St >= 0 && St <= 7 ? St : 0; }
};
Class2Parameters ReadClass2Parameters(std::string_view report);

// A +FTSI/+FCSI (+FTI/+FCI) report: the identifier without its quotes and blanks, made safe
// to show and store, at most 20 characters.
std::string ReadClass2Identifier(std::string_view report);

// The first character after the ":" of a page status report; 0 when there is none.
char PageStatusCode(std::string_view report);
enum class SenderPageResult { Accepted, Resend, Interrupted, Failed };
SenderPageResult SenderPageStatus(char code);
bool ReceiverPageAccepted(char code);

// What the sender says follows a received page (+FET): the next page into the same file, a new
// document in a new file, or the end. The procedure-interrupt forms (3, 4, 5) are the same three
// messages with an operator call asked for; every page after one of them is still a page with
// its own header. A value outside T.32's list is taken as "a page follows", so that whatever
// comes next is kept and the end of the call closes the file.
enum PageDisposition : std::uint8_t { pdSameFile = 2, pdNewFile = 3, pdEndOfDocument = 4 };
PageDisposition FetDisposition(std::string_view report);

// Whether a received Class 2 page reads as T.4 only with each byte's bits reversed. Class 2
// modems mostly give page data so (their +FBOR 0), those built to the later standard in line
// order; the page itself tells: read both ways, the right order gives the rows. Reversed when
// neither reads better.
bool Class2DataReversed(const std::uint8_t* data, std::size_t size);

// The hang-up code of a +FHNG or +FHS report, on Class 2's decimal scale: T.32 writes the same
// codes as two hexadecimal digits ("A0" is Class 2's 100), so both classes store one number.
// -1 when the report carries none.
int ReadHangUpCode(std::string_view report, bool class20);
// The engine error for a call the modem reports ended while a sender still needed it, by the
// phase its hang-up code names.
int SenderHangUpError(int code);

}  // namespace quillon
