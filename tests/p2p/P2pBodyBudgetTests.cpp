#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include "WireFixtures.h"
#include "p2p/LevinChannel.h"
#include "p2p/P2pBodyBudget.h"
#include "p2p/P2pBodyLimits.h"
#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/TaskContext.h"
#include "system/TcpConnection.h"

using namespace Quorvane;
using namespace WireFixtures;
using namespace std::chrono_literals;

namespace {

TEST(P2pBodyBudgetTest, unsolicitedBodiesTakeHalfAndAnswersTheWhole) {
  P2pBodyBudget budget(1000);
  EXPECT_TRUE(budget.take(500, P2pBodyBudget::UNSOLICITED));
  EXPECT_FALSE(budget.take(1, P2pBodyBudget::UNSOLICITED));
  // An answer to our own request still finds the other half.
  EXPECT_TRUE(budget.take(500, P2pBodyBudget::REQUESTED));
  EXPECT_FALSE(budget.take(1, P2pBodyBudget::REQUESTED));
  EXPECT_EQ(1000u, budget.used());
  EXPECT_EQ(500u, budget.usedBy(P2pBodyBudget::UNSOLICITED));

  budget.giveBack(500, P2pBodyBudget::UNSOLICITED);
  EXPECT_EQ(500u, budget.used());
  EXPECT_EQ(0u, budget.usedBy(P2pBodyBudget::UNSOLICITED));
  // Answers that fill more than half leave less for the rest.
  EXPECT_TRUE(budget.take(300, P2pBodyBudget::REQUESTED));
  EXPECT_FALSE(budget.take(201, P2pBodyBudget::UNSOLICITED));
  EXPECT_TRUE(budget.take(200, P2pBodyBudget::UNSOLICITED));
  // A refused take leaves nothing behind, and no size wraps the sum.
  EXPECT_FALSE(budget.take(std::numeric_limits<uint64_t>::max(), P2pBodyBudget::REQUESTED));
  EXPECT_EQ(1000u, budget.used());
}

TEST(P2pBodyBudgetTest, aShareTakesItsGrowthAndGivesAllBackWhenItGoes) {
  P2pBodyBudget budget(1000);
  {
    P2pBodyBudget::Share share(&budget, P2pBodyBudget::REQUESTED);
    EXPECT_TRUE(share.growTo(300));
    EXPECT_TRUE(share.growTo(200));
    EXPECT_TRUE(share.growTo(800));
    EXPECT_EQ(800u, budget.used());
    // A growth past the budget is refused whole; the share keeps what it held.
    EXPECT_FALSE(share.growTo(1001));
    EXPECT_EQ(800u, share.bytes());
    EXPECT_EQ(800u, budget.used());
  }
  EXPECT_EQ(0u, budget.used());

  P2pBodyBudget::Share unbounded(nullptr, P2pBodyBudget::UNSOLICITED);
  EXPECT_TRUE(unbounded.growTo(std::numeric_limits<uint64_t>::max()));
}

TEST(P2pBodyBudgetTest, noPeerHoldsMoreThanItsShareAndAnswersWithinTheFloorAlwaysFit) {
  P2pBodyBudget budget(1000, 4);
  budget.setAnswerFloor(100);
  EXPECT_EQ(250u, budget.peerLimit());
  // Four peers that hold their shares with answers they never finish fill the budget.
  std::vector<std::unique_ptr<P2pBodyBudget::Share>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<P2pBodyBudget::Share>(&budget, P2pBodyBudget::REQUESTED));
    EXPECT_TRUE(holders.back()->growTo(150));
    EXPECT_FALSE(holders.back()->growTo(251)) << i;
    EXPECT_TRUE(budget.pastPeerShare(251, P2pBodyBudget::REQUESTED));
    EXPECT_TRUE(holders.back()->growTo(250)) << i;
  }
  EXPECT_EQ(1000u, budget.used());

  // An honest peer's answer still comes in whole up to the floor; past it, it competes as the rest.
  {
    P2pBodyBudget::Share honest(&budget, P2pBodyBudget::REQUESTED);
    EXPECT_TRUE(honest.growTo(60));
    EXPECT_TRUE(honest.growTo(100));
    EXPECT_EQ(1100u, budget.used());
    EXPECT_FALSE(honest.growTo(101));
    EXPECT_FALSE(budget.pastPeerShare(101, P2pBodyBudget::REQUESTED));
    EXPECT_EQ(100u, honest.bytes());
    // The floor is for answers: a body nobody asked for finds no room.
    P2pBodyBudget::Share unsolicited(&budget, P2pBodyBudget::UNSOLICITED);
    EXPECT_FALSE(unsolicited.growTo(1));
    EXPECT_TRUE(budget.pastPeerShare(251, P2pBodyBudget::UNSOLICITED));
    EXPECT_FALSE(budget.pastPeerShare(100, P2pBodyBudget::UNSOLICITED));
  }
  EXPECT_EQ(1000u, budget.used());

  // Once a holder is dropped, its room is for the others again.
  holders.pop_back();
  P2pBodyBudget::Share next(&budget, P2pBodyBudget::REQUESTED);
  EXPECT_TRUE(next.growTo(250));
  EXPECT_FALSE(next.growTo(251));
  holders.clear();
  EXPECT_EQ(250u, budget.used());
}

