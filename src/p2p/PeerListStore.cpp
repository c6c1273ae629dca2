#include "p2p/PeerListStore.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "chain/SerializationOverloads.h"
#include "system/Ipv4Address.h"

namespace Quorvane {

namespace {

// PeerAddress order (first octet in the least significant byte) to host order.
uint32_t hostOrder(uint32_t ip) {
  return ((ip & 0xFF) << 24) | ((ip & 0xFF00) << 8) | ((ip >> 8) & 0xFF00) | (ip >> 24);
}

template <typename Index> bool getByIndex(const Index& index, PeerEntry& entry, size_t n) {
  if (n >= index.size()) {
    return false;
  }
  auto position = index.end();
  std::advance(position, -static_cast<std::ptrdiff_t>(n + 1));
  entry = *position;
  return true;
}

template <typename Index, typename List> void copyNewestFirst(const Index& index, List& list) {
  for (auto position = index.rbegin(); position != index.rend(); ++position) {
    list.push_back(*position);
  }
}

} // namespace

bool PeerListStore::PeerList::get(PeerEntry& entry, size_t index) const {
  return getByIndex(container.get<ByTime>(), entry, index);
}

void PeerListStore::PeerList::trim() {
  auto& byTime = container.get<ByTime>();
  while (container.size() > limit) {
    byTime.erase(byTime.begin());
  }
}

PeerListStore::PeerListStore()
    : allowLocalIp(false), white(whiteList, WHITE_LIST_LIMIT), gray(grayList, GRAY_LIST_LIMIT) {
}

bool PeerListStore::setAllowLocalIp(bool allow) {
  allowLocalIp = allow;
  return true;
}

bool PeerListStore::isIpAllowed(uint32_t ip) const {
  System::Ipv4Address address(hostOrder(ip));
  if (address.isLoopback()) {
    return false;
  }
  return allowLocalIp || !address.isPrivate();
}

bool PeerListStore::appendWhite(const PeerEntry& entry) {
  try {
    if (!isIpAllowed(entry.adr.ip)) {
      return true;
    }
    auto& byAddress = whiteList.get<ByAddress>();
    auto found = byAddress.find(entry.adr);
    if (found == byAddress.end()) {
      byAddress.insert(entry);
      white.trim();
    } else {
      byAddress.replace(found, entry);
    }

    auto& grayByAddress = grayList.get<ByAddress>();
    auto grayFound = grayByAddress.find(entry.adr);
    if (grayFound != grayByAddress.end()) {
      grayByAddress.erase(grayFound);
    }
    return true;
  } catch (std::exception&) {
    return false;
  }
}

bool PeerListStore::appendGray(const PeerEntry& entry) {
  try {
    if (!isIpAllowed(entry.adr.ip)) {
      return true;
    }
    if (whiteList.get<ByAddress>().count(entry.adr) != 0) {
      return true;
    }
    auto& byAddress = grayList.get<ByAddress>();
    auto found = byAddress.find(entry.adr);
    if (found == byAddress.end()) {
      byAddress.insert(entry);
      gray.trim();
    } else {
      byAddress.replace(found, entry);
    }
    return true;
  } catch (std::exception&) {
    return false;
  }
}

bool PeerListStore::setPeerJustSeen(uint64_t peerId, uint32_t ip, uint32_t port) {
  try {
    PeerEntry entry;
    entry.adr = {ip, port};
    entry.id = peerId;
    entry.last_seen = static_cast<uint64_t>(std::time(nullptr));
    return appendWhite(entry);
  } catch (std::exception&) {
    return false;
  }
}

bool PeerListStore::merge(const std::vector<PeerEntry>& entries, uint32_t sourceIp) {
  uint64_t source = networkGroup(sourceIp);
  if (graySources.size() > 2 * GRAY_LIST_LIMIT) {
    std::map<PeerAddress, uint64_t> present;
    for (const PeerEntry& entry : grayList) {
      auto found = graySources.find(entry.adr);
      if (found != graySources.end()) {
        present.insert(*found);
      }
    }
    graySources.swap(present);
  }

  // Counted afresh: trimming and the white list take entries away without telling.
  size_t fromSource = 0;
  std::unordered_map<uint64_t, size_t> inGroup;
  for (const PeerEntry& entry : grayList) {
    ++inGroup[networkGroup(entry.adr.ip)];
    auto found = graySources.find(entry.adr);
    if (found != graySources.end() && found->second == source) {
      ++fromSource;
    }
  }

  auto& byAddress = grayList.get<ByAddress>();
  for (const PeerEntry& entry : entries) {
    if (byAddress.count(entry.adr) != 0) {
      // Known already: a newer sighting, not a new entry.
      appendGray(entry);
      continue;
    }
    size_t& groupCount = inGroup[networkGroup(entry.adr.ip)];
    if (fromSource >= GRAY_SOURCE_GROUP_LIMIT || groupCount >= GRAY_GROUP_LIMIT) {
      continue;
    }
    if (!appendGray(entry)) {
      return false;
    }
    if (byAddress.count(entry.adr) != 0) {
      graySources[entry.adr] = source;
      ++fromSource;
      ++groupCount;
    }
  }
  gray.trim();
  return true;
}

uint64_t PeerListStore::networkGroup(uint32_t ip) {
  System::Ipv4Address address(hostOrder(ip));
  if (address.isLoopback() || address.isPrivate()) {
    return ip;
  }
  // The first two octets, apart from every whole address.
  return (uint64_t{1} << 32) | (ip & 0xFFFF);
}

bool PeerListStore::getWhiteHead(std::vector<PeerEntry>& list, uint32_t depth) const {
  const auto& byTime = whiteList.get<ByTime>();
  uint32_t appended = 0;
  for (auto position = byTime.rbegin(); position != byTime.rend() && appended < depth; ++position) {
    if (position->last_seen == 0) {
      continue;
    }
    list.push_back(*position);
    ++appended;
  }
  return true;
}

bool PeerListStore::getWhitePeerByIndex(PeerEntry& entry, size_t index) const {
  return white.get(entry, index);
}

bool PeerListStore::getGrayPeerByIndex(PeerEntry& entry, size_t index) const {
  return gray.get(entry, index);
}

bool PeerListStore::copyWhiteList(std::list<PeerEntry>& list) const {
  copyNewestFirst(whiteList.get<ByTime>(), list);
  return true;
}

bool PeerListStore::copyGrayList(std::list<PeerEntry>& list) const {
  copyNewestFirst(grayList.get<ByTime>(), list);
  return true;
}

size_t PeerListStore::getWhiteListSize() const {
  return whiteList.size();
}

size_t PeerListStore::getGrayListSize() const {
  return grayList.size();
}

void PeerListStore::serialize(ISerializer& serializer) {
  uint8_t version = VERSION;
  serializer(version, "version");
  if (version != VERSION) {
    return;
  }
  serializeList(whiteList, WHITE_LIST_LIMIT, "whitelist", serializer);
  serializeList(grayList, GRAY_LIST_LIMIT, "graylist", serializer);
}

void PeerListStore::holdGrayGroupsToLimit() {
  // Newest first, so that each group keeps its most recently seen entries.
  std::unordered_map<uint64_t, size_t> inGroup;
  auto& byTime = grayList.get<ByTime>();
  for (auto position = byTime.end(); position != byTime.begin();) {
    --position;
    if (++inGroup[networkGroup(position->adr.ip)] > GRAY_GROUP_LIMIT) {
      position = byTime.erase(position);
    }
  }
}

void PeerListStore::serializeList(Container& list, size_t limit, Common::StringSpan name, ISerializer& serializer) {
  auto& byAddress = list.get<ByAddress>();
  size_t count = list.size();
  if (!serializer.beginArray(count, name)) {
    return;
  }

  if (serializer.type() == SerializerType::OUTPUT) {
    for (const PeerEntry& stored : byAddress) {
      PeerEntry entry = stored;
      Quorvane::serialize(entry, Common::StringSpan(), serializer);
    }
    serializer.endArray();
    return;
  }

  // Entries are read one at a time, so the count alone allocates nothing; the filter and
  // the limit keep what a crafted file can make the lists hold. The gray list is held to its
  // group limit before its length is: trimmed first, a group's newer entries would push the
  // other groups out and then be cut to the group limit themselves. It may reach twice its
  // limit meanwhile, so that each entry costs the cut once.
  const bool grouped = &list == &grayList;
  auto holdToLimits = [&] {
    if (grouped) {
      holdGrayGroupsToLimit();
    }
    PeerList(list, limit).trim();
  };
  const uint64_t loadTime = static_cast<uint64_t>(std::time(nullptr));
  for (size_t i = 0; i < count; ++i) {
    PeerEntry entry;
    Quorvane::serialize(entry, Common::StringSpan(), serializer);
    if (!isIpAllowed(entry.adr.ip)) {
      continue;
    }
    // A file written by a node that took a peer's future dates: such an entry would never be
    // trimmed and would be dialled first.
    entry.last_seen = std::min(entry.last_seen, loadTime);
    // An address already present keeps its first entry.
    byAddress.insert(byAddress.end(), entry);
    if (!grouped || list.size() >= 2 * limit) {
      holdToLimits();
    }
  }
  holdToLimits();
  serializer.endArray();
}

void serializePeerState(PeerListStore& peers, uint64_t& peerId, ISerializer& serializer) {
  uint8_t version = 1;
  serializer(version, "version");
  if (version != 1) {
    throw std::runtime_error("Unsupported version");
  }
  if (serializer.beginObject("peerlist")) {
    peers.serialize(serializer);
    serializer.endObject();
  }
  serializer(peerId, "peer_id");
}

} // namespace Quorvane
