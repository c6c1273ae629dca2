#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/CryptoTypes.h"
#include "database/DBUtils.h"
#include "database/IDataBase.h"

namespace Quorvane {

// The records of one prefix for a list of keys, held in sorted vectors where the general read
// batch keeps a hash map per request kind: a query that reads one kind of record for many
// keys spares a node per key. Each distinct key is one raw key, as a read batch asks for it,
// and the raw keys come in the store's own order, which spares the store its sort. One thread.
template <typename Key, typename Value, typename Less = DB::WrittenKeyLess<Key>> class RecordListReadBatch
    : public IReadBatch {
public:
  RecordListReadBatch(const std::string& prefix, std::vector<Key> keys) : prefix(prefix), keys(std::move(keys)) {
    std::sort(this->keys.begin(), this->keys.end(), Less());
    this->keys.erase(
        std::unique(this->keys.begin(), this->keys.end(),
                    [](const Key& left, const Key& right) { return !Less()(left, right) && !Less()(right, left); }),
        this->keys.end());
  }

  std::vector<std::string> getRawKeys() const override {
    std::vector<std::string> rawKeys;
    rawKeys.reserve(keys.size());
    for (const Key& key : keys) {
      rawKeys.push_back(DB::serializeKey(prefix, key));
    }
    return rawKeys;
  }

  // Every key is written in place in the one buffer, sized once.
  void writeRawKeys(RawKeyList& rawKeys) const override {
    if constexpr (DB::IsDirectKeyPart<Key>::value) {
      const size_t headSize = DB::KeyWriting::headSize(prefix);
      size_t total = 0;
      for (const Key& key : keys) {
        total += headSize + DB::KeyWriting::partSize(key);
      }
      rawKeys.bytes.resize(total);
      rawKeys.ends.resize(keys.size());
      char* const begin = rawKeys.bytes.data();
      char* out = begin;
      for (size_t i = 0; i < keys.size(); ++i) {
        out = DB::KeyWriting::writePart(DB::KeyWriting::writeHead(out, prefix), keys[i]);
        rawKeys.ends[i] = static_cast<size_t>(out - begin);
      }
    } else {
      IReadBatch::writeRawKeys(rawKeys);
    }
  }

  void submitRawResult(const std::vector<std::string>& values, const std::vector<bool>& resultStates) override {
    submitRawValues(std::vector<std::string_view>(values.begin(), values.end()), resultStates);
  }

  // Throws the record readers' errors for a record that does not parse.
  void submitRawValues(const std::vector<std::string_view>& values, const std::vector<bool>& resultStates) override {
    if (values.size() != keys.size() || resultStates.size() != keys.size()) {
      throw std::invalid_argument("RecordListReadBatch: result does not answer the requested keys");
    }
    records.assign(keys.size(), Value());
    found = resultStates;
    // The values lie in the store's cache, mostly not in the processor's: asking for all their
    // lines first lets the misses of every record overlap, where the parse would meet them one
    // by one.
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t offset = 0; offset < values[i].size(); offset += 64) {
        __builtin_prefetch(values[i].data() + offset);
      }
    }
    for (size_t i = 0; i < values.size(); ++i) {
      if (found[i]) {
        DB::deserializeValue(values[i], records[i], prefix);
      }
    }
  }

  // After the read: the record of a key asked for, or null when the store holds none.
  const Value* find(const Key& key) const {
    auto position = std::lower_bound(keys.begin(), keys.end(), key, Less());
    if (position == keys.end() || Less()(key, *position)) {
      return nullptr;
    }
    const size_t index = static_cast<size_t>(position - keys.begin());
    return index < found.size() && found[index] ? &records[index] : nullptr;
  }

private:
  std::string prefix;
  // Distinct, in ascending order; records and found follow them.
  std::vector<Key> keys;
  std::vector<Value> records;
  std::vector<bool> found;
};

} // namespace Quorvane
