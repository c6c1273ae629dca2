// The file of a memory chain segment, as left on disk by an earlier run or damaged since.
// A file is loaded whole or refused with std::runtime_error, leaving the segment as it was;
// a loaded segment answers its queries, and saving it writes a file that loads again to the
// same chain.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "FuzzRecords.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "core/BlockchainCache.h"
#include "logging/LoggerGroup.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

const std::string& filePath(const char* suffix) {
  static const std::string base = "/tmp/fuzz-segment-file-" + std::to_string(::getpid());
  static std::string paths[2] = {base + ".in", base + ".out"};
  return suffix[0] == 'i' ? paths[0] : paths[1];
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Logging::LoggerGroup logger(Logging::FATAL);
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  {
    std::ofstream file(filePath("in"), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  BlockchainCache segment(filePath("in"), parameters, logger, nullptr);
  const Crypto::Hash genesis = segment.getTopBlockHash();
  try {
    segment.load();
  } catch (const std::runtime_error&) {
    check(segment.getTopBlockIndex() == 0 && segment.getTopBlockHash() == genesis, "a refused file changes nothing");
    return 0;
  }

  const uint32_t top = segment.getTopBlockIndex();
  check(segment.getBlockCount() == top + 1, "a root counts its blocks from 0");
  const Crypto::Hash topHash = segment.getTopBlockHash();
  check(segment.hasBlock(topHash), "the top block is held");
  segment.getTransactionCount();
  segment.getCurrentCumulativeDifficulty();
  segment.getAlreadyGeneratedCoins();
  segment.getLastTimestamps(100);
  segment.getBlockHashes(0, 100);
  segment.getTransactionHashes();

  BlockchainCache copy(filePath("out"), parameters, logger, nullptr);
  segment.save();
  std::rename(filePath("in").c_str(), filePath("out").c_str());
  copy.load();
  check(copy.getTopBlockIndex() == top && copy.getTopBlockHash() == topHash, "a saved segment loads again");
  return 0;
}