TEST(P2pBodyBudgetTest, answersToOurRequestsAndSmallBodiesMayFillTheWholeBudget) {
  EXPECT_EQ(P2pBodyBudget::REQUESTED, p2pBodyKind(2004, 20000000));
  EXPECT_EQ(P2pBodyBudget::REQUESTED, p2pBodyKind(2007, 524288));
  EXPECT_EQ(P2pBodyBudget::REQUESTED, p2pBodyKind(2001, P2P_SMALL_BODY_LIMIT));
  EXPECT_EQ(P2pBodyBudget::UNSOLICITED, p2pBodyKind(2001, P2P_SMALL_BODY_LIMIT + 1));
  EXPECT_EQ(P2pBodyBudget::UNSOLICITED, p2pBodyKind(2002, 100000));
}

TEST(P2pBodyBudgetTest, theDefaultHoldsFourFullObjectAnswers) {
  // 100 blocks of 215536 bytes and the answer's own allowance, four times.
  EXPECT_EQ(215536u, blockRecordBodyLimit(100000));
  EXPECT_EQ(21569984u, objectAnswerBodyLimit(100000, 100));
  EXPECT_EQ(4u * 21569984u, defaultReceiveBudget(100000));
  // No chain size lifts a limit past the frame limit.
  EXPECT_EQ(LEVIN_MAX_BODY_SIZE, blockRecordBodyLimit(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(LEVIN_MAX_BODY_SIZE, objectAnswerBodyLimit(std::numeric_limits<uint64_t>::max(), 1000));
}

// Bodies read from real connections against one budget.
class BudgetedReadTest : public ::testing::Test {
protected:
  System::Dispatcher dispatcher;
  P2pBodyBudget budget{400000};

  static LevinBodyLimit anySize() {
    return [](uint32_t) { return LEVIN_MAX_BODY_SIZE; };
  }

  // Waits on the dispatcher until the budget holds the bytes; false after the limit.
  bool budgetHolds(uint64_t bytes) {
    System::SleepTimer timer(dispatcher);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; budget.used() != bytes;) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      timer.sleep(1ms);
    }
    return true;
  }
};

TEST_F(BudgetedReadTest, aStalledBodyHoldsItsBufferAndGivesItBackWhenWhole) {
  System::TcpConnection reader;
  System::TcpConnection writer;
  NetTest::connectPair(dispatcher, reader, writer);
  std::string body = NetTest::pattern(150000, 3);
  LevinCommand packet;
  bool whole = false;
  uint64_t heldWhileStalled = 0;
  NetTest::runContexts(dispatcher,
                       {[&] { whole = LevinChannel(reader).readPacket(packet, anySize(), nullptr, &budget); },
                        [&] {
                          NetTest::writeAll(writer, levinHeader(body.size(), 0, 2001, 0, 1) + body.substr(0, 140000));
                          // The buffer grew to the whole body once more than half had come.
                          EXPECT_TRUE(budgetHolds(150000));
                          heldWhileStalled = budget.used();
                          NetTest::writeAll(writer, body.substr(140000));
                        }});
  EXPECT_TRUE(whole);
  EXPECT_EQ(150000u, heldWhileStalled);
  EXPECT_EQ(body, toBytes(packet.body));
  EXPECT_EQ(0u, budget.used());
}

