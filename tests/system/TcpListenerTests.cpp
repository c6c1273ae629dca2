/*
 * Checks that a TcpListener binds and reports its address, serves many clients, and loses no
 * connection to an interruption, a shortage of descriptors or a move. Server and client code runs
 * in contexts of one Dispatcher, and a client usually shuts down its sending side after writing so
 * that readAll on the accepted end can finish. The kernel queues completed connections before
 * accept is called; several tests rely on this to have one waiting and then disturb the accept.
 */
#include "system/TcpListener.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"

using namespace NetTest;
using System::InterruptedException;
using System::TcpConnection;
using System::TcpConnector;
using System::TcpListener;

namespace {

class TcpListenerTest : public ::testing::Test {
protected:
  void SetUp() override { listener = listenOnLoopback(dispatcher, port); }

  // Declared before the listener so that it is destroyed after it, since the listener is created
  // on this dispatcher.
  System::Dispatcher dispatcher;
  std::uint16_t port = 0;
  TcpListener listener;
};

TEST_F(TcpListenerTest, aPortAlreadyInUseIsRefused) {
  try {
    TcpListener second(dispatcher, Loopback, port);
    FAIL() << "a second listener bound the same port";
  } catch (const std::runtime_error& error) {
    // The left side is a std::string, so the texts are compared and not two pointers.
    EXPECT_EQ("TcpListener::TcpListener, bind failed, " + System::errorText(EADDRINUSE), error.what());
  }
}

TEST_F(TcpListenerTest, reportsTheAddressAndThePortTheSystemChose) {
  EXPECT_EQ(Loopback, listener.getAddress().first);
  EXPECT_EQ(port, listener.getAddress().second);

  // Port 0 asks the system for any free port, and getAddress must report the chosen number in its
  // place.
  TcpListener anyPort(dispatcher, Loopback, 0);
  std::uint16_t chosen = anyPort.getAddress().second;
  ASSERT_NE(0, chosen);
  // Connecting to the reported port proves it: accept returns only when a connection arrives
  // there.
  runContexts(dispatcher, {[&] { anyPort.accept(); }, [&] { TcpConnector(dispatcher).connect(Loopback, chosen); }});
}

TEST_F(TcpListenerTest, servesManyConnectionsAtOnce) {
  const unsigned clients = 100;
  System::SpawnGroup handlers(dispatcher);
  std::vector<std::string> replies(clients);
  std::vector<std::function<void()>> procedures;
  procedures.push_back([&] {
    for (unsigned i = 0; i < clients; ++i) {
      // The handler outlives this loop iteration, so it holds the connection through its own
      // shared pointer, captured by value.
      auto connection = std::make_shared<TcpConnection>(listener.accept());
      handlers.spawn([connection] {
        std::string request = readAll(*connection);
        writeAll(*connection, request + "|" + std::to_string(request.size()));
        connection->write(nullptr, 0);
      });
    }

    // The last accept can come well before the last reply, so this procedure stays until every
    // handler has ended.
    handlers.wait();
  });

  for (unsigned i = 0; i < clients; ++i) {
    procedures.push_back([&, i] {
      TcpConnection connection = TcpConnector(dispatcher).connect(Loopback, port);
      // Length and seed both depend on the client, from 1000 for client 0 to 4663 for client 99,
      // so a reply that is cut short or reaches the wrong client does not match.
      writeAll(connection, pattern(1000 + i * 37, i));
      // Ends the request, since the handler's readAll returns only at the end of input; the reply
      // can still be read on this side.
      connection.write(nullptr, 0);
      replies[i] = readAll(connection);
    });
  }

  runContexts(dispatcher, std::move(procedures));
  for (unsigned i = 0; i < clients; ++i) {
    std::string request = pattern(1000 + i * 37, i);
    EXPECT_TRUE(replies[i] == request + "|" + std::to_string(request.size())) << "client " << i;
  }
}

TEST_F(TcpListenerTest, aPendingInterruptionThrowsAtOnceAndTheConnectionWaits) {
  std::string received;
  runContexts(dispatcher, {[&] {
                TcpConnection client = TcpConnector(dispatcher).connect(Loopback, port);
                writeAll(client, "queued");
                dispatcher.interruptCurrent();
                // Throwing uses up the interruption but leaves the queued connection alone, so the
                // next accept returns it with its 6 bytes.
                EXPECT_THROW(listener.accept(), InterruptedException);
                TcpConnection server = listener.accept();
                received = readExactly(server, 6);
              }});
  EXPECT_EQ("queued", received);
}

TEST_F(TcpListenerTest, interruptingABlockedAcceptThrowsAndLaterConnectionsAreAccepted) {
  System::SpawnGroup acceptor(dispatcher);
  bool interrupted = false;
  std::string received;
  runContexts(dispatcher, {[&] {
                acceptor.spawn([&] {
                  try {
                    listener.accept();
                  } catch (const InterruptedException&) {
                    interrupted = true;
                  }

                  TcpConnection server = listener.accept();
                  received = readAll(server);
                });
                // Gives the acceptor time to block, so that the interruption meets a waiting
                // accept and not one about to start.
                System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(10));
                acceptor.interrupt();
                // Lets the acceptor catch the interruption and block in its second accept before
                // any client connects.
                System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(10));
                TcpConnection client = TcpConnector(dispatcher).connect(Loopback, port);
                writeAll(client, "later");
                client.write(nullptr, 0);
                acceptor.wait();
              }});
  EXPECT_TRUE(interrupted);
  EXPECT_EQ("later", received);
}

