#include "common/CommandLine.h"

#include <cstdint>

#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>

#include "common/StreamCapture.h"

namespace po = boost::program_options;

namespace {

const Common::OptionDescriptor<std::string> DATA_DIR = {"data-dir", "Specify data directory", "/first"};
const Common::OptionDescriptor<std::string> DATA_DIR_OTHER_DEFAULT = {"data-dir", "Specify data directory", "/second"};
const Common::OptionDescriptor<std::string> BIND_IP = {"p2p-bind-ip,i", "Interface for p2p network protocol", "0.0.0.0"};
const Common::OptionDescriptor<std::string> EXTERNAL_IP = {"p2p-external-ip", "External address", "", true};
const Common::OptionDescriptor<uint16_t> BIND_PORT = {"p2p-bind-port", "Port for p2p network protocol", 34902};
const Common::OptionDescriptor<uint16_t> EXTERNAL_PORT = {"p2p-external-port", "External port", 0, true};
const Common::OptionDescriptor<bool> HIDE_MY_PORT = {"hide-my-port", "Do not announce yourself as peerlist candidate"};
const Common::OptionDescriptor<bool> ALLOW_LOCAL = {"allow-local-ip,l", "Allow local ip add to peer list"};
const Common::OptionDescriptor<std::vector<std::string>> ADD_PEER = {"add-peer", "Manually add peer to local peerlist"};

po::variables_map parse(const po::options_description& options, std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "program");
  po::variables_map values;
  po::store(po::parse_command_line(static_cast<int>(arguments.size()), arguments.data(), options), values);
  po::notify(values);
  return values;
}

po::options_description allOptions() {
  po::options_description options;
  Common::addCommandLineOption(options, DATA_DIR, true);
  Common::addCommandLineOption(options, BIND_IP, true);
  Common::addCommandLineOption(options, EXTERNAL_IP, true);
  Common::addCommandLineOption(options, BIND_PORT, true);
  Common::addCommandLineOption(options, EXTERNAL_PORT, true);
  Common::addCommandLineOption(options, HIDE_MY_PORT, true);
  Common::addCommandLineOption(options, ALLOW_LOCAL, true);
  Common::addCommandLineOption(options, ADD_PEER, true);
  return options;
}

TEST(CommandLineTest, duplicateIsReportedOnceAndFirstRegistrationStays) {
  po::options_description options;
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, DATA_DIR, true);
  Common::addCommandLineOption(options, DATA_DIR_OTHER_DEFAULT, true);
  EXPECT_EQ(capture.text(), "Argument already exists: data-dir\n");
  EXPECT_EQ(options.options().size(), 1u);
  EXPECT_EQ(Common::getOptionValue(parse(options, {}), DATA_DIR), "/first");
}

TEST(CommandLineTest, duplicateWithShortNameIsFoundByItsLongName) {
  po::options_description options;
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, BIND_IP, true);
  Common::addCommandLineOption(options, BIND_IP, true);
  Common::addCommandLineOption(options, Common::OptionDescriptor<std::string>{"p2p-bind-ip", "again", "x"}, true);
  EXPECT_EQ(capture.text(), "Argument already exists: p2p-bind-ip\nArgument already exists: p2p-bind-ip\n");
  EXPECT_EQ(options.options().size(), 1u);
}

TEST(CommandLineTest, nonUniqueRegistrationSkipsTheCheck) {
  po::options_description options;
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, DATA_DIR, false);
  Common::addCommandLineOption(options, DATA_DIR, false);
  EXPECT_EQ(options.options().size(), 2u);
  // Two of the same name already: still a duplicate, not an error of the lookup.
  EXPECT_NO_THROW(Common::addCommandLineOption(options, DATA_DIR, true));
  EXPECT_EQ(options.options().size(), 2u);
  EXPECT_EQ(capture.text(), "Argument already exists: data-dir\n");
}

TEST(CommandLineTest, defaultsWhenNothingIsGiven) {
  auto values = parse(allOptions(), {});
  EXPECT_EQ(Common::getOptionValue(values, DATA_DIR), "/first");
  EXPECT_EQ(Common::getOptionValue(values, BIND_IP), "0.0.0.0");
  EXPECT_EQ(Common::getOptionValue(values, BIND_PORT), 34902);
  EXPECT_FALSE(Common::getOptionValue(values, HIDE_MY_PORT));
  EXPECT_FALSE(Common::getOptionValue(values, ALLOW_LOCAL));
  EXPECT_TRUE(Common::getOptionValue(values, ADD_PEER).empty());
  EXPECT_EQ(values.count("p2p-external-ip"), 0u);
  EXPECT_EQ(values.count("p2p-external-port"), 0u);
  EXPECT_THROW(Common::getOptionValue(values, EXTERNAL_IP), boost::bad_any_cast);
  EXPECT_THROW(Common::getOptionValue(values, EXTERNAL_PORT), boost::bad_any_cast);
}

