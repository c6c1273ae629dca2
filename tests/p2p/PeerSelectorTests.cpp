#include <map>
#include <set>

#include <gtest/gtest.h>

#include "p2p/PeerListStore.h"
#include "p2p/PeerSelector.h"

using namespace Quorvane;

namespace {

const uint64_t MS = 1000000;
const uint64_t OWN_PEER_ID = 77;

// PeerAddress order: the first octet in the least significant byte.
uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a | (b << 8) | (c << 16) | (d << 24);
}

boost::uuids::uuid connectionId(uint8_t n) {
  boost::uuids::uuid id = {};
  id.data[0] = n;
  id.data[15] = 0xA5;
  return id;
}

// An outgoing peer that hand-shook, created at the steady time given.
ConnectedPeer outgoing(uint8_t n, uint32_t address, uint64_t createdNs = 1) {
  ConnectedPeer peer;
  peer.id = connectionId(n);
  peer.address = PeerAddress{address, 34902};
  peer.peerId = 1000 + n;
  peer.createdTime = createdNs;
  return peer;
}

// A selector over its own lists with the default target and timeouts in milliseconds.
struct Selection {
  explicit Selection(const std::function<void(PeerSelector::Settings&)>& adjust = {}) : selector(lists, 0) {
    PeerSelector::Settings settings;
    settings.outgoingTarget = 8;
    settings.feelerInterval = 1000;
    settings.stalePeerTimeout = 60000;
    settings.syncTimeout = 10000;
    if (adjust) {
      adjust(settings);
    }
    selector.configure(settings);
    selector.setOwnPeerId(OWN_PEER_ID);
  }

  PeerListStore lists;
  PeerSelector selector;
};

TEST(PeerSelectorTest, fillsTheWhiteShareFirstThenTheRest) {
  Selection selection;
  struct Case {
    size_t outgoing;
    std::vector<std::pair<bool, size_t>> turns;
  };
  const Case cases[] = {
      {0, {{true, 5}, {false, 8}}},
      {4, {{true, 5}, {false, 8}}},
      {5, {{false, 8}, {true, 8}}},
      {6, {{false, 8}, {true, 8}}},
      {8, {}},
      {9, {}},
  };
  for (const Case& test : cases) {
    std::vector<std::pair<bool, size_t>> turns;
    for (const PeerSelector::ListTurn& turn : selection.selector.fillOrder(test.outgoing)) {
      turns.emplace_back(turn.white, turn.expected);
    }
    EXPECT_EQ(test.turns, turns) << test.outgoing;
  }
}

TEST(PeerSelectorTest, aDialRoundTriesEachEntryOnceAndSkipsThePeersInUse) {
  Selection selection;
  for (uint32_t n = 1; n <= 3; ++n) {
    selection.lists.appendWhite(PeerEntry{{ip(60 + n, 1, 0, 1), 34902}, n, 100});
  }
  // Our own id, and an address we are connected to, are never dialled.
  selection.lists.appendWhite(PeerEntry{{ip(70, 1, 0, 1), 34902}, OWN_PEER_ID, 100});
  ConnectedPeers connections = {outgoing(1, ip(61, 1, 0, 1))};

  PeerSelector::DialRound round = selection.selector.dialRound(true);
  std::set<uint32_t> dialled;
  PeerEntry entry;
  while (round.next(connections, 0, entry)) {
    EXPECT_TRUE(dialled.insert(entry.adr.ip).second);
  }
  EXPECT_EQ((std::set<uint32_t>{ip(62, 1, 0, 1), ip(63, 1, 0, 1)}), dialled);
  EXPECT_TRUE(selection.selector.isPeerUsed(PeerEntry{{ip(70, 1, 0, 1), 1}, OWN_PEER_ID, 1}, {}));
  EXPECT_FALSE(selection.selector.isPeerUsed(PeerEntry{{ip(70, 1, 0, 1), 1}, OWN_PEER_ID + 1, 1}, {}));
  EXPECT_TRUE(selection.selector.isPeerUsed(PeerEntry{{ip(99, 1, 0, 1), 1}, 1001, 1}, connections));
}

