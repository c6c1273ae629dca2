#pragma once

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "chain/BinaryConversions.h"
#include "core/StorageWriteError.h"

namespace Quorvane {

// A vector of records kept in two files, with the most recently used items cached in memory.
// The items file holds the records' binary forms back to back; the index file an 8-byte
// little-endian count and one 4-byte little-endian size per item. Neither file is ever
// shortened: bytes past the counted items are left over from removals and overwritten by
// later pushes. A push hands the item bytes, its size entry and the count to the system in
// that order, so a process killed at any point leaves a count that covers only whole items.
// Not thread-safe.
template <typename T> class SwappedVector {
public:
  SwappedVector() = default;
  SwappedVector(const SwappedVector&) = delete;
  SwappedVector& operator=(const SwappedVector&) = delete;

  // Opens both files, or makes a new empty store when the index is missing (an items file
  // missing beside its index is made empty). False when the index count cannot be read or a
  // file cannot be made. A count above the sizes the index holds is lowered to them
  // (unlistedOnOpen tells by how much), and index entries whose bytes the items file lacks
  // (the system lost them) are dropped (droppedOnOpen tells how many); the lowered count is
  // written back.
  bool open(const std::string& itemsPath, const std::string& indexesPath, uint64_t poolSize);

  uint64_t size() const { return offsets.size(); }
  uint64_t droppedOnOpen() const { return dropped; }
  uint64_t unlistedOnOpen() const { return unlisted; }

  // Throws std::runtime_error "SwappedVector::operator[]" for an index beyond the count or a
  // failed items stream; a stored item that does not parse throws the parser's error.
  const T& operator[](uint64_t index);
  // A write the system refuses throws StorageWriteError "SwappedVector::push_back: cannot
  // write " with the file's path and the system's reason; so does every later write, as a
  // failed stream stays failed.
  void push_back(const T& item);
  // Throws std::runtime_error "SwappedVector::pop_back" on an empty store.
  void pop_back();
  void clear();

private:
  struct CacheEntry;
  using Cache = std::map<uint64_t, CacheEntry>;
  using Recency = std::list<typename Cache::iterator>;
  struct CacheEntry {
    T item;
    typename Recency::iterator recencyPosition;
  };

  T& prepare(uint64_t index, T&& item);
  void writeCount(uint64_t count, const char* failure);
  // The refusal of a write to the file, with the reason the system gave in `error`.
  static StorageWriteError writeFailure(const char* operation, const std::string& path, int error);
  // The refusal of a write to a stream that had failed before it: the system's reason went
  // with that earlier failure.
  static StorageWriteError failedStream(const char* operation, const std::string& path, const std::fstream& file);
  void forget(uint64_t index);

  std::fstream itemsFile;
  std::fstream indexesFile;
  std::string itemsFilePath;
  std::string indexesFilePath;
  uint64_t poolSize = 0;
  std::vector<uint64_t> offsets;
  uint64_t itemsFileSize = 0;
  Cache cache;
  Recency recency;
  uint64_t dropped = 0;
  uint64_t unlisted = 0;
};

namespace SwappedVectorDetail {

inline void writeLittleEndian(std::ostream& out, uint64_t value, size_t bytes) {
  char buffer[8];
  for (size_t i = 0; i < bytes; ++i) {
    buffer[i] = static_cast<char>(value >> (8 * i));
  }
  out.write(buffer, static_cast<std::streamsize>(bytes));
}

inline bool readLittleEndian(std::istream& in, uint64_t& value, size_t bytes) {
  unsigned char buffer[8];
  if (!in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(bytes))) {
    return false;
  }
  value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    value |= uint64_t{buffer[i]} << (8 * i);
  }
  return true;
}

inline uint64_t streamLength(std::fstream& file) {
  file.seekg(0, std::ios::end);
  std::streamoff length = file.tellg();
  return length < 0 ? 0 : static_cast<uint64_t>(length);
}

} // namespace SwappedVectorDetail

