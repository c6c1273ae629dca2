/*
 * Pins down the bytes that TransfersContainer and SynchronizationState save, and what their load
 * does with good, cut short and malformed input. Expected forms are built by hand with Bytes and
 * compared with savedForm; the same helper takes a snapshot before a failing load or save, to show
 * that the object stayed as it was. Other tests check how SynchronizationState builds its short
 * history, compares an interval with its known hashes, and replaces or drops blocks. In those
 * tests the block at height i has hash hashOf(i) unless a fork is meant.
 */
#include <gtest/gtest.h>

#include "transfers/SynchronizationState.h"
#include "transfers/TransfersTestSupport.h"

namespace Quorvane {
namespace Testing {
namespace {

// Expected bytes, written field by field.
struct Bytes {
  std::string bytes;
  // Returns the object itself, so calls chain in the order in which the fields are saved.
  Bytes& raw(std::initializer_list<uint8_t> values) {
    for (uint8_t value : values) {
      bytes.push_back(static_cast<char>(value));
    }
    return *this;
  }
  // Appends the bytes of key.data as they are, with no length in front, so the type needs a data
  // array and not a pointer.
  template <typename Key> Bytes& key(const Key& key) {
    bytes.append(reinterpret_cast<const char*>(key.data), sizeof(key.data));
    return *this;
  }
};

// Four bytes carry 28 one bits and 0x0f adds four more, giving 0xffffffff. The tests expect it
// where an unconfirmed height or global output index is saved.
constexpr std::initializer_list<uint8_t> UNCONFIRMED_VARINT = {0xff, 0xff, 0xff, 0xff, 0x0f};

class SavedFormTest : public ::testing::Test {
protected:
  std::unique_ptr<TransfersContainer> makeContainer() {
    return std::make_unique<TransfersContainer>(testCoinParameters(), logger, 10);
  }

  // A container whose four sets all hold something.
  void fill(TransfersContainer& container) {
    // Leaves three transactions: 1000 stays available, 200 is spent by the second transaction, and
    // 70 is unconfirmed. The input {200, 2} matches the second output by amount and number, so
    // that output has to be added first. A failed ASSERT here leaves only fill, and the calling
    // test goes on.
    std::vector<IncomingOutput> income{incoming(1000, 1, 0, 40), incoming(200, 2, 1, 41)};
    ASSERT_TRUE(container.addTransaction(inBlock(10), *TestTransaction{1, 0, {}, {1000, 200}}.reader(), income));
    ASSERT_TRUE(container.addTransaction(inBlock(11), *TestTransaction{2, 0, {{200, 2}}, {}}.reader(), {}));
    std::vector<IncomingOutput> pending{incoming(70, 3, 0, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX)};
    ASSERT_TRUE(container.addTransaction(unconfirmed(), *TestTransaction{3, 5, {}, {70}}.reader(), pending));
  }

