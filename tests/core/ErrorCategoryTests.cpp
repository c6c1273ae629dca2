/*
 * Pins down the error categories of the core: their names, the text for each listed value, the
 * conversion of enumerators into codes and the matching of codes with the broader add-block
 * conditions. Two tables drive the parameterized tests, one pairing a category and value with its
 * text, the other pairing a code with the set of conditions it must match. Short accessor
 * functions return the category singletons for both tables and for the plain tests. Codes compare
 * by value and category together, so much of what is checked rests on one category object staying
 * one address.
 */
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/AddBlockErrorConditionCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/CoreErrorCategory.h"
#include "core/DataBaseErrorCategory.h"
#include "core/TransactionValidationErrorCategory.h"

namespace {

using namespace Quorvane::error;

struct MessageCase {
  // A pointer, because std::error_category objects cannot be copied and are told apart by address.
  const std::error_category* category;
  // A plain integer and not an enumerator, so that a case can also ask for values that no
  // enumerator has.
  int value;
  const char* text;
};

// GoogleTest finds this by the type of its argument and uses it to print the parameter. Without it
// a failing case would show up as raw bytes.
void PrintTo(const MessageCase& messageCase, std::ostream* out) {
  *out << messageCase.category->name() << " " << messageCase.value;
}

// This and the five accessors below give the singletons short names, which keeps each table entry
// on one line.
const std::error_category& addBlock() {
  return AddBlockErrorCategory::instance();
}
const std::error_category& blockValidation() {
  return BlockValidationErrorCategory::instance();
}
const std::error_category& transactionValidation() {
  return TransactionValidationErrorCategory::instance();
}
const std::error_category& core() {
  return CoreErrorCategory::instance();
}
const std::error_category& dataBase() {
  return DataBaseErrorCategory::instance();
}
const std::error_category& condition() {
  return AddBlockErrorConditionCategory::instance();
}

// Each group runs through its values in order and then at least one step past the last known one,
// to pin the fallback text: 8 for the add-block codes, 13 for block validation, 23 for transaction
// validation. The add-block and database groups give the fallback for 0 as well, since their known
// values start at 1. Conditions have a fallback text of their own, and value 4 falls under it
// although the table of equivalences further down has a code that matches it. A new enumerator
// shifts the end of its group.
const MessageCase MESSAGE_CASES[] = {
    {&addBlock(), 0, "Unknown error"},
    {&addBlock(), 1, "Block added to main chain"},
    {&addBlock(), 2, "Block added to alternative chain"},
    {&addBlock(), 3, "Chain switched"},
    {&addBlock(), 4, "Block already exists"},
    {&addBlock(), 5, "Block rejected as orphaned"},
    {&addBlock(), 6, "Deserialization error"},
    {&addBlock(), 7, "Block not stored: the node cannot write its chain"},
    {&addBlock(), 8, "Unknown error"},
    {&addBlock(), -1, "Unknown error"},

    {&blockValidation(), 0, "Block validated successfully"},
    {&blockValidation(), 1, "Wrong block version"},
    {&blockValidation(), 2, "Parent block size is too big"},
    {&blockValidation(), 3, "Parent block has wrong version"},
    {&blockValidation(), 4, "Timestamp is too far in future"},
    {&blockValidation(), 5, "Timestamp is too far in past"},
    {&blockValidation(), 6, "Cumulative block size is too big"},
    {&blockValidation(), 7, "Block difficulty overhead occurred"},
    {&blockValidation(), 8, "Block reward doesn't match expected reward"},
    {&blockValidation(), 9, "Checkpoint block hash mismatch"},
    {&blockValidation(), 10, "Proof of work is too weak"},
    {&blockValidation(), 11, "New block must have at least one transaction"},
    {&blockValidation(), 12, "Block's transaction is absent in transaction pool"},
    {&blockValidation(), 13, "Unknown error"},
    {&blockValidation(), -1, "Unknown error"},

    {&transactionValidation(), 0, "Transaction successfully validated"},
    {&transactionValidation(), 1, "Transaction has no inputs"},
    {&transactionValidation(), 2, "Transaction has input with unknown type"},
    {&transactionValidation(), 3, "Transaction's input uses empty output"},
    {&transactionValidation(), 4, "Transaction uses key image not in the valid domain"},
    {&transactionValidation(), 5, "Transaction has identical key images"},
    {&transactionValidation(), 6, "Transaction has identical output indexes"},
    {&transactionValidation(), 7, "Transaction is already present in the queue"},
    {&transactionValidation(), 8, "Transaction has input with invalid global index"},
    {&transactionValidation(), 9, "Transaction uses locked input"},
    {&transactionValidation(), 10, "Transaction has input with invalid signature"},
    {&transactionValidation(), 11, "Transaction has input with wrong signatures count"},
    {&transactionValidation(), 12, "Transaction's inputs sum overflow"},
    {&transactionValidation(), 13, "Wrong input count"},
    {&transactionValidation(), 14, "Wrong input type"},
    {&transactionValidation(), 15, "Base input has wrong block index"},
    {&transactionValidation(), 16, "Transaction has zero output amount"},
    {&transactionValidation(), 17, "Transaction has output with invalid key"},
    {&transactionValidation(), 18, "Transaction has output with invalid signatures count"},
    {&transactionValidation(), 19, "Transaction has unknown output type"},
    {&transactionValidation(), 20, "Transaction has outputs amount overflow"},
    {&transactionValidation(), 21, "Transaction wrong amount"},
    {&transactionValidation(), 22, "Transaction has wrong unlock time"},
    {&transactionValidation(), 23, "Unknown error"},

    {&core(), 0, "Core is not initialized"},
    {&core(), 1, "Blockchain storage is corrupted"},
    {&core(), 2, "Unknown error"},
    {&core(), -1, "Unknown error"},

    {&dataBase(), 0, "Unknown error"},
    {&dataBase(), 1, "Object was not initialized"},
    {&dataBase(), 2, "Object has been already initialized"},
    {&dataBase(), 3, "Internal error"},
    {&dataBase(), 4, "IO error"},
    {&dataBase(), 5, "Unknown error"},

    {&condition(), 0, "Block successfully added"},
    {&condition(), 1, "Block rejected"},
    {&condition(), 2, "Block validation failed"},
    {&condition(), 3, "Transaction validation failed"},
    {&condition(), 4, "Unknown error condition"},
    {&condition(), 5, "Unknown error condition"},
    {&condition(), -1, "Unknown error condition"},
};

class ErrorMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessageTest, MessageIsTheFixedText) {
  // message() returns a std::string, so this compares characters, not pointers.
  EXPECT_EQ(GetParam().text, GetParam().category->message(GetParam().value));
}

