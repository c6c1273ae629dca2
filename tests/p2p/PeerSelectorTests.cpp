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
  EXPECT_EQ(std::vector<PeerAddress>{priority}, selection.selector.priorityToDial({}, 0));
  ConnectedPeer connected = outgoing(1, priority.ip);
  EXPECT_TRUE(selection.selector.priorityToDial({connected}, 0).empty());
  // An incoming connection from the address is not the outgoing one wanted.
  connected.incoming = true;
  EXPECT_EQ(std::vector<PeerAddress>{priority}, selection.selector.priorityToDial({connected}, 0));

  selection.selector.backOff(priority.ip, 0);
  selection.selector.backOff(ip(92, 1, 0, 1), 0);
  EXPECT_EQ(0u, selection.selector.dialRefusedFor(priority, 1000));
  EXPECT_EQ(P2pAddressBackoff::FIRST_BACKOFF_MS - 1000,
            selection.selector.dialRefusedFor(PeerAddress{ip(92, 1, 0, 1), 34902}, 1000));

  Selection only([&](PeerSelector::Settings& settings) { settings.exclusiveNodes = {exclusive}; });
  EXPECT_TRUE(only.selector.exclusiveOnly());
  EXPECT_EQ(std::vector<PeerAddress>{exclusive}, only.selector.exclusiveToDial({}, 0));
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
  // The height another connection claims, whether blocks of it back the claim lately, and
  // how long our one other outgoing peer has given nothing new (milliseconds).
  uint32_t otherHeight;
  bool otherBacked;
  uint64_t quietMs;
  PeerSelector::FeelerVerdict::Outcome outcome;
};

