/*
 * Times key derivation, key images and ring signatures. Key pairs are generated before the timed
 * loops, so only the operation under test is counted. The two ring benchmarks share a fixture that
 * builds a ring and signs it once: verification uses it as it stands, while signing first swaps in
 * a key whose secret it holds.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/Keys.h"
#include "crypto/RingSignature.h"

namespace {

// What a wallet pays per output it scans: the derivation from the transaction key, then the
// one-time key to compare with the output's.
void BM_WalletOutputScan(benchmark::State& state) {
  Crypto::PublicKey txPublic, spendPublic;
  Crypto::SecretKey txSecret, viewSecret, spendSecret;
  Crypto::generateKeys(txPublic, txSecret);
  Crypto::generateKeys(spendPublic, spendSecret);
  Crypto::PublicKey viewPublic;
  Crypto::generateKeys(viewPublic, viewSecret);
  size_t index = 0;
  for (auto _ : state) {
    Crypto::KeyDerivation derivation;
    Crypto::PublicKey outputKey;
    benchmark::DoNotOptimize(Crypto::generateKeyDerivation(txPublic, viewSecret, derivation));
    // The output index cycles through 0 to 15, so successive derived keys differ although the key
    // pairs stay fixed.
    benchmark::DoNotOptimize(Crypto::derivePublicKey(derivation, index++ & 15, spendPublic, outputKey));
    benchmark::DoNotOptimize(outputKey);
  }
}
BENCHMARK(BM_WalletOutputScan);

void BM_GenerateKeyImage(benchmark::State& state) {
  Crypto::PublicKey publicKey;
  Crypto::SecretKey secretKey;
  Crypto::generateKeys(publicKey, secretKey);
  for (auto _ : state) {
    Crypto::KeyImage image;
    Crypto::generateKeyImage(publicKey, secretKey, image);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_GenerateKeyImage);

// A ring with a valid signature. The size must be at least 1, and keys must not be resized
// afterwards, because pointers refers to its elements; a copy of the struct would still point into
// the original.
struct SignedRing {
  explicit SignedRing(size_t size) : keys(size), signatures(size) {
    Crypto::SecretKey secret;
    for (auto& key : keys) {
      Crypto::generateKeys(key, secret);
    }
    // The loop above overwrote secret on each pass, so the signer's pair is generated anew here to
    // make secret match keys[real]. Size 11 puts the signer at 5, size 1 at 0.
    const size_t real = size / 2;
    Crypto::generateKeys(keys[real], secret);
    Crypto::generateKeyImage(keys[real], secret, keyImage);
    for (const auto& key : keys) {
      pointers.push_back(&key);
    }
    prefixHash = Crypto::Hash{{7}};
    if (!Crypto::generateRingSignature(prefixHash, keyImage, pointers.data(), size, secret, real, signatures.data())) {
      std::abort();
    }
  }

  std::vector<Crypto::PublicKey> keys;
  std::vector<const Crypto::PublicKey*> pointers;
  std::vector<Crypto::Signature> signatures;
  Crypto::KeyImage keyImage;
  Crypto::Hash prefixHash;
};

// Verification as the node runs it for inputs after the first, with the key image check;
// "per_member" is the time per ring member.
void BM_CheckRingSignature(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const SignedRing ring(size);
  for (auto _ : state) {
    if (!Crypto::checkRingSignature(ring.prefixHash, ring.keyImage, ring.pointers.data(), size, ring.signatures.data(),
                                    true)) {
      std::abort();
    }
  }
  // Inverting the rate gives time / (iterations * size): 550 us for a ring of 11 shows as 50 us.
  state.counters["per_member"] = benchmark::Counter(
      static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckRingSignature)->Arg(1)->Arg(4)->Arg(11)->Arg(16);

void BM_GenerateRingSignature(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  SignedRing ring(size);
  Crypto::SecretKey secret;
  // The fixture does not keep its signer's secret, so slot 0 gets a new pair and the key image is
  // recomputed to match. The key is replaced in place, so pointers[0] remains valid.
  Crypto::generateKeys(ring.keys[0], secret);
  Crypto::generateKeyImage(ring.keys[0], secret, ring.keyImage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crypto::generateRingSignature(ring.prefixHash, ring.keyImage, ring.pointers.data(), size,
                                                           secret, 0, ring.signatures.data()));
  }
}
BENCHMARK(BM_GenerateRingSignature)->Arg(11);

} // namespace
