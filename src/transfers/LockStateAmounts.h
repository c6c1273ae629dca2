#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>

namespace Quorvane {

// Amounts filed under 64-bit keys, answering "how much is filed at keys up to a bound". The
// answer for the last bound asked is kept, so the next question costs only the keys that lie
// between the two bounds. Sums wrap modulo 2^64, as a plain running sum of the amounts would.
class AmountsByKey {
public:
  void add(uint64_t key, uint64_t amount);
  // The pair must have been added.
  void remove(uint64_t key, uint64_t amount);
  uint64_t upTo(uint64_t bound);
  uint64_t total() const { return m_total; }
  bool empty() const { return m_buckets.empty(); }

private:
  struct Bucket {
    uint64_t amount = 0;
    size_t count = 0;
  };

  std::map<uint64_t, Bucket> m_buckets;
  uint64_t m_bound = 0;
  // Sum over the keys not above m_bound.
  uint64_t m_upToBound = 0;
  uint64_t m_total = 0;
};

// Amounts of confirmed outputs split by lock state without visiting them all. An output is
// described by its unlock time and by the first height at which it is out of its spendable age
// (its block + the age). At a height and an unlock bound (the largest unlock time that has come
// at that moment), it is locked while its unlock time is above the bound, else soft-locked while
// the height is below its spendable height, else unlocked.
//
// Moving the height or the bound costs the outputs whose state the move changes, so a scan that
// asks after every block pays for each output a bounded number of times.
class LockStateAmounts {
public:
  struct States {
    uint64_t locked = 0;
    uint64_t softLocked = 0;
    uint64_t unlocked = 0;
  };

  void add(uint64_t unlockTime, uint64_t spendableHeight, uint64_t amount);
  // The same three values must have been added.
  void remove(uint64_t unlockTime, uint64_t spendableHeight, uint64_t amount);
  States at(uint64_t height, uint64_t unlockBound);
  bool empty() const { return m_outputs.empty(); }

private:
  void moveTo(uint64_t height);

  // (spendable height, unlock time, amount) of every output, to find those that cross a height.
  std::multiset<std::tuple<uint64_t, uint64_t, uint64_t>> m_outputs;
  // Outputs whose spendable height is above m_height, and the others, each by unlock time.
  uint64_t m_height = 0;
  AmountsByKey m_young;
  AmountsByKey m_aged;
};

} // namespace Quorvane
