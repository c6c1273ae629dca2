#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace Quorvane {

// The addresses of peers dropped for a height they claimed and did not back. Each is kept
// out for a while that doubles with every repeat, up to a day; a drop during the back-off
// (another connection of the same address) does not lengthen it. Held in memory only, for
// a bounded number of addresses. The clock is passed in (milliseconds). Used on the node
// server's dispatcher thread only.
class P2pAddressBackoff {
public:
  static constexpr uint64_t FIRST_BACKOFF_MS = 10 * 60 * 1000;
  static constexpr uint64_t LONGEST_BACKOFF_MS = 24 * 60 * 60 * 1000;
  static constexpr size_t ADDRESS_LIMIT = 4096;

  // Records a drop of the address (PeerAddress order); returns the back-off it is under.
  uint64_t noteDrop(uint32_t ip, uint64_t nowMs);
  // Milliseconds of the address's back-off left; 0 when it may connect.
  uint64_t remaining(uint32_t ip, uint64_t nowMs) const;
  size_t size() const { return records.size(); }

private:
  struct Record {
    uint64_t until;
    uint64_t length;
  };

  // A repeat is judged against the last back-off for as long again as the longest one; after
  // that the address starts afresh.
  static bool forgotten(const Record& record, uint64_t nowMs) { return nowMs > record.until + LONGEST_BACKOFF_MS; }
  void makeRoom(uint64_t nowMs);

  std::unordered_map<uint32_t, Record> records;
};

} // namespace Quorvane
