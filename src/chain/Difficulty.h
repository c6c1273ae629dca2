#pragma once

#include <cstdint>
#include <vector>

namespace Quorvane {

// The four difficulty algorithms of the chain, as pure arithmetic over the timestamps and
// cumulative difficulties of the most recent blocks (oldest first). CoinParameters picks the
// algorithm and its window; these functions only compute. All are thread-safe.

// Windowed average with cut outliers. Up rounds the quotient up (the original algorithm);
// DownAtLeastOne rounds down and never returns less than 1 (the one used from version 3 on).
enum class DifficultyRounding { Up, DownAtLeastOne };

// Returns 0 when the work times the target does not fit 64 bits, and at least 1 otherwise.
// Cumulative difficulties that go down count as no work, never as a wrapped difference.
uint64_t nextDifficultyWindowed(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulativeDifficulties,
                                uint64_t window, uint64_t cut, uint64_t target, DifficultyRounding rounding);

// Average over the last 17 blocks, never below 100. Returns 0 on overflow as above.
uint64_t nextDifficultyShortWindow(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulativeDifficulties,
                                   uint64_t target);

// Linearly weighted moving average over up to 60 solve times, bounded against the previous
// block's difficulty. Never returns 0.
uint64_t nextDifficultyWeighted(const std::vector<uint64_t>& timestamps,
                                const std::vector<uint64_t>& cumulativeDifficulties);

} // namespace Quorvane
