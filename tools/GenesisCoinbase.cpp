// Makes the miner transaction of a new network's genesis block.
//
//   genesis_coinbase --address ADDRESS [--timestamp SECONDS] [--nonce N]
//   genesis_coinbase --new-account KEY_FILE [--timestamp SECONDS] [--nonce N]
//
// The second form creates a fresh account for the genesis reward and writes its secret keys to
// KEY_FILE (created with owner-only access; keep it out of any repository). Either form prints
// the coinbase in hex, the timestamp and nonce, and the genesis block hashes that result, ready to
// become the defaults of CoinParameters.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainRecords.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/TransactionUtils.h"
#include "common/StringTools.h"
#include "crypto/Keys.h"
#include "logging/ConsoleLogger.h"

using namespace Quorvane;

namespace {

int usage() {
  std::cerr << "usage: genesis_coinbase (--address ADDRESS | --new-account KEY_FILE) [--timestamp SECONDS] "
               "[--nonce N]\n";
  return 2;
}

bool writeSecretKeys(const std::string& path, const KeyPair& spend, const KeyPair& view) {
  // Owner-only from the start: the file is never readable by others, not even briefly.
  mode_t previous = umask(077);
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  umask(previous);
  if (!file) {
    return false;
  }

  file << "spend secret key: " << Common::toHex(spend.secretKey.data, sizeof(spend.secretKey.data)) << "\n"
       << "view secret key: " << Common::toHex(view.secretKey.data, sizeof(view.secretKey.data)) << "\n";
  return static_cast<bool>(file);
}

Crypto::Hash genesisHash(const Transaction& coinbase, uint64_t timestamp, uint32_t nonce) {
  BlockTemplate block{};
  block.majorVersion = 1;
  block.minorVersion = 0;
  block.timestamp = timestamp;
  block.nonce = nonce;
  block.baseTransaction = coinbase;
  return CachedBlock(block).getBlockHash();
}

} // namespace

int main(int argc, char** argv) {
  std::string address;
  std::string keyFile;
  uint64_t timestamp = static_cast<uint64_t>(std::time(nullptr));
  uint32_t nonce = 70;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--address") {
      address = value;
    } else if (option == "--new-account") {
      keyFile = value;
    } else if (option == "--timestamp") {
      timestamp = std::stoull(value);
    } else if (option == "--nonce") {
      nonce = static_cast<uint32_t>(std::stoul(value));
    } else {
      return usage();
    }
  }

  if (argc % 2 == 0 || address.empty() == keyFile.empty()) {
    return usage();
  }

  Logging::ConsoleLogger logger(Logging::ERROR);
  CoinParameters parameters = CoinParametersBuilder(logger).build();

  AccountAddress recipient;
  if (!keyFile.empty()) {
    KeyPair spend;
    KeyPair view;
    Crypto::generateKeys(spend.publicKey, spend.secretKey);
    Crypto::generateKeys(view.publicKey, view.secretKey);
    if (!writeSecretKeys(keyFile, spend, view)) {
      std::cerr << "cannot write " << keyFile << "\n";
      return 1;
    }

    recipient.spendPublicKey = spend.publicKey;
    recipient.viewPublicKey = view.publicKey;
    address = parameters.formatAccountAddress(recipient);
  } else if (!parameters.parseAccountAddress(address, recipient)) {
    std::cerr << "not an address of this network: " << address << "\n";
    return 1;
  }

  Transaction coinbase;
  try {
    coinbase = CoinParametersBuilder(logger).buildGenesisCoinbase({recipient});
  } catch (const std::exception& e) {
    std::cerr << "cannot construct the coinbase: " << e.what() << "\n";
    return 1;
  }

  BinaryArray bytes = makeBinaryArray(coinbase);
  Crypto::Hash mainnet = genesisHash(coinbase, timestamp, nonce);
  Crypto::Hash testnet = genesisHash(coinbase, timestamp, nonce + 1);
  std::cout << "address: " << address << "\n"
            << "coinbase (" << bytes.size() << " bytes): " << Common::toHex(bytes) << "\n"
            << "timestamp: " << timestamp << "\n"
            << "nonce: " << nonce << "\n"
            << "mainnet genesis hash: " << Common::toHex(mainnet.data, sizeof(mainnet.data)) << "\n"
            << "testnet genesis hash: " << Common::toHex(testnet.data, sizeof(testnet.data)) << "\n";
  return 0;
}
