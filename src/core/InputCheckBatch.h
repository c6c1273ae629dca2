#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "crypto/CryptoTypes.h"

namespace System {
class WorkerPool;
}

namespace Quorvane {

// The checks of transaction inputs that read no chain state: the key image subgroup test and
// the ring signature verification with its ring already looked up. The core's thread queues
// them in the order its sequential pass meets them, going on with the checks that read the
// chain, and then runs the queue, on a worker pool when it has one. The first failing check
// in queue order is the answer: the one a pass that ran each check where it was met would
// have stopped at, since every check queued before a failure of the pass itself comes before
// it. Everything a check reads is copied into the queue, so the workers touch nothing of the
// core; the signatures are read in place and must outlive `firstFailure`.
class InputCheckBatch {
public:
  struct Failure {
    // The position of the failing check's transaction among those checked.
    size_t transactionPosition;
    std::error_code code;
  };

  void addKeyImageDomain(size_t transactionPosition, const Crypto::KeyImage& keyImage);
  void addRingSignature(size_t transactionPosition, const Crypto::Hash& prefixHash, const Crypto::KeyImage& keyImage,
                        const std::vector<Crypto::PublicKey>& ring, const Crypto::Signature* signatures);

  size_t size() const { return checks.size(); }

  // Runs every queued check (on the pool when one is given) and returns the first that fails.
  // `alongside`, when given, is work whose result matters only when every check passes: on a
  // pool it runs as one more part of the same job, the first taken, so that it overlaps the
  // checks; without one it runs after them, and only when none failed.
  std::optional<Failure> firstFailure(System::WorkerPool* pool, const std::function<void()>& alongside = {}) const;

private:
  struct Check {
    size_t transactionPosition;
    bool ringSignature;
    Crypto::Hash prefixHash;
    Crypto::KeyImage keyImage;
    std::vector<Crypto::PublicKey> ring;
    const Crypto::Signature* signatures;
  };

  static bool passes(const Check& check);

  std::vector<Check> checks;
};

} // namespace Quorvane