// A connection that accept has taken from the system is returned even when the interruption
// arrives before the accepting context runs again.
TEST_F(TcpListenerTest, anInterruptedAcceptNeverDropsAnAcceptedConnection) {
  System::SpawnGroup acceptor(dispatcher);
  std::string received;
  int interruptions = 0;
  bool pendingAfterwards = false;
  runContexts(dispatcher, {[&] {
                TcpConnection client = TcpConnector(dispatcher).connect(Loopback, port);
                writeAll(client, "hello");
                client.write(nullptr, 0);
                acceptor.spawn([&] {
                  TcpConnection server;
                  for (;;) {
                    try {
                      server = listener.accept();
                      break;
                    } catch (const InterruptedException&) {
                      // The connection is still queued when accept throws, so the loop simply
                      // tries again.
                      ++interruptions;
                    }
                  }

                  // Asked before reading, because an interruption still pending would otherwise be
                  // thrown out of readAll.
                  pendingAfterwards = interruptionPending(dispatcher);
                  received = readAll(server);
                });
                // Lets the acceptor enter accept with a connection already queued, so the
                // interruption arrives after the call has begun.
                dispatcher.yield();
                acceptor.interrupt();
                acceptor.wait();
              }});
  EXPECT_EQ("hello", received);
  // Either outcome will do, but not a lost interruption: 1 + 0 when accept threw, 0 + 1 when it
  // returned the connection and left the interruption pending.
  EXPECT_LE(1, interruptions + (pendingAfterwards ? 1 : 0));
}

// Lowers the descriptor limit so that the next descriptor cannot be created; restores it.
class DescriptorLimit {
public:
  DescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &original);
    // dup returns the lowest free number, so closing it again reveals the number that the next
    // descriptor would get.
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit lowered = original;
    // The limit is one more than the highest number allowed: with 12 as the lowest free number, 0
    // to 11 stay usable and creating 12 fails. Only the soft limit changes, so it can be raised
    // again without privileges.
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }

  ~DescriptorLimit() { restore(); }

  // Runs a second time from the destructor after a test has called it; setting the same limit
  // again changes nothing.
  void restore() { setrlimit(RLIMIT_NOFILE, &original); }

private:
  rlimit original;
};

TEST_F(TcpListenerTest, runningOutOfDescriptorsMakesAcceptWaitNotFail) {
  std::string received;
  bool othersRan = false;
  runContexts(dispatcher, {[&] {
                TcpConnection client = TcpConnector(dispatcher).connect(Loopback, port);
                writeAll(client, "patience");
                client.write(nullptr, 0);
                // Comes after the client has connected and written, so that its socket already
                // exists and accept is the call that runs into the limit.
                DescriptorLimit limit;
                System::SpawnGroup acceptor(dispatcher);
                acceptor.spawn([&] {
                  TcpConnection server = listener.accept();
                  received = readAll(server);
                });
                // The acceptor backs off on its timer: this context keeps running meanwhile.
                for (int i = 0; i < 5; ++i) {
                  System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(10));
                }

                // After about 50 ms nothing has been received, although the whole message was
                // queued from the start, so accept is still waiting while this context runs.
                othersRan = received.empty();
                // Must come before the wait, since the acceptor cannot get its descriptor, and so
                // cannot end, while the limit is lowered.
                limit.restore();
                acceptor.wait();
              }});
  EXPECT_TRUE(othersRan);
  EXPECT_EQ("patience", received);
}

TEST(TcpListenerMoveTest, aMovedListenerKeepsListening) {
  System::Dispatcher dispatcher;
  std::uint16_t port = 0;
  TcpListener first = listenOnLoopback(dispatcher, port);
  TcpListener second(std::move(first));
  TcpListener third;
  // Together with the move construction above, this takes the listener through both kinds of move;
  // the client below still connects to the original port.
  third = std::move(second);
  std::string received;
  runContexts(dispatcher, {[&] {
                             TcpConnection server = third.accept();
                             received = readAll(server);
                           },
                           [&] {
                             TcpConnection client = TcpConnector(dispatcher).connect(Loopback, port);
                             // No shutdown is needed here: the client is destroyed when this
                             // procedure ends, which closes the socket and lets the server's
                             // readAll finish.
                             writeAll(client, "moved");
                           }});
  EXPECT_EQ("moved", received);
}

}
