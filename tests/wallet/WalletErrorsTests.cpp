/*
 * Pins the numeric wallet error codes to their texts, asking the category directly and then
 * reading one text back through std::system_error.
 */
#include "wallet/WalletErrors.h"

#include <system_error>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace {

TEST(WalletErrorsTest, textsOfTheCodes) {
  struct Case {
    int code;
    const char* text;
  };
  // Raw numbers make a renumbered enumerator fail here. 0, 31 and -1 fall back to the same text as
  // code 13.
  const Case cases[] = {
      {1, "Object was not initialized"},
      {4, "The password is wrong"},
      {12, "Impossible to cancel transaction"},
      {13, "Unknown error"},
      {14, "The operation you've requested has been cancelled"},
      {16, "Wrong version"},
      {30, "Wrong transaction extra format"},
      {0, "Unknown error"},
      {31, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.text, error::WalletErrorCategory::INSTANCE.message(test.code)) << test.code;
  }
  EXPECT_STREQ("WalletErrorCategory", error::WalletErrorCategory::INSTANCE.name());
  // Built from the code alone, so what() is the category text without a prefix.
  std::system_error guard(make_error_code(error::OPERATION_CANCELLED));
  EXPECT_STREQ("The operation you've requested has been cancelled", guard.what());
  EXPECT_EQ(14, guard.code().value());
}

}
