#pragma once

// The records read on query paths, straight from their stored bytes when they are in the one
// layout the key-value binary writer gives them, without the general reader's value tree.
// Each reader gives true, with the value read, for exactly that layout, and false, with the
// value untouched, for anything else: the general reader then takes the bytes, and accepts,
// reads or refuses them as it always has. Every count is checked against the bytes left
// before anything is allocated for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/BlockchainCacheRecords.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

// The two fields of a transaction record that the random outputs' unlock test needs.
struct TransactionUnlockInfo {
  uint32_t blockIndex = 0;
  uint64_t unlockTime = 0;
};

namespace DB {

bool readWrittenLayout(std::string_view blob, uint32_t& value, const std::string& name);
bool readWrittenLayout(std::string_view blob, PackedOutIndex& value, const std::string& name);
bool readWrittenLayout(std::string_view blob, CachedBlockInfo& value, const std::string& name);
bool readWrittenLayout(std::string_view blob, KeyOutputInfo& value, const std::string& name);
bool readWrittenLayout(std::string_view blob, ExtendedTransactionInfo& value, const std::string& name);
bool readWrittenLayout(std::string_view blob, std::vector<Crypto::Hash>& value, const std::string& name);
bool readWrittenLayout(std::string_view blob, std::vector<Crypto::KeyImage>& value, const std::string& name);
// The whole record is matched; only its two fields are kept.
bool readWrittenLayout(std::string_view blob, TransactionUnlockInfo& value, const std::string& name);

template <typename Value> struct HasWrittenLayoutReader : std::false_type {};
template <> struct HasWrittenLayoutReader<uint32_t> : std::true_type {};
template <> struct HasWrittenLayoutReader<PackedOutIndex> : std::true_type {};
template <> struct HasWrittenLayoutReader<CachedBlockInfo> : std::true_type {};
template <> struct HasWrittenLayoutReader<KeyOutputInfo> : std::true_type {};
template <> struct HasWrittenLayoutReader<ExtendedTransactionInfo> : std::true_type {};
template <> struct HasWrittenLayoutReader<std::vector<Crypto::Hash>> : std::true_type {};
template <> struct HasWrittenLayoutReader<std::vector<Crypto::KeyImage>> : std::true_type {};

} // namespace DB
} // namespace Quorvane
