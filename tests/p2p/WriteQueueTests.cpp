/*
 * Checks the byte limit on a connection's queue of outgoing messages. Each table row gets a fresh
 * dispatcher and context, pushes bodies of the listed sizes until one is refused, and compares the
 * count taken and the stop flag with the row. The queue is then drained once, and again after an
 * interrupt.
 */
#include <gtest/gtest.h>

#include "logging/StreamLogger.h"
#include "p2p/P2pConnectionContext.h"
#include "system/Dispatcher.h"

using namespace Quorvane;

namespace {

struct QueueCase {
  const char* name;
  std::vector<size_t> sizes;
  // How many of the messages the queue takes before it refuses one.
  size_t taken;
};

TEST(WriteQueueTest, holdsAtMost32MiBUnlessOneMessageIsAlone) {
  const size_t LIMIT = P2P_CONNECTION_MAX_WRITE_BUFFER_SIZE;
  // The bound itself still fits: LIMIT - 10 plus 10 is LIMIT and both go in, while LIMIT - 10 plus
  // 11 is LIMIT + 1 and is refused.
  const QueueCase cases[] = {
      {"exactly the limit", {LIMIT - 10, 10}, 2},
      {"one byte more", {LIMIT - 10, 11, 1}, 1},
      {"one message above the limit alone", {LIMIT + 1000}, 1},
      {"nothing after it", {LIMIT + 1000, 1}, 1},
      {"many small ones", {1000, 1000, 1000}, 3},
  };
  for (const QueueCase& test : cases) {
    System::Dispatcher dispatcher;
    Logging::StreamLogger logger(Logging::ERROR);
    P2pConnectionContext context(dispatcher, logger, System::TcpConnection());
    size_t taken = 0;
    for (size_t size : test.sizes) {
      if (!context.pushMessage(P2pMessage(P2pMessage::NOTIFY, 2004, BinaryArray(size)))) {
        break;
      }
      ++taken;
    }
    EXPECT_EQ(test.taken, taken) << test.name;
    EXPECT_EQ(test.taken < test.sizes.size(), context.stopped) << test.name;

    // The writer takes everything queued in one batch, and an empty one once stopped.
    std::vector<P2pMessage> batch = context.popBuffer();
    EXPECT_EQ(taken, batch.size()) << test.name;
    context.interrupt();
    EXPECT_TRUE(context.popBuffer().empty()) << test.name;
  }
}

} // namespace
