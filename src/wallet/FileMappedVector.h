#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "common/ScopeGuard.h"
#include "system/FileLock.h"
#include "system/MemoryMappedFile.h"

namespace Quorvane {

enum class FileMappedVectorOpenMode { OPEN = 0, CREATE = 1, OPEN_OR_CREATE = 2 };

namespace FileMappedVectorDetail {

// True for the file names of a rewrite's temporary files beside `base`: base + ".tmp." +
// four hexadecimal digits + "-" + four more, and whatever a rewrite of such a file added.
bool isTemporaryName(const std::string& name, const std::string& base);

// Takes the lock of `path` (path + ".lock") for `lock`, unless it already holds it.
// Throws the text the wallet front ends compare when another opener holds it.
void lockPath(System::FileLock& lock, const std::string& path);

// A fresh unique path for a rewrite's temporary file: path + ".tmp.%%%%-%%%%", each "%" a
// random lowercase hexadecimal digit.
std::string temporaryPath(const std::string& path);

// Under the lock: finishes or undoes an interrupted rewrite (the ".bak" rule) and removes
// the temporary files such a rewrite left, which are full copies of the file.
void recover(const std::string& path);

}

// A vector of fixed-size plain elements kept in a memory-mapped file, between a fixed-size
// prefix and a variable-size suffix that belong to the owner:
//   prefix (P bytes) | capacity (uint64 LE) | size (uint64 LE) | capacity slots | suffix.
// Elements are read and written in place. Every change of the file's shape (growth, another
// suffix size, erasing) builds the whole new file at a temporary path, flushes it and swaps
// it in by renames, keeping the old file as ".bak" until the new one is in place, so a crash
// leaves the old or the new file. While the vector is open (and after a failed open, until
// close) it holds an exclusive lock on path + ".lock", taken before any recovery, so no
// second process opens, recovers or rewrites the same file.
// One owner and one thread; the element type is copied byte by byte.
template <typename T> class FileMappedVector {
  static_assert(std::is_trivially_copyable<T>::value, "elements are copied byte by byte");
  static_assert(alignof(T) == 1, "elements are referenced in place at any offset");

public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  static constexpr uint64_t ELEMENT_SIZE = sizeof(T);
  static constexpr uint64_t INITIAL_CAPACITY = 10;
  static constexpr uint64_t HEADER_SIZE = 16;

  FileMappedVector() : prefixBytes(0), suffixBytes(0), autoFlush(true) {}
  FileMappedVector(const FileMappedVector&) = delete;
  FileMappedVector& operator=(const FileMappedVector&) = delete;

  // Opens or creates the file after the ".bak" recovery. A new file has capacity 10 and no
  // suffix.
  void openOrCreate(const std::string& path, FileMappedVectorOpenMode mode, uint64_t prefixSize) {
    if (mode != FileMappedVectorOpenMode::OPEN && mode != FileMappedVectorOpenMode::CREATE &&
        mode != FileMappedVectorOpenMode::OPEN_OR_CREATE) {
      throw std::runtime_error("FileMappedVector: Unsupported open mode: " + std::to_string(static_cast<int>(mode)));
    }

    lockAndRecover(path);
    bool present = std::filesystem::exists(path);
    if (mode == FileMappedVectorOpenMode::OPEN || (mode == FileMappedVectorOpenMode::OPEN_OR_CREATE && present)) {
      open(path, prefixSize);
    } else {
      create(path, INITIAL_CAPACITY, prefixSize, 0);
    }
  }

  // Takes the lock and runs the recovery without mapping the file, for an owner that must
  // look at the file (its version) before it knows how to open it. The lock is held until
  // close.
  void lockAndRecover(const std::string& path) {
    closeMapping();
    if (lock.isLocked() && lock.path() != path + ".lock") {
      lock.unlock();
    }

    FileMappedVectorDetail::lockPath(lock, path);
    FileMappedVectorDetail::recover(path);
  }

  // Maps an existing file and checks its header. A refused file is unmapped again; the lock
  // stays until close.
  void open(const std::string& path, uint64_t prefixSize) {
    FileMappedVectorDetail::lockPath(lock, path);
    closeMapping();
    file.open(path);
    Common::ScopeGuard unmapOnFailure([this] { closeMapping(); });
    filePath = path;
    prefixBytes = prefixSize;
    if (prefixSize > std::numeric_limits<uint64_t>::max() - HEADER_SIZE || file.size() < prefixSize + HEADER_SIZE) {
      throw std::runtime_error("FileMappedVector::open() file is too small");
    }

    if (capacity() < size()) {
      throw std::runtime_error("FileMappedVector::open() vector size is greater than capacity");
    }

    if (capacity() > (file.size() - prefixSize - HEADER_SIZE) / ELEMENT_SIZE) {
      throw std::runtime_error("FileMappedVector::open() invalid file size");
    }

    suffixBytes = file.size() - (prefixSize + HEADER_SIZE + capacity() * ELEMENT_SIZE);
    unmapOnFailure.cancel();
  }

  // Creates and maps a new file (an existing one makes it fail): size 0, every slot and the
  // suffix zero.
  void create(const std::string& path, uint64_t initialCapacity, uint64_t prefixSize, uint64_t suffixSize) {
    FileMappedVectorDetail::lockPath(lock, path);
    createFile(path, initialCapacity, prefixSize, suffixSize);
  }

  // Creates and maps a new file at `path` under the lock this vector already holds, for a
  // file that is built aside and then moved to the locked path with moveTo. Such a path is
  // one that the recovery of the locked path removes (a temporary name of it), so a crash
  // before the move leaves nothing behind.
  void createAside(const std::string& path, uint64_t initialCapacity, uint64_t prefixSize, uint64_t suffixSize) {
    if (!lock.isLocked()) {
      throw std::logic_error("FileMappedVector::createAside: no lock is held");
    }
    createFile(path, initialCapacity, prefixSize, suffixSize);
  }

  // Moves the mapped file to `newPath`, replacing a file there, and syncs the directory.
  // Once the file has moved, the vector's own path is the new one too (also when only the
  // directory sync failed, which `ec` then reports), so later rewrites work on it.
  void moveTo(const std::string& newPath, std::error_code& ec) {
    file.rename(newPath, ec);
    if (file.path() == newPath) {
      filePath = newPath;
    }
  }

  // Unmaps, closes and releases the lock.
  void close() {
    std::error_code ec;
    file.close(ec);
    if (ec) {
      throw std::system_error(ec, "FileMappedVector::close");
    }

    prefixBytes = 0;
    suffixBytes = 0;
    filePath.clear();
    lock.unlock();
  }

  bool isOpened() const { return file.data() != nullptr; }

  bool empty() const { return size() == 0; }
  uint64_t size() const { return readField(prefixBytes + 8); }
  uint64_t capacity() const { return readField(prefixBytes); }

  T& operator[](uint64_t index) { return elements()[index]; }
  const T& operator[](uint64_t index) const { return elements()[index]; }
  T& at(uint64_t index) {
    checkIndex(index);
    return elements()[index];
  }
  const T& at(uint64_t index) const {
    checkIndex(index);
    return elements()[index];
  }
  iterator begin() { return elements(); }
  iterator end() { return elements() + size(); }
  const_iterator begin() const { return elements(); }
  const_iterator end() const { return elements() + size(); }

  uint8_t* prefix() { return file.data(); }
  const uint8_t* prefix() const { return file.data(); }
  uint64_t prefixSize() const { return prefixBytes; }
  uint8_t* suffix() { return file.data() + prefixBytes + HEADER_SIZE + capacity() * ELEMENT_SIZE; }
  const uint8_t* suffix() const { return file.data() + prefixBytes + HEADER_SIZE + capacity() * ELEMENT_SIZE; }
  uint64_t suffixSize() const { return suffixBytes; }
  const std::string& path() const { return filePath; }

  void push_back(const T& element) {
    if (size() == capacity()) {
      reserve(capacity() + capacity() / 2 + 1);
    }

    uint64_t index = size();
    std::memcpy(&elements()[index], &element, sizeof(T));
    flushIfAuto(&elements()[index], ELEMENT_SIZE);
    writeField(prefixBytes + 8, index + 1);
    flushIfAuto(file.data() + prefixBytes + 8, 8);
  }

  // The size shrinks first and reaches the disk before the slot is wiped, so a crash
  // between the two never leaves a wiped element inside the vector.
  void pop_back() {
    if (empty()) {
      throw std::out_of_range("FileMappedVector::pop_back() on an empty vector");
    }

    uint64_t index = size() - 1;
    writeField(prefixBytes + 8, index);
    flushIfAuto(file.data() + prefixBytes + 8, 8);
    std::memset(static_cast<void*>(&elements()[index]), 0, sizeof(T));
    flushIfAuto(&elements()[index], ELEMENT_SIZE);
  }

  // Grows the capacity to exactly n by one rewrite; nothing happens when it is n or more.
  void reserve(uint64_t n) {
    if (n <= capacity()) {
      return;
    }

    uint64_t count = size();
    atomicUpdate(n, prefixBytes, suffixBytes, [this, count](FileMappedVector& fresh) { copyInto(fresh, 0, 0, count); });
  }

  // Removes the elements [first, last); the capacity stays.
  void erase(uint64_t first, uint64_t last) {
    if (first > last || last > size()) {
      throw std::out_of_range("FileMappedVector::erase() range outside the vector");
    }

    atomicUpdate(capacity(), prefixBytes, suffixBytes,
                 [this, first, last](FileMappedVector& fresh) { copyInto(fresh, first, last, size()); });
  }

  // Keeps the first min(old, new) suffix bytes; the owner writes the rest.
  void resizeSuffix(uint64_t newSize) {
    if (newSize == suffixBytes) {
      return;
    }

    uint64_t count = size();
    atomicUpdate(capacity(), prefixBytes, newSize,
                 [this, count](FileMappedVector& fresh) { copyInto(fresh, 0, 0, count); });
  }

  void atomicUpdate(const std::function<void(FileMappedVector&)>& fill) {
    atomicUpdate(capacity(), prefixBytes, suffixBytes, fill);
  }

  // Builds the whole new file at a temporary path with the given shape, lets `fill` write it
  // (it gets the new, empty vector, with automatic flushing off), flushes it, and swaps it in:
  // the file becomes path + ".bak", the temporary file becomes the path, the ".bak" goes.
  // Each rename syncs its directory. A failure before the swap leaves this vector and its
  // file as they were and removes the temporary file.
  void atomicUpdate(uint64_t newCapacity, uint64_t newPrefixSize, uint64_t newSuffixSize,
                    const std::function<void(FileMappedVector&)>& fill) {
    if (file.path() != filePath) {
      throw std::runtime_error("Vector is mapped to a .bak file due to earlier errors");
    }

    std::string backupPath = filePath + ".bak";
    std::string temporaryPath = FileMappedVectorDetail::temporaryPath(filePath);
    if (std::filesystem::exists(backupPath)) {
      std::filesystem::remove(backupPath);
    }

    Common::ScopeGuard removeTemporary([&temporaryPath] {
      std::error_code ignored;
      std::filesystem::remove(temporaryPath, ignored);
    });

    FileMappedVector fresh;
    fresh.createFile(temporaryPath, newCapacity, newPrefixSize, newSuffixSize);
    fresh.autoFlush = false;
    fill(fresh);
    fresh.flush();

    try {
      file.rename(backupPath);
    } catch (...) {
      // The move itself may have happened with only the directory sync failing.
      if (file.path() != filePath) {
        std::error_code ignored;
        file.rename(filePath, ignored);
      }
      throw;
    }

    std::error_code ec;
    fresh.file.rename(filePath, ec);
    if (ec) {
      std::error_code ignored;
      file.rename(filePath, ignored);
      throw std::system_error(ec, "Failed to swap temporary and vector files");
    }

    // The temporary object now maps the new file under the path, which is what this object
    // must hold; it takes the old mapping, now at the ".bak", to be closed.
    file.swap(fresh.file);
    std::swap(prefixBytes, fresh.prefixBytes);
    std::swap(suffixBytes, fresh.suffixBytes);
    removeTemporary.cancel();
    std::error_code ignored;
    fresh.file.close(ignored);
    std::filesystem::remove(backupPath, ignored);
  }

  void flush() { file.flush(file.data(), file.size()); }
  // Flushes one range of the mapping (a field of the owner's prefix, say) at once,
  // whatever the automatic flushing flag says.
  void flushRange(const void* data, uint64_t length) {
    file.flush(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), length);
  }
  void setAutoFlush(bool enabled) { autoFlush = enabled; }
  bool getAutoFlush() const { return autoFlush; }