TEST_F(BudgetedReadTest, aBodyGivesItsShareBackWhenThePeerClosesOrTheReaderIsDropped) {
  for (bool dropped : {false, true}) {
    System::TcpConnection reader;
    System::TcpConnection writer;
    NetTest::connectPair(dispatcher, reader, writer);
    std::string outcome;
    uint64_t heldWhileStalled = 0;
    System::TaskContext* readTask = nullptr;
    NetTest::runContexts(
        dispatcher, {[&] {
                       System::TaskContext task(dispatcher, [&] {
                         try {
                           LevinCommand packet;
                           outcome = LevinChannel(reader).readPacket(packet, anySize(), nullptr, &budget) ? "packet"
                                                                                                          : "closed";
                         } catch (System::InterruptedException&) {
                           outcome = "interrupted";
                         }
                       });
                       readTask = &task;
                       task.wait();
                       readTask = nullptr;
                     },
                     [&] {
                       NetTest::writeAll(writer, levinHeader(100000, 0, 2001, 0, 1) + NetTest::pattern(70000, 4));
                       EXPECT_TRUE(budgetHolds(100000));
                       heldWhileStalled = budget.used();
                       if (dropped) {
                         readTask->interrupt();
                       } else {
                         writer = System::TcpConnection();
                       }
                     }});
    EXPECT_EQ(100000u, heldWhileStalled) << dropped;
    EXPECT_EQ(dropped ? "interrupted" : "closed", outcome);
    EXPECT_EQ(0u, budget.used()) << dropped;
  }
}

TEST_F(BudgetedReadTest, aBodyPastTheBudgetIsRefusedWhileAnAnswerStillFits) {
  // Unsolicited bodies may hold 200000 bytes in all: the first holds 131072 while its
  // 300000 arrive in part, so the second cannot grow past its first 65536.
  System::TcpConnection stalledReader, stalledWriter, refusedReader, refusedWriter, answerReader, answerWriter;
  NetTest::connectPair(dispatcher, stalledReader, stalledWriter);
  NetTest::connectPair(dispatcher, refusedReader, refusedWriter);
  NetTest::connectPair(dispatcher, answerReader, answerWriter);
  std::string refusal;
  bool answered = false;
  bool stalledEnded = false;
  LevinCommand answer;
  NetTest::runContexts(
      dispatcher, {[&] {
                     LevinCommand packet;
                     stalledEnded = !LevinChannel(stalledReader).readPacket(packet, anySize(), nullptr, &budget);
                   },
                   [&] {
                     NetTest::writeAll(stalledWriter, levinHeader(300000, 0, 2001, 0, 1) + NetTest::pattern(100000, 5));
                     EXPECT_TRUE(budgetHolds(131072));
                     try {
                       LevinCommand packet;
                       NetTest::writeAll(refusedWriter,
                                         levinHeader(100000, 0, 2002, 0, 1) + NetTest::pattern(100000, 6));
                       LevinChannel(refusedReader).readPacket(packet, anySize(), nullptr, &budget);
                     } catch (std::runtime_error& error) {
                       refusal = error.what();
                     }
                     EXPECT_EQ(131072u, budget.used());
                     // An objects answer takes from the half the unsolicited bodies cannot reach.
                     std::string body = NetTest::pattern(200000, 7);
                     NetTest::writeAll(answerWriter, levinHeader(body.size(), 0, 2004, 0, 1) + body);
                     answered = LevinChannel(answerReader).readPacket(answer, anySize(), nullptr, &budget);
                     EXPECT_EQ(131072u, budget.used());
                     stalledWriter = System::TcpConnection();
                   }});
  EXPECT_EQ(
      "Levin body past the receive budget: 100000 of 100000 bytes for command 2002 with 196608 of 400000 bytes in use",
      refusal);
  EXPECT_TRUE(answered);
  EXPECT_EQ(200000u, answer.body.size());
  EXPECT_TRUE(stalledEnded);
  EXPECT_EQ(0u, budget.used());
}

} // namespace