TEST(PeerSelectorTest, aFeelerIsKeptAsAProbeReplacesAStalePeerOrIsClosed) {
  const uint64_t now = 10000000 * MS;
  const FeelerCase cases[] = {
      {"a heavier chain with an unknown top is probed", true, 200, 100, true, 0,
       PeerSelector::FeelerVerdict::KEEP_AS_PROBE},
      {"a known top is no heavier chain", false, 200, 100, true, 0, PeerSelector::FeelerVerdict::CLOSE},
      {"no more than another peer offers", true, 150, 150, true, 0, PeerSelector::FeelerVerdict::CLOSE},
      {"a greater claim nobody backs offers nothing", true, 150, 5000, false, 0,
       PeerSelector::FeelerVerdict::KEEP_AS_PROBE},
      {"a quiet peer gives way", false, 10, 10, true, 60001, PeerSelector::FeelerVerdict::REPLACE_STALE},
      {"a peer quiet for the timeout exactly stays", false, 10, 10, true, 60000, PeerSelector::FeelerVerdict::CLOSE},
  };
  for (const FeelerCase& test : cases) {
    Selection selection;
    ConnectedPeer feeler = outgoing(9, ip(80, 1, 0, 1), now);
    feeler.unknownTop = test.unknownTop;
    feeler.claimedHeight = test.feelerHeight;
    ConnectedPeer other = outgoing(1, ip(81, 1, 0, 1), now - test.quietMs * MS);
    other.claimedHeight = test.otherHeight;
    // Backed within the window, or last longer ago than it.
    other.lastBackingTime = now - (test.otherBacked ? 30000 : 30001) * MS;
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
    // Whether its close keeps its address out.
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
    uint64_t now = start + test.afterMs * MS;
    PeerSelector::ProbeVerdict verdict = selection.selector.checkProbe({peer, probe}, now);
    EXPECT_EQ(test.outcome, verdict.outcome) << test.name;
    if (test.outcome == PeerSelector::ProbeVerdict::TIMED_OUT) {
      EXPECT_EQ(probe.id, verdict.probe) << test.name;
      PeerSelector::CloseVerdict closed =
          selection.selector.onClosed(probe, test.ourHeight, now, PeerSelector::Closing::RUNNING);
      EXPECT_EQ(test.backOff, closed.outcome == PeerSelector::CloseVerdict::KEPT_OUT) << test.name;
    }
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
  PeerSelector::ProbeVerdict verdict = selection.selector.checkProbe(connections, start + MS);
  EXPECT_EQ(PeerSelector::ProbeVerdict::PROMOTED, verdict.outcome);
  EXPECT_FALSE(verdict.replace);
  EXPECT_TRUE(verdict.closeProbe);
  // Closed by choice: its unbacked claim keeps nobody out.
  EXPECT_EQ(PeerSelector::CloseVerdict::NONE,
            selection.selector.onClosed(connections.back(), 100, start + MS, PeerSelector::Closing::RUNNING).outcome);
  // A probe gone before it proved anything ends the probing.
  ASSERT_EQ(PeerSelector::FeelerVerdict::KEEP_AS_PROBE,
            selection.selector.judgeFeeler(probe, connections, 100, start).outcome);
  EXPECT_EQ(PeerSelector::ProbeVerdict::NONE, selection.selector.checkProbe({}, start + MS).outcome);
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

namespace {

struct CloseCase {
  const char* name;
  uint32_t claimedHeight;
  // Milliseconds before the close of the peer's last block onto our main chain, and of the
  // last block we asked of it that another peer brought first; none when 0.
  uint64_t mainChainBlockAgoMs;
  uint64_t outrunBlockAgoMs;
  PeerSelector::Closing closing;
  PeerSelector::CloseVerdict::Outcome outcome;
};

TEST(PeerSelectorTest, everyCloseOfAPeerThatDidNotBackItsClaimKeepsItsAddressOut) {
  const uint64_t now = 10000000 * MS;
  // Ours is 100; the sync timeout 10 s.
  const CloseCase cases[] = {
      {"a claim above ours never backed", 200, 0, 0, PeerSelector::Closing::RUNNING,
       PeerSelector::CloseVerdict::KEPT_OUT},
      {"blocks onto our main chain within the sync timeout back it", 200, 10000, 0, PeerSelector::Closing::RUNNING,
       PeerSelector::CloseVerdict::NONE},
      {"blocks older than the sync timeout back it no more", 200, 10001, 0, PeerSelector::Closing::RUNNING,
       PeerSelector::CloseVerdict::KEPT_OUT},
      {"blocks asked of it that another brought first back it", 200, 0, 10000, PeerSelector::Closing::RUNNING,
       PeerSelector::CloseVerdict::NONE},
      {"such blocks older than the sync timeout back it no more", 200, 0, 10001, PeerSelector::Closing::RUNNING,
       PeerSelector::CloseVerdict::KEPT_OUT},
      {"a claim our chain has reached", 100, 0, 0, PeerSelector::Closing::RUNNING, PeerSelector::CloseVerdict::NONE},
      {"the node stopping judges nobody", 200, 0, 0, PeerSelector::Closing::STOPPING, PeerSelector::CloseVerdict::NONE},
  };
  for (const CloseCase& test : cases) {
    Selection selection;
    ConnectedPeer peer = outgoing(1, ip(61, 1, 0, 1), now - 60000 * MS);
    peer.claimedHeight = test.claimedHeight;
    if (test.mainChainBlockAgoMs != 0) {
      peer.mainChainBlocks = 5;
      peer.lastMainChainBlockTime = now - test.mainChainBlockAgoMs * MS;
    }
    if (test.outrunBlockAgoMs != 0) {
      peer.lastOutrunBlockTime = now - test.outrunBlockAgoMs * MS;
    }
    PeerSelector::CloseVerdict verdict = selection.selector.onClosed(peer, 100, now, test.closing);
    EXPECT_EQ(test.outcome, verdict.outcome) << test.name;
    bool keptOut = test.outcome == PeerSelector::CloseVerdict::KEPT_OUT;
    EXPECT_EQ(keptOut ? P2pAddressBackoff::FIRST_BACKOFF_MS : 0,
              selection.selector.backoffRemaining(peer.address.ip, now / MS))
        << test.name;
    if (keptOut) {
      EXPECT_TRUE(verdict.fresh) << test.name;
      EXPECT_EQ(P2pAddressBackoff::FIRST_BACKOFF_MS, verdict.lengthMs) << test.name;
      // Another connection of the address, closed meanwhile, is no news and no longer.
      ConnectedPeer other = peer;
      other.id = connectionId(2);
      verdict = selection.selector.onClosed(other, 100, now + 1000 * MS, test.closing);
      EXPECT_FALSE(verdict.fresh) << test.name;
      EXPECT_EQ(P2pAddressBackoff::FIRST_BACKOFF_MS - 1000, verdict.lengthMs) << test.name;
    }
  }
}

TEST(PeerSelectorTest, aFeelerClosedByChoiceIsNoJudgementButOneThatGoesSilentIs) {
  const uint64_t now = 10000000 * MS;
  Selection selection;
  ConnectedPeer peer = outgoing(1, ip(81, 1, 0, 1), now);
  peer.claimedHeight = 300;
  peer.lastBackingTime = now - MS;
  // Claims above ours, but no more than a connected peer offers: done, closed by choice.
  ConnectedPeer feeler = outgoing(9, ip(80, 1, 0, 1), now);
  feeler.unknownTop = true;
  feeler.claimedHeight = 200;
  ASSERT_EQ(PeerSelector::FeelerVerdict::CLOSE,
            selection.selector.judgeFeeler(feeler, {peer, feeler}, 100, now).outcome);
  EXPECT_EQ(PeerSelector::CloseVerdict::NONE,
            selection.selector.onClosed(feeler, 100, now + MS, PeerSelector::Closing::RUNNING).outcome);
  // A probe of a heavier chain that goes before the sync timeout, whatever ends it, is kept out.
  feeler.id = connectionId(10);
  feeler.claimedHeight = 400;
  ASSERT_EQ(PeerSelector::FeelerVerdict::KEEP_AS_PROBE,
            selection.selector.judgeFeeler(feeler, {peer, feeler}, 100, now).outcome);
  EXPECT_EQ(PeerSelector::CloseVerdict::KEPT_OUT,
            selection.selector.onClosed(feeler, 100, now + 2000 * MS, PeerSelector::Closing::RUNNING).outcome);
  EXPECT_EQ(PeerSelector::ProbeVerdict::NONE, selection.selector.checkProbe({peer}, now + 2000 * MS).outcome);
  EXPECT_FALSE(selection.selector.probing());
}

TEST(PeerSelectorTest, aConfiguredNodeThatDidNotBackItsClaimIsRedialledLaterAndLaterUpToTenMinutes) {
  PeerAddress priority{ip(90, 1, 0, 1), 34902};
  Selection selection([&](PeerSelector::Settings& settings) {
    settings.syncTimeout = 180000;
    settings.priorityNodes = {priority};
  });
  uint64_t nowMs = 1000000;
  const uint64_t expected[] = {180000, 360000, 600000, 600000};
  for (uint64_t delay : expected) {
    ConnectedPeer peer = outgoing(1, priority.ip, nowMs * MS);
    peer.claimedHeight = 200;
    PeerSelector::CloseVerdict verdict =
        selection.selector.onClosed(peer, 100, nowMs * MS, PeerSelector::Closing::RUNNING);
    EXPECT_EQ(PeerSelector::CloseVerdict::REDIAL_LATER, verdict.outcome);
    EXPECT_EQ(delay, verdict.lengthMs);
    // Reachable: never kept out by address, only not dialled before the delay ends.
    EXPECT_EQ(0u, selection.selector.backoffRemaining(priority.ip, nowMs));
    EXPECT_TRUE(selection.selector.priorityToDial({}, nowMs + delay - 1).empty());
    EXPECT_EQ(std::vector<PeerAddress>{priority}, selection.selector.priorityToDial({}, nowMs + delay));
    // Redialled then, and dropped again after another sync timeout.
    nowMs += delay + 180000;
  }
  // Long after the last delay the node starts afresh from the sync timeout.
  nowMs += 3600000;
  ConnectedPeer peer = outgoing(1, priority.ip, nowMs * MS);
  peer.claimedHeight = 200;
  EXPECT_EQ(180000u, selection.selector.onClosed(peer, 100, nowMs * MS, PeerSelector::Closing::RUNNING).lengthMs);
}

// Three addresses of one /16 that claim without backing keep the group out, unless one of
// them is a configured node, whose claims count against nothing.
TEST(PeerSelectorTest, unbackedClaimsKeepTheirGroupOutButAConfiguredNodesDoNot) {
  PeerAddress priority{ip(90, 1, 0, 1), 34902};
  Selection selection([&](PeerSelector::Settings& settings) { settings.priorityNodes = {priority}; });
  uint64_t nowMs = 1000000;
  EXPECT_EQ(0u, selection.selector.noteUnbackedClaim(priority, nowMs));
  EXPECT_EQ(0u, selection.selector.noteUnbackedClaim(PeerAddress{ip(90, 1, 0, 2), 34902}, nowMs + 1));
  EXPECT_EQ(0u, selection.selector.noteUnbackedClaim(PeerAddress{ip(90, 1, 0, 3), 34902}, nowMs + 2));
  EXPECT_EQ(0u, selection.selector.backoffRemaining(ip(90, 1, 0, 9), nowMs + 3));
  EXPECT_NE(0u, selection.selector.noteUnbackedClaim(PeerAddress{ip(90, 1, 0, 4), 34902}, nowMs + 4));
  EXPECT_NE(0u, selection.selector.backoffRemaining(ip(90, 1, 0, 9), nowMs + 5));
  // The configured node itself is still dialled.
  EXPECT_EQ(std::vector<PeerAddress>{priority}, selection.selector.priorityToDial({}, nowMs + 5));
}

TEST(PeerSelectorTest, aFailedDialIsRetriedLaterAndLaterWhileFeelersStillTryIt) {
  Selection selection;
  PeerAddress dead{ip(61, 1, 0, 1), 34902};
  selection.lists.appendGray(PeerEntry{dead, 1, 100});
  uint64_t nowMs = 1000;
  const uint64_t expected[] = {10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000};
  for (uint64_t delay : expected) {
    selection.selector.noteDial(dead, false, nowMs);
    EXPECT_EQ(delay, selection.selector.dialRetryIn(dead, nowMs));
    PeerEntry entry;
    bool white = true;
    EXPECT_FALSE(selection.selector.dialRound(false).next({}, nowMs + delay - 1, entry));
    ASSERT_TRUE(selection.selector.pickFeelerPeer({}, nowMs + delay - 1, entry, white));
    EXPECT_EQ(dead, entry.adr);
    EXPECT_FALSE(white);
    nowMs += delay;
    ASSERT_TRUE(selection.selector.dialRound(false).next({}, nowMs, entry));
  }
  selection.selector.noteDial(dead, true, nowMs);
  EXPECT_EQ(0u, selection.selector.dialRetryIn(dead, nowMs));
  selection.selector.noteDial(dead, false, nowMs);
  EXPECT_EQ(PeerSelector::FIRST_DIAL_RETRY_MS, selection.selector.dialRetryIn(dead, nowMs));
  // Configured nodes keep being dialled as before.
  PeerAddress priority{ip(90, 1, 0, 1), 34902};
  Selection configured([&](PeerSelector::Settings& settings) { settings.priorityNodes = {priority}; });
  configured.selector.noteDial(priority, false, nowMs);
  EXPECT_EQ(0u, configured.selector.dialRetryIn(priority, nowMs));
}

// Fills the outgoing slots as the node server's connection maker does, dialling each entry
// the selector gives: the live addresses answer. Returns the failed dials.
size_t fillSlots(PeerSelector& selector, ConnectedPeers& connections, const std::set<uint32_t>& live, uint64_t nowMs) {
  size_t failures = 0;
  auto outgoingCount = [&connections] { return connections.size(); };
  auto dialFrom = [&](bool white) {
    PeerSelector::DialRound round = selector.dialRound(white);
    PeerEntry entry;
    while (round.next(connections, nowMs, entry)) {
      bool connected = live.count(entry.adr.ip) != 0;
      selector.noteDial(entry.adr, connected, nowMs);
      round.dialled(connected);
      if (connected) {
        connections.push_back(outgoing(static_cast<uint8_t>(connections.size() + 1), entry.adr.ip));
        connections.back().peerId = entry.id;
        return true;
      }
      ++failures;
    }
    return false;
  };
  for (const PeerSelector::ListTurn& turn : selector.fillOrder(outgoingCount())) {
    while (outgoingCount() < turn.expected && dialFrom(turn.white)) {
    }
  }
  return failures;
}

TEST(PeerSelectorTest, unreachableGroupsNeverKeepASlotEmpty) {
  // Five live groups of three nodes each; four groups whose only node has stopped, and an
  // attacker's forty groups of addresses that never answer, in both lists.
  Selection selection;
  std::set<uint32_t> live;
  uint64_t id = 1;
  for (uint32_t group = 1; group <= 5; ++group) {
    for (uint32_t node = 1; node <= 3; ++node) {
      live.insert(ip(60 + group, 1, 0, node));
      selection.lists.appendWhite(PeerEntry{{ip(60 + group, 1, 0, node), 34902}, id++, 100});
    }
  }
  for (uint32_t group = 1; group <= 4; ++group) {
    selection.lists.appendWhite(PeerEntry{{ip(70 + group, 1, 0, 1), 34902}, id++, 200});
  }
  for (uint32_t group = 1; group <= 40; ++group) {
    selection.lists.appendGray(PeerEntry{{ip(100 + group, 1, 0, 1), 34902}, id++, 300});
  }
  // One outgoing peer in each live group, and the eight slots to fill.
  ConnectedPeers connections;
  for (uint32_t group = 1; group <= 5; ++group) {
    connections.push_back(outgoing(static_cast<uint8_t>(group), ip(60 + group, 1, 0, 1)));
    connections.back().peerId = 1 + (group - 1) * 3;
  }
  size_t failures = fillSlots(selection.selector, connections, live, 1000);
  EXPECT_EQ(8u, connections.size());
  // At most NEW_GROUP_TRIES failures for the three slots.
  EXPECT_LE(failures, PeerSelector::NEW_GROUP_TRIES);

  // At its target the connection maker has nothing to do; a slot that frees then is filled
  // at once, at the same bounded cost.
  EXPECT_TRUE(selection.selector.fillOrder(connections.size()).empty());
  connections.pop_back();
  failures = fillSlots(selection.selector, connections, live, 2000);
  EXPECT_EQ(8u, connections.size());
  EXPECT_LE(failures, PeerSelector::NEW_GROUP_TRIES);
}

} // namespace