TEST(PeerSelectorTest, aListOfUsedGroupsGivesWayToOneThatOffersANewGroup) {
  Selection selection;
  // The white list knows only the group of our outgoing peer; the gray list another group.
  selection.lists.appendWhite(PeerEntry{{ip(66, 0, 0, 2), 34902}, 2, 100});
  selection.lists.appendGray(PeerEntry{{ip(80, 1, 0, 1), 34902}, 3, 100});
  ConnectedPeers connections = {outgoing(1, ip(66, 0, 0, 1))};
  PeerEntry entry;
  EXPECT_FALSE(selection.selector.dialRound(true).next(connections, 0, entry));
  ASSERT_TRUE(selection.selector.dialRound(false).next(connections, 0, entry));
  EXPECT_EQ(ip(80, 1, 0, 1), entry.adr.ip);
  // Without another group to offer, the white list gives its entry.
  connections.push_back(outgoing(2, ip(80, 1, 0, 7)));
  ASSERT_TRUE(selection.selector.dialRound(true).next(connections, 0, entry));
  EXPECT_EQ(ip(66, 0, 0, 2), entry.adr.ip);
}

TEST(PeerSelectorTest, configuredNodesAreDialledUntilConnectedAndNeverKeptOut) {
  PeerAddress priority{ip(90, 1, 0, 1), 34902};
  PeerAddress exclusive{ip(91, 1, 0, 1), 34902};
  Selection selection([&](PeerSelector::Settings& settings) { settings.priorityNodes = {priority}; });
  EXPECT_FALSE(selection.selector.exclusiveOnly());
  EXPECT_EQ(std::vector<PeerAddress>{priority}, selection.selector.priorityToDial({}));
  ConnectedPeer connected = outgoing(1, priority.ip);
  EXPECT_TRUE(selection.selector.priorityToDial({connected}).empty());
  // An incoming connection from the address is not the outgoing one wanted.
  connected.incoming = true;
  EXPECT_EQ(std::vector<PeerAddress>{priority}, selection.selector.priorityToDial({connected}));

  selection.selector.backOff(priority.ip, 0);
  selection.selector.backOff(ip(92, 1, 0, 1), 0);
  EXPECT_EQ(0u, selection.selector.dialRefusedFor(priority, 1000));
  EXPECT_EQ(P2pAddressBackoff::FIRST_BACKOFF_MS - 1000,
            selection.selector.dialRefusedFor(PeerAddress{ip(92, 1, 0, 1), 34902}, 1000));

  Selection only([&](PeerSelector::Settings& settings) { settings.exclusiveNodes = {exclusive}; });
  EXPECT_TRUE(only.selector.exclusiveOnly());
  EXPECT_EQ(std::vector<PeerAddress>{exclusive}, only.selector.exclusiveToDial({}));
}

TEST(PeerSelectorTest, aBackOffKeepsTheAddressOutOfEveryChoice) {
  Selection selection;
  selection.lists.appendWhite(PeerEntry{{ip(61, 1, 0, 1), 34902}, 1, 100});
  selection.lists.appendGray(PeerEntry{{ip(61, 1, 0, 1), 34903}, 2, 100});
  PeerSelector::BackoffNote first = selection.selector.backOff(ip(61, 1, 0, 1), 0);
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(P2pAddressBackoff::FIRST_BACKOFF_MS, first.lengthMs);
  // Another connection of the address, dropped meanwhile, neither lengthens it nor is news.
  PeerSelector::BackoffNote again = selection.selector.backOff(ip(61, 1, 0, 1), 1000);
  EXPECT_FALSE(again.fresh);
  EXPECT_EQ(P2pAddressBackoff::FIRST_BACKOFF_MS - 1000, again.lengthMs);

  PeerEntry entry;
  bool white = false;
  EXPECT_FALSE(selection.selector.dialRound(true).next({}, 1000, entry));
  EXPECT_FALSE(selection.selector.pickFeelerPeer({}, 1000, entry, white));
  // Once it ends, the address is chosen again.
  EXPECT_TRUE(selection.selector.pickFeelerPeer({}, P2pAddressBackoff::FIRST_BACKOFF_MS, entry, white));
}