  // Exchanges path, mapping, sizes and the lock; the automatic flushing flags stay.
  void swap(FileMappedVector& other) {
    filePath.swap(other.filePath);
    file.swap(other.file);
    std::swap(prefixBytes, other.prefixBytes);
    std::swap(suffixBytes, other.suffixBytes);
    lock.swap(other.lock);
  }

private:
  // Declared first so that it is released last, after the mapping is flushed and closed.
  System::FileLock lock;
  std::string filePath;
  System::MemoryMappedFile file;
  uint64_t prefixBytes;
  uint64_t suffixBytes;
  bool autoFlush;

  T* elements() { return reinterpret_cast<T*>(file.data() + prefixBytes + HEADER_SIZE); }
  const T* elements() const { return reinterpret_cast<const T*>(file.data() + prefixBytes + HEADER_SIZE); }

  uint64_t readField(uint64_t offset) const {
    const uint8_t* bytes = file.data() + offset;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
      value = (value << 8) | bytes[i];
    }
    return value;
  }

  void writeField(uint64_t offset, uint64_t value) {
    uint8_t* bytes = file.data() + offset;
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }

  void checkIndex(uint64_t index) const {
    if (index >= size()) {
      throw std::out_of_range("FileMappedVector: index out of range");
    }
  }

  void flushIfAuto(void* data, uint64_t length) {
    if (autoFlush) {
      file.flush(static_cast<uint8_t*>(data), length);
    }
  }

  // Without the lock: the temporary file of a rewrite is covered by the vector's own lock.
  void createFile(const std::string& path, uint64_t initialCapacity, uint64_t prefixSize, uint64_t suffixSize) {
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    if (prefixSize > limit - HEADER_SIZE || initialCapacity > (limit - prefixSize - HEADER_SIZE) / ELEMENT_SIZE ||
        suffixSize > limit - prefixSize - HEADER_SIZE - initialCapacity * ELEMENT_SIZE) {
      throw std::length_error("FileMappedVector: file size out of range");
    }

    closeMapping();
    file.create(path, prefixSize + HEADER_SIZE + initialCapacity * ELEMENT_SIZE + suffixSize, false);
    filePath = path;
    prefixBytes = prefixSize;
    suffixBytes = suffixSize;
    writeField(prefixBytes + 8, 0);
    writeField(prefixBytes, initialCapacity);
    file.flush(file.data() + prefixBytes, HEADER_SIZE);
  }

  // The copy that reserve, erase and resizeSuffix fill a rewrite with: the common part of
  // the prefixes, the elements outside [first, last), the common part of the suffixes.
  void copyInto(FileMappedVector& fresh, uint64_t first, uint64_t last, uint64_t count) const {
    if (prefixBytes != 0 && fresh.prefixBytes != 0) {
      std::memcpy(fresh.prefix(), prefix(), std::min(prefixBytes, fresh.prefixBytes));
    }

    uint64_t kept = count - (last - first);
    if (first != 0) {
      std::memcpy(static_cast<void*>(fresh.elements()), elements(), first * ELEMENT_SIZE);
    }
    if (count != last) {
      std::memcpy(static_cast<void*>(fresh.elements() + first), elements() + last, (count - last) * ELEMENT_SIZE);
    }
    fresh.writeField(fresh.prefixBytes + 8, kept);
    if (suffixBytes != 0 && fresh.suffixBytes != 0) {
      std::memcpy(fresh.suffix(), suffix(), std::min(suffixBytes, fresh.suffixBytes));
    }
  }

  // Drops the mapping (if any) without touching the lock.
  void closeMapping() {
    if (file.data() != nullptr) {
      std::error_code ignored;
      file.close(ignored);
      System::MemoryMappedFile closed;
      file.swap(closed);
    }
    prefixBytes = 0;
    suffixBytes = 0;
    filePath.clear();
  }
};

}
