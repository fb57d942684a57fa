/*
 * Tests CheckException, which turns a numeric result code into an exception whose class and text
 * belong to that code, and the message lookups behind those texts. Zero and positive codes pass
 * through, and so do codes raised while a component is loading. A code with no entry raises the
 * base ECommException with ErrorCode 0. File errors carry the code with its sign flipped. The
 * tests also cover the message-id rules, the ErrorBase shift, the fax status strings and the
 * mapping from errno to code.
 */
#include "errors/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <typeinfo>

#include "errors/messages.h"

namespace quillon {
namespace {

// Returns a copy of the exception, caught as E. Any other std::exception is reported with its
// dynamic type and text, and so is a call that throws nothing. The final throw only exists because
// a value must be returned; gtest reports it as a failure of the test.
template <class E>
E Raised(int code) {
  try {
    CheckException(nullptr, code);
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << code << " raised " << typeid(e).name() << " \"" << e.what() << "\"";
  }
  ADD_FAILURE() << code << " raised nothing";
  throw std::logic_error("no exception");
}

TEST(CheckException, PassesSuccessAndLoadingComponents) {
  // Codes of zero and above are returned unchanged rather than raised.
  EXPECT_EQ(CheckException(nullptr, 0), 0);
  EXPECT_EQ(CheckException(nullptr, 5), 5);
  TComponent loading;
  loading.Loading = true;
  // A negative code on a component whose Loading is set is returned, not raised.
  EXPECT_EQ(CheckException(&loading, -1001), -1001);
  TComponent loaded;
  EXPECT_THROW(CheckException(&loaded, -1001), EBadHandle);
}

// The class is checked through its family, so that a table entry pointing at the wrong
// family is caught as well as a wrong text or code.
TEST(CheckException, RaisesTheClassOfTheCodeWithItsText) {
  struct Case {
    int code;
    const char* text;
    bool (*isExpectedClass)(const ECommException&);
  };
  const Case cases[] = {
      {-1001, "Bad handle passed to com function", [](const ECommException& e) { return dynamic_cast<const EBadHandle*>(&e) && dynamic_cast<const EGeneral*>(&e); }},
      {-1002, "Bad argument passed to function", [](const ECommException& e) { return dynamic_cast<const EBadArgument*>(&e) != nullptr; }},
      {-2008, "ie_Open - device already open", [](const ECommException& e) { return dynamic_cast<const EAlreadyOpen*>(&e) && dynamic_cast<const EOpenComm*>(&e); }},
      {-2011, "The ComNumber property of the TComPort has not been set", [](const ECommException& e) { return dynamic_cast<const ENoPortSelected*>(&e) != nullptr; }},
      {-3009, "Logging not enabled", [](const ECommException& e) { return dynamic_cast<const ELoggingNotEnabled*>(&e) && dynamic_cast<const ESerialIO*>(&e); }},
      {-4008, "Wrong modem status requested", [](const ECommException& e) { return dynamic_cast<const EModemStatusMismatch*>(&e) && dynamic_cast<const EModem*>(&e); }},
      {-5001, "No more trigger slots", [](const ECommException& e) { return dynamic_cast<const ENoMoreTriggers*>(&e) && dynamic_cast<const ETrigger*>(&e); }},
      {-6006, "Fatal time out", [](const ECommException& e) { return dynamic_cast<const EProtocol*>(&e) != nullptr; }},
      {-7003, "No fields defined in database", [](const ECommException& e) { return dynamic_cast<const EInternal*>(&e) && dynamic_cast<const EGeneral*>(&e); }},
      {-7010, "Maximum database records (999) reached", [](const ECommException& e) { return dynamic_cast<const EDatabaseFull*>(&e) && dynamic_cast<const EINI*>(&e); }},
      {-8001, "File is not an APF file", [](const ECommException& e) { return dynamic_cast<const EFaxBadFormat*>(&e) && dynamic_cast<const EFax*>(&e); }},
      {-8005, "CreateBitmapIndirect API failure", [](const ECommException& e) { return dynamic_cast<const ECantMakeBitmap*>(&e) != nullptr; }},
      {-8080, "Fax failed at page end", [](const ECommException& e) { return dynamic_cast<const EFaxPageError*>(&e) != nullptr; }},
      {-13801, "already allocated", [](const ECommException& e) { return dynamic_cast<const ETapiAllocated*>(&e) && dynamic_cast<const ETapi*>(&e); }},
      {-13848, "invalid message id", [](const ECommException& e) { return dynamic_cast<const ETapiInvalMessageID*>(&e) != nullptr; }},
      {-13850, "invalid parameter", [](const ECommException& e) { return dynamic_cast<const ETapiInvalParam*>(&e) != nullptr; }},
      {-13886, "no multiple instance", [](const ECommException& e) { return dynamic_cast<const ETapiNoMultipleInstance*>(&e) != nullptr; }},
      // Rule A reaches no text for these; no code of the program produces them.
      {-13928, "", [](const ECommException& e) { return dynamic_cast<const ETapiBusy*>(&e) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Raised returns a copy sliced to ECommException, which is enough to check the code and text.
    // The class is checked on a second call, caught by reference, so the dynamic type is kept.
    ECommException e = Raised<ECommException>(c.code);
    EXPECT_EQ(e.ErrorCode, c.code);
    EXPECT_STREQ(e.what(), c.text);
    try {
      CheckException(nullptr, c.code);
    } catch (const ECommException& thrown) {
      EXPECT_TRUE(c.isExpectedClass(thrown));
    }
  }
}

TEST(CheckException, FileErrorsAndUnlistedCodes) {
  EXPECT_STREQ(Raised<EOutOfMemory>(-8).what(), "Insufficient memory");
  // The file error keeps the code as a positive number: -2 gives ErrorCode 2, and -150 gives 150.
  EInOutError notFound = Raised<EInOutError>(-2);
  EXPECT_STREQ(notFound.what(), "File not found");
  EXPECT_EQ(notFound.ErrorCode, 2);
  EInOutError writeProtected = Raised<EInOutError>(-150);
  EXPECT_STREQ(writeProtected.what(), "Disk is write-protected");
  EXPECT_EQ(writeProtected.ErrorCode, 150);
  EXPECT_STREQ(Raised<EInOutError>(-100).what(), "Attempt to read beyond end of file");

  // Each unlisted code falls back to exactly the base class, with the fixed text and ErrorCode 0.
  for (int code : {-1, -7009, -6001, -6005, -6007, -163, -99999}) {
    SCOPED_TRACE(code);
    ECommException e = Raised<ECommException>(code);
    EXPECT_STREQ(e.what(), "Zedu exception");
    EXPECT_EQ(e.ErrorCode, 0);
    EXPECT_EQ(typeid(e), typeid(ECommException));
  }
}

TEST(Messages, IdRules) {
  EXPECT_EQ(ExceptionMessageId(-5001), 11501);
  EXPECT_EQ(ExceptionMessageId(-2), 11002);
  EXPECT_EQ(ExceptionMessageId(-150), 11950);
  // The two id functions are not interchangeable: -13801 gives 13801 here but 13101 from
  // ErrorMsgId.
  EXPECT_EQ(ExceptionMessageId(-13801), 13801);
  EXPECT_EQ(ExceptionMessageId(-13928), 13228);
  EXPECT_EQ(ErrorMsgId(-13801), 13101);
  EXPECT_EQ(ErrorMsgId(-8074), 11874);
}

TEST(Messages, ErrorMsg) {
  EXPECT_EQ(ErrorMsg(0), "OK");
  EXPECT_EQ(ErrorMsg(-8074), "Called fax number was busy");
  // A code whose id has no text gives "", as does an unknown code; neither raises.
  EXPECT_EQ(ErrorMsg(-13801), "");
  EXPECT_EQ(ErrorMsg(-6005), "Cancel requested");
  EXPECT_EQ(ErrorMsg(-8082), "Multiple resolutions per session not supported");
  EXPECT_EQ(ErrorMsg(-101), "Disk is full");
  EXPECT_EQ(ErrorMsg(-9999), "");

  int saved = ErrorBase;
  // With a base of 13000, code 43 reads id 13043, the "Finished" status text below. The old base
  // is put back afterwards so that other tests see it unchanged.
  ErrorBase = 13000;  // moves ErrorMsg onto the status texts
  EXPECT_EQ(ErrorMsg(43), "Finished");
  ErrorBase = saved;
}

TEST(Messages, FaxStatusTexts) {
  EXPECT_EQ(LoadResString(13001), "Initializing modem for fax processing");
  EXPECT_EQ(LoadResString(13028), "Got Class 2 FHNG code");
  EXPECT_EQ(LoadResString(13043), "Finished");
  // Ids with no entry give an empty string.
  EXPECT_EQ(LoadResString(13008), "");
}

TEST(IoErrorCode, CommonErrnoValues) {
  // ENOENT gives -2, the code that CheckException raised above as "File not found" with ErrorCode
  // 2.
  EXPECT_EQ(IoErrorCode(ENOENT), -2);
  EXPECT_EQ(IoErrorCode(EACCES), -5);
  EXPECT_EQ(IoErrorCode(ENOSPC), -101);
  EXPECT_EQ(IoErrorCode(EROFS), -150);
  // Every errno gives a code that CheckException raises as a file error.
  for (int e = 1; e < 140; ++e) {
    int code = IoErrorCode(e);
    EXPECT_TRUE(code <= -2 && code >= -162) << e;
  }
}

}  // namespace
}  // namespace quillon