TEST(PeerSelectorTest, aFeelerIsDueOncePerIntervalWhileEverySlotIsTaken) {
  Selection selection([](PeerSelector::Settings& settings) { settings.outgoingTarget = 2; });
  EXPECT_FALSE(selection.selector.feelerDue(2, 999));
  EXPECT_TRUE(selection.selector.feelerDue(2, 1000));
  EXPECT_FALSE(selection.selector.feelerDue(2, 1500));
  // A free slot is the connection maker's; the round is spent all the same.
  EXPECT_FALSE(selection.selector.feelerDue(1, 2000));
  EXPECT_FALSE(selection.selector.feelerDue(2, 2500));
  EXPECT_TRUE(selection.selector.feelerDue(2, 3000));

  Selection exclusive([](PeerSelector::Settings& settings) {
    settings.outgoingTarget = 1;
    settings.exclusiveNodes = {PeerAddress{ip(91, 1, 0, 1), 1}};
  });
  EXPECT_FALSE(exclusive.selector.feelerDue(1, 5000));
}

struct FeelerCase {
  const char* name;
  bool unknownTop;
  uint32_t feelerHeight;
  // The height another connection claims, and how long our one other outgoing peer has
  // given nothing new (milliseconds).
  uint32_t otherHeight;
  uint64_t quietMs;
  PeerSelector::FeelerVerdict::Outcome outcome;
};

TEST(PeerSelectorTest, aFeelerIsKeptAsAProbeReplacesAStalePeerOrIsClosed) {
  const uint64_t now = 10000000 * MS;
  const FeelerCase cases[] = {
      {"a heavier chain with an unknown top is probed", true, 200, 100, 0, PeerSelector::FeelerVerdict::KEEP_AS_PROBE},
      {"a known top is no heavier chain", false, 200, 100, 0, PeerSelector::FeelerVerdict::CLOSE},
      {"no more than another peer offers", true, 150, 150, 0, PeerSelector::FeelerVerdict::CLOSE},
      {"a quiet peer gives way", false, 10, 10, 60001, PeerSelector::FeelerVerdict::REPLACE_STALE},
      {"a peer quiet for the timeout exactly stays", false, 10, 10, 60000, PeerSelector::FeelerVerdict::CLOSE},
  };
  for (const FeelerCase& test : cases) {
    Selection selection;
    ConnectedPeer feeler = outgoing(9, ip(80, 1, 0, 1), now);
    feeler.unknownTop = test.unknownTop;
    feeler.claimedHeight = test.feelerHeight;
    ConnectedPeer other = outgoing(1, ip(81, 1, 0, 1), now - test.quietMs * MS);
    other.claimedHeight = test.otherHeight;
    PeerSelector::FeelerVerdict verdict = selection.selector.judgeFeeler(feeler, {other, feeler}, 100, now);
    EXPECT_EQ(test.outcome, verdict.outcome) << test.name;
    EXPECT_EQ(test.outcome == PeerSelector::FeelerVerdict::KEEP_AS_PROBE, selection.selector.probing()) << test.name;
    if (test.outcome == PeerSelector::FeelerVerdict::REPLACE_STALE) {
      EXPECT_EQ(other.id, verdict.replaced) << test.name;
      EXPECT_EQ(test.quietMs, verdict.quietMs) << test.name;
    }
  }
}

TEST(PeerSelectorTest, theStalestPeerIsNeverAConfiguredOneNorOneThatBroughtBlocksLately) {
  const uint64_t now = 10000000 * MS;
  PeerAddress priority{ip(90, 1, 0, 1), 34902};
  Selection selection([&](PeerSelector::Settings& settings) {
    settings.outgoingTarget = 4;
    settings.priorityNodes = {priority};
  });
  ConnectedPeers connections;
  // Oldest first: a priority node, three peers that brought main-chain blocks lately (only
  // two, half the target, are protected: the latest), an incoming peer, then a quiet one.
  connections.push_back(outgoing(1, priority.ip, 1 * MS));
  for (uint8_t n = 2; n <= 4; ++n) {
    ConnectedPeer peer = outgoing(n, ip(60 + n, 1, 0, 1), n * MS);
    peer.mainChainBlocks = 1;
    peer.lastMainChainBlockTime = now - (10 - n) * 1000 * MS;
    connections.push_back(peer);
  }
  ConnectedPeer incoming = outgoing(5, ip(65, 1, 0, 1), 1);
  incoming.incoming = true;
  connections.push_back(incoming);
  connections.push_back(outgoing(6, ip(66, 1, 0, 1), 6 * MS));

  EXPECT_EQ((std::set<boost::uuids::uuid>{connectionId(3), connectionId(4)}),
            selection.selector.protectedPeers(connections, now));
  const ConnectedPeer* stalest = selection.selector.stalestOutgoingPeer(connections, nullptr, now);
  ASSERT_NE(nullptr, stalest);
  EXPECT_EQ(connectionId(2), stalest->id);
  boost::uuids::uuid except = connectionId(2);
  stalest = selection.selector.stalestOutgoingPeer(connections, &except, now);
  ASSERT_NE(nullptr, stalest);
  EXPECT_EQ(connectionId(6), stalest->id);
}

