/*
 * Checks the queue's order, its capacity limit and the ways of closing it, with real threads on
 * the two sides. Closing refuses new items but leaves the stored ones to be popped.
 */
#include "system/BlockingQueue.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace System {
namespace {

TEST(BlockingQueueTest, HandsItemsOverInOrderAcrossThreads) {
  // With room for 2 of the 100 items, the producer depends on the consumer making room.
  BlockingQueue<int> queue(2);
  std::thread producer([&queue] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(queue.push(i));
    }
    // Ends the consumer's loop: pop returns false once the queue is both closed and empty.
    queue.close();
  });
  std::vector<int> taken;
  int item = 0;
  while (queue.pop(item)) {
    taken.push_back(item);
  }
  producer.join();
  ASSERT_EQ(100u, taken.size());
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(i, taken[i]);
  }
}

TEST(BlockingQueueTest, CloseRefusesPushesAndLetsPopsDrainWhatIsLeft) {
  BlockingQueue<int> queue(4);
  ASSERT_TRUE(queue.push(1));
  ASSERT_TRUE(queue.push(2));
  queue.close();
  EXPECT_FALSE(queue.push(3));
  int item = 0;
  ASSERT_TRUE(queue.pop(item));
  EXPECT_EQ(1, item);
  ASSERT_TRUE(queue.pop(item));
  EXPECT_EQ(2, item);
  EXPECT_FALSE(queue.pop(item));
}

TEST(BlockingQueueTest, CloseEndsAPushWaitingForRoom) {
  BlockingQueue<int> queue(1);
  ASSERT_TRUE(queue.push(1));
  std::atomic<int> pushed{-1};
  // Whether the push already waits or starts after the close, it must fail, since nobody pops the
  // first item. The initial -1 tells a push that never returned from a refused one.
  std::thread producer([&] { pushed = queue.push(2) ? 1 : 0; });
  queue.close();
  producer.join();
  EXPECT_EQ(0, pushed.load());
}

TEST(BlockingQueueTest, CloseWaitingForDrainReturnsOnceTheLastItemIsTaken) {
  BlockingQueue<int> queue(4);
  ASSERT_TRUE(queue.push(1));
  ASSERT_TRUE(queue.push(2));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    queue.close(true);
    closed = true;
  });
  int item = 0;
  ASSERT_TRUE(queue.pop(item));
  ASSERT_TRUE(queue.pop(item));
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_FALSE(queue.pop(item));
}

} // namespace
} // namespace System
