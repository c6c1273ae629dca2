/*
 * Runs the daemon's option handling from an argument list through to the settings objects that
 * read the result. Tests hand their arguments to the fixture's parse(), which calls parseArguments
 * inside runGuarded and leaves the option map, the data directory, the names of secrets and the
 * captured console text in fixture members for the assertions. Configuration files are written to
 * a temporary folder and named on the command line, except where the default lookup itself is
 * tested. A test that parses more than once clears the option map in between, because boost keeps
 * a value already stored there over a later one.
 */
#include "daemon/DaemonOptions.h"

#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "chain/CoinParametersBuilder.h"
#include "common/StreamCapture.h"
#include "crypto/Keys.h"
#include "daemon/DaemonVersion.h"
#include "daemon/RpcServerConfig.h"
#include "database/DataBaseConfig.h"
#include "logging/LogChannel.h"
#include "node/NodeOptions.h"
#include "support/TemporaryFolder.h"
#include "system/OsVersion.h"

namespace {

using namespace Quorvane;
namespace po = boost::program_options;

// Registered as the default in SetUp, so the expected path is the same whatever account runs the
// tests.
const std::string DEFAULT_DATA_DIR = "/home/operator/.local/share/Vastrelon";

// GoogleTest builds a new fixture for each test, so the option map, the secrets and the temporary
// folder are shared only between the parse() calls of one test.
class DaemonOptionsTest : public ::testing::Test {
protected:
  // Registration has to come before any parse(), which reads groups.allowed and groups.settings.
  void SetUp() override { initDaemonOptions(groups, DEFAULT_DATA_DIR); }

  std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = directory.pathOf(name);
    // The stream is a temporary: it is closed at the end of this statement, so a parse that
    // follows reads the complete text. An existing file of that name is replaced.
    std::ofstream(path) << text;
    return path;
  }

  // Runs the guarded parse step as the daemon does; the outputs are kept in the fixture.
  bool parse(std::vector<std::string> arguments) {
    // By convention argv starts with the program name; without it the first real option would
    // stand in that place.
    arguments.insert(arguments.begin(), "vastrelond");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
      // These pointers borrow from the strings in arguments, so the insertion above must come
      // first. Growing the vector after this loop could leave them dangling.
      argv.push_back(argument.c_str());
    }

    // Both captures begin before the run, and their texts are copied out below while the captures
    // still exist.
    Tests::StreamCapture capturedOutput(std::cout);
    Tests::StreamCapture capturedErrors(std::cerr);
    // The whole parse goes in as a callback, so a refused option comes back as false with its
    // cause in errors instead of as an exception in the test.
    bool result = runGuarded(groups.allowed, [&] {
      // The settings group is passed apart from the allowed one because a file may not hold
      // everything the command line takes: "help" in a file is refused as unrecognised.
      return parseArguments(static_cast<int>(argv.size()), argv.data(), groups.allowed, groups.settings, values,
                            dataDirectory, logger, &secrets);
    });
    // Assigned, not appended: output and errors describe the latest parse() only, so a test that
    // compares two runs has to copy the first text.
    output = capturedOutput.text();
    errors = capturedErrors.text();
    return result;
  }

  // Every test names a configuration file of its own, so none reads the working directory's.
  std::string missingConfig() const { return "--config-file=" + directory.pathOf("absent.conf"); }

  Tests::TemporaryFolder directory{"vastrelon-options"};
  DaemonOptionGroups groups;
  // Keeps its entries from one parse() to the next until the test clears it.
  po::variables_map values;
  // The resolved directory: the default, or the value from the file or the command line.
  std::string dataDirectory;
  Logging::LoggerManager logger;
  // Option names without dashes, not the values, and only for secrets given on the command line.
  std::vector<std::string> secrets;
  std::string output;
  std::string errors;
};

TEST_F(DaemonOptionsTest, defaultsWithoutOptions) {
  // The named file does not exist, yet the parse succeeds and both streams stay empty: a missing
  // configuration file is no error.
  ASSERT_TRUE(parse({missingConfig()}));
  EXPECT_EQ(DEFAULT_DATA_DIR, dataDirectory);
  EXPECT_EQ(2u, Common::getOptionValue(values, DaemonOptions::LOG_LEVEL));
  EXPECT_EQ("", Common::getOptionValue(values, DaemonOptions::LOG_FILE));
  EXPECT_FALSE(Common::getOptionValue(values, DaemonOptions::TESTNET));
  EXPECT_TRUE(Common::getOptionValue(values, DaemonOptions::ENABLE_CORS).empty());
  EXPECT_EQ("", Common::getOptionValue(values, DaemonOptions::COLLATERAL_ADDRESS));
  EXPECT_EQ("", Common::getOptionValue(values, DaemonOptions::COLLATERAL_VIEW_KEY));
  RpcServerConfig rpc;
  // The RPC settings are read from the same option map, so this also checks that the registered
  // defaults reach RpcServerConfig.
  rpc.init(values);
  EXPECT_EQ("127.0.0.1:34916", rpc.getBindAddress());
  EXPECT_EQ(std::chrono::milliseconds(10000), rpc.httpSettings().headerTimeout);
  EXPECT_EQ("", output);
  EXPECT_EQ("", errors);
  EXPECT_TRUE(secrets.empty());
}

