/*
 * Checks how a miner transaction is fitted to a block whose size includes that transaction. A new
 * size can change the reward, and with it the length of the encoded amount, so the transaction is
 * constructed again until both sizes agree, with zero bytes added to extra where it comes out
 * short. Each case scripts what the constructor returns, and the test compares the outcome, the
 * logged text and the padding. On success the last construction must have been made for exactly
 * the final block size.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "core/MinerTransactionFitting.h"
#include "support/RecordingLogger.h"

namespace Quorvane {
namespace {

// Also the mark by which the scripted constructor knows its first call, as a block with the miner
// transaction in it is always larger.
constexpr size_t TRANSACTIONS_SIZE = 1000;

Transaction minerTransaction(uint64_t amount, size_t extraLength) {
  Transaction transaction;
  transaction.version = 1;
  transaction.unlockTime = 10;
  transaction.inputs.assign(1, BaseInput{1});
  transaction.outputs.push_back(TransactionOutput{amount, KeyOutput{}});
  // Filled with ones so that the zero bytes of padding can be told apart from it.
  transaction.extra.assign(extraLength, 0x01);
  return transaction;
}

// The first construction sees only the other transactions' size; the later ones the
// block's size with the miner transaction in it.
struct Shape {
  uint64_t amount;
  size_t extraLength;
};

struct FittingCase {
  const char* name;
  Shape first;
  // Of a block size above TRANSACTIONS_SIZE.
  std::function<Shape(size_t blockSize)> later;
  bool fitted;
  // A part of the expected log text; empty when no line is asked for.
  const char* line;
  // Zero bytes expected behind the extra that the last construction made.
  size_t padding;
};

// Found by googletest through argument-dependent lookup, so a failure shows the name of the case.
void PrintTo(const FittingCase& fitting, std::ostream* out) {
  *out << fitting.name;
}

class MinerTransactionFitting : public testing::TestWithParam<FittingCase> {};

TEST_P(MinerTransactionFitting, sizeMatchesTheBlockItWasMadeFor) {
  const FittingCase& fitting = GetParam();
  Tests::RecordingLogger logger;
  Logging::LogChannel channel(logger, "Core");
  size_t lastBlockSize = 0;
  size_t lastExtraLength = 0;
  MinerTransactionConstructor construct = [&](size_t blockSize, Transaction& transaction) {
    if (blockSize <= TRANSACTIONS_SIZE) {
      transaction = minerTransaction(fitting.first.amount, fitting.first.extraLength);
      return true;
    }
    const Shape shape = fitting.later(blockSize);
    // An amount of 0 is the script's sign for a construction that fails.
    if (shape.amount == 0) {
      return false;
    }
    transaction = minerTransaction(shape.amount, shape.extraLength);
    // Recorded only for constructions that succeed, so after the fitting they describe the one the
    // result was built from.
    lastBlockSize = blockSize;
    lastExtraLength = shape.extraLength;
    return true;
  };

  Transaction transaction;
  // The fitting starts from a transaction already made without knowledge of its own size, so the
  // test does that step itself.
  ASSERT_TRUE(construct(TRANSACTIONS_SIZE, transaction));
  size_t cumulativeSize = 0;
  EXPECT_EQ(fitting.fitted, fitMinerTransaction(TRANSACTIONS_SIZE, construct, transaction, cumulativeSize, channel));
  bool lineFound = false;
  for (const Tests::LoggedMessage& message : logger.messages) {
    lineFound = lineFound || message.body.find(fitting.line) != std::string::npos;
  }
  // An empty line passes even when nothing was logged.
  EXPECT_TRUE(*fitting.line == '\0' || lineFound) << fitting.line;
  if (!fitting.fitted) {
    return;
  }

  EXPECT_EQ(cumulativeSize, TRANSACTIONS_SIZE + getObjectBinarySize(transaction));
  // The reward was computed for exactly this block size.
  EXPECT_EQ(lastBlockSize, cumulativeSize);
  ASSERT_EQ(lastExtraLength + fitting.padding, transaction.extra.size());
  for (size_t i = lastExtraLength; i < transaction.extra.size(); ++i) {
    EXPECT_EQ(0, transaction.extra[i]);
  }
}

// Amounts 1 and 100 take one varint byte, 200 two, 2^27 four; an extra of 127 bytes has a
// one-byte length, one of 128 a two-byte length.
INSTANTIATE_TEST_SUITE_P(Core, MinerTransactionFitting,
                         testing::Values(FittingCase{"sameSize",
                                                     {100, 40},
                                                     [](size_t) {
                                                       return Shape{100, 40};
                                                     },
                                                     true,
                                                     "",
                                                     0},
                                         FittingCase{"growsOnce",
                                                     {100, 40},
                                                     [](size_t blockSize) {
                                                       // The amount grows from one byte to four, so the
                                                       // block is too small by 3 bytes; the next
                                                       // construction, for the larger size, keeps its
                                                       // length and agrees.
                                                       return Shape{blockSize > 1060 ? 1u << 27 : 200u, 40};
                                                     },
                                                     true,
                                                     "",
                                                     0},
                                         FittingCase{"shrinksAndPads",
                                                     {1u << 27, 40},
                                                     [](size_t) {
                                                       // The amount shrinks from four bytes to one, and 3
                                                       // bytes of padding make up for it. An extra of 43
                                                       // bytes still has a one-byte length.
                                                       return Shape{100, 40};
                                                     },
                                                     true,
                                                     "",
                                                     3},
                                         FittingCase{"paddingCrossesTheLengthStep",
                                                     {1u << 27, 126},
                                                     [](size_t) {
                                                       // 3 bytes are missing, but 129 bytes of extra would
                                                       // need a second length byte and come out one too
                                                       // long. Two bytes of padding and that length byte
                                                       // make exactly 3.
                                                       return Shape{100, 126};
                                                     },
                                                     true,
                                                     "Setting extra for block: 128, try_count=0",
                                                     2},
                                         FittingCase{"oneByteShortOfTheLengthStep",
                                                     {200, 127},
                                                     [](size_t) {
                                                       // One byte is missing: no padding leaves it short,
                                                       // and one byte of padding adds two, as the length
                                                       // grows as well. Only for a block one byte larger,
                                                       // where 2 are missing, does one byte of padding fit.
                                                       return Shape{100, 127};
                                                     },
                                                     true,
                                                     "Miner tx creation have no luck with delta_extra size = 1 and 0",
                                                     1},
                                         FittingCase{"paddingTwoBytesLonger",
                                                     {100, 20000},
                                                     [](size_t) {
                                                       // The length of the extra drops from three bytes to
                                                       // one, so 19902 bytes are missing. Adding them all
                                                       // makes 20002 bytes with a three-byte length again,
                                                       // 2 too many, and taking one off is not enough.
                                                       return Shape{100, 100};
                                                     },
                                                     false,
                                                     "unexpected case: cumulative_size=",
                                                     0},
                                         FittingCase{"neverAgrees",
                                                     {100, 40},
                                                     [](size_t blockSize) {
                                                       // The extra alone is one byte longer than the room
                                                       // left for the whole transaction, so every
                                                       // construction outgrows the block it was made for.
                                                       return Shape{100, blockSize - TRANSACTIONS_SIZE + 1};
                                                     },
                                                     false,
                                                     "Failed to create_block_template with 10 tries",
                                                     0},
                                         FittingCase{"constructionFails",
                                                     {100, 40},
                                                     [](size_t) {
                                                       return Shape{0, 0};
                                                     },
                                                     false,
                                                     "Failed to construct miner tx, second chance",
                                                     0}),
                         [](const testing::TestParamInfo<FittingCase>& info) { return info.param.name; });

} // namespace
} // namespace Quorvane
