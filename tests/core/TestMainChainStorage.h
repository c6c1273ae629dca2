#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/IMainChainStorage.h"

namespace Quorvane {

class CoinParameters;

namespace Testing {

// The raw main chain in memory, holding the genesis block from the start. Strict where the
// file-backed storage must be too: popping or reading what is not there throws
// std::out_of_range, so a core that steps past its chain fails its test.
class TestMainChainStorage : public IMainChainStorage {
public:
  explicit TestMainChainStorage(const CoinParameters& currency);

  void pushBlock(const RawBlock& rawBlock) override;
  void popBlock() override;
  RawBlock getBlockByIndex(uint32_t index) const override;
  uint32_t getBlockCount() const override;
  // Leaves the storage empty, genesis block included.
  void clear() override;

  // From now on every push and pop throws StorageWriteError with the text, as a full disk
  // makes the files refuse.
  void refuseWrites(const std::string& reason) { refusal = reason; }

private:
  std::vector<RawBlock> blocks;
  std::optional<std::string> refusal;
};

} // namespace Testing
} // namespace Quorvane
