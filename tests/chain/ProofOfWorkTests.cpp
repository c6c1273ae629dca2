/*
 * Checks that proof of work is judged by the long hash and that merge-mined blocks must also be
 * committed to by their parent. Tests build a block, commit it in the parent's tag if needed, pick
 * a telling nonce, and only then wrap it in a CachedBlock for the coin parameters to check.
 * Difficulties are derived from the long hash itself, so no hash values are hard-coded. Refusals
 * use difficulty 1, which any hash meets, so the cause must lie elsewhere, and the recording
 * logger shows which message, if any, came with it.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChainTestRecords.h"
#include "chain/CachedBlock.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/ObjectHashes.h"
#include "crypto/SlowHash.h"
#include "crypto/TreeHash.h"
#include "support/RecordingLogger.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();

uint64_t topWord(const Crypto::Hash& hash) {
  uint64_t word = 0;
  // Byte 31 is the most significant, so the loop runs downwards and shifts it to the top.
  for (int i = 31; i >= 24; --i) {
    word = (word << 8) | hash.data[i];
  }
  return word;
}

// The largest difficulty that the hash meets for certain, and the smallest that it misses for
// certain, judged by its top 64-bit word alone.
uint64_t surelyMet(const Crypto::Hash& hash) {
  // The hash is below (top + 1) * 2^192, so a difficulty d with d * (top + 1) < 2^64 keeps the
  // product under 2^256. With top 3 this gives 2^62 - 1. A top of MAX64 would wrap top + 1 to 0
  // and divide by zero, hence the separate answer 1.
  return topWord(hash) == MAX64 ? 1 : MAX64 / (topWord(hash) + 1);
}

uint64_t surelyMissed(const Crypto::Hash& hash) {
  uint64_t top = topWord(hash);
  // The hash is at least top * 2^192, so the product overflows once difficulty * top reaches 2^64.
  // With top 3 the result is 0x5555555555555556, and three times that is 2^64 + 2. A top of 0
  // would divide by zero, and a top of 1 would wrap the sum to 0.
  return top <= 1 ? MAX64 : MAX64 / top + 1;
}

class CoinProofOfWork : public ::testing::Test {
protected:
  static Crypto::SlowHashContext& context() {
    // One context, built on first use, serves all tests of the fixture.
    static Crypto::SlowHashContext shared;
    return shared;
  }

  // Commits the block in its parent's merge-mining tag, over a branch of the given length and
  // with the path a network's genesis hash gives.
  static void commit(BlockTemplate& block, size_t depth, const Crypto::Hash* path) {
    MergeMiningParentBlock& parent = block.parentBlock;
    parent.blockchainBranch.clear();
    for (size_t i = 0; i < depth; ++i) {
      parent.blockchainBranch.push_back(filled<Crypto::Hash>(static_cast<uint8_t>(0x80 + i)));
    }

    // The root is computed from the block's auxiliary hash up through the branch, so the tag
    // matches only for this branch, depth and path. Later changes to anything the auxiliary hash
    // covers would break the commitment.
    Crypto::Hash root;
    Crypto::treeHashFromBranch(parent.blockchainBranch.data(), depth, CachedBlock(block).getAuxBlockHash(), path, root);
    parent.baseTransaction.extra.clear();
    appendMergeMiningTagToExtra(parent.baseTransaction.extra, TransactionExtraMergeMiningTag{depth, root});
  }

  // Picks a nonce under which difficulty 2 is met by exactly one of the long hash and the block
  // hash, so that a check over the wrong hash gives the other answer. Returns that difficulty's
  // answer for the long hash.
  static bool discriminate(BlockTemplate& block) {
    // Difficulty 2 is met by hashes below 2^255, about half of them, so the two hashes disagree at
    // roughly every second nonce. The block keeps the nonce that was found. A new CachedBlock each
    // time ensures that neither hash comes from an earlier nonce.
    for (block.nonce = 0; block.nonce < 64; ++block.nonce) {
      CachedBlock cached(block);
      bool longHashMeets = checkHash(cached.getBlockLongHash(context()), 2);
      if (longHashMeets != checkHash(cached.getBlockHash(), 2)) {
        return longHashMeets;
      }
    }

    ADD_FAILURE() << "no nonce tells the long hash from the block hash";
    return false;
  }

  void expectOneMessage(Logging::LogLevel level, const char* color, const std::string& text) const {
    // The assertion leaves this helper before messages[0] could be read from an empty list.
    ASSERT_EQ(1u, logger.messages.size());
    EXPECT_EQ("currency", logger.messages[0].category);
    EXPECT_EQ(level, logger.messages[0].level);
    EXPECT_EQ(std::string(color) + text + "\n", logger.messages[0].body);
  }

  // The logger has to be declared before the two networks, since members are built in this order
  // and both builders take it.
  Tests::RecordingLogger logger;
  CoinParameters mainnet = CoinParametersBuilder(logger).build();
  CoinParameters testnet = CoinParametersBuilder(logger).testnet(true).build();

  // Drops whatever was logged while the networks were being built, so the tests count only their
  // own messages.
  void SetUp() override { logger.messages.clear(); }
};

TEST_F(CoinProofOfWork, version1MeetsTheDifficultyByItsLongHash) {
  BlockTemplate block = blockVersion1();
  bool meetsTwo = discriminate(block);
  CachedBlock cached(block);
  const Crypto::Hash& longHash = cached.getBlockLongHash(context());
  // With a top word of 0 both bounds are MAX64, and the test stops here because no miss could be
  // shown.
  ASSERT_LT(surelyMet(longHash), surelyMissed(longHash));

  EXPECT_TRUE(mainnet.checkProofOfWork(context(), cached, 1));
  EXPECT_TRUE(mainnet.checkProofOfWork(context(), cached, surelyMet(longHash)));
  EXPECT_FALSE(mainnet.checkProofOfWork(context(), cached, surelyMissed(longHash)));
  EXPECT_EQ(meetsTwo, mainnet.checkProofOfWork(context(), cached, 2));
  // A version-1 block has no parent to prove anything through.
  EXPECT_FALSE(mainnet.checkMergeMiningProofOfWork(context(), cached, 1));
  EXPECT_TRUE(logger.messages.empty());
}

struct CommitCase {
  uint8_t majorVersion;
  size_t depth;
};

// The cast to int prints the version as a number; a uint8_t would come out as a character.
void PrintTo(const CommitCase& c, std::ostream* out) {
  *out << "version " << int(c.majorVersion) << ", depth " << c.depth;
}

// The fixture already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CommittedBlock : public CoinProofOfWork, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommittedBlock, meetsTheDifficultyByItsParent) {
  BlockTemplate block = mergeMinedBlock(GetParam().majorVersion);
  // The commitment is made once, before the nonce search, and must still hold for the nonce chosen
  // there.
  commit(block, GetParam().depth, &mainnet.genesisBlockHash());
  // The nonce travels in the parent, outside the committed hash.
  bool meetsTwo = discriminate(block);
  CachedBlock cached(block);
  const Crypto::Hash& longHash = cached.getBlockLongHash(context());
  ASSERT_LT(surelyMet(longHash), surelyMissed(longHash));

  EXPECT_TRUE(mainnet.checkProofOfWork(context(), cached, surelyMet(longHash)));
  EXPECT_TRUE(mainnet.checkMergeMiningProofOfWork(context(), cached, surelyMet(longHash)));
  EXPECT_FALSE(mainnet.checkProofOfWork(context(), cached, surelyMissed(longHash)));
  EXPECT_EQ(meetsTwo, mainnet.checkMergeMiningProofOfWork(context(), cached, 2));
  EXPECT_TRUE(logger.messages.empty());
}

// Depth 0 has no branch hashes at all, and 256 is the longest branch accepted; 257 is refused in a
// test below.
INSTANTIATE_TEST_SUITE_P(Versions, CommittedBlock,
                         ::testing::Values(CommitCase{2, 0}, CommitCase{3, 3}, CommitCase{4, 8}, CommitCase{5, 1},
                                           CommitCase{2, 256}));

TEST_F(CoinProofOfWork, branchPathIsTheNetworksGenesisHash) {
  // Eight levels take their sides from the first byte of the genesis hash, which differs
  // between the networks and is not zero.
  ASSERT_NE(mainnet.genesisBlockHash().data[0], testnet.genesisBlockHash().data[0]);
  ASSERT_NE(0, mainnet.genesisBlockHash().data[0]);

  BlockTemplate forTestnet = mergeMinedBlock(2);
  commit(forTestnet, 8, &testnet.genesisBlockHash());
  EXPECT_TRUE(testnet.checkMergeMiningProofOfWork(context(), CachedBlock(forTestnet), 1));

  BlockTemplate withoutPath = mergeMinedBlock(2);
  commit(withoutPath, 8, nullptr);
  for (const BlockTemplate* block : {&forTestnet, &withoutPath}) {
    // expectOneMessage wants exactly one message, so the one from the previous block has to go
    // first.
    logger.messages.clear();
    EXPECT_FALSE(mainnet.checkMergeMiningProofOfWork(context(), CachedBlock(*block), 1));
    expectOneMessage(Logging::ERROR, Logging::BRIGHT_YELLOW, "Aux block hash wasn't found in merkle tree");
  }
}

TEST_F(CoinProofOfWork, uncommittedBlockIsRefused) {
  // The block is used as built, without commit, so its tag does not match its branch.
  BlockTemplate block = mergeMinedBlock(3, 2);
  EXPECT_FALSE(mainnet.checkProofOfWork(context(), CachedBlock(block), 1));
  expectOneMessage(Logging::ERROR, Logging::BRIGHT_YELLOW, "Aux block hash wasn't found in merkle tree");
}

TEST_F(CoinProofOfWork, parentWithoutTagIsRefused) {
  BlockTemplate block = mergeMinedBlock(2);
  block.parentBlock.baseTransaction.extra.clear();
  EXPECT_FALSE(mainnet.checkProofOfWork(context(), CachedBlock(block), 1));
  expectOneMessage(Logging::ERROR, Logging::DEFAULT,
                   "merge mining tag wasn't found in extra of the parent block miner transaction");
}

TEST_F(CoinProofOfWork, branchOver256HashesIsRefusedSilently) {
  BlockTemplate block = mergeMinedBlock(2, 257);
  EXPECT_FALSE(mainnet.checkMergeMiningProofOfWork(context(), CachedBlock(block), 1));
  EXPECT_TRUE(logger.messages.empty());
}

TEST_F(CoinProofOfWork, unknownVersionsAreLoggedAndRefused) {
  const struct {
    uint8_t majorVersion;
    uint8_t minorVersion;
    const char* text;
  } cases[] = {
      {0, 0, "Unknown block major version: 0.0"},
      {6, 3, "Unknown block major version: 6.3"},
      {255, 7, "Unknown block major version: 255.7"},
  };

  for (const auto& c : cases) {
    BlockTemplate block = mergeMinedBlock(2);
    // The version is overwritten after building, so the block still carries the contents of a
    // version 2 block.
    block.majorVersion = c.majorVersion;
    block.minorVersion = c.minorVersion;
    logger.messages.clear();
    EXPECT_FALSE(mainnet.checkProofOfWork(context(), CachedBlock(block), 1));
    expectOneMessage(Logging::ERROR, Logging::BRIGHT_RED, c.text);
  }
}

} // namespace
