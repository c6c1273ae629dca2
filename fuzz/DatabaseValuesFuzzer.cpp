// The values of the chain database, as read back from a store that may be damaged. The first
// byte picks the record kind, the rest is the stored value. A value decodes or is refused with
// std::runtime_error; a raw block record that decodes is in its only form, so it encodes back
// to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/DBUtils.h"

using namespace Quorvane;
using namespace Quorvane::DB;

namespace {

template <typename Value> void decode(const std::string& blob, const std::string& prefix) {
  Value value;
  try {
    deserializeValue(blob, value, prefix);
  } catch (const std::runtime_error&) {
    return;
  }
  // What decodes encodes again and decodes to the same bytes.
  std::string again = serializeValue(value, prefix);
  Value second;
  deserializeValue(again, second, prefix);
  if (serializeValue(second, prefix) != again) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string blob(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
  case 0: {
    RawBlock block;
    try {
      block = deserializeRawBlock(blob);
    } catch (const std::runtime_error&) {
      return 0;
    }
    if (serializeRawBlock(block) != blob) {
      std::abort();
    }
    break;
  }
  case 1:
    decode<CachedBlockInfo>(blob, CACHED_BLOCK_BY_INDEX_PREFIX);
    break;
  case 2:
    decode<ExtendedTransactionInfo>(blob, TRANSACTION_BY_HASH_PREFIX);
    break;
  case 3:
    decode<KeyOutputInfo>(blob, KEY_OUTPUT_INFO_PREFIX);
    break;
  case 4:
    decode<std::vector<Crypto::Hash>>(blob, TRANSACTION_HASHES_BY_BLOCK_PREFIX);
    break;
  case 5:
    decode<std::vector<Crypto::KeyImage>>(blob, SPENT_KEY_IMAGES_BY_BLOCK_PREFIX);
    break;
  default:
    decode<uint64_t>(blob, TRANSACTION_BY_HASH_PREFIX);
    break;
  }
  return 0;
}
