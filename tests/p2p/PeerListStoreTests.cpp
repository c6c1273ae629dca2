#include <ctime>

#include <gtest/gtest.h>

#include "WireFixtures.h"
#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "p2p/PeerListStore.h"

using namespace Quorvane;
using namespace WireFixtures;

namespace {

// PeerAddress order: the first octet in the least significant byte.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24);
}

PeerEntry peer(uint32_t address, uint64_t lastSeen, uint32_t port = 34902, uint64_t id = 1) {
  return PeerEntry{{address, port}, id, lastSeen};
}

// A distinct public address for each n.
uint32_t publicIp(uint32_t n) {
  return ip(50, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n));
}

Bytes save(PeerListStore& store, uint64_t peerId) {
  std::string bytes;
  Common::StringOutputStream stream(bytes);
  BinaryOutputStreamSerializer serializer(stream);
  serializePeerState(store, peerId, serializer);
  return bytes;
}

// Loads the file; returns the error text, empty when it loaded.
std::string load(PeerListStore& store, uint64_t& peerId, const Bytes& bytes) {
  try {
    Common::MemoryInputStream stream(bytes.data(), bytes.size());
    BinaryInputStreamSerializer serializer(stream, bytes.size());
    serializePeerState(store, peerId, serializer);
    return "";
  } catch (std::exception& error) {
    return error.what();
  }
}

struct FilterCase {
  uint32_t address;
  bool allowLocalIp;
  bool stored;
};

TEST(PeerListStoreTest, appliesTheAddressFilterToBothLists) {
  const FilterCase cases[] = {
    {ip(127, 0, 0, 1), false, false},
    {ip(127, 0, 0, 1), true, false},
    {ip(192, 168, 1, 5), false, false},
    {ip(192, 168, 1, 5), true, true},
    {ip(10, 0, 0, 1), false, false},
    {ip(172, 16, 0, 1), false, false},
    {ip(172, 31, 255, 255), false, false},
    {ip(172, 32, 0, 1), false, true},
    {ip(1, 2, 3, 4), false, true},
  };
  for (const FilterCase& test : cases) {
    for (bool white : {true, false}) {
      PeerListStore store;
      store.setAllowLocalIp(test.allowLocalIp);
      EXPECT_TRUE(white ? store.appendWhite(peer(test.address, 5)) : store.appendGray(peer(test.address, 5)));
      EXPECT_EQ(test.stored ? 1u : 0u, white ? store.getWhiteListSize() : store.getGrayListSize()) << test.address;
      EXPECT_EQ(test.stored, store.isIpAllowed(test.address));
    }
  }
}

TEST(PeerListStoreTest, whiteAndGrayHoldEachAddressOnce) {
  PeerListStore store;
  store.appendWhite(peer(ip(1, 2, 3, 4), 10));
  store.appendGray(peer(ip(1, 2, 3, 4), 20));
  EXPECT_EQ(0u, store.getGrayListSize());

  store.appendGray(peer(ip(5, 6, 7, 8), 30));
  store.appendWhite(peer(ip(5, 6, 7, 8), 40, 34902, 9));
  EXPECT_EQ(0u, store.getGrayListSize());
  EXPECT_EQ(2u, store.getWhiteListSize());

  PeerEntry newest;
  ASSERT_TRUE(store.getWhitePeerByIndex(newest, 0));
  EXPECT_EQ(peer(ip(5, 6, 7, 8), 40, 34902, 9), newest);
  PeerEntry oldest;
  ASSERT_TRUE(store.getWhitePeerByIndex(oldest, 1));
  EXPECT_EQ(ip(1, 2, 3, 4), oldest.adr.ip);
  EXPECT_FALSE(store.getWhitePeerByIndex(oldest, 2));

  // A replaced entry moves to its new place in the time order.
  store.appendWhite(peer(ip(1, 2, 3, 4), 50));
  ASSERT_TRUE(store.getWhitePeerByIndex(newest, 0));
  EXPECT_EQ(ip(1, 2, 3, 4), newest.adr.ip);
}

