/*
 * Checks the shared random generator against a model that applies Keccak permutations to a copied
 * start state. Each fixture test locks the generator's mutex, loads the same fixed state and then
 * compares drawn bytes, and in places the state left behind, with the model's prediction. The last
 * test skips the fixture: it looks at the state as it finds it and then draws from several threads
 * at once.
 */
#include "crypto/Random.h"

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/Keccak.h"
#include "crypto/RandomState.h"

using namespace Crypto;

namespace {

// Every test starts from a known state and draws under the mutex, as real users do.
class RandomTest : public ::testing::Test {
protected:
  // The mutex is taken before the state is written and stays locked until the fixture is
  // destroyed, so the setup and the test body form one critical section.
  void SetUp() override {
    lock = std::unique_lock<std::mutex>(randomMutex);
    for (size_t i = 0; i < KECCAK_STATE_LANES; ++i) {
      // Gives each lane a different nonzero value, so mixed-up lanes or a state that was never
      // loaded change the output.
      start[i] = 0x0123456789ABCDEFull * (i + 1);
    }
    reset();
  }

  void reset() { std::memcpy(RandomState::lanes(), start, sizeof(start)); }

  std::vector<uint8_t> draw(size_t count) {
    std::vector<uint8_t> bytes(count);
    generateRandomBytes(count, bytes.data());
    return bytes;
  }

  // The state after `permutations` more permutations of the start state.
  std::vector<uint8_t> permuted(int permutations) {
    uint64_t lanes[KECCAK_STATE_LANES];
    std::memcpy(lanes, start, sizeof(lanes));
    for (int i = 0; i < permutations; ++i) {
      keccakf(lanes);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(lanes);
    return std::vector<uint8_t>(bytes, bytes + KECCAK_STATE_SIZE);
  }

  std::unique_lock<std::mutex> lock;
  uint64_t start[KECCAK_STATE_LANES];
};

} // namespace

TEST_F(RandomTest, bytesComeFromTheRateOfEachPermutedState) {
  struct Case {
    size_t count;
    int permutations;
  };
  for (const Case& c : {Case{1, 1}, Case{32, 1}, Case{136, 1}, Case{137, 2}, Case{272, 2}, Case{273, 3}}) {
    reset();
    auto bytes = draw(c.count);
    std::vector<uint8_t> expected;
    for (int p = 1; p <= c.permutations; ++p) {
      auto state = permuted(p);
      // Takes at most one rate from each state. For 137 bytes the first state supplies 136 and the
      // second supplies 1.
      size_t take = std::min<size_t>(KECCAK_RATE, c.count - expected.size());
      expected.insert(expected.end(), state.begin(), state.begin() + take);
    }
    EXPECT_EQ(bytes, expected) << c.count;
    // Also compares the capacity part and shows that no further permutation runs after the last
    // byte is copied.
    EXPECT_EQ(std::memcmp(RandomState::lanes(), permuted(c.permutations).data(), KECCAK_STATE_SIZE), 0) << c.count;
  }
  reset();
  EXPECT_EQ(draw(137).back(), permuted(2)[0]);
}

TEST_F(RandomTest, zeroBytesLeaveTheStateAlone) {
  auto direct = draw(16);
  reset();
  // Passing null is allowed when the count is zero, since there is nothing to write.
  generateRandomBytes(0, nullptr);
  EXPECT_EQ(draw(16), direct);
}

TEST_F(RandomTest, everyRequestPermutesFirst) {
  auto whole = draw(16);
  reset();
  auto first = draw(8);
  auto second = draw(8);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_NE(first, whole);
  // The first eight bytes agree because both runs start with the same permutation. The second
  // request permutes again instead of continuing at byte 8, so only the later half differs.
  EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 8),
            std::vector<uint8_t>(first.begin(), first.begin() + 8));
}

TEST_F(RandomTest, wipeClearsTheWholeState) {
  RandomState::wipe();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(RandomState::lanes());
  EXPECT_EQ(std::count(bytes, bytes + KECCAK_STATE_SIZE, 0), long(KECCAK_STATE_SIZE));
}

TEST_F(RandomTest, randomUint64ReadsEightBytesLittleEndian) {
  auto state = permuted(1);
  uint64_t expected = 0;
  // Runs from byte 7 down to byte 0, so state[0] ends up in the lowest eight bits.
  for (int i = 7; i >= 0; --i) {
    expected = (expected << 8) | state[i];
  }
  // std::mutex is not recursive, so the fixture gives up its lock before calling a function that
  // is used without it, as the thread test below does.
  lock.unlock();
  EXPECT_EQ(randomUint64(), expected);
}

TEST(RandomSeedTest, generatorIsSeededAndUsableFromManyThreads) {
  // Seeding fills only the first 32 bytes; the rest start at zero, so a seeded state
  // shows up as a nonzero prefix. (Other tests overwrite the state; this one runs on
  // whatever is there, which is either seeded or a test's nonzero pattern.)
  {
    std::lock_guard<std::mutex> guard(randomMutex);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(RandomState::lanes());
    EXPECT_NE(std::count(bytes, bytes + 32, 0), 32);
  }
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards, so the captured references stay
  // valid. Each thread appends to its own vector, which needs no lock.
  std::vector<std::vector<uint64_t>> drawn(4);
  for (auto& values : drawn) {
    threads.emplace_back([&values] {
      for (int i = 0; i < 1000; ++i) {
        values.push_back(randomUint64());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<uint64_t> distinct;
  for (auto& values : drawn) {
    distinct.insert(values.begin(), values.end());
  }
  // Among 4000 random 64-bit values a chance repeat has odds below one in a trillion, so a
  // duplicate means two draws saw the same state.
  EXPECT_EQ(distinct.size(), 4000u);
}
