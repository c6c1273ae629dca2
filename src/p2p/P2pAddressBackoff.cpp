#include "p2p/P2pAddressBackoff.h"

#include <algorithm>
#include <iterator>

namespace Quorvane {

uint64_t P2pAddressBackoff::noteDrop(uint32_t ip, uint64_t nowMs) {
  auto found = records.find(ip);
  if (found != records.end() && !forgotten(found->second, nowMs)) {
    Record& record = found->second;
    if (nowMs < record.until) {
      return record.until - nowMs;
    }
    record.length = std::min(2 * record.length, LONGEST_BACKOFF_MS);
    record.until = nowMs + record.length;
    return record.length;
  }
  if (found == records.end()) {
    makeRoom(nowMs);
  }
  records[ip] = Record{nowMs + FIRST_BACKOFF_MS, FIRST_BACKOFF_MS};
  return FIRST_BACKOFF_MS;
}

uint64_t P2pAddressBackoff::remaining(uint32_t ip, uint64_t nowMs) const {
  auto found = records.find(ip);
  if (found == records.end() || nowMs >= found->second.until) {
    return 0;
  }
  return found->second.until - nowMs;
}

void P2pAddressBackoff::makeRoom(uint64_t nowMs) {
  if (records.size() < ADDRESS_LIMIT) {
    return;
  }
  for (auto position = records.begin(); position != records.end();) {
    position = forgotten(position->second, nowMs) ? records.erase(position) : std::next(position);
  }
  if (records.size() < ADDRESS_LIMIT) {
    return;
  }
  // Full of recent liars: the one whose back-off ends first goes.
  auto soonest = std::min_element(records.begin(), records.end(), [](const auto& left, const auto& right) {
    return left.second.until < right.second.until;
  });
  records.erase(soonest);
}

} // namespace Quorvane
