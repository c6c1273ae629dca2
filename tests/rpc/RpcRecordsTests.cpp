/*
 * Checks how RPC records travel as JSON, as JSON-RPC params and results, and as key-value binary
 * storages, and which malformed inputs they refuse. Records with set fields are written out and
 * compared with exact JSON text, scanned for key order with expectKeysInOrder, or loaded back and
 * compared. Inputs that a proper record would not produce come from OneBlob, getblocksReply or
 * bytes spelled out by hand. The body loaders report failure as false, so two helpers return the
 * exception text instead, with an empty string meaning success. Each test builds its own records
 * and shares only constants, so their order does not matter.
 */
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/StringOutputStream.h"
#include "http/JsonRpc.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcCommands.h"
#include "support/FilledHash.h"

using namespace Quorvane;
using Quorvane::Testing::filledHash;

namespace {

// A storage holding one binary field under `name`, to feed records blobs of any length.
struct OneBlob {
  // The key is chosen per instance, so one type can stand in for a packed hash list in one test
  // and a single hash in another.
  std::string name;
  std::string bytes;
};

// The storing template finds this overload through the namespace of OneBlob, so the two must stay
// together. The length of the bytes is not checked here; refusing a bad length is left to the
// record that later loads the blob.
void serialize(OneBlob& record, ISerializer& serializer) {
  serializer.binary(record.bytes, record.name);
}

// Whether the storage holds the key names, each as a length byte and the name, in this order.
void expectKeysInOrder(const std::string& storage, std::initializer_list<std::string> names) {
  // The search only moves forward, so a name listed twice, such as tx_size in the getblocks test,
  // needs two separate occurrences.
  std::size_t position = 0;
  for (const std::string& name : names) {
    // The length byte keeps a short name from matching inside a longer one: "block" is sought as 5
    // followed by the name, which "block_size", stored after a 10, does not contain.
    std::size_t found = storage.find(std::string(1, static_cast<char>(name.size())) + name, position);
    // A fatal assertion in a helper leaves only the helper, so the calling test carries on after a
    // missing key.
    ASSERT_NE(std::string::npos, found) << name << " missing or out of order";
    position = found + name.size();
  }
}

// Returns the text of the exception thrown while filling the record, or an empty string when it
// loads. The record is passed by reference so that the caller can also check what was stored in
// it.
std::string loadParamsFailure(const std::string& body, COMMAND_RPC_F_BLOCKS_LIST_JSON::request& record) {
  JsonRpc::JsonRpcRequest request;
  // Parsing stays outside the try block, so a body that is not valid JSON-RPC fails the test
  // instead of passing for a params error.
  request.parse(body);
  try {
    request.loadParams(record);
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(RpcParams, objectParamsOfTheBlockList) {
  const char* const objectExpected = "Serializer doesn't support this type of serialization: Object expected.";
  struct Case {
    const char* body;
    const char* failure;
    uint64_t height;
  };
  // An empty params object loads and leaves the height at 0, while absent params and an array are
  // both refused with the same message. The array holding 5 also shows that a value is not taken
  // by position: the height stays 0.
  const Case cases[] = {
      {R"({"method":"f_blocks_list_json","params":{}})", "", 0},
      {R"({"method":"f_blocks_list_json","params":{"height":5}})", "", 5},
      {R"({"method":"f_blocks_list_json"})", objectExpected, 0},
      {R"({"method":"f_blocks_list_json","params":[5]})", objectExpected, 0},
  };
  for (const Case& c : cases) {
    COMMAND_RPC_F_BLOCKS_LIST_JSON::request record;
    EXPECT_EQ(c.failure, loadParamsFailure(c.body, record)) << c.body;
    EXPECT_EQ(c.height, record.height) << c.body;
  }
}

TEST(RpcParams, arrayParamsOfTheBlockHash) {
  struct Case {
    const char* body;
    const char* failure;
    std::vector<uint64_t> heights;
  };
  // Here the params are a bare list of heights, so an empty array is valid and gives no heights.
  // Absent params still fail, with a different message from the one object records give.
  const Case cases[] = {
      {R"({"method":"on_getblockhash","params":[7]})", "", {7}},
      {R"({"method":"on_getblockhash","params":[]})", "", {}},
      {R"({"method":"on_getblockhash"})", "JsonValue type is not ARRAY or OBJECT", {}},
  };
  for (const Case& c : cases) {
    JsonRpc::JsonRpcRequest request;
    request.parse(c.body);
    COMMAND_RPC_GETBLOCKHASH::request heights;
    // Stays empty unless loadParams throws, which lets the successful and the failing cases share
    // one comparison.
    std::string failure;
    try {
      request.loadParams(heights);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    EXPECT_EQ(c.failure, failure) << c.body;
    EXPECT_EQ(c.heights, heights) << c.body;
  }
}

TEST(RpcCarriers, jsonBodies) {
  struct Case {
    const char* body;
    bool loads;
  };
  // An empty body counts as a request with no fields set, just like an empty object. Other
  // top-level types, truncated text, and a list or list element of the wrong type are refused.
  const Case cases[] = {
      {"", true},
      {"{}", true},
      {R"({"txs_hashes":["ab","cd"]})", true},
      {"[]", false},
      {"5", false},
      {"{\"txs_hashes\":", false},
      {R"({"txs_hashes":5})", false},
      {R"({"txs_hashes":[1]})", false},
  };
  for (const Case& c : cases) {
    COMMAND_RPC_GETTRANSACTIONS::request request;
    EXPECT_EQ(c.loads, loadFromJson(request, c.body)) << c.body;
  }

  COMMAND_RPC_GETTRANSACTIONS::request request;
  // The unknown key "other" is ignored and does not disturb the fields that are known.
  ASSERT_TRUE(loadFromJson(request, R"({"txs_hashes":["ab","cd"],"other":1})"));
  EXPECT_EQ((std::vector<std::string>{"ab", "cd"}), request.txs_hashes);
}

TEST(RpcCarriers, anEmptyBinaryBodyDoesNotLoad) {
  COMMAND_RPC_GETBLOCKS::request request;
  // Unlike in JSON, an empty body is an error here, because even a storage without fields needs
  // its header.
  EXPECT_FALSE(loadFromBinaryKeyValue(request, ""));
  EXPECT_FALSE(loadFromBinaryKeyValue(request, "not a storage"));
}

TEST(RpcCarriers, packedHashListsSplitInto32ByteHashes) {
  struct Case {
    std::size_t bytes;
    bool loads;
    std::size_t hashes;
  };
  // The blob length must be a multiple of 32: 64 bytes give two hashes and 0 bytes give an empty
  // list, while 33 leaves one byte over and fails the whole load. The hash count is not looked at
  // for a refused case.
  const Case cases[] = {{64, true, 2}, {0, true, 0}, {32, true, 1}, {33, false, 0}};
  for (const Case& c : cases) {
    // The storage holds this one key only, so the successful cases also show that the other fields
    // of the request may be absent.
    OneBlob blob{"block_ids", std::string(c.bytes, '\x07')};
    COMMAND_RPC_GETBLOCKS::request request;
    EXPECT_EQ(c.loads, loadFromBinaryKeyValue(request, storeToBinaryKeyValue(blob))) << c.bytes;
    if (c.loads) {
      ASSERT_EQ(c.hashes, request.block_ids.size());
      for (const Crypto::Hash& hash : request.block_ids) {
        EXPECT_EQ(filledHash(7), hash);
      }
    }
  }
}

TEST(RpcCarriers, aHashFieldTakesExactly32Bytes) {
  // A single hash has no list to split, so one byte too few and one byte too many are both
  // refused, with no padding or cutting.
  const std::pair<std::size_t, bool> cases[] = {{31, false}, {32, true}, {33, false}};
  for (const auto& c : cases) {
    OneBlob blob{"txid", std::string(c.first, '\x09')};
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request request;
    EXPECT_EQ(c.second, loadFromBinaryKeyValue(request, storeToBinaryKeyValue(blob))) << c.first;
  }
}

TEST(RpcRecords, theBlockHeaderResponseWritesEveryKeyBlockHeaderFirst) {
  COMMAND_RPC_GETLASTBLOCKHEADER::response response;
  // JSON text lists keys alphabetically at each level, whatever order the record writes them in.
  // The binary check below is therefore the one that pins the order of writing.
  EXPECT_EQ(R"({"block_header":{"block_size":0,"depth":0,"difficulty":0,"hash":"","height":0,)"
            R"("major_version":0,"minor_version":0,"nonce":0,"num_txes":0,"orphan_status":false,"prev_hash":"",)"
            R"("reward":0,"timestamp":0},"status":""})",
            storeToJson(response));
  expectKeysInOrder(storeToBinaryKeyValue(response), {"block_header", "major_version", "minor_version", "timestamp",
                                                      "prev_hash", "nonce", "orphan_status", "height", "depth", "hash",
                                                      "difficulty", "reward", "num_txes", "block_size", "status"});
}

TEST(RpcRecords, getinfoWritesEveryKey) {
  COMMAND_RPC_GETINFO::response response;
  // One field gets a value of its own; the rest show that unset fields are still written, as zero,
  // false or an empty string.
  response.version = "0.4.5";
  EXPECT_EQ(R"({"alt_blocks_count":0,"core_busy":false,"difficulty":0,"fee_address":"","grey_peerlist_size":0,)"
            R"("hashrate":0,)"
            R"("height":0,"incoming_connections_count":0,"last_known_block_index":0,"network_height":0,)"
            R"("outgoing_connections_count":0,"status":"","synced":false,"tx_count":0,"tx_pool_size":0,)"
            R"("version":"0.4.5","white_peerlist_size":0})",
            storeToJson(response));
  expectKeysInOrder(storeToBinaryKeyValue(response),
                    {"status", "height", "difficulty", "tx_count", "tx_pool_size", "alt_blocks_count",
                     "outgoing_connections_count", "incoming_connections_count", "white_peerlist_size",
                     "grey_peerlist_size", "last_known_block_index", "network_height", "hashrate", "synced", "version",
                     "fee_address", "core_busy"});
}

TEST(RpcRecords, queryItemsCarryTheirPrefixedKeysInOrder) {
  COMMAND_RPC_QUERYBLOCKS::response full;
  full.status = "OK";
  // The hash comes last in this initializer but its key is written first, so the order of the
  // members and the order in the storage are separate things.
  full.items.push_back(BlockFullInfo{{1, 2, 3}, {{4, 5}, {6}}, filledHash(0xAB)});
  std::string storage = storeToBinaryKeyValue(full);
  // The block keys carry the "blockFullInfo." prefix while "txs" does not; the list has to match
  // the keys exactly as they are written.
  expectKeysInOrder(storage, {"status", "start_height", "current_height", "full_offset", "items",
                              "blockFullInfo.block_id", "blockFullInfo.block", "txs"});

  COMMAND_RPC_QUERYBLOCKS::response fullRead;
  ASSERT_TRUE(loadFromBinaryKeyValue(fullRead, storage));
  ASSERT_EQ(1u, fullRead.items.size());
  EXPECT_EQ(filledHash(0xAB), fullRead.items[0].block_id);
  EXPECT_EQ((BinaryArray{1, 2, 3}), fullRead.items[0].block);
  EXPECT_EQ((std::vector<BinaryArray>{{4, 5}, {6}}), fullRead.items[0].txs);

  COMMAND_RPC_QUERYBLOCKSLITE::response lite;
  TransactionPrefixInfo prefix;
  prefix.txHash = filledHash(0xCD);
  prefix.txPrefix.version = 1;
  lite.items.push_back(BlockShortInfo{filledHash(0xEF), {9}, {prefix}});
  storage = storeToBinaryKeyValue(lite);
  // The lite reply spells its keys differently from the full one, as in startHeight against
  // start_height, so the two key lists cannot be shared.
  expectKeysInOrder(storage, {"status", "startHeight", "currentHeight", "fullOffset", "items", "blockShortInfo.blockId",
                              "blockShortInfo.block", "blockShortInfo.txPrefixes", "transactionPrefixInfo.txHash",
                              "transactionPrefixInfo.txPrefix"});
  COMMAND_RPC_QUERYBLOCKSLITE::response liteRead;
  ASSERT_TRUE(loadFromBinaryKeyValue(liteRead, storage));
  ASSERT_EQ(1u, liteRead.items.size());
  EXPECT_EQ(filledHash(0xEF), liteRead.items[0].blockId);
  ASSERT_EQ(1u, liteRead.items[0].txPrefixes.size());
  EXPECT_EQ(filledHash(0xCD), liteRead.items[0].txPrefixes[0].txHash);
}

TEST(RpcRecords, getblocksCarriesRawBlocksUnderPrefixedKeys) {
  COMMAND_RPC_GETBLOCKS::response response;
  response.blocks.push_back(RawBlock{{1, 2}, {{3}, {4, 5}}});
  response.start_height = 7;
  response.current_height = 9;
  response.status = "OK";
  std::string storage = storeToBinaryKeyValue(response);
  // Two transactions give two tx_size and transaction pairs directly inside the block object,
  // after a single tx_count.
  expectKeysInOrder(storage, {"response.blocks", "block_size", "block", "tx_count", "tx_size", "transaction", "tx_size",
                              "transaction", "response.start_height", "response.current_height", "response.status"});

  // Repeated keys within one object: a reader keeps one value per key, so a round trip is
  // whole only for blocks of at most one transaction.
  response.blocks[0].transactions.pop_back();
  COMMAND_RPC_GETBLOCKS::response read;
  ASSERT_TRUE(loadFromBinaryKeyValue(read, storeToBinaryKeyValue(response)));
  ASSERT_EQ(1u, read.blocks.size());
  EXPECT_EQ((BinaryArray{1, 2}), read.blocks[0].block);
  EXPECT_EQ((std::vector<BinaryArray>{{3}}), read.blocks[0].transactions);
  EXPECT_EQ(7u, read.start_height);
  EXPECT_EQ(9u, read.current_height);
  EXPECT_EQ("OK", read.status);
}

// A getblocks reply as a node could send it: blocks holding only the given count, size and
// transaction fields, written in the key-value form.
struct ClaimedBlock {
  // The number of transactions the block claims. It is written as given and may exceed the one
  // transaction stored below.
  uint64_t count;
  // Set apart from the real length of the transaction, so callers must pass a matching value when
  // they want a consistent pair.
  uint64_t size;
  std::string transaction;
};

// Writes each block with one size and transaction pair, whatever its count says. A count of 3000
// therefore costs no more storage than a count of 1, which is what the copy tests rely on.
std::string getblocksReply(std::vector<ClaimedBlock> blocks) {
  KVBinaryOutputStreamSerializer serializer;
  size_t count = blocks.size();
  serializer.beginArray(count, "response.blocks");
  for (ClaimedBlock& block : blocks) {
    serializer.beginObject("");
    serializer(block.count, "tx_count");
    serializer(block.size, "tx_size");
    serializer.binary(block.transaction, "transaction");
    serializer.endObject();
  }
  serializer.endArray();
  std::string storage;
  Common::StringOutputStream stream(storage);
  // The storage is written out only after the array is closed, once every block is in the
  // serializer.
  serializer.writeStorage(stream);
  return storage;
}

// Runs the record's serialize directly, because loadFromBinaryKeyValue would reduce the exception
// to false and lose its message. The stream and serializer are built inside the try block, so an
// error in the header is returned as well.
std::string getblocksError(const std::string& storage) {
  try {
    Common::MemoryInputStream stream(storage.data(), storage.size());
    KVBinaryInputStreamSerializer serializer(stream, storage.size());
    COMMAND_RPC_GETBLOCKS::response response;
    serialize(response, serializer);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Put in front of each storage that is spelled out by hand.
const std::string STORAGE_HEADER = {0x01, 0x11, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01};
// Opens a storage whose one entry is the block list with a single block in it; 0x0F is the 15
// characters of the key. The block's own entries must follow directly.
const std::string ONE_BLOCK = std::string("\x04\x0F", 2) + "response.blocks" + "\x8C\x04";

// Both counts have to be refused before anything is allocated for them: 40,000 transactions of
// 65,536 bytes would ask for about 2.6 GB on the word of 64 bytes. Numbers are stored lowest byte
// first, so 0x40 and 0x9C give 64 + 156 * 256 = 40,000. The explicit string lengths are needed
// because a plain literal would end at its first zero byte.
TEST(RpcRecords, getblocksRefusesATransactionCountItsStorageCannotHold) {
  // One block of tx_count 2^62, 47 bytes in all.
  const std::string huge = STORAGE_HEADER + ONE_BLOCK + std::string("\x04\x08", 2) + "tx_count" +
                           std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x40", 9);
  // One block naming 40,000 transactions of 64 KiB with none of their bytes, 64 bytes in all.
  const std::string empty = STORAGE_HEADER + ONE_BLOCK + std::string("\x08\x08", 2) + "tx_count" +
                            std::string("\x05\x40\x9C\x00\x00\x00\x00\x00\x00\x07", 10) + "tx_size" +
                            std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00", 9);
  // Guards the hand-made bytes: 9 for the header, 19 for the list opening, 2 + 8 for the key and 9
  // for the number make 47. A literal cut at a zero byte would show here.
  ASSERT_EQ(47u, huge.size());
  ASSERT_EQ(64u, empty.size());
  for (const std::string& storage : {huge, empty}) {
    EXPECT_EQ("Raw block transaction count exceeds its storage", getblocksError(storage));
    COMMAND_RPC_GETBLOCKS::response response;
    EXPECT_FALSE(loadFromBinaryKeyValue(response, storage));
  }
}

// A count can fit the storage and still multiply what is read from it. These cases pass the entry
// check of the test above and must be stopped by a limit on the copies, hence the different
// message.
TEST(RpcRecords, getblocksChargesTheTransactionCopiesOfAllBlocksToTheStorage) {
  const char* const tooMany = "Binary storage holds too many small values for its size";
  // Long enough to make room for the claimed count: a tx_size entry takes 1 + 7 + 9 = 17 bytes, so
  // 3000 of them would need 51,000. Copying the transaction 3000 times would yield 180,000,000
  // bytes.
  const std::string transaction(60000, 'T');
  // Within the entry bound: as many copies of one 60000-byte transaction as the storage has
  // room for size entries.
  EXPECT_EQ(tooMany, getblocksError(getblocksReply({{3000, transaction.size(), transaction}})));
  // Every block within the entry bound alone, but their empty copies together far beyond it.
  std::vector<ClaimedBlock> blocks(20000, ClaimedBlock{20000, 0, ""});
  // The claims add up to 20,000 * 20,000 = 400,000,000 transactions of no bytes, so a limit on
  // copied bytes alone would not notice them. The copies themselves must be charged, summed over
  // all blocks.
  EXPECT_EQ(tooMany, getblocksError(getblocksReply(blocks)));
  // A block as a writer stores it still loads, each pass reading the first pair again.
  COMMAND_RPC_GETBLOCKS::response read;
  ASSERT_TRUE(loadFromBinaryKeyValue(read, getblocksReply({{2, transaction.size(), transaction}})));
  ASSERT_EQ(1u, read.blocks.size());
  EXPECT_EQ((std::vector<BinaryArray>(2, BinaryArray(transaction.begin(), transaction.end()))),
            read.blocks[0].transactions);
}

TEST(RpcRecords, poolChangesAndHashListsTravelInTheirOwnForms) {
  COMMAND_RPC_GET_POOL_CHANGES::response changes;
  changes.isTailBlockActual = true;
  changes.addedTxs = {{0xAA}, {0xBB, 0xCC}};
  changes.deletedTxsIds = {filledHash(1), filledHash(2)};
  changes.status = "OK";
  COMMAND_RPC_GET_POOL_CHANGES::response read;
  ASSERT_TRUE(loadFromBinaryKeyValue(read, storeToBinaryKeyValue(changes)));
  EXPECT_TRUE(read.isTailBlockActual);
  EXPECT_EQ(changes.addedTxs, read.addedTxs);
  EXPECT_EQ(changes.deletedTxsIds, read.deletedTxsIds);
  // The expected text for the two deleted hashes: 64 hex digits each, joined into one string of
  // 128 with nothing between them. The added transactions differ in length, so they stay separate
  // strings in an array.
  std::string deleted;
  for (int i = 0; i < 32; ++i) {
    deleted += "01";
  }
  for (int i = 0; i < 32; ++i) {
    deleted += "02";
  }
  EXPECT_EQ(R"({"addedTxs":["aa","bbcc"],"deletedTxsIds":")" + deleted + R"(","isTailBlockActual":true,"status":"OK"})",
            storeToJson(changes));
  expectKeysInOrder(storeToBinaryKeyValue(changes), {"isTailBlockActual", "addedTxs", "deletedTxsIds", "status"});

  // A hash array is an array of 32-byte values; a packed list is one value.
  COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::response hashes;
  // The same two hashes go through both forms below, so the difference in JSON type comes from the
  // record and not from the data.
  hashes.blockHashes = {filledHash(0x11), filledHash(0x22)};
  Common::JsonValue json = storeToJsonValue(hashes);
  ASSERT_TRUE(json("blockHashes").isArray());
  EXPECT_EQ(2u, json("blockHashes").size());
  COMMAND_RPC_GET_TRANSACTION_HASHES_BY_PAYMENT_ID::response packed;
  packed.transactionHashes = hashes.blockHashes;
  EXPECT_TRUE(storeToJsonValue(packed)("transactionHashes").isString());
}

TEST(RpcRecords, jsonRpcResultsAndEnvelope) {
  COMMAND_RPC_GETBLOCKTEMPLATE::response temp;
  temp.difficulty = 1;
  temp.height = 2;
  temp.reserved_offset = 130;
  temp.blocktemplate_blob = "0101";
  temp.status = "OK";
  JsonRpc::JsonRpcResponse response;
  // The id appears in the text only because it is set here; the responses further down set none
  // and are written without the key.
  response.setId(Common::JsonValue(Common::JsonValue::Integer(3)));
  response.setResult(temp);
  EXPECT_EQ(R"({"id":3,"jsonrpc":"2.0","result":{"blocktemplate_blob":"0101","difficulty":1,"height":2,)"
            R"("reserved_offset":130,"status":"OK"}})",
            response.toString());

  JsonRpc::JsonRpcResponse parsed;
  // Reads back the text and not the original object, so the record has to survive the whole trip
  // through the envelope.
  parsed.parse(response.toString());
  COMMAND_RPC_GETBLOCKTEMPLATE::response read;
  ASSERT_TRUE(JsonRpc::readResult(parsed, read));
  EXPECT_EQ(130u, read.reserved_offset);

  JsonRpc::JsonRpcRequest request;
  request.setMethod("getblocktemplate");
  // The braces fill reserve_size first and then wallet_address, which the expected text confirms.
  request.setParams(COMMAND_RPC_GETBLOCKTEMPLATE::request{8, "addr"});
  EXPECT_EQ(R"({"jsonrpc":"2.0","method":"getblocktemplate","params":{"reserve_size":8,"wallet_address":"addr"}})",
            request.toString());

  JsonRpc::JsonRpcResponse hash;
  // This result is a bare string in the envelope, not an object with a named field.
  hash.setResult(COMMAND_RPC_GETBLOCKHASH::response(std::string(64, 'a')));
  EXPECT_EQ(R"({"jsonrpc":"2.0","result":")" + std::string(64, 'a') + R"("})", hash.toString());

  JsonRpc::JsonRpcResponse chains;
  COMMAND_RPC_GETALTERNATECHAINS::response alternate;
  alternate.status = "OK";
  // The values are the hash, height 4, length 2 and difficulty 99 in that order; being all
  // different, they would reveal two swapped members.
  alternate.chains.push_back(AlternateChainEntry{"ab", 4, 2, 99});
  chains.setResult(alternate);
  EXPECT_EQ(R"({"jsonrpc":"2.0","result":{"chains":[{"block_hash":"ab","difficulty":99,"height":4,"length":2}],)"
            R"("status":"OK"}})",
            chains.toString());
}

}
