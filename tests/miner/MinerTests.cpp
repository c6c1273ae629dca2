/*
 * Runs real mining threads and checks which nonces they try, that one block comes out and how
 * quickly they stop. findBlock runs in a dispatcher context and lets other contexts run while the
 * threads hash, so one of them can call cancel. The tests fix the first nonce through
 * setStartNonceSource and watch the tried ones through setNonceObserver. Difficulty picks the
 * ending: UINT64_MAX keeps the search going until it is cancelled, while 1 is met at once.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chain/CoinParameters.h"
#include "logging/ConsoleLogger.h"
#include "miner/Miner.h"
#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"

namespace {

using namespace Quorvane;

MiningJob testJob(uint64_t difficulty) {
  MiningJob job;
  job.blockTemplate.majorVersion = 1;
  job.blockTemplate.timestamp = 1000;
  job.difficulty = difficulty;
  return job;
}

class MinerTest : public ::testing::Test {
protected:
  Logging::ConsoleLogger logger{Logging::ERROR};
  System::Dispatcher dispatcher;
  // Built from the two members above, so it must be declared after them; it is then also destroyed
  // before them.
  Miner miner{dispatcher, logger};
};

TEST(HashRateText, Units) {
  EXPECT_EQ("0.000 H/s", formatHashRate(0));
  // 1000 still prints in H/s, while 1000000 already moves up to MH/s.
  EXPECT_EQ("1000.000 H/s", formatHashRate(1000));
  EXPECT_EQ("1.500 kH/s", formatHashRate(1500));
  EXPECT_EQ("1.000 MH/s", formatHashRate(1000000));
}

TEST_F(MinerTest, ThreadsStepThroughTheNoncesFromTheStartAndWrap) {
  std::mutex lock;
  std::map<std::thread::id, std::vector<uint32_t>> tried;
  std::atomic<size_t> total{0};
  // This is 2^32 - 2, so the four threads start at 4294967294, 4294967295, 0 and 1.
  miner.setStartNonceSource([] { return 4294967294u; });
  // Called on the mining threads: the lock guards the map, and the atomic total lets the waiting
  // context read the progress without it.
  miner.setNonceObserver([&](uint32_t nonce) {
    std::lock_guard<std::mutex> guard(lock);
    tried[std::this_thread::get_id()].push_back(nonce);
    ++total;
  });

  bool stopped = false;
  NetTest::runContexts(dispatcher, {[&] {
                                      try {
                                        miner.findBlock(testJob(UINT64_MAX), 4);
                                      } catch (const System::InterruptedException&) {
                                        stopped = true;
                                      }
                                    },
                                    [&] {
                                      while (total.load() < 12) {
                                        // Sleeping hands the dispatcher back to the other context;
                                        // a busy loop would hold the thread that both share.
                                        System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(5));
                                      }
                                      auto start = std::chrono::steady_clock::now();
                                      miner.cancel();
                                      // Within a hash or so of the stop, not the reporter's ten seconds.
                                      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
                                    }});

  EXPECT_TRUE(stopped);
  std::vector<uint32_t> firsts;
  for (auto& entry : tried) {
    std::vector<uint32_t>& nonces = entry.second;
    ASSERT_GE(nonces.size(), 1u);
    firsts.push_back(nonces[0]);
    for (size_t i = 1; i < nonces.size(); ++i) {
      // A thread steps by the thread count, modulo 2^32: after 4294967294 comes 2.
      EXPECT_EQ(static_cast<uint32_t>(nonces[i - 1] + 4), nonces[i]);
    }
  }
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 4294967294u, 4294967295u}), firsts);
}

TEST_F(MinerTest, ThreadsThatMeetTheDifficultyTogetherGiveOneBlock) {
  miner.setStartNonceSource([] { return 100u; });
  BlockTemplate found;
  auto start = std::chrono::steady_clock::now();
  NetTest::runContexts(dispatcher, {[&] { found = miner.findBlock(testJob(1), 2); }});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Any hash meets difficulty 1, so the first try of either thread may win, and no later nonce
  // can.
  EXPECT_TRUE(found.nonce == 100 || found.nonce == 101) << found.nonce;
  EXPECT_EQ(1000u, found.timestamp);
}

TEST_F(MinerTest, RefusalsBeforeAnythingStarts) {
  NetTest::runContexts(dispatcher, {[&] {
                         EXPECT_THROW(miner.findBlock(testJob(1), 0), std::runtime_error);
                         auto start = std::chrono::steady_clock::now();
                         // With no search running there is nothing to wait for, so cancel must
                         // return promptly.
                         miner.cancel();
                         EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
                       }});
}

} // namespace
