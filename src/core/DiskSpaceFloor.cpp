/*
 * Compares the free space of each folder with one floor and words the first shortfall found; the
 * query is replaceable, and the shorter constructor plugs in the system's.
 */
#include "core/DiskSpaceFloor.h"

#include <utility>

#include "system/DiskSpace.h"

namespace Quorvane {

DiskSpaceFloor::DiskSpaceFloor(std::vector<std::string> folders, uint64_t floorBytes)
    : DiskSpaceFloor(std::move(folders), floorBytes, System::availableDiskSpace) {
}

DiskSpaceFloor::DiskSpaceFloor(std::vector<std::string> folders, uint64_t floorBytes, SpaceQuery query)
    : folders(std::move(folders)), floor(floorBytes), query(std::move(query)) {
}

std::string DiskSpaceFloor::shortage() const {
  for (const std::string& folder : folders) {
    std::error_code error;
    const uint64_t available = query(folder, error);
    // Exactly the floor is still enough: with a floor of 100, 100 bytes free pass and 99 are
    // reported.
    if (!error && available < floor) {
      return "Disk full: " + folder + " has " + std::to_string(available) + " bytes free, less than the " +
             std::to_string(floor) + " bytes the node keeps free";
    }
  }

  return std::string();
}

} // namespace Quorvane
