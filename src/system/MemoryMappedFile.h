#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace System {

// A whole file mapped into memory for reading and writing (the wallet's file-backed vectors).
// Every operation comes twice: one form reports failure through a std::error_code (the
// system's error number in the system category, zero on success) and never throws; the other
// throws std::system_error whose text begins with "MemoryMappedFile::" and the operation.
// Files are created readable and writable by their owner only, since they hold wallet data.
// One object is used by one thread at a time.
class MemoryMappedFile {
public:
  MemoryMappedFile();
  MemoryMappedFile(const MemoryMappedFile&) = delete;
  MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;
  // Flushes and closes an open file; failures cannot be reported here and are ignored, but
  // the mapping and the descriptor are always released.
  ~MemoryMappedFile();

  // Creates the file with exactly `size` bytes (all zero) and maps it. With `overwrite` an
  // existing file is truncated, otherwise it is an error (EEXIST). An open object is closed
  // first. Size 0 cannot be mapped and is refused with EINVAL before the file is touched.
  // The disk blocks are reserved here, so a full disk or a file size limit fails the create
  // (ENOSPC, EFBIG) instead of a later write through the mapping; a file that a refused
  // create made is removed again.
  void create(const std::string& path, std::uint64_t size, bool overwrite, std::error_code& ec);
  void create(const std::string& path, std::uint64_t size, bool overwrite);

  // Maps an existing file of non-zero length as it is.
  void open(const std::string& path, std::error_code& ec);
  void open(const std::string& path);

  // Writes the range [data, data + size) of the view back to the file, then flushes the file
  // to the disk. The range must lie within the view (EINVAL otherwise).
  void flush(std::uint8_t* data, std::uint64_t size, std::error_code& ec);
  void flush(std::uint8_t* data, std::uint64_t size);

  // Moves the file, replacing one already at the new path, while it stays mapped, and syncs
  // the directories involved so that the move survives a crash. When only that sync fails,
  // the file has moved (path() is the new path) and the code reports the sync's error.
  void rename(const std::string& newPath, std::error_code& ec);
  void rename(const std::string& newPath);

  // Flushes the whole view, unmaps it and closes the file. When the flush fails nothing is
  // released, so that a later close can retry. The path and the size keep their values.
  void close(std::error_code& ec);

  void swap(MemoryMappedFile& other);

  // Test hook: asked before every msync, fsync and rename of every mapped file of the
  // process; a non-zero answer is the errno with which that call then fails. Null (the
  // default) injects nothing. Set it only while no other thread uses mapped files.
  enum class Step { MSYNC, FSYNC, RENAME };
  using FaultInjector = int (*)(Step step, const std::string& path);
  static void setFaultInjector(FaultInjector injector);

  const std::string& path() const { return filePath; }
  std::uint64_t size() const { return fileSize; }
  std::uint8_t* data() { return view; }
  const std::uint8_t* data() const { return view; }

private:
  int descriptor;
  std::string filePath;
  std::uint64_t fileSize;
  std::uint8_t* view;

  enum class Creation { Create, CreateOrTruncate, OpenExisting };

  void openAndMap(const std::string& path, Creation creation, std::uint64_t size, std::error_code& ec);
  // Releases the view and the descriptor, ignoring failures.
  void release();
};

}
