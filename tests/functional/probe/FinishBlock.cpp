// Finishes a block template the way a solo miner does, so that the end-to-end scenarios can
// mine through "getblocktemplate" and "submitblock" without a codec of their own.
//   finish_block address [testnet]
// prints a fixed address whose keys come from a known seed, for templates and fee settings.
//   finish_block HEX DIFFICULTY [TIMESTAMP]
// reads the template blob (reserved bytes already written), sets the timestamp when given,
// writes the merge-mining tag into the parent's extra from major version 2, searches a nonce
// whose proof-of-work hash meets DIFFICULTY and prints the block in hex, then its hash.
#include <cstdint>
#include <iostream>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/ObjectHashes.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "crypto/SlowHash.h"
#include "logging/LoggerGroup.h"

using namespace Quorvane;

namespace {

void addMergeMiningTag(BlockTemplate& block) {
  if (block.majorVersion < 2) {
    return;
  }
  TransactionExtraMergeMiningTag tag;
  tag.depth = 0;
  tag.merkleRoot = CachedBlock(block).getAuxBlockHash();
  block.parentBlock.baseTransaction.extra.clear();
  if (!appendMergeMiningTagToExtra(block.parentBlock.baseTransaction.extra, tag)) {
    throw std::runtime_error("the merge-mining tag does not fit");
  }
}

} // namespace

int printAddress(bool testnet) {
  Logging::LoggerGroup silent(Logging::FATAL);
  CoinParameters parameters = CoinParametersBuilder(silent).testnet(testnet).build();
  AccountAddress address;
  Crypto::SecretKey seed{};
  Crypto::SecretKey secret;
  seed.data[0] = 1;
  Crypto::generateKeysFromSeed(address.spendPublicKey, secret, seed);
  seed.data[0] = 2;
  Crypto::generateKeysFromSeed(address.viewPublicKey, secret, seed);
  std::cout << parameters.formatAccountAddress(address) << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "address") {
    return printAddress(argc == 3 && std::string(argv[2]) == "testnet");
  }
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: finish_block HEX DIFFICULTY [TIMESTAMP]" << std::endl;
    return 2;
  }
  try {
    BlockTemplate block = parseBinaryArray<BlockTemplate>(Common::fromHex(argv[1]));
    const uint64_t difficulty = std::stoull(argv[2]);
    if (argc == 4) {
      block.timestamp = std::stoull(argv[3]);
    }
    addMergeMiningTag(block);
    Crypto::SlowHashContext context;
    for (uint64_t tries = 0;; ++tries) {
      CachedBlock cached(block);
      if (checkHash(cached.getBlockLongHash(context), difficulty)) {
        std::cout << Common::toHex(makeBinaryArray(block)) << "\n"
                  << Common::toHex(cached.getBlockHash().data, sizeof(cached.getBlockHash().data)) << std::endl;
        return 0;
      }
      if (tries == UINT32_MAX) {
        std::cerr << "no nonce meets difficulty " << difficulty << std::endl;
        return 1;
      }
      ++block.nonce;
    }
  } catch (const std::exception& error) {
    std::cerr << "finish_block: " << error.what() << std::endl;
    return 1;
  }
}
