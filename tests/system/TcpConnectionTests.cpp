#include "system/TcpConnection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnector.h"
#include "system/TcpListener.h"

using namespace NetTest;
using System::InterruptedException;
using System::TcpConnection;

namespace {

// A connected pair on loopback: `accepted` is the listener's side, `connected` the
// connector's.
class TcpConnectionTest : public ::testing::Test {
protected:
  void SetUp() override { connectPair(dispatcher, accepted, connected, &port); }

  // Whether an interruption is still pending on the running context (consuming it).

  System::Dispatcher dispatcher;
  std::uint16_t port = 0;
  TcpConnection accepted;
  TcpConnection connected;
};

TEST_F(TcpConnectionTest, echoesBothWaysWhileReadingAndWritingAtOnce) {
  // Larger than the socket buffers, so that both sides must read and write concurrently.
  const std::string message = pattern(4 << 20, 1);
  std::string echoed;
  runContexts(dispatcher, {[&] {
                             std::uint8_t buffer[65536];
                             for (;;) {
                               std::size_t count = accepted.read(buffer, sizeof(buffer));
                               if (count == 0) {
                                 accepted.write(nullptr, 0);
                                 return;
                               }

                               writeAll(accepted, std::string(reinterpret_cast<const char*>(buffer), count));
                             }
                           },
                           [&] {
                             writeAll(connected, message);
                             connected.write(nullptr, 0);
                           },
                           [&] { echoed = readAll(connected); }});
  EXPECT_TRUE(echoed == message) << "echoed " << echoed.size() << " of " << message.size() << " bytes";
}

TEST_F(TcpConnectionTest, peerAddressesNameBothEnds) {
  std::pair<System::Ipv4Address, std::uint16_t> serverSeen = accepted.getPeerAddress();
  std::pair<System::Ipv4Address, std::uint16_t> clientSeen = connected.getPeerAddress();
  EXPECT_EQ(Loopback, serverSeen.first);
  EXPECT_EQ(Loopback, clientSeen.first);
  EXPECT_EQ(port, clientSeen.second);
  EXPECT_NE(port, serverSeen.second);
}

TEST_F(TcpConnectionTest, writeOfNothingShutsDownOnlyTheSendingSide) {
  std::size_t shutdownResult = 1;
  std::string afterShutdown;
  std::string reply;
  runContexts(dispatcher, {[&] {
                             shutdownResult = connected.write(nullptr, 0);
                             reply = readAll(connected);
                           },
                           [&] {
                             afterShutdown = readAll(accepted);
                             writeAll(accepted, "still open");
                             accepted.write(nullptr, 0);
                           }});
  EXPECT_EQ(0u, shutdownResult);
  EXPECT_EQ("", afterShutdown);
  EXPECT_EQ("still open", reply);
}

TEST_F(TcpConnectionTest, readReturnsZeroOnceThePeerIsGone) {
  std::string received;
  runContexts(dispatcher, {[&] { received = readAll(accepted); },
                           [&] {
                             writeAll(connected, "last words");
                             connected = TcpConnection();
                           }});
  EXPECT_EQ("last words", received);
}

// A read that took fewer bytes than asked is followed by reads that see whatever came after
// it: bytes and the end while the reader runs, while it waits, while others poll, and the
// end that came together with the last bytes.
TEST_F(TcpConnectionTest, readsAfterAShortReadSeeWhatCameMeanwhile) {
  struct Step {
    const char* bytes;
    // What the writer does after sending them before the next step.
    enum { Nothing, Yield, Sleep } then;
  };
  const Step steps[] = {{"a", Step::Nothing}, {"bc", Step::Yield}, {"d", Step::Sleep},   {"ef", Step::Nothing},
                        {"g", Step::Sleep},   {"h", Step::Sleep},  {"ij", Step::Nothing}};
  std::string expected;
  for (const Step& step : steps) {
    expected += step.bytes;
  }

  std::vector<std::size_t> readSizes;
  std::string received;
  runContexts(dispatcher, {[&] {
                             std::uint8_t buffer[64];
                             for (;;) {
                               std::size_t count = accepted.read(buffer, sizeof(buffer));
                               readSizes.push_back(count);
                               if (count == 0) {
                                 return;
                               }

                               received.append(reinterpret_cast<const char*>(buffer), count);
                               // Busy between reads sometimes, so that bytes come while it is.
                               if (received.size() % 4 == 0) {
                                 System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(2));
                               }
                             }
                           },
                           [&] {
                             for (const Step& step : steps) {
                               // The last bytes go out without giving way, and the end at once
                               // after them, so that one edge tells of both.
                               std::size_t length = std::char_traits<char>::length(step.bytes);
                               ASSERT_EQ(length, connected.write(reinterpret_cast<const std::uint8_t*>(step.bytes),
                                                                 length, System::WriteTurn::ReadFollows));
                               if (step.then == Step::Yield) {
                                 dispatcher.yield();
                               } else if (step.then == Step::Sleep) {
                                 System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(5));
                               }
                             }

                             connected = TcpConnection();
                           },
                           [&] {
                             // Another context polling during the first steps.
                             for (int i = 0; i < 5; ++i) {
                               dispatcher.yield();
                               System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
                             }
                           }});
  EXPECT_EQ(expected, received);
  ASSERT_FALSE(readSizes.empty());
  EXPECT_EQ(0u, readSizes.back());
}

