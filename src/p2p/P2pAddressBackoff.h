#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvane {

// A wait that doubles with every repeat, up to the longest. A repeat is judged against the
// last wait for as long again as the longest one; after that the next wait starts afresh.
// Milliseconds of the caller's clock.
struct BackoffRecord {
  uint64_t until = 0;
  // 0 while no wait has started.
  uint64_t length = 0;

  uint64_t left(uint64_t nowMs) const { return nowMs < until ? until - nowMs : 0; }
  bool forgotten(uint64_t nowMs, uint64_t longest) const { return nowMs > until + longest; }
  // Starts the next wait, unless one runs; returns what is left of the wait that runs then.
  uint64_t step(uint64_t nowMs, uint64_t first, uint64_t longest);
};

// The addresses of peers dropped for a height they claimed and did not back. Each is kept
// out for a while that doubles with every repeat, up to a day; a drop during the back-off
// (another connection of the same address) does not lengthen it. A network group whose
// addresses keep making claims they do not back is kept out as a whole, so that fresh
// addresses of one group gain nothing. Held in memory only, for a bounded number of
// addresses and groups. The clock is passed in (milliseconds). Used on the node server's
// dispatcher thread only.
class P2pAddressBackoff {
public:
  static constexpr uint64_t FIRST_BACKOFF_MS = 10 * 60 * 1000;
  static constexpr uint64_t LONGEST_BACKOFF_MS = 24 * 60 * 60 * 1000;
  static constexpr size_t ADDRESS_LIMIT = 4096;
  // Distinct addresses of one network group whose unbacked claims, each remembered this
  // long, keep the whole group out; and the groups remembered at most.
  static constexpr size_t GROUP_STRIKES = 3;
  static constexpr uint64_t GROUP_STRIKE_MEMORY_MS = 60 * 60 * 1000;
  static constexpr size_t GROUP_LIMIT = 1024;

  // Records a drop of the address (PeerAddress order); returns the back-off it is under.
  uint64_t noteDrop(uint32_t ip, uint64_t nowMs);
  // Milliseconds of the back-off of the address or of its network group left; 0 when it may
  // connect.
  uint64_t remaining(uint32_t ip, uint64_t nowMs) const;
  // Records a claim the address made and did not back. When GROUP_STRIKES distinct addresses
  // of its network group have made one, the group is kept out for a while that doubles with
  // every repeat as an address's does; returns the length of a back-off that starts now, else
  // 0. Claims during the group's back-off change nothing.
  uint64_t noteUnbackedClaim(uint32_t ip, uint64_t nowMs);
  uint64_t groupRemaining(uint32_t ip, uint64_t nowMs) const;
  size_t size() const { return records.size(); }

private:
  static bool forgotten(const BackoffRecord& record, uint64_t nowMs) {
    return record.forgotten(nowMs, LONGEST_BACKOFF_MS);
  }
  void makeRoom(uint64_t nowMs);

  struct GroupRecord {
    BackoffRecord backoff;
    // The addresses of the group's unbacked claims since its last back-off, with the time of
    // each one's last; at most GROUP_STRIKES.
    std::vector<std::pair<uint32_t, uint64_t>> strikes;
    uint64_t lastActivity() const;
  };
  void makeGroupRoom(uint64_t nowMs);

  std::unordered_map<uint32_t, BackoffRecord> records;
  std::unordered_map<uint64_t, GroupRecord> groups;
};

} // namespace Quorvane
