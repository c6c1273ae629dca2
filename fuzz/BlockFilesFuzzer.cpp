// The raw block files as a node finds them at start: an index file and an items file, either
// of them missing, short, or holding anything. The store opens or refuses with
// std::runtime_error; an opened store reads each counted block or refuses it with an
// exception, takes a push and a pop, and opens again to the same count.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "FuzzRecords.h"
#include "database/MainChainStorage.h"
#include "logging/LoggerGroup.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

const std::string& filePath(bool index) {
  static const std::string base = "/tmp/fuzz-block-files-" + std::to_string(::getpid());
  static const std::string paths[2] = {base + "-blocks.bin", base + "-blockindexes.bin"};
  return paths[index ? 1 : 0];
}

void place(bool index, bool present, const uint8_t* data, size_t size) {
  std::error_code ignored;
  std::filesystem::remove(filePath(index), ignored);
  if (present) {
    std::ofstream file(filePath(index), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
}

}

// Input: one byte whose bits 0 and 1 say whether the index and the items file exist, two
// bytes (little-endian) of index length, the index bytes, then the items bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Logging::LoggerGroup logger(Logging::FATAL);
  if (size < 3) {
    return 0;
  }
  const uint8_t presence = data[0];
  const size_t indexLength = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
  place(true, (presence & 1) != 0, data + 3, indexLength);
  place(false, (presence & 2) != 0, data + 3 + indexLength, size - 3 - indexLength);

  uint32_t count = 0;
  try {
    MainChainStorage storage(filePath(false), filePath(true), logger);
    count = storage.getBlockCount();
    for (uint32_t index = 0; index < count; ++index) {
      completes([&] { storage.getBlockByIndex(index); });
    }
    bool beyond = false;
    try {
      storage.getBlockByIndex(count);
    } catch (const std::out_of_range&) {
      beyond = true;
    }
    check(beyond, "a read beyond the count is refused");

    RawBlock pushed{BinaryArray{1, 0x80, 2}, {BinaryArray{7, 7}}};
    storage.pushBlock(pushed);
    check(storage.getBlockCount() == count + 1, "a push adds one block");
    const RawBlock read = storage.getBlockByIndex(count);
    check(read.block == pushed.block && read.transactions == pushed.transactions, "a pushed block reads back");
    storage.popBlock();
  } catch (const std::runtime_error&) {
    return 0;
  }

  MainChainStorage reopened(filePath(false), filePath(true), logger);
  check(reopened.getBlockCount() == count, "an opened store opens again to the same count");
  return 0;
}
