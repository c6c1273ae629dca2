/*
 * Checks the store of known peers, which keeps a white and a gray list ordered by last-seen time,
 * and the state file it is saved to. The first tests fill the lists through appendWhite,
 * appendGray, merge and setPeerJustSeen, then read them back by index or as copies to check the
 * address filter, the trimming and the limits per /16 group and per source. The file tests run
 * serializePeerState in both directions through save and load, against bytes written as hex or
 * built by entryBytes.
 */
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <list>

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
  // ip(1, 2, 3, 4) gives 0x04030201. Without the casts an octet of 128 or more would be shifted
  // into the sign bit of an int.
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |
         (static_cast<uint32_t>(d) << 24);
}

// The time comes before the id here, the reverse of their order in PeerEntry.
PeerEntry peer(uint32_t address, uint64_t lastSeen, uint32_t port = 34902, uint64_t id = 1) {
  return PeerEntry{{address, port}, id, lastSeen};
}

// A distinct public address for each n.
uint32_t publicIp(uint32_t n) {
  // Distinct for n below 2^24, as higher bits are cut off. Each n below 65536 lands in 50.0.x.x, a
  // single /16, and the group limit tests at the end depend on that.
  return ip(50, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n));
}

// The store cannot be const, because serializePeerState also loads through the same reference.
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
      {ip(127, 0, 0, 1), false, false},      {ip(127, 0, 0, 1), true, false},  {ip(192, 168, 1, 5), false, false},
      {ip(192, 168, 1, 5), true, true},      {ip(10, 0, 0, 1), false, false},  {ip(172, 16, 0, 1), false, false},
      {ip(172, 31, 255, 255), false, false}, {ip(172, 32, 0, 1), false, true}, {ip(1, 2, 3, 4), false, true},
  };
  for (const FilterCase& test : cases) {
    for (bool white : {true, false}) {
      PeerListStore store;
      store.setAllowLocalIp(test.allowLocalIp);
      // Both appends return true even for an address they drop, so the list size is what tells
      // whether it was stored.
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
  // The white entry wins, although the gray sighting was later (20 against 10).
  EXPECT_EQ(0u, store.getGrayListSize());

  store.appendGray(peer(ip(5, 6, 7, 8), 30));
  store.appendWhite(peer(ip(5, 6, 7, 8), 40, 34902, 9));
  // In the other direction the white append takes the address out of the gray list.
  EXPECT_EQ(0u, store.getGrayListSize());
  EXPECT_EQ(2u, store.getWhiteListSize());

  PeerEntry newest;
  ASSERT_TRUE(store.getWhitePeerByIndex(newest, 0));
  // Index 0 is the newest entry, here with the time and id of the white append and not those of
  // the gray one it replaced.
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
  // Time 9999 is newer than the rest, so this time publicIp(0) with time 1000 went and publicIp(1)
  // is the oldest.
  EXPECT_EQ(publicIp(1), oldest.adr.ip);

  // These addresses share one /16, yet they fill the whole list: entries appended directly are not
  // held to the group limit that merge applies.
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
  // The replaced publicIp(10000) had become the oldest with time 1, so it was the one to go, and
  // publicIp(10001) with time 1001 is now last.
  EXPECT_EQ(publicIp(10001), grayOldest.adr.ip);
}

TEST(PeerListStoreTest, whiteHeadSkipsNeverSeenEntriesAndHoldsDepth) {
  PeerListStore store;
  for (uint32_t i = 0; i < 1000; ++i) {
    // Every tenth entry gets time 0, never seen. That leaves 900 others, more than the depth of
    // 250 asked for below.
    store.appendWhite(peer(publicIp(i), i % 10 == 0 ? 0 : 1000 + i));
  }
  std::vector<PeerEntry> head;
  store.getWhiteHead(head, 250);
  ASSERT_EQ(250u, head.size());
  EXPECT_EQ(publicIp(999), head.front().adr.ip);
  for (size_t i = 0; i < head.size(); ++i) {
    EXPECT_NE(0u, head[i].last_seen);
    if (i > 0) {
      // The times of the seen entries all differ, so the order has to fall strictly.
      EXPECT_LT(head[i].last_seen, head[i - 1].last_seen);
    }
  }

  PeerListStore small;
  small.appendWhite(peer(publicIp(1), 0));
  // getWhiteHead appends to the vector, so the 250 entries from above have to go first.
  head.clear();
  small.getWhiteHead(head, 250);
  EXPECT_TRUE(head.empty());

  // The depth bounds what the call adds, whatever the list held before.
  for (uint32_t depth : {0u, 1u, 2u, 7u}) {
    head.assign(3, peer(publicIp(5000), 1));
    store.getWhiteHead(head, depth);
    EXPECT_EQ(3u + depth, head.size()) << depth;
  }
}

TEST(PeerListStoreTest, mergeAndJustSeen) {
  PeerListStore store;
  store.merge({peer(publicIp(1), 10), peer(ip(127, 0, 0, 1), 10), peer(publicIp(2), 20)}, publicIp(9));
  // Two of the three entries are in: the loopback one was filtered out.
  EXPECT_EQ(2u, store.getGrayListSize());
  uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  // Moves the address from gray to white under the new id 77 and stamps it with the current time,
  // hence the reading of the clock just before.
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

// n-th address of the /16 a.b.
uint32_t inGroup(uint8_t a, uint8_t b, uint32_t n) {
  // Distinct for n below 65536, which fills the last two octets.
  return ip(a, b, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n));
}

std::vector<PeerEntry> entries(uint8_t a, uint8_t b, uint32_t first, uint32_t count, uint64_t lastSeen = 100) {
  std::vector<PeerEntry> list;
  for (uint32_t n = first; n < first + count; ++n) {
    list.push_back(peer(inGroup(a, b, n), lastSeen));
  }
  return list;
}

struct GroupCase {
  uint32_t address;
  uint64_t group;
};

TEST(PeerListStoreTest, networkGroupIsTheSlash16OfARoutableAddress) {
  // Bit 32 marks a /16 group. A private or loopback address is its own group number and stays
  // below 2^32, so the two kinds can never collide.
  const uint64_t ROUTABLE = uint64_t{1} << 32;
  const GroupCase cases[] = {
      {ip(1, 2, 3, 4), ROUTABLE | ip(1, 2, 0, 0)},
      {ip(1, 2, 250, 9), ROUTABLE | ip(1, 2, 0, 0)},
      {ip(172, 32, 0, 1), ROUTABLE | ip(172, 32, 0, 0)},
      // Private and loopback addresses are each a group of their own.
      {ip(10, 0, 0, 1), ip(10, 0, 0, 1)},
      {ip(192, 168, 1, 5), ip(192, 168, 1, 5)},
      {ip(172, 16, 0, 1), ip(172, 16, 0, 1)},
      {ip(127, 0, 0, 1), ip(127, 0, 0, 1)},
  };
  for (const GroupCase& test : cases) {
    EXPECT_EQ(test.group, PeerListStore::networkGroup(test.address)) << test.address;
  }
  EXPECT_NE(PeerListStore::networkGroup(ip(1, 2, 0, 0)), PeerListStore::networkGroup(ip(1, 3, 0, 0)));
}

TEST(PeerListStoreTest, peersOfOneGroupFillABoundedShareOfTheGrayList) {
  const size_t sourceLimit = PeerListStore::GRAY_SOURCE_GROUP_LIMIT;
  const size_t groupLimit = PeerListStore::GRAY_GROUP_LIMIT;
  // One group of sources can fill at most an eighth of the list, and one group of addresses at
  // most a sixteenth.
  ASSERT_LE(8 * sourceLimit, PeerListStore::GRAY_LIST_LIMIT);
  ASSERT_LE(16 * groupLimit, PeerListStore::GRAY_LIST_LIMIT);

  PeerListStore store;
  // Sixteen attackers in two /16s, each telling of thousands of addresses of their own /16s
  // and of as many other groups, over and again.
  for (int round = 0; round < 3; ++round) {
    for (uint32_t attacker = 0; attacker < 16; ++attacker) {
      uint8_t b = static_cast<uint8_t>(attacker % 2);
      // Attackers of one /16 tell of separate runs of 250, so their own addresses do not overlap:
      // attacker 2 starts at 500, attacker 4 at 1000.
      std::vector<PeerEntry> told = entries(66, b, attacker * 250, 250);
      for (uint32_t n = 0; n < 250; ++n) {
        // With the round in the third octet these addresses are new each time, while the
        // attacker's own ones repeat. The first octets run from 100 to 199 and so stay clear of
        // 66.
        told.push_back(peer(ip(static_cast<uint8_t>(100 + n % 100), static_cast<uint8_t>(attacker),
                               static_cast<uint8_t>(round), static_cast<uint8_t>(n)),
                            100));
      }
      EXPECT_TRUE(store.merge(told, inGroup(66, b, attacker)));
    }
  }
  // At most the share of each attacker group as sources, and of each group as addresses.
  EXPECT_LE(store.getGrayListSize(), 2 * sourceLimit);
  std::list<PeerEntry> gray;
  store.copyGrayList(gray);
  size_t inAttackerGroups = 0;
  for (const PeerEntry& entry : gray) {
    // The first octet is the lowest byte, and only the attackers' own two groups begin with 66.
    if ((entry.adr.ip & 0xFF) == 66) {
      ++inAttackerGroups;
    }
  }
  EXPECT_LE(inAttackerGroups, 2 * groupLimit);

  // An honest peer elsewhere still gets its addresses in, and so does the next one.
  EXPECT_TRUE(store.merge(entries(80, 1, 0, 3), ip(80, 9, 0, 1)));
  EXPECT_TRUE(store.merge(entries(81, 1, 0, 3), ip(81, 9, 0, 1)));
  size_t before = gray.size();
  // The gray copy dates from before the two honest merges, which add three addresses each.
  EXPECT_EQ(before + 6, store.getGrayListSize());

  // What an attacker tells of an address it told of already is a newer sighting, taken
  // beyond the share.
  PeerEntry known = gray.front();
  // The other entries have time 100, so this one must come first in the newest-first copy once its
  // time is taken over.
  known.last_seen += 1000;
  EXPECT_TRUE(store.merge({known}, inGroup(66, 0, 0)));
  std::list<PeerEntry> after;
  store.copyGrayList(after);
  EXPECT_EQ(known, after.front());
}

TEST(PeerListStoreTest, oneSourceOfAPrivateNetworkIsHeldToItsShare) {
  PeerListStore store;
  store.setAllowLocalIp(true);
  // Each private address is a group of its own: one /16 of them all comes in from many
  // sources, but one source alone gets its share only.
  for (uint32_t source = 1; source <= 8; ++source) {
    // The third octets of the addresses told stay below 33, so none of them is one of the sources
    // in 10.0.200.x.
    EXPECT_TRUE(store.merge(entries(10, 0, source * 1000, 400), ip(10, 0, 200, static_cast<uint8_t>(source))));
  }
  EXPECT_EQ(8 * 400u, store.getGrayListSize());
  EXPECT_TRUE(store.merge(entries(10, 0, 20000, 1000), ip(10, 0, 200, 1)));
  // Source 1 goes from 400 entries up to its limit and no further, while the other seven keep
  // their 400 each.
  EXPECT_EQ(7 * 400u + PeerListStore::GRAY_SOURCE_GROUP_LIMIT, store.getGrayListSize());
}

TEST(PeerStateFileTest, listsFilledByPeersSaveAsBefore) {
  // The source of a gray entry is held in memory only: the file is the one the same entries
  // appended directly give.
  PeerListStore merged;
  PeerListStore appended;
  std::vector<PeerEntry> told = entries(50, 1, 0, 5);
  merged.merge(told, ip(60, 1, 0, 1));
  for (const PeerEntry& entry : told) {
    appended.appendGray(entry);
  }
  EXPECT_EQ(save(appended, 9), save(merged, 9));
  PeerListStore loaded;
  uint64_t peerId = 0;
  ASSERT_EQ("", load(loaded, peerId, save(merged, 9)));
  EXPECT_EQ(5u, loaded.getGrayListSize());
}

TEST(PeerStateFileTest, emptyStateIsFourBytesAndThePeerId) {
  PeerListStore store;
  // The peer id is a varint with seven bits to a byte: 5 takes one byte, the largest 64-bit value
  // takes ten.
  EXPECT_EQ(hexBytes("01 01 00 00 05"), save(store, 5));
  EXPECT_EQ(hexBytes("01 01 00 00 ff ff ff ff ff ff ff ff ff 01"), save(store, UINT64_MAX));
}

TEST(PeerStateFileTest, anEntryIsFourVarints) {
  PeerListStore store;
  store.appendWhite(peer(ip(1, 2, 3, 4), 0, 34902, 5));
  // The port shows the encoding, low bits first: 34902 has the low seven bits 0x56, written d6
  // with the high bit set as more follows; 272 remains, giving 90, and then 2, giving 02.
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
  // Saving the loaded store again compares addresses, ports, ids and times of both lists at once.
  EXPECT_EQ(file, save(loaded, peerId));
  EXPECT_EQ(2u, loaded.getWhiteListSize());
  EXPECT_EQ(1u, loaded.getGrayListSize());
}

// An empty error means the load must succeed, otherwise the whole message has to match. The two
// sizes are checked after a failed load as well, where these cases expect both lists to be empty.
struct LoadCase {
  const char* name;
  Bytes file;
  std::string error;
  size_t white;
  size_t gray;
};

// Builds one entry in file order: address, port, id and last-seen time, with the port and the id
// fixed.
Bytes entryBytes(uint32_t address, uint64_t lastSeen) {
  // Varints of values below 128 are one byte; addresses here need the general form.
  Bytes out;
  uint64_t values[] = {address, 34902, 1, lastSeen};
  for (uint64_t value : values) {
    // The test comes last so that a value of 0 still gives one byte. The value is shifted before
    // the high bit is chosen, so that bit is set just when more bytes follow: 300 becomes ac 02.
    do {
      uint8_t byte = value & 0x7F;
      value >>= 7;
      out.push_back(static_cast<char>(byte | (value != 0 ? 0x80 : 0)));
    } while (value != 0);
  }
  return out;
}

// Times run from 1 to count in file order, so later entries are newer and none counts as never
// seen.
Bytes manyEntries(size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    out += entryBytes(publicIp(static_cast<uint32_t>(i)), i + 1);
  }
  return out;
}

