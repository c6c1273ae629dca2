#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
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
  // The last block we asked of it that our chain took, and the last that another peer
  // brought first; 0 until one did.
  uint64_t lastBackingTime = 0;
  uint64_t lastOutrunBlockTime = 0;
};

using ConnectedPeers = std::vector<ConnectedPeer>;

// The choice of peers, apart from the sockets: which address to dial, from which list and
// network group, and how long after a failed attempt; which feeler to keep as a probe of a
// heavier chain and when to promote it; which outgoing peer gives way (protected slots, stale
// peers); and, at every close of a connection whatever ended it, whether its address is kept
// out for a height it claimed and did not back. The node server tells it the connections it
// has, the dials it made and the connections that closed, and does what it answers. The clock
// is passed in. Used on the node server's dispatcher thread only.
class PeerSelector {
public:
  static constexpr uint32_t WHITE_LIST_SHARE_PERCENT = 70;
  // Entries of one list tried in one round of dialling, and the failed dials that end it: the
  // connection maker goes on with the other list, and a round of unreachable addresses holds
  // its loop a few connect timeouts at most.
  static constexpr size_t DIAL_ROUND_ATTEMPTS = 10;
  static constexpr size_t DIAL_ROUND_FAILURES = 3;
  // An address whose dial failed is not dialled to fill a slot for a while that doubles with
  // each failure in a row; a success forgets it. Feelers still try it: after a partition the
  // other side's addresses are the ones that failed.
  static constexpr uint64_t FIRST_DIAL_RETRY_MS = 10 * 1000;
  static constexpr uint64_t LONGEST_DIAL_RETRY_MS = 10 * 60 * 1000;
  static constexpr size_t DIAL_FAILURE_LIMIT = 6000;
  // Failed dials in a row to groups of no outgoing connection, after which the slots are
  // filled from the groups in use until the target is reached or a new group answers:
  // unreachable addresses spread over many groups cost each filling of the slots this many
  // attempts at most, and never keep a slot empty.
  static constexpr size_t NEW_GROUP_TRIES = 2;
  // A priority or exclusive node dropped for a height it did not back stays wanted, but is
  // redialled only after a delay: the sync timeout first, doubling with each repeat up to
  // this.
  static constexpr uint64_t LONGEST_CONFIGURED_REDIAL_MS = 10 * 60 * 1000;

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

  // The lists to fill the outgoing slots from, in order, each with the count to fill it up
  // to; empty when the target is reached.
  struct ListTurn {
    bool white;
    size_t expected;
  };
  std::vector<ListTurn> fillOrder(size_t outgoing);
  // The exclusive nodes, or the priority nodes, that have no outgoing connection and are not
  // waiting to be redialled.
  bool exclusiveOnly() const { return !config.exclusiveNodes.empty(); }
  std::vector<PeerAddress> exclusiveToDial(const ConnectedPeers& connections, uint64_t nowMs) const;
  std::vector<PeerAddress> priorityToDial(const ConnectedPeers& connections, uint64_t nowMs) const;

  // One round of dialling from one list: the entries come from a copy of the list taken when
  // the round starts, each at most once, spread over the network groups, none waiting after
  // a failed dial.
  class DialRound {
  public:
    // The next entry to dial; false when the list has no usable entry left, the round has
    // tried or failed enough, or this list should give way to the other, which offers a
    // network group we have no outgoing peer in. After NEW_GROUP_TRIES failed dials in a row
    // to new groups, an entry of a group in use is taken first, from this list or else from
    // the other.
    bool next(const ConnectedPeers& connections, uint64_t nowMs, PeerEntry& entry);
    // Tells how the dial of the entry last given went.
    void dialled(bool connected);

  private:
    friend class PeerSelector;
    DialRound(PeerSelector& selector, bool white);

