// A disk that can no longer hold the chain: the floor of free space, checked before a block
// is stored, and a write of the block files that fails in spite of it. Either way the core
// stores nothing more, says why at ERROR and asks its owner to stop, once.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AddBlockErrorCategory.h"
#include "core/AddBlockErrorConditionCategory.h"
#include "core/CoreHarness.h"
#include "core/DiskSpaceFloor.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using error::AddBlockErrorCode;

struct FloorCase {
  const char* name;
  uint64_t available;
  bool queryFails;
  bool full;
};

class DiskSpaceFloorTest : public testing::TestWithParam<FloorCase> {};

TEST_P(DiskSpaceFloorTest, IsFullOnlyBelowTheFloor) {
  const FloorCase& c = GetParam();
  DiskSpaceFloor floor({"/chain"}, 1000, [&c](const std::string&, std::error_code& error) {
    if (c.queryFails) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return c.available;
  });
  const std::string shortage = floor.shortage();
  if (c.full) {
    EXPECT_EQ("Disk full: /chain has " + std::to_string(c.available) +
                  " bytes free, less than the 1000 bytes the node keeps free",
              shortage);
  } else {
    EXPECT_EQ("", shortage);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskSpaceFloorTest,
                         testing::Values(FloorCase{"Empty", 0, false, true}, FloorCase{"OneBelow", 999, false, true},
                                         FloorCase{"AtTheFloor", 1000, false, false},
                                         FloorCase{"Above", 1u << 30, false, false},
                                         // Unknown space is left to the write, which is checked on its own.
                                         FloorCase{"Unreadable", 0, true, false}),
                         [](const testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

TEST(DiskSpaceFloorFolders, TheFirstFullFolderIsNamed) {
  DiskSpaceFloor floor({"/chain", "/chain/DB"}, 10,
                       [](const std::string& path, std::error_code&) { return path == "/chain" ? 20u : 5u; });
  EXPECT_EQ("Disk full: /chain/DB has 5 bytes free, less than the 10 bytes the node keeps free", floor.shortage());
}

class StorageFailureTest : public testing::Test {
protected:
  StorageFailureTest() : harness(upgradesOff, std::nullopt) { harness.startAboveTrustedBlocks(2); }

  // Watches with a floor whose free space the test sets; every failure is recorded.
  void watch(uint64_t floorBytes) {
    harness.core->watchStorage(DiskSpaceFloor({"/chain"}, floorBytes,
                                              [this](const std::string&, std::error_code&) {
                                                ++spaceQueries;
                                                return available;
                                              }),
                               [this](const std::string& reason) { failures.push_back(reason); });
  }

  void expectNothingStoredFrom(uint32_t topIndex) {
    EXPECT_EQ(topIndex, harness.core->getTopBlockIndex());
    EXPECT_EQ(topIndex + 1, harness.storage->getBlockCount());
  }

  CoreHarness harness;
  uint64_t available = 1u << 20;
  int spaceQueries = 0;
  std::vector<std::string> failures;
};

TEST_F(StorageFailureTest, ABlockIsStoredWhileTheDiskHoldsTheFloor) {
  watch(1000);
  EXPECT_EQ(make_error_code(AddBlockErrorCode::ADDED_TO_MAIN_CHAIN), harness.offer(harness.chain).result);
  EXPECT_EQ(1, spaceQueries);
  EXPECT_TRUE(failures.empty());
}

TEST_F(StorageFailureTest, BelowTheFloorNothingIsStoredAndTheOwnerIsAskedToStopOnce) {
  watch(1000);
  available = 999;
  const uint32_t top = harness.core->getTopBlockIndex();
  const std::error_code result = harness.offer(harness.chain).result;
  EXPECT_EQ(make_error_code(AddBlockErrorCode::NOT_STORED), result);
  // Not the sender's fault: no condition that drops a peer.
  EXPECT_NE(error::AddBlockErrorCondition::BLOCK_VALIDATION_FAILED, result);
  EXPECT_NE(error::AddBlockErrorCondition::DESERIALIZATION_FAILED, result);
  EXPECT_NE(error::AddBlockErrorCondition::BLOCK_REJECTED, result);
  expectNothingStoredFrom(top);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("Disk full: /chain has 999 bytes free, less than the 1000 bytes the node keeps free", failures[0]);
  EXPECT_TRUE(harness.logger.has(Logging::ERROR, failures[0] + "; the node stores no more blocks and stops"));

  // Space back or not, the core stays stopped: nothing is tried again, not even the question.
  available = 1u << 30;
  EXPECT_EQ(make_error_code(AddBlockErrorCode::NOT_STORED), harness.offer(harness.chain).result);
  expectNothingStoredFrom(top);
  EXPECT_EQ(1, spaceQueries);
  EXPECT_EQ(1u, failures.size());
  EXPECT_TRUE(harness.core->hasStorageFailed());
}

TEST_F(StorageFailureTest, AFailedWriteOfTheBlockFilesStopsAsTheFloorDoes) {
  watch(0);
  const std::string refusal = "SwappedVector::push_back: cannot write /chain/blocks.bin: No space left on device";
  harness.storage->refuseWrites(refusal);
  const uint32_t top = harness.core->getTopBlockIndex();
  EXPECT_EQ(make_error_code(AddBlockErrorCode::NOT_STORED), harness.offer(harness.chain).result);
  expectNothingStoredFrom(top);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("The chain could not be written: " + refusal, failures[0]);
  EXPECT_TRUE(harness.logger.has(Logging::ERROR, refusal + "; the node stores no more blocks and stops"));
  EXPECT_EQ(make_error_code(AddBlockErrorCode::NOT_STORED), harness.offer(harness.chain).result);
  EXPECT_EQ(1u, failures.size());
}

// A block of a competing branch is stored as well (a switch rewrites the block files), so the
// floor holds it back too.
TEST_F(StorageFailureTest, ABranchBlockIsHeldBackBelowTheFloor) {
  // Above the trusted blocks, where a branch may grow.
  harness.grow();
  harness.grow();
  TestChain branch = harness.chain.forkAt(harness.chain.topIndex() - 1);
  watch(1000);
  available = 0;
  EXPECT_EQ(make_error_code(AddBlockErrorCode::NOT_STORED), harness.offer(branch).result);
  EXPECT_EQ(0u, harness.core->getAlternativeBlockCount());
  EXPECT_EQ(1u, failures.size());
}

// A switch that the block files refuse halfway: the core stops as for any failed write, says the
// block was not stored, and can still be saved by the stop that follows.
TEST_F(StorageFailureTest, ASwitchTheBlockFilesRefuseStopsTheCore) {
  harness.grow();
  harness.grow();
  TestChain branch = harness.chain.forkAt(harness.chain.topIndex() - 1);
  watch(0);
  ASSERT_EQ(make_error_code(AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN), harness.offer(branch).result);
  harness.storage->refuseWrites("cannot write blocks.bin: No space left on device");
  EXPECT_EQ(make_error_code(AddBlockErrorCode::NOT_STORED), harness.offer(branch).result);
  ASSERT_EQ(1u, failures.size());
  EXPECT_TRUE(harness.core->hasStorageFailed());
  EXPECT_NO_THROW(harness.core->save());
}

} // namespace