TEST_F(TcpConnectionTest, writingToAClosedPeerFailsWithoutASignal) {
  accepted = TcpConnection();
  std::string failure;
  runContexts(dispatcher, {[&] {
                try {
                  // The first writes may still be accepted locally; the reset arrives soon after.
                  for (int i = 0; i < 1000; ++i) {
                    writeAll(connected, pattern(65536, i));
                    System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(1));
                  }
                } catch (const std::runtime_error& error) {
                  failure = error.what();
                }
              }});
  EXPECT_EQ(0u, failure.find("TcpConnection::write, send failed, result=")) << failure;
}

TEST_F(TcpConnectionTest, movingKeepsTheConnectionAndUnbindsTheSource) {
  TcpConnection moved(std::move(connected));
  TcpConnection assigned;
  assigned = std::move(moved);
  std::string received;
  runContexts(dispatcher, {[&] {
                             writeAll(assigned, "moved");
                             // Assigning over a bound connection closes its socket: the peer sees the end.
                             assigned = std::move(connected);
                           },
                           [&] { received = readAll(accepted); }});
  EXPECT_EQ("moved", received);
}

// An interruption that arrives before the operation starts throws at once and leaves the
// connection as it was.
struct PendingInterruptCase {
  const char* name;
  bool write;
};

std::ostream& operator<<(std::ostream& stream, const PendingInterruptCase& test) {
  return stream << test.name;
}

class TcpConnectionPendingInterruptTest : public TcpConnectionTest,
                                          public ::testing::WithParamInterface<PendingInterruptCase> {};

TEST_P(TcpConnectionPendingInterruptTest, throwsAtOnceAndLosesNothing) {
  std::string received;
  runContexts(dispatcher, {[&] {
                writeAll(connected, "queued");
                dispatcher.interruptCurrent();
                std::uint8_t buffer[16];
                EXPECT_THROW(GetParam().write ? accepted.write(buffer, 1) : accepted.read(buffer, sizeof(buffer)),
                             InterruptedException);
                received = readExactly(accepted, 6);
              }});
  EXPECT_EQ("queued", received);
}

INSTANTIATE_TEST_SUITE_P(Operations, TcpConnectionPendingInterruptTest,
                         ::testing::Values(PendingInterruptCase{"read", false}, PendingInterruptCase{"write", true}));

TEST_F(TcpConnectionTest, interruptingABlockedReadThrowsAndTheDataStillArrives) {
  System::SpawnGroup reader(dispatcher);
  bool interrupted = false;
  std::string received;
  runContexts(dispatcher, {[&] {
                reader.spawn([&] {
                  std::uint8_t buffer[16];
                  try {
                    accepted.read(buffer, sizeof(buffer));
                  } catch (const InterruptedException&) {
                    interrupted = true;
                  }

                  received = readExactly(accepted, 5);
                });
                // Let the reader block first.
                System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(10));
                reader.interrupt();
                System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(10));
                writeAll(connected, "after");
                reader.wait();
              }});
  EXPECT_TRUE(interrupted);
  EXPECT_EQ("after", received);
}

// Bytes that a read has already taken from the socket are returned even when the
// interruption arrives before the reading context runs again; the interruption then stays
// pending for its next wait.
TEST_F(TcpConnectionTest, anInterruptedReadNeverDropsReceivedBytes) {
  System::SpawnGroup reader(dispatcher);
  std::string received;
  int interruptions = 0;
  bool pendingAfterwards = false;
  runContexts(dispatcher, {[&] {
                writeAll(connected, "abcdef");
                reader.spawn([&] {
                  while (received.size() < 6) {
                    try {
                      received += readExactly(accepted, 6 - received.size());
                    } catch (const InterruptedException&) {
                      ++interruptions;
                    }
                  }

                  pendingAfterwards = interruptionPending(dispatcher);
                });
                // The reader runs, finds the bytes and gives way; it is interrupted before it goes on.
                dispatcher.yield();
                reader.interrupt();
                reader.wait();
              }});
  EXPECT_EQ("abcdef", received);
  // Reported at least once: by the read or, when the bytes were already taken, afterwards.
  EXPECT_LE(1, interruptions + (pendingAfterwards ? 1 : 0));
}

TEST_F(TcpConnectionTest, interruptingABlockedWriteThrowsAndEveryReportedByteArrives) {
  System::SpawnGroup writer(dispatcher);
  std::size_t written = 0;
  bool interrupted = false;
  std::string received;
  runContexts(dispatcher, {[&] {
                writer.spawn([&] {
                  const std::string chunk = pattern(1 << 20, 7);
                  try {
                    for (;;) {
                      written += accepted.write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
                    }
                  } catch (const InterruptedException&) {
                    interrupted = true;
                  }

                  accepted = TcpConnection();
                });
                // Until the writer stops making progress: the socket buffers are full and it waits.
                std::size_t seen = SIZE_MAX;
                for (int quiet = 0, round = 0; quiet < 3 && round < 2000; ++round) {
                  System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(5));
                  quiet = written == seen ? quiet + 1 : 0;
                  seen = written;
                }

                writer.interrupt();
                writer.wait();
                received = readAll(connected);
              }});
  EXPECT_TRUE(interrupted);
  EXPECT_GT(written, 0u);
  EXPECT_EQ(written, received.size());
}

}
