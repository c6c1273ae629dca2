#pragma once

#include <cstdint>
#include <memory>

namespace Quorvane {

class CoinParameters;
class IBlockchainCache;

// Makes the segments of the chain tree: the one root over the node's storage and the
// memory segments for branches.
class IBlockchainCacheFactory {
public:
  virtual ~IBlockchainCacheFactory() {}

  // The root always holds at least the genesis block. Storage failures are thrown.
  virtual std::unique_ptr<IBlockchainCache> createRootBlockchainCache(const CoinParameters& currency) = 0;
  // An empty memory segment continuing the parent at the start index. The caller links it
  // into the parent's children.
  virtual std::unique_ptr<IBlockchainCache> createBlockchainCache(const CoinParameters& currency,
                                                                  IBlockchainCache* parent, uint32_t startIndex) = 0;
};

} // namespace Quorvane
