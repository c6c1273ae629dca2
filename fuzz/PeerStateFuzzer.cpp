// The peer state file p2pstate.bin. Whatever it holds, the lists stay within their limits
// and hold no refused address; a file that loads saves to one that loads the same.

#include <string>

#include "FuzzRecords.h"
#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "p2p/PeerListStore.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

// Loads the input into a fresh store, then saves it, loads that into a second store and saves
// again. Loading and saving share serializePeerState, with the serializer giving the direction,
// and a load that throws is reported as false. The peer id travels beside the store, so it is
// carried and compared separately.
bool load(PeerListStore& store, uint64_t& peerId, const void* data, size_t size) {
  return completes([&] {
    Common::MemoryInputStream stream(data, size);
    BinaryInputStreamSerializer serializer(stream, size);
    serializePeerState(store, peerId, serializer);
  });
}

std::string save(PeerListStore& store, uint64_t peerId) {
  std::string bytes;
  Common::StringOutputStream stream(bytes);
  BinaryOutputStreamSerializer serializer(stream);
  serializePeerState(store, peerId, serializer);
  return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeerListStore store;
  uint64_t peerId = 0;
  bool loaded = load(store, peerId, data, size);
  // The limit and address checks stand before the return for a failed load, so whatever such a
  // load left in the store is held to them too.
  check(store.getWhiteListSize() <= PeerListStore::WHITE_LIST_LIMIT, "the white list stays within its limit");
  check(store.getGrayListSize() <= PeerListStore::GRAY_LIST_LIMIT, "the gray list stays within its limit");
  std::list<PeerEntry> entries;
  store.copyWhiteList(entries);
  store.copyGrayList(entries);
  for (const PeerEntry& entry : entries) {
    check(store.isIpAllowed(entry.adr.ip), "no refused address is loaded");
  }
  if (!loaded) {
    return 0;
  }

  std::string saved = save(store, peerId);
  PeerListStore again;
  uint64_t peerIdAgain = 0;
  check(load(again, peerIdAgain, saved.data(), saved.size()), "a saved state loads");
  // The stores are compared through their saved bytes. The original input is not part of the
  // comparison, so it may differ from what save writes.
  check(peerIdAgain == peerId && save(again, peerIdAgain) == saved, "a saved state loads the same");
  return 0;
}
