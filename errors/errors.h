// Error codes and the exceptions that carry them.
//
// The serial, fax and fax-document code reports every failure as a signed code: 0 is success,
// a negative value an error. Engines return codes and never throw; components pass them through
// CheckException at their boundary, which raises the exception of the code's family with the
// code's text from the message table (errors/messages.h).
#pragma once

#include <stdexcept>
#include <string>

namespace quillon {

// Operating-system and file errors are the file layer's input/output result codes, negated.
inline constexpr int ecOK = 0;
// IoErrorCode returns this for ENOENT. It is the top of CheckException's file range, so it raises
// EInOutError with ErrorCode 2.
inline constexpr int ecFileNotFound = -2;
// IoErrorCode returns this for ENOTDIR, ENAMETOOLONG and ELOOP; it raises EInOutError with
// ErrorCode 3.
inline constexpr int ecPathNotFound = -3;
// IoErrorCode returns this for EMFILE and ENFILE, so the per-process and system-wide open-file
// limits give the same code.
inline constexpr int ecTooManyFiles = -4;
// EACCES, EPERM, EISDIR and ETXTBSY all map here, so a caller cannot tell them apart from the
// code.
inline constexpr int ecFileAccessDenied = -5;
// IoErrorCode returns this for EBADF; it raises EInOutError, unlike -1001, ecBadHandle, which has
// EBadHandle.
inline constexpr int ecInvalidHandle = -6;
// Unlike its neighbours, CheckException raises EOutOfMemory for this code rather than EInOutError.
// IoErrorCode returns it for ENOMEM.
inline constexpr int ecOutOfMemory = -8;
// IoErrorCode never returns this, but it lies in the file range and raises EInOutError with
// ErrorCode 18.
inline constexpr int ecNoMoreFiles = -18;
// -100 and -102 to -105 are not produced by IoErrorCode; like every file code without a class,
// they raise EInOutError.
inline constexpr int ecReadPastEOF = -100;
// IoErrorCode returns this for ENOSPC, EDQUOT and EFBIG, so a quota or file-size limit reads as a
// full disk.
inline constexpr int ecDiskFull = -101;
inline constexpr int ecNotAssigned = -102;
inline constexpr int ecNotOpen = -103;
inline constexpr int ecNotOpenInput = -104;
inline constexpr int ecNotOpenOutput = -105;
// IoErrorCode returns this for EROFS.
inline constexpr int ecWriteProtected = -150;
// Not produced by IoErrorCode; it raises EInOutError with ErrorCode 160.
inline constexpr int ecDeviceWrite = -160;
inline constexpr int ecDeviceRead = -161;
// IoErrorCode returns this for any errno it does not list. It is also the lowest code that
// CheckException still turns into EInOutError.
inline constexpr int ecHardwareFailure = -162;

// General.
inline constexpr int ecBadHandle = -1001;
// Each code from -1001 to -1009 raises its own EGeneral subclass through kClasses. EInternal,
// raised for -1006, is also raised for three of the settings codes below.
inline constexpr int ecBadArgument = -1002;
inline constexpr int ecGotQuitMsg = -1003;
inline constexpr int ecBufferTooBig = -1004;
inline constexpr int ecPortNotAssigned = -1005;
inline constexpr int ecInternal = -1006;
inline constexpr int ecModemNotAssigned = -1007;
inline constexpr int ecPhonebookNotAssigned = -1008;
inline constexpr int ecCannotUseWithWinSock = -1009;

// Opening a port.
inline constexpr int ecBadId = -2001;
// Each code from -2001 to -2011 raises the EOpenComm subclass of the matching name.
inline constexpr int ecBaudRate = -2002;
inline constexpr int ecByteSize = -2003;
inline constexpr int ecDefault = -2004;
inline constexpr int ecHardware = -2005;
inline constexpr int ecMemory = -2006;
inline constexpr int ecCommNotOpen = -2007;
inline constexpr int ecAlreadyOpen = -2008;
inline constexpr int ecNoHandles = -2009;
inline constexpr int ecNoTimers = -2010;
inline constexpr int ecNoPortSelected = -2011;

// Serial input and output.
inline constexpr int ecNullApi = -3001;
// Each code from -3001 to -3009 raises its own ESerialIO subclass.
inline constexpr int ecNotSupported = -3002;
inline constexpr int ecRegisterHandlerFailed = -3003;
inline constexpr int ecPutBlockFail = -3004;
inline constexpr int ecGetBlockFail = -3005;
inline constexpr int ecOutputBufferTooSmall = -3006;
inline constexpr int ecBufferIsEmpty = -3007;
inline constexpr int ecTracingNotEnabled = -3008;
inline constexpr int ecLoggingNotEnabled = -3009;

// Modem.
inline constexpr int ecModemNotStarted = -4001;
// Each code from -4001 to -4008 raises its own EModem subclass.
inline constexpr int ecModemBusy = -4002;
inline constexpr int ecModemNotDialing = -4003;
inline constexpr int ecNotDialing = -4004;
inline constexpr int ecAlreadyDialing = -4005;
inline constexpr int ecModemNotResponding = -4006;
inline constexpr int ecModemRejectedCommand = -4007;
inline constexpr int ecModemStatusMismatch = -4008;

// Triggers.
inline constexpr int ecNoMoreTriggers = -5001;
// Each code from -5001 to -5003 raises its own ETrigger subclass.
inline constexpr int ecTriggerTooLong = -5002;
inline constexpr int ecBadTriggerHandle = -5003;

// Protocol.
inline constexpr int ecCancelRequested = -6005;
// Timeout, too many errors and sequence error all raise the single class EProtocol, so the class
// alone does not say which one happened; ErrorCode does.
inline constexpr int ecTimeout = -6006;
inline constexpr int ecTooManyErrors = -6008;
inline constexpr int ecSequenceError = -6009;
// -6010 and -6011, like -6005 above, have no class and lie outside the file range, so they end as
// the generic ECommException with ErrorCode 0.
inline constexpr int ecNoFilename = -6010;
inline constexpr int ecFileRejected = -6011;

// Settings database.
inline constexpr int ecKeyTooLong = -7001;
// Most settings codes raise their own EINI subclass.
inline constexpr int ecDataTooLarge = -7002;
// Raised as EInternal, an EGeneral class rather than an EINI one, so a handler that catches EINI
// does not see it.
inline constexpr int ecNoFieldsDefined = -7003;
inline constexpr int ecIniWrite = -7004;
inline constexpr int ecIniRead = -7005;
// Also raised as EInternal, not as an EINI class.
inline constexpr int ecNoIndexKey = -7006;
inline constexpr int ecRecordExists = -7007;
inline constexpr int ecRecordNotFound = -7008;
// Has no kClasses entry, so it ends as the generic ECommException with ErrorCode 0.
inline constexpr int ecMustHaveIdxVal = -7009;
inline constexpr int ecDatabaseFull = -7010;
inline constexpr int ecDatabaseEmpty = -7011;
// Also raised as EInternal.
inline constexpr int ecDatabaseNotPrepared = -7012;
inline constexpr int ecBadFieldList = -7013;
inline constexpr int ecBadFieldForIndex = -7014;

// Fax and fax documents.
inline constexpr int ecFaxBadFormat = -8001;
// Each code from -8001 to -8005 raises its own EFax subclass.
inline constexpr int ecBadGraphicsFormat = -8002;
inline constexpr int ecConvertAbort = -8003;
inline constexpr int ecUnpackAbort = -8004;
inline constexpr int ecCantMakeBitmap = -8005;
// -8050 to -8052 have no class and end as the generic ECommException with ErrorCode 0.
inline constexpr int ecNoImageLoaded = -8050;
inline constexpr int ecNoImageBlockMarked = -8051;
inline constexpr int ecFontFileNotFound = -8052;
// Each code from -8070 to -8080 raises its own EFax subclass.
inline constexpr int ecFaxBadMachine = -8070;
inline constexpr int ecFaxBadModemResult = -8071;
inline constexpr int ecFaxTrainError = -8072;
inline constexpr int ecFaxInitError = -8073;
inline constexpr int ecFaxBusy = -8074;
inline constexpr int ecFaxVoiceCall = -8075;
inline constexpr int ecFaxDataCall = -8076;
inline constexpr int ecFaxNoDialTone = -8077;
inline constexpr int ecFaxNoCarrier = -8078;
inline constexpr int ecFaxSessionError = -8079;
inline constexpr int ecFaxPageError = -8080;
// Has no class, so it ends as the generic ECommException with ErrorCode 0.
inline constexpr int ecFaxMixedResolution = -8082;

// The input/output result code (negated) for an errno value, for the file layers of the fax
// documents and the trace files.
int IoErrorCode(int errnoValue);

// The base of every exception of this program's own libraries.
class Exception : public std::runtime_error {
 public:
  // Derives from runtime_error, so what() returns the message and a handler for std::exception
  // catches every class here.
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A failed file operation; ErrorCode is the positive input/output result code.
class EInOutError : public Exception {
 public:
  // ErrorCode is positive here, because CheckException passes -code: -5 becomes 5.
  EInOutError(const std::string& message, int errorCode) : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

// CheckException throws this only for ecOutOfMemory, and it carries no code.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const std::string& message) : Exception(message) {}
};

// The base of every code family. When raised from the class tables, ErrorCode holds the negative
// code; the catch-all throw carries 0.
class ECommException : public Exception {
 public:
  ECommException(const std::string& message, int errorCode) : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

// Declares an empty subclass that inherits Base's constructors, so each class takes a message and
// an error code.
#define QUILLON_COMM_EXCEPTION(Name, Base) \
  class Name : public Base {               \
   public:                                 \
    using Base::Base;                      \
  };

// The families.
QUILLON_COMM_EXCEPTION(EGeneral, ECommException)
QUILLON_COMM_EXCEPTION(EOpenComm, ECommException)
QUILLON_COMM_EXCEPTION(ESerialIO, ECommException)
QUILLON_COMM_EXCEPTION(EModem, ECommException)
QUILLON_COMM_EXCEPTION(ETrigger, ECommException)
QUILLON_COMM_EXCEPTION(EProtocol, ECommException)
QUILLON_COMM_EXCEPTION(EINI, ECommException)
QUILLON_COMM_EXCEPTION(EFax, ECommException)
QUILLON_COMM_EXCEPTION(ETapi, ECommException)

QUILLON_COMM_EXCEPTION(EBadHandle, EGeneral)
QUILLON_COMM_EXCEPTION(EBadArgument, EGeneral)
QUILLON_COMM_EXCEPTION(EGotQuitMsg, EGeneral)
QUILLON_COMM_EXCEPTION(EBufferTooBig, EGeneral)
QUILLON_COMM_EXCEPTION(EPortNotAssigned, EGeneral)
QUILLON_COMM_EXCEPTION(EInternal, EGeneral)
QUILLON_COMM_EXCEPTION(EModemNotAssigned, EGeneral)
QUILLON_COMM_EXCEPTION(EPhonebookNotAssigned, EGeneral)
QUILLON_COMM_EXCEPTION(ECannotUseWithWinSock, EGeneral)

QUILLON_COMM_EXCEPTION(EBadId, EOpenComm)
QUILLON_COMM_EXCEPTION(EBaudRate, EOpenComm)
QUILLON_COMM_EXCEPTION(EByteSize, EOpenComm)
QUILLON_COMM_EXCEPTION(EDefault, EOpenComm)
QUILLON_COMM_EXCEPTION(EHardware, EOpenComm)
QUILLON_COMM_EXCEPTION(EMemory, EOpenComm)
QUILLON_COMM_EXCEPTION(ECommNotOpen, EOpenComm)
QUILLON_COMM_EXCEPTION(EAlreadyOpen, EOpenComm)
QUILLON_COMM_EXCEPTION(ENoHandles, EOpenComm)
QUILLON_COMM_EXCEPTION(ENoTimers, EOpenComm)
QUILLON_COMM_EXCEPTION(ENoPortSelected, EOpenComm)

QUILLON_COMM_EXCEPTION(ENullApi, ESerialIO)
QUILLON_COMM_EXCEPTION(ENotSupported, ESerialIO)
QUILLON_COMM_EXCEPTION(ERegisterHandlerFailed, ESerialIO)
QUILLON_COMM_EXCEPTION(EPutBlockFail, ESerialIO)
QUILLON_COMM_EXCEPTION(EGetBlockFail, ESerialIO)
QUILLON_COMM_EXCEPTION(EOutputBufferTooSmall, ESerialIO)
QUILLON_COMM_EXCEPTION(EBufferIsEmpty, ESerialIO)
QUILLON_COMM_EXCEPTION(ETracingNotEnabled, ESerialIO)
QUILLON_COMM_EXCEPTION(ELoggingNotEnabled, ESerialIO)

QUILLON_COMM_EXCEPTION(EModemNotStarted, EModem)
QUILLON_COMM_EXCEPTION(EModemBusy, EModem)
QUILLON_COMM_EXCEPTION(EModemNotDialing, EModem)
QUILLON_COMM_EXCEPTION(ENotDialing, EModem)
QUILLON_COMM_EXCEPTION(EAlreadyDialing, EModem)
QUILLON_COMM_EXCEPTION(EModemNotResponding, EModem)
QUILLON_COMM_EXCEPTION(EModemRejectedCommand, EModem)
QUILLON_COMM_EXCEPTION(EModemStatusMismatch, EModem)

QUILLON_COMM_EXCEPTION(ENoMoreTriggers, ETrigger)
QUILLON_COMM_EXCEPTION(ETriggerTooLong, ETrigger)
QUILLON_COMM_EXCEPTION(EBadTriggerHandle, ETrigger)

QUILLON_COMM_EXCEPTION(EKeyTooLong, EINI)
QUILLON_COMM_EXCEPTION(EDataTooLarge, EINI)
QUILLON_COMM_EXCEPTION(EIniWrite, EINI)
QUILLON_COMM_EXCEPTION(EIniRead, EINI)
QUILLON_COMM_EXCEPTION(ERecordExists, EINI)
QUILLON_COMM_EXCEPTION(ERecordNotFound, EINI)
QUILLON_COMM_EXCEPTION(EDatabaseFull, EINI)
QUILLON_COMM_EXCEPTION(EDatabaseEmpty, EINI)
QUILLON_COMM_EXCEPTION(EBadFieldList, EINI)
QUILLON_COMM_EXCEPTION(EBadFieldForIndex, EINI)

QUILLON_COMM_EXCEPTION(EFaxBadFormat, EFax)
QUILLON_COMM_EXCEPTION(EBadGraphicsFormat, EFax)
QUILLON_COMM_EXCEPTION(EConvertAbort, EFax)
QUILLON_COMM_EXCEPTION(EUnpackAbort, EFax)
QUILLON_COMM_EXCEPTION(ECantMakeBitmap, EFax)
QUILLON_COMM_EXCEPTION(EFaxBadMachine, EFax)
QUILLON_COMM_EXCEPTION(EFaxBadModemResult, EFax)
QUILLON_COMM_EXCEPTION(EFaxTrainError, EFax)
QUILLON_COMM_EXCEPTION(EFaxInitError, EFax)
QUILLON_COMM_EXCEPTION(EFaxBusy, EFax)
QUILLON_COMM_EXCEPTION(EFaxVoiceCall, EFax)
QUILLON_COMM_EXCEPTION(EFaxDataCall, EFax)
QUILLON_COMM_EXCEPTION(EFaxNoDialTone, EFax)
QUILLON_COMM_EXCEPTION(EFaxNoCarrier, EFax)
QUILLON_COMM_EXCEPTION(EFaxSessionError, EFax)
QUILLON_COMM_EXCEPTION(EFaxPageError, EFax)

// Telephony, codes -13801 to -13886 (none for -13804 and -13849) and -13928 to -13933.
QUILLON_COMM_EXCEPTION(ETapiAllocated, ETapi)
QUILLON_COMM_EXCEPTION(ETapiBadDeviceID, ETapi)
QUILLON_COMM_EXCEPTION(ETapiBearerModeUnavail, ETapi)
QUILLON_COMM_EXCEPTION(ETapiCallUnavail, ETapi)
QUILLON_COMM_EXCEPTION(ETapiCompletionOverrun, ETapi)
QUILLON_COMM_EXCEPTION(ETapiConferenceFull, ETapi)
QUILLON_COMM_EXCEPTION(ETapiDialBilling, ETapi)
QUILLON_COMM_EXCEPTION(ETapiDialDialtone, ETapi)
QUILLON_COMM_EXCEPTION(ETapiDialPrompt, ETapi)
QUILLON_COMM_EXCEPTION(ETapiDialQuiet, ETapi)
QUILLON_COMM_EXCEPTION(ETapiIncompatibleApiVersion, ETapi)
QUILLON_COMM_EXCEPTION(ETapiIncompatibleExtVersion, ETapi)
QUILLON_COMM_EXCEPTION(ETapiIniFileCorrupt, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInUse, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalAddress, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalAddressID, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalAddressMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalAddressState, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalAppHandle, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalAppName, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalBearerMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCallComplMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCallHandle, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCallParams, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCallPrivilege, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCallSelect, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCallState, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCallStatelist, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCard, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCompletionID, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalConfCallHandle, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalConsultCallHandle, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalCountryCode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalDeviceClass, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalDeviceHandle, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalDialParams, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalDigitList, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalDigitMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalDigits, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalExtVersion, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalGroupID, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalLineHandle, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalLineState, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalLocation, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalMediaList, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalMediaMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalMessageID, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalParam, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalParkID, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalParkMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalPointer, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalPrivSelect, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalRate, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalRequestMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalTerminalID, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalTerminalMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalTimeout, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalTone, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalToneList, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalToneMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalTransferMode, ETapi)
QUILLON_COMM_EXCEPTION(ETapiLineMapperFailed, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNoConference, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNoDevice, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNoDriver, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNoMem, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNoRequest, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNotOwner, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNotRegistered, ETapi)
QUILLON_COMM_EXCEPTION(ETapiOperationFailed, ETapi)
QUILLON_COMM_EXCEPTION(ETapiOperationUnavail, ETapi)
QUILLON_COMM_EXCEPTION(ETapiRateUnavail, ETapi)
QUILLON_COMM_EXCEPTION(ETapiResourceUnavail, ETapi)
QUILLON_COMM_EXCEPTION(ETapiRequestOverrun, ETapi)
QUILLON_COMM_EXCEPTION(ETapiStructureTooSmall, ETapi)
QUILLON_COMM_EXCEPTION(ETapiTargetNotFound, ETapi)
QUILLON_COMM_EXCEPTION(ETapiTargetSelf, ETapi)
QUILLON_COMM_EXCEPTION(ETapiUninitialized, ETapi)
QUILLON_COMM_EXCEPTION(ETapiUserUserInfoTooBig, ETapi)
QUILLON_COMM_EXCEPTION(ETapiReinit, ETapi)
QUILLON_COMM_EXCEPTION(ETapiAddressBlocked, ETapi)
QUILLON_COMM_EXCEPTION(ETapiBillingRejected, ETapi)
QUILLON_COMM_EXCEPTION(ETapiInvalFeature, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNoMultipleInstance, ETapi)
QUILLON_COMM_EXCEPTION(ETapiBusy, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNotSet, ETapi)
QUILLON_COMM_EXCEPTION(ETapiNoSelect, ETapi)
QUILLON_COMM_EXCEPTION(ETapiLoadFail, ETapi)
QUILLON_COMM_EXCEPTION(ETapiGetAddrFail, ETapi)
QUILLON_COMM_EXCEPTION(ETapi16Disabled, ETapi)

#undef QUILLON_COMM_EXCEPTION

// What every component shares: whether it is being loaded from its stored form, during which
// its setters take stored values without raising.
class TComponent {
 public:
  // Virtual, so a derived component can be destroyed through a TComponent pointer.
  virtual ~TComponent() = default;
  // While this is true, CheckException returns negative codes without throwing.
  bool Loading = false;
};

// Returns the code unchanged when it is 0 or positive or the component is being loaded;
// otherwise raises the exception that the code's family calls for. The component may be null.
int CheckException(const TComponent* component, int code);

}  // namespace quillon
