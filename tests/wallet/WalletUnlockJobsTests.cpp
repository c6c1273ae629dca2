/*
 * Checks how WalletUnlockJobs files pending unlocks under a block height or a time, and how it
 * hands them back or drops them. Jobs go in through addConfirmed, which can file under both kinds
 * at once, or directly through addHeightJob and addTimeJob. The tests then read the two
 * collections, drain them with the takeDue calls, or erase by container or transaction.
 */
#include "wallet/WalletUnlockJobs.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "WalletTestSupport.h"

using namespace Quorvane;
using WalletTest::coin;

namespace {

Crypto::Hash hashOf(uint8_t value) {
  Crypto::Hash hash;
  std::memset(hash.data, value, sizeof(hash.data));
  return hash;
}

// The result is a made-up address that serves only as an identity, so code under test may store
// and compare it but must not dereference it.
ITransfersContainer* containerOf(uintptr_t value) {
  return reinterpret_cast<ITransfersContainer*>(value);
}

TransactionInfo confirmedIn(uint32_t blockHeight, uint64_t unlockTime, uint8_t hash) {
  TransactionInfo info;
  info.transactionHash = hashOf(hash);
  info.blockHeight = blockHeight;
  info.unlockTime = unlockTime;
  return info;
}

// Keeps iteration order and repeats, so comparing the result also checks sorting and job count.
std::vector<uint32_t> heightsOf(const WalletUnlockJobs& jobs) {
  std::vector<uint32_t> heights;
  for (const UnlockJob& job : jobs.heightJobs()) {
    heights.push_back(job.blockHeight);
  }
  return heights;
}

}

TEST(WalletUnlockJobsTest, confirmedTransactionUnlocksAtTheLaterOfAgeAndUnlockHeight) {
  struct Case {
    uint32_t age;
    uint32_t blockHeight;
    uint64_t unlockTime;
    uint32_t expected;
  };
  // The expected height is the larger of blockHeight + age and unlockTime: with age 10 at block
  // 100, 110 beats 105, while with age 1, 150 beats 101.
  const Case cases[] = {
      {1, 100, 0, 101}, {10, 100, 0, 110}, {10, 100, 105, 110}, {1, 100, 150, 150}, {0, 100, 0, 100},
  };
  for (const Case& c : cases) {
    WalletUnlockJobs jobs(coin(), c.age);
    jobs.addConfirmed(confirmedIn(c.blockHeight, c.unlockTime, 1), containerOf(1));
    EXPECT_EQ(std::vector<uint32_t>{c.expected}, heightsOf(jobs))
        << c.age << " " << c.blockHeight << " " << c.unlockTime;
    EXPECT_FALSE(jobs.hasTimeJobs());
  }
}

TEST(WalletUnlockJobsTest, unlockTimeFromMaxBlockNumberOnIsATimeJobBesideTheAge) {
  WalletUnlockJobs jobs(coin(), 1);
  const uint64_t unlockTime = coin().maxBlockNumber() + 5000;
  EXPECT_TRUE(jobs.isTimeLock(coin().maxBlockNumber()));
  EXPECT_FALSE(jobs.isTimeLock(coin().maxBlockNumber() - 1));

  jobs.addConfirmed(confirmedIn(100, unlockTime, 1), containerOf(1));
  EXPECT_EQ(std::vector<uint32_t>{101}, heightsOf(jobs));
  ASSERT_EQ(1u, jobs.timeJobs().size());
  EXPECT_EQ(unlockTime - coin().lockedTransactionTimeDelta(), jobs.timeJobs().begin()->first);

  // The same job again is not a second one; another container's is.
  jobs.addTimeJob(unlockTime, containerOf(1), hashOf(1));
  EXPECT_EQ(1u, jobs.timeJobs().size());
  jobs.addTimeJob(unlockTime, containerOf(2), hashOf(1));
  EXPECT_EQ(2u, jobs.timeJobs().size());
  // A time below the delta is due at once.
  jobs.addTimeJob(1, containerOf(3), hashOf(3));
  // The subtraction is unsigned, so without a floor at zero this job would wrap to a huge time and
  // sort last.
  EXPECT_EQ(0u, jobs.timeJobs().begin()->first);
}

TEST(WalletUnlockJobsTest, takesTheDueJobsInOrderAndKeepsTheRest) {
  WalletUnlockJobs jobs(coin(), 1);
  // Added as 30, 10, 20 so that the ascending order checked below can't come from insertion order.
  jobs.addHeightJob(UnlockJob{30, containerOf(3), hashOf(3)});
  jobs.addHeightJob(UnlockJob{10, containerOf(1), hashOf(1)});
  jobs.addHeightJob(UnlockJob{20, containerOf(2), hashOf(2)});
  // Adding the delta cancels its subtraction on insert, leaving due times of exactly 500 and 400.
  jobs.addTimeJob(coin().lockedTransactionTimeDelta() + 500, containerOf(5), hashOf(5));
  jobs.addTimeJob(coin().lockedTransactionTimeDelta() + 400, containerOf(4), hashOf(4));

  EXPECT_TRUE(jobs.takeDueAtHeight(9).empty());
  // The limit is inclusive: the job at 20 is taken at height 20.
  EXPECT_EQ((std::vector<ITransfersContainer*>{containerOf(1), containerOf(2)}), jobs.takeDueAtHeight(20));
  EXPECT_EQ(std::vector<uint32_t>{30}, heightsOf(jobs));

  EXPECT_TRUE(jobs.takeDueAtTime(399).empty());
  EXPECT_EQ((std::vector<ITransfersContainer*>{containerOf(4), containerOf(5)}), jobs.takeDueAtTime(500));
  EXPECT_FALSE(jobs.hasTimeJobs());
}

TEST(WalletUnlockJobsTest, erasesByContainerAndByTransaction) {
  WalletUnlockJobs jobs(coin(), 1);
  const uint64_t unlockTime = coin().maxBlockNumber() + 5000;
  jobs.addConfirmed(confirmedIn(100, unlockTime, 1), containerOf(1));
  jobs.addConfirmed(confirmedIn(100, unlockTime, 1), containerOf(2));
  jobs.addConfirmed(confirmedIn(200, unlockTime, 2), containerOf(2));

  jobs.eraseContainer(containerOf(1));
  // Three height jobs and three time jobs existed; container 1 loses one of each.
  EXPECT_EQ((std::vector<uint32_t>{101, 201}), heightsOf(jobs));
  EXPECT_EQ(2u, jobs.timeJobs().size());

  jobs.eraseTransaction(hashOf(2));
  EXPECT_EQ(std::vector<uint32_t>{101}, heightsOf(jobs));
  ASSERT_EQ(1u, jobs.timeJobs().size());
  EXPECT_EQ(containerOf(2), jobs.timeJobs().begin()->second.first);

  jobs.clearTimeJobs();
  EXPECT_FALSE(jobs.hasTimeJobs());
  EXPECT_EQ(std::vector<uint32_t>{101}, heightsOf(jobs));
  // Refills the time jobs emptied above, so clear() has both kinds to remove.
  jobs.addConfirmed(confirmedIn(100, unlockTime, 3), containerOf(3));
  jobs.clear();
  EXPECT_TRUE(jobs.heightJobs().empty());
  EXPECT_FALSE(jobs.hasTimeJobs());
}
