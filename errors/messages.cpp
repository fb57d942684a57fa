/*
 * Maps numeric error codes to user-facing texts held in a sorted, compiled-in table. LoadResString
 * finds an id's row by binary search. ExceptionMessageId and ErrorMsgId turn a code into an id by
 * applying the shared FamilyId rule to the code's 16-bit magnitude. ErrorMsg chains ErrorMsgId,
 * LoadResString and a length cap. The only mutable state is ErrorBase, which moves the ids
 * ErrorMsgId produces but not those of ExceptionMessageId, and a code whose id has no row ends as
 * an empty string rather than an error.
 */
#include "errors/messages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace quillon {

namespace {

// One table row, pairing a message id with its text. The text views a string literal, so it lives
// for the whole program, and LoadResString builds its own std::string from it.
struct MessageEntry {
  int id;
  std::string_view text;
};

// Sorted by id; a test keeps it so, since lookups search it by halves.
constexpr MessageEntry kMessages[] = {
    // Operating-system and file errors.
    {11000, "OK"},
    {11002, "File not found"},
    {11003, "Path not found"},
    {11004, "Too many open files"},
    {11005, "File access denied"},
    {11006, "Invalid file handle"},
    {11008, "Insufficient memory"},
    {11015, "Invalid drive"},
    {11018, "No more files"},
    // General.
    {11101, "Bad handle passed to com function"},
    {11102, "Bad argument passed to function"},
    {11103, "Got quit message"},
    {11104, "Terminal buffer greater than 65521"},
    {11105, "ComPort component not assigned"},
    {11106, "Internal error creating window class"},
    {11107, "Modem component not assigned"},
    {11108, "Phonebook component not assigned"},
    {11109, "Component not compatible with WinSock"},
    // Opening a port.
    {11201, "ie_BadId - Specified comport doesn't exist"},
    {11202, "ie_Baudrate - unsupported baud rate"},
    {11203, "ie_Bytesize - invalid byte size"},
    {11204, "ie_Default - error in default parameters"},
    {11205, "ie_Hardware - Specified comport in use"},
    {11206, "ie_Memory - unable to allocate queues"},
    {11207, "ie_NOpen - device not open"},
    {11208, "ie_Open - device already open"},
    {11209, "No more handles, can't open port"},
    {11210, "No timers available"},
    {11211, "The ComNumber property of the TComPort has not been set"},
    // Serial input and output.
    {11301, "No device layer specified"},
    {11302, "Function not supported by driver"},
    {11303, "EnableCommNotification failed"},
    {11304, "Failed to put entire block"},
    {11305, "Failed to get entire block"},
    {11306, "Output buffer too small for block"},
    {11307, "Buffer is empty"},
    {11308, "Tracing not enabled"},
    {11309, "Logging not enabled"},
    // Modem.
    {11401, "StartModem has not been called"},
    {11402, "Modem is busy elsewhere"},
    {11403, "Modem is not currently dialing"},
    {11404, "Dialer is not dialing"},
    {11405, "Dialer is already dialing"},
    {11406, "Modem is not responding"},
    {11407, "Invalid command sent to modem"},
    {11408, "Wrong modem status requested"},
    // Triggers.
    {11501, "No more trigger slots"},
    {11502, "Data trigger too long"},
    {11503, "Bad trigger handle"},
    // Protocol.
    {11601, "Protocol not supported"},
    {11602, "Unrecoverable event during protocol"},
    {11603, "Aborting due to carrier loss"},
    {11604, "Protocol already in progress"},
    {11605, "Cancel requested"},
    {11606, "Fatal time out"},
    {11607, "Remote side cancelled"},
    {11608, "Too many errors during protocol"},
    {11609, "Block sequence error in Xmodem"},
    {11610, "No filename specified in protocol receive"},
    {11611, "File was rejected"},
    {11612, "Unable to open file for protocol"},
    {11613, "File already exists"},
    {11614, "Error writing protocol file"},
    {11615, "Error reading protocol file"},
    // Settings database.
    {11701, "Key string too long"},
    {11702, "Data string too long"},
    {11703, "No fields defined in database"},
    {11704, "Generic INI file write error"},
    {11705, "Generic INI file read error"},
    {11706, "No index defined for database"},
    {11707, "Record already exists"},
    {11708, "Record not found in database"},
    {11709, "Invalid index key name"},
    {11710, "Maximum database records (999) reached"},
    {11711, "No records in database"},
    {11712, "iPrepareIniDatabase not called"},
    {11713, "Bad field list in INI component"},
    {11714, "Bad field index in INI component"},
    // Fax and fax documents.
    {11801, "File is not an APF file"},
    {11802, "Unsupported graphics file format"},
    {11803, "User aborted fax conversion"},
    {11804, "User aborted fax unpack"},
    {11805, "CreateBitmapIndirect API failure"},
    {11850, "no image loaded into viewer"},
    {11851, "no block of image marked"},
    {11852, "Fax font resource not found"},
    {11870, "Fax incompatible with remote fax"},
    {11871, "Bad response from modem"},
    {11872, "Modems failed to train"},
    {11873, "Error while initializing modem"},
    {11874, "Called fax number was busy"},
    {11875, "Called fax number answered with voice"},
    {11876, "Incoming data call"},
    {11877, "No dial tone"},
    {11878, "Failed to connect to remote fax"},
    {11879, "Fax failed in mid-session"},
    {11880, "Fax failed at page end"},
    {11882, "Multiple resolutions per session not supported"},
    // The file layer's codes 100 to 162.
    {11900, "Attempt to read beyond end of file"},
    {11901, "Disk is full"},
    {11902, "File/device not assigned"},
    {11903, "File/device not open"},
    {11904, "File/device not open for input"},
    {11905, "File/device not open for output"},
    {11950, "Disk is write-protected"},
    {11951, "Unknown disk unit"},
    {11952, "Drive is not ready"},
    {11953, "Unknown command"},
    {11954, "Data error"},
    {11955, "Bad request structure length"},
    {11956, "Seek error"},
    {11957, "Unknown media type"},
    {11958, "Disk sector not found"},
    {11959, "Printer is out of paper"},
    {11960, "Device write error"},
    {11961, "Device read error"},
    {11962, "General failure"},
    // Fax status texts: status code + 13000.
    {13001, "Initializing modem for fax processing"},
    {13002, "Dialing"},
    {13003, "Busy, waiting until redial..."},
    {13004, "Sending page data"},
    {13005, "Sending EOP"},
    {13006, "Error sending page"},
    {13007, "Page accepted by remote"},
    {13020, "Waiting for incoming call"},
    {13021, "No connect on this call"},
    {13022, "Answering incoming call"},
    {13023, "Incoming call validated as fax"},
    {13024, "Getting page data"},
    {13025, "Getting end-of-page signal"},
    {13026, "Getting end-of-document status"},
    {13027, "Getting hangup command"},
    {13028, "Got Class 2 FHNG code"},
    {13040, "Getting connection params"},
    {13041, "Got called-station ID"},
    {13042, "User abort"},
    {13043, "Finished"},
    // Telephony.
    {13801, "already allocated"},
    {13802, "bad device id"},
    {13803, "bearer mode unavailable"},
    {13805, "call unavailable"},
    {13806, "completion overrun"},
    {13807, "conference full"},
    {13808, "dial failed, billing"},
    {13809, "dial failed, no dialtone"},
    {13810, "dial failed, prompt"},
    {13811, "dial failed, quiet"},
    {13812, "incompatible api version"},
    {13813, "incompatible extension version"},
    {13814, "ini file corrupt"},
    {13815, "resource in use"},
    {13816, "invalid address"},
    {13817, "invalid address id"},
    {13818, "invalid address mode"},
    {13819, "invalid address state"},
    {13820, "invalid application handle"},
    {13821, "invalid application name"},
    {13822, "invalid bearer mode"},
    {13823, "invalid call completion mode"},
    {13824, "invalid call handle"},
    {13825, "invalid call parameters"},
    {13826, "invalid call privilege"},
    {13827, "invalid call select"},
    {13828, "invalid call state"},
    {13829, "invalid call state list"},
    {13830, "invalid card"},
    {13831, "invalid completion id"},
    {13832, "invalid conference call handle"},
    {13833, "invalid consultation call handle"},
    {13834, "invalid country code"},
    {13835, "invalid device class"},
    {13836, "invalid device handle"},
    {13837, "invalid dial parameters"},
    {13838, "invalid digit list"},
    {13839, "invalid digit mode"},
    {13840, "invalid digits"},
    {13841, "invalid extension version"},
    {13842, "invalid group id"},
    {13843, "invalid line handle"},
    {13844, "invalid line state"},
    {13845, "invalid location"},
    {13846, "invalid media list"},
    {13847, "invalid media mode"},
    {13848, "invalid message id"},
    {13850, "invalid parameter"},
    {13851, "invalid park id"},
    {13852, "invalid park mode"},
    {13853, "invalid pointer"},
    {13854, "invalid privilege select"},
    {13855, "invalid rate"},
    {13856, "invalid request mode"},
    {13857, "invalid terminal id"},
    {13858, "invalid terminal mode"},
    {13859, "invalid timeout"},
    {13860, "invalid tone"},
    {13861, "invalid tone list"},
    {13862, "invalid tone mode"},
    {13863, "invalid transfer mode"},
    {13864, "line mapper failed"},
    {13865, "no conference"},
    {13866, "no device"},
    {13867, "no driver"},
    {13868, "no memory"},
    {13869, "no request"},
    {13870, "not owner"},
    {13871, "not registered"},
    {13872, "operation failed"},
    {13873, "operation unavailable"},
    {13874, "rate unavailable"},
    {13875, "resource unavailable"},
    {13876, "request overrun"},
    {13877, "structure too small"},
    {13878, "target not found"},
    {13879, "target is self"},
    {13880, "uninitialized"},
    {13881, "user-user info too big"},
    {13882, "reinitialize"},
    {13883, "address blocked"},
    {13884, "billing rejected"},
    {13885, "invalid feature"},
    {13886, "no multiple instance"},
    {13928, "TAPI already open, dialing or answering"},
    {13929, "TapiMode not set in TComPort"},
    {13930, "No TAPI device selected"},
    {13931, "Failed to find/load TAPI.DLL"},
    {13932, "Failed to get TAPI address"},
    {13933, "TAPI disabled for 16-bit environments"},
    {13934, "Unexpected TAPI error"},
};

// Checks at compile time that ids rise strictly from each row to the next, so both an out-of-order
// row and a repeated id fail. The lower_bound in LoadResString needs that order, and with a
// duplicate only the first of its texts could ever be found.
constexpr bool SortedById() {
  for (std::size_t i = 1; i < std::size(kMessages); ++i) {
    if (kMessages[i - 1].id >= kMessages[i].id) return false;
  }
  return true;
}
// A row added out of place stops the build here instead of making lookups miss silently.
static_assert(SortedById(), "the message table must stay sorted by id");

// The magnitude of a code as the 16-bit value the id rules work on.
int Magnitude16(int code) { return static_cast<std::uint16_t>(std::abs(static_cast<long>(code))); }

// Shared id rule. A magnitude m from 100 to 199 lands at base + 800 + m, so m = 100 gives 11900
// with base 11000. Any other m adds its last three digits plus a hundred per thousand, so m = 2
// gives 11002 and m = 2201 gives 11000 + 201 + 200 = 11401.
int FamilyId(int base, int m) {
  // This test must come first because the general rule would send m = 101 to 11101 in the General
  // block instead of 11901 among the file-layer texts.
  if (m >= 100 && m <= 199) return base + 800 + m;
  // With m at most 65535 after Magnitude16, the largest offset is 535 + 6500, so m = 65535 gives
  // base + 7035.
  return base + (m % 1000) + (m / 1000) * 100;
}

}  // namespace

