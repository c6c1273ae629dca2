#include <cstdint>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/Hash.h"

namespace {

// SHA3-256 runs the same permutation at the same rate, so it is a fair yardstick for
// our Keccak-256; only the padding byte differs. The digest is fetched once: handing
// EVP_sha3_256() to every init makes OpenSSL look it up again on each call, which costs more
// than hashing 32 bytes.
class OpenSslSha3 {
public:
  OpenSslSha3() : digestType(EVP_MD_fetch(nullptr, "SHA3-256", nullptr)), context(EVP_MD_CTX_new()) {}
  ~OpenSslSha3() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(digestType);
  }
  OpenSslSha3(const OpenSslSha3&) = delete;
  OpenSslSha3& operator=(const OpenSslSha3&) = delete;

  void hash(const std::vector<uint8_t>& input, uint8_t* digest) {
    unsigned int size = 0;
    EVP_DigestInit_ex(context, digestType, nullptr);
    EVP_DigestUpdate(context, input.data(), input.size());
    EVP_DigestFinal_ex(context, digest, &size);
  }

private:
  EVP_MD* digestType;
  EVP_MD_CTX* context;
};

// Calls of each per turn: long enough that reading the clock costs nothing beside them.
constexpr int CALLS_PER_TURN = 64;

// The processor time of this thread: on a machine busy with other work a turn may lose the
// processor half way, which wall time would count and this does not.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Ours and OpenSSL's in turns within every iteration, so both see the same machine; the ratio
// is our processor time over OpenSSL's.
void BM_Keccak256(benchmark::State& state) {
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xA5);
  OpenSslSha3 sha3;
  uint8_t digest[32];
  const int calls = state.range(0) >= (1 << 16) ? 1 : CALLS_PER_TURN;
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    for (int call = 0; call < calls; ++call) {
      Crypto::Hash hash = Crypto::fastHash(input.data(), input.size());
      benchmark::DoNotOptimize(hash);
    }
    const double middle = threadSeconds();
    for (int call = 0; call < calls; ++call) {
      sha3.hash(input, digest);
      benchmark::DoNotOptimize(digest);
    }
    const double end = threadSeconds();
    ours += middle - start;
    theirs += end - middle;
  }

  const double hashes = static_cast<double>(state.iterations()) * calls;
  state.SetBytesProcessed(state.iterations() * calls * state.range(0));
  state.counters["ours ns/hash"] = ours / hashes * 1e9;
  state.counters["openssl ns/hash"] = theirs / hashes * 1e9;
  state.counters["timeVsOpenSSL"] = ours / theirs;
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
