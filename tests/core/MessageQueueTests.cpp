/*
 * Checks the message queue that carries blockchain events to consumers, first on one dispatcher
 * and then across threads. A posted message reaches a queue as a delivery run by that queue's
 * dispatcher, so a reader in front has to give way before it can see it, while push makes a
 * message available at once. Stopping a queue lets the reader drain what is held, and only then do
 * front and pop throw InterruptedException. The consumers on other threads rely on that order to
 * receive a complete sequence before they end.
 */
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/BlockchainMessage.h"
#include "core/MessageQueue.h"
#include "support/RecordingLogger.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SpawnGroup.h"

namespace {

using namespace Quorvane;
using Queue = MessageQueue<BlockchainMessage>;

Crypto::Hash hashOf(uint8_t byte) {
  Crypto::Hash hash;
  for (uint8_t& b : hash.data) {
    b = byte;
  }
  return hash;
}

// The hash is made from the low byte of the index, so it repeats after 256 blocks while the index
// does not.
BlockchainMessage newBlock(uint32_t index) {
  return BlockchainMessage(Messages::NewBlock{index, hashOf(static_cast<uint8_t>(index))});
}

// The block index of a NewBlock message; throws for any other type.
uint32_t blockIndexOf(const BlockchainMessage& message) {
  uint32_t index = 0;
  message.dispatch([&](const Messages::NewBlock& record) { index = record.blockIndex; }, nullptr, nullptr, nullptr,
                   nullptr);
  return index;
}

// The result points into the message itself, so it is valid only until that message is popped or
// destroyed.
const std::vector<Crypto::Hash>* chainSwitchHashes(const BlockchainMessage& message) {
  const std::vector<Crypto::Hash>* hashes = nullptr;
  message.dispatch(
      nullptr, nullptr, [&](const Messages::ChainSwitch& record) { hashes = &record.blockHashes; }, nullptr, nullptr);
  return hashes;
}

// The dispatcher belongs to the fixture and so outlives the queues that the tests create as
// locals.
class MessageQueueTest : public testing::Test {
protected:
  Tests::RecordingLogger recordingLogger;
  Logging::LogChannel logger{recordingLogger, "Core"};
  System::Dispatcher dispatcher;
  Queue::List queues;
};

TEST_F(MessageQueueTest, PostingToNoQueueSucceeds) {
  EXPECT_TRUE(postToQueues(queues, newBlock(1), logger));
  EXPECT_TRUE(recordingLogger.messages.empty());
}

TEST_F(MessageQueueTest, EveryQueueReceivesItsOwnCopiesInPostingOrder) {
  Queue first(dispatcher);
  Queue second(dispatcher);
  ASSERT_TRUE(queues.insert(first));
  ASSERT_TRUE(queues.insert(second));

  // A chain switch owns a vector, which lets the test tell a real copy from a shared buffer by its
  // data address.
  BlockchainMessage chainSwitch(Messages::ChainSwitch{3, {hashOf(3), hashOf(4)}});
  EXPECT_TRUE(postToQueues(queues, chainSwitch, logger));
  EXPECT_TRUE(postToQueues(queues, newBlock(5), logger));

  // The post only scheduled the deliveries; front waits here until the dispatcher has run them.
  const std::vector<Crypto::Hash>* firstHashes = chainSwitchHashes(first.front());
  const std::vector<Crypto::Hash>* secondHashes = chainSwitchHashes(second.front());
  ASSERT_NE(nullptr, firstHashes);
  ASSERT_NE(nullptr, secondHashes);
  EXPECT_EQ(*chainSwitchHashes(chainSwitch), *firstHashes);
  EXPECT_EQ(*chainSwitchHashes(chainSwitch), *secondHashes);
  EXPECT_NE(firstHashes->data(), secondHashes->data());
  EXPECT_NE(chainSwitchHashes(chainSwitch)->data(), firstHashes->data());

  // From here on firstHashes and secondHashes no longer point at live messages.
  first.pop();
  second.pop();
  EXPECT_EQ(5u, blockIndexOf(first.front()));
  EXPECT_EQ(5u, blockIndexOf(second.front()));
}

TEST_F(MessageQueueTest, HeldMessageIsTakenWithoutWaitingAndTheNextIsAwaited) {
  Queue queue(dispatcher);
  bool otherContextRan = false;
  System::SpawnGroup others(dispatcher);
  // Spawning only schedules the context; it first runs when this one gives way.
  others.spawn([&] {
    otherContextRan = true;
    queue.post(newBlock(2));
  });

  queue.push(newBlock(1));
  EXPECT_EQ(1u, blockIndexOf(queue.front()));
  queue.pop();
  // Still false, so neither front nor pop gave way while a message was held.
  EXPECT_FALSE(otherContextRan);

  // Empty now: front gives way until the other context's message has arrived.
  EXPECT_EQ(2u, blockIndexOf(queue.front()));
  EXPECT_TRUE(otherContextRan);
  queue.pop();

  // This stop runs while front is already waiting on the empty queue, and must wake it with the
  // exception.
  others.spawn([&] { queue.stop(); });
  EXPECT_THROW(queue.front(), System::InterruptedException);
}

TEST_F(MessageQueueTest, StoppedQueueHandsOutWhatItHoldsThenThrows) {
  Queue queue(dispatcher);
  queue.push(newBlock(1));
  queue.push(newBlock(2));
  queue.stop();

  EXPECT_EQ(1u, blockIndexOf(queue.front()));
  queue.pop();
  EXPECT_EQ(2u, blockIndexOf(queue.front()));
  queue.pop();
  EXPECT_THROW(queue.front(), System::InterruptedException);
  EXPECT_THROW(queue.pop(), System::InterruptedException);
}

TEST_F(MessageQueueTest, MessageArrivingWithTheStopIsStillRead) {
  Queue queue(dispatcher);
  System::SpawnGroup others(dispatcher);
  // Both calls run without giving way between them, so the waiting reader wakes to a queue that is
  // stopped and yet holds a message. The message has to win.
  others.spawn([&] {
    queue.push(newBlock(7));
    queue.stop();
  });

  EXPECT_EQ(7u, blockIndexOf(queue.front()));
  queue.pop();
  EXPECT_THROW(queue.pop(), System::InterruptedException);
}

TEST_F(MessageQueueTest, InterruptedConsumerLeavesItsWait) {
  Queue queue(dispatcher);
  bool interrupted = false;
  {
    // Leaving this scope destroys the group, which interrupts the consumer and waits for it to
    // end.
    System::SpawnGroup consumers(dispatcher);
    consumers.spawn([&] {
      try {
        queue.front();
      } catch (const System::InterruptedException&) {
        interrupted = true;
      }
    });
    // Lets the consumer start and block in front; otherwise the group could end before there was a
    // wait to interrupt.
    dispatcher.yield();
  }

  EXPECT_TRUE(interrupted);
  // The queue still works for a later consumer.
  queue.push(newBlock(4));
  EXPECT_EQ(4u, blockIndexOf(queue.front()));
}

TEST_F(MessageQueueTest, QueueDestroyedWhileADeliveryIsOnItsWay) {
  Queue survivor(dispatcher);
  auto destroyed = std::make_unique<Queue>(dispatcher);
  ASSERT_TRUE(queues.insert(*destroyed));
  ASSERT_TRUE(queues.insert(survivor));
  EXPECT_TRUE(postToQueues(queues, newBlock(9), logger));
  // Taken out of the list first, so that the list keeps no link to a queue that is gone. The
  // delivery posted above is still pending.
  ASSERT_TRUE(queues.remove(*destroyed));
  destroyed.reset();

  // Runs both deliveries; the one for the destroyed queue finds nothing to append to.
  EXPECT_EQ(9u, blockIndexOf(survivor.front()));
  dispatcher.yield();
}

// A message whose n-th copy throws.
struct FragileMessage {
  explicit FragileMessage(int value) : value(value) {}

