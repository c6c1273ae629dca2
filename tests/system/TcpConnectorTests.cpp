/*
 * Checks what TcpConnector::connect does when the port refuses, when an interruption is already
 * pending, and when one arrives while the handshake hangs. Each case runs on its own Dispatcher
 * through runContexts and leaves its results in locals that are compared afterwards. After an
 * interrupted connect the same connector is used again, and a short message sent to a real
 * listener shows that it still works. FullListener provides the hanging handshake with plain
 * blocking sockets.
 */
#include "system/TcpConnector.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/ErrorText.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpListener.h"

using namespace NetTest;
using System::InterruptedException;
using System::TcpConnection;
using System::TcpConnector;

namespace {

TEST(TcpConnectorTest, aRefusedConnectNamesTheRefusal) {
  System::Dispatcher dispatcher;
  HeldPort closed;
  std::uint16_t port = closed.port();
  std::string failure;
  int errorNumber = 0;
  runContexts(dispatcher, {[&] {
                try {
                  TcpConnector(dispatcher).connect(Loopback, port);
                } catch (const System::ConnectFailure& error) {
                  failure = error.what();
                  errorNumber = error.errorNumber;
                }
              }});
  EXPECT_EQ("TcpConnector::connect, connect failed, " + System::errorText(ECONNREFUSED), failure);
  // So that a client can say that nothing listens there rather than show the text.
  EXPECT_EQ(ECONNREFUSED, errorNumber);
}

TEST(TcpConnectorTest, aPendingInterruptionThrowsBeforeConnecting) {
  System::Dispatcher dispatcher;
  std::uint16_t port = 0;
  System::TcpListener listener = listenOnLoopback(dispatcher, port);
  std::string received;
  runContexts(dispatcher, {[&] {
                TcpConnector connector(dispatcher);
                // The running context interrupts itself, so the next connect starts with the
                // interruption pending. Throwing consumes it, which is why the second connect can
                // succeed.
                dispatcher.interruptCurrent();
                EXPECT_THROW(connector.connect(Loopback, port), InterruptedException);
                // Nothing reached the listener: the first connection it accepts is the next one.
                TcpConnection client = connector.connect(Loopback, port);
                writeAll(client, "second");
                client.write(nullptr, 0);
                // The kernel completes the handshake and buffers the 6 bytes without an accept, so
                // one context can play the client first and the server afterwards.
                TcpConnection server = listener.accept();
                received = readAll(server);
              }});
  EXPECT_EQ("second", received);
}

// A raw listener with no room in its queue: once one connection waits there, the handshake of
// the next one gets no answer and its connect stays pending.
class FullListener {
public:
  FullListener() : listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), queued(-1), port(0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(Loopback.getValue());
    socklen_t length = sizeof(address);
    // The zeroed address asks bind for port 0, a free port of the system's choice; getsockname
    // then writes the chosen port back into the same address, which the connect below needs. A
    // backlog of 0 still leaves room for one waiting connection on Linux.
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == -1 || listen(listening, 0) == -1) {
      throw std::runtime_error("cannot set up the full listener");
    }

    port = ntohs(address.sin_port);
    queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This blocking connect returns once the handshake is complete, so the one place in the queue
    // is taken before the constructor ends.
    if (::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == -1) {
      throw std::runtime_error("cannot fill the full listener");
    }
  }

  ~FullListener() {
    close(queued);
    close(listening);
  }

  std::uint16_t getPort() const { return port; }

private:
  int listening;
  // Client end of the connection that fills the queue; it is never accepted, so it keeps its place
  // there.
  int queued;
  std::uint16_t port;
};

TEST(TcpConnectorTest, interruptingAPendingConnectThrowsAndTheConnectorStaysUsable) {
  System::Dispatcher dispatcher;
  FullListener full;
  std::uint16_t port = 0;
  System::TcpListener listener = listenOnLoopback(dispatcher, port);
  System::SpawnGroup connecting(dispatcher);
  // Shared by the spawned member and the code after it, because the interrupted connect and the
  // later one must use the same object.
  TcpConnector connector(dispatcher);
  bool interrupted = false;
  bool connectedAnyway = false;
  std::string received;
  runContexts(dispatcher, {[&] {
                connecting.spawn([&] {
                  try {
                    connector.connect(Loopback, full.getPort());
                    // Reached only if the full queue failed to hold the connect back, which is
                    // told apart from an interruption that got lost.
                    connectedAnyway = true;
                  } catch (const InterruptedException&) {
                    interrupted = true;
                  }
                });
                // Gives the member time to block in connect; interrupting before that would repeat
                // the pending case.
                System::SleepTimer(dispatcher).sleep(std::chrono::milliseconds(20));
                connecting.interrupt();
                // The member must be done with the connector before it is used again below, so
                // that the two connects do not overlap.
                connecting.wait();

                TcpConnection client = connector.connect(Loopback, port);
                writeAll(client, "usable");
                client.write(nullptr, 0);
                TcpConnection server = listener.accept();
                received = readAll(server);
              }});
  EXPECT_FALSE(connectedAnyway);
  EXPECT_TRUE(interrupted);
  EXPECT_EQ("usable", received);
}

}
