/*
 * Turns the negative status codes returned by the comm, fax and settings code into exceptions, and
 * maps errno values to file-layer result codes. CheckException first lets success codes, and codes
 * seen while a component is loading, pass through. It then looks up a raiser: codes -13801 to
 * -13886 index kTapiClasses directly, and other codes are searched in kClasses. A raiser throws
 * its class with the code's message text. Codes without one are tried against out-of-memory, then
 * the file range -162 to -2, and then a catch-all ECommException.
 */
#include "errors/errors.h"

#include <cerrno>
#include <iterator>

#include "errors/messages.h"

namespace quillon {

namespace {

using Raiser = void (*)(int code);

// One instance exists per class, so a plain function pointer can throw that class. The message
// comes from the message table entry for the code, and ErrorCode keeps the code negative.
template <class E>
[[noreturn]] void Raise(int code) {
  throw E(LoadResString(ExceptionMessageId(code)), code);
}

// Several codes may share a class: -6006, -6008 and -6009 all raise EProtocol.
struct ClassEntry {
  int code;
  Raiser raise;
};

// Every code that has an exception class of its own. Codes without one fall to the rules in
// CheckException.
constexpr ClassEntry kClasses[] = {
    {-1001, Raise<EBadHandle>},
    {-1002, Raise<EBadArgument>},
    {-1003, Raise<EGotQuitMsg>},
    {-1004, Raise<EBufferTooBig>},
    {-1005, Raise<EPortNotAssigned>},
    {-1006, Raise<EInternal>},
    {-1007, Raise<EModemNotAssigned>},
    {-1008, Raise<EPhonebookNotAssigned>},
    {-1009, Raise<ECannotUseWithWinSock>},
    {-2001, Raise<EBadId>},
    {-2002, Raise<EBaudRate>},
    {-2003, Raise<EByteSize>},
    {-2004, Raise<EDefault>},
    {-2005, Raise<EHardware>},
    {-2006, Raise<EMemory>},
    {-2007, Raise<ECommNotOpen>},
    {-2008, Raise<EAlreadyOpen>},
    {-2009, Raise<ENoHandles>},
    {-2010, Raise<ENoTimers>},
    {-2011, Raise<ENoPortSelected>},
    {-3001, Raise<ENullApi>},
    {-3002, Raise<ENotSupported>},
    {-3003, Raise<ERegisterHandlerFailed>},
    {-3004, Raise<EPutBlockFail>},
    {-3005, Raise<EGetBlockFail>},
    {-3006, Raise<EOutputBufferTooSmall>},
    {-3007, Raise<EBufferIsEmpty>},
    {-3008, Raise<ETracingNotEnabled>},
    {-3009, Raise<ELoggingNotEnabled>},
    {-4001, Raise<EModemNotStarted>},
    {-4002, Raise<EModemBusy>},
    {-4003, Raise<EModemNotDialing>},
    {-4004, Raise<ENotDialing>},
    {-4005, Raise<EAlreadyDialing>},
    {-4006, Raise<EModemNotResponding>},
    {-4007, Raise<EModemRejectedCommand>},
    {-4008, Raise<EModemStatusMismatch>},
    {-5001, Raise<ENoMoreTriggers>},
    {-5002, Raise<ETriggerTooLong>},
    {-5003, Raise<EBadTriggerHandle>},
    {-6006, Raise<EProtocol>},
    {-6008, Raise<EProtocol>},
    {-6009, Raise<EProtocol>},
    {-7001, Raise<EKeyTooLong>},
    {-7002, Raise<EDataTooLarge>},
    {-7003, Raise<EInternal>},
    {-7004, Raise<EIniWrite>},
    {-7005, Raise<EIniRead>},
    {-7006, Raise<EInternal>},
    {-7007, Raise<ERecordExists>},
    {-7008, Raise<ERecordNotFound>},
    {-7010, Raise<EDatabaseFull>},
    {-7011, Raise<EDatabaseEmpty>},
    {-7012, Raise<EInternal>},
    {-7013, Raise<EBadFieldList>},
    {-7014, Raise<EBadFieldForIndex>},
    {-8001, Raise<EFaxBadFormat>},
    {-8002, Raise<EBadGraphicsFormat>},
    {-8003, Raise<EConvertAbort>},
    {-8004, Raise<EUnpackAbort>},
    {-8005, Raise<ECantMakeBitmap>},
    {-8070, Raise<EFaxBadMachine>},
    {-8071, Raise<EFaxBadModemResult>},
    {-8072, Raise<EFaxTrainError>},
    {-8073, Raise<EFaxInitError>},
    {-8074, Raise<EFaxBusy>},
    {-8075, Raise<EFaxVoiceCall>},
    {-8076, Raise<EFaxDataCall>},
    {-8077, Raise<EFaxNoDialTone>},
    {-8078, Raise<EFaxNoCarrier>},
    {-8079, Raise<EFaxSessionError>},
    {-8080, Raise<EFaxPageError>},
    {-13928, Raise<ETapiBusy>},
    {-13929, Raise<ETapiNotSet>},
    {-13930, Raise<ETapiNoSelect>},
    {-13931, Raise<ETapiLoadFail>},
    {-13932, Raise<ETapiGetAddrFail>},
    {-13933, Raise<ETapi16Disabled>},
};

// The telephony classes of codes -13801 to -13886 in code order; -13804 and -13849 have none.
constexpr Raiser kTapiClasses[] = {
    Raise<ETapiAllocated>, Raise<ETapiBadDeviceID>, Raise<ETapiBearerModeUnavail>, nullptr,
    Raise<ETapiCallUnavail>, Raise<ETapiCompletionOverrun>, Raise<ETapiConferenceFull>,
    Raise<ETapiDialBilling>, Raise<ETapiDialDialtone>, Raise<ETapiDialPrompt>, Raise<ETapiDialQuiet>,
    Raise<ETapiIncompatibleApiVersion>, Raise<ETapiIncompatibleExtVersion>, Raise<ETapiIniFileCorrupt>,
    Raise<ETapiInUse>, Raise<ETapiInvalAddress>, Raise<ETapiInvalAddressID>, Raise<ETapiInvalAddressMode>,
    Raise<ETapiInvalAddressState>, Raise<ETapiInvalAppHandle>, Raise<ETapiInvalAppName>,
    Raise<ETapiInvalBearerMode>, Raise<ETapiInvalCallComplMode>, Raise<ETapiInvalCallHandle>,
    Raise<ETapiInvalCallParams>, Raise<ETapiInvalCallPrivilege>, Raise<ETapiInvalCallSelect>,
    Raise<ETapiInvalCallState>, Raise<ETapiInvalCallStatelist>, Raise<ETapiInvalCard>,
    Raise<ETapiInvalCompletionID>, Raise<ETapiInvalConfCallHandle>, Raise<ETapiInvalConsultCallHandle>,
    Raise<ETapiInvalCountryCode>, Raise<ETapiInvalDeviceClass>, Raise<ETapiInvalDeviceHandle>,
    Raise<ETapiInvalDialParams>, Raise<ETapiInvalDigitList>, Raise<ETapiInvalDigitMode>,
    Raise<ETapiInvalDigits>, Raise<ETapiInvalExtVersion>, Raise<ETapiInvalGroupID>,
    Raise<ETapiInvalLineHandle>, Raise<ETapiInvalLineState>, Raise<ETapiInvalLocation>,
    Raise<ETapiInvalMediaList>, Raise<ETapiInvalMediaMode>, Raise<ETapiInvalMessageID>, nullptr,
    Raise<ETapiInvalParam>, Raise<ETapiInvalParkID>, Raise<ETapiInvalParkMode>, Raise<ETapiInvalPointer>,
    Raise<ETapiInvalPrivSelect>, Raise<ETapiInvalRate>, Raise<ETapiInvalRequestMode>,
    Raise<ETapiInvalTerminalID>, Raise<ETapiInvalTerminalMode>, Raise<ETapiInvalTimeout>,
    Raise<ETapiInvalTone>, Raise<ETapiInvalToneList>, Raise<ETapiInvalToneMode>,
    Raise<ETapiInvalTransferMode>, Raise<ETapiLineMapperFailed>, Raise<ETapiNoConference>,
    Raise<ETapiNoDevice>, Raise<ETapiNoDriver>, Raise<ETapiNoMem>, Raise<ETapiNoRequest>,
    Raise<ETapiNotOwner>, Raise<ETapiNotRegistered>, Raise<ETapiOperationFailed>,
    Raise<ETapiOperationUnavail>, Raise<ETapiRateUnavail>, Raise<ETapiResourceUnavail>,
    Raise<ETapiRequestOverrun>, Raise<ETapiStructureTooSmall>, Raise<ETapiTargetNotFound>,
    Raise<ETapiTargetSelf>, Raise<ETapiUninitialized>, Raise<ETapiUserUserInfoTooBig>, Raise<ETapiReinit>,
    Raise<ETapiAddressBlocked>, Raise<ETapiBillingRejected>, Raise<ETapiInvalFeature>,
    Raise<ETapiNoMultipleInstance>,
};
// Keeps the table in step with the index arithmetic in FindRaiser, where one entry too many or too
// few would shift every class after it.
static_assert(std::size(kTapiClasses) == 86, "one entry for each code from -13801 to -13886");

// -13801 gives index 0 and -13886 gives index 85. -13804 gives index 3, a null entry, so the
// result is null and kClasses is never searched. Other codes are looked up linearly, and a code
// that is not listed gives null.
Raiser FindRaiser(int code) {
  if (code <= -13801 && code >= -13886) return kTapiClasses[-13801 - code];
  for (const ClassEntry& entry : kClasses) {
    if (entry.code == code) return entry.raise;
  }
  return nullptr;
}

}  // namespace

// Several errno values share one code, 0 is success, and any errno not listed becomes
// ecHardwareFailure.
int IoErrorCode(int errnoValue) {
  switch (errnoValue) {
    case 0: return ecOK;
    case ENOENT: return ecFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ecPathNotFound;
    case EMFILE:
    case ENFILE: return ecTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return ecFileAccessDenied;
    case EBADF: return ecInvalidHandle;
    case ENOMEM: return ecOutOfMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ecDiskFull;
    case EROFS: return ecWriteProtected;
    case ESPIPE:
    case EINVAL: return -156;  // seek error
    case ENXIO:
    case ENODEV: return -152;  // drive not ready
    default: return ecHardwareFailure;
  }
}

// Non-negative codes, and codes seen while a component is loading, return untouched before any
// lookup, so stored settings can load without raising.
int CheckException(const TComponent* component, int code) {
  if (code >= 0) return code;
  if (component && component->Loading) return code;
  // Raisers always throw, so control passes this point only when no class is registered for the
  // code.
  if (Raiser raise = FindRaiser(code)) raise(code);
  // Out of memory has its own class and a fixed message entry. It is tested before the -162 to -2
  // range, which also contains -8.
  if (code == ecOutOfMemory) throw EOutOfMemory(LoadResString(11008));
  // File codes become EInOutError with the positive code, so -2 gives ErrorCode 2. Codes such as
  // -6005 or -8050 have no class and lie outside this range, so they fall to the generic exception
  // below, whose ErrorCode is 0.
  if (code >= -162 && code <= -2) throw EInOutError(LoadResString(ExceptionMessageId(code)), -code);
  throw ECommException("Zedu exception", 0);
}

}  // namespace quillon
