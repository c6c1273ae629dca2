#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/Chacha8.h"

using namespace Crypto;

namespace {

constexpr size_t MESSAGE_SIZE = 64 * 1024;

double secondsOf(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

// Our 8-round cipher beside OpenSSL's 20-round ChaCha on the same buffer, in turns. The
// comparison is of the cost per round: "ratio" is our time per round over OpenSSL's, as every
// other ratio is the project's over its anchor's, so below 1 means we spend less per round.
void chacha8AgainstOpenSslChacha20(benchmark::State& state) {
  std::vector<uint8_t> buffer(MESSAGE_SIZE, 0x5A);
  const ChachaKey key{{1, 2, 3}};
  const ChachaIv iv{{9, 8, 7}};
  uint8_t openSslIv[16] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_chacha20(), nullptr, key.data, openSslIv);
  double bestOurs = 1e9;
  double bestOpenSsl = 1e9;
  for (auto _ : state) {
    bestOurs = std::min(bestOurs, secondsOf([&] { chacha8(buffer.data(), buffer.size(), key, iv, buffer.data()); }));
    bestOpenSsl = std::min(bestOpenSsl, secondsOf([&] {
                             int written = 0;
                             EVP_EncryptUpdate(context, buffer.data(), &written, buffer.data(), int(buffer.size()));
                           }));
    benchmark::DoNotOptimize(buffer.data());
  }
  EVP_CIPHER_CTX_free(context);
  const double oursRate = double(MESSAGE_SIZE) / bestOurs;
  const double openSslRate = double(MESSAGE_SIZE) / bestOpenSsl;
  state.counters["chacha8 MB/s"] = oursRate / 1e6;
  state.counters["openssl chacha20 MB/s"] = openSslRate / 1e6;
  state.counters["ratio (per round, ours/openssl)"] = (bestOurs / 8.0) / (bestOpenSsl / 20.0);
}

void chacha8Throughput(benchmark::State& state) {
  std::vector<uint8_t> buffer(size_t(state.range(0)), 0x5A);
  const ChachaKey key{{1, 2, 3}};
  const ChachaIv iv{{9, 8, 7}};
  for (auto _ : state) {
    chacha8(buffer.data(), buffer.size(), key, iv, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(chacha8AgainstOpenSslChacha20)->Iterations(2000);
BENCHMARK(chacha8Throughput)->Arg(64)->Arg(4096)->Arg(MESSAGE_SIZE);