TEST(PeerListStoreTest, trimsTheOldestEntries) {
  PeerListStore store;
  for (uint32_t i = 0; i < PeerListStore::WHITE_LIST_LIMIT; ++i) {
    store.appendWhite(peer(publicIp(i), 1000 + i));
  }
  store.appendWhite(peer(publicIp(5000), 5));
  ASSERT_EQ(PeerListStore::WHITE_LIST_LIMIT, store.getWhiteListSize());
  PeerEntry oldest;
  ASSERT_TRUE(store.getWhitePeerByIndex(oldest, PeerListStore::WHITE_LIST_LIMIT - 1));
  // The new entry was the oldest, so it went at once.
  EXPECT_EQ(publicIp(0), oldest.adr.ip);

  store.appendWhite(peer(publicIp(5001), 9999));
  ASSERT_TRUE(store.getWhitePeerByIndex(oldest, PeerListStore::WHITE_LIST_LIMIT - 1));
  EXPECT_EQ(publicIp(1), oldest.adr.ip);

  for (uint32_t i = 0; i < PeerListStore::GRAY_LIST_LIMIT; ++i) {
    store.appendGray(peer(publicIp(10000 + i), 1000 + i));
  }
  ASSERT_EQ(PeerListStore::GRAY_LIST_LIMIT, store.getGrayListSize());
  // Replacing an address does not trim; a new one drops the oldest.
  store.appendGray(peer(publicIp(10000), 1));
  EXPECT_EQ(PeerListStore::GRAY_LIST_LIMIT, store.getGrayListSize());
  store.appendGray(peer(publicIp(20000), 99999));
  EXPECT_EQ(PeerListStore::GRAY_LIST_LIMIT, store.getGrayListSize());
  PeerEntry grayOldest;
  ASSERT_TRUE(store.getGrayPeerByIndex(grayOldest, PeerListStore::GRAY_LIST_LIMIT - 1));
  EXPECT_EQ(publicIp(10001), grayOldest.adr.ip);
}

TEST(PeerListStoreTest, whiteHeadSkipsNeverSeenEntriesAndHoldsDepthPlusTwo) {
  PeerListStore store;
  for (uint32_t i = 0; i < 1000; ++i) {
    store.appendWhite(peer(publicIp(i), i % 10 == 0 ? 0 : 1000 + i));
  }
  std::vector<PeerEntry> head;
  store.getWhiteHead(head, 250);
  ASSERT_EQ(252u, head.size());
  EXPECT_EQ(publicIp(999), head.front().adr.ip);
  for (size_t i = 0; i < head.size(); ++i) {
    EXPECT_NE(0u, head[i].last_seen);
    if (i > 0) {
      EXPECT_LT(head[i].last_seen, head[i - 1].last_seen);
    }
  }

  PeerListStore small;
  small.appendWhite(peer(publicIp(1), 0));
  head.clear();
  small.getWhiteHead(head, 250);
  EXPECT_TRUE(head.empty());
}

TEST(PeerListStoreTest, mergeAndJustSeen) {
  PeerListStore store;
  store.merge({peer(publicIp(1), 10), peer(ip(127, 0, 0, 1), 10), peer(publicIp(2), 20)});
  EXPECT_EQ(2u, store.getGrayListSize());
  uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_TRUE(store.setPeerJustSeen(77, publicIp(1), 34902));
  EXPECT_EQ(1u, store.getGrayListSize());
  PeerEntry seen;
  ASSERT_TRUE(store.getWhitePeerByIndex(seen, 0));
  EXPECT_EQ(77u, seen.id);
  EXPECT_GE(seen.last_seen, before);

  std::list<PeerEntry> gray;
  store.copyGrayList(gray);
  ASSERT_EQ(1u, gray.size());
  EXPECT_EQ(publicIp(2), gray.front().adr.ip);
}

TEST(PeerStateFileTest, emptyStateIsFourBytesAndThePeerId) {
  PeerListStore store;
  EXPECT_EQ(hexBytes("01 01 00 00 05"), save(store, 5));
  EXPECT_EQ(hexBytes("01 01 00 00 ff ff ff ff ff ff ff ff ff 01"), save(store, UINT64_MAX));
}

