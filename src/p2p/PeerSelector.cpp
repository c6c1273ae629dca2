#include "p2p/PeerSelector.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "crypto/Random.h"
#include "p2p/PeerListStore.h"
#include "p2p/QuorvaneConnectionContext.h"

namespace Quorvane {

namespace {

// Whether a steady time (nanoseconds, 0 for never) lies within the window before now.
bool within(uint64_t time, uint64_t nowNs, uint64_t windowMs) {
  return time != 0 && nowNs >= time && (nowNs - time) / 1000000 <= windowMs;
}

uint64_t retryLeft(const std::map<PeerAddress, BackoffRecord>& records, const PeerAddress& address, uint64_t nowMs) {
  auto found = records.find(address);
  return found == records.end() ? 0 : found->second.left(nowMs);
}

} // namespace

PeerSelector::PeerSelector(const PeerListStore& peerLists, uint64_t nowMs) : peerLists(peerLists), feelerLast(nowMs) {
}

std::vector<PeerSelector::ListTurn> PeerSelector::fillOrder(size_t outgoing) {
  size_t target = config.outgoingTarget;
  if (outgoing >= target) {
    // The next slot to fill tries new groups again first.
    newGroupFailures = 0;
    return {};
  }
  size_t expectedWhite = target * WHITE_LIST_SHARE_PERCENT / 100;
  if (outgoing < expectedWhite) {
    return {{true, expectedWhite}, {false, target}};
  }
  return {{false, target}, {true, target}};
}

std::vector<PeerAddress> PeerSelector::exclusiveToDial(const ConnectedPeers& connections, uint64_t nowMs) const {
  return configuredToDial(config.exclusiveNodes, connections, nowMs);
}

std::vector<PeerAddress> PeerSelector::priorityToDial(const ConnectedPeers& connections, uint64_t nowMs) const {
  return configuredToDial(config.priorityNodes, connections, nowMs);
}

std::vector<PeerAddress> PeerSelector::configuredToDial(const std::vector<PeerAddress>& nodes,
                                                        const ConnectedPeers& connections, uint64_t nowMs) const {
  std::vector<PeerAddress> addresses;
  for (const PeerAddress& address : nodes) {
    bool connected = std::any_of(connections.begin(), connections.end(),
                                 [&](const ConnectedPeer& peer) { return !peer.incoming && peer.address == address; });
    if (!connected && retryLeft(configuredRedials, address, nowMs) == 0) {
      addresses.push_back(address);
    }
  }
  return addresses;
}

PeerSelector::DialRound::DialRound(PeerSelector& selector, bool white) : selector(selector), fromWhite(white) {
  if (white) {
    selector.peerLists.copyWhiteList(list);
  } else {
    selector.peerLists.copyGrayList(list);
  }
}

bool PeerSelector::DialRound::next(const ConnectedPeers& connections, uint64_t nowMs, PeerEntry& entry) {
  if (attempts >= DIAL_ROUND_ATTEMPTS || failures >= DIAL_ROUND_FAILURES) {
    return false;
  }
  ++attempts;
  std::set<uint64_t> used = outgoingGroups(connections);
  auto inUsedGroup = [&used](const PeerEntry& candidate) {
    return used.count(PeerListStore::networkGroup(candidate.adr.ip)) != 0;
  };
  auto inNewGroup = [&inUsedGroup](const PeerEntry& candidate) { return !inUsedGroup(candidate); };
  if (selector.newGroupFailures >= NEW_GROUP_TRIES) {
    // The new groups we know did not answer: a second peer of a group in use keeps the slot,
    // from this list or else from the other.
    if (selector.pickSpread(list, connections, tried, Recency::FAVOURED, Purpose::FILL_SLOT, nowMs, inUsedGroup,
                            entry)) {
      tried.insert(entry.adr);
      lastInNewGroup = false;
      return true;
    }
    if (selector.otherListOffers(fromWhite, connections, nowMs, inUsedGroup)) {
      return false;
    }
  }
  if (!selector.pickSpread(list, connections, tried, Recency::FAVOURED, Purpose::FILL_SLOT, nowMs, {}, entry)) {
    return false;
  }
  tried.insert(entry.adr);
  lastInNewGroup = !inUsedGroup(entry);
  if (!lastInNewGroup && selector.otherListOffers(fromWhite, connections, nowMs, inNewGroup)) {
    // Every usable entry of this list shares a group with an outgoing peer, while the other
    // list knows a group we have none in: a list filled from one group takes one slot.
    return false;
  }
  return true;
}

void PeerSelector::DialRound::dialled(bool connected) {
  if (!connected) {
    ++failures;
  }
  if (!lastInNewGroup) {
    return;
  }
  // A new group that answered: the others may too.
  selector.newGroupFailures = connected ? 0 : selector.newGroupFailures + 1;
}

void PeerSelector::noteDial(const PeerAddress& address, bool connected, uint64_t nowMs) {
  if (isConfiguredAddress(address)) {
    return;
  }
  if (connected) {
    dialFailures.erase(address);
    return;
  }
  if (dialFailures.size() >= DIAL_FAILURE_LIMIT && dialFailures.count(address) == 0) {
    // Full: the record whose wait ends first goes, so the bound costs at most an early retry.
    auto soonest = std::min_element(dialFailures.begin(), dialFailures.end(), [](const auto& left, const auto& right) {
      return left.second.until < right.second.until;
    });
    dialFailures.erase(soonest);
  }
  dialFailures[address].step(nowMs, FIRST_DIAL_RETRY_MS, LONGEST_DIAL_RETRY_MS);
}

uint64_t PeerSelector::dialRetryIn(const PeerAddress& address, uint64_t nowMs) const {
  return retryLeft(dialFailures, address, nowMs);
}

bool PeerSelector::otherListOffers(bool white, const ConnectedPeers& connections, uint64_t nowMs,
                                   const std::function<bool(const PeerEntry&)>& wanted) const {
  std::list<PeerEntry> other;
  if (white) {
    peerLists.copyGrayList(other);
  } else {
    peerLists.copyWhiteList(other);
  }
  PeerEntry entry;
  return pickSpread(other, connections, {}, Recency::IGNORED, Purpose::FILL_SLOT, nowMs, wanted, entry);
}

bool PeerSelector::feelerDue(size_t outgoing, uint64_t nowMs) {
  if (nowMs - feelerLast < config.feelerInterval) {
    return false;
  }
  feelerLast = nowMs;
  // With a slot free the connection maker is dialling already; exclusive nodes are the only
  // peers wanted; one probe proves itself at a time.
  return config.exclusiveNodes.empty() && outgoing >= config.outgoingTarget && !probeActive;
}

bool PeerSelector::pickFeelerPeer(const ConnectedPeers& connections, uint64_t nowMs, PeerEntry& entry,
                                  bool& white) const {
  // Uniform over both lists, not weighted to the recently seen: after a partition the peers
  // of the other side are the ones not seen for a while.
  std::list<PeerEntry> both;
  std::list<PeerEntry> whiteEntries;
  peerLists.copyGrayList(both);
  peerLists.copyWhiteList(whiteEntries);
  std::set<PeerAddress> whiteAddresses;
  for (const PeerEntry& candidate : whiteEntries) {
    whiteAddresses.insert(candidate.adr);
  }
  both.splice(both.end(), whiteEntries);
  if (!pickSpread(both, connections, {}, Recency::IGNORED, Purpose::FEEL, nowMs, {}, entry)) {
    return false;
  }
  white = whiteAddresses.count(entry.adr) != 0;
  return true;
}

PeerSelector::FeelerVerdict PeerSelector::judgeFeeler(const ConnectedPeer& feeler, const ConnectedPeers& connections,
                                                      uint32_t ourHeight, uint64_t nowNs) {
  // The handshake has told the protocol handler the peer's chain: a top we do not know puts
  // the connection up for synchronization, and the height says whether that chain is longer
  // than ours and than any a connected peer offers already (a node still downloading the
  // chain finds every probe ahead of it). That is only a claim: the probe gets no slot for it.
  // A connected peer's claim offers its chain only while its blocks back it, so that a liar's
  // claim keeps no probe of a heavier chain away.
  uint32_t offered = ourHeight;
  for (const ConnectedPeer& peer : connections) {
    if (peer.id != feeler.id && !peer.stopped && within(peer.lastBackingTime, nowNs, CLAIM_BACKING_WINDOW_MS)) {
      offered = std::max(offered, peer.claimedHeight);
    }
  }
  FeelerVerdict verdict;
  if (feeler.unknownTop && feeler.claimedHeight > offered) {
    verdict.outcome = FeelerVerdict::KEEP_AS_PROBE;
    probeActive = true;
    probeId = feeler.id;
    probeSince = nowNs;
    probeBlocks = feeler.mainChainBlocks;
    return verdict;
  }
  const ConnectedPeer* stalest = stalestOutgoingPeer(connections, &feeler.id, nowNs);
  if (stalest != nullptr) {
    uint64_t news = std::max(stalest->createdTime, stalest->lastNewsTime) / 1000000;
    uint64_t nowMs = nowNs / 1000000;
    verdict.quietMs = nowMs > news ? nowMs - news : 0;
    if (verdict.quietMs > config.stalePeerTimeout) {
      verdict.outcome = FeelerVerdict::REPLACE_STALE;
      verdict.replaced = stalest->id;
    }
  }
  closingByChoice.insert(verdict.outcome == FeelerVerdict::REPLACE_STALE ? verdict.replaced : feeler.id);
  return verdict;
}

PeerSelector::ProbeVerdict PeerSelector::checkProbe(const ConnectedPeers& connections, uint64_t nowNs) {
  ProbeVerdict verdict;
  if (!probeActive) {
    return verdict;
  }
  auto probe = std::find_if(connections.begin(), connections.end(),
                            [this](const ConnectedPeer& peer) { return peer.id == probeId; });
  if (probe == connections.end() || probe->stopped) {
    probeActive = false;
    return verdict;
  }
  verdict.probe = probe->id;
  if (probe->mainChainBlocks != probeBlocks) {
    // Chosen while it is still the probe: its own fresh blocks must not count it among the
    // peers kept for theirs.
    const ConnectedPeer* replaced = stalestOutgoingPeer(connections, &probe->id, nowNs);
    probeActive = false;
    verdict.outcome = ProbeVerdict::PROMOTED;
    if (replaced != nullptr) {
      verdict.replace = true;
      verdict.replaced = replaced->id;
      closingByChoice.insert(replaced->id);
    } else {
      // Every other peer is configured or kept for its blocks; the probe's blocks are ours
      // already.
      size_t outgoing = static_cast<size_t>(std::count_if(connections.begin(), connections.end(),
                                                          [](const ConnectedPeer& peer) { return !peer.incoming; }));
      verdict.closeProbe = outgoing > config.outgoingTarget + 1;
      if (verdict.closeProbe) {
        closingByChoice.insert(probe->id);
      }
    }
    return verdict;
  }
  if ((nowNs - probeSince) / 1000000 > config.syncTimeout) {
    probeActive = false;
    verdict.outcome = ProbeVerdict::TIMED_OUT;
  }
  return verdict;
}

const ConnectedPeer* PeerSelector::stalestOutgoingPeer(const ConnectedPeers& connections,
                                                       const boost::uuids::uuid* except, uint64_t nowNs) const {
  std::set<boost::uuids::uuid> kept = protectedPeers(connections, nowNs);
  const ConnectedPeer* stalest = nullptr;
  uint64_t oldest = 0;
  for (const ConnectedPeer& peer : connections) {
    if ((except != nullptr && peer.id == *except) || peer.incoming || peer.stopped || peer.peerId == 0 ||
        isConfiguredAddress(peer.address) || kept.count(peer.id) != 0 || isProbe(peer)) {
      continue;
    }
    uint64_t news = std::max(peer.createdTime, peer.lastNewsTime);
    if (stalest == nullptr || news < oldest) {
      stalest = &peer;
      oldest = news;
    }
  }
  return stalest;
}

std::set<boost::uuids::uuid> PeerSelector::protectedPeers(const ConnectedPeers& connections, uint64_t nowNs) const {
  std::vector<const ConnectedPeer*> recent;
  for (const ConnectedPeer& peer : connections) {
    if (peer.incoming || peer.stopped || peer.peerId == 0 || peer.lastMainChainBlockTime == 0 || isProbe(peer)) {
      continue;
    }
    if ((nowNs - peer.lastMainChainBlockTime) / 1000000 <= config.stalePeerTimeout) {
      recent.push_back(&peer);
    }
  }
  std::sort(recent.begin(), recent.end(), [](const ConnectedPeer* left, const ConnectedPeer* right) {
    return left->lastMainChainBlockTime > right->lastMainChainBlockTime;
  });
  recent.resize(std::min<size_t>(recent.size(), config.outgoingTarget / 2));
  std::set<boost::uuids::uuid> kept;
  for (const ConnectedPeer* peer : recent) {
    kept.insert(peer->id);
  }
  return kept;
}

bool PeerSelector::isPeerUsed(const PeerEntry& entry, const ConnectedPeers& connections) const {
  if (entry.id == ownPeerId) {
    return true;
  }
  return std::any_of(connections.begin(), connections.end(), [&entry](const ConnectedPeer& peer) {
    return peer.peerId == entry.id || (!peer.incoming && peer.address == entry.adr);
  });
}

bool PeerSelector::isConfiguredAddress(const PeerAddress& address) const {
  return std::find(config.priorityNodes.begin(), config.priorityNodes.end(), address) != config.priorityNodes.end() ||
         std::find(config.exclusiveNodes.begin(), config.exclusiveNodes.end(), address) != config.exclusiveNodes.end();
}

PeerSelector::CloseVerdict PeerSelector::onClosed(const ConnectedPeer& peer, uint32_t ourHeight, uint64_t nowNs,
                                                  Closing closing) {
  CloseVerdict verdict;
  bool chosen = closingByChoice.erase(peer.id) != 0;
  if (chosen || closing == Closing::STOPPING || peer.claimedHeight <= ourHeight) {
    return verdict;
  }
  // Blocks onto our main chain back a claim for a sync timeout, as the claim check counts;
  // so do blocks we asked of the peer that another brought first, as it counts them.
  if (within(peer.lastMainChainBlockTime, nowNs, config.syncTimeout) ||
      within(peer.lastOutrunBlockTime, nowNs, config.syncTimeout)) {
    return verdict;
  }
  uint64_t nowMs = nowNs / 1000000;
  if (isConfiguredAddress(peer.address)) {
    verdict.outcome = CloseVerdict::REDIAL_LATER;
    verdict.lengthMs = configuredRedials[peer.address].step(
        nowMs, std::min<uint64_t>(config.syncTimeout, LONGEST_CONFIGURED_REDIAL_MS), LONGEST_CONFIGURED_REDIAL_MS);
    verdict.fresh = true;
    return verdict;
  }
  BackoffNote note = backOff(peer.address.ip, nowMs);
  verdict.outcome = CloseVerdict::KEPT_OUT;
  verdict.lengthMs = note.lengthMs;
  verdict.fresh = note.fresh;
  return verdict;
}

PeerSelector::BackoffNote PeerSelector::backOff(uint32_t ip, uint64_t nowMs) {
  // Another connection of the address, dropped during its back-off, does not lengthen it.
  bool already = liarBackoff.remaining(ip, nowMs) != 0;
  uint64_t length = liarBackoff.noteDrop(ip, nowMs);
  return BackoffNote{length, !already};
}

uint64_t PeerSelector::noteUnbackedClaim(const PeerAddress& address, uint64_t nowMs) {
  if (isConfiguredAddress(address)) {
    return 0;
  }
  return liarBackoff.noteUnbackedClaim(address.ip, nowMs);
}

uint64_t PeerSelector::backoffRemaining(uint32_t ip, uint64_t nowMs) const {
  return liarBackoff.remaining(ip, nowMs);
}

uint64_t PeerSelector::dialRefusedFor(const PeerAddress& address, uint64_t nowMs) const {
  return isConfiguredAddress(address) ? 0 : liarBackoff.remaining(address.ip, nowMs);
}

bool PeerSelector::pickSpread(const std::list<PeerEntry>& list, const ConnectedPeers& connections,
                              const std::set<PeerAddress>& tried, Recency recency, Purpose purpose, uint64_t nowMs,
                              const std::function<bool(const PeerEntry&)>& also, PeerEntry& entry) const {
  // What isPeerUsed tells, gathered once for the whole list.
  std::set<uint64_t> usedIds = {ownPeerId};
  std::set<PeerAddress> outgoing;
  for (const ConnectedPeer& peer : connections) {
    usedIds.insert(peer.peerId);
    if (!peer.incoming) {
      outgoing.insert(peer.address);
    }
  }
  return pickSpreadEntry(
      list, outgoingGroups(connections),
      [&](const PeerEntry& candidate) {
        return tried.count(candidate.adr) == 0 && usedIds.count(candidate.id) == 0 &&
               outgoing.count(candidate.adr) == 0 && liarBackoff.remaining(candidate.adr.ip, nowMs) == 0 &&
               (purpose == Purpose::FEEL || dialRetryIn(candidate.adr, nowMs) == 0) && (!also || also(candidate));
      },
      recency, entry);
}

bool PeerSelector::pickSpreadEntry(const std::list<PeerEntry>& list, const std::set<uint64_t>& usedGroups,
                                   const std::function<bool(const PeerEntry&)>& usable, Recency recency,
                                   PeerEntry& entry) {
  std::map<uint64_t, std::vector<const PeerEntry*>> fresh;
  std::map<uint64_t, std::vector<const PeerEntry*>> shared;
  for (const PeerEntry& candidate : list) {
    if (!usable(candidate)) {
      continue;
    }
    uint64_t group = PeerListStore::networkGroup(candidate.adr.ip);
    (usedGroups.count(group) != 0 ? shared : fresh)[group].push_back(&candidate);
  }
  // Groups, not entries, are drawn alike: a source with many addresses in a few groups gets
  // no more draws than those groups.
  auto& groups = fresh.empty() ? shared : fresh;
  if (groups.empty()) {
    return false;
  }
  auto chosen = groups.begin();
  std::advance(chosen, static_cast<std::ptrdiff_t>(Crypto::randomUint64() % groups.size()));
  const std::vector<const PeerEntry*>& members = chosen->second;
  size_t index = recency == Recency::FAVOURED
                     ? static_cast<size_t>(randomIndexWithFixedProbability(std::min<size_t>(members.size() - 1, 20)))
                     : static_cast<size_t>(Crypto::randomUint64() % members.size());
  entry = *members[index];
  return true;
}

uint64_t PeerSelector::randomIndexWithFixedProbability(uint64_t maxIndex) {
  if (maxIndex == 0) {
    return 0;
  }
  uint64_t x = Crypto::randomUint64() % (maxIndex + 1);
  return x * x * x / (maxIndex * maxIndex);
}

std::set<uint64_t> PeerSelector::outgoingGroups(const ConnectedPeers& connections) {
  std::set<uint64_t> groups;
  for (const ConnectedPeer& peer : connections) {
    if (!peer.incoming && !peer.stopped) {
      groups.insert(PeerListStore::networkGroup(peer.address.ip));
    }
  }
  return groups;
}

} // namespace Quorvane
