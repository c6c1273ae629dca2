/*
 * Checks the two wallet queries, queryBlocks and queryBlocksLite, against indexes worked out by
 * hand. Blocks are laid out with evenly spaced timestamps, and only then is the core started on
 * them. The first known hash on the main chain sets the start of an answer and the timestamp sets
 * its full offset: entries before that offset carry a hash alone, those from it on carry contents.
 * One suite compares the entries of a short chain with getBlocks(), another counts the entries of
 * a long chain, and each suite builds its chain once and shares it between its cases.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/QueryTestCore.h"
#include "crypto/Hash.h"

namespace Quorvane {
namespace {

using namespace Testing;

constexpr uint64_t SPACING = 100;

// The wallet block queries over a chain whose blocks carry ascending timestamps, each
// block but the genesis one holding two transactions.
class BlockQueries {
public:
  explicit BlockQueries(uint32_t topIndex) {
    const uint64_t genesisTimestamp = test.parameters.genesisBlock().timestamp;
    for (uint32_t index = 1; index <= topIndex; ++index) {
      TestBlockPlan plan;
      plan.timestamp = genesisTimestamp + SPACING * index;
      // Blocks past index 12 hold no transactions, whatever the length of the chain. Key image ids
      // 2i and 2i+1 do not repeat between blocks, as block 1 takes 2 and 3 and block 12 takes 24
      // and 25.
      if (index <= 12) {
        plan.transactions = {testTransaction({2 * index}, {10}), testTransaction({2 * index + 1}, {20})};
      }
      test.push(plan);
    }
    test.start();
  }

  Crypto::Hash hashAt(uint32_t index) const { return test.laidOutHash(index); }

  uint64_t timestampAt(uint32_t index) const { return test.parameters.genesisBlock().timestamp + SPACING * index; }

  QueryTestCore test;
};

struct QueryCase {
  const char* name;
  std::vector<int> known; // block indexes; -1 an unknown hash
  // A block's timestamp plus the offset; -1 for timestamp 0.
  int timestampIndex;
  uint64_t timestampOffset;
  uint32_t start;
  uint32_t fullOffset;
  // Entries with contents, on top of the hash-only ones: the expected size is fullOffset - start +
  // fullEntries, so 4 - 0 + 6 = 10 for fullOffsetInside.
  size_t fullEntries;
  size_t liteEntries;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. It must stay in
// the namespace of QueryCase, or the printed value falls back to raw bytes.
void PrintTo(const QueryCase& query, std::ostream* out) {
  *out << query.name;
}

class BlockQueryCases : public testing::TestWithParam<QueryCase> {
protected:
  static void SetUpTestSuite() { chain = std::make_unique<BlockQueries>(10); }

  static void TearDownTestSuite() { chain.reset(); }

  std::vector<Crypto::Hash> known() const { return chain->test.laidOutHashes(GetParam().known); }

  uint64_t timestamp() const {
    return GetParam().timestampIndex < 0
               ? 0
               : chain->timestampAt(static_cast<uint32_t>(GetParam().timestampIndex)) + GetParam().timestampOffset;
  }

  static std::unique_ptr<BlockQueries> chain;
};

std::unique_ptr<BlockQueries> BlockQueryCases::chain;

// The top block at index 10 is left out of the full answer: with a full offset of 4 the contents
// cover 4 to 9. When the offset is the top itself, the answer holds hashes alone, and for a known
// top it is empty.
TEST_P(BlockQueryCases, fullEntriesStopBeforeTheTop) {
  const QueryCase& query = GetParam();
  uint32_t start = 0;
  uint32_t current = 0;
  uint32_t fullOffset = 0;
  std::vector<BlockFullInfo> entries;
  ASSERT_TRUE(chain->test.core->queryBlocks(known(), timestamp(), start, current, fullOffset, entries));
  EXPECT_EQ(10u, current);
  EXPECT_EQ(query.start, start);
  EXPECT_EQ(query.fullOffset, fullOffset);
  ASSERT_EQ(query.fullOffset - query.start + query.fullEntries, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t index = static_cast<uint32_t>(query.start + i);
    EXPECT_EQ(chain->hashAt(index), entries[i].block_id);
    if (index < fullOffset) {
      EXPECT_TRUE(entries[i].block.empty());
      EXPECT_TRUE(entries[i].txs.empty());
      continue;
    }

    const RawBlock raw = chain->test.core->getBlocks(index, 1).at(0);
    EXPECT_EQ(raw.block, entries[i].block);
    EXPECT_EQ(raw.transactions, entries[i].txs);
  }
}

// Unlike the full answer, this one includes the top block, so an offset of 4 gives seven entries
// with contents, 4 to 10.
TEST_P(BlockQueryCases, liteEntriesReachTheTop) {
  const QueryCase& query = GetParam();
  uint32_t start = 0;
  uint32_t current = 0;
  uint32_t fullOffset = 0;
  std::vector<BlockShortInfo> entries;
  ASSERT_TRUE(chain->test.core->queryBlocksLite(known(), timestamp(), start, current, fullOffset, entries));
  EXPECT_EQ(10u, current);
  EXPECT_EQ(query.start, start);
  EXPECT_EQ(query.fullOffset, fullOffset);
  ASSERT_EQ(query.fullOffset - query.start + query.liteEntries, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t index = static_cast<uint32_t>(query.start + i);
    EXPECT_EQ(chain->hashAt(index), entries[i].blockId);
    if (index < fullOffset) {
      EXPECT_TRUE(entries[i].block.empty());
      EXPECT_TRUE(entries[i].txPrefixes.empty());
      continue;
    }

    const RawBlock raw = chain->test.core->getBlocks(index, 1).at(0);
    EXPECT_EQ(raw.block, entries[i].block);
    ASSERT_EQ(raw.transactions.size(), entries[i].txPrefixes.size());
    for (size_t t = 0; t < raw.transactions.size(); ++t) {
      const BinaryArray& blob = raw.transactions[t];
      EXPECT_EQ(Crypto::fastHash(blob.data(), blob.size()), entries[i].txPrefixes[t].txHash);
      const Transaction transaction = parseBinaryArray<Transaction>(blob);
      // The cast picks the prefix part, so the signatures are left out of the comparison, while
      // the hash above covers the whole blob.
      EXPECT_EQ(makeBinaryArray(static_cast<const TransactionPrefix&>(transaction)),
                makeBinaryArray(entries[i].txPrefixes[t].txPrefix));
    }
  }
}

// In timestampBetweenBlocks the time is one past block 4, so contents begin at block 5. In
// firstKnownWins the unknown hash is skipped and 3 is taken before 8; block 1's time lies below
// that start, so the offset stays at 3.
INSTANTIATE_TEST_SUITE_P(Core, BlockQueryCases,
                         testing::Values(QueryCase{"fullOffsetAtTop", {0}, 10, 0, 0, 10, 0, 1},
                                         QueryCase{"fullOffsetInside", {0}, 4, 0, 0, 4, 6, 7},
                                         QueryCase{"timestampBetweenBlocks", {0}, 4, 1, 0, 5, 5, 6},
                                         QueryCase{"firstKnownWins", {-1, 3, 8}, 1, 0, 3, 3, 7, 8},
                                         QueryCase{"noTimeFromAKnownBlock", {6}, -1, 0, 6, 6, 4, 5},
                                         QueryCase{"timestampBeforeTheKnownBlock", {5}, 2, 0, 5, 5, 5, 6},
                                         QueryCase{"knownTop", {10}, -1, 0, 10, 10, 0, 1}),
                         [](const testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

TEST(BlockQueries, timestampBeyondTheTopFailsSilentlyOrWithALine) {
  BlockQueries chain(4);
  uint32_t start = 0;
  uint32_t current = 0;
  uint32_t fullOffset = 0;
  std::vector<BlockFullInfo> full;
  std::vector<BlockShortInfo> lite;
  // One past the top block's timestamp, so no block is at or after it.
  const uint64_t late = chain.timestampAt(4) + 1;
  chain.test.logger.messages.clear();
  EXPECT_FALSE(chain.test.core->queryBlocks({chain.hashAt(0)}, late, start, current, fullOffset, full));
  // The full query has to run first: the lite one logs the error whose absence is checked here.
  EXPECT_FALSE(chain.test.logged(Logging::ERROR, "Failed to query blocks"));
  EXPECT_FALSE(chain.test.core->queryBlocksLite({chain.hashAt(0)}, late, start, current, fullOffset, lite));
  EXPECT_TRUE(chain.test.logged(Logging::ERROR, "Failed to query blocks: no blocks for this timestamp, too large"));
  EXPECT_TRUE(full.empty());
  EXPECT_TRUE(lite.empty());
}

TEST(BlockQueries, noKnownHashOnTheMainChainFails) {
  BlockQueries chain(3);
  uint32_t start = 0;
  uint32_t current = 0;
  uint32_t fullOffset = 0;
  std::vector<BlockFullInfo> full;
  std::vector<BlockShortInfo> lite;
  EXPECT_FALSE(chain.test.core->queryBlocks({testPaymentId(1)}, 0, start, current, fullOffset, full));
  EXPECT_FALSE(chain.test.core->queryBlocksLite({}, 0, start, current, fullOffset, lite));
  EXPECT_TRUE(chain.test.logged(Logging::ERROR, "Failed to query blocks: Genesis block hash was not found."));
}

struct CapCase {
  const char* name;
  int known;
  int timestampIndex; // -1 for timestamp 0
  size_t hashEntries;
  size_t fullEntries;
  size_t liteEntries;
};

void PrintTo(const CapCase& cap, std::ostream* out) {
  *out << cap.name;
}

class BlockQueryCaps : public testing::TestWithParam<CapCase> {
protected:
  // Long enough for 10000 hash entries and 100 entries with contents, indexes 0 to 10099, so that
  // there the caps end the answer and not the top.
  static constexpr uint32_t TOP = 10105;

  static void SetUpTestSuite() { chain = std::make_unique<BlockQueries>(TOP); }

  static void TearDownTestSuite() { chain.reset(); }

  static std::unique_ptr<BlockQueries> chain;
};

std::unique_ptr<BlockQueries> BlockQueryCaps::chain;

TEST_P(BlockQueryCaps, entriesAreCapped) {
  const CapCase& cap = GetParam();
  const std::vector<Crypto::Hash> known = {chain->hashAt(static_cast<uint32_t>(cap.known))};
  const uint64_t timestamp = cap.timestampIndex < 0 ? 0 : chain->timestampAt(static_cast<uint32_t>(cap.timestampIndex));
  uint32_t start = 0;
  uint32_t current = 0;
  uint32_t fullOffset = 0;
  std::vector<BlockFullInfo> full;
  ASSERT_TRUE(chain->test.core->queryBlocks(known, timestamp, start, current, fullOffset, full));
  EXPECT_EQ(cap.hashEntries + cap.fullEntries, full.size());
  std::vector<BlockShortInfo> lite;
  ASSERT_TRUE(chain->test.core->queryBlocksLite(known, timestamp, start, current, fullOffset, lite));
  ASSERT_EQ(cap.hashEntries + cap.liteEntries, lite.size());
  if (cap.hashEntries > 0) {
    EXPECT_TRUE(lite[cap.hashEntries - 1].block.empty());
  }
  if (cap.liteEntries > 0) {
    EXPECT_FALSE(lite[cap.hashEntries].block.empty());
  }
  // The entries run without a gap from the start, so the last one's index is start plus size less
  // one. Each case must yield a lite entry, since back() needs a non-empty vector.
  EXPECT_EQ(chain->hashAt(start + static_cast<uint32_t>(lite.size()) - 1), lite.back().blockId);
}

// With the offset at 10050 the hash entries stop at 10000 and no contents follow. From 10010 the
// full answer covers 10010 to 10104, 95 entries, and the lite one adds the top for 96.
INSTANTIATE_TEST_SUITE_P(Core, BlockQueryCaps,
                         testing::Values(CapCase{"moreThanTenThousandHashes", 0, 10050, 10000, 0, 0},
                                         CapCase{"exactlyTenThousandHashes", 0, 10000, 10000, 100, 100},
                                         CapCase{"hundredFullEntries", 0, 200, 200, 100, 100},
                                         CapCase{"nearTheTop", 10000, -1, 0, 100, 100},
                                         CapCase{"lastFewBlocks", 10010, -1, 0, 95, 96}),
                         [](const testing::TestParamInfo<CapCase>& info) { return info.param.name; });

} // namespace
} // namespace Quorvane