TEST(PeerStateFileTest, anEntryIsFourVarints) {
  PeerListStore store;
  store.appendWhite(peer(ip(1, 2, 3, 4), 0, 34902, 5));
  Bytes file = hexBytes("01 01 01  81 84 8c 20  d6 90 02  05  00  00  07");
  EXPECT_EQ(file, save(store, 7));

  PeerListStore loaded;
  uint64_t peerId = 0;
  ASSERT_EQ("", load(loaded, peerId, file));
  EXPECT_EQ(7u, peerId);
  PeerEntry entry;
  ASSERT_TRUE(loaded.getWhitePeerByIndex(entry, 0));
  EXPECT_EQ(peer(ip(1, 2, 3, 4), 0, 34902, 5), entry);
}

TEST(PeerStateFileTest, savedListsLoadBackInAddressOrder) {
  PeerListStore store;
  store.appendWhite(peer(publicIp(3), 30, 1, 3));
  store.appendWhite(peer(publicIp(1), 10, 1, 1));
  store.appendGray(peer(publicIp(2), 20, 1, 2));
  Bytes file = save(store, 99);
  PeerListStore loaded;
  uint64_t peerId = 0;
  ASSERT_EQ("", load(loaded, peerId, file));
  EXPECT_EQ(file, save(loaded, peerId));
  EXPECT_EQ(2u, loaded.getWhiteListSize());
  EXPECT_EQ(1u, loaded.getGrayListSize());
}

struct LoadCase {
  const char* name;
  Bytes file;
  std::string error;
  size_t white;
  size_t gray;
};

Bytes entryBytes(uint32_t address, uint64_t lastSeen) {
  // Varints of values below 128 are one byte; addresses here need the general form.
  Bytes out;
  uint64_t values[] = {address, 34902, 1, lastSeen};
  for (uint64_t value : values) {
    do {
      uint8_t byte = value & 0x7F;
      value >>= 7;
      out.push_back(static_cast<char>(byte | (value != 0 ? 0x80 : 0)));
    } while (value != 0);
  }
  return out;
}

Bytes manyEntries(size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    out += entryBytes(publicIp(static_cast<uint32_t>(i)), i + 1);
  }
  return out;
}

TEST(PeerStateFileTest, loadingRefusesOrBoundsCraftedFiles) {
  const LoadCase cases[] = {
    {"file version 2", hexBytes("02 01 00 00 05"), "Unsupported version", 0, 0},
    {"list version 2 leaves both lists empty", hexBytes("01 02 05"), "", 0, 0},
    {"duplicate address keeps the first", hexBytes("01 01 02") + entryBytes(ip(1, 2, 3, 4), 10) + entryBytes(ip(1, 2, 3, 4), 20) + hexBytes("00 05"), "", 1,
      0},
    {"loopback and private entries are dropped", hexBytes("01 01 02") + entryBytes(ip(127, 0, 0, 1), 10) + entryBytes(ip(10, 1, 1, 1), 20) +
                                                     hexBytes("01") + entryBytes(ip(192, 168, 0, 1), 5) + hexBytes("05"),
      "", 0, 0},
    {"a count the bytes cannot hold", hexBytes("01 01 ff ff ff ff ff ff ff ff 7f"), "Failed to read from IInputStream", 0, 0},
    {"truncated entry", hexBytes("01 01 01 81 84"), "Failed to read from IInputStream", 0, 0},
    {"white list above its limit", hexBytes("01 01 b0 09") + manyEntries(1200) + hexBytes("00 05"), "", 1000, 0},
  };
  for (const LoadCase& test : cases) {
    PeerListStore store;
    uint64_t peerId = 0;
    EXPECT_EQ(test.error, load(store, peerId, test.file)) << test.name;
    EXPECT_EQ(test.white, store.getWhiteListSize()) << test.name;
    EXPECT_EQ(test.gray, store.getGrayListSize()) << test.name;
  }
}

TEST(PeerStateFileTest, aLongListKeepsTheNewest) {
  PeerListStore store;
  uint64_t peerId = 0;
  ASSERT_EQ("", load(store, peerId, hexBytes("01 01 b0 09") + manyEntries(1200) + hexBytes("00 05")));
  PeerEntry oldest;
  ASSERT_TRUE(store.getWhitePeerByIndex(oldest, 999));
  EXPECT_EQ(201u, oldest.last_seen);
}

} // namespace
