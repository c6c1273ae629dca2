/*
 * Checks the table from wallet service error numbers to texts, and that a code made from the
 * enumeration carries that same category object.
 */
#include <gtest/gtest.h>

#include "payment_gate/WalletServiceErrorCategory.h"

namespace {

using Quorvane::error::WalletServiceError;
using Quorvane::error::WalletServiceErrorCategory;

TEST(WalletServiceErrorCategory, NamesAndTexts) {
  const WalletServiceErrorCategory& category = WalletServiceErrorCategory::instance();
  EXPECT_STREQ("WalletServiceErrorCategory", category.name());
  // Numbers 1 to 7 have texts of their own; 0, 8 and -1 lie just outside and must fall back to
  // "Unknown error" without throwing.
  const struct {
    int value;
    const char* text;
  } cases[] = {
      {0, "Unknown error"},
      {1, "Wrong key format"},
      {2, "Wrong payment id format"},
      {3, "Wrong block id format"},
      {4, "Requested object not found"},
      {5, "Duplicate key"},
      {6, "Keys not deterministic"},
      {7, "Wrong file name"},
      {8, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, category.message(c.value)) << c.value;
  }
}

TEST(WalletServiceErrorCategory, CodesShareTheOneInstance) {
  std::error_code code = WalletServiceError::WRONG_HASH_FORMAT;
  // Addresses are compared because std::error_code treats categories as equal by identity, so a
  // second instance would break comparisons.
  EXPECT_EQ(&WalletServiceErrorCategory::instance(), &code.category());
  EXPECT_EQ(3, code.value());
  EXPECT_EQ("Wrong block id format", code.message());
  EXPECT_EQ(code, make_error_code(WalletServiceError::WRONG_HASH_FORMAT));
}

} // namespace
