#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/Hash.h"

namespace {

// SHA3-256 runs the same permutation at the same rate, so it is a fair yardstick for
// our Keccak-256; only the padding byte differs.
class OpenSslSha3 {
public:
  OpenSslSha3() : context(EVP_MD_CTX_new()) {}
  ~OpenSslSha3() { EVP_MD_CTX_free(context); }
  void hash(const std::vector<uint8_t>& input, uint8_t* digest) {
    unsigned int size = 0;
    EVP_DigestInit_ex(context, EVP_sha3_256(), nullptr);
    EVP_DigestUpdate(context, input.data(), input.size());
    EVP_DigestFinal_ex(context, digest, &size);
  }

private:
  EVP_MD_CTX* context;
};

void BM_Keccak256(benchmark::State& state) {
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xA5);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Crypto::Hash hash = Crypto::fastHash(input.data(), input.size());
    benchmark::DoNotOptimize(hash);
  }
  std::chrono::duration<double> ours = std::chrono::steady_clock::now() - start;

  // The same number of OpenSSL calls in the same run, outside the measured loop.
  OpenSslSha3 sha3;
  uint8_t digest[32];
  start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    sha3.hash(input, digest);
    benchmark::DoNotOptimize(digest);
  }
  std::chrono::duration<double> theirs = std::chrono::steady_clock::now() - start;

  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["timeVsOpenSSL"] = ours.count() / theirs.count();
}

void BM_OpenSslSha3_256(benchmark::State& state) {
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xA5);
  OpenSslSha3 sha3;
  uint8_t digest[32];
  for (auto _ : state) {
    sha3.hash(input, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Keccak256)->Arg(32)->Arg(76)->Arg(200)->Arg(1 << 20);
BENCHMARK(BM_OpenSslSha3_256)->Arg(32)->Arg(76)->Arg(200)->Arg(1 << 20);

} // namespace