TEST(PeerStateFileTest, loadingRefusesOrBoundsCraftedFiles) {
  // Counts are varints too: b0 09 is 48 + 9 * 128 = 1200. The count that the bytes cannot hold is
  // 2^63 - 1 with nothing behind it, and it must end as a read error.
  const LoadCase cases[] = {
      {"file version 2", hexBytes("02 01 00 00 05"), "Unsupported version", 0, 0},
      {"list version 2 leaves both lists empty", hexBytes("01 02 05"), "", 0, 0},
      {"duplicate address keeps the first",
       hexBytes("01 01 02") + entryBytes(ip(1, 2, 3, 4), 10) + entryBytes(ip(1, 2, 3, 4), 20) + hexBytes("00 05"), "",
       1, 0},
      {"loopback and private entries are dropped",
       hexBytes("01 01 02") + entryBytes(ip(127, 0, 0, 1), 10) + entryBytes(ip(10, 1, 1, 1), 20) + hexBytes("01") +
           entryBytes(ip(192, 168, 0, 1), 5) + hexBytes("05"),
       "", 0, 0},
      {"a count the bytes cannot hold", hexBytes("01 01 ff ff ff ff ff ff ff ff 7f"),
       "Failed to read from IInputStream", 0, 0},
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
  // Of the times 1 to 1200 the newest 1000 are kept, 201 to 1200, so the last index holds 201.
  EXPECT_EQ(201u, oldest.last_seen);
}

} // namespace