TEST(CommandLineTest, givenValuesAreReadBack) {
  auto values = parse(allOptions(), {"--data-dir", "/chain", "-i", "10.0.0.1", "--p2p-external-ip", "1.2.3.4",
    "--p2p-bind-port=4000", "--p2p-external-port", "65535", "--hide-my-port", "-l",
    "--add-peer", "1.1.1.1:1", "--add-peer", "2.2.2.2:2", "--add-peer=3.3.3.3:3"});
  EXPECT_EQ(Common::getOptionValue(values, DATA_DIR), "/chain");
  EXPECT_EQ(Common::getOptionValue(values, BIND_IP), "10.0.0.1");
  EXPECT_EQ(Common::getOptionValue(values, EXTERNAL_IP), "1.2.3.4");
  EXPECT_EQ(Common::getOptionValue(values, BIND_PORT), 4000);
  EXPECT_EQ(Common::getOptionValue(values, EXTERNAL_PORT), 65535);
  EXPECT_TRUE(Common::getOptionValue(values, HIDE_MY_PORT));
  EXPECT_TRUE(Common::getOptionValue(values, ALLOW_LOCAL));
  EXPECT_EQ(Common::getOptionValue(values, ADD_PEER), (std::vector<std::string>{"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3"}));
}

struct BadArgumentsCase {
  std::vector<const char*> arguments;
};

void PrintTo(const BadArgumentsCase& c, std::ostream* out) {
  for (const char* argument : c.arguments) {
    *out << argument << ' ';
  }
}

class CommandLineBadArgumentsTest : public ::testing::TestWithParam<BadArgumentsCase> {};

TEST_P(CommandLineBadArgumentsTest, areRefusedByTheParser) {
  EXPECT_THROW(parse(allOptions(), GetParam().arguments), po::error);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineBadArgumentsTest, ::testing::Values(
  BadArgumentsCase{{"--p2p-bind-port", "65536"}},
  BadArgumentsCase{{"--p2p-bind-port", "-1"}},
  BadArgumentsCase{{"--p2p-bind-port=-65535"}},
  BadArgumentsCase{{"--p2p-bind-port", "port"}},
  BadArgumentsCase{{"--p2p-bind-port", "80a"}},
  BadArgumentsCase{{"--p2p-bind-port", ""}},
  BadArgumentsCase{{"--p2p-bind-port", " 80"}},
  // Long digit strings once overflowed the conversion's arithmetic of narrow types.
  BadArgumentsCase{{"--p2p-bind-port", "\xff\xff\xff" "3709\xb5" "51616"}},
  BadArgumentsCase{{"--p2p-bind-port", "99999999999999999999999"}},
  BadArgumentsCase{{"--hide-my-port=yes"}},
  BadArgumentsCase{{"--data-dir", "a", "--data-dir", "b"}},
  BadArgumentsCase{{"--unknown"}}));

TEST(CommandLineTest, runTimeDefaultReplacesTheDescriptors) {
  po::options_description options;
  std::string computed = "/home/user/.local/share/Vastrelon";
  Common::addCommandLineOption(options, DATA_DIR, computed, true);
  Common::addCommandLineOption(options, EXTERNAL_IP, "9.9.9.9", true);
  auto values = parse(options, {});
  EXPECT_EQ(Common::getOptionValue(values, DATA_DIR), computed);
  // The no-default flag still holds.
  EXPECT_EQ(values.count("p2p-external-ip"), 0u);
}

TEST(CommandLineTest, literalRunTimeDefaultIsNotTakenForTheUniqueFlag) {
  po::options_description options;
  Common::addCommandLineOption(options, DATA_DIR, "/literal");
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, DATA_DIR, "/other");
  EXPECT_EQ(capture.text(), "Argument already exists: data-dir\n");
  EXPECT_EQ(Common::getOptionValue(parse(options, {}), DATA_DIR), "/literal");
}

TEST(CommandLineTest, runTimeDefaultRegistrationIsCheckedForDuplicates) {
  po::options_description options;
  Common::addCommandLineOption(options, DATA_DIR, true);
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, DATA_DIR, std::string("/computed"), true);
  EXPECT_EQ(capture.text(), "Argument already exists: data-dir\n");
  EXPECT_EQ(Common::getOptionValue(parse(options, {}), DATA_DIR), "/first");
}

}