// No name function is given, so the tests are numbered by position in the table, and the text from
// PrintTo tells which case failed.
INSTANTIATE_TEST_SUITE_P(AllCategories, ErrorMessageTest, testing::ValuesIn(MESSAGE_CASES));

// name() returns a plain C string; EXPECT_STREQ compares its characters where EXPECT_EQ would
// compare addresses. The condition category is the one whose name does not end in Category.
TEST(ErrorCategoryTest, NamesAreFixedTexts) {
  EXPECT_STREQ("AddBlockErrorCategory", addBlock().name());
  EXPECT_STREQ("BlockValidationErrorCategory", blockValidation().name());
  EXPECT_STREQ("TransactionValidationErrorCategory", transactionValidation().name());
  EXPECT_STREQ("CoreErrorCategory", core().name());
  EXPECT_STREQ("DataBaseErrorCategory", dataBase().name());
  EXPECT_STREQ("AddBlockErrorCondition", condition().name());
}

// Assigning an enumerator to a std::error_code works only while its type is registered as an error
// code enumeration and has a matching make function. The addresses are compared because the
// standard library treats two category objects as different even if their names are equal.
TEST(ErrorCategoryTest, EnumerationsConvertToCodesOfTheirSingleton) {
  std::error_code added = AddBlockErrorCode::CHAIN_SWITCHED;
  EXPECT_EQ(3, added.value());
  EXPECT_EQ(&addBlock(), &added.category());
  EXPECT_EQ("Chain switched", added.message());

  std::error_code blockCode = BlockValidationError::PROOF_OF_WORK_TOO_WEAK;
  EXPECT_EQ(10, blockCode.value());
  EXPECT_EQ(&blockValidation(), &blockCode.category());

  std::error_code transactionCode = TransactionValidationError::WRONG_UNLOCK_TIME;
  EXPECT_EQ(22, transactionCode.value());
  EXPECT_EQ(&transactionValidation(), &transactionCode.category());

  std::error_code coreCode = CoreErrorCode::CORRUPTED_BLOCKCHAIN;
  EXPECT_EQ(&core(), &coreCode.category());

  std::error_code dataBaseCode = DataBaseErrorCode::IO_ERROR;
  EXPECT_EQ(4, dataBaseCode.value());
  EXPECT_EQ(&dataBase(), &dataBaseCode.category());

  // Conditions are registered separately from codes: this enumerator becomes a
  // std::error_condition. The explicit make function must give the same result as the implicit
  // conversion.
  std::error_condition rejected = AddBlockErrorCondition::BLOCK_REJECTED;
  EXPECT_EQ(makeAddBlockErrorCondition(AddBlockErrorCondition::BLOCK_REJECTED), rejected);
  EXPECT_EQ(&condition(), &rejected.category());
  EXPECT_EQ(1, rejected.value());
}

