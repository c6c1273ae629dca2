// The back ping needs an address the peer lists accept, and loopback never is: these tests
// run in a network namespace of their own whose loopback interface also carries a private
// address, with local addresses allowed. Where namespaces cannot be made they are skipped.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "TestProtocolHandler.h"
#include "logging/StreamLogger.h"
#include "p2p/LevinChannel.h"
#include "p2p/NodeServer.h"
#include "support/NetTestSupport.h"
#include "support/TemporaryFolder.h"
#include "system/Dispatcher.h"
#include "system/SleepTimer.h"
#include "system/TcpConnector.h"
#include "system/TcpListener.h"

using namespace Quorvane;
using namespace std::chrono_literals;

namespace {

const char* const PRIVATE_ADDRESS = "10.77.0.1";
// The same address as a number with the first octet in the lowest byte: 0A, 4D, 00, 01 are 10, 77,
// 0, 1. Change both constants together.
const uint32_t PRIVATE_IP = 0x01004D0A;

// Moves the caller into a new network namespace, where loopback starts out down and without the
// private address. Nothing here moves it back, so this has to run in a child process. The shell
// command succeeds only if both of its steps do.
bool enterNamespaceWithPrivateAddress() {
  if (unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  std::string command = std::string("ip link set lo up && ip addr add ") + PRIVATE_ADDRESS + "/32 dev lo";
  return std::system(command.c_str()) == 0;
}

bool namespacesAvailable() {
  pid_t child = fork();
  if (child == 0) {
    // Leaves without running exit handlers or flushing buffers, which the child shares as copies
    // with the test process.
    _exit(enterNamespaceWithPrivateAddress() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that was killed by a signal counts as unavailable, just like one that reported
  // failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a node in the namespace does when a peer hand-shakes and announces a port whose
// listener answers the ping as the case says.
struct BackPingCase {
  const char* name;
  // When false, the announced port has no listener and the back ping cannot connect.
  bool listener;
  const char* status;
  // Whether the ping answer repeats the id announced in the handshake; otherwise it is one higher.
  bool samePeerId;
  bool whiteListed;
  // Text that must occur in the node's log, so that a case passes for the expected reason and not
  // merely with the expected peer list.
  const char* logLine;
};

// The result becomes the exit code of the child process: 0 for a pass, 1 for a wrong outcome, 2
// without a namespace, 3 when the node does not initialize.
int runBackPingCase(const BackPingCase& test) {
  if (!enterNamespaceWithPrivateAddress()) {
    std::cerr << "no namespace" << std::endl;
    return 2;
  }
  Tests::TemporaryFolder folder("p2p-backping");
  System::Dispatcher dispatcher;
  std::ostringstream logText;
  Logging::StreamLogger logger(Logging::TRACE);
  logger.attachStream(logText);
  P2pTest::TestProtocolHandler handler;
  NodeServer server(dispatcher, handler, logger);
  P2pNodeSettings settings;
  settings.bindIp = "0.0.0.0";
  settings.bindPort = NetTest::unusedPort();
  settings.noUpnp = true;
  settings.allowLocalIp = true;
  settings.connectionTimeout = 500;
  settings.configFolder = folder.path;
  if (!server.init(settings)) {
    return 3;
  }

  const uint64_t peerId = 0x5eed;
  bool checked = false;
  bool whiteListed = false;
  // The node and the peer run as two contexts on one dispatcher. The node's context returns only
  // after the peer signals the stop, so that signal has to be the peer's last step.
  NetTest::runContexts(
      dispatcher,
      {[&] { server.run(); },
       [&] {
         uint16_t pingPort = NetTest::unusedPort();
         System::TcpListener listener;
         if (test.listener) {
           listener = System::TcpListener(dispatcher, System::Ipv4Address(PRIVATE_ADDRESS), pingPort);
         }
         System::TcpConnection connection =
             System::TcpConnector(dispatcher).connect(System::Ipv4Address(PRIVATE_ADDRESS), settings.bindPort);
         LevinChannel channel(connection);
         COMMAND_HANDSHAKE::request request;
         request.node_data.network_id = server.getNetworkId();
         request.node_data.version = 1;
         request.node_data.peer_id = peerId;
         request.node_data.my_port = pingPort;
         channel.sendPacket(COMMAND_HANDSHAKE::ID, encodeBody(request), true);

         if (test.listener) {
           // The ping is served before the handshake reply is read, because the node holds that
           // reply back until its back ping has ended. Waiting for the reply first would leave the
           // ping unanswered.
           System::TcpConnection ping = listener.accept();
           LevinChannel pingChannel(ping);
           LevinCommand packet;
           if (pingChannel.readPacket(packet) && packet.command == COMMAND_PING::ID) {
             COMMAND_PING::response answer;
             answer.status = test.status;
             answer.peer_id = test.samePeerId ? peerId : peerId + 1;
             pingChannel.sendResponse(COMMAND_PING::ID, encodeBody(answer), 1);
           }
         }
         LevinCommand reply;
         // Once the reply is here the back ping is settled, so the peer list can be examined.
         checked = channel.readPacket(reply) && reply.isResponse;
         PeerEntry entry;
         // The configuration folder is new, so a peer white-listed by this run is looked for at
         // index 0; address, port and id must agree with what was announced.
         whiteListed = server.getPeerlistManager().getWhitePeerByIndex(entry, 0) && entry.adr.ip == PRIVATE_IP &&
                       entry.adr.port == pingPort && entry.id == peerId;
         server.signalStop();
       }});
  std::string log = logText.str();
  if (!checked || whiteListed != test.whiteListed || log.find(test.logLine) == std::string::npos) {
    std::cerr << "checked=" << checked << " whiteListed=" << whiteListed << "\n" << log << std::endl;
    return 1;
  }
  return 0;
}

TEST(BackPingTest, whiteListsOnlyAPeerThatAnswersItsPortAsItself) {
  if (!namespacesAvailable()) {
    GTEST_SKIP() << "network namespaces cannot be made here";
  }
  // Only the exact status OK together with the announced id earns a place on the white list. The
  // third case answers OK and is refused for its id alone.
  const BackPingCase cases[] = {
      {"answers OK as itself", true, "OK", true, true, "BACK PING SUCCESS, 10.77.0.1:"},
      {"answers in lower case", true, "ok", true, false, "Back ping invoke wrong response \"ok\""},
      {"answers as another peer", true, "OK", false, false, "Back ping invoke wrong response \"OK\""},
      {"nothing listens", false, "OK", true, false, "Back ping connection to 10.77.0.1:"},
  };
  for (const BackPingCase& test : cases) {
    // The statement runs in a child process, so each case gets its own namespace and the test
    // process keeps its network.
    EXPECT_EXIT(std::exit(runBackPingCase(test)), testing::ExitedWithCode(0), "") << test.name;
  }
}

// A stop that comes while an incoming peer's handshake waits for its back ping: the ping's
// answer is on its way when the stop is signalled, so the back ping succeeds after the stop
// began. The node must end all the same, the connection with it.
int runStopDuringBackPing() {
  if (!enterNamespaceWithPrivateAddress()) {
    std::cerr << "no namespace" << std::endl;
    return 2;
  }
  Tests::TemporaryFolder folder("p2p-stop-backping");
  System::Dispatcher dispatcher;
  std::ostringstream logText;
  Logging::StreamLogger logger(Logging::TRACE);
  logger.attachStream(logText);
  P2pTest::TestProtocolHandler handler;
  NodeServer server(dispatcher, handler, logger);
  P2pNodeSettings settings;
  settings.bindIp = "0.0.0.0";
  settings.bindPort = NetTest::unusedPort();
  settings.noUpnp = true;
  settings.allowLocalIp = true;
  settings.configFolder = folder.path;
  if (!server.init(settings)) {
    return 3;
  }

  const uint64_t peerId = 0x5eed;
  bool stopped = false;
  // A provisional value; it is set again right before the stop is signalled, so the measured time
  // covers the stop and not the handshake.
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration stopTook{};
  // Past the limit the run aborts: the stop hung.
  NetTest::runContexts(
      dispatcher,
      {[&] {
         server.run();
         // Reached only when run returns, which makes the flag proof that the node ended.
         stopped = true;
         stopTook = std::chrono::steady_clock::now() - started;
       },
       [&] {
         uint16_t pingPort = NetTest::unusedPort();
         System::TcpListener listener(dispatcher, System::Ipv4Address(PRIVATE_ADDRESS), pingPort);
         System::TcpConnection connection =
             System::TcpConnector(dispatcher).connect(System::Ipv4Address(PRIVATE_ADDRESS), settings.bindPort);
         LevinChannel channel(connection);
         COMMAND_HANDSHAKE::request request;
         request.node_data.network_id = server.getNetworkId();
         request.node_data.version = 1;
         request.node_data.peer_id = peerId;
         request.node_data.my_port = pingPort;
         channel.sendPacket(COMMAND_HANDSHAKE::ID, encodeBody(request), true);

         System::TcpConnection ping = listener.accept();
         LevinChannel pingChannel(ping);
         LevinCommand packet;
         // Returning here skips the stop signal, so the node keeps running until the time limit
         // ends the run.
         if (!pingChannel.readPacket(packet) || packet.command != COMMAND_PING::ID) {
           return;
         }
         COMMAND_PING::response answer;
         answer.status = COMMAND_PING::OK_STATUS;
         answer.peer_id = peerId;
         // No wait between the two: the node meets the answer and the stop together.
         pingChannel.sendResponse(COMMAND_PING::ID, encodeBody(answer), 1);
         started = std::chrono::steady_clock::now();
         server.signalStop();
         // Whatever the node still sends, it closes the connection.
         try {
           LevinCommand reply;
           // The peer keeps its side open and reads until the end of the stream or an error. The
           // connection must therefore be closed by the node.
           while (channel.readPacket(reply)) {
           }
         } catch (std::exception&) {
         }
       }},
      std::chrono::seconds(20));
  std::string log = logText.str();
  // Shows that the stop really met a back ping that succeeded; without this check a run where the
  // ping failed could pass as well.
  bool metTheHandshake = log.find("BACK PING SUCCESS") != std::string::npos;
  // A stop that finishes but takes over 5 s is reported with the log; one that hangs runs into the
  // 20 s limit above.
  if (!stopped || !metTheHandshake || stopTook > std::chrono::seconds(5)) {
    std::cerr << "stopped=" << stopped << " metTheHandshake=" << metTheHandshake << " in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count() << " ms\n"
              << log << std::endl;
    return 1;
  }
  return 0;
}

TEST(BackPingTest, aStopThatMeetsAHandshakeEnds) {
  if (!namespacesAvailable()) {
    GTEST_SKIP() << "network namespaces cannot be made here";
  }
  // The child keeps the namespace change, and an abort at the time limit, away from the other
  // tests; such an abort fails the expected exit code.
  EXPECT_EXIT(std::exit(runStopDuringBackPing()), testing::ExitedWithCode(0), "");
}

} // namespace
