/*
 * Checks the wire form of the protocol messages from both directions. Some tests compare
 * encodeBody output with bytes assembled by hand through storage, entry and section; others pass
 * such bytes to decodeBody and inspect the struct. Those hand-built bytes catch a layout change
 * that the closing round trip would miss if encoder and decoder changed together. hashOf and
 * hashBytes give one seeded hash as a value and as raw bytes, so both sides of a comparison can
 * name it by seed.
 */
#include <gtest/gtest.h>

#include "WireFixtures.h"
#include "p2p/LevinChannel.h"
#include "p2p/QuorvaneProtocolMessages.h"

using namespace Quorvane;
using namespace WireFixtures;

namespace {

// Bytes count up from the seed, so hashOf(7) starts 7, 8, 9; the cast wraps values past 255 to 0.
Crypto::Hash hashOf(uint8_t seed) {
  Crypto::Hash hash;
  for (size_t i = 0; i < sizeof(hash.data); ++i) {
    hash.data[i] = static_cast<uint8_t>(seed + i);
  }
  return hash;
}

Bytes hashBytes(uint8_t seed) {
  Crypto::Hash hash = hashOf(seed);
  return Bytes(reinterpret_cast<const char*>(hash.data), sizeof(hash.data));
}

TEST(QuorvaneProtocolMessagesTest, objectRequestWithoutTransactionsHasNoTxsKey) {
  NOTIFY_REQUEST_GET_OBJECTS::request request;
  request.blocks = {hashOf(1), hashOf(2)};
  // The whole body is compared, so even an empty "txs" entry would fail here. Hashes are joined in
  // one string with no count between them.
  EXPECT_EQ(storage({entry("blocks", STRING, stringValue(hashBytes(1) + hashBytes(2)))}), toBytes(encodeBody(request)));
}

TEST(QuorvaneProtocolMessagesTest, hashListSplitsInOrder) {
  NOTIFY_REQUEST_CHAIN::request request;
  ASSERT_TRUE(
      decodeBody(toVector(storage({entry("block_ids", STRING, stringValue(hashBytes(7) + hashBytes(9)))})), request));
  ASSERT_EQ(2u, request.block_ids.size());
  EXPECT_EQ(hashOf(7), request.block_ids[0]);
  EXPECT_EQ(hashOf(9), request.block_ids[1]);
}

TEST(QuorvaneProtocolMessagesTest, hashListOfPartialHashFailsTheDecode) {
  // None of these lengths is a multiple of the 32-byte hash: 31 and 33 sit either side of one
  // hash, 65 is one past two.
  for (size_t size : {1u, 31u, 33u, 65u}) {
    NOTIFY_REQUEST_TX_POOL::request request;
    EXPECT_FALSE(decodeBody(toVector(storage({entry("txs", STRING, stringValue(Bytes(size, 'h')))})), request)) << size;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request entryRequest;
    EXPECT_FALSE(
        decodeBody(toVector(storage({entry("m_block_ids", STRING, stringValue(Bytes(size, 'h')))})), entryRequest))
        << size;
  }
}

TEST(QuorvaneProtocolMessagesTest, newBlockLayoutAndMissingTransactions) {
  NOTIFY_NEW_BLOCK::request block;
  block.b.block = toVector("BLK");
  block.b.transactions = {toVector("T1"), toVector("T2")};
  block.current_blockchain_height = 10;
  block.hop = 2;
  // Unlike hashes, transactions vary in length, so they go out as an array: a count, then one
  // string value for each.
  Bytes expected = storage(
      {entry("b", OBJECT,
             section({entry("block", STRING, stringValue("BLK")),
                      entry("txs", STRING | ARRAY_FLAG, smallSize(2) + stringValue("T1") + stringValue("T2"))})),
       entry("current_blockchain_height", UINT32, littleEndian(10, 4)), entry("hop", UINT32, littleEndian(2, 4))});
  EXPECT_EQ(expected, toBytes(encodeBody(block)));

  NOTIFY_NEW_BLOCK::request decoded;
  // The stale entry makes the final check meaningful: decoding must clear the list when "txs" is
  // absent, not just leave it untouched.
  decoded.b.transactions = {toVector("old")};
  ASSERT_TRUE(decodeBody(toVector(storage({entry("b", OBJECT, section({entry("block", STRING, stringValue("BLK"))}))})),
                         decoded));
  EXPECT_EQ(toVector("BLK"), decoded.b.block);
  EXPECT_TRUE(decoded.b.transactions.empty());
}

TEST(QuorvaneProtocolMessagesTest, objectAnswerWithoutBlocksIsEmpty) {
  NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  answer.blocks.resize(3);
  ASSERT_TRUE(decodeBody(toVector(storage({entry("current_blockchain_height", UINT32, littleEndian(5, 4))})), answer));
  EXPECT_TRUE(answer.blocks.empty());
  EXPECT_EQ(5u, answer.current_blockchain_height);
}

// Every record written and read back gives the same bytes again.
TEST(QuorvaneProtocolMessagesTest, recordsRoundTrip) {
  NOTIFY_RESPONSE_GET_OBJECTS::request objects;
  objects.blocks.resize(2);
  objects.blocks[0].block = toVector("first");
  objects.blocks[1].block = toVector("second");
  objects.blocks[1].transactions = {toVector("tx")};
  objects.missed_ids = {hashOf(3)};
  objects.current_blockchain_height = 77;
  NOTIFY_RESPONSE_GET_OBJECTS::request objectsBack;
  ASSERT_TRUE(decodeBody(encodeBody(objects), objectsBack));
  // Comparing encodings covers all encoded fields at once, but a field the encoder dropped would
  // be missing on both sides, hence the direct checks below.
  EXPECT_EQ(encodeBody(objects), encodeBody(objectsBack));
  ASSERT_EQ(2u, objectsBack.blocks.size());
  EXPECT_EQ(toVector("tx"), objectsBack.blocks[1].transactions.at(0));

  NOTIFY_NEW_TRANSACTIONS::request transactions;
  transactions.txs = {toVector("a"), toVector("bc")};
  NOTIFY_NEW_TRANSACTIONS::request transactionsBack;
  ASSERT_TRUE(decodeBody(encodeBody(transactions), transactionsBack));
  EXPECT_EQ(transactions.txs, transactionsBack.txs);

  NOTIFY_RESPONSE_CHAIN_ENTRY::request chain;
  chain.start_height = 4;
  chain.total_height = 9;
  chain.m_block_ids = {hashOf(1), hashOf(2), hashOf(3)};
  NOTIFY_RESPONSE_CHAIN_ENTRY::request chainBack;
  ASSERT_TRUE(decodeBody(encodeBody(chain), chainBack));
  EXPECT_EQ(encodeBody(chain), encodeBody(chainBack));
  EXPECT_EQ(chain.m_block_ids, chainBack.m_block_ids);
}

} // namespace
