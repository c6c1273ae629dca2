/*
 * Gives a test a blockchain root segment stored in a real RocksDB, with ways to restart it and to
 * read its raw records. The root's traffic passes through the fault injector to the store, while
 * opening and closing act on the store directly. Whenever the store closes, the root is destroyed
 * first, and a new root is made once it is open again.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/iterator.h>

#include "chain/CoinParameters.h"
#include "core/TestBlocks.h"
#include "core/TestCoinParameters.h"
#include "database/DatabaseBlockchainCache.h"
#include "database/DatabaseBlockchainCacheFactory.h"
#include "database/DatabaseTestSupport.h"
#include "database/FaultInjectingDataBase.h"
#include "database/RocksDBWrapper.h"
#include "logging/LoggerGroup.h"

namespace Quorvane {
namespace Testing {

// A database root over a real RocksDB in a fresh temporary directory, reached through a
// fault-injecting wrapper.
class DatabaseSegmentFixture : public testing::Test {
protected:
  DatabaseSegmentFixture() {
    store.init(config);
    root = factory.createRootBlockchainCache(currency);
  }
  ~DatabaseSegmentFixture() override {
    root.reset();
    if (open) {
      store.shutdown();
    }
  }

  // A new root over the same database, as after a restart.
  void reopen() {
    // The root goes before the store it uses is closed. References taken from the old root,
    // including those from database(), dangle afterwards.
    root.reset();
    store.shutdown();
    store.init(config);
    root = factory.createRootBlockchainCache(currency);
  }

  // Every record of the database, read with RocksDB itself while the store is closed.
  std::map<std::string, std::string> dump() {
    root.reset();
    store.shutdown();
    // Tells the destructor that the store is already shut down, should the test end before it is
    // opened again.
    open = false;
    std::map<std::string, std::string> records;
    rocksdb::DB* handle = nullptr;
    rocksdb::Options options;
    rocksdb::Status status = rocksdb::DB::OpenForReadOnly(options, RocksDBWrapper::getDataDir(config), &handle);
    EXPECT_TRUE(status.ok()) << status.ToString();
    if (status.ok()) {
      // Takes ownership of the raw handle. The iterator is declared later and so is destroyed
      // first, as RocksDB requires, and both are gone before the store opens the directory again.
      std::unique_ptr<rocksdb::DB> db(handle);
      std::unique_ptr<rocksdb::Iterator> iterator(db->NewIterator(rocksdb::ReadOptions()));
      for (iterator->SeekToFirst(); iterator->Valid(); iterator->Next()) {
        records.emplace(iterator->key().ToString(), iterator->value().ToString());
      }
    }
    store.init(config);
    open = true;
    root = factory.createRootBlockchainCache(currency);
    return records;
  }

  DatabaseBlockchainCache& database() { return static_cast<DatabaseBlockchainCache&>(*root); }

  // The currency logs here, which keeps its messages out of the recording logger that tests
  // inspect.
  Logging::LoggerGroup silent{Logging::ERROR};
  Tests::RecordingLogger logger;
  CoinParameters currency = makeTestCoinParameters(silent);
  TemporaryDirectory directory;
  // Members are built in the order of declaration: config needs the directory, faults the store,
  // and factory the faults.
  DataBaseConfig config = makeTestDataBaseConfig(directory.path());
  RocksDBWrapper store{logger};
  FaultInjectingDataBase faults{store};
  DatabaseBlockchainCacheFactory factory{faults, logger};
  std::unique_ptr<IBlockchainCache> root;
  bool open = true;
};

} // namespace Testing
} // namespace Quorvane
