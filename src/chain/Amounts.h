#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvane {

// Arithmetic of amounts shared by the reward rules, the miner transaction and the wallet.
// Pure functions, thread-safe.

// The ascending table of round amounts d × 10^k (d = 1..9, k = 0..18) followed by 10^19;
// an amount's position divided by 9 is its power of ten.
constexpr size_t ROUND_AMOUNT_COUNT = 172;
const std::array<uint64_t, ROUND_AMOUNT_COUNT>& roundAmountTable();

// The amount scaled by the size penalty of a block of currentBlockSize over a median of
// medianSize. A block at or above twice the median (where the penalty reaches the whole amount)
// and a median whose low 32 bits are zero both give 0.
uint64_t penalizeAmount(uint64_t amount, uint64_t medianSize, uint64_t currentBlockSize);

// Splits the amount into its nonzero decimal digits times their powers of ten, lowest first;
// the low digits whose sum stays within dustThreshold are gathered into one dust piece.
void decomposeAmount(uint64_t amount, uint64_t dustThreshold, std::vector<uint64_t>& pieces);

// Decimal text with decimalPlaces digits after the point ("12.34" for 1234 with 2 places).
std::string formatAtomicAmount(uint64_t amount, size_t decimalPlaces);

} // namespace Quorvane