TEST(PeerSelectorTest, aProbeIsPromotedByItsBlocksOrClosedAndKeptOutAfterTheSyncTimeout) {
  const uint64_t start = 10000000 * MS;
  struct Case {
    const char* name;
    bool delivers;
    uint64_t afterMs;
    uint32_t ourHeight;
    PeerSelector::ProbeVerdict::Outcome outcome;
    bool backOff;
  };
  const Case cases[] = {
      {"blocks of our main chain promote it", true, 5, 100, PeerSelector::ProbeVerdict::PROMOTED, false},
      {"within the sync timeout it waits", false, 10000, 100, PeerSelector::ProbeVerdict::NONE, false},
      {"past it, a claim still above ours is kept out", false, 10001, 100, PeerSelector::ProbeVerdict::TIMED_OUT, true},
      {"past it, a claim our chain reached is only closed", false, 10001, 200, PeerSelector::ProbeVerdict::TIMED_OUT,
       false},
  };
  for (const Case& test : cases) {
    Selection selection([](PeerSelector::Settings& settings) { settings.outgoingTarget = 1; });
    ConnectedPeer peer = outgoing(1, ip(81, 1, 0, 1), start);
    ConnectedPeer probe = outgoing(9, ip(80, 1, 0, 1), start);
    probe.unknownTop = true;
    probe.claimedHeight = 200;
    ASSERT_EQ(PeerSelector::FeelerVerdict::KEEP_AS_PROBE,
              selection.selector.judgeFeeler(probe, {peer, probe}, 100, start).outcome);
    // The probe is never the peer that gives way, nor counted among the protected.
    EXPECT_EQ(connectionId(1), selection.selector.stalestOutgoingPeer({peer, probe}, nullptr, start)->id);
    if (test.delivers) {
      ++probe.mainChainBlocks;
      probe.lastMainChainBlockTime = start + test.afterMs * MS;
    }
    PeerSelector::ProbeVerdict verdict =
        selection.selector.checkProbe({peer, probe}, test.ourHeight, start + test.afterMs * MS);
    EXPECT_EQ(test.outcome, verdict.outcome) << test.name;
    EXPECT_EQ(test.backOff, verdict.backOff) << test.name;
    EXPECT_EQ(test.outcome == PeerSelector::ProbeVerdict::NONE, selection.selector.probing()) << test.name;
    if (test.outcome == PeerSelector::ProbeVerdict::PROMOTED) {
      EXPECT_TRUE(verdict.replace) << test.name;
      EXPECT_EQ(peer.id, verdict.replaced) << test.name;
    }
  }
}

