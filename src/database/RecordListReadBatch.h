#pragma once

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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
  RecordListReadBatch(const std::string& prefix, const std::vector<Key>& asked)
      : prefix(prefix), slotOfAsked(asked.size()) {
    std::vector<std::pair<Key, size_t>> ordered;
    ordered.reserve(asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
      ordered.emplace_back(asked[i], i);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const std::pair<Key, size_t>& left, const std::pair<Key, size_t>& right) {
                return Less()(left.first, right.first);
              });
    keys.reserve(ordered.size());
    for (const std::pair<Key, size_t>& entry : ordered) {
      if (keys.empty() || Less()(keys.back(), entry.first)) {
        keys.push_back(entry.first);
      }
      slotOfAsked[entry.second] = keys.size() - 1;
    }
  }

  std::vector<std::string> getRawKeys() const override {
    std::vector<std::string> rawKeys;
    rawKeys.reserve(keys.size());
    for (const Key& key : keys) {
      rawKeys.push_back(DB::serializeKey(prefix, key));
    }
    return rawKeys;
  }

  void writeRawKeys(RawKeyList& rawKeys) const override {
    rawKeys.bytes.clear();
    rawKeys.ends.clear();
    appendRawKeys(rawKeys);
  }

  // Appends the keys to those already listed, each written in place, the buffer grown once.
  void appendRawKeys(RawKeyList& rawKeys) const {
    const size_t start = rawKeys.bytes.size();
    rawKeys.ends.reserve(rawKeys.ends.size() + keys.size());
    if constexpr (DB::IsDirectKeyPart<Key>::value) {
      const size_t headSize = DB::KeyWriting::headSize(prefix);
      size_t total = 0;
      for (const Key& key : keys) {
        total += headSize + DB::KeyWriting::partSize(key);
      }
      rawKeys.bytes.resize(start + total);
      char* const begin = rawKeys.bytes.data();
      char* out = begin + start;
      for (const Key& key : keys) {
        out = DB::KeyWriting::writePart(DB::KeyWriting::writeHead(out, prefix), key);
        rawKeys.ends.push_back(static_cast<size_t>(out - begin));
      }
    } else {
      for (const Key& key : keys) {
        rawKeys.bytes += DB::serializeKey(prefix, key);
        rawKeys.ends.push_back(rawKeys.bytes.size());
      }
    }
  }

  size_t keyCount() const { return keys.size(); }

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
    return recordAt(static_cast<size_t>(position - keys.begin()));
  }

  // The same for the key at that position of the list given to the constructor, without a
  // search.
  const Value* findAsked(size_t askedPosition) const { return recordAt(slotOfAsked.at(askedPosition)); }

private:
  const Value* recordAt(size_t slot) const { return slot < found.size() && found[slot] ? &records[slot] : nullptr; }

  std::string prefix;
  // Distinct, in ascending order; records and found follow them.
  std::vector<Key> keys;
  // For each key as asked, its place in keys.
  std::vector<size_t> slotOfAsked;
  std::vector<Value> records;
  std::vector<bool> found;
};

// Two record lists asked in one read, the first's keys before the second's: lists of two
// prefixes of which the first sorts before the second keep the store's order. The lists
// outlive the batch and are read through their own finds. One thread.
template <typename First, typename Second> class RecordListPairReadBatch : public IReadBatch {
public:
  RecordListPairReadBatch(First& first, Second& second) : first(first), second(second) {}

  std::vector<std::string> getRawKeys() const override {
    std::vector<std::string> rawKeys = first.getRawKeys();
    std::vector<std::string> secondKeys = second.getRawKeys();
    rawKeys.insert(rawKeys.end(), std::make_move_iterator(secondKeys.begin()),
                   std::make_move_iterator(secondKeys.end()));
    return rawKeys;
  }

  void writeRawKeys(RawKeyList& rawKeys) const override {
    first.writeRawKeys(rawKeys);
    second.appendRawKeys(rawKeys);
  }

  void submitRawResult(const std::vector<std::string>& values, const std::vector<bool>& resultStates) override {
    submitRawValues(std::vector<std::string_view>(values.begin(), values.end()), resultStates);
  }

  // Throws as the lists do; the second list is not filled when the first throws.
  void submitRawValues(const std::vector<std::string_view>& values, const std::vector<bool>& resultStates) override {
    const size_t split = first.keyCount();
    if (values.size() != split + second.keyCount() || resultStates.size() != values.size()) {
      throw std::invalid_argument("RecordListPairReadBatch: result does not answer the requested keys");
    }
    first.submitRawValues(std::vector<std::string_view>(values.begin(), values.begin() + split),
                          std::vector<bool>(resultStates.begin(), resultStates.begin() + split));
    second.submitRawValues(std::vector<std::string_view>(values.begin() + split, values.end()),
                           std::vector<bool>(resultStates.begin() + split, resultStates.end()));
  }

private:
  First& first;
  Second& second;
};

} // namespace Quorvane
