#include <gtest/gtest.h>

#include "fax/fax_protocol.h"

namespace quillon {
namespace {

TEST(FaxProtocol, Placeholder) { EXPECT_EQ(TcfLength(9600), 1728); }

}  // namespace
}  // namespace quillon
