/*
 * Queues input checks in a vector and runs them later, giving back the failing one with the lowest
 * queue position. Both add methods store the same kind of record, whose flag tells `passes` which
 * test to make and `firstFailure` which error code to report. A run only reads the queue, so
 * checks on different workers share no mutable state but one atomic index.
 */
#include "core/InputCheckBatch.h"

#include <atomic>
#include <limits>

#include "core/TransactionValidationErrorCategory.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"
#include "system/WorkerPool.h"

namespace Quorvane {

using error::TransactionValidationError;

void InputCheckBatch::addKeyImageDomain(size_t transactionPosition, const Crypto::KeyImage& keyImage) {
  checks.push_back(Check{transactionPosition, false, {}, keyImage, {}, nullptr});
}

void InputCheckBatch::addRingSignature(size_t transactionPosition, const Crypto::Hash& prefixHash,
                                       const Crypto::KeyImage& keyImage, const std::vector<Crypto::PublicKey>& ring,
                                       const Crypto::Signature* signatures) {
  checks.push_back(Check{transactionPosition, true, prefixHash, keyImage, ring, signatures});
}

bool InputCheckBatch::passes(const Check& check) {
  if (!check.ringSignature) {
    // The group order times a point gives the neutral element exactly when the point lies in the
    // prime-order subgroup.
    return Crypto::scalarmultKey(check.keyImage, Crypto::GROUP_ORDER_SCALAR) == Crypto::NEUTRAL_ELEMENT;
  }

  std::vector<const Crypto::PublicKey*> keys;
  keys.reserve(check.ring.size());
  for (const Crypto::PublicKey& key : check.ring) {
    keys.push_back(&key);
  }

  // The subgroup test of the key image is a check of its own, queued before this one.
  return Crypto::checkRingSignature(check.prefixHash, check.keyImage, keys.data(), keys.size(), check.signatures,
                                    false);
}

std::optional<InputCheckBatch::Failure> InputCheckBatch::firstFailure(System::WorkerPool* pool,
                                                                      const std::function<void()>& alongside) const {
  constexpr size_t NONE = std::numeric_limits<size_t>::max();
  size_t failed = NONE;
  if (pool == nullptr) {
    for (size_t index = 0; index < checks.size() && failed == NONE; ++index) {
      if (!passes(checks[index])) {
        failed = index;
      }
    }

    if (alongside && failed == NONE) {
      alongside();
    }
  } else {
    // Checks after a known failure cannot change the answer and are skipped; those before it
    // still run, since one of them may fail too.
    const size_t first = alongside ? 1 : 0;
    std::atomic<size_t> firstFailed{NONE};
    // With `alongside` and three checks the job has four parts: part 0 is `alongside`, parts 1 to
    // 3 are checks 0 to 2. The lambda captures locals by reference, so `run` must not return
    // before its last part ends.
    pool->run(checks.size() + first, [&](size_t part) {
      if (part < first) {
        alongside();
        return;
      }

      const size_t index = part - first;
      if (index > firstFailed.load(std::memory_order_relaxed) || passes(checks[index])) {
        return;
      }

      size_t known = firstFailed.load(std::memory_order_relaxed);
      // Lowers the minimum without a lock: a failed exchange reloads `known`, and the loop ends
      // once a lower index stands there. If checks 5 and 2 both fail, 2 replaces a stored 5, while
      // 5 leaves a stored 2 alone.
      while (index < known && !firstFailed.compare_exchange_weak(known, index, std::memory_order_relaxed)) {
      }
    });
    failed = firstFailed.load();
  }

  if (failed == NONE) {
    return std::nullopt;
  }

  const Check& check = checks[failed];
  return Failure{check.transactionPosition,
                 make_error_code(check.ringSignature ? TransactionValidationError::INPUT_INVALID_SIGNATURE
                                                     : TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN)};
}

} // namespace Quorvane