namespace {

TEST(PeerStateFileTest, futureDatesOfAnOlderFileAreBroughtToTheLoadTime) {
  PeerListStore store;
  uint64_t peerId = 0;
  // The clock may tick during the load, so it is read before and after, and the replaced date must
  // lie between the two.
  uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  // The first date is 2^64 - 99999, far ahead of any real clock; the second, 7, lies in the past
  // and must stay as it is.
  ASSERT_EQ("",
            load(store, peerId,
                 hexBytes("01 01 02") + entryBytes(publicIp(1), 18446744073709451617ull) + entryBytes(publicIp(2), 7) +
                     hexBytes("01") + entryBytes(publicIp(3), UINT64_MAX) + hexBytes("05")));
  uint64_t after = static_cast<uint64_t>(std::time(nullptr));
  PeerEntry newest;
  ASSERT_TRUE(store.getWhitePeerByIndex(newest, 0));
  EXPECT_EQ(publicIp(1), newest.adr.ip);
  EXPECT_GE(newest.last_seen, before);
  EXPECT_LE(newest.last_seen, after);
  PeerEntry older;
  ASSERT_TRUE(store.getWhitePeerByIndex(older, 1));
  EXPECT_EQ(7u, older.last_seen);
  PeerEntry gray;
  ASSERT_TRUE(store.getGrayPeerByIndex(gray, 0));
  EXPECT_LE(gray.last_seen, after);
}

TEST(PeerStateFileTest, aLoadedGrayListIsHeldToTheGroupLimitOfMergedOnes) {
  // 400 gray entries in one /16 (publicIp), then one entry in each of ten other groups.
  Bytes gray = manyEntries(400);
  for (uint32_t group = 0; group < 10; ++group) {
    gray += entryBytes(ip(60, static_cast<uint8_t>(group), 0, 1), 1000 + group);
  }
  PeerListStore store;
  uint64_t peerId = 0;
  // The gray count 9a 03 is 26 + 3 * 128 = 410, the 400 entries of one group and the ten others.
  ASSERT_EQ("", load(store, peerId, hexBytes("01 01 00 9a 03") + gray + hexBytes("05")));
  EXPECT_EQ(PeerListStore::GRAY_GROUP_LIMIT + 10, store.getGrayListSize());
  // The group keeps its most recently seen entries.
  std::list<PeerEntry> entries;
  store.copyGrayList(entries);
  uint64_t oldestOfGroup = UINT64_MAX;
  for (const PeerEntry& entry : entries) {
    if ((entry.adr.ip & 0xFF) == 50) {
      oldestOfGroup = std::min(oldestOfGroup, entry.last_seen);
    }
  }
  // The group's times are 1 to 400 and the newest ones stay. With a limit of 100, for example, the
  // oldest kept would be 301.
  EXPECT_EQ(400 - PeerListStore::GRAY_GROUP_LIMIT + 1, oldestOfGroup);
  // A group's newer entries past the length of the list push no other group out.
  Bytes crowded;
  // The ten lone entries get the oldest times, 1 to 10, against 100 and up for the crowd. Cutting
  // the list to its length by age before applying the group limit would lose all ten.
  for (uint32_t group = 0; group < 10; ++group) {
    crowded += entryBytes(ip(60, static_cast<uint8_t>(group), 0, 1), 1 + group);
  }
  for (uint32_t n = 0; n < PeerListStore::GRAY_LIST_LIMIT + 10; ++n) {
    crowded += entryBytes(publicIp(n), 100 + n);
  }
  PeerListStore full;
  // The count 9c 27 is 28 + 39 * 128 = 5020, which is GRAY_LIST_LIMIT + 20. It is written out by
  // hand, so it has to change along with that limit.
  ASSERT_EQ("", load(full, peerId, hexBytes("01 01 00 9c 27") + crowded + hexBytes("05")));
  EXPECT_EQ(PeerListStore::GRAY_GROUP_LIMIT + 10, full.getGrayListSize());
  // What is kept saves in the same layout and loads back whole.
  Bytes saved = save(store, peerId);
  PeerListStore again;
  ASSERT_EQ("", load(again, peerId, saved));
  EXPECT_EQ(saved, save(again, peerId));
  EXPECT_EQ(store.getGrayListSize(), again.getGrayListSize());
  // A merge then finds the group full, as if its entries had come from peers.
  again.merge({peer(publicIp(5000), 2000)}, ip(70, 1, 0, 1));
  EXPECT_EQ(store.getGrayListSize(), again.getGrayListSize());
}

} // namespace