TEST_F(DaemonOptionsTest, theRpcHeaderTimeoutIsASettingOfAtLeastOneMillisecond) {
  ASSERT_TRUE(parse({missingConfig(), "--rpc-header-timeout", "2500"})) << errors;
  RpcServerConfig rpc;
  rpc.init(values);
  EXPECT_EQ(std::chrono::milliseconds(2500), rpc.httpSettings().headerTimeout);

  values.clear();
  ASSERT_TRUE(parse({missingConfig(), "--rpc-header-timeout", "600000"})) << errors;
  // The same object is initialised again, so the 2500 of the first parse must be replaced, not
  // kept.
  rpc.init(values);
  EXPECT_EQ(std::chrono::minutes(10), rpc.httpSettings().headerTimeout);

  // 0 and 600001 lie just outside the two ends of the range. 4294967295 is the largest 32-bit
  // unsigned value; the message expected for it is the range check's, not the number parser's.
  for (const char* refused : {"0", "600001", "4294967295"}) {
    values.clear();
    errors.clear();
    EXPECT_FALSE(parse({missingConfig(), "--rpc-header-timeout", refused}));
    // A position of 0 means the text begins with this line; the rest of errors is left open.
    EXPECT_EQ(0u, errors.find(std::string("Option error: --rpc-header-timeout takes 1 to 600000 milliseconds, not ") +
                              refused + "\n"))
        << errors;
  }
}

TEST_F(DaemonOptionsTest, readsTheConfigurationFileOfTheWorkingDirectory) {
  // This name is the one looked up when no --config-file is given.
  writeFile("Vastrelon.conf", "rpc-bind-port=4000\n");
  boost::filesystem::path previous = boost::filesystem::current_path();
  boost::filesystem::current_path(directory.path);
  bool parsed = parse({});
  // The working directory belongs to the whole process. It is put back before the assertion, which
  // would leave the test on failure and let later tests run in the temporary folder.
  boost::filesystem::current_path(previous);
  ASSERT_TRUE(parsed) << errors;
  RpcServerConfig rpc;
  rpc.init(values);
  EXPECT_EQ("127.0.0.1:4000", rpc.getBindAddress());
}

TEST_F(DaemonOptionsTest, theCommandLineWinsOverTheFile) {
  // The file sets log-level and enable-cors, which the command line overrides, and three more
  // options that it does not mention and that must therefore come through.
  std::string config = writeFile(
      "node.conf", "log-level=4\nrpc-bind-ip=0.0.0.0\nenable-cors=a.example\nenable-cors=b.example\nview-key=secret\n"
                   "data-dir=/from/file\n");
  ASSERT_TRUE(parse({"--config-file", config, "--log-level", "1", "--enable-cors", "c.example"})) << errors;
  EXPECT_EQ(1u, Common::getOptionValue(values, DaemonOptions::LOG_LEVEL));
  // A repeatable option is replaced as a whole: the file's two entries are not added to the one
  // from the command line.
  EXPECT_EQ(std::vector<std::string>{"c.example"}, Common::getOptionValue(values, DaemonOptions::ENABLE_CORS));
  EXPECT_EQ("secret", Common::getOptionValue(values, DaemonOptions::VIEW_KEY));
  EXPECT_EQ("/from/file", dataDirectory);
  RpcServerConfig rpc;
  rpc.init(values);
  // The address comes from the file while the port keeps its default, so the two parts are
  // resolved independently.
  EXPECT_EQ("0.0.0.0:34916", rpc.getBindAddress());
  // A secret from the file is where it belongs.
  EXPECT_TRUE(secrets.empty());

  // The same file without competing arguments shows that both of its enable-cors lines are kept,
  // in file order.
  values.clear();
  ASSERT_TRUE(parse({"--config-file", config}));
  EXPECT_EQ((std::vector<std::string>{"a.example", "b.example"}),
            Common::getOptionValue(values, DaemonOptions::ENABLE_CORS));
}

