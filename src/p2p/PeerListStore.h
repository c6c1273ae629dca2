#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "chain/ISerializer.h"
#include "p2p/P2pProtocolTypes.h"

namespace Quorvane {

// The peers a node knows, in two bounded lists: white for peers it has reached itself, gray
// for addresses it has only been told of. Each list has one entry per address and an order
// by last_seen (oldest first, equals in insertion order), by which trimming drops the peers
// seen longest ago. No lock: used on the node server's dispatcher thread only.
class PeerListStore {
public:
  static constexpr size_t WHITE_LIST_LIMIT = 1000;
  static constexpr size_t GRAY_LIST_LIMIT = 5000;
  // The only section version this store reads and writes.
  static constexpr uint8_t VERSION = 1;
  // The most gray entries that peers of one network group may have told us of, and the most
  // that may lie in one network group: a few peers cannot fill the list with addresses of
  // their own.
  static constexpr size_t GRAY_SOURCE_GROUP_LIMIT = GRAY_LIST_LIMIT / 8;
  static constexpr size_t GRAY_GROUP_LIMIT = GRAY_LIST_LIMIT / 16;

  struct ByAddress {};
  struct ByTime {};

  using Container = boost::multi_index_container<
      PeerEntry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<boost::multi_index::tag<ByAddress>,
                                             boost::multi_index::member<PeerEntry, PeerAddress, &PeerEntry::adr>>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<ByTime>,
              boost::multi_index::member<PeerEntry, uint64_t, &PeerEntry::last_seen>>>>;

  // A list with the limit that trimming holds it to.
  class PeerList {
  public:
    PeerList(Container& container, size_t limit) : container(container), limit(limit) {}

    size_t count() const { return container.size(); }
    bool get(PeerEntry& entry, size_t index) const;
    void trim();

  private:
    Container& container;
    size_t limit;
  };

  PeerListStore();
  PeerListStore(const PeerListStore&) = delete;
  PeerListStore& operator=(const PeerListStore&) = delete;

  bool setAllowLocalIp(bool allow);
  // False for loopback, and for private addresses unless local addresses are allowed. The
  // ip is in PeerAddress order (first octet in the least significant byte).
  bool isIpAllowed(uint32_t ip) const;

  // A refused address is silently not stored and still gives true; false only when the
  // container failed, leaving the lists as they were before the failed step.
  bool appendWhite(const PeerEntry& entry);
  bool appendGray(const PeerEntry& entry);
  bool setPeerJustSeen(uint64_t peerId, uint32_t ip, uint32_t port);
  // Adds to the gray list what the peer at sourceIp told us, within the limits of the
  // source's and each address's network group; entries past them are dropped.
  bool merge(const std::vector<PeerEntry>& entries, uint32_t sourceIp);

  // The network group of an address: its /16 when it is routable. A private or loopback
  // address is a group of its own, so that a test network within one /16 is not held to one
  // peer of the group.
  static uint64_t networkGroup(uint32_t ip);

  // The newest white entries with a non-zero last_seen, newest first: at most depth.
  bool getWhiteHead(std::vector<PeerEntry>& list, uint32_t depth) const;
  // Index 0 is the most recently seen entry; false when index is past the end.
  bool getWhitePeerByIndex(PeerEntry& entry, size_t index) const;
  bool getGrayPeerByIndex(PeerEntry& entry, size_t index) const;
  // Appends every entry, newest first.
  bool copyWhiteList(std::list<PeerEntry>& list) const;
  bool copyGrayList(std::list<PeerEntry>& list) const;
  size_t getWhiteListSize() const;
  size_t getGrayListSize() const;

  // The "peerlist" section of the peer state file, both directions. Reading applies the
  // address filter, the limits and the gray list's group limit (the file cannot tell whom an
  // entry was learned from), so a crafted file costs bounded memory and fills no group past
  // what peers could, and dates no entry after the time of reading; a section of another
  // version is skipped and leaves both lists as they were.
  void serialize(ISerializer& serializer);

private:
  bool allowLocalIp;
  Container whiteList;
  Container grayList;
  PeerList white;
  PeerList gray;
  // The group of the peer each gray address was learned from; entries of addresses gone from
  // the list are pruned when it grows past twice the list.
  std::map<PeerAddress, uint64_t> graySources;

  void serializeList(Container& list, size_t limit, Common::StringSpan name, ISerializer& serializer);
  // Drops the oldest gray entries of each network group past GRAY_GROUP_LIMIT.
  void holdGrayGroupsToLimit();
};

// The whole peer state file: version 1, the peer lists and the node's own peer id. Reading
// another version throws std::runtime_error "Unsupported version".
void serializePeerState(PeerListStore& peers, uint64_t& peerId, ISerializer& serializer);

} // namespace Quorvane
