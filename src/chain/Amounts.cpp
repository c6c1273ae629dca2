/*
 * Does integer-only arithmetic on amounts: a table of round values, a size penalty, a split into
 * digits and a decimal text. The functions do not call one another, and the table, built on first
 * use, is the only state kept.
 */
#include "chain/Amounts.h"

namespace Quorvane {

const std::array<uint64_t, ROUND_AMOUNT_COUNT>& roundAmountTable() {
  static const std::array<uint64_t, ROUND_AMOUNT_COUNT> table = [] {
    std::array<uint64_t, ROUND_AMOUNT_COUNT> amounts{};
    size_t position = 0;
    uint64_t powerOfTen = 1;
    for (int exponent = 0; exponent <= 18; ++exponent, powerOfTen *= 10) {
      for (uint64_t digit = 1; digit <= 9; ++digit) {
        amounts[position++] = digit * powerOfTen;
      }
    }

    // After the loop position is 19 × 9 = 171, the last slot, and powerOfTen is 10^19, which still
    // fits 64 bits.
    amounts[position] = powerOfTen;
    return amounts;
  }();

  return table;
}

uint64_t penalizeAmount(uint64_t amount, uint64_t medianSize, uint64_t currentBlockSize) {
  if (amount == 0 || currentBlockSize <= medianSize) {
    return amount;
  }

  uint64_t divisor = static_cast<uint32_t>(medianSize);
  if (divisor == 0 || currentBlockSize / 2 >= medianSize) {
    return 0;
  }

  uint64_t penalty = currentBlockSize * (2 * medianSize - currentBlockSize);
  // The product can pass 64 bits. With amount 1000, median 100 and block size 150 it is 1000 ×
  // 7500, and the two divisions by 100 leave 750.
  unsigned __int128 product = static_cast<unsigned __int128>(amount) * penalty;
  product /= divisor;
  product /= divisor;
  return static_cast<uint64_t>(product);
}

void decomposeAmount(uint64_t amount, uint64_t dustThreshold, std::vector<uint64_t>& pieces) {
  uint64_t dust = 0;
  bool dustEmitted = false;
  for (uint64_t order = 1; amount != 0; amount /= 10) {
    uint64_t piece = (amount % 10) * order;
    // For 1234 with threshold 50, 4 and 30 gather as dust 34; 200 would pass 50, so 34, 200 and
    // 1000 come out.
    if (!dustEmitted && dust + piece <= dustThreshold) {
      dust += piece;
    } else {
      if (!dustEmitted && dust != 0) {
        pieces.push_back(dust);
      }

      dustEmitted = true;
      if (piece != 0) {
        pieces.push_back(piece);
      }
    }

    // 10^19 is the last order a 64-bit amount reaches; stop multiplying before it wraps.
    if (amount >= 10) {
      order *= 10;
    }
  }

  if (!dustEmitted && dust != 0) {
    pieces.push_back(dust);
  }
}

std::string formatAtomicAmount(uint64_t amount, size_t decimalPlaces) {
  std::string text = std::to_string(amount);
  // Zeros are added until one digit stands before the point: 5 with 2 places becomes 005, then
  // 0.05.
  if (text.size() < decimalPlaces + 1) {
    text.insert(0, decimalPlaces + 1 - text.size(), '0');
  }

  if (decimalPlaces != 0) {
    text.insert(text.size() - decimalPlaces, ".");
  }

  return text;
}

} // namespace Quorvane