template <typename T>
bool SwappedVector<T>::open(const std::string& itemsPath, const std::string& indexesPath, uint64_t newPoolSize) {
  using namespace SwappedVectorDetail;
  if (newPoolSize == 0) {
    return false;
  }
  itemsFilePath = itemsPath;
  indexesFilePath = indexesPath;

  itemsFile.open(itemsPath, std::ios::in | std::ios::out | std::ios::binary);
  indexesFile.open(indexesPath, std::ios::in | std::ios::out | std::ios::binary);
  offsets.clear();
  itemsFileSize = 0;
  dropped = 0;
  unlisted = 0;

  if (!itemsFile && indexesFile) {
    // The items are gone but their index is not: an empty items file drops every entry
    // below, which leaves an empty store rather than one that cannot be opened.
    itemsFile.clear();
    { std::ofstream create(itemsPath, std::ios::out | std::ios::binary | std::ios::app); }
    itemsFile.open(itemsPath, std::ios::in | std::ios::out | std::ios::binary);
  }

  if (itemsFile && indexesFile) {
    uint64_t indexLength = streamLength(indexesFile);
    indexesFile.seekg(0);
    uint64_t count = 0;
    if (!readLittleEndian(indexesFile, count, 8)) {
      return false;
    }
    // A count claiming more sizes than the file holds covers only those it holds; nothing is
    // allocated for the rest.
    const uint64_t listed = (indexLength - 8) / 4;
    if (count > listed) {
      unlisted = count - listed;
      count = listed;
    }
    offsets.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t itemSize = 0;
      if (!readLittleEndian(indexesFile, itemSize, 4)) {
        return false;
      }
      offsets.push_back(itemsFileSize);
      itemsFileSize += itemSize;
    }

    uint64_t itemsLength = streamLength(itemsFile);
    while (!offsets.empty() && itemsFileSize > itemsLength) {
      itemsFileSize = offsets.back();
      offsets.pop_back();
      ++dropped;
    }
    itemsFile.clear();
    indexesFile.clear();
    if (dropped != 0 || unlisted != 0) {
      try {
        writeCount(offsets.size(), "SwappedVector::open");
      } catch (const std::runtime_error&) {
        return false;
      }
    }
  } else {
    { std::ofstream create(itemsPath, std::ios::out | std::ios::binary | std::ios::app); }
    itemsFile.close();
    itemsFile.clear();
    itemsFile.open(itemsPath, std::ios::in | std::ios::out | std::ios::binary);

    if (indexesFile.is_open()) {
      return false;
    }
    {
      std::ofstream create(indexesPath, std::ios::out | std::ios::binary | std::ios::trunc);
      writeLittleEndian(create, 0, 8);
      if (!create) {
        return false;
      }
    }
    indexesFile.clear();
    indexesFile.open(indexesPath, std::ios::in | std::ios::out | std::ios::binary);
    if (!itemsFile || !indexesFile) {
      return false;
    }
  }

  poolSize = newPoolSize;
  cache.clear();
  recency.clear();
  return true;
}

template <typename T> const T& SwappedVector<T>::operator[](uint64_t index) {
  auto cached = cache.find(index);
  if (cached != cache.end()) {
    recency.splice(recency.end(), recency, cached->second.recencyPosition);
    return cached->second.item;
  }

  if (index >= offsets.size() || !itemsFile) {
    throw std::runtime_error("SwappedVector::operator[]");
  }
  uint64_t end = index + 1 < offsets.size() ? offsets[index + 1] : itemsFileSize;
  BinaryArray bytes(static_cast<size_t>(end - offsets[index]));
  itemsFile.seekg(static_cast<std::streamoff>(offsets[index]));
  if (!itemsFile.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("SwappedVector::operator[]");
  }
  return prepare(index, parseBinaryArray<T>(bytes));
}

