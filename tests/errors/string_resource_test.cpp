/*
 * Tests TStringResource, which reads numbered strings from a named string table. An id that is
 * found returns its text. A missing id returns an empty string, unless RaiseErrors is set, in
 * which case it throws EStringResourceError with the "String not found" text. A resource name that
 * does not exist throws from the constructor.
 */
#include "errors/string_resource.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(TStringResource, FindsEntriesAndReportsMissingOnes) {
  TStringResource reader("STRRES_STRINGS");
  EXPECT_EQ(reader.GetString(1), "String not found: %d");
  EXPECT_EQ(reader.GetString(4), "Unable to open string resource: %s");
  EXPECT_EQ(reader.GetString(2), "Cannot lock resource");
  EXPECT_EQ(reader.GetString(9), "");
  EXPECT_EQ(reader.GetString(0), "");

  reader.RaiseErrors = true;
  try {
    reader.GetString(77);
    ADD_FAILURE() << "no exception";
  } catch (const EStringResourceError& e) {
    // The text is entry 1's "String not found: %d" with %d filled by the id, 77.
    EXPECT_STREQ(e.what(), "String not found: 77");
  }
  // The reader keeps working after a throw.
  EXPECT_EQ(reader.GetString(3), "String resource not found: %s");
}

TEST(TStringResource, UnknownResourceRaises) {
  try {
    TStringResource reader("NO_SUCH_RESOURCE");
    ADD_FAILURE() << "no exception";
  } catch (const EStringResourceError& e) {
    EXPECT_STREQ(e.what(), "String resource not found: NO_SUCH_RESOURCE");
  }
}

}  // namespace
}  // namespace quillon
