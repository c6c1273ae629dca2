#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "p2p/P2pAddressBackoff.h"
#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

class PeerListStore;

// What peer choice knows of one connection of the node server: a copy, taken when a choice
// is asked for. Times are steady-clock nanoseconds.
struct ConnectedPeer {
  boost::uuids::uuid id = {};
  PeerAddress address;
  // 0 until the handshake succeeded.
  uint64_t peerId = 0;
  bool incoming = false;
  bool stopped = false;
  uint32_t claimedHeight = 0;
  // The peer's top is unknown to us: the connection is up for synchronization.
  bool unknownTop = false;
  uint64_t createdTime = 0;
  uint64_t lastNewsTime = 0;
  uint64_t mainChainBlocks = 0;
  uint64_t lastMainChainBlockTime = 0;
};

using ConnectedPeers = std::vector<ConnectedPeer>;

// The choice of peers, apart from the sockets: which address to dial, from which list and
// network group; which feeler to keep as a probe of a heavier chain and when to promote it;
// which outgoing peer gives way (protected slots, stale peers); and which addresses are kept
// out after claims they did not back. The node server tells it the connections it has and
// does what it answers. The clock is passed in. Used on the node server's dispatcher thread
// only.
class PeerSelector {
public:
  static constexpr uint32_t WHITE_LIST_SHARE_PERCENT = 70;
  // Entries of one list tried in one round of dialling.
  static constexpr size_t DIAL_ROUND_ATTEMPTS = 10;

  struct Settings {
    uint32_t outgoingTarget = 0;
    // Milliseconds.
    uint32_t feelerInterval = 0;
    uint32_t stalePeerTimeout = 0;
    uint32_t syncTimeout = 0;
    std::vector<PeerAddress> priorityNodes;
    std::vector<PeerAddress> exclusiveNodes;
  };

  // The lists must outlive the selector. The first feeler is due a feeler interval after
  // nowMs.
  PeerSelector(const PeerListStore& peerLists, uint64_t nowMs);
  PeerSelector(const PeerSelector&) = delete;
  PeerSelector& operator=(const PeerSelector&) = delete;

  void configure(const Settings& settings) { config = settings; }
  void setOwnPeerId(uint64_t id) { ownPeerId = id; }
  const Settings& settings() const { return config; }

  // The lists to fill the outgoing slots from, in order, each with the count to fill it up
  // to; empty when the target is reached.
  struct ListTurn {
    bool white;
    size_t expected;
  };
  std::vector<ListTurn> fillOrder(size_t outgoing) const;
  // The exclusive nodes, or the priority nodes, that have no outgoing connection.
  bool exclusiveOnly() const { return !config.exclusiveNodes.empty(); }
  std::vector<PeerAddress> exclusiveToDial(const ConnectedPeers& connections) const;
  std::vector<PeerAddress> priorityToDial(const ConnectedPeers& connections) const;

  // One round of dialling from one list: the entries come from a copy of the list taken when
  // the round starts, each at most once, spread over the network groups.
  class DialRound {
  public:
    // The next entry to dial; false when the list has no usable entry left, the round has
    // tried enough, or this list should give way to the other, which offers a network group
    // we have no outgoing peer in.
    bool next(const ConnectedPeers& connections, uint64_t nowMs, PeerEntry& entry);
    bool white() const { return fromWhite; }

  private:
    friend class PeerSelector;
    DialRound(const PeerSelector& selector, bool white);

    const PeerSelector& selector;
    bool fromWhite;
    std::list<PeerEntry> list;
    std::set<PeerAddress> tried;
    size_t attempts = 0;
  };
  DialRound dialRound(bool white) const { return DialRound(*this, white); }

  // Whether a feeler is due now: while every outgoing slot is taken, no probe is proving
  // itself and no exclusive node is configured, once per feeler interval.
  bool feelerDue(size_t outgoing, uint64_t nowMs);
  // An address of either list, uniform over the network groups and regardless of recency.
  bool pickFeelerPeer(const ConnectedPeers& connections, uint64_t nowMs, PeerEntry& entry, bool& white) const;
  bool probing() const { return probeActive; }

  // What becomes of a feeler after its handshake.
  struct FeelerVerdict {
    enum Outcome { KEEP_AS_PROBE, REPLACE_STALE, CLOSE } outcome = CLOSE;
    // The peer that gives way, and how long it has given nothing new (milliseconds).
    boost::uuids::uuid replaced = {};
    uint64_t quietMs = 0;
  };
  // A feeler whose top we do not know and whose claimed height is above ours and above
  // every other connection's becomes the probe; otherwise it takes the slot of an outgoing
  // peer that has given nothing new for the stale-peer timeout, or is closed.
  FeelerVerdict judgeFeeler(const ConnectedPeer& feeler, const ConnectedPeers& connections, uint32_t ourHeight,
                            uint64_t nowNs);

