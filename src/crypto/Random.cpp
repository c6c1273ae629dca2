#include "crypto/Random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>

#include "crypto/Keccak.h"
#include "crypto/RandomState.h"

namespace Crypto {

std::mutex randomMutex;

namespace {

constexpr size_t SEED_SIZE = 32;

// Zero until seeded; only the first SEED_SIZE bytes take the system's seed.
uint64_t generatorState[KECCAK_STATE_LANES];
std::once_flag seededFlag;

void wipeGeneratorState() {
  volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(generatorState);
  for (size_t i = 0; i < KECCAK_STATE_SIZE; ++i) {
    bytes[i] = 0;
  }
}

[[noreturn]] void failSeeding(int error) {
  std::fprintf(stderr, "Cannot seed the random generator from the system: %s\n", std::strerror(error));
  std::abort();
}

// getrandom may be interrupted by a signal or return fewer bytes than asked (never for
// 32 bytes from the default pool once it is ready, but nothing relies on that).
void initRandomState() {
  uint8_t* seed = reinterpret_cast<uint8_t*>(generatorState);
  size_t filled = 0;
  while (filled < SEED_SIZE) {
    ssize_t got = getrandom(seed + filled, SEED_SIZE - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      failSeeding(errno);
    }
    if (got == 0) {
      failSeeding(EIO);
    }
    filled += static_cast<size_t>(got);
  }
  std::atexit(wipeGeneratorState);
}

void ensureSeeded() {
  std::call_once(seededFlag, initRandomState);
}

// Seeds before main; ensureSeeded also covers a draw from another file's static
// initialization that happens to run first.
const struct SeedAtStart {
  SeedAtStart() { ensureSeeded(); }
} seedAtStart;

} // namespace

void generateRandomBytes(size_t count, void* out) {
  if (count == 0) {
    return;
  }
  ensureSeeded();
  uint8_t* target = static_cast<uint8_t*>(out);
  const uint8_t* stateBytes = reinterpret_cast<const uint8_t*>(generatorState);
  // Each permuted state gives at most the rate (136 bytes), so no byte is handed out twice.
  keccakf(generatorState);
  while (count > KECCAK_RATE) {
    std::memcpy(target, stateBytes, KECCAK_RATE);
    keccakf(generatorState);
    target += KECCAK_RATE;
    count -= KECCAK_RATE;
  }
  std::memcpy(target, stateBytes, count);
}

uint64_t randomUint64() {
  uint8_t bytes[8];
  {
    std::lock_guard<std::mutex> lock(randomMutex);
    generateRandomBytes(sizeof(bytes), bytes);
  }
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

namespace RandomState {

uint64_t* lanes() {
  ensureSeeded();
  return generatorState;
}

void wipe() {
  wipeGeneratorState();
}

} // namespace RandomState

} // namespace Crypto
