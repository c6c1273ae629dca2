/*
 * Runs real node servers on loopback and checks handshakes, peer lists, relays, limits, back-off
 * and saved state. A TestNode is configured, then initialised, which binds its port; after that
 * its address can be given to other nodes or dialled by a RawPeer, which writes packets by hand.
 * runNodes runs the servers beside the test's steps on one dispatcher and stops them when the
 * steps return, so waits inside the steps must go through the dispatcher, as waitFor does. Many
 * checks look for a line in the node's captured log, because it tells why a connection ended and
 * not just that it did.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "TestProtocolHandler.h"
#include "WireFixtures.h"
#include "logging/StreamLogger.h"
#include "p2p/LevinChannel.h"
#include "p2p/NodeServer.h"
#include "p2p/P2pBodyLimits.h"
#include "support/NetTestSupport.h"
#include "support/TemporaryFolder.h"
#include "system/Dispatcher.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/TcpConnector.h"

using namespace Quorvane;
using namespace std::chrono_literals;

namespace {

// Addresses keep their first octet in the lowest byte: 7F, 00, 00, 01 from the low end is
// 127.0.0.1.
const uint32_t LOOPBACK = 0x0100007F;

// Waits for the condition, polling on the dispatcher; false after the limit.
bool waitFor(System::Dispatcher& dispatcher, const std::function<bool()>& condition,
             std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  System::SleepTimer timer(dispatcher);
  // The condition is tested before the deadline, so one that comes true during the last sleep
  // still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // Suspends this context and lets the nodes on the same dispatcher run; sleeping the whole
    // thread would stop the very work that is waited for.
    timer.sleep(10ms);
  }
  return true;
}

// A node on 127.0.0.1 with the test handler, UPnP off and its own state folder.
struct TestNode {
  // Only fills in settings and binds nothing, so a test may still change settings or the handler
  // until it calls init.
  TestNode(System::Dispatcher& dispatcher, const std::function<void(P2pNodeSettings&)>& configure = {})
      : logger(Logging::TRACE), server(dispatcher, handler, logger) {
    logger.attachStream(logText);
    // The handler keeps working with this server's address, so a TestNode has to stay where it was
    // built.
    handler.setP2pEndpoint(&server);
    settings.bindIp = "127.0.0.1";
    // The system chooses the port when the node binds: address() is known after init.
    settings.bindPort = 0;
    settings.noUpnp = true;
    settings.configFolder = folder.path;
    settings.p2pStateFilename = "p2pstate.bin";
    settings.connectionTimeout = 1000;
    // Runs after the defaults above, so a test can override each of them. An empty function is
    // skipped, as calling it would throw.
    if (configure) {
      configure(settings);
    }
  }

  bool init() { return server.init(settings); }

  PeerAddress address() const { return PeerAddress{LOOPBACK, port()}; }

  uint16_t port() const {
    uint32_t listening = server.getListeningPort();
    if (listening == 0) {
      // Fails loudly when a test asks too early; otherwise it would go on to dial port 0.
      throw std::logic_error("the node's port is known only after init");
    }
    return static_cast<uint16_t>(listening);
  }

  // Searches all text logged since the node was built. A negative check therefore covers the
  // node's whole life up to that moment, and a positive one may match an earlier event.
  bool logged(const std::string& text) const { return logText.str().find(text) != std::string::npos; }

  // The order of these members matters: logger writes to logText, and server is built on handler
  // and logger. Members are destroyed in reverse, so the server goes first, while what it uses
  // still exists.
  Tests::TemporaryFolder folder{"p2p-test"};
  std::ostringstream logText;
  Logging::StreamLogger logger;
  P2pTest::TestProtocolHandler handler;
  P2pNodeSettings settings;
  NodeServer server;
};

// Runs the nodes and the test steps; the nodes stop when the steps end.
void runNodes(System::Dispatcher& dispatcher, std::vector<TestNode*> nodes, const std::function<void()>& steps,
              std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::vector<std::function<void()>> procedures;
  for (TestNode* node : nodes) {
    procedures.push_back([node] { node->server.run(); });
  }
  procedures.push_back([&] {
    // A failed ASSERT in the steps returns from the steps alone, so the nodes are still told to
    // stop and their run calls can end.
    steps();
    for (TestNode* node : nodes) {
      node->server.signalStop();
    }
  });
  NetTest::runContexts(dispatcher, procedures, limit);
}

// A peer written by hand on a raw connection, for the limits and the wire rules.
class RawPeer {
public:
  RawPeer(System::Dispatcher& dispatcher, const TestNode& node)
      : connection(System::TcpConnector(dispatcher).connect(NetTest::Loopback, node.port())), channel(connection) {}

  // Sends the request and does not read the answer: the caller has to read it before it looks for
  // later packets. The height is the claim that the sync timeout tests are about, and a port of 0
  // announces none.
  void handshake(const NetworkId& networkId, uint64_t peerId, uint32_t myPort = 0, uint32_t height = 0) {
    COMMAND_HANDSHAKE::request request;
    request.payload_data.current_height = height;
    request.node_data.network_id = networkId;
    request.node_data.version = 1;
    request.node_data.peer_id = peerId;
    // The peer's clock agrees with ours here; tests about clocks set their own time in the timed
    // sync answers.
    request.node_data.local_time = static_cast<uint64_t>(std::time(nullptr));
    request.node_data.my_port = myPort;
    channel.sendPacket(COMMAND_HANDSHAKE::ID, encodeBody(request), true);
  }

  // The next packet, or false when the node closed the connection.
  bool read(LevinCommand& packet) { return channel.readPacket(packet); }

  // True when the node closes the connection (after any packets it still sends).
  bool closedByNode() {
    LevinCommand packet;
    try {
      // Discards what the node still sends until the stream ends. There is no time limit here, so
      // a node that keeps the connection open is held up to the limit of the whole run.
      while (channel.readPacket(packet)) {
      }
      return true;
    } catch (std::exception&) {
      // A reset connection shows up as an exception and not as an ended stream; both count as
      // closed.
      return true;
    }
  }

  // Has to be declared before channel, which is constructed from it.
  System::TcpConnection connection;
  LevinChannel channel;
};

TEST(NodeServerTest, handshakesBothWays) {
  System::Dispatcher dispatcher;
  TestNode b(dispatcher);
  ASSERT_TRUE(b.init());
  // b was initialised first, because its address holds a port that the system picks at init. As
  // a's exclusive node, b is the one peer a has to dial.
  TestNode a(dispatcher, [&](P2pNodeSettings& settings) { settings.exclusiveNodes.push_back(b.address()); });
  ASSERT_TRUE(a.init());
  runNodes(dispatcher, {&a, &b}, [&] {
    // The two ends finish the handshake at different moments, so the wait covers both before the
    // peer ids are compared crosswise.
    ASSERT_TRUE(waitFor(dispatcher, [&] {
      return a.server.outgoingConnectionCount() == 1 && b.server.getConnectedPeers().size() == 1;
    }));
    EXPECT_EQ(1u, b.server.incomingConnectionCount());
    EXPECT_EQ(a.server.getPeerId(), b.server.getConnectedPeers().front().id);
    EXPECT_EQ(b.server.getPeerId(), a.server.getConnectedPeers().front().id);
    EXPECT_EQ(1u, a.handler.initialSyncs);
    EXPECT_EQ(1u, b.handler.initialSyncs);
  });
  // Checked after the run, since the handler is told to stop when the server shuts down.
  EXPECT_TRUE(a.handler.stopped);
  EXPECT_TRUE(b.logged("COMMAND_HANDSHAKE"));
  EXPECT_TRUE(a.logged("COMMAND_HANDSHAKE INVOKED OK"));
}

TEST(NodeServerTest, aNodeBoundAtPortZeroAnnouncesThePortTheSystemChose) {
  System::Dispatcher dispatcher;
  TestNode node(dispatcher);
  ASSERT_EQ(0, node.settings.bindPort);
  ASSERT_TRUE(node.init());
  const uint32_t port = node.server.getListeningPort();
  ASSERT_NE(0u, port);
  EXPECT_TRUE(node.logged("Net service binded on 127.0.0.1:" + std::to_string(port)));
  runNodes(dispatcher, {&node}, [&] {
    RawPeer peer(dispatcher, node);
    peer.handshake(node.server.getNetworkId(), 99);
    LevinCommand packet;
    ASSERT_TRUE(peer.read(packet));
    COMMAND_HANDSHAKE::response handshake;
    // The answer is a packet flagged as a response, with the node's own data in its body.
    ASSERT_TRUE(packet.isResponse && decodeBody(packet.body, handshake));
    // Peers dial back the announced port; 0 would keep the node off every white list.
    EXPECT_EQ(port, handshake.node_data.my_port);
  });
}

TEST(NodeServerTest, saysWhyACommandLinePeerIsIgnored) {
  const PeerAddress privatePeer{0x0100000A, 8080};  // 10.0.0.1
  const PeerAddress loopbackPeer{0x0500007F, 9000}; // 127.0.0.5
  const PeerAddress publicPeer{0x076433C6, 34902};  // 198.51.100.7
  System::Dispatcher dispatcher;
  // Shared by both nodes below, so that allowLocalIp is the only difference between them.
  auto withPeers = [&](P2pNodeSettings& settings) {
    for (const PeerAddress& address : {privatePeer, loopbackPeer, publicPeer}) {
      settings.peers.push_back(PeerEntry{address, 1, 0});
    }
  };
  TestNode node(dispatcher, withPeers);
  ASSERT_TRUE(node.init());
  EXPECT_TRUE(node.logged(
      "--add-peer 10.0.0.1:8080 is ignored: a private address enters the peer lists only with --allow-local-ip"));
  EXPECT_TRUE(node.logged("--add-peer 127.0.0.5:9000 is ignored: a loopback address never enters the peer lists"));
  EXPECT_FALSE(node.logged("198.51.100.7:34902 is ignored"));
  // Of the three only the public address went in. With allowLocalIp the private one joins it,
  // which makes the 2 below; the loopback address stays out in both cases. Neither node is run, so
  // nothing is dialled.
  EXPECT_EQ(1u, node.server.getPeerlistManager().getWhiteListSize());

  TestNode allowing(dispatcher, [&](P2pNodeSettings& settings) {
    withPeers(settings);
    settings.allowLocalIp = true;
  });
  ASSERT_TRUE(allowing.init());
  EXPECT_FALSE(allowing.logged("10.0.0.1:8080 is ignored"));
  EXPECT_TRUE(allowing.logged("--add-peer 127.0.0.5:9000 is ignored"));
  EXPECT_EQ(2u, allowing.server.getPeerlistManager().getWhiteListSize());
}

TEST(NodeServerTest, refusesAnotherNetworkAndItself) {
  System::Dispatcher dispatcher;
  TestNode main(dispatcher);
  ASSERT_TRUE(main.init());
  // Dials the main node with the id of another network, so it is the main node that has to notice
  // and refuse.
  TestNode test(dispatcher, [&](P2pNodeSettings& settings) {
    settings.testnet = true;
    settings.exclusiveNodes.push_back(main.address());
  });
  // The node names itself before it binds: the port is held for it until then.
  NetTest::HeldPort own(NetTest::HeldPort::Shared);
  TestNode self(dispatcher);
  // Set after construction, before init: the node must listen on the same port that it is told to
  // dial, which a port chosen by the system would not allow.
  self.settings.bindPort = own.port();
  self.settings.exclusiveNodes.push_back(PeerAddress{LOOPBACK, own.port()});
  ASSERT_TRUE(test.init());
  ASSERT_TRUE(self.init());
  // The two network ids differ by one in their first byte.
  EXPECT_EQ(main.server.getNetworkId().data[0] + 1, test.server.getNetworkId().data[0]);
  runNodes(dispatcher, {&main, &test, &self}, [&] {
    ASSERT_TRUE(waitFor(dispatcher, [&] {
      return main.logged("WRONG NETWORK AGENT CONNECTED!") && self.logged("Connection to self detected");
    }));
    // The log lines may come before the connections are taken down; the pause also gives a wrongly
    // kept connection time to show up in the counts.
    System::SleepTimer(dispatcher).sleep(200ms);
    EXPECT_EQ(0u, test.server.outgoingConnectionCount());
    EXPECT_EQ(0u, self.server.outgoingConnectionCount());
    EXPECT_TRUE(main.server.getConnectedPeers().empty());
  });
}

TEST(NodeServerTest, answersUnknownRequestsPingAndTimedSync) {
  System::Dispatcher dispatcher;
  // Short enough for the node's own timed sync request to arrive during the test.
  TestNode node(dispatcher, [](P2pNodeSettings& settings) { settings.timedSyncInterval = 200; });
  node.handler.payload.current_height = 77;
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    RawPeer peer(dispatcher, node);
    // An unknown notification gets no answer; the ping after it does, so nothing came between.
    peer.channel.sendPacket(4000, BinaryArray(), false);
    // This one wants a reply, and the first packet read must be its answer: an empty response
    // under the same unknown command.
    peer.channel.sendPacket(4000, BinaryArray(), true);
    LevinCommand packet;
    ASSERT_TRUE(peer.read(packet));
    EXPECT_EQ(4000u, packet.command);
    EXPECT_TRUE(packet.isResponse);
    EXPECT_TRUE(packet.body.empty());

    // Sent before any handshake: the node answers a ping from a peer that it does not know yet.
    peer.channel.sendPacket(COMMAND_PING::ID, encodeBody(COMMAND_PING::request()), true);
    ASSERT_TRUE(peer.read(packet));
    COMMAND_PING::response ping;
    ASSERT_TRUE(decodeBody(packet.body, ping));
    EXPECT_EQ("OK", ping.status);
    EXPECT_EQ(node.server.getPeerId(), ping.peer_id);

    peer.handshake(node.server.getNetworkId(), 4242);
    ASSERT_TRUE(peer.read(packet));
    COMMAND_HANDSHAKE::response handshake;
    ASSERT_TRUE(packet.isResponse && decodeBody(packet.body, handshake));
    EXPECT_EQ(node.server.getPeerId(), handshake.node_data.peer_id);
    // The height set in the handler before init travels in the handshake answer.
    EXPECT_EQ(77u, handshake.payload_data.current_height);
    EXPECT_EQ(1, handshake.node_data.version);

    // The node's timed sync arrives as a request; our answer reaches the handler.
    ASSERT_TRUE(peer.read(packet));
    EXPECT_EQ(COMMAND_TIMED_SYNC::ID, packet.command);
    EXPECT_TRUE(packet.needReply());
    COMMAND_TIMED_SYNC::response answer;
    answer.local_time = static_cast<uint64_t>(std::time(nullptr));
    // Must go out as a response. The handler counts it once the node has decoded it, which is what
    // the wait below looks for.
    peer.channel.sendResponse(COMMAND_TIMED_SYNC::ID, encodeBody(answer), 1);
    ASSERT_TRUE(waitFor(dispatcher, [&] { return node.handler.timedSyncs >= 1; }));

    // A second handshake on the same connection ends it.
    peer.handshake(node.server.getNetworkId(), 4242);
    EXPECT_TRUE(peer.closedByNode());
  });
  EXPECT_TRUE(node.logged("double COMMAND_HANDSHAKE"));
}

TEST(NodeServerTest, takesTimedSyncPeerListsWithTheirTimesCorrected) {
  System::Dispatcher dispatcher;
  NetTest::HeldPort closed;
  TestNode node(dispatcher, [&](P2pNodeSettings& settings) {
    settings.timedSyncInterval = 100;
    // The lists name addresses off this machine: an exclusive loopback node keeps the node
    // from ever dialling what it learns.
    settings.exclusiveNodes.push_back(PeerAddress{LOOPBACK, closed.port()});
  });
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    RawPeer peer(dispatcher, node);
    peer.handshake(node.server.getNetworkId(), 77);
    LevinCommand packet;
    ASSERT_TRUE(peer.read(packet));

    // The peer's clock is 1000 s behind ours; its entry was seen 100 s before its now.
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    COMMAND_TIMED_SYNC::response answer;
    answer.local_time = now - 1000;
    answer.local_peerlist.push_back(PeerEntry{{0x03020132, 34902}, 5, now - 1100});
    // Skips nothing: after the handshake answer, the next packet from the node is its timed sync
    // request, and the list can only be given as the answer to it.
    ASSERT_TRUE(peer.read(packet));
    ASSERT_EQ(COMMAND_TIMED_SYNC::ID, packet.command);
    peer.channel.sendResponse(COMMAND_TIMED_SYNC::ID, encodeBody(answer), 1);
    ASSERT_TRUE(waitFor(dispatcher, [&] { return node.server.getPeerlistManager().getGrayListSize() == 1; }));
    PeerEntry merged;
    ASSERT_TRUE(node.server.getPeerlistManager().getGrayPeerByIndex(merged, 0));
    // The peer's clock is 1000 s behind, so 1000 is added to its date: now - 1100 becomes now -
    // 100. The two seconds allow for the clock moving on between the test's reading and the
    // node's.
    EXPECT_NEAR(static_cast<double>(now - 100), static_cast<double>(merged.last_seen), 2.0);

    // An entry seen after the peer's own clock refuses the whole list and ends the connection.
    answer.local_peerlist = {PeerEntry{{0x04020132, 34902}, 6, now - 1100},
                             PeerEntry{{0x05020132, 34902}, 7, now - 999}};
    ASSERT_TRUE(peer.read(packet));
    peer.channel.sendResponse(COMMAND_TIMED_SYNC::ID, encodeBody(answer), 1);
    EXPECT_TRUE(peer.closedByNode());
    EXPECT_EQ(1u, node.server.getPeerlistManager().getGrayListSize());
  });
  // Names the offending second entry: 0x05020132 read from its low byte is 50.1.2.5.
  EXPECT_TRUE(node.logged("FOUND FUTURE peerlist for entry 50.1.2.5:34902"));
}

// A peer whose clock runs ahead cannot date its entries after ours, and one whose clock is
// absurd has its list refused and its connection ended.
TEST(NodeServerTest, aPeerAheadOfOurClockDatesNothingInOurFuture) {
  System::Dispatcher dispatcher;
  NetTest::HeldPort closed;
  TestNode node(dispatcher, [&](P2pNodeSettings& settings) {
    settings.timedSyncInterval = 100;
    settings.exclusiveNodes.push_back(PeerAddress{LOOPBACK, closed.port()});
  });
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    RawPeer peer(dispatcher, node);
    peer.handshake(node.server.getNetworkId(), 77);
    LevinCommand packet;
    ASSERT_TRUE(peer.read(packet));

    // 40 s ahead: an entry never seen stays never seen, one seen at its now is seen at ours.
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    COMMAND_TIMED_SYNC::response answer;
    answer.local_time = now + 40;
    // The difference of the clocks is 40 s. Taking it off now + 40 gives now, but taking it off
    // the 0 of the first entry would wrap around to a huge date, so 0 has to stay 0.
    answer.local_peerlist = {PeerEntry{{0x03020132, 34902}, 5, 0}, PeerEntry{{0x04020132, 34902}, 6, now + 40}};
    ASSERT_TRUE(peer.read(packet));
    ASSERT_EQ(COMMAND_TIMED_SYNC::ID, packet.command);
    peer.channel.sendResponse(COMMAND_TIMED_SYNC::ID, encodeBody(answer), 1);
    PeerListStore& lists = node.server.getPeerlistManager();
    ASSERT_TRUE(waitFor(dispatcher, [&] { return lists.getGrayListSize() == 2; }));
    std::list<PeerEntry> gray;
    lists.copyGrayList(gray);
    uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    // The copied list starts with the entry seen last, so the never-seen one is at the back
    // although it came first in the answer.
    EXPECT_EQ(0x04020132u, gray.front().adr.ip);
    // Not later than our clock after the copy, and with the next check at most two seconds before
    // the answer was made.
    EXPECT_LE(gray.front().last_seen, after);
    EXPECT_GE(gray.front().last_seen + 2, now);
    EXPECT_EQ(0u, gray.back().last_seen);

    // A clock near 2^64 would let the peer choose any date: refused whole.
    answer.local_time = UINT64_MAX - 5;
    answer.local_peerlist = {PeerEntry{{0x05020132, 34902}, 7, 0}};
    ASSERT_TRUE(peer.read(packet));
    peer.channel.sendResponse(COMMAND_TIMED_SYNC::ID, encodeBody(answer), 1);
    EXPECT_TRUE(peer.closedByNode());
    // Still the two entries from the first answer; nothing of the refused list was merged.
    EXPECT_EQ(2u, lists.getGrayListSize());
  });
  EXPECT_TRUE(node.logged("COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection."));
}

TEST(PeerSelectionTest, failingSeedsAreTriedOnceMoreThanThereAreSeeds) {
  System::Dispatcher dispatcher;
  // Three ports that nobody listens on, so each attempt to reach a seed fails.
  NetTest::HeldPort closed[3];
  TestNode node(dispatcher, [&](P2pNodeSettings& settings) {
    for (const NetTest::HeldPort& seed : closed) {
      settings.seedNodes.push_back(PeerAddress{LOOPBACK, seed.port()});
    }
  });
  ASSERT_TRUE(node.init());
  // One round of the connection maker, called directly and without running the server, so the log
  // holds just this round's attempts.
  NetTest::runContexts(dispatcher, {[&] { node.server.makeConnections(); }});
  std::string text = node.logText.str();
  size_t attempts = 0;
  for (size_t position = text.find("Connecting to "); position != std::string::npos;
       position = text.find("Connecting to ", position + 1)) {
    ++attempts;
  }
  // Three seeds give 3 + 1 = 4 attempts before the node goes on without them.
  EXPECT_EQ(4u, attempts);
  EXPECT_TRUE(node.logged("Failed to connect to any of seed peers, continuing without seeds"));
}

TEST(NodeServerTest, relaysOnlyToEligibleConnections) {
  System::Dispatcher dispatcher;
  TestNode node(dispatcher);
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    struct Case {
      QuorvaneConnectionContext::State state;
      bool relayed;
    };
    // One peer is connected for each state, in this order; the index also finds the peer in the
    // vector when the answers are read.
    const Case cases[] = {{QuorvaneConnectionContext::state_normal, true},
                          {QuorvaneConnectionContext::state_synchronizing, true},
                          {QuorvaneConnectionContext::state_idle, false},
                          {QuorvaneConnectionContext::state_sync_required, false},
                          {QuorvaneConnectionContext::state_pool_sync_required, false},
                          {QuorvaneConnectionContext::state_befor_handshake, false}};
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::map<uint64_t, QuorvaneConnectionContext::State> states;
    uint64_t id = 100;
    for (const Case& test : cases) {
      peers.emplace_back(new RawPeer(dispatcher, node));
      peers.back()->handshake(node.server.getNetworkId(), ++id);
      // Raised before the handshake, so the first peer is 101. The states are kept by peer id
      // because forEachConnection reports that id and not the test's index.
      states[id] = test.state;
      LevinCommand answer;
      // The handshake answer has to be taken off the stream, or it would be mistaken for the relay
      // or the marker later.
      ASSERT_TRUE(peers.back()->read(answer));
      ASSERT_TRUE(waitFor(dispatcher, [&] { return node.server.getConnectedPeers().size() == peers.size(); }));
    }
    // One that never hand-shakes.
    peers.emplace_back(new RawPeer(dispatcher, node));
    // connectionCount includes the connection without a handshake; getConnectedPeers, used above,
    // lists those that completed one.
    ASSERT_TRUE(waitFor(dispatcher, [&] { return node.server.connectionCount() == peers.size(); }));

    // The readers turn the two sync-required states over before their next read, so the
    // states are set and the relay made in one step.
    node.server.forEachConnection([&](QuorvaneConnectionContext& context, uint64_t peerId) {
      // An id of 0 stands for the connection that has not shaken hands; its state is left as the
      // node set it.
      if (peerId != 0) {
        context.state = states[peerId];
      }
    });
    node.server.relayToAll(2002, WireFixtures::toVector("relay"), nullptr);
    // A marker after the relay, sent to every connection, tells when the relay would have come.
    node.server.forEachConnection([&](QuorvaneConnectionContext& context, uint64_t) {
      node.server.notifyPeer(2008, WireFixtures::toVector("marker"), context);
    });
    for (size_t i = 0; i < peers.size(); ++i) {
      // The extra peer at the end lies past the table and must get no relay. The bounds check
      // comes first, so the table is not read beyond its end.
      bool expected = i < sizeof(cases) / sizeof(cases[0]) && cases[i].relayed;
      LevinCommand packet;
      ASSERT_TRUE(peers[i]->read(packet));
      // An eligible peer reads the relay and then the marker. For the others the marker comes
      // first, which proves that no relay was sent ahead of it.
      if (expected) {
        EXPECT_EQ(2002u, packet.command) << i;
        ASSERT_TRUE(peers[i]->read(packet));
      }
      EXPECT_EQ(2008u, packet.command) << i;
    }
  });
}

TEST(NodeServerTest, refusesASecondIncomingConnectionOfOnePeer) {
  System::Dispatcher dispatcher;
  TestNode node(dispatcher);
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    RawPeer first(dispatcher, node);
    first.handshake(node.server.getNetworkId(), 555);
    LevinCommand answer;
    ASSERT_TRUE(first.read(answer));
    RawPeer second(dispatcher, node);
    // Uses the same peer id 555 over a new connection. The newcomer is closed, and the connection
    // that was there first stays.
    second.handshake(node.server.getNetworkId(), 555);
    EXPECT_TRUE(second.closedByNode());
    EXPECT_EQ(1u, node.server.getConnectedPeers().size());
  });
}

// One kind of bad peer: the settings that make the limit quick to reach, what the peer does, and
// the log line that shows which rule ended it. Both functions may be empty: then the defaults are
// kept, or the peer connects and does nothing.
struct LimitCase {
  const char* name;
  std::function<void(P2pNodeSettings&)> configure;
  std::function<void(System::Dispatcher&, RawPeer&, const TestNode&)> behave;
  const char* logLine;
};

TEST(NodeServerLimitsTest, dropsHostilePeersAndServesOthers) {
  const LimitCase cases[] = {
      {"100 MB announcement",
       {},
       [](System::Dispatcher&, RawPeer& peer, const TestNode&) {
         NetTest::writeAll(peer.connection, WireFixtures::levinHeader(100000000, 0, 2001, 0, 1) + "0123456789");
       },
       "Levin packet size is too big"},
      {"endless bytes of one packet", [](P2pNodeSettings& settings) { settings.packetTimeout = 300; },
       [](System::Dispatcher& dispatcher, RawPeer& peer, const TestNode&) {
         // 16000 bytes is below the 16384 allowed before a handshake, so the size does not end
         // this connection and the time limit has to.
         NetTest::writeAll(peer.connection, WireFixtures::levinHeader(16000, 1, 1003, 0, 1));
         // A byte every 10 ms for about a second, against a limit of 300 ms for the whole packet.
         // The limit must not start afresh with each byte, or the peer could hold on for as long
         // as it liked.
         for (int i = 0; i < 100; ++i) {
           NetTest::writeAll(peer.connection, "x");
           System::SleepTimer(dispatcher).sleep(10ms);
         }
       },
       "packet not received in time"},
      {"handshake never sent",
       [](P2pNodeSettings& settings) { settings.connectionTimeout = 100; },
       {},
       "handshake not received in time"},
      {"silent after the handshake", [](P2pNodeSettings& settings) { settings.timedSyncInterval = 100; },
       [](System::Dispatcher&, RawPeer& peer, const TestNode& node) { peer.handshake(node.server.getNetworkId(), 9); },
       "connection silent for too long"},
      {"bad signature",
       {},
       [](System::Dispatcher&, RawPeer& peer, const TestNode&) {
         // 33 bytes is a complete header, so the refusal is about its signature and not about
         // missing bytes.
         NetTest::writeAll(peer.connection, std::string(33, '\x02'));
       },
       "Levin signature mismatch"},
      {"a block body past one peer's share of the receive budget",
       [](P2pNodeSettings& settings) { settings.receiveBudget = 200000; },
       [](System::Dispatcher&, RawPeer& peer, const TestNode& node) {
         // Without the handshake the small body limit would refuse the block before the budget
         // came into it. A quarter of 200000 is 50000, and the first 65536 bytes of the body
         // already exceed that.
         peer.handshake(node.server.getNetworkId(), 9);
         // Within the block limit, but past the quarter of the budget that one peer may hold.
         NetTest::writeAll(peer.connection,
                           WireFixtures::levinHeader(150000, 0, 2001, 0, 1) + std::string(150000, 'x'));
       },
       "Levin body past one peer's share of the receive budget: 65536 of 150000 bytes for command 2001, at most 50000 "
       "bytes a peer"},
      {"a height claimed and never backed",
       [](P2pNodeSettings& settings) {
         // The claim check runs every 50 ms, so a claim that stays unbacked for 200 ms is found
         // soon afterwards.
         settings.syncTimeout = 200;
         settings.timeoutCheckInterval = 50;
       },
       [](System::Dispatcher&, RawPeer& peer, const TestNode& node) {
         peer.handshake(node.server.getNetworkId(), 9, 0, 0xFFFFFFFF);
       },
       "claimed height 4294967295 above ours (0) without backing it within 200 ms, dropping connection"},
      {"undecodable handshake",
       {},
       [](System::Dispatcher&, RawPeer& peer, const TestNode&) {
         // The frame itself is valid and its length is right; it is the three bytes of body that
         // do not decode as a handshake.
         NetTest::writeAll(peer.connection, WireFixtures::levinHeader(3, 1, 1001, 0, 1) + "bad");
       },
       "Failed to load_from_binary in command 1001"},
  };
  for (const LimitCase& test : cases) {
    // A new node for each case, so that settings, log lines and kept-out addresses do not carry
    // over to the next.
    System::Dispatcher dispatcher;
    TestNode node(dispatcher, test.configure);
    ASSERT_TRUE(node.init());
    runNodes(dispatcher, {&node}, [&] {
      RawPeer hostile(dispatcher, node);
      if (test.behave) {
        try {
          test.behave(dispatcher, hostile, node);
        } catch (std::exception&) {
          // The node may close while the peer still writes.
        }
      }
      EXPECT_TRUE(hostile.closedByNode()) << test.name;
      // The node goes on serving others.
      RawPeer other(dispatcher, node);
      // A ping needs no handshake, so it is answered even in the case where the claim has just put
      // this loopback address under back-off.
      other.channel.sendPacket(COMMAND_PING::ID, encodeBody(COMMAND_PING::request()), true);
      LevinCommand packet;
      ASSERT_TRUE(other.read(packet)) << test.name;
      EXPECT_EQ(COMMAND_PING::ID, packet.command) << test.name;
    });
    // A closed connection alone could come from a different rule; the log line ties it to the one
    // under test.
    EXPECT_TRUE(node.logged(test.logLine)) << test.name << "\n" << node.logText.str();
  }
}

TEST(NodeServerLimitsTest, aPeerAheadStaysWhileItDeliversAndALiarGoesMeanwhile) {
  System::Dispatcher dispatcher;
  TestNode node(dispatcher, [](P2pNodeSettings& settings) {
    settings.syncTimeout = 1000;
    settings.timeoutCheckInterval = 20;
  });
  // A block from a peer is taken: it backs that peer's claim, and our chain grows by one.
  node.handler.onNotification = [&](uint32_t command, QuorvaneConnectionContext& context) {
    // deliveries is what counts in favour of the peer that sent the block. The height is ours, and
    // it grows whoever sent the block.
    if (command == NOTIFY_NEW_BLOCK::ID) {
      ++context.deliveries;
      ++node.handler.payload.current_height;
    }
  };
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    RawPeer peer(dispatcher, node);
    // The claim is out of reach on purpose: at 100 ms a block, ten seconds bring about 100 blocks
    // and not 1000. The peer therefore stays behind its claim throughout, and its deliveries alone
    // keep it connected.
    peer.handshake(node.server.getNetworkId(), 9, 0, 1000);
    LevinCommand answer;
    ASSERT_TRUE(peer.read(answer));
    RawPeer liar(dispatcher, node);
    liar.handshake(node.server.getNetworkId(), 10, 0, 0xFFFFFFFF);
    ASSERT_TRUE(liar.read(answer));
    // At least two and a half sync timeouts with a block every 100 ms, and until the liar is
    // gone: the peer backs its claim, the liar's stays unbacked however our chain grows. The
    // steps are a tenth of the timeout, so that a loaded machine's late wake-ups don't pass it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    System::SleepTimer timer(dispatcher);
    // 25 steps of 100 ms are the two and a half timeouts. After them the loop goes on only while
    // the liar's drop is not in the log, and for ten seconds at most.
    for (int i = 0;
         i < 25 || (!node.logged("claimed height 4294967295") && std::chrono::steady_clock::now() < deadline); ++i) {
      timer.sleep(100ms);
      peer.channel.sendPacket(NOTIFY_NEW_BLOCK::ID, encodeBody(NOTIFY_NEW_BLOCK::request()), false);
    }
    EXPECT_TRUE(liar.closedByNode());
    EXPECT_TRUE(waitFor(dispatcher, [&] { return node.server.connectionCount() == 1; }));
    // Must be checked before the delivering peer falls silent, because its own drop logs this same
    // text.
    EXPECT_FALSE(node.logged("claimed height 1000"));
    // The peer stops delivering short of its claim: it goes too.
    EXPECT_TRUE(peer.closedByNode());
    EXPECT_TRUE(waitFor(dispatcher, [&] { return node.server.connectionCount() == 0; }));
  });
  EXPECT_TRUE(node.logged("claimed height 4294967295 above ours (")) << node.logText.str();
  EXPECT_TRUE(node.logged("claimed height 1000 above ours (")) << node.logText.str();
}

TEST(NodeServerLimitsTest, aDroppedLiarIsKeptOutAndItsHeightIsNeverSeenAgain) {
  System::Dispatcher dispatcher;
  // Exists only as a target to dial: it listens on the same loopback address as the liar, under
  // another port.
  TestNode other(dispatcher);
  TestNode node(dispatcher, [](P2pNodeSettings& settings) {
    settings.syncTimeout = 200;
    settings.timeoutCheckInterval = 20;
  });
  ASSERT_TRUE(other.init());
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node, &other}, [&] {
    RawPeer liar(dispatcher, node);
    liar.handshake(node.server.getNetworkId(), 10, 0, 0xFFFFFFFF);
    LevinCommand answer;
    ASSERT_TRUE(liar.read(answer));
    EXPECT_TRUE(liar.closedByNode());
    uint64_t backoff = node.server.backoffRemaining(LOOPBACK);
    // The back-off is in milliseconds and already running down, so it is compared with the full
    // length less one minute.
    EXPECT_GT(backoff, P2pAddressBackoff::FIRST_BACKOFF_MS - 60000);
    EXPECT_LE(backoff, P2pAddressBackoff::FIRST_BACKOFF_MS);
    EXPECT_EQ(1u, node.handler.initialSyncs);

    // It comes back at once under another peer id: refused before its claim is read.
    RawPeer again(dispatcher, node);
    again.handshake(node.server.getNetworkId(), 11, 0, 0xFFFFFFFF);
    EXPECT_TRUE(again.closedByNode());
    // Still one: the second handshake did not get as far as the protocol handler.
    EXPECT_EQ(1u, node.handler.initialSyncs);
    EXPECT_TRUE(node.logged("COMMAND_HANDSHAKE from an address kept out for "));
    // A drop during the back-off does not lengthen it.
    EXPECT_LE(node.server.backoffRemaining(LOOPBACK), backoff);

    // Nor is it dialled, while the node goes on answering.
    EXPECT_FALSE(node.server.connectToPeer(other.address(), false, 0, false));
    EXPECT_TRUE(node.logged("Not connecting to 127.0.0.1:" + std::to_string(other.port()) + ": kept out for "));
    RawPeer pinging(dispatcher, node);
    pinging.channel.sendPacket(COMMAND_PING::ID, encodeBody(COMMAND_PING::request()), true);
    ASSERT_TRUE(pinging.read(answer));
    EXPECT_EQ(COMMAND_PING::ID, answer.command);
  });
  EXPECT_TRUE(node.logged("Address kept out for 600 s after a height it claimed and did not back"))
      << node.logText.str();
}

// One way for a connection to end, and whether the address should be kept out for it. What decides
// is the unbacked claim, and not which side closes.
struct DropCase {
  const char* name;
  uint32_t claim;
  // Whether the peer first brings a block onto our main chain.
  bool delivers;
  // The peer goes silent (until the silence rule drops it), or closes the connection itself.
  bool closesItself;
  bool keptOut;
};

TEST(NodeServerLimitsTest, aPeerThatDidNotBackItsClaimIsKeptOutWhicheverWayItsConnectionEnds) {
  const DropCase cases[] = {
      {"dropped for its silence", 0xFFFFFFFF, false, false, true},
      {"closing by itself", 0xFFFFFFFF, false, true, true},
      {"having brought a block onto our main chain", 0xFFFFFFFF, true, true, false},
      {"claiming no more than we have", 0, false, false, false},
  };
  for (const DropCase& test : cases) {
    System::Dispatcher dispatcher;
    TestNode node(dispatcher, [](P2pNodeSettings& settings) {
      // The claim check never comes: the silence rule or the peer ends the connection.
      settings.syncTimeout = 60000;
      // The peer does not answer timed syncs, so a short interval brings on the silence rule
      // quickly.
      settings.timedSyncInterval = 100;
      settings.timeoutCheckInterval = 20;
    });
    node.handler.onNotification = [](uint32_t command, QuorvaneConnectionContext& context) {
      // Marks the sender as having put a block on our main chain, which is what clears its claim
      // in this test, though its claimed height is still far above ours.
      if (command == NOTIFY_NEW_BLOCK::ID) {
        ++context.mainChainBlocks;
        context.lastMainChainBlockTime = P2pConnectionContext::steadyNow();
      }
    };
    ASSERT_TRUE(node.init());
    runNodes(dispatcher, {&node}, [&] {
      {
        RawPeer peer(dispatcher, node);
        peer.handshake(node.server.getNetworkId(), 10, 0, test.claim);
        LevinCommand answer;
        ASSERT_TRUE(peer.read(answer)) << test.name;
        if (test.delivers) {
          peer.channel.sendPacket(NOTIFY_NEW_BLOCK::ID, encodeBody(NOTIFY_NEW_BLOCK::request()), false);
          // The block has to be handled before the peer closes; otherwise the connection might end
          // while its claim still looks unbacked.
          ASSERT_TRUE(waitFor(dispatcher, [&] { return node.handler.received.size() == 1; })) << test.name;
        }
        // A silent peer waits here for the node to drop it. One that closes by itself skips this,
        // and its destructor ends the connection at the end of the block.
        if (!test.closesItself) {
          EXPECT_TRUE(peer.closedByNode()) << test.name;
        }
      }
      ASSERT_TRUE(waitFor(dispatcher, [&] { return node.server.connectionCount() == 0; })) << test.name;
      // The address must be kept out exactly when the claim was not backed; the log check after
      // the run has to agree.
      EXPECT_EQ(test.keptOut, node.server.backoffRemaining(LOOPBACK) != 0) << test.name;
    });
    EXPECT_EQ(test.keptOut, node.logged("Address kept out for 600 s after a height it claimed and did not back"))
        << test.name << "\n"
        << node.logText.str();
  }
}

TEST(NodeServerLimitsTest, aPriorityNodeThatDidNotBackItsClaimIsRedialledOnlyAfterTheSyncTimeout) {
  System::Dispatcher dispatcher;
  TestNode liar(dispatcher);
  // A claim of 1000 against our 0. This peer is a full node, so it answers timed syncs and is
  // dropped for its claim and not for silence.
  liar.handler.payload.current_height = 1000;
  ASSERT_TRUE(liar.init());
  TestNode node(dispatcher, [&](P2pNodeSettings& settings) {
    settings.priorityNodes = {liar.address()};
    settings.syncTimeout = 3000;
    settings.timeoutCheckInterval = 20;
  });
  ASSERT_TRUE(node.init());
  // The three waits below may take 10 s each, which would use up the default limit of 30 s for the
  // run.
  runNodes(
      dispatcher, {&node, &liar},
      [&] {
        ASSERT_TRUE(waitFor(dispatcher, [&] { return node.server.outgoingConnectionCount() == 1; }));
        ASSERT_TRUE(waitFor(
            dispatcher, [&] { return node.server.outgoingConnectionCount() == 0; }, 10s));
        // Taken just after the drop was seen. Polling notices it a little late, so the bound below
        // is 2900 ms and not the full 3000.
        auto dropped = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor(
            dispatcher, [&] { return node.server.outgoingConnectionCount() == 1; }, 10s));
        // The connection maker runs every two seconds or so: without the delay it would have
        // dialled again within them.
        EXPECT_GE(std::chrono::steady_clock::now() - dropped, 2900ms);
        // Still reachable: its address is not kept out.
        EXPECT_EQ(0u, node.server.backoffRemaining(LOOPBACK));
      },
      60s);
  EXPECT_TRUE(node.logged("Configured peer closed after a height it claimed and did not back; redialling it in 3 s"))
      << node.logText.str();
  EXPECT_FALSE(node.logged("Address kept out")) << node.logText.str();
}

TEST(NodeServerLimitsTest, capsIncomingConnections) {
  System::Dispatcher dispatcher;
  TestNode node(dispatcher, [](P2pNodeSettings& settings) { settings.maxIncomingConnectionsPerAddress = 3; });
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    std::vector<std::unique_ptr<RawPeer>> peers;
    // All five come from one loopback address, so the limit of three lets in the first three and
    // turns away the last two.
    for (int i = 0; i < 5; ++i) {
      peers.emplace_back(new RawPeer(dispatcher, node));
      // Accepts are taken in order.
      System::SleepTimer(dispatcher).sleep(20ms);
    }
    EXPECT_TRUE(peers[3]->closedByNode());
    EXPECT_TRUE(peers[4]->closedByNode());
    EXPECT_EQ(3u, node.server.connectionCount());
  });
  EXPECT_TRUE(node.logged("Too many incoming connections"));
}

TEST(NodeServerLimitsTest, aPeerThatVanishesDuringALargeWriteIsDropped) {
  System::Dispatcher dispatcher;
  TestNode node(dispatcher);
  // Any notification is answered with 30 MB.
  node.handler.onNotification = [&](uint32_t, QuorvaneConnectionContext& context) {
    // Far more than the peer will read, so most of the answer is still to be written when the peer
    // goes away.
    node.server.notifyPeer(2004, BinaryArray(30000000, 'b'), context);
  };
  ASSERT_TRUE(node.init());
  runNodes(dispatcher, {&node}, [&] {
    {
      RawPeer peer(dispatcher, node);
      peer.handshake(node.server.getNetworkId(), 31);
      LevinCommand answer;
      ASSERT_TRUE(peer.read(answer));
      peer.channel.sendPacket(2008, encodeBody(NOTIFY_REQUEST_TX_POOL::request()), false);
      // Read a little of the answer, then close with the rest unread, which resets the
      // connection.
      NetTest::readExactly(peer.connection, 1000);
    }
    // The failed write has to take the connection down by itself, since the peer will send nothing
    // more.
    ASSERT_TRUE(waitFor(dispatcher, [&] { return node.server.connectionCount() == 0; }));
    RawPeer other(dispatcher, node);
    other.channel.sendPacket(COMMAND_PING::ID, encodeBody(COMMAND_PING::request()), true);
    LevinCommand packet;
    ASSERT_TRUE(other.read(packet));
  });
  EXPECT_TRUE(node.logged("error during write")) << node.logText.str();
}

TEST(NodeServerStateTest, savesBesideAndReloadsThePeerId) {
  System::Dispatcher dispatcher;
  uint64_t firstId;
  std::string folder;
  {
    // Stays alive to the end of the block because it owns the temporary folder, which the next two
    // nodes use as well.
    TestNode node(dispatcher);
    ASSERT_TRUE(node.init());
    firstId = node.server.getPeerId();
    EXPECT_TRUE(node.logged("Generated new peer ID: " + std::to_string(firstId)));
    // Writes the state file. It goes to a .tmp file beside the real one first, so that name must
    // be gone when the save has finished.
    ASSERT_TRUE(node.server.deinit());
    folder = node.folder.path;
    EXPECT_TRUE(std::filesystem::exists(folder + "/p2pstate.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/p2pstate.bin.tmp"));

    TestNode again(dispatcher, [&](P2pNodeSettings& settings) { settings.configFolder = folder; });
    ASSERT_TRUE(again.init());
    EXPECT_EQ(firstId, again.server.getPeerId());
    EXPECT_FALSE(again.logged("Generated new peer ID"));

    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the next node reads it.
    std::ofstream(folder + "/p2pstate.bin", std::ios::binary) << WireFixtures::hexBytes("02 01 00 00 05");
    TestNode bad(dispatcher, [&](P2pNodeSettings& settings) { settings.configFolder = folder; });
    // A state file that cannot be loaded does not stop the node: init succeeds, and a new peer id
    // is made as on a first start.
    ASSERT_TRUE(bad.init());
    EXPECT_TRUE(bad.logged("Failed to load config from file '" + folder + "/p2pstate.bin': Unsupported version"));
    EXPECT_TRUE(bad.logged("Generated new peer ID"));
  }
}

TEST(NodeServerTest, stopsFromAnotherThread) {
  std::atomic<bool> running{false};
  std::atomic<bool> returned{false};
  NodeServer* server = nullptr;
  std::thread nodeThread([&] {
    System::Dispatcher dispatcher;
    TestNode node(dispatcher);
    ASSERT_TRUE(node.init());
    // A plain pointer, but it is set before the atomic flag, and the other thread reads it only
    // after seeing that flag true.
    server = &node.server;
    NetTest::runContexts(dispatcher, {[&] {
                           running = true;
                           node.server.run();
                           returned = true;
                         }});
  });
  while (!running) {
    std::this_thread::sleep_for(10ms);
  }
  // The flag goes up just before run is called, so this gives the server time to get going.
  std::this_thread::sleep_for(100ms);
  // Both cross-thread entries; the relay finds no connection to queue on.
  server->relayToAllAsync(2002, WireFixtures::toVector("relay"));
  server->signalStop();
  // The thread uses this test's locals by reference, so it has to end before they go. A stop that
  // was not delivered would hang the test here.
  nodeThread.join();
  EXPECT_TRUE(returned);
}

// A probe dialled beyond the target number of outgoing connections, and who is left at the end.
// What decides is which peers have delivered blocks; the claimed height alone wins nothing.
struct ProbeCase {
  const char* name;
  // Also the number of ordinary peers connected before the probe. With 1 the second node is not
  // dialled, so index 1 is not used.
  uint32_t target;
  // Whether the outgoing peer first connected has given us a block lately, and whether the
  // probe gives one.
  bool firstDelivered;
  bool probeDelivers;
  // The outgoing peers at the end, by index: 0 and 1 the peers connected first, 2 the probe.
  std::set<size_t> kept;
  const char* logLine;
};

// Connected ports of the node (its peers here are all outgoing).
std::set<uint32_t> connectedPorts(const TestNode& node) {
  // All nodes share one address, so the port alone tells them apart.
  std::set<uint32_t> ports;
  for (const PeerEntry& peer : node.server.getConnectedPeers()) {
    ports.insert(peer.adr.port);
  }
  return ports;
}

TEST(ProbeTest, aClaimTakesNoSlotAndDeliveredBlocksTakeTheLeastUsefulOne) {
  const ProbeCase cases[] = {
      {"a probe that only claims goes after the sync timeout",
       1,
       false,
       false,
       {0},
       "Address kept out for 600 s after a height it claimed and did not back"},
      {"a probe that delivers takes the slot of a peer that gave nothing",
       1,
       false,
       true,
       {2},
       "Replaced by a peer on a heavier chain"},
      {"a peer that delivered lately keeps its slot", 2, true, true, {0, 2}, "Replaced by a peer on a heavier chain"},
  };
  for (const ProbeCase& test : cases) {
    System::Dispatcher dispatcher;
    TestNode node(dispatcher, [&](P2pNodeSettings& settings) {
      settings.outgoingConnections = test.target;
      // A delivering probe gets 20 s, so that the claim check cannot end it before it has taken a
      // slot. A probe that only claims should run into the check soon, after half a second.
      settings.syncTimeout = test.probeDelivers ? 20000 : 500;
      settings.timeoutCheckInterval = 20;
    });
    node.handler.payload.current_height = 10;
    node.handler.stateAfterHandshake = QuorvaneConnectionContext::state_sync_required;
    // Stands for the protocol handler: every block notification goes onto the main chain.
    node.handler.onNotification = [](uint32_t command, QuorvaneConnectionContext& context) {
      if (command == NOTIFY_NEW_BLOCK::ID) {
        ++context.mainChainBlocks;
        context.lastMainChainBlockTime = P2pConnectionContext::steadyNow();
      }
    };
    TestNode first(dispatcher);
    TestNode second(dispatcher);
    TestNode probe(dispatcher);
    // The first two claim just the 10 blocks we have, so there is nothing for them to back; the
    // probe's 20 is a claim above ours.
    first.handler.payload.current_height = 10;
    second.handler.payload.current_height = 10;
    probe.handler.payload.current_height = 20;
    ASSERT_TRUE(first.init() && second.init() && probe.init() && node.init());
    std::vector<TestNode*> peers = {&first, &second, &probe};
    runNodes(dispatcher, {&node, &first, &second, &probe}, [&] {
      BinaryArray block = encodeBody(NOTIFY_NEW_BLOCK::request());
      for (uint32_t i = 0; i < test.target; ++i) {
        ASSERT_TRUE(node.server.connectToPeer(peers[i]->address(), false, 0, false)) << test.name;
      }
      if (test.firstDelivered) {
        first.server.relayToAll(NOTIFY_NEW_BLOCK::ID, block, nullptr);
        // The block must be counted before the probe is dialled, or the first peer would look as
        // if it had given nothing.
        ASSERT_TRUE(waitFor(dispatcher, [&] { return node.handler.received.size() == 1; })) << test.name;
      }
      ASSERT_TRUE(node.server.feel(probe.address(), 0, false)) << test.name;
      // The claim alone closes nobody: the probe is one beyond the target.
      EXPECT_EQ(test.target + 1, node.server.outgoingConnectionCount()) << test.name;
      if (test.probeDelivers) {
        // The probe's side may register the connection later than ours does, and a relay made too
        // early would find nobody to send to.
        ASSERT_TRUE(waitFor(dispatcher, [&] { return probe.server.connectionCount() == 1; })) << test.name;
        probe.server.relayToAll(NOTIFY_NEW_BLOCK::ID, block, nullptr);
      }
      std::set<uint32_t> expected;
      for (size_t index : test.kept) {
        expected.insert(peers[index]->port());
      }
      // Compares the whole set, so the right peers must stay and the others must go. In the last
      // case the target is 2: the first peer delivered, so the second, which gave nothing, makes
      // room for the probe.
      EXPECT_TRUE(waitFor(dispatcher, [&] { return connectedPorts(node) == expected; })) << test.name << "\n"
                                                                                         << node.logText.str();
    });
    EXPECT_TRUE(node.logged(test.logLine)) << test.name << "\n" << node.logText.str();
    // Only the probe that did not back its claim leaves its address kept out; a peer that was
    // replaced is not punished.
    EXPECT_EQ(!test.probeDelivers, node.server.backoffRemaining(LOOPBACK) != 0) << test.name;
  }
}

TEST(PeerSelectionTest, ourOwnPeerIdIsNeverSelected) {
  System::Dispatcher dispatcher;
  TestNode node(dispatcher);
  ASSERT_TRUE(node.init());
  EXPECT_TRUE(node.server.isPeerUsed(PeerEntry{{0x04030201, 1}, node.server.getPeerId(), 1}));
  // The same address with an id one higher is free, so it was the id that made the first entry
  // count as used.
  EXPECT_FALSE(node.server.isPeerUsed(PeerEntry{{0x04030201, 1}, node.server.getPeerId() + 1, 1}));
}

} // namespace
