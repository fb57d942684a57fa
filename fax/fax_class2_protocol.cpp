/*
 * Builds the AT commands of a Class 2 or Class 2.0 fax session and parses the modem's + reports.
 * Class2Commands holds the per-class command and report names that the builders and the Reports
 * checks read through. The parsers split a report at its first colon or equals sign with
 * ReportValue, then read hex or decimal fields from the value. Page and hang-up codes are mapped
 * to the program's outcomes and error codes, and Class2DataReversed test-decodes received page
 * data in both bit orders to choose one.
 */
#include "fax/fax_class2_protocol.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/t4_decoder.h"
#include "faxdoc/t4_tables.h"

namespace quillon {

namespace {

// Treats every byte up to 32, control characters included, as blank at both ends; an all-blank
// view becomes empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

// The value of a report: what follows its first ":" (or "=" when there is no colon).
std::string_view ReportValue(std::string_view report) {
  // For example, +FCSI: "123" yields "123" with its quotes still on. A report with neither sign
  // yields an empty view, which each parser below reads as having no value.
  std::size_t at = report.find(':');
  if (at == std::string_view::npos) at = report.find('=');
  if (at == std::string_view::npos) return {};
  return Trimmed(report.substr(at + 1));
}

// Lower-case hex letters are accepted through toupper, and -1 marks any other character so callers
// can discard the item.
int HexDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (std::isdigit(u)) return c - '0';
  if (std::isxdigit(u)) return std::toupper(u) - 'A' + 10;
  return -1;
}

// Throws every row away and answers true, so the decoder keeps going and only its counters matter.
class CountingSink : public LineSink {
 public:
  bool PutLine(const std::uint8_t*, std::size_t) override { return true; }
};

// Rows a page's start gives, less its coding errors: enough of a page to tell the orders apart.
int Readable(const std::uint8_t* data, std::size_t size) {
  CountingSink sink;
  T4Decoder decoder(sink, 200);
  decoder.Feed(data, size);
  // A higher score means more of the sample decoded into rows without coding errors, which is what
  // the two bit orders are compared on.
  return decoder.LinesDelivered() - decoder.CodingErrors();
}

}  // namespace

// Commands (entries before kClass2FirstReport) get the "AT+F" prefix and report names get "+F".
// Each suffix comes from the column for the chosen class, so the table must be built for the class
// the modem was set to.
Class2Commands::Class2Commands(TFaxClass faxClass) : is20_(faxClass == fcClass2_0) {
  for (std::size_t i = 0; i < kClass2Entries; ++i) {
    entries_[i] = std::string(i < kClass2FirstReport ? "AT+F" : "+F") +
                  (is20_ ? kClass2Suffixes[i].Class20 : kClass2Suffixes[i].Class2);
  }
  hangUp_ = is20_ ? "FHS" : "FHNG";
}

// Only the first occurrence in the line is checked. A match at the end of the line, or one
// followed by a non-letter such as the colon, counts.
bool Class2Commands::Reports(std::string_view line, C2 entry) const {
  const std::string& report = (*this)[entry];
  const std::size_t at = line.find(report);
  if (at == std::string_view::npos) return false;
  // "+FIS" must not be taken for the start of a longer report name, nor "+FCS" for "+FCSI".
  const std::size_t after = at + report.size();
  return after == line.size() || !std::isalpha(static_cast<unsigned char>(line[after]));
}

// A plain substring test with no check of what follows; an empty name never matches.
bool Class2Commands::ReportsHangUp(std::string_view line) const {
  return !hangUp_.empty() && line.find("+" + hangUp_) != std::string_view::npos;
}

std::string LocalIdCommand(const Class2Commands& table, std::string_view stationId) {
  std::string id;
  for (char c : stationId) {
    // Drops quotes and bytes outside printable ASCII before the 20-character cut, so the id cannot
    // end the quoted string early; for example, Sales "A" becomes Sales A.
    if (c != '"' && static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127) id += c;
  }
  return table[C2::LocalId] + "=\"" + id.substr(0, 20) + "\"";
}

// Any rate not listed, 9600 included, gives '3'.
char Class2RateCode(int bps) {
  switch (bps) {
    case 2400: return '0';
    case 4800: return '1';
    case 7200: return '2';
    case 12000: return '4';
    case 14400: return '5';
    default: return '3';
  }
}

// Fields go out in the order ReadClass2Parameters reads them back, starting with Vr. For example,
// fine, not wide, 14400 and no ECM give =1,5,0,2,0,0,0,0 after the command name.
std::string SenderParameters(const Class2Commands& table, bool fine, bool wide, int desiredBps, bool ecm) {
  std::string out = table[C2::SessionCapabilities] + "=";
  out += fine ? '1' : '0';
  out += ',';
  out += Class2RateCode(desiredBps);
  out += wide ? ",1" : ",0";
  out += ",2,0,";
  out += ecm ? '1' : '0';
  out += ",0,0";
  return out;
}

