/*
 * Tests the RocksDB wrapper on a real database in a temporary folder, by its results, exceptions
 * and log messages. The wrapper is either closed or open: init opens it, shutdown closes it, and
 * reads and writes need it open while destroy needs it closed. Raw batches defined here carry
 * plain strings in and out, so that the tests see exactly what was stored and in which order it
 * was answered. Later tests read from inside a read, pass unusable settings and damage the
 * directory, then check the state the wrapper is left in.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "core/DataBaseErrorCategory.h"
#include "database/DatabaseTestSupport.h"
#include "database/RocksDBWrapper.h"

namespace Quorvane {
namespace Testing {
namespace {

// Puts and deletes raw pairs.
class RawWriteBatch : public IWriteBatch {
public:
  // Takes over both lists. Their order is kept, which matters when one key is put twice.
  RawWriteBatch(std::vector<std::pair<std::string, std::string>> puts, std::vector<std::string> deletes)
      : puts(std::move(puts)), deletes(std::move(deletes)) {}
  // Hands the list over and leaves an empty one, so a batch carries its content once; writing it
  // again would write nothing.
  std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override { return std::exchange(puts, {}); }
  std::vector<std::string> extractRawKeysToRemove() override { return std::exchange(deletes, {}); }

private:
  std::vector<std::pair<std::string, std::string>> puts;
  std::vector<std::string> deletes;
};

// Reads raw keys and keeps the answers.
class RawReadBatch : public IReadBatch {
public:
  explicit RawReadBatch(std::vector<std::string> keys) : keys(std::move(keys)) {}
  // Returns a copy, so the batch still holds its keys after a read.
  std::vector<std::string> getRawKeys() const override { return keys; }
  void submitRawResult(const std::vector<std::string>& newValues, const std::vector<bool>& newStates) override {
    values = newValues;
    states = newStates;
    // Tells an answer that found nothing from an answer that never came.
    submitted = true;
  }

  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<bool> states;
  bool submitted = false;
};

// The database starts closed, and each test opens and closes it itself. The folder is declared
// before the configuration that takes its path, and outlives the database, which is destroyed
// first.
class RocksDBWrapperTest : public testing::Test {
protected:
  TemporaryDirectory directory;
  Tests::RecordingLogger logger;
  DataBaseConfig config = makeTestDataBaseConfig(directory.path());
  RocksDBWrapper database{logger};

  // Reads one key as text. "<absent>" keeps a missing key apart from a stored empty value, and
  // at(0) throws if the read submitted no answer.
  std::string read(const std::string& key) {
    RawReadBatch batch({key});
    EXPECT_FALSE(database.read(batch));
    return batch.states.at(0) ? batch.values.at(0) : "<absent>";
  }
};

// Runs the action and turns its outcome into text to compare. An exception of another type gets a
// prefix and so cannot pass for the expected message, even if its own text is the same.
template <typename Action> std::string systemErrorOf(Action action) {
  try {
    action();
  } catch (const std::system_error& error) {
    // Categories are compared by address, since an error category is identified by its object and
    // not by its name.
    EXPECT_EQ(&error::DataBaseErrorCategory::instance(), &error.code().category());
    return error.what();
  } catch (const std::exception& error) {
    return std::string("other exception: ") + error.what();
  }
  return "no exception";
}

TEST_F(RocksDBWrapperTest, FreshDirectoryCreatesTheDatabase) {
  database.init(config);
  std::string path = directory.path() + "/DB";
  EXPECT_TRUE(logger.has(Logging::INFO, "Opening DB in " + path));
  EXPECT_TRUE(logger.has(Logging::INFO, "DB not found in " + path + ". Creating new DB..."));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  database.shutdown();
  EXPECT_TRUE(logger.has(Logging::INFO, "Closing DB."));

  // Emptied so that the message checked next can only come from the second init.
  logger.messages.clear();
  database.init(config);
  EXPECT_TRUE(logger.has(Logging::INFO, "DB opened in " + path));
  database.shutdown();
}

TEST_F(RocksDBWrapperTest, TestnetUsesItsOwnDirectory) {
  config.setTestnet(true);
  database.init(config);
  EXPECT_TRUE(std::filesystem::is_directory(directory.path() + "/testnet_DB"));
  // The main directory must not appear as a side effect.
  EXPECT_FALSE(std::filesystem::exists(directory.path() + "/DB"));
  EXPECT_EQ(directory.path() + "/testnet_DB", RocksDBWrapper::getDataDir(config));
  database.shutdown();
}

TEST_F(RocksDBWrapperTest, StatesAllowAndRefuseAsTabled) {
  // Empty batches are enough for the closed state, as the refusal does not depend on their
  // content.
  RawWriteBatch nothing({}, {});
  RawReadBatch noKeys({});
  // Closed.
  EXPECT_EQ("Object was not initialized", systemErrorOf([&] { database.write(nothing); }));
  EXPECT_EQ("Object was not initialized", systemErrorOf([&] { database.writeSync(nothing); }));
  EXPECT_EQ("Object was not initialized", systemErrorOf([&] { database.shutdown(); }));
  // std::system_error derives from std::runtime_error, so its handler has to come first; otherwise
  // the second handler would take it and only the text would be compared.
  try {
    database.read(noKeys);
    ADD_FAILURE() << "read on a closed store";
  } catch (const std::system_error&) {
    ADD_FAILURE() << "read throws a plain runtime error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Not initialized.", error.what());
  }

  // Open.
  database.init(config);
  EXPECT_EQ("Object has been already initialized", systemErrorOf([&] { database.init(config); }));
  // Destroying is refused while the database is open, and the key written next shows that it still
  // works.
  EXPECT_EQ("Object has been already initialized", systemErrorOf([&] { database.destroy(config); }));
  RawWriteBatch put({{"key", "value"}}, {});
  EXPECT_FALSE(database.write(put));
  EXPECT_EQ("value", read("key"));

  // Closed again, then destroyed, then reopened empty.
  database.shutdown();
  EXPECT_EQ("Object was not initialized", systemErrorOf([&] { database.shutdown(); }));
  database.destroy(config);
  EXPECT_TRUE(logger.has(Logging::WARNING, "Destroying DB in " + directory.path() + "/DB"));
  EXPECT_TRUE(logger.has(Logging::WARNING, "DB destroyed in " + directory.path() + "/DB"));
  // The directory was removed, so init creates a new database and the earlier key is gone.
  database.init(config);
  EXPECT_EQ("<absent>", read("key"));
  database.shutdown();
}

TEST_F(RocksDBWrapperTest, WritesApplyPutsThenDeletes) {
  database.init(config);
  // A batch without changes is accepted and is no error.
  RawWriteBatch empty({}, {});
  EXPECT_FALSE(database.write(empty));

  // "a" is put twice and keeps the later "3". "c" is both put and deleted in the same batch and
  // ends absent; with the deletes applied first it would read "4".
  RawWriteBatch batch({{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}}, {"c"});
  EXPECT_FALSE(database.write(batch));
  EXPECT_EQ("3", read("a"));
  EXPECT_EQ("2", read("b"));
  EXPECT_EQ("<absent>", read("c"));

  RawWriteBatch synced({{"d", "5"}}, {"b"});
  EXPECT_FALSE(database.writeSync(synced));
  EXPECT_EQ("5", read("d"));
  EXPECT_EQ("<absent>", read("b"));
  database.shutdown();

  // Opened again to show that the results of both kinds of write outlast a shutdown.
  database.init(config);
  EXPECT_EQ("3", read("a"));
  EXPECT_EQ("5", read("d"));
  database.shutdown();
}

TEST_F(RocksDBWrapperTest, AbsentKeysAreNoError) {
  database.init(config);
  // The repeated key gets a place of its own in the answer, so three answers are expected for two
  // distinct keys.
  RawReadBatch batch({"x", "y", "x"});
  EXPECT_FALSE(database.read(batch));
  ASSERT_TRUE(batch.submitted);
  // Absence is reported by the flag, with an empty value beside it, while the read itself
  // succeeds.
  EXPECT_EQ((std::vector<bool>{false, false, false}), batch.states);
  EXPECT_EQ((std::vector<std::string>{"", "", ""}), batch.values);
  database.shutdown();
}

TEST_F(RocksDBWrapperTest, ManyKeysAreAnsweredInTheOrderAsked) {
  // Keys on disk (written before a reopen), in the write buffer, overwritten there, deleted
  // there, absent and asked twice, in an order that is neither sorted nor reversed.
  database.init(config);
  // The shutdown that follows moves these to disk, so later reads have to combine them with newer
  // entries.
  RawWriteBatch old(
      {{"k1", "disk 1"}, {"k10", "disk 10"}, {"k3", "disk 3"}, {"k5", std::string(5000, 'x')}, {"k7", "disk 7"}}, {});
  EXPECT_FALSE(database.write(old));
  database.shutdown();
  database.init(config);
  // "k3" replaces and "k7" deletes an entry on disk, so newer data must hide older. "k9" is stored
  // with an empty value.
  RawWriteBatch fresh({{"k2", "buffer 2"}, {"k3", "buffer 3"}, {"k9", ""}}, {"k7"});
  EXPECT_FALSE(database.write(fresh));

  struct Case {
    const char* key;
    bool found;
    std::string value;
  };
  // "k9" and "k0" both give empty text and differ only in the found flag. "k2", "k5" and "k0" are
  // asked twice, and each repeat needs its full answer.
  const std::vector<Case> cases = {
      {"k5", true, std::string(5000, 'x')},
      {"k2", true, "buffer 2"},
      {"k0", false, ""},
      {"k7", false, ""},
      {"k3", true, "buffer 3"},
      {"k1", true, "disk 1"},
      {"k10", true, "disk 10"},
      {"k9", true, ""},
      {"k2", true, "buffer 2"},
      {"k5", true, std::string(5000, 'x')},
      {"k0", false, ""},
  };
  // As given; in the store's order (whose lookups skip the store's sort); and in that order
  // with repeats, which is not ascending.
  std::vector<Case> ascending(cases.begin(), cases.end());
  // Compares the text and not the pointers. "k10" therefore comes between "k1" and "k2", as in the
  // store. Equal keys have equal expectations, so their order among themselves does not matter.
  std::sort(ascending.begin(), ascending.end(),
            [](const Case& left, const Case& right) { return std::string(left.key) < right.key; });
  // Copied before the repeats are erased: this list keeps all 11 entries, the other goes down to
  // 8.
  std::vector<Case> ascendingWithRepeats = ascending;
  ascending.erase(std::unique(ascending.begin(), ascending.end(),
                              [](const Case& left, const Case& right) { return std::string(left.key) == right.key; }),
                  ascending.end());
  const std::vector<Case>* orders[] = {&cases, &ascending, &ascendingWithRepeats};
  for (const std::vector<Case>* order : orders) {
    std::vector<std::string> keys;
    for (const Case& c : *order) {
      keys.push_back(c.key);
    }
    RawReadBatch batch(keys);
    EXPECT_FALSE(database.read(batch));
    ASSERT_TRUE(batch.submitted);
    // Asserted, not just expected, because the loop below indexes both lists by the order's size.
    ASSERT_EQ(order->size(), batch.states.size());
    ASSERT_EQ(order->size(), batch.values.size());
    for (size_t i = 0; i < order->size(); ++i) {
      SCOPED_TRACE(testing::Message() << i << ": " << (*order)[i].key);
      EXPECT_EQ((*order)[i].found, batch.states[i]);
      EXPECT_EQ((*order)[i].value, batch.values[i]);
    }
  }
  database.shutdown();
}

// Reads again while it takes its answer, or throws there, as a batch may.
class NestingReadBatch : public RawReadBatch {
public:
  NestingReadBatch(std::vector<std::string> keys, RocksDBWrapper& database, bool throwing)
      : RawReadBatch(std::move(keys)), database(database), throwing(throwing) {}
  // Runs inside database.read. The values are views and not copies, so the memory behind them has
  // to stay unchanged until the base class stores them at the end.
  void submitRawValues(const std::vector<std::string_view>& newValues, const std::vector<bool>& newStates) override {
    if (throwing) {
      throw std::runtime_error("bad record");
    }
    // Uses the same wrapper on the same thread, with other keys and another order, so room shared
    // between the two reads would spoil the outer answer.
    RawReadBatch inner({"k2", "absent", "k1"});
    EXPECT_FALSE(database.read(inner));
    innerValues = inner.values;
    innerStates = inner.states;
    // The outer answer is still whole after the inner read.
    RawReadBatch::submitRawValues(newValues, newStates);
  }

  RocksDBWrapper& database;
  bool throwing;
  std::vector<std::string> innerValues;
  std::vector<bool> innerStates;
};

TEST_F(RocksDBWrapperTest, AReadWithinAReadAndAFailedReadLeaveOtherReadsWhole) {
  database.init(config);
  RawWriteBatch puts({{"k1", "one"}, {"k2", "two"}, {"k3", std::string(3000, '3')}}, {});
  EXPECT_FALSE(database.write(puts));

  // The exception thrown while taking the answer passes through read to the caller. The reads
  // after it show that the wrapper was left usable.
  NestingReadBatch failing({"k1", "k2"}, database, true);
  EXPECT_THROW(database.read(failing), std::runtime_error);

  NestingReadBatch nesting({"k3", "k1", "k0"}, database, false);
  EXPECT_FALSE(database.read(nesting));
  // A 3000-byte value, a short one and an absent one, all taken only after the inner read has
  // finished.
  EXPECT_EQ((std::vector<std::string>{std::string(3000, '3'), "one", ""}), nesting.values);
  EXPECT_EQ((std::vector<bool>{true, true, false}), nesting.states);
  EXPECT_EQ((std::vector<std::string>{"two", "", "one"}), nesting.innerValues);
  EXPECT_EQ((std::vector<bool>{true, false, true}), nesting.innerStates);

  // More keys than a thread keeps room for between reads.
  std::vector<std::string> many(5000, "k1");
  // The last key differs from the rest, so checking the first and last answers shows that the
  // whole list was covered.
  many.back() = "k3";
  RawReadBatch large(many);
  EXPECT_FALSE(database.read(large));
  ASSERT_EQ(5000u, large.values.size());
  EXPECT_EQ("one", large.values.front());
  EXPECT_EQ(std::string(3000, '3'), large.values.back());

  // A small read right after the large one must still get its own value.
  EXPECT_EQ("two", read("k2"));
  database.shutdown();
}

TEST_F(RocksDBWrapperTest, SettingsRocksDBCannotRunWithAreRefusedBeforeOpening) {
  struct Case {
    const char* setting;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*apply)(DataBaseConfig&);
  };
  const Case cases[] = {
      {"\"db-threads\"", [](DataBaseConfig& c) { c.setBackgroundThreadsCount(0); }},
      {"\"db-write-buffer-size\"", [](DataBaseConfig& c) { c.setWriteBufferSize(0); }},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.setting);
    // Starts from the fixture's valid configuration each time, so exactly one setting is bad in
    // each case.
    DataBaseConfig refused = config;
    bad.apply(refused);
    try {
      database.init(refused);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // The message has to name the setting, so that a user can tell which one to change.
      EXPECT_NE(std::string::npos, std::string(error.what()).find(bad.setting));
    }
    // The refusal comes before the directory is created, so a bad setting leaves nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(directory.path() + "/DB"));
    // Still closed: a valid configuration opens.
    RawWriteBatch nothing({}, {});
    EXPECT_EQ("Object was not initialized", systemErrorOf([&] { database.write(nothing); }));
  }
  database.init(config);
  database.shutdown();
}

TEST_F(RocksDBWrapperTest, FailedFlushAtShutdownIsThrownAfterClosing) {
  database.init(config);
  // 1000 bytes are far below the 4 MiB write buffer of the test configuration, so the value still
  // waits in memory when shutdown has to flush it.
  RawWriteBatch put({{"key", std::string(1000, 'v')}}, {});
  ASSERT_FALSE(database.write(put));
  // With its directory gone the memtable cannot be written out.
  std::filesystem::remove_all(directory.path() + "/DB");

  // Shutdown reports the failed flush only after it has closed the database, so the caller gets
  // the error and the next shutdown is refused as on any closed one.
  EXPECT_EQ("IO error", systemErrorOf([&] { database.shutdown(); }));
  EXPECT_TRUE(logger.has(Logging::ERROR, "DB can't be flushed"));
  // The handle is closed all the same.
  EXPECT_EQ("Object was not initialized", systemErrorOf([&] { database.shutdown(); }));
}

TEST_F(RocksDBWrapperTest, OpenFailureIsReportedWithTheStatus) {
  // A regular file where the database directory should be.
  std::filesystem::create_directories(directory.path());
  { std::ofstream(directory.path() + "/DB") << "not a database"; }
  std::string what = systemErrorOf([&] { database.init(config); });
  const std::string cause = "DB can't be opened in " + directory.path() + "/DB: ";
  // Position 0 means that the text begins with the cause, not merely that it contains it.
  EXPECT_EQ(0u, what.find(cause)) << what;
  // The length test comes first and requires something between the cause and a 10-character ": IO
  // error", which is the status text. It also keeps both subtractions, 10 and 16, from going below
  // zero.
  EXPECT_TRUE(what.size() > cause.size() + 10 && (what.compare(what.size() - 10, 10, ": IO error") == 0 ||
                                                  what.compare(what.size() - 16, 16, ": Internal error") == 0))
      << what;
  EXPECT_TRUE(logger.has(Logging::ERROR, "DB Error. DB can't be"));
  // A failed init leaves the wrapper closed, so a write is refused just as before the first init.
  RawWriteBatch nothing({}, {});
  EXPECT_EQ("Object was not initialized", systemErrorOf([&] { database.write(nothing); }));
}

} // namespace
} // namespace Testing
} // namespace Quorvane
