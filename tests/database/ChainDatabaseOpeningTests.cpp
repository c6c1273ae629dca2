// Opening a node's chain database over a real RocksDB: a database of the current scheme is
// kept, one of an older scheme is made anew, one of a newer scheme is refused and left closed.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/ChainDatabaseOpening.h"
#include "database/DatabaseTestSupport.h"
#include "database/DatabaseVersionBatches.h"
#include "database/RocksDBWrapper.h"

namespace Quorvane {
namespace Testing {
namespace {

// A plain key that belongs to no record kind. Its presence after opening tells whether the old
// contents were kept or destroyed.
const std::string MARKER_KEY = "marker";

// Writes the given records unchanged, which lets a test store any scheme version. Extraction
// returns a copy, so the batch can be written again.
class RawRecords : public IWriteBatch {
public:
  explicit RawRecords(std::vector<std::pair<std::string, std::string>> records) : records(std::move(records)) {}
  std::vector<std::pair<std::string, std::string>> extractRawDataToInsert() override { return records; }
  std::vector<std::string> extractRawKeysToRemove() override { return {}; }

private:
  std::vector<std::pair<std::string, std::string>> records;
};

class MarkerRead : public IReadBatch {
public:
  std::vector<std::string> getRawKeys() const override { return {MARKER_KEY}; }
  // Only the state of the one requested key matters; the value is ignored. The check for an empty
  // list guards the access to its first element.
  void submitRawResult(const std::vector<std::string>&, const std::vector<bool>& resultStates) override {
    found = !resultStates.empty() && resultStates[0];
  }
  bool found = false;
};

TEST(ChainDatabaseOpeningTest, KeepsTheCurrentSchemeAndRebuildsAnOlderOne) {
  struct Case {
    const char* storedVersion;
    bool markerKept;
  };
  // Version 2 is the current scheme, so only there does the marker survive; a rebuilt database has
  // lost it.
  const Case cases[] = {{"2", true}, {"1", false}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedVersion);
    TemporaryDirectory directory;
    DataBaseConfig config = makeTestDataBaseConfig(directory.path());
    Tests::RecordingLogger logger;
    {
      // This wrapper is shut down and destroyed before the next one opens the same path, since
      // RocksDB lets only one open handle hold a database for writing.
      RocksDBWrapper database(logger);
      database.init(config);
      RawRecords records({{DB_SCHEME_VERSION_KEY, c.storedVersion}, {MARKER_KEY, "x"}});
      ASSERT_FALSE(database.write(records));
      database.shutdown();
    }

    RocksDBWrapper database(logger);
    // Leaves the database open in both outcomes, so the read below needs no init call.
    openChainDatabase(database, config, logger);
    MarkerRead marker;
    ASSERT_FALSE(database.read(marker));
    EXPECT_EQ(c.markerKept, marker.found);
    database.shutdown();
  }
}

TEST(ChainDatabaseOpeningTest, RefusesANewerSchemeAndLeavesTheDatabaseClosed) {
  TemporaryDirectory directory;
  DataBaseConfig config = makeTestDataBaseConfig(directory.path());
  Tests::RecordingLogger logger;
  RocksDBWrapper database(logger);
  database.init(config);
  RawRecords records({{DB_SCHEME_VERSION_KEY, "3"}, {MARKER_KEY, "x"}});
  ASSERT_FALSE(database.write(records));
  database.shutdown();

  // The wrapper is handed over closed and must be closed again after the throw, or the init that
  // follows would meet a database already open.
  EXPECT_THROW(openChainDatabase(database, config, logger), std::runtime_error);
  // Closed, and nothing was destroyed: it opens again with its records.
  database.init(config);
  MarkerRead marker;
  ASSERT_FALSE(database.read(marker));
  EXPECT_TRUE(marker.found);
  database.shutdown();
}

} // namespace
} // namespace Testing
} // namespace Quorvane
