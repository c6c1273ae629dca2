// Reads or writes the scheme version record of a node's testnet database, so that the
// process test can hand the node a database of another scheme.
//   daemon_scheme_version DATA_DIR            prints the stored version, or "none"
//   daemon_scheme_version DATA_DIR VERSION    stores VERSION
#include <iostream>
#include <string>

#include "database/DataBaseConfig.h"
#include "database/DatabaseVersionBatches.h"
#include "database/RocksDBWrapper.h"
#include "logging/ConsoleLogger.h"

using namespace Quorvane;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: daemon_scheme_version DATA_DIR [VERSION]" << std::endl;
    return 2;
  }

  try {
    Logging::ConsoleLogger logger(Logging::ERROR);
    DataBaseConfig config;
    config.setDataDir(argv[1]);
    config.setTestnet(true);
    RocksDBWrapper database(logger);
    database.init(config);
    std::error_code error;
    if (argc == 3) {
      DatabaseVersionWriteBatch batch(static_cast<uint32_t>(std::stoul(argv[2])));
      error = database.write(batch);
    } else {
      DatabaseVersionReadBatch batch;
      error = database.read(batch);
      if (!error) {
        std::optional<uint32_t> version = batch.getDbSchemeVersion();
        std::cout << (version ? std::to_string(*version) : std::string("none")) << std::endl;
      }
    }
    database.shutdown();
    if (error) {
      std::cerr << error.message() << std::endl;
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