  struct ProbeVerdict {
    enum Outcome { NONE, PROMOTED, TIMED_OUT } outcome = NONE;
    boost::uuids::uuid probe = {};
    // PROMOTED: the outgoing peer that gives way, when one may, or whether the probe is
    // closed for want of a slot.
    bool replace = false;
    boost::uuids::uuid replaced = {};
    bool closeProbe = false;
    // TIMED_OUT: the probe still claims more than we have, so its address is kept out.
    bool backOff = false;
  };
  // A probe that has given us blocks of our main chain is promoted; one that has not within
  // the sync timeout is closed.
  ProbeVerdict checkProbe(const ConnectedPeers& connections, uint32_t ourHeight, uint64_t nowNs);

  // The outgoing peer, other than the one given, that has gone longest without giving
  // anything new; never the probe, a priority or exclusive node, nor a protected peer.
  const ConnectedPeer* stalestOutgoingPeer(const ConnectedPeers& connections, const boost::uuids::uuid* except,
                                           uint64_t nowNs) const;
  // The outgoing peers that gave us main-chain blocks within the stale-peer timeout, the
  // latest first, at most half the target: they keep their slots whatever probes claim.
  std::set<boost::uuids::uuid> protectedPeers(const ConnectedPeers& connections, uint64_t nowNs) const;

  // Our own peer id, a connected peer id, or an address we have an outgoing connection to.
  bool isPeerUsed(const PeerEntry& entry, const ConnectedPeers& connections) const;
  bool isConfiguredAddress(const PeerAddress& address) const;

  // Addresses dropped for a height they claimed and did not back.
  struct BackoffNote {
    uint64_t lengthMs;
    // False when the address was kept out already (another of its connections).
    bool fresh;
  };
  BackoffNote backOff(uint32_t ip, uint64_t nowMs);
  // A claim the address made and has not backed, counted against its network group; the
  // length of the group's back-off when this one starts it, else 0.
  uint64_t noteUnbackedClaim(uint32_t ip, uint64_t nowMs);
  uint64_t backoffRemaining(uint32_t ip, uint64_t nowMs) const;
  // Whether a dial to the address is refused for its back-off; configured nodes never are.
  uint64_t dialRefusedFor(const PeerAddress& address, uint64_t nowMs) const;

  // An entry of the list (newest first) that usable accepts, from a network group drawn at
  // random among those of no outgoing connection (among all when every usable entry shares a
  // group with one); within the group the recent entries are favoured or all are alike.
  // False when no entry is usable.
  enum class Recency { FAVOURED, IGNORED };
  static bool pickSpreadEntry(const std::list<PeerEntry>& list, const std::set<uint64_t>& usedGroups,
                              const std::function<bool(const PeerEntry&)>& usable, Recency recency, PeerEntry& entry);
  // A random index in [0, maxIndex] that favours the small ones (recently seen peers).
  static uint64_t randomIndexWithFixedProbability(uint64_t maxIndex);
  // The network groups of the outgoing connections not stopped.
  static std::set<uint64_t> outgoingGroups(const ConnectedPeers& connections);

private:
  const PeerListStore& peerLists;
  Settings config;
  uint64_t ownPeerId = 0;
  // Steady-clock milliseconds of the last feeler round.
  uint64_t feelerLast = 0;
  // The feeler kept beyond the target while it proves the heavier chain it claims: since
  // when (steady nanoseconds), and the main-chain blocks it had given then.
  bool probeActive = false;
  boost::uuids::uuid probeId = {};
  uint64_t probeSince = 0;
  uint64_t probeBlocks = 0;
  P2pAddressBackoff liarBackoff;

  bool isProbe(const ConnectedPeer& peer) const { return probeActive && peer.id == probeId; }
  // pickSpreadEntry over the groups of our outgoing connections, of the entries not
  // connected, not tried and not kept out.
  bool pickSpread(const std::list<PeerEntry>& list, const ConnectedPeers& connections,
                  const std::set<PeerAddress>& tried, Recency recency, uint64_t nowMs, PeerEntry& entry) const;
  // The gray list when white, else the white list, holds a usable entry in a group of no
  // outgoing connection.
  bool otherListOffersNewGroup(bool white, const ConnectedPeers& connections, uint64_t nowMs) const;
};

} // namespace Quorvane