// Mutable at run time. Whatever is stored here shifts every id ErrorMsgId returns, and ids that
// then fall between or outside the table's rows read as empty.
int ErrorBase = 11000;

// Binary search: lower_bound yields the first row whose id is not below the wanted one, so a miss
// shows either as the end of the table or as a row with a larger id.
std::string LoadResString(int id) {
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                             [](const MessageEntry& entry, int wanted) { return entry.id < wanted; });
  // Both miss cases give an empty string. For example, 11001 stops at the 11002 row and is
  // rejected because the ids differ.
  if (it == std::end(kMessages) || it->id != id) return {};
  return std::string(it->text);
}

// For example, code -13802 has magnitude 13802, which is inside the telephony range, so it returns
// 13802 ("bad device id"). Code -2 falls through to FamilyId and returns 11002.
int ExceptionMessageId(int code) {
  int m = Magnitude16(code);
  // The telephony range is tested before FamilyId because that rule would send 13802 to 11000 +
  // 802 + 1300 = 13102, which has no row.
  if (m >= 13800 && m <= 13900) return m;
  return FamilyId(11000, m);
}

// Uses ErrorBase rather than the fixed 11000 and skips the telephony step. With the default base,
// ErrorMsg(13802) therefore looks up 13102 and reads empty.
int ErrorMsgId(int code) { return FamilyId(ErrorBase, Magnitude16(code)); }

// With the default base, code 0 maps to id 11000 and reads "OK". A code whose id has no row gives
// an empty string, which the size cap leaves untouched.
std::string ErrorMsg(int code) {
  std::string text = LoadResString(ErrorMsgId(code));
  // The text is read into an 80-byte buffer with its terminating NUL.
  if (text.size() > 79) text.resize(79);
  return text;
}

}  // namespace quillon
