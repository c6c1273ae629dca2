// The queue of input checks with work run beside it: the answer is that of the checks alone,
// and the work beside them runs once whenever its result can matter.

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/InputCheckBatch.h"
#include "core/TransactionValidationErrorCategory.h"
#include "crypto/Keys.h"
#include "system/WorkerPool.h"

namespace {

using namespace Quorvane;
using error::TransactionValidationError;

Crypto::KeyImage validKeyImage() {
  Crypto::PublicKey publicKey;
  Crypto::SecretKey secretKey;
  Crypto::generateKeys(publicKey, secretKey);
  Crypto::KeyImage image;
  Crypto::generateKeyImage(publicKey, secretKey, image);
  return image;
}

// A point of small order: outside the subgroup the key image test asks for.
Crypto::KeyImage smallOrderPoint() {
  Crypto::KeyImage image;
  std::fill(std::begin(image.data), std::end(image.data), 0xff);
  image.data[0] = 0xec;
  image.data[31] = 0x7f;
  return image;
}

// Twelve key image tests, one per transaction; `failing` (when below 12) is outside the subgroup.
InputCheckBatch batchFailingAt(size_t failing) {
  InputCheckBatch batch;
  const Crypto::KeyImage valid = validKeyImage();
  for (size_t position = 0; position < 12; ++position) {
    batch.addKeyImageDomain(position, position == failing ? smallOrderPoint() : valid);
  }
  return batch;
}

TEST(InputCheckBatch, workBesideTheChecksRunsOnceAndLeavesTheirAnswer) {
  for (size_t threads : {0, 1, 2, 8}) {
    SCOPED_TRACE(threads);
    std::unique_ptr<System::WorkerPool> pool = threads == 0 ? nullptr : std::make_unique<System::WorkerPool>(threads);
    for (size_t failing : {size_t{0}, size_t{5}, size_t{11}, size_t{12}}) {
      SCOPED_TRACE(failing);
      const InputCheckBatch batch = batchFailingAt(failing);
      std::atomic<int> runs{0};
      const std::optional<InputCheckBatch::Failure> failure = batch.firstFailure(pool.get(), [&] { ++runs; });
      if (failing == 12) {
        EXPECT_FALSE(failure);
        EXPECT_EQ(1, runs.load());
        continue;
      }

      ASSERT_TRUE(failure);
      EXPECT_EQ(failing, failure->transactionPosition);
      EXPECT_EQ(make_error_code(TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN), failure->code);
      // On a pool it overlaps the checks, so it has run; alone it waits for them and is skipped.
      EXPECT_EQ(pool ? 1 : 0, runs.load());
    }
  }
}

TEST(InputCheckBatch, anEmptyBatchStillRunsTheWorkBesideIt) {
  const InputCheckBatch batch;
  System::WorkerPool pool(4);
  int runs = 0;
  EXPECT_FALSE(batch.firstFailure(&pool, [&] { ++runs; }));
  EXPECT_FALSE(batch.firstFailure(nullptr, [&] { ++runs; }));
  EXPECT_FALSE(batch.firstFailure(&pool));
  EXPECT_EQ(2, runs);
}

TEST(InputCheckBatch, anExceptionOfTheWorkBesideReachesTheCaller) {
  const InputCheckBatch batch = batchFailingAt(12);
  System::WorkerPool pool(4);
  EXPECT_THROW(batch.firstFailure(&pool, [] { throw std::runtime_error("hash failed"); }), std::runtime_error);
}

} // namespace