// Enumerators may share a name and even a value, as both VALIDATION_SUCCESS do with 0; the
// category still keeps the codes apart.
TEST(ErrorCategoryTest, OneEnumeratorNameInTwoCategoriesGivesDifferentCodes) {
  std::error_code block = BlockValidationError::VALIDATION_SUCCESS;
  std::error_code transaction = TransactionValidationError::VALIDATION_SUCCESS;
  EXPECT_NE(block, transaction);
  // A code is false in a condition whenever its value is 0, whichever category it belongs to.
  EXPECT_FALSE(block);
  EXPECT_EQ(std::error_code(CoreErrorCode::NOT_INITIALIZED), std::error_code(0, core()));
  // These two share only the name: the value is 0 in the core category and 1 in the database
  // category.
  EXPECT_NE(std::error_code(CoreErrorCode::NOT_INITIALIZED), std::error_code(DataBaseErrorCode::NOT_INITIALIZED));
}

TEST(ErrorCategoryTest, SystemErrorCarriesTheCodeText) {
  std::system_error error(CoreErrorCode::NOT_INITIALIZED);
  // The standard leaves the exact form of what() to the library and only promises that the message
  // is part of it, hence a search and not a comparison.
  EXPECT_NE(std::string::npos, std::string(error.what()).find("Core is not initialized"));
  EXPECT_EQ(std::error_code(CoreErrorCode::NOT_INITIALIZED), error.code());
}

struct EquivalenceCase {
  std::error_code code;
  // Bit n set: the code is equivalent to condition n; conditions 5 and up take nothing.
  unsigned conditions;
};

void PrintTo(const EquivalenceCase& equivalenceCase, std::ostream* out) {
  *out << equivalenceCase.code.category().name() << " " << equivalenceCase.code.value();
}

// The shift in each mask is the numeric value of the condition it stands for, from 0 up to 4, so
// the test can look up condition n as bit n. REJECTED, for instance, is 1 << 1 = 2 and answers for
// condition 1.
constexpr unsigned ADDED = 1u << 0;
constexpr unsigned REJECTED = 1u << 1;
constexpr unsigned BLOCK_INVALID = 1u << 2;
constexpr unsigned TRANSACTION_INVALID = 1u << 3;
constexpr unsigned NOT_DESERIALIZED = 1u << 4;

