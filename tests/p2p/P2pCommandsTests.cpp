/*
 * Checks the wire form of the peer-to-peer command bodies against byte strings built by hand with
 * the WireFixtures helpers. The same handshake request exists twice, as bytes laid out field by
 * field and as a filled struct, and encoding the struct must give those bytes. Other tests decode
 * bodies with absent, partial or wrongly sized values and look at whether decoding succeeds and
 * what the record holds afterwards.
 */
#include <gtest/gtest.h>

#include "WireFixtures.h"
#include "p2p/LevinChannel.h"
#include "p2p/P2pCommands.h"

using namespace Quorvane;
using namespace WireFixtures;

namespace {

// Counts up from 0xA0 to 0xAF, so a shifted or reversed copy of the id would not compare equal.
Bytes networkIdBytes() {
  Bytes id;
  for (int i = 0; i < 16; ++i) {
    id.push_back(static_cast<char>(0xA0 + i));
  }
  return id;
}

Bytes topIdBytes() {
  Bytes id;
  for (int i = 0; i < 32; ++i) {
    id.push_back(static_cast<char>(i));
  }
  return id;
}

// A handshake request laid out field by field.
Bytes handshakeRequestFixture() {
  return storage(
      {entry("node_data", OBJECT,
             section({entry("network_id", STRING, stringValue(networkIdBytes())), entry("version", UINT8, Bytes(1, 1)),
                      entry("peer_id", UINT64, littleEndian(0x1122334455667788, 8)),
                      entry("local_time", UINT64, littleEndian(1700000000, 8)),
                      entry("my_port", UINT32, littleEndian(34902, 4))})),
       entry("payload_data", OBJECT,
             section({entry("current_height", UINT32, littleEndian(1234, 4)),
                      entry("top_id", STRING, stringValue(topIdBytes()))}))});
}

// Holds the same values as handshakeRequestFixture, so change both together. std::copy checks no
// bounds: the 16 and 32 bytes must fit the id arrays.
COMMAND_HANDSHAKE::request handshakeRequest() {
  COMMAND_HANDSHAKE::request request;
  Bytes id = networkIdBytes();
  std::copy(id.begin(), id.end(), request.node_data.network_id.data);
  request.node_data.version = 1;
  request.node_data.peer_id = 0x1122334455667788;
  request.node_data.local_time = 1700000000;
  request.node_data.my_port = 34902;
  request.payload_data.current_height = 1234;
  Bytes top = topIdBytes();
  std::copy(top.begin(), top.end(), request.payload_data.top_id.data);
  return request;
}

TEST(P2pCommandsTest, handshakeRequestMatchesItsLayout) {
  EXPECT_EQ(handshakeRequestFixture(), toBytes(encodeBody(handshakeRequest())));

  // The decoded record is compared by encoding it again, so a field lost in decoding shows up as
  // differing bytes.
  COMMAND_HANDSHAKE::request decoded;
  ASSERT_TRUE(decodeBody(toVector(handshakeRequestFixture()), decoded));
  EXPECT_EQ(toBytes(encodeBody(handshakeRequest())), toBytes(encodeBody(decoded)));
}

TEST(P2pCommandsTest, pingRequestIsAnEmptyStorage) {
  EXPECT_EQ(hexBytes("01 11 01 01 01 01 02 01 01 00"), toBytes(encodeBody(COMMAND_PING::request())));
}

TEST(P2pCommandsTest, nodeDataWithoutVersionReadsAsVersionZero) {
  COMMAND_HANDSHAKE::request request;
  // Starting from 9 shows that decoding itself writes the zero when the key is absent.
  request.node_data.version = 9;
  Bytes body = storage({entry("node_data", OBJECT, section({entry("peer_id", UINT64, littleEndian(5, 8))}))});
  ASSERT_TRUE(decodeBody(toVector(body), request));
  EXPECT_EQ(0, request.node_data.version);
  EXPECT_EQ(5u, request.node_data.peer_id);
}

TEST(P2pCommandsTest, packedPeerListIgnoresAPartialEntry) {
  Bytes list = littleEndian(0x04030201, 4) + littleEndian(34902, 4) + littleEndian(5, 8) + littleEndian(100, 8) +
               littleEndian(0x08070605, 4) + littleEndian(8080, 4) + littleEndian(6, 8) + littleEndian(200, 8) + "zz";
  // Two entries of 4 + 4 + 8 + 8 = 24 bytes and two stray bytes make 50.
  ASSERT_EQ(50u, list.size());
  COMMAND_TIMED_SYNC::response response;
  ASSERT_TRUE(decodeBody(toVector(storage({entry("local_time", UINT64, littleEndian(300, 8)),
                                           entry("local_peerlist", STRING, stringValue(list))})),
                         response));
  ASSERT_EQ(2u, response.local_peerlist.size());
  EXPECT_EQ((PeerEntry{{0x04030201, 34902}, 5, 100}), response.local_peerlist[0]);
  EXPECT_EQ((PeerEntry{{0x08070605, 8080}, 6, 200}), response.local_peerlist[1]);
  EXPECT_EQ(300u, response.local_time);

  // Written back, the list packs to whole entries in order.
  Bytes written = toBytes(encodeBody(response));
  EXPECT_NE(Bytes::npos, written.find(stringValue(list.substr(0, 48))));
}

TEST(P2pCommandsTest, anEmptyPeerListLeavesNoKey) {
  COMMAND_HANDSHAKE::response response;
  Bytes body = toBytes(encodeBody(response));
  EXPECT_EQ(Bytes::npos, body.find("local_peerlist"));
  // The body was encoded before this entry went in, so it still carries no list.
  response.local_peerlist.push_back(PeerEntry{{1, 2}, 3, 4});
  ASSERT_TRUE(decodeBody(toVector(body), response));
  // An absent list leaves the record's list as it was; a fresh record's is empty.
  COMMAND_HANDSHAKE::response fresh;
  ASSERT_TRUE(decodeBody(toVector(body), fresh));
  EXPECT_TRUE(fresh.local_peerlist.empty());
}

struct BadBodyCase {
  const char* name;
  Bytes body;
};

TEST(P2pCommandsTest, refusesBadBodies) {
  // The ids miss their fixed lengths by one byte, 15 for 16 and 33 for 32, so neither padding nor
  // cutting is accepted.
  const BadBodyCase cases[] = {
      {"network id of 15 bytes",
       storage({entry("node_data", OBJECT, section({entry("network_id", STRING, stringValue(Bytes(15, 'x')))}))})},
      {"top id of 33 bytes",
       storage({entry("payload_data", OBJECT, section({entry("top_id", STRING, stringValue(Bytes(33, 'x')))}))})},
      {"not a storage", "hello"},
      {"empty bytes", ""},
      {"truncated", handshakeRequestFixture().substr(0, 40)},
  };
  for (const BadBodyCase& test : cases) {
    // A new record for each case keeps whatever a failed decode leaves behind out of the next one.
    COMMAND_HANDSHAKE::request request;
    EXPECT_FALSE(decodeBody(toVector(test.body), request)) << test.name;
  }
}

} // namespace
