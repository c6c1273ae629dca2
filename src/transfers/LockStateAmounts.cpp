/*
 * Splits output amounts into unlocked, soft-locked and locked sums that are adjusted step by step
 * instead of recomputed. Each output counts in one of two AmountsByKey sums keyed by unlock time:
 * aged once its spendable height is reached, young before. A query moves the stored height and
 * bounds, and later additions and removals are sorted by that position.
 */
#include "transfers/LockStateAmounts.h"

#include <limits>
#include <stdexcept>

namespace Quorvane {

void AmountsByKey::add(uint64_t key, uint64_t amount) {
  Bucket& bucket = m_buckets[key];
  bucket.amount += amount;
  ++bucket.count;
  m_total += amount;
  if (key <= m_bound) {
    m_upToBound += amount;
  }
}

void AmountsByKey::remove(uint64_t key, uint64_t amount) {
  auto bucket = m_buckets.find(key);
  if (bucket == m_buckets.end()) {
    throw std::logic_error("AmountsByKey: removing an amount that was never added");
  }
  bucket->second.amount -= amount;
  // The count decides, not the amount: a bucket may still hold outputs of amount zero.
  if (--bucket->second.count == 0) {
    m_buckets.erase(bucket);
  }
  m_total -= amount;
  if (key <= m_bound) {
    m_upToBound -= amount;
  }
}

// Walks only the keys between the old and new bound. Going from 10 to 20 adds keys 11 to 20; going
// back to 15 subtracts 16 to 20.
uint64_t AmountsByKey::upTo(uint64_t bound) {
  if (bound > m_bound) {
    for (auto it = m_buckets.upper_bound(m_bound); it != m_buckets.end() && it->first <= bound; ++it) {
      m_upToBound += it->second.amount;
    }
  } else if (bound < m_bound) {
    for (auto it = m_buckets.upper_bound(bound); it != m_buckets.end() && it->first <= m_bound; ++it) {
      m_upToBound -= it->second.amount;
    }
  }
  m_bound = bound;
  return m_upToBound;
}

void LockStateAmounts::add(uint64_t unlockTime, uint64_t spendableHeight, uint64_t amount) {
  m_outputs.emplace(spendableHeight, unlockTime, amount);
  (spendableHeight <= m_height ? m_aged : m_young).add(unlockTime, amount);
}

void LockStateAmounts::remove(uint64_t unlockTime, uint64_t spendableHeight, uint64_t amount) {
  auto output = m_outputs.find(std::make_tuple(spendableHeight, unlockTime, amount));
  if (output == m_outputs.end()) {
    throw std::logic_error("LockStateAmounts: removing an output that was never added");
  }
  m_outputs.erase(output);
  (spendableHeight <= m_height ? m_aged : m_young).remove(unlockTime, amount);
}

void LockStateAmounts::moveTo(uint64_t height) {
  constexpr uint64_t LAST = std::numeric_limits<uint64_t>::max();
  if (height > m_height) {
    // Spendable heights in (m_height, height] have come.
    for (auto it = m_outputs.upper_bound(std::make_tuple(m_height, LAST, LAST));
         it != m_outputs.end() && std::get<0>(*it) <= height; ++it) {
      m_young.remove(std::get<1>(*it), std::get<2>(*it));
      m_aged.add(std::get<1>(*it), std::get<2>(*it));
    }
  } else if (height < m_height) {
    // Going back, as when blocks are detached: outputs spendable above the new height become young
    // again. The LAST fields make the search skip every output at exactly that height.
    for (auto it = m_outputs.upper_bound(std::make_tuple(height, LAST, LAST));
         it != m_outputs.end() && std::get<0>(*it) <= m_height; ++it) {
      m_aged.remove(std::get<1>(*it), std::get<2>(*it));
      m_young.add(std::get<1>(*it), std::get<2>(*it));
    }
  }
  m_height = height;
}

LockStateAmounts::States LockStateAmounts::at(uint64_t height, uint64_t unlockBound) {
  moveTo(height);
  States states;
  states.softLocked = m_young.upTo(unlockBound);
  states.unlocked = m_aged.upTo(unlockBound);
  // What remains has an unlock time above the bound, whatever its age.
  states.locked = m_young.total() + m_aged.total() - states.softLocked - states.unlocked;
  return states;
}

} // namespace Quorvane