  Tests::RecordingLogger logger;
};

TEST_F(SavedFormTest, EmptyContainerIsSixBytes) {
  auto container = makeContainer();
  // The six bytes are the version, the height and the counts of transactions, unconfirmed,
  // available and spent outputs.
  EXPECT_EQ(savedForm(*container), std::string(6, '\0'));
  // 127 is the largest height that still fits in one varint byte, so the form stays six bytes
  // long.
  container->advanceHeight(127);
  EXPECT_EQ(savedForm(*container), Bytes().raw({0, 127, 0, 0, 0, 0}).bytes);
}

TEST_F(SavedFormTest, UnconfirmedTransactionBytes) {
  auto container = makeContainer();
  TestTransaction transaction{1, 0, {}, {300}};
  Crypto::PublicKey transactionKey;
  std::fill(std::begin(transactionKey.data), std::end(transactionKey.data), 0xAB);
  transaction.extra.push_back(0x01);
  transaction.extra.insert(transaction.extra.end(), std::begin(transactionKey.data), std::end(transactionKey.data));
  IncomingOutput output = incoming(300, 5, 0, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX);
  ASSERT_TRUE(container->addTransaction(unconfirmed(), *transaction.reader(), {output}));

  Bytes expected;
  // Version 0, height 0 and one transaction, followed by its hash, its public key and the
  // unconfirmed height.
  expected.raw({0, 0, 1}).key(transaction.hash()).key(transactionKey).raw(UNCONFIRMED_VARINT);
  // The amount 300 is 2 * 128 + 44, so its varint is 44 with the continuation bit, 0xAC, and then
  // 2.
  expected.raw({0, 0, 0, 0xAC, 0x02});
  // The extra as an array of varints: 33 entries, each byte of 128 or more in two bytes.
  expected.raw({33, 0x01});
  for (int i = 0; i < 32; ++i) {
    // 0xAB is 171, or 128 + 43: the low seven bits with the continuation bit give 0xAB again, and
    // the rest gives 1.
    expected.raw({0xAB, 0x01});
  }
  expected.key(Crypto::Hash{});
  // The first 1 counts the unconfirmed outputs; the record of the only one starts after it.
  expected.raw({1, 1, 0xAC, 0x02}).raw(UNCONFIRMED_VARINT).raw({0});
  expected.key(output.transactionPublicKey).key(output.keyImage).raw({0}).raw(UNCONFIRMED_VARINT).raw({0});
  expected.key(transaction.hash()).raw({1}).key(output.outputKey);
  // The available and spent counts, both zero, close the form.
  expected.raw({0, 0});
  EXPECT_EQ(savedForm(*container), expected.bytes);

  auto loaded = makeContainer();
  // Loads the handwritten bytes and not the container's own output, so a mistake shared by save
  // and load can't hide here.
  std::istringstream in(expected.bytes);
  loaded->load(in);
  std::vector<OutputRecord> outputs;
  loaded->getOutputs(outputs, FLAGS_PENDING);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].globalOutputIndex, UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX);
  TransactionInfo info;
  ASSERT_TRUE(loaded->getTransactionInformation(transaction.hash(), info));
  EXPECT_EQ(info.blockHeight, UNCONFIRMED_TRANSACTION_HEIGHT);
  EXPECT_EQ(info.publicKey, transactionKey);
}

TEST_F(SavedFormTest, LoadThenSaveGivesTheSameBytes) {
  auto original = makeContainer();
  fill(*original);
  std::string saved = savedForm(*original);
  auto copy = makeContainer();
  std::istringstream in(saved);
  copy->load(in);
  EXPECT_EQ(savedForm(*copy), saved);
  EXPECT_EQ(copy->balance(0xffff), original->balance(0xffff));
  // Equal bytes alone would not show that the spent set was filled; this is the output of 200
  // spent in fill.
  EXPECT_EQ(copy->getSpentOutputs().size(), 1u);
}

TEST_F(SavedFormTest, EveryCutShortFormIsRefusedAndChangesNothing) {
  auto source = makeContainer();
  fill(*source);
  std::string saved = savedForm(*source);

  auto target = makeContainer();
  // The target holds something other than the source, so even a partly applied load would alter
  // its saved form.
  ASSERT_TRUE(target->addTransaction(inBlock(3), *TestTransaction{9, 0, {}, {5}}.reader(), {incoming(5, 9, 0, 1)}));
  std::string before = savedForm(*target);
  // Every length short of the whole form ends inside one of the fields, the four arrays included.
  for (size_t length = 0; length < saved.size(); ++length) {
    std::istringstream in(saved.substr(0, length));
    EXPECT_THROW(target->load(in), std::runtime_error) << "length " << length;
    // ASSERT stops at the first length that changes the target, since later comparisons would
    // start from a damaged container.
    ASSERT_EQ(savedForm(*target), before) << "length " << length;
  }
}

TEST_F(SavedFormTest, UnsupportedVersionIsRefused) {
  auto container = makeContainer();
  fill(*container);
  std::string before = savedForm(*container);
  // Apart from the version this is the form of an empty container, so nothing else in it gives a
  // reason to refuse.
  std::string form = Bytes().raw({1, 0, 0, 0, 0, 0}).bytes;
  std::istringstream in(form);
  try {
    container->load(in);
    // FAIL returns from the test, so the checks after the catch run only when load has thrown.
    FAIL() << "version 1 loaded";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to load: unsupported version");
  }
  EXPECT_EQ(savedForm(*container), before);
  // Calling back() on an empty vector is undefined, so this has to be an ASSERT.
  ASSERT_FALSE(logger.messages.empty());
  EXPECT_NE(logger.messages.back().body.find("Failed to load: unsupported version, version 1, supported version 0"),
            std::string::npos);
}

struct HostileCase {
  const char* name;
  std::string bytes;
};

// Counts no stream could hold are refused at once, also where the stream cannot tell its length.
TEST_F(SavedFormTest, HostileCountsAreRefused) {
  // Eight bytes give 56 one bits and 0x0f adds four, so the count is 2^60 - 1.
  const std::string huge = Bytes().raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f}).bytes;
  const std::string empty = std::string(1, '\0');
  // Two zero bytes stand for version and height, and each further zero is an empty array, which
  // moves the huge count on to the next array. The last row has 200 bytes after its count, so the
  // stream isn't already at its end there.
  const HostileCase cases[] = {
      {"transactions", std::string(2, '\0') + huge},
      {"unconfirmed", std::string(2, '\0') + empty + huge},
      {"available", std::string(2, '\0') + empty + empty + huge},
      {"spent", std::string(2, '\0') + empty + empty + empty + huge + std::string(200, '\x01')},
  };
  for (const HostileCase& row : cases) {
    SCOPED_TRACE(row.name);
    auto container = makeContainer();
    fill(*container);
    std::string before = savedForm(*container);
    std::istringstream seekable(row.bytes);
    EXPECT_THROW(container->load(seekable), std::runtime_error);
    // The istream keeps a pointer to the buffer, so the buffer is declared first and outlives it.
    UnseekableBuffer buffer(row.bytes);
    std::istream unseekable(&buffer);
    EXPECT_THROW(container->load(unseekable), std::runtime_error);
    EXPECT_EQ(savedForm(*container), before);
  }
}