TEST_F(DaemonOptionsTest, helpPrintsTheOptionsAndStops) {
  // False tells the caller to stop, not that something failed: the help goes to output and errors
  // stays empty, whereas a refused option puts both its message and the help in errors.
  EXPECT_FALSE(parse({"--log-level", "3", "--help"}));
  EXPECT_EQ(0u, output.find(daemonVersionLine() + "\n\nAllowed options:\n")) << output;
  EXPECT_EQ(0u, output.find("Vastrelon v0.4.5.1308 ("));
  // Registration order: the node's own options, then the RPC, peer-to-peer and database ones.
  size_t previous = 0;
  for (const char* name :
       {"--help", "--version", "--os-version", "--config-file", "--data-dir", "--log-level", "--collateral-view-key",
        "--genesis-block-reward-address", "--load-checkpoints", "--memory-chain-depth", "--rpc-bind-ip",
        "--rpc-bind-port", "--p2p-bind-ip", "--hide-my-port", "--no-upnp", "--db-threads", "--db-read-cache-size"}) {
    // The two leading blanks and the trailing one make the match a whole option name at the start
    // of its entry, so "--version" is not found inside "--os-version".
    size_t at = output.find(std::string("  ") + name + " ");
    EXPECT_NE(std::string::npos, at) << name;
    // Each name must stand further on than the one before it, which is what pins the order.
    EXPECT_LT(previous, at) << name;
    previous = at;
  }
  EXPECT_NE(std::string::npos, output.find("Command line options and settings options:"));
  EXPECT_EQ("", errors);
}

struct RefusedCase {
  // Used as the suffix of the test name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  // May hold $CONFIG or $RANGE_CONFIG in place of a path, because the temporary folder does not
  // exist yet when the cases are built.
  std::vector<std::string> arguments;
  // What follows "Option error: " on the first line.
  std::string message;
};

// Joins the options fixture with a case parameter, so that parse() and the temporary folder serve
// every case.
class RefusedOptions : public DaemonOptionsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptions, reportsTheCauseAndTheHelp) {
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) {
    if (argument == "$CONFIG") {
      argument = directory.pathOf("node.conf");
    } else if (argument == "$RANGE_CONFIG") {
      argument = directory.pathOf("range.conf");
    }
  }
  // "help" is valid on the command line but not in a file; the zero in the other file is one below
  // the smallest timeout. Both are written for every case, and only the arguments decide which is
  // read.
  writeFile("node.conf", "help=1\n");
  writeFile("range.conf", "p2p-sync-timeout=0\n");

  EXPECT_FALSE(parse(arguments));
  // Only the first line is compared in full, as the help text follows it.
  std::string firstLine = errors.substr(0, errors.find('\n'));
  EXPECT_EQ("Option error: " + GetParam().message, firstLine);
  EXPECT_NE(std::string::npos, errors.find("Allowed options:"));
  EXPECT_EQ("", output);
}

