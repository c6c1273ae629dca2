#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace Quorvane {

// The least free space the node keeps on the file systems that hold its chain (the data
// folder with the block files, and the database folder). Blocks are stored only while every
// one of them holds at least that much, so that the database's own writes (its log, the
// flush of its write buffers) never meet a full disk. Safe to call from any thread.
class DiskSpaceFloor {
public:
  using SpaceQuery = std::function<uint64_t(const std::string& path, std::error_code& error)>;

  // The folders must exist when shortage is asked; the query defaults to the system's.
  DiskSpaceFloor(std::vector<std::string> folders, uint64_t floorBytes);
  DiskSpaceFloor(std::vector<std::string> folders, uint64_t floorBytes, SpaceQuery query);

  // Empty while every folder holds at least the floor; otherwise the text that says which is
  // full ("Disk full: ..."). A folder whose free space the system cannot tell does not count
  // as full: a write there that fails is caught on its own.
  std::string shortage() const;

private:
  std::vector<std::string> folders;
  uint64_t floor;
  SpaceQuery query;
};

} // namespace Quorvane