// Synchronization state.

TEST(SynchronizationStateTest, NewStateSavesAs33Bytes) {
  SynchronizationState state(hashOf(0));
  EXPECT_EQ(state.getHeight(), 1u);
  EXPECT_EQ(state.getShortHistory(0), std::vector<Crypto::Hash>{hashOf(0)});
  std::string saved = savedForm(state);
  EXPECT_EQ(saved, Bytes().raw({1}).key(hashOf(0)).bytes);

  // Starts from another hash, so the final check shows that load replaces the list and doesn't
  // append to it.
  SynchronizationState loaded(hashOf(7));
  std::istringstream in(saved);
  loaded.load(in);
  EXPECT_EQ(loaded.getKnownBlockHashes(), std::vector<Crypto::Hash>{hashOf(0)});
}

std::vector<Crypto::Hash> chain(uint32_t count) {
  std::vector<Crypto::Hash> hashes;
  for (uint32_t i = 0; i < count; ++i) {
    hashes.push_back(hashOf(i));
  }
  return hashes;
}

// The constructor already holds hashOf(0). Adding from height 0 replaces that entry, so the list
// has exactly count hashes for a count of one or more.
SynchronizationState stateOf(uint32_t count) {
  SynchronizationState state(hashOf(0));
  auto hashes = chain(count);
  state.addBlocks(hashes.data(), 0, count);
  return state;
}

struct HistoryCase {
  uint32_t known;
  uint32_t localHeight;
  std::vector<uint32_t> heights;
};

