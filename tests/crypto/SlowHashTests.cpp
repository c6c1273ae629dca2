/*
 * Checks the slow hash against known answers, its hardware AES path against the portable one, and
 * its limits: the shortest input for the tweak, the memory the lite form touches and a refused
 * allocation. The implementations share one signature, so hashHex can run any of them on a given
 * context. Fixture tests reuse a static context and so must not rely on what it holds; the other
 * tests that need one build their own.
 */
#include "crypto/SlowHash.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "TestHex.h"
#include "crypto/FinalHash.h"
#include "crypto/Keccak.h"
#include "crypto/SlowHashDetail.h"

using namespace Crypto;

namespace {

bool hasAesInstructions() {
  return __builtin_cpu_supports("aes");
}

// Fills a repeatable pattern. The term i * 73 alone would repeat after 256 bytes; i >> 3 has grown
// by 32 by then, so with seed 0 byte 0 is 0 and byte 256 is 32.
std::vector<uint8_t> blob(size_t length, uint8_t seed) {
  std::vector<uint8_t> data(length);
  for (size_t i = 0; i < length; ++i)
    data[i] = uint8_t(seed + i * 73 + (i >> 3));
  return data;
}

std::string hashHex(SlowHashFunction function, SlowHashContext& context, const std::vector<uint8_t>& data, int lite,
                    int variant) {
  Hash hash;
  function(context, data.data(), data.size(), hash, lite, variant);
  return TestHex::toHex(hash);
}

// One context for the whole file: reusing it is how every caller works, and it keeps the
// suite fast under the sanitizers.
class SlowHashTest : public ::testing::Test {
protected:
  // gtest calls this once for each suite that uses the fixture, so in a full run SlowHashTest and
  // SlowHashPathsTest get a context each, one after the other.
  static void SetUpTestSuite() { context = new SlowHashContext(); }
  static void TearDownTestSuite() {
    delete context;
    context = nullptr;
  }
  static SlowHashContext* context;
};

SlowHashContext* SlowHashTest::context = nullptr;

// A positive variant needs a length of at least 43, or the hash aborts the test program.
struct Combination {
  size_t length;
  int lite;
  int variant;
};

class SlowHashPathsTest : public SlowHashTest, public ::testing::WithParamInterface<Combination> {};

} // namespace

TEST_F(SlowHashTest, publishedKnownAnswersOnBothPaths) {
  struct Answer {
    const char* text;
    const char* hash;
  };
  const Answer answers[] = {{"", "eb14e8a833fac6fe9a43b57b336789c46ffe93f2868452240720607b14387e11"},
                            {"This is a test", "a084f01d1437a09c6985401b60d43554ae105802c5f5d8a9b3253649c0be6605"}};
  for (const Answer& answer : answers) {
    std::vector<uint8_t> data(answer.text, answer.text + std::strlen(answer.text));
    EXPECT_EQ(hashHex(slowHash, *context, data, 0, 0), answer.hash) << answer.text;
    EXPECT_EQ(hashHex(slowHashPortable, *context, data, 0, 0), answer.hash) << answer.text;
  }
}

TEST_P(SlowHashPathsTest, hardwareAndPortablePathsAgree) {
  // The next calls name slowHashAesNi directly, without any dispatch, and AES instructions fault
  // on a processor that lacks them.
  if (!hasAesInstructions()) {
    GTEST_SKIP() << "no AES instructions on this processor";
  }
  const Combination& c = GetParam();
  const auto data = blob(c.length, uint8_t(c.length));
  EXPECT_EQ(hashHex(slowHashAesNi, *context, data, c.lite, c.variant),
            hashHex(slowHashPortable, *context, data, c.lite, c.variant));
}

INSTANTIATE_TEST_SUITE_P(Forms, SlowHashPathsTest,
                         ::testing::Values(Combination{0, 0, 0}, Combination{76, 0, 0}, Combination{200, 0, 1},
                                           Combination{43, 1, 1}, Combination{1, 1, 0}, Combination{96, 1, 1},
                                           Combination{515, 1, 1}));

TEST_F(SlowHashTest, dispatchUsesTheHardwarePathWhenThereIsOne) {
  EXPECT_EQ(selectSlowHashImplementation() == &slowHashAesNi, hasAesInstructions());
}

TEST_F(SlowHashTest, everyPositiveVariantIsTheTweakAndTheOthersAreNot) {
  const auto data = blob(60, 9);
  const std::string plain = hashHex(slowHash, *context, data, 1, 0);
  const std::string tweaked = hashHex(slowHash, *context, data, 1, 1);
  // Without this check a tweak that changed nothing would pass all the comparisons below.
  EXPECT_NE(plain, tweaked);
  for (int variant : {2, 7, INT_MAX}) {
    EXPECT_EQ(hashHex(slowHash, *context, data, 1, variant), tweaked) << variant;
  }
  for (int variant : {-1, INT_MIN}) {
    EXPECT_EQ(hashHex(slowHash, *context, data, 1, variant), plain) << variant;
  }
  // Any nonzero lite value selects the lite form.
  EXPECT_EQ(hashHex(slowHash, *context, data, -3, 0), plain);
}

TEST_F(SlowHashTest, tweakAcceptsFortyThreeBytes) {
  const auto data = blob(43, 1);
  Hash hash;
  slowHashPortable(*context, data.data(), data.size(), hash, 1, 1);
  EXPECT_NE(hash, Hash{});
}