  // The counter is raised before the comparison and so is at least 1; a failingCopy of 0 therefore
  // never throws.
  FragileMessage(const FragileMessage& other) : value(other.value) {
    if (++copies == failingCopy) {
      throw std::runtime_error("copy failed");
    }
  }

  // The copy constructor above suppresses the implicit moves. Without these defaults a move would
  // fall back to a copy and upset the count.
  FragileMessage(FragileMessage&&) = default;
  FragileMessage& operator=(FragileMessage&&) = default;

  int value;
  static int copies;
  static int failingCopy;
};

int FragileMessage::copies = 0;
int FragileMessage::failingCopy = 0;

TEST_F(MessageQueueTest, FailedPostToOneQueueDoesNotStopTheOthers) {
  using FragileQueue = MessageQueue<FragileMessage>;
  FragileQueue first(dispatcher);
  FragileQueue second(dispatcher);
  FragileQueue third(dispatcher);
  FragileQueue::List fragileQueues;
  for (FragileQueue* queue : {&first, &second, &third}) {
    ASSERT_TRUE(fragileQueues.insert(*queue));
  }

  FragileMessage::copies = 0;
  // Each queue takes one copy, in the order of insertion, so the second copy is the one meant for
  // the second queue.
  FragileMessage::failingCopy = 2;
  EXPECT_FALSE(postToQueues(fragileQueues, FragileMessage(11), logger));
  FragileMessage::failingCopy = 0;

  // One failure gives one warning, which carries the text of the exception.
  ASSERT_EQ(1u, recordingLogger.messages.size());
  const Tests::LoggedMessage& line = recordingLogger.messages[0];
  EXPECT_EQ("Core", line.category);
  EXPECT_EQ(Logging::WARNING, line.level);
  EXPECT_EQ(std::string(Logging::DEFAULT) + "failed to notify observers: copy failed\n", line.body);

  EXPECT_EQ(11, first.front().value);
  EXPECT_EQ(11, third.front().value);
  // The second queue got nothing: the next message is the first it sees.
  EXPECT_TRUE(postToQueues(fragileQueues, FragileMessage(12), logger));
  EXPECT_EQ(12, second.front().value);
}

// A consumer on a thread and dispatcher of its own, reading until its queue is stopped.
class Consumer {
public:
  // The thread is the last member, so the promises and the vector exist before run uses them.
  // Waiting for ready makes the queue usable as soon as the constructor returns.
  Consumer() : thread([this] { run(); }) { queue = ready.get_future().get(); }