// The history starts at the smaller of the local height and the last known height. It lists eleven
// heights in a row, then doubles the step, and ends with 0. From 99 it runs down to 89, then steps
// by 2, 4, 8, 16 and 32 to 87, 83, 75, 59 and 27; a step of 64 would pass below 0, so 0 comes
// last.
TEST(SynchronizationStateTest, ShortHistory) {
  const HistoryCase cases[] = {
      {12, 100, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {100, 99, {99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}},
      {100, 49, {49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 37, 33, 25, 9, 0}},
      {2, 5, {1, 0}},
      {5, 0, {0}},
  };
  for (const HistoryCase& row : cases) {
    SCOPED_TRACE(std::to_string(row.known) + " known, local height " + std::to_string(row.localHeight));
    std::vector<Crypto::Hash> expected;
    for (uint32_t height : row.heights) {
      expected.push_back(hashOf(height));
    }
    EXPECT_EQ(stateOf(row.known).getShortHistory(row.localHeight), expected);
  }
}

struct IntervalCase {
  const char* name;
  uint32_t start;
  std::vector<Crypto::Hash> blocks;
  SynchronizationState::IntervalCheckResult expected;
};

TEST(SynchronizationStateTest, CheckInterval) {
  auto known = chain(10);
  auto changed = known;
  changed[5] = hashOf(555);
  auto longer = chain(13);
  // The state knows heights 0 to 9. A differing hash sets both heights to the first difference, 5.
  // Blocks past the end are reported as new from 10, even when the interval starts at 12 or
  // overlaps from 8.
  const IntervalCase cases[] = {
      {"the known list itself", 0, known, {false, 0, false, 0}},
      {"one hash changed at 5", 0, changed, {true, 5, true, 5}},
      {"starts at the count", 10, {hashOf(10), hashOf(11)}, {false, 0, true, 10}},
      {"starts beyond the count", 12, {hashOf(12)}, {false, 0, true, 10}},
      {"overlaps and goes on", 8, {longer.begin() + 8, longer.end()}, {false, 0, true, 10}},
      {"inside and agreeing", 2, {hashOf(2), hashOf(3)}, {false, 0, false, 0}},
      {"empty", 3, {}, {false, 0, false, 0}},
  };
  SynchronizationState state = stateOf(10);
  for (const IntervalCase& row : cases) {
    SCOPED_TRACE(row.name);
    auto result = state.checkInterval(BlockchainInterval{row.start, row.blocks});
    EXPECT_EQ(result.detachRequired, row.expected.detachRequired);
    EXPECT_EQ(result.detachHeight, row.expected.detachHeight);
    EXPECT_EQ(result.hasNewBlocks, row.expected.hasNewBlocks);
    EXPECT_EQ(result.newBlockHeight, row.expected.newBlockHeight);
  }
}

TEST(SynchronizationStateTest, DetachAndAddBlocks) {
  SynchronizationState state(hashOf(0));
  auto first = chain(3);
  state.addBlocks(first.data(), 0, 3);
  EXPECT_EQ(state.getKnownBlockHashes(), first);
  std::vector<Crypto::Hash> next{hashOf(3), hashOf(4)};
  state.addBlocks(next.data(), 3, 2);
  EXPECT_EQ(state.getKnownBlockHashes(), chain(5));
  // A fork replaces everything from its start height.
  std::vector<Crypto::Hash> fork{hashOf(42)};
  // Heights 0 and 1 stay, the hashes at 2, 3 and 4 go, and the list shrinks from five to three.
  state.addBlocks(fork.data(), 2, 1);
  EXPECT_EQ(state.getKnownBlockHashes(), (std::vector<Crypto::Hash>{hashOf(0), hashOf(1), hashOf(42)}));

  SynchronizationState ten = stateOf(10);
  ten.detach(3);
  // The height is the number of known blocks, so detach(3) keeps heights 0 to 2.
  EXPECT_EQ(ten.getHeight(), 3u);
  EXPECT_EQ(ten.getKnownBlockHashes(), chain(3));
}

TEST(SynchronizationStateTest, FailedLoadKeepsTheList) {
  SynchronizationState state = stateOf(4);
  SynchronizationState six = stateOf(6);
  std::string full = savedForm(six);
  // Five bytes of 0x80 add nothing but shift by 35 bits, and 0x20 then gives 2^40 hashes, while
  // the 64 bytes that follow would hold just two.
  const std::string hugeCount = Bytes().raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x20}).bytes + std::string(64, 'x');
  // Every byte has its continuation bit set, so the varint doesn't end within the ten bytes that a
  // 64-bit value can need.
  const std::string badVarint = std::string(11, '\xff');
  std::vector<std::string> forms{hugeCount, badVarint};
  for (size_t length = 0; length < full.size(); ++length) {
    forms.push_back(full.substr(0, length));
  }
  for (const std::string& form : forms) {
    std::istringstream in(form);
    EXPECT_THROW(state.load(in), std::runtime_error);
    UnseekableBuffer buffer(form);
    std::istream unseekable(&buffer);
    EXPECT_THROW(state.load(unseekable), std::runtime_error);
    ASSERT_EQ(state.getKnownBlockHashes(), chain(4)) << "form of " << form.size() << " bytes";
  }
  // After all the refusals the same object still loads a good form, and its four hashes give way
  // to six.
  std::istringstream in(full);
  state.load(in);
  EXPECT_EQ(state.getKnownBlockHashes(), chain(6));
}

} // namespace
} // namespace Testing
} // namespace Quorvane

namespace Quorvane {
namespace Testing {
namespace {

TEST(SavedFormWriteTest, ABadStreamFailsTheSaveAndChangesNothing) {
  Tests::RecordingLogger logger;
  TransfersContainer container(testCoinParameters(), logger, 10);
  ASSERT_TRUE(container.addTransaction(inBlock(3), *TestTransaction(1, 0, {}, {5}).reader(), {incoming(5, 1, 0, 1)}));
  std::string before = savedForm(container);
  std::ostringstream bad;
  // With badbit set beforehand, writes to the stream fail from the first byte.
  bad.setstate(std::ios::badbit);
  try {
    container.save(bad);
    FAIL() << "saved into a bad stream";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to write to IOutputStream");
  }
  EXPECT_EQ(savedForm(container), before);
}

} // namespace
} // namespace Testing
} // namespace Quorvane