// Same eight-field layout as SenderParameters, with the first and third fields fixed at 1 and 0.
std::string ReceiverParameters(const Class2Commands& table, int desiredBps, bool ecm) {
  std::string out = table[C2::ModemCapabilities] + "=1,";
  out += Class2RateCode(desiredBps);
  out += ",0,2,0,";
  out += ecm ? '1' : '0';
  out += ",0,0";
  return out;
}

int Class2Parameters::Bps() const {
  static constexpr int kBps[] = {2400, 4800, 7200, 9600, 12000, 14400};
  // Br indexes the rate list, so 5 gives 14400; any Br outside 0 to 5 gives 9600.
  return Br >= 0 && Br <= 5 ? kBps[Br] : 9600;
}

// Reads up to eight comma-separated items in order. An item that is empty, longer than two
// characters or not hex keeps its field's prior value but still uses up its position, and Fields
// counts only the values stored. For example, +FDCS: 1,5,0 sets Vr 1, Br 5, Wd 0 and Fields 3.
Class2Parameters ReadClass2Parameters(std::string_view report) {
  Class2Parameters p;
  int* fields[] = {&p.Vr, &p.Br, &p.Wd, &p.Ln, &p.Df, &p.Ec, &p.Bf, &p.St};
  const std::string_view text = ReportValue(report);
  std::size_t at = 0;
  for (int* field : fields) {
    // After the last item, at is size + 1, which ends the loop before the remaining fields.
    if (at > text.size()) break;
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = Trimmed(text.substr(at, comma - at));
    at = comma + 1;
    if (item.empty() || item.size() > 2) continue;
    int value = 0;
    bool good = true;
    for (char c : item) {
      const int digit = HexDigit(c);
      good = good && digit >= 0;
      value = value * 16 + digit;
    }
    if (!good) continue;
    *field = value;
    ++p.Fields;
  }
  return p;
}

std::string ReadClass2Identifier(std::string_view report) {
  std::string_view id = ReportValue(report);
  // Only the quotes go: an identifier's own punctuation ("+49 30 ...", "(555)") is kept.
  if (!id.empty() && id.front() == '"') id.remove_prefix(1);
  if (!id.empty() && id.back() == '"') id.remove_suffix(1);
  return SafeText(Trimmed(id), 20);
}

// Returns a NUL character when the report has no value.
char PageStatusCode(std::string_view report) {
  const std::string_view value = ReportValue(report);
  return value.empty() ? '\0' : value.front();
}

SenderPageResult SenderPageStatus(char code) {
  switch (code) {
    case '1':
    case '3': return SenderPageResult::Accepted;
    case '2': return SenderPageResult::Resend;
    case '4':
    case '5': return SenderPageResult::Interrupted;
    // A NUL or any unlisted code falls to Failed.
    default: return SenderPageResult::Failed;
  }
}

bool ReceiverPageAccepted(char code) { return code == '1' || code == '3' || code == '5'; }

PageDisposition FetDisposition(std::string_view report) {
  const std::string_view value = ReportValue(report);
  const char code = value.empty() ? '\0' : value.front();
  switch (code) {
    case '1':
    case '4': return pdNewFile;
    case '2':
    case '5': return pdEndOfDocument;
    // Missing values and unlisted codes keep the page in the same file.
    default: return pdSameFile;
  }
}

bool Class2DataReversed(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSample = 32 * 1024;
  const std::size_t n = std::min(size, kSample);
  std::vector<std::uint8_t> reversed(data, data + n);
  for (std::uint8_t& b : reversed) b = static_cast<std::uint8_t>(t4::ReverseBits(b, 8));
  // Only the first 32 KiB are sampled, and because of >= a tie is decided in favour of the
  // reversed order.
  return Readable(reversed.data(), n) >= Readable(data, n);
}

// Class 2 reads up to three decimal digits, while Class 2.0 reads up to three hex digits. A value
// with no leading digit gives -1.
int ReadHangUpCode(std::string_view report, bool class20) {
  const std::string_view value = ReportValue(report);
  int code = 0;
  int digits = 0;
  for (char c : value.substr(0, 3)) {
    const int digit = class20 ? HexDigit(c) : (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1);
    if (digit < 0) break;
    code = class20 ? code * 16 + digit : code * 10 + digit;
    ++digits;
  }
  if (digits == 0) return -1;
  // Turns the last hex digit and the ones above it into decimal, so 23 read as 0x23 becomes 2 * 10
  // + 3 = 23.
  if (class20) code = (code >> 4) * 10 + (code & 0x0F);
  return code;
}

// A -1 from ReadHangUpCode, and codes from 40 to 49 or 70 and up, fall through to
// ecFaxSessionError.
int SenderHangUpError(int code) {
  if (code == 0) return ecFaxSessionError;            // a normal end, but before the fax was done
  if (code == 2) return ecCancelRequested;            // the call was aborted by a +FK/CAN
  if (code == 21) return ecFaxBadMachine;             // the remote cannot receive what we send
  if (code == 27) return ecFaxTrainError;             // no training down to 2400
  if (code >= 0 && code < 40) return ecFaxNoCarrier;  // placing the call, phases A and B
  if (code >= 50 && code < 70) return ecFaxPageError;  // transmit phase D: after a page
  return ecFaxSessionError;                            // phase C, or a code we do not know
}

}  // namespace quillon