  // Covers a consumer that finish has not joined. The join returns only after the queue has been
  // stopped.
  ~Consumer() {
    if (thread.joinable()) {
      thread.join();
    }
  }

  Queue& getQueue() { return *queue; }

  // Any thread: the stop travels behind every delivery already posted.
  void stop() {
    // A promise gives out its future once, so stop may be called only once for a consumer.
    System::Dispatcher* target = dispatcher.get_future().get();
    target->remoteSpawn([this] { queue->stop(); });
  }

  std::vector<std::string> finish() {
    // The join ends all writes to received, which can then be read without a lock. Call stop
    // first, or this waits forever.
    thread.join();
    return received;
  }

private:
  // The dispatcher and the queue live on this thread's stack, so the pointers handed out are valid
  // only until the loop ends.
  void run() {
    System::Dispatcher ownDispatcher;
    Queue ownQueue(ownDispatcher);
    dispatcher.set_value(&ownDispatcher);
    ready.set_value(&ownQueue);
    try {
      for (;;) {
        // The message is turned into text before the pop, which removes the one front refers to.
        received.push_back(describe(ownQueue.front()));
        ownQueue.pop();
      }
    } catch (const System::InterruptedException&) {
    }
  }

  // Reduces a message to a comparable line: a chain switch at root 7 with three hashes becomes
  // "switch 7/3".
  static std::string describe(const BlockchainMessage& message) {
    std::string text;
    message.dispatch(
        [&](const Messages::NewBlock& record) { text = "block " + std::to_string(record.blockIndex); },
        [&](const Messages::NewAlternativeBlock& record) { text = "alternative " + std::to_string(record.blockIndex); },
        [&](const Messages::ChainSwitch& record) {
          text = "switch " + std::to_string(record.commonRootIndex) + "/" + std::to_string(record.blockHashes.size());
        },
        [&](const Messages::AddTransaction& record) { text = "add " + std::to_string(record.hashes.size()); },
        [&](const Messages::DeleteTransaction& record) {
          text = "delete " + std::to_string(record.hashes.size()) + "/" +
                 std::to_string(static_cast<uint32_t>(record.reason));
        });
    return text;
  }

  std::promise<System::Dispatcher*> dispatcher;
  std::promise<Queue*> ready;
  std::vector<std::string> received;
  Queue* queue;
  std::thread thread;
};

TEST(MessageQueueThreadsTest, ConsumersOnOtherThreadsReceiveTheSameSequence) {
  Tests::RecordingLogger recordingLogger;
  Logging::LogChannel logger(recordingLogger, "Core");
  Consumer first;
  Consumer second;
  Queue::List queues;
  ASSERT_TRUE(queues.insert(first.getQueue()));
  ASSERT_TRUE(queues.insert(second.getQueue()));

  std::vector<std::string> expected;
  for (uint32_t round = 0; round < 50; ++round) {
    // Gives 0 to 3 hashes in turn, so empty lists travel too; round 7 sends three.
    std::vector<Crypto::Hash> hashes(round % 4, hashOf(static_cast<uint8_t>(round)));
    ASSERT_TRUE(postToQueues(queues, newBlock(round), logger));
    ASSERT_TRUE(postToQueues(queues, BlockchainMessage(Messages::NewAlternativeBlock{round, hashOf(1)}), logger));
    ASSERT_TRUE(postToQueues(queues, BlockchainMessage(Messages::ChainSwitch{round, hashes}), logger));
    ASSERT_TRUE(postToQueues(queues, BlockchainMessage(Messages::AddTransaction{hashes}), logger));
    ASSERT_TRUE(postToQueues(
        queues,
        BlockchainMessage(Messages::DeleteTransaction{hashes, Messages::DeleteTransaction::Reason::POOL_CLEANING}),
        logger));
    std::string count = std::to_string(hashes.size());
    expected.insert(expected.end(),
                    {"block " + std::to_string(round), "alternative " + std::to_string(round),
                     "switch " + std::to_string(round) + "/" + count, "add " + count, "delete " + count + "/1"});
  }

  // Both queues leave the list before the stops, since each is destroyed on its own thread as soon
  // as its reader ends.
  ASSERT_TRUE(queues.remove(first.getQueue()));
  ASSERT_TRUE(queues.remove(second.getQueue()));
  EXPECT_TRUE(queues.empty());
  first.stop();
  second.stop();

  EXPECT_EQ(expected, first.finish());
  EXPECT_EQ(expected, second.finish());
}

} // namespace
