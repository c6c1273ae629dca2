/*
 * Checks the path from command line to database settings: the defaults of a fresh config, the
 * options that get registered, and the values read into a config. The reading tests run parse on a
 * list of arguments and hand its map to readDatabaseOptions. That call merges into a config which
 * may already hold values, so an option left at its default acts differently from one that was
 * given.
 */
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>

#include "common/CommandLine.h"
#include "database/DataBaseConfig.h"
#include "node/NodeOptions.h"

namespace Quorvane {
namespace Testing {
namespace {

namespace po = boost::program_options;

// data-dir is added by hand because readDatabaseOptions takes the folder from the same map, while
// addDatabaseOptions registers just the four db- options.
po::variables_map parse(const std::vector<std::string>& arguments) {
  po::options_description options;
  Common::addCommandLineOption(
      options, Common::OptionDescriptor<std::string>{"data-dir", "Specify data directory", "/default/dir"});
  NodeOptions::addDatabaseOptions(options);
  po::variables_map values;
  po::store(po::command_line_parser(arguments).options(options).run(), values);
  po::notify(values);
  return values;
}

TEST(DataBaseConfigTest, DefaultsAreTheTabledOnes) {
  DataBaseConfig config;
  EXPECT_EQ(2u, config.getBackgroundThreadsCount());
  EXPECT_EQ(100u, config.getMaxOpenFiles());
  EXPECT_EQ(268435456u, config.getWriteBufferSize());
  EXPECT_EQ(10485760u, config.getReadCacheSize());
  EXPECT_FALSE(config.getTestnet());
}

TEST(DataBaseConfigTest, OptionsAreRegisteredInOrderWithTheirHelp) {
  po::options_description options;
  NodeOptions::addDatabaseOptions(options);
  // Asserted rather than expected, since the loop indexes four entries and would read past the end
  // of a shorter list.
  ASSERT_EQ(4u, options.options().size());
  const char* names[] = {"db-threads", "db-max-open-files", "db-write-buffer-size", "db-read-cache-size"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(names[i], options.options()[i]->long_name());
  }
  EXPECT_EQ("Number of background threads used for compaction and flush (1 to 256 threads)",
            options.options()[0]->description());
}

TEST(DataBaseConfigTest, InitTakesExplicitValuesInMegabytes) {
  DataBaseConfig config;
  NodeOptions::readDatabaseOptions(config, parse({"--db-threads=4", "--db-max-open-files=7", "--db-write-buffer-size=1",
                                                  "--db-read-cache-size=3", "--data-dir=/chosen"}));
  EXPECT_EQ(4u, config.getBackgroundThreadsCount());
  EXPECT_EQ(7u, config.getMaxOpenFiles());
  // The option counts megabytes and the config bytes: 1 becomes 1048576, and 3 becomes 3145728
  // below.
  EXPECT_EQ(1u << 20, config.getWriteBufferSize());
  EXPECT_EQ(3u << 20, config.getReadCacheSize());
  EXPECT_EQ("/chosen", config.getDataDir());
  EXPECT_FALSE(config.isDataDirDefaulted());
}

TEST(DataBaseConfigTest, DefaultedOptionsKeepValuesAlreadySet) {
  DataBaseConfig config;
  config.setMaxOpenFiles(0);
  config.setReadCacheSize(42);
  config.setDataDir("/set/before");
  NodeOptions::readDatabaseOptions(config, parse({}));
  EXPECT_EQ(2u, config.getBackgroundThreadsCount());
  // A value of 0 takes the option's default; another stays.
  EXPECT_EQ(100u, config.getMaxOpenFiles());
  EXPECT_EQ(42u, config.getReadCacheSize());
  EXPECT_EQ("/set/before", config.getDataDir());
  // The flag tells that the option was not given, not which folder is in use: it is true although
  // the folder is /set/before.
  EXPECT_TRUE(config.isDataDirDefaulted());
}

} // namespace
} // namespace Testing
} // namespace Quorvane
