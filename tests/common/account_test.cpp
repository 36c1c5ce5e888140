// The account as the page reads it.
#include <gtest/gtest.h>

#include "common/account.h"

namespace sonvella {
namespace {

TEST(AccountRecords, WriteAccountInfo) {
  EXPECT_EQ(write_account_info(std::nullopt).dump(), "null");
  EXPECT_EQ(write_account_info(AccountInfo{"https://s", "e@x", "u", false}).dump(),
            R"({"server":"https://s","email":"e@x","username":"u","kestle":false})");
}

}  // namespace
}  // namespace sonvella