TEST(SlowHashDeathTest, tweakAbortsOnFortyTwoBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto data = blob(42, 1);
  for (SlowHashFunction function : {slowHash, slowHashPortable}) {
    // The context is built inside the statement, so it exists only in the child process; this test
    // has no fixture to supply one. The dots are escaped because the message is matched as a
    // regular expression.
    EXPECT_DEATH(
        {
          SlowHashContext context;
          Hash hash;
          function(context, data.data(), data.size(), hash, 0, 1);
        },
        "Slow hash variants need at least 43 bytes of data\\. Aborting\\.");
  }
}

TEST_F(SlowHashTest, liteFormUsesOnlyTheFirstMegabyte) {
  const auto data = blob(80, 3);
  // The upper half of the scratchpad holds zeros in one run and a pattern in the next. Equal
  // hashes show that the lite form does not depend on it, the intact pattern that it writes
  // nothing there.
  uint8_t* upper = context->memory() + SlowHashContext::SCRATCHPAD_SIZE / 2;
  const size_t upperSize = SlowHashContext::SCRATCHPAD_SIZE / 2;
  for (SlowHashFunction function : {slowHash, slowHashPortable}) {
    std::memset(upper, 0x00, upperSize);
    const std::string withZeros = hashHex(function, *context, data, 1, 1);
    std::vector<uint8_t> pattern = blob(upperSize, 0x5A);
    std::memcpy(upper, pattern.data(), upperSize);
    EXPECT_EQ(hashHex(function, *context, data, 1, 1), withZeros);
    EXPECT_EQ(std::memcmp(upper, pattern.data(), upperSize), 0) << "the lite form wrote beyond its megabyte";
  }
}

TEST_F(SlowHashTest, reusedContextCarriesNothingOver) {
  const auto first = blob(100, 1);
  const auto second = blob(100, 2);
  for (SlowHashFunction function : {slowHash, slowHashPortable}) {
    const std::string once = hashHex(function, *context, first, 1, 0);
    EXPECT_EQ(hashHex(function, *context, first, 1, 0), once);
    // Leaves the traces of other data and of the full form in the scratchpad before first is
    // hashed again.
    EXPECT_NE(hashHex(function, *context, second, 0, 1), once);
    EXPECT_EQ(hashHex(function, *context, first, 1, 0), once);
    SlowHashContext fresh;
    EXPECT_EQ(hashHex(function, fresh, first, 1, 0), once);
  }
}

TEST(SlowHashContextTest, memoryIsPageAlignedAndWritable) {
  SlowHashContext context;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context.memory()) % 4096, 0u);
  context.memory()[0] = 1;
  context.memory()[SlowHashContext::MEMORY_SIZE - 1] = 2;
  EXPECT_EQ(context.memory()[0] + context.memory()[SlowHashContext::MEMORY_SIZE - 1], 3);
}

// With the address space capped just above what the process already holds, the system
// refuses the context's memory.
TEST(SlowHashContextDeathTest, refusedMemoryThrowsBadAllocation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the lowered limit ends with it. Exit code 2 means
  // the preparation failed, 3 that the context got its memory after all, 0 that it threw as
  // expected.
  EXPECT_EXIT(
      {
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
          _exit(2);
        }
        std::fclose(statm);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + 1024 * 1024;
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
          _exit(2);
        }
        try {
          // The cap is now the current size plus 1024 * 1024 bytes. With 1000 pages of 4096 bytes
          // that is 4096000 + 1048576 = 5144576, enough for small allocations but not for a
          // scratchpad of two megabytes.
          SlowHashContext context;
          _exit(3);
        } catch (const std::bad_alloc& error) {
          // No newline is added, since the expected pattern is anchored at both ends. stderr is
          // unbuffered, so _exit, which flushes nothing, loses no text.
          std::fputs(error.what(), stderr);
          _exit(0);
        }
      },
      ::testing::ExitedWithCode(0), "^bad allocation$");
}

TEST(SlowHashFinishTest, lowTwoBitsOfTheFirstByteChooseTheFinalHash) {
  const decltype(&finalHashBlake256) functions[4] = {finalHashBlake256, finalHashGroestl256, finalHashJh256,
                                                     finalHashSkein256};
  std::vector<int> seen(4, 0);
  for (int trial = 0; seen[0] + seen[1] + seen[2] + seen[3] < 4 * 3 && trial < 400; ++trial) {
    uint64_t state[KECCAK_STATE_LANES];
    for (size_t i = 0; i < KECCAK_STATE_LANES; ++i)
      state[i] = 0x9E3779B97F4A7C15ull * (i + 1) + uint64_t(trial);
    uint64_t permuted[KECCAK_STATE_LANES];
    std::memcpy(permuted, state, sizeof(state));
    // finishHash gets the unpermuted state, so the test permutes a copy to predict both the choice
    // and the input of the final hash.
    keccakf(permuted);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(permuted);
    // A first byte of 0x06 gives 6 & 3 = 2, which selects finalHashJh256.
    const int selector = bytes[0] & 3;
    if (seen[selector] == 3)
      continue;
    ++seen[selector];
    uint8_t expected[32];
    functions[selector](bytes, KECCAK_STATE_SIZE, expected);
    Hash hash;
    SlowHashDetail::finishHash(state, hash);
    EXPECT_EQ(TestHex::toHex(hash), TestHex::toHex(expected, 32)) << "first byte " << int(bytes[0]);
  }
  // Also fails when 400 trials did not reach each function three times.
  EXPECT_EQ(seen, std::vector<int>(4, 3));
}
