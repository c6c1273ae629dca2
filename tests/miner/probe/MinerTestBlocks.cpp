// Makes block templates for the fake node of the miner's tests and reads back the blocks the
// miner submits, so that the Python side needs no codec of its own.
//   miner_test_blocks template MAJOR TIMESTAMP      prints the template's binary form in hex
//   miner_test_blocks inspect HEX                   prints the block's fields, one per line
#include <iostream>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"

using namespace Quorvane;

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "template" && argc == 4) {
    BlockTemplate block;
    block.majorVersion = static_cast<uint8_t>(std::stoul(argv[2]));
    block.timestamp = std::stoull(argv[3]);
    block.baseTransaction.version = 1;
    block.baseTransaction.inputs.push_back(BaseInput{1});
    if (block.majorVersion >= 2) {
      block.parentBlock.majorVersion = 1;
      block.parentBlock.transactionCount = 1;
      block.parentBlock.baseTransaction.version = 1;
      // A key and a stale tag, both of which the miner must replace by its own tag alone.
      Crypto::PublicKey key{};
      key.data[0] = 7;
      addPublicKeyToExtra(block.parentBlock.baseTransaction.extra, key);
      appendMergeMiningTagToExtra(block.parentBlock.baseTransaction.extra, TransactionExtraMergeMiningTag{});
    }
    std::cout << Common::toHex(makeBinaryArray(block)) << std::endl;
    return 0;
  }
  if (command == "inspect" && argc == 3) {
    BlockTemplate block = parseBinaryArray<BlockTemplate>(Common::fromHex(argv[2]));
    std::cout << "major " << int(block.majorVersion) << "\n"
              << "timestamp " << block.timestamp << "\n"
              << "nonce " << block.nonce << "\n"
              << "parent_extra " << Common::toHex(block.parentBlock.baseTransaction.extra) << "\n"
              << "aux_hash " << Common::toHex(CachedBlock(block).getAuxBlockHash().data, 32) << std::endl;
    return 0;
  }
  std::cerr << "usage: miner_test_blocks template MAJOR TIMESTAMP | inspect HEX" << std::endl;
  return 2;
}