    PeerSelector& selector;
    bool fromWhite;
    std::list<PeerEntry> list;
    std::set<PeerAddress> tried;
    size_t attempts = 0;
    size_t failures = 0;
    bool lastInNewGroup = false;
  };
  DialRound dialRound(bool white) { return DialRound(*this, white); }

  // A dial of the address was made (connect and handshake); configured nodes are not
  // counted.
  void noteDial(const PeerAddress& address, bool connected, uint64_t nowMs);
  // Milliseconds before the address is dialled again to fill a slot; 0 when it may be.
  uint64_t dialRetryIn(const PeerAddress& address, uint64_t nowMs) const;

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
  // every other connection's that counts (backed by blocks lately) becomes the probe;
  // otherwise it takes the slot of an outgoing peer that has given nothing new for the
  // stale-peer timeout, or is closed.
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
  };
  // A probe that has given us blocks of our main chain is promoted; one that has not within
  // the sync timeout is closed (and judged at its close as any other).
  ProbeVerdict checkProbe(const ConnectedPeers& connections, uint64_t nowNs);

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

  // What follows the close of a connection. A peer whose claimed height is above ours and
  // that has brought no block onto our main chain within the sync timeout, nor one we asked
  // of it that another peer brought first, has not backed its claim, whichever rule or side
  // ended the connection: its address is kept out (KEPT_OUT,
  // fresh when it was not kept out already), or, for a priority or exclusive node, redialled
  // only after a delay (REDIAL_LATER). Closes that peer choice asked for (a feeler done, a
  // peer that gave way) and closes while the node stops are no judgement of the peer.
  struct CloseVerdict {
    enum Outcome { NONE, KEPT_OUT, REDIAL_LATER } outcome = NONE;
    uint64_t lengthMs = 0;
    bool fresh = false;
  };
  enum class Closing { RUNNING, STOPPING };
  CloseVerdict onClosed(const ConnectedPeer& peer, uint32_t ourHeight, uint64_t nowNs, Closing closing);

  // Addresses dropped for a height they claimed and did not back.
  struct BackoffNote {
    uint64_t lengthMs;
    // False when the address was kept out already (another of its connections).
    bool fresh;
  };
  BackoffNote backOff(uint32_t ip, uint64_t nowMs);
  // A claim the address made and has not backed, counted against its network group; the
  // length of the group's back-off when this one starts it, else 0. A configured node counts
  // against nothing: its closes are exempt, and its group would keep other peers out.
  uint64_t noteUnbackedClaim(const PeerAddress& address, uint64_t nowMs);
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
  // The connections peer choice has asked to close, until they have.
  std::set<boost::uuids::uuid> closingByChoice;
  // Addresses whose last dials failed, and configured nodes waiting to be redialled.
  std::map<PeerAddress, BackoffRecord> dialFailures;
  std::map<PeerAddress, BackoffRecord> configuredRedials;
  size_t newGroupFailures = 0;

  bool isProbe(const ConnectedPeer& peer) const { return probeActive && peer.id == probeId; }
  // Slot filling leaves out the addresses waiting after a failed dial; feelers do not.
  enum class Purpose { FILL_SLOT, FEEL };
  // pickSpreadEntry over the groups of our outgoing connections, of the entries not
  // connected, not tried, not kept out and, when also is given, that it accepts.
  bool pickSpread(const std::list<PeerEntry>& list, const ConnectedPeers& connections,
                  const std::set<PeerAddress>& tried, Recency recency, Purpose purpose, uint64_t nowMs,
                  const std::function<bool(const PeerEntry&)>& also, PeerEntry& entry) const;
  std::vector<PeerAddress> configuredToDial(const std::vector<PeerAddress>& nodes, const ConnectedPeers& connections,
                                            uint64_t nowMs) const;
  // The gray list when white, else the white list, holds a usable entry that is wanted.
  bool otherListOffers(bool white, const ConnectedPeers& connections, uint64_t nowMs,
                       const std::function<bool(const PeerEntry&)>& wanted) const;
};

} // namespace Quorvane