// Sizes are given in megabytes and shifted left by 20 to bytes. 17592186044415 is 2^44 - 1, the
// largest value whose byte count fits 64 bits; 2^44 would shift to 2^64 and wrap to 0.
// 18446744073709551615 still parses as a 64-bit number and meets the range check, while one more
// fails in the parser and gets boost's own message. A range error names the option as it was
// written: with dashes from the command line, without them from a file.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptions,
    ::testing::Values(
        RefusedCase{"writeBufferBytesOverflow",
                    {"--db-write-buffer-size", "17592186044416"},
                    "--db-write-buffer-size takes 1 to 17592186044415 megabytes, not 17592186044416"},
        RefusedCase{"writeBufferOfNothing",
                    {"--db-write-buffer-size", "0"},
                    "--db-write-buffer-size takes 1 to 17592186044415 megabytes, not 0"},
        RefusedCase{"noDatabaseThread", {"--db-threads", "0"}, "--db-threads takes 1 to 256 threads, not 0"},
        RefusedCase{"openFilesBeyondTheDatabase",
                    {"--db-max-open-files", "1048577"},
                    "--db-max-open-files takes 1 to 1048576 files, not 1048577"},
        RefusedCase{
            "rangeInTheFile", {"--config-file", "$RANGE_CONFIG"}, "p2p-sync-timeout takes 1 to 604800 seconds, not 0"},
        RefusedCase{"readCacheBytesOverflow",
                    {"--db-read-cache-size", "18446744073709551615"},
                    "--db-read-cache-size takes 0 to 17592186044415 megabytes, not 18446744073709551615"},
        RefusedCase{"sizeBeyond64Bits",
                    {"--db-read-cache-size", "18446744073709551616"},
                    "the argument ('18446744073709551616') for option '--db-read-cache-size' is invalid"},
        RefusedCase{"unknownOption", {"--bogus"}, "unrecognised option '--bogus'"},
        RefusedCase{"portTooLarge",
                    {"--rpc-bind-port", "70000"},
                    "the argument ('70000') for option '--rpc-bind-port' is invalid"},
        RefusedCase{
            "negativePort", {"--rpc-bind-port", "-1"}, "the argument ('-1') for option '--rpc-bind-port' is invalid"},
        RefusedCase{"missingValue", {"--log-level"}, "the required argument for option '--log-level' is missing"},
        RefusedCase{"commandLineOptionInFile", {"--config-file", "$CONFIG"}, "unrecognised option 'help'"},
        RefusedCase{"valueGivenTwice",
                    {"--log-level", "1", "--log-level", "2"},
                    "option '--log-level' cannot be specified more than once"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DaemonOptionsTest, infoOptionsPrintTheirLines) {
  ASSERT_TRUE(parse({missingConfig()}));
  {
    Tests::StreamCapture capture(std::cout);
    // Without an information option the function prints nothing and returns false, which lets the
    // start go on.
    EXPECT_FALSE(handleInfoOptions(values));
    EXPECT_EQ("", capture.text());
  }

  struct InfoCase {
    std::vector<std::string> options;
    std::string text;
  };
  const std::string versionLine = daemonVersionLine() + "\n";
  const std::string osLine = "OS: " + Common::osVersionString() + "\n";
  // The last case gives --os-version first and still expects the version line first: the output
  // order is fixed, not that of the arguments.
  for (const InfoCase& c : {InfoCase{{"--version"}, versionLine}, InfoCase{{"--os-version"}, osLine},
                            InfoCase{{"--os-version", "--version"}, versionLine + osLine}}) {
    values.clear();
    std::vector<std::string> arguments = c.options;
    arguments.push_back(missingConfig());
    // Unlike --help, these options let the parse succeed; the lines are printed by the separate
    // handleInfoOptions call.
    ASSERT_TRUE(parse(arguments));
    Tests::StreamCapture capture(std::cout);
    EXPECT_TRUE(handleInfoOptions(values));
    EXPECT_EQ(c.text, capture.text());
  }
}

TEST_F(DaemonOptionsTest, databaseSettingsFollowTheOptions) {
  ASSERT_TRUE(parse({missingConfig()}));
  DataBaseConfig defaults;
  NodeOptions::readDatabaseOptions(defaults, values);
  EXPECT_TRUE(defaults.isDataDirDefaulted());
  EXPECT_EQ(DEFAULT_DATA_DIR, defaults.getDataDir());
  EXPECT_EQ(2u, defaults.getBackgroundThreadsCount());
  EXPECT_EQ(100u, defaults.getMaxOpenFiles());
  // The options count megabytes and the configuration counts bytes, hence the shift: 256 becomes
  // 268435456.
  EXPECT_EQ(256u << 20, defaults.getWriteBufferSize());
  EXPECT_EQ(10u << 20, defaults.getReadCacheSize());

  values.clear();
  // The open file limit comes from the file and the other settings from the command line, so one
  // call has to pick up both sources.
  std::string config = writeFile("node.conf", "db-max-open-files=7\n");
  ASSERT_TRUE(parse({"--config-file", config, "--data-dir", "/srv/node", "--db-threads", "3", "--db-write-buffer-size",
                     "1", "--db-read-cache-size", "17592186044415"}));
  DataBaseConfig given;
  NodeOptions::readDatabaseOptions(given, values);
  EXPECT_FALSE(given.isDataDirDefaulted());
  EXPECT_EQ("/srv/node", given.getDataDir());
  EXPECT_EQ(3u, given.getBackgroundThreadsCount());
  EXPECT_EQ(7u, given.getMaxOpenFiles());
  EXPECT_EQ(1u << 20, given.getWriteBufferSize());
  // The largest size accepted: shifted by 20 it gives 18446744073708503040, which is 2^64 - 2^20
  // and needs all 64 bits.
  EXPECT_EQ(uint64_t{17592186044415} << 20, given.getReadCacheSize());
  EXPECT_FALSE(given.getTestnet());
}

// Above 4 nothing more is logged, and 4294967295 would wrap to the fatal messages alone.
TEST_F(DaemonOptionsTest, levelsAreHeldToTheirRange) {
  ASSERT_TRUE(parse({missingConfig(), "--log-level", "4"}));
  EXPECT_EQ(4u, Common::getOptionValue(values, DaemonOptions::LOG_LEVEL));
  values.clear();
  EXPECT_FALSE(parse({missingConfig(), "--log-level", "4294967295"}));
  EXPECT_EQ(0u, errors.find("Option error: --log-level takes 0 to 4, not 4294967295\n")) << errors;
}

TEST_F(DaemonOptionsTest, secretsOnTheCommandLineAreNamedButNeverLogged) {
  // Covers both spellings, the value as an argument of its own and the value joined with an equals
  // sign.
  ASSERT_TRUE(parse({missingConfig(), "--view-key", "0123abcd", "--collateral-view-key=4567ef"}));
  EXPECT_EQ((std::vector<std::string>{"view-key", "collateral-view-key"}), secrets);

  Logging::LoggerManager manager;
  std::string logPath = directory.pathOf("node.log");
  // The pattern leaves out date and time, so each line begins with its level and can be matched
  // from position 0.
  manager.applyConfiguration(Common::JsonValue::fromString(
      R"({"loggers": [{"type": "file", "level": 5, "pattern": "%L [%C] ", "filename": ")" + logPath + R"("}]})"));
  warnAboutCommandLineSecrets(secrets, manager);
  // The manager is still alive here, so the warnings must have reached the file as they were
  // logged.
  std::ifstream file(logPath);
  std::string first;
  std::string second;
  ASSERT_TRUE(std::getline(file, first));
  ASSERT_TRUE(std::getline(file, second));
  EXPECT_EQ(0u, first.find("WARNING [daemon] The option \"view-key\" was given on the command line")) << first;
  EXPECT_NE(std::string::npos, first.find("(mode 0600)"));
  EXPECT_EQ(0u, second.find("WARNING [daemon] The option \"collateral-view-key\"")) << second;
  // Each line is searched for both values, so a secret may not turn up in the other option's
  // warning either.
  for (const std::string& line : {first, second}) {
    EXPECT_EQ(std::string::npos, line.find("0123abcd"));
    EXPECT_EQ(std::string::npos, line.find("4567ef"));
  }
}

// Makes a random address in the format of the default coin parameters. The second generateKeys
// call overwrites the first secret key; neither is needed, as an address holds only the public
// keys.
std::string newAddress() {
  Logging::LoggerManager logger;
  CoinParameters parameters = CoinParametersBuilder(logger).build();
  AccountAddress address;
  Crypto::SecretKey secret;
  Crypto::generateKeys(address.spendPublicKey, secret);
  Crypto::generateKeys(address.viewPublicKey, secret);
  return parameters.formatAccountAddress(address);
}

TEST_F(DaemonOptionsTest, printGenesisTransactionPrintsAndStops) {
  std::string address = newAddress();
  // The same address is given twice on purpose: repeats are not merged, and each one yields an
  // "outs:" line of its own.
  ASSERT_FALSE(parse({missingConfig(), "--print-genesis-tx", "--genesis-block-reward-address", address,
                      "--genesis-block-reward-address", address}));
  const std::string head = "outs: 900000000\nouts: 900000000\n"
                           "Modify this line into your coin configuration file as is: \n\"GENESIS_COINBASE_TX_HEX\":\"";
  ASSERT_EQ(0u, output.find(head)) << output;
  // The head ends with the opening quote, and the last three characters are the closing quote, the
  // comma and the newline; what lies between is the hex text.
  std::string hex = output.substr(head.size(), output.size() - head.size() - 3);
  EXPECT_EQ("\",\n", output.substr(output.size() - 3));
  // Only the opening can be compared with fixed text, since the transaction changes from run to
  // run.
  EXPECT_EQ(0u, hex.find("010a01ff0002"));
  EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ("", errors);

  // The transaction key is fresh every time.
  std::string first = output;
  values.clear();
  ASSERT_FALSE(parse({missingConfig(), "--print-genesis-tx", "--genesis-block-reward-address", address,
                      "--genesis-block-reward-address", address}));
  EXPECT_NE(first, output);
}

TEST_F(DaemonOptionsTest, printGenesisTransactionRefusesBadOrMissingAddresses) {
  EXPECT_FALSE(parse({missingConfig(), "--print-genesis-tx"}));
  // These two failures are reported on the standard output and without the help, unlike the option
  // errors above.
  EXPECT_EQ("Error: genesis block reward addresses are not defined\n", output);

  values.clear();
  // The first address is valid, yet output holds nothing but the failure line: one bad address
  // refuses the whole request.
  EXPECT_FALSE(parse({missingConfig(), "--print-genesis-tx", "--genesis-block-reward-address", newAddress(),
                      "--genesis-block-reward-address", "notAnAddress"}));
  EXPECT_EQ("Failed to parse address: notAnAddress\n", output);
}

}
