#pragma once

// The records that make up the chain. All are plain values; their one serialize walk each
// (ChainSerialization.h) fixes the canonical binary form that is hashed, stored and relayed.

#include <cstdint>
#include <variant>
#include <vector>

#include "chain/BinaryArray.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The coinbase input: it creates the block reward at the block it belongs to.
struct BaseInput {
  uint32_t blockIndex = 0;
};

// Spends one of a ring of outputs of the same amount by ring signature.
struct KeyInput {
  uint64_t amount = 0;
  // Ring members as global output indexes: the first absolute, each further one the
  // difference to the previous.
  std::vector<uint32_t> keyOffsets;
  Crypto::KeyImage keyImage = {};
};

// The one-time destination key an output pays to.
struct KeyOutput {
  Crypto::PublicKey key = {};
};

// On the wire BaseInput is tagged 0xFF and KeyInput 0x02; KeyOutput is 0x02.
using TransactionInput = std::variant<BaseInput, KeyInput>;
using OutputTarget = std::variant<KeyOutput>;

struct TransactionOutput {
  uint64_t amount = 0;
  OutputTarget target;
};

struct TransactionPrefix {
  uint8_t version = 0;
  // A block index below the coin's unlock limit, else a time in seconds.
  uint64_t unlockTime = 0;
  std::vector<TransactionInput> inputs;
  std::vector<TransactionOutput> outputs;
  // Tagged fields, see TransactionExtra.h.
  BinaryArray extra;
};

struct Transaction : public TransactionPrefix {
  // One list per input, in input order; a coinbase transaction has none.
  std::vector<std::vector<Crypto::Signature>> signatures;
};

// The miner transaction of a merge-mining parent block. It has the members of a prefix
// but its own walk: no version check, and one ignored field from version 2 on.
struct BaseTransaction : public TransactionPrefix {};

// The block of another chain whose proof of work a merge-mined block reuses.
struct MergeMiningParentBlock {
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  Crypto::Hash previousBlockHash = {};
  uint16_t transactionCount = 0;
  // Tree branch of the parent's miner transaction; treeDepth(transactionCount) hashes.
  std::vector<Crypto::Hash> baseTransactionBranch;
  BaseTransaction baseTransaction;
  // Branch of the merge-mining tree that holds this block's hash; as many hashes as the
  // depth of the merge-mining tag in baseTransaction's extra.
  std::vector<Crypto::Hash> blockchainBranch;
};

struct BlockHeader {
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  uint32_t nonce = 0;
  // Seconds.
  uint64_t timestamp = 0;
  Crypto::Hash previousBlockHash = {};
};

struct BlockTemplate : public BlockHeader {
  // Meaningful from major version 2 on.
  MergeMiningParentBlock parentBlock;
  Transaction baseTransaction;
  // The other transactions, in block order.
  std::vector<Crypto::Hash> transactionHashes;
};

// How a parent block is serialized: it borrows the owning block's timestamp and nonce,
// which travel inside the parent block from major version 2 on. A temporary that must
// not outlive what it refers to.
struct MergeMiningParentBlockView {
  MergeMiningParentBlock& parentBlock;
  uint64_t& timestamp;
  uint32_t& nonce;
  // The form hashed for the block hash: the miner transaction's tree root instead of the
  // transaction itself. It is only ever written.
  bool hashingSerialization;
  // Stop after the transaction count.
  bool headerOnly;
};

// A block's binary form with the binary forms of its other transactions, as stored.
struct RawBlock {
  BinaryArray block;
  std::vector<BinaryArray> transactions;
};

struct AccountAddress {
  Crypto::PublicKey spendPublicKey = {};
  Crypto::PublicKey viewPublicKey = {};
};

// The keys of an account that receives and spends: its address and both secrets.
struct AccountKeys {
  AccountAddress address;
  Crypto::SecretKey spendSecretKey = {};
  Crypto::SecretKey viewSecretKey = {};
};

struct KeyPair {
  Crypto::PublicKey publicKey = {};
  Crypto::SecretKey secretKey = {};
};

// A merge-mining parent's commitment to the merged chains: the root of a tree of that
// depth holding their block hashes.
struct TransactionExtraMergeMiningTag {
  uint64_t depth = 0;
  Crypto::Hash merkleRoot = {};
};

struct TransactionShortInfo {
  Crypto::Hash transactionHash = {};
  TransactionPrefix prefix;
};

// A block as the node access layer hands it to wallets.
struct BlockShortEntry {
  Crypto::Hash blockHash = {};
  bool hasBlock = false;
  // Meaningful only when hasBlock is set.
  BlockTemplate block;
  std::vector<TransactionShortInfo> transactions;
};

} // namespace Quorvane