TEST(PeerSelectorTest, aPromotedProbeWithoutASlotToTakeIsClosed) {
  const uint64_t start = 10000000 * MS;
  PeerAddress priority{ip(90, 1, 0, 1), 34902};
  Selection selection([&](PeerSelector::Settings& settings) {
    settings.outgoingTarget = 1;
    settings.priorityNodes = {priority};
  });
  // Two configured peers beyond the target of one: none gives way.
  ConnectedPeers connections = {outgoing(1, priority.ip, start), outgoing(2, priority.ip, start)};
  ConnectedPeer probe = outgoing(9, ip(80, 1, 0, 1), start);
  probe.unknownTop = true;
  probe.claimedHeight = 200;
  connections.push_back(probe);
  ASSERT_EQ(PeerSelector::FeelerVerdict::KEEP_AS_PROBE,
            selection.selector.judgeFeeler(probe, connections, 100, start).outcome);
  connections.back().mainChainBlocks = 1;
  PeerSelector::ProbeVerdict verdict = selection.selector.checkProbe(connections, 100, start + MS);
  EXPECT_EQ(PeerSelector::ProbeVerdict::PROMOTED, verdict.outcome);
  EXPECT_FALSE(verdict.replace);
  EXPECT_TRUE(verdict.closeProbe);
  // A probe gone before it proved anything ends the probing.
  ASSERT_EQ(PeerSelector::FeelerVerdict::KEEP_AS_PROBE,
            selection.selector.judgeFeeler(probe, connections, 100, start).outcome);
  EXPECT_EQ(PeerSelector::ProbeVerdict::NONE, selection.selector.checkProbe({}, 100, start + MS).outcome);
  EXPECT_FALSE(selection.selector.probing());
}

TEST(PeerSelectorTest, outgoingPeersAndFeelersSpreadOverNetworkGroups) {
  std::list<PeerEntry> list;
  // An attacker's /16 holds nearly every entry, newest first; two other groups one each.
  for (uint32_t n = 0; n < 300; ++n) {
    list.push_back(PeerEntry{{ip(66, 0, n >> 8, n & 0xFF), 1}, n + 1, 1000 - n});
  }
  list.push_back(PeerEntry{{ip(80, 1, 0, 1), 1}, 901, 10});
  list.push_back(PeerEntry{{ip(81, 1, 0, 1), 1}, 902, 10});
  uint64_t attackerGroup = PeerListStore::networkGroup(ip(66, 0, 0, 0));
  auto any = [](const PeerEntry&) { return true; };

  for (PeerSelector::Recency recency : {PeerSelector::Recency::FAVOURED, PeerSelector::Recency::IGNORED}) {
    // With the attacker's group in use already, only the other groups are drawn, alike.
    std::map<uint32_t, size_t> drawn;
    for (int i = 0; i < 1000; ++i) {
      PeerEntry entry;
      ASSERT_TRUE(PeerSelector::pickSpreadEntry(list, {attackerGroup}, any, recency, entry));
      ++drawn[entry.adr.ip & 0xFF];
    }
    EXPECT_EQ(0u, drawn[66]);
    EXPECT_GT(drawn[80], 400u);
    EXPECT_GT(drawn[81], 400u);

    // Free groups are drawn alike, whatever the number of their entries.
    drawn.clear();
    for (int i = 0; i < 1500; ++i) {
      PeerEntry entry;
      ASSERT_TRUE(PeerSelector::pickSpreadEntry(list, {}, any, recency, entry));
      ++drawn[entry.adr.ip & 0xFF];
    }
    EXPECT_LT(drawn[66], 600u);
    EXPECT_GT(drawn[80], 400u);

    // Every group in use: any usable entry, rather than none.
    PeerEntry entry;
    std::set<uint64_t> all = {attackerGroup, PeerListStore::networkGroup(ip(80, 1, 0, 0)),
                              PeerListStore::networkGroup(ip(81, 1, 0, 0))};
    EXPECT_TRUE(PeerSelector::pickSpreadEntry(
        list, all, [](const PeerEntry& candidate) { return candidate.id == 7; }, recency, entry));
    EXPECT_EQ(7u, entry.id);
    EXPECT_FALSE(PeerSelector::pickSpreadEntry(
        list, {}, [](const PeerEntry&) { return false; }, recency, entry));
  }
}

TEST(PeerSelectorTest, randomIndexFavoursRecentPeersWithinTheWindow) {
  EXPECT_EQ(0u, PeerSelector::randomIndexWithFixedProbability(0));
  size_t small = 0;
  for (int i = 0; i < 2000; ++i) {
    uint64_t index = PeerSelector::randomIndexWithFixedProbability(20);
    ASSERT_LE(index, 20u);
    if (index < 10) {
      ++small;
    }
  }
  // x³/400 < 10 for x ≤ 15: about three draws in four.
  EXPECT_GT(small, 1300u);
}

} // namespace