// Add-block codes are sorted one by one: ALREADY_EXISTS counts as added, while 0 and 7 match
// nothing although 7 has a text of its own. The validation categories match as a whole, shown by
// their success value 0 and by 99, which no enumerator in the message table has. Core and database
// codes match no condition.
const EquivalenceCase EQUIVALENCE_CASES[] = {
    {std::error_code(0, addBlock()), 0},
    {AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, ADDED},
    {AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN, ADDED},
    {AddBlockErrorCode::CHAIN_SWITCHED, ADDED},
    {AddBlockErrorCode::ALREADY_EXISTS, ADDED},
    {AddBlockErrorCode::REJECTED_AS_ORPHANED, REJECTED},
    {AddBlockErrorCode::DESERIALIZATION_ERROR, NOT_DESERIALIZED},
    {std::error_code(7, addBlock()), 0},
    {BlockValidationError::VALIDATION_SUCCESS, BLOCK_INVALID},
    {BlockValidationError::WRONG_VERSION, BLOCK_INVALID},
    {BlockValidationError::TRANSACTION_ABSENT_IN_POOL, BLOCK_INVALID},
    {std::error_code(99, blockValidation()), BLOCK_INVALID},
    {TransactionValidationError::VALIDATION_SUCCESS, TRANSACTION_INVALID},
    {TransactionValidationError::ALREADY_PRESENT_IN_QUEUE, TRANSACTION_INVALID},
    {TransactionValidationError::WRONG_UNLOCK_TIME, TRANSACTION_INVALID},
    {CoreErrorCode::NOT_INITIALIZED, 0},
    {CoreErrorCode::CORRUPTED_BLOCKCHAIN, 0},
    {DataBaseErrorCode::IO_ERROR, 0},
    // Same values as the add-block codes, in another category.
    {std::error_code(1, std::generic_category()), 0},
    {std::error_code(5, std::system_category()), 0},
    {std::error_code(6, dataBase()), 0},
};

class AddBlockConditionTest : public testing::TestWithParam<EquivalenceCase> {};

// Tries each code against conditions -1 to 6, one below the known range and two above it, so a
// code that matches too much fails as surely as one that matches too little.
TEST_P(AddBlockConditionTest, CodeMatchesExactlyItsConditions) {
  const EquivalenceCase& equivalenceCase = GetParam();
  for (int value = -1; value <= 6; ++value) {
    // The range test must come first: && stops there for -1, and a shift by a negative count would
    // be undefined. For a code listed with REJECTED, the result is true at value 1 alone.
    bool expected = value >= 0 && value <= 4 && (equivalenceCase.conditions & (1u << value)) != 0;
    std::error_condition condition(value, AddBlockErrorConditionCategory::instance());
    // The operator accepts a match from either side, the category of the code or that of the
    // condition.
    EXPECT_EQ(expected, equivalenceCase.code == condition) << "condition " << value;
    // Asks the condition category directly, which shows that the match comes from there and not
    // from the category of the code.
    EXPECT_EQ(expected, condition.category().equivalent(equivalenceCase.code, value)) << "condition " << value;
  }
}

INSTANTIATE_TEST_SUITE_P(AllCategories, AddBlockConditionTest, testing::ValuesIn(EQUIVALENCE_CASES));

// A plain test under the same suite name as the parameterized one. They do not collide, because
// the latter runs with the prefix AllCategories/.
TEST(AddBlockConditionTest, EnumeratorsCompareWithCodesDirectly) {
  std::error_code existing = AddBlockErrorCode::ALREADY_EXISTS;
  // The enumerator turns into a std::error_condition here, so callers can ask for the broad
  // outcome without naming the exact code: a block that already exists still counts as added.
  EXPECT_TRUE(existing == AddBlockErrorCondition::BLOCK_ADDED);
  EXPECT_FALSE(existing == AddBlockErrorCondition::BLOCK_REJECTED);
  std::error_code weak = BlockValidationError::PROOF_OF_WORK_TOO_WEAK;
  EXPECT_TRUE(weak == AddBlockErrorCondition::BLOCK_VALIDATION_FAILED);
  EXPECT_TRUE(weak != AddBlockErrorCondition::TRANSACTION_VALIDATION_FAILED);
}

} // namespace
