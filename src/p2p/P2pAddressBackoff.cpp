/*
 * Works out how long an address, or its whole network group, is kept out after drops and unbacked
 * claims. Drops drive a wait per address, while unbacked claims gather as strikes per group and
 * start the group's wait once enough distinct addresses have made one. Asking for the time left
 * takes the longer of the two waits and changes no record. Both maps make room before a new entry
 * goes in, so neither outgrows its limit.
 */
#include "p2p/P2pAddressBackoff.h"

#include <algorithm>
#include <iterator>

#include "p2p/PeerListStore.h"

namespace Quorvane {

uint64_t BackoffRecord::step(uint64_t nowMs, uint64_t first, uint64_t longest) {
  if (nowMs < until) {
    return until - nowMs;
  }
  // A first wait, or one after a long quiet, takes the first length; others double up to the
  // longest. With 10 minutes and a day the waits run 10, 20, 40 and so on to 1280, then 1440
  // minutes.
  length = length != 0 && !forgotten(nowMs, longest) ? std::min(2 * length, longest) : first;
  until = nowMs + length;
  return length;
}

uint64_t P2pAddressBackoff::noteDrop(uint32_t ip, uint64_t nowMs) {
  auto found = records.find(ip);
  if (found == records.end()) {
    makeRoom(nowMs);
    found = records.emplace(ip, BackoffRecord{}).first;
  }
  return found->second.step(nowMs, FIRST_BACKOFF_MS, LONGEST_BACKOFF_MS);
}

uint64_t P2pAddressBackoff::remaining(uint32_t ip, uint64_t nowMs) const {
  auto found = records.find(ip);
  uint64_t own = found == records.end() ? 0 : found->second.left(nowMs);
  return std::max(own, groupRemaining(ip, nowMs));
}

uint64_t P2pAddressBackoff::groupRemaining(uint32_t ip, uint64_t nowMs) const {
  auto found = groups.find(PeerListStore::networkGroup(ip));
  return found == groups.end() ? 0 : found->second.backoff.left(nowMs);
}

uint64_t P2pAddressBackoff::noteUnbackedClaim(uint32_t ip, uint64_t nowMs) {
  uint64_t key = PeerListStore::networkGroup(ip);
  auto found = groups.find(key);
  if (found == groups.end()) {
    makeGroupRoom(nowMs);
    found = groups.emplace(key, GroupRecord{}).first;
  }
  GroupRecord& group = found->second;
  // Past this check no wait is running, so step below returns the full length of a new one, not a
  // remainder.
  if (nowMs < group.backoff.until) {
    return 0;
  }

  auto& strikes = group.strikes;
  // Claims from three addresses at 0, 30 and 50 minutes start a back-off; with the third at 61
  // minutes the first has expired and only two count.
  strikes.erase(std::remove_if(strikes.begin(), strikes.end(),
                               [nowMs](const auto& strike) { return nowMs > strike.second + GROUP_STRIKE_MEMORY_MS; }),
                strikes.end());
  auto same = std::find_if(strikes.begin(), strikes.end(), [ip](const auto& strike) { return strike.first == ip; });
  if (same != strikes.end()) {
    // One address again is the address's own back-off's business.
    same->second = nowMs;
    return 0;
  }
  strikes.emplace_back(ip, nowMs);
  if (strikes.size() < GROUP_STRIKES) {
    return 0;
  }

  // Emptied so that the next back-off takes a full set of strikes again.
  strikes.clear();
  return group.backoff.step(nowMs, FIRST_BACKOFF_MS, LONGEST_BACKOFF_MS);
}

uint64_t P2pAddressBackoff::GroupRecord::lastActivity() const {
  uint64_t last = backoff.until;
  for (const auto& strike : strikes) {
    last = std::max(last, strike.second);
  }
  return last;
}

void P2pAddressBackoff::makeGroupRoom(uint64_t nowMs) {
  if (groups.size() < GROUP_LIMIT) {
    return;
  }
  for (auto position = groups.begin(); position != groups.end();) {
    const GroupRecord& group = position->second;
    bool strikesOld = group.strikes.empty() || group.lastActivity() + GROUP_STRIKE_MEMORY_MS < nowMs;
    bool idle = forgotten(group.backoff, nowMs) && strikesOld;
    position = idle ? groups.erase(position) : std::next(position);
  }
  if (groups.size() < GROUP_LIMIT) {
    return;
  }
  // The group heard of longest ago goes.
  auto oldest = std::min_element(groups.begin(), groups.end(), [](const auto& left, const auto& right) {
    return left.second.lastActivity() < right.second.lastActivity();
  });
  groups.erase(oldest);
}

void P2pAddressBackoff::makeRoom(uint64_t nowMs) {
  if (records.size() < ADDRESS_LIMIT) {
    return;
  }
  // Dropping a forgotten record loses nothing, since step would start that address at the first
  // length anyway.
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
