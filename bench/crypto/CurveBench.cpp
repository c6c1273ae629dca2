/*
 * Times the project's curve operations, two of them side by side with libsodium and the rest
 * alone. The benchmarks draw on one shared table of 64 scalars and points, built on first use and
 * before the timed loop starts. The paired ones hand two callables to a common runner that keeps
 * its own clock, so they must be registered with manual time. The others rely on the library's
 * timer and leave out decoding or encoding unless that is what they measure.
 */
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>

#include "crypto/Curve.h"
#include "crypto/Scalar.h"

namespace {

using Bytes32 = std::array<uint8_t, 32>;

// Holds the same 64 points encoded and decoded, so a benchmark can start from either form without
// paying for the conversion.
struct Inputs {
  std::array<Bytes32, 64> scalars;
  std::array<Bytes32, 64> points;
  std::array<Crypto::ExtendedPoint, 64> decoded;

  Inputs() {
    if (sodium_init() < 0) {
      std::abort();
    }
    // The fixed seed gives the same inputs on every run, which keeps results comparable.
    std::mt19937_64 engine(42);
    for (size_t i = 0; i < scalars.size(); ++i) {
      for (auto& b : scalars[i]) {
        b = static_cast<uint8_t>(engine());
      }
      // Scalars are little-endian, so clearing the top four bits keeps the value below 2^252 and
      // thus below the group order: no reduction is needed.
      scalars[i][31] &= 0x0f;
      Bytes32 pointScalar{};
      for (auto& b : pointScalar) {
        b = static_cast<uint8_t>(engine());
      }
      pointScalar[31] &= 0x0f;
      // A multiple of the base point lies in the prime-order subgroup, so the subgroup check in
      // the paired benchmark passes.
      Crypto::encodePoint(points[i].data(), Crypto::scalarmultBase(pointScalar.data()));
      Crypto::decodePoint(decoded[i], points[i].data());
    }
  }
};

// The table is built once, on the first call. Callers fetch it before their loop, which keeps the
// setup out of the measurement.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// Runs ours and the reference alternately in small batches, so that both see the same
// machine load, and reports both per-call times and their ratio (ours / reference).
template <class Ours, class Reference>
void compareWithReference(benchmark::State& state, Ours ours, Reference reference) {
  using Clock = std::chrono::steady_clock;
  constexpr int batch = 8;
  double oursSeconds = 0, referenceSeconds = 0;
  size_t calls = 0;
  size_t i = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    double oursBatch = 0, referenceBatch = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // The order flips between iterations: with oursFirst true, pass 0 runs ours and pass 1 the
      // reference; with it false, the other way round. Neither side gains from always running
      // second on warm caches.
      const bool runOurs = (pass == 0) == oursFirst;
      const auto start = Clock::now();
      for (int k = 0; k < batch; ++k) {
        if (runOurs) {
          ours(i + k);
        } else {
          reference(i + k);
        }
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      (runOurs ? oursBatch : referenceBatch) = seconds;
    }
    oursFirst = !oursFirst;
    oursSeconds += oursBatch;
    referenceSeconds += referenceBatch;
    // Only our time is reported, per call: a batch of 8 taking 400 us counts as 50 us. The
    // reference shows up in the counters alone.
    state.SetIterationTime(oursBatch / batch);
    calls += batch;
    // Moves on only after both passes, so both sides work on the same eight inputs. The callables
    // mask the index with 63, and eight iterations cover the table.
    i += batch;
  }
  state.counters["ours_us"] = oursSeconds / calls * 1e6;
  state.counters["sodium_us"] = referenceSeconds / calls * 1e6;
  state.counters["ratio"] = oursSeconds / referenceSeconds;
}

void BM_RatioScalarmultBase(benchmark::State& state) {
  const Inputs& in = inputs();
  Bytes32 out{};
  compareWithReference(
      state,
      [&](size_t i) {
        Crypto::encodePoint(out.data(), Crypto::scalarmultBase(in.scalars[i & 63].data()));
        benchmark::DoNotOptimize(out);
      },
      [&](size_t i) {
        // The noclamp variant uses the scalar as given; clamping would change it and the two sides
        // would compute different multiples. It writes an encoded point, hence the encoding on our
        // side.
        benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(out.data(), in.scalars[i & 63].data()));
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_RatioScalarmultBase)->UseManualTime();

// Ours: decode, subgroup check, multiplication, encoding; libsodium's call does the same.
void BM_RatioScalarmultPointChecked(benchmark::State& state) {
  const Inputs& in = inputs();
  Bytes32 out{};
  compareWithReference(
      state,
      [&](size_t i) {
        Crypto::ExtendedPoint p;
        if (!Crypto::decodePoint(p, in.points[i & 63].data())) {
          std::abort();
        }
        // This table serves the subgroup check only; the multiplication below starts from p
        // itself.
        Crypto::OddMultiples table;
        Crypto::precomputeOddMultiples(table, p);
        if (Crypto::checkSubgroup(table) != 0) {
          std::abort();
        }
        Crypto::encodePoint(out.data(), Crypto::scalarmultPoint(in.scalars[i & 63].data(), p));
        benchmark::DoNotOptimize(out);
      },
      [&](size_t i) {
        benchmark::DoNotOptimize(
            crypto_scalarmult_ed25519_noclamp(out.data(), in.scalars[i & 63].data(), in.points[i & 63].data()));
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_RatioScalarmultPointChecked)->UseManualTime();

void BM_ScalarmultBase(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t i = 0;
  for (auto _ : state) {
    Crypto::ExtendedPoint p = Crypto::scalarmultBase(in.scalars[i++ & 63].data());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ScalarmultBase);

void BM_ScalarmultPoint(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t i = 0;
  for (auto _ : state) {
    Crypto::ProjectivePoint p = Crypto::scalarmultPoint(in.scalars[i & 63].data(), in.decoded[i & 63]);
    ++i;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ScalarmultPoint);

void BM_CheckSubgroup(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t i = 0;
  for (auto _ : state) {
    Crypto::OddMultiples table;
    // Building the table is part of the measured time, since the check cannot run without it.
    Crypto::precomputeOddMultiples(table, in.decoded[i++ & 63]);
    benchmark::DoNotOptimize(Crypto::checkSubgroup(table));
  }
}
BENCHMARK(BM_CheckSubgroup);

void BM_DecodePoint(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t i = 0;
  for (auto _ : state) {
    Crypto::ExtendedPoint p;
    benchmark::DoNotOptimize(Crypto::decodePoint(p, in.points[i++ & 63].data()));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_DecodePoint);

void BM_MapToPoint(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t i = 0;
  for (auto _ : state) {
    Crypto::ProjectivePoint p = Crypto::mapToPoint(in.points[i++ & 63].data());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_MapToPoint);

void BM_EncodePoint(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t i = 0;
  Bytes32 out{};
  for (auto _ : state) {
    Crypto::encodePoint(out.data(), in.decoded[i++ & 63]);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodePoint);

void BM_DoubleScalarmultBase(benchmark::State& state) {
  const Inputs& in = inputs();
  size_t i = 0;
  for (auto _ : state) {
    // The second scalar is the next one in the table, wrapping from 63 to 0, so the two scalars
    // come from different entries.
    Crypto::ProjectivePoint p =
        Crypto::doubleScalarmultBase(in.scalars[i & 63].data(), in.decoded[i & 63], in.scalars[(i + 1) & 63].data());
    ++i;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_DoubleScalarmultBase);

} // namespace