template <typename T> void SwappedVector<T>::push_back(const T& item) {
  using namespace SwappedVectorDetail;
  if (!itemsFile) {
    throw failedStream("SwappedVector::push_back", itemsFilePath, itemsFile);
  }
  BinaryArray bytes = makeBinaryArray(item);
  if (bytes.size() > UINT32_MAX) {
    throw std::runtime_error("SwappedVector::push_back");
  }

  // Item bytes, size entry, count: each handed to the system before the next is written.
  errno = 0;
  itemsFile.seekp(static_cast<std::streamoff>(itemsFileSize));
  itemsFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  itemsFile.flush();
  if (!itemsFile) {
    throw writeFailure("SwappedVector::push_back", itemsFilePath, errno);
  }
  if (!indexesFile) {
    throw failedStream("SwappedVector::push_back", indexesFilePath, indexesFile);
  }
  uint64_t count = offsets.size();
  errno = 0;
  indexesFile.seekp(static_cast<std::streamoff>(8 + 4 * count));
  writeLittleEndian(indexesFile, bytes.size(), 4);
  indexesFile.flush();
  if (!indexesFile) {
    throw writeFailure("SwappedVector::push_back", indexesFilePath, errno);
  }
  writeCount(count + 1, "SwappedVector::push_back");

  offsets.push_back(itemsFileSize);
  itemsFileSize += bytes.size();
  prepare(count, T(item));
}

template <typename T> void SwappedVector<T>::pop_back() {
  if (offsets.empty()) {
    throw std::runtime_error("SwappedVector::pop_back");
  }
  if (!indexesFile) {
    throw failedStream("SwappedVector::pop_back", indexesFilePath, indexesFile);
  }
  writeCount(offsets.size() - 1, "SwappedVector::pop_back");
  itemsFileSize = offsets.back();
  offsets.pop_back();
  forget(offsets.size());
}

template <typename T> void SwappedVector<T>::clear() {
  if (!indexesFile) {
    throw failedStream("SwappedVector::clear", indexesFilePath, indexesFile);
  }
  writeCount(0, "SwappedVector::clear");
  offsets.clear();
  itemsFileSize = 0;
  cache.clear();
  recency.clear();
}

template <typename T> void SwappedVector<T>::writeCount(uint64_t count, const char* failure) {
  errno = 0;
  indexesFile.seekp(0);
  SwappedVectorDetail::writeLittleEndian(indexesFile, count, 8);
  indexesFile.flush();
  if (!indexesFile) {
    throw writeFailure(failure, indexesFilePath, errno);
  }
}

template <typename T>
StorageWriteError SwappedVector<T>::writeFailure(const char* operation, const std::string& path, int error) {
  std::string reason = error != 0 ? std::system_category().message(error) : "the system gave no reason";
  return StorageWriteError(std::string(operation) + ": cannot write " + path + ": " + reason);
}

template <typename T> StorageWriteError SwappedVector<T>::failedStream(const char* operation, const std::string& path,
                                                                       const std::fstream& file) {
  const char* reason = file.is_open() ? "an earlier read or write of it failed" : "the file is not open";
  return StorageWriteError(std::string(operation) + ": cannot write " + path + ": " + reason);
}

template <typename T> void SwappedVector<T>::forget(uint64_t index) {
  auto cached = cache.find(index);
  if (cached != cache.end()) {
    recency.erase(cached->second.recencyPosition);
    cache.erase(cached);
  }
}

template <typename T> T& SwappedVector<T>::prepare(uint64_t index, T&& item) {
  forget(index);
  if (cache.size() >= poolSize) {
    cache.erase(recency.front());
    recency.pop_front();
  }
  auto inserted = cache.emplace(index, CacheEntry{std::move(item), {}}).first;
  inserted->second.recencyPosition = recency.insert(recency.end(), inserted);
  return inserted->second.item;
}

} // namespace Quorvane
