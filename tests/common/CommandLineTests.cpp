/*
 * Checks the option layer that sits on Boost.Program_options. Descriptors are registered in an
 * options_description, a word list or the text of a configuration file is parsed into a
 * variables_map, and values are read back through the same descriptors. The descriptors are shared
 * constants, while each test builds its own set of options, so registrations do not leak between
 * tests. Messages about duplicates go to std::cerr and refusals are exceptions, and both are
 * compared with exact text in places, so a change of wording breaks tests here.
 */
#include "common/CommandLine.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>

#include "common/StreamCapture.h"

namespace po = boost::program_options;

namespace {

// Same name as the next descriptor but another default, so the default that a parse yields tells
// which of the two registrations is in force.
const Common::OptionDescriptor<std::string> DATA_DIR = {"data-dir", "Specify data directory", "/first"};
const Common::OptionDescriptor<std::string> DATA_DIR_OTHER_DEFAULT = {"data-dir", "Specify data directory", "/second"};
// Boost's "long,short" form: the option is given as --p2p-bind-ip or -i, and lookups and messages
// use the long name alone.
const Common::OptionDescriptor<std::string> BIND_IP = {"p2p-bind-ip,i", "Interface for p2p network protocol",
                                                       "0.0.0.0"};
// The last argument is the no-default flag. When the option is not given, the map has no entry for
// it, so the empty string here does not turn up as a value.
const Common::OptionDescriptor<std::string> EXTERNAL_IP = {"p2p-external-ip", "External address", "", true};
const Common::OptionDescriptor<uint16_t> BIND_PORT = {"p2p-bind-port", "Port for p2p network protocol", 34902};
const Common::OptionDescriptor<uint16_t> EXTERNAL_PORT = {"p2p-external-port", "External port", 0, true};
// A bool descriptor makes a switch: it reads as false until given, and a value after "=" is
// refused.
const Common::OptionDescriptor<bool> HIDE_MY_PORT = {"hide-my-port", "Do not announce yourself as peerlist candidate"};
const Common::OptionDescriptor<bool> ALLOW_LOCAL = {"allow-local-ip,l", "Allow local ip add to peer list"};
const Common::OptionDescriptor<std::vector<std::string>> ADD_PEER = {"add-peer", "Manually add peer to local peerlist"};

// Runs words through Boost's parser and returns the filled map. The list is taken by value so that
// adding a word does not touch the caller's copy, which may be a shared test parameter. Exceptions
// from the parser or from the conversion of a value pass through to the test.
po::variables_map parse(const po::options_description& options, std::vector<const char*> arguments) {
  // The parser skips the first word as the program's name. Without this one, the first real
  // argument would be lost.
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

// The capture starts before the first registration, so the exact match also shows that the first
// one prints nothing. The second is dropped with a message, which leaves one option with the
// default "/first".
TEST(CommandLineTest, duplicateIsReportedOnceAndFirstRegistrationStays) {
  po::options_description options;
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, DATA_DIR, true);
  Common::addCommandLineOption(options, DATA_DIR_OTHER_DEFAULT, true);
  EXPECT_EQ(capture.text(), "Argument already exists: data-dir\n");
  EXPECT_EQ(options.options().size(), 1u);
  EXPECT_EQ(Common::getOptionValue(parse(options, {}), DATA_DIR), "/first");
}

// Three registrations give two messages. The second repeats "p2p-bind-ip,i" and the third has no
// short name, yet both are found, because the part after the comma takes no part in the
// comparison.
TEST(CommandLineTest, duplicateWithShortNameIsFoundByItsLongName) {
  po::options_description options;
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, BIND_IP, true);
  Common::addCommandLineOption(options, BIND_IP, true);
  Common::addCommandLineOption(options, Common::OptionDescriptor<std::string>{"p2p-bind-ip", "again", "x"}, true);
  EXPECT_EQ(capture.text(), "Argument already exists: p2p-bind-ip\nArgument already exists: p2p-bind-ip\n");
  EXPECT_EQ(options.options().size(), 1u);
}

// With the flag false the same name goes in twice. Boost's own find throws ambiguous_option when
// two options match a name exactly, so the check made by the third registration has to cope with a
// set that is already ambiguous.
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
  // The no-default flag leaves no entry at all, where the options above have one filled from their
  // default.
  EXPECT_EQ(values.count("p2p-external-ip"), 0u);
  EXPECT_EQ(values.count("p2p-external-port"), 0u);
  // Reading an option without an entry throws; it does not give an empty string or zero. Code that
  // reads such an option must first ask whether it has a value.
  EXPECT_THROW(Common::getOptionValue(values, EXTERNAL_IP), boost::bad_any_cast);
  EXPECT_THROW(Common::getOptionValue(values, EXTERNAL_PORT), boost::bad_any_cast);
}

// Mixes the accepted forms: value in the next word, value after "=", and short names. 65535 is the
// highest value of uint16_t; 65536 is among the refused cases below.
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
  // Occurrences of a vector option add up in the order given, whichever form each one uses. A
  // second occurrence of a single-valued option is an error instead.
  EXPECT_EQ(Common::getOptionValue(values, ADD_PEER),
            (std::vector<std::string>{"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3"}));
}

// One list of words that must be refused, without the program's name, which parse adds.
struct BadArgumentsCase {
  std::vector<const char*> arguments;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadArgumentsCase& c, std::ostream* out) {
  for (const char* argument : c.arguments) {
    *out << argument << ' ';
  }
}

class CommandLineBadArgumentsTest : public ::testing::TestWithParam<BadArgumentsCase> {};

// po::error is the base of Boost's parsing errors, so a refusal may be of any class derived from
// it. An exception from outside that family fails the test.
TEST_P(CommandLineBadArgumentsTest, areRefusedByTheParser) {
  EXPECT_THROW(parse(allOptions(), GetParam().arguments), po::error);
}

// The port cases hold the conversion to whole decimal numbers from 0 to 65535. Negative numbers
// must not wrap: reduced to 16 bits, -1 would become 65535 and -65535 would become port 1. The
// latter is written with "=" so that it reaches the option as its value and is not taken for a
// word of its own. Trailing letters, a leading space and an empty value are refused too. The last
// cases cover a value on a switch, a repeated single-valued option and an unknown name.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineBadArgumentsTest,
    ::testing::Values(BadArgumentsCase{{"--p2p-bind-port", "65536"}}, BadArgumentsCase{{"--p2p-bind-port", "-1"}},
                      BadArgumentsCase{{"--p2p-bind-port=-65535"}}, BadArgumentsCase{{"--p2p-bind-port", "port"}},
                      BadArgumentsCase{{"--p2p-bind-port", "80a"}}, BadArgumentsCase{{"--p2p-bind-port", ""}},
                      BadArgumentsCase{{"--p2p-bind-port", " 80"}},
                      // Long digit strings once overflowed the conversion's arithmetic of narrow types.
                      BadArgumentsCase{{"--p2p-bind-port", "\xff\xff\xff"
                                                           "3709\xb5"
                                                           "51616"}},
                      BadArgumentsCase{{"--p2p-bind-port", "99999999999999999999999"}},
                      BadArgumentsCase{{"--hide-my-port=yes"}},
                      BadArgumentsCase{{"--data-dir", "a", "--data-dir", "b"}}, BadArgumentsCase{{"--unknown"}}));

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

// A string literal converts to bool by a standard conversion, which C++ prefers to the
// user-defined one to std::string. Taken that way, "/literal" would merely mean true and the
// default would stay "/first". The calls also leave out the unique flag, and the message for the
// second shows that the check is on by default.
TEST(CommandLineTest, literalRunTimeDefaultIsNotTakenForTheUniqueFlag) {
  po::options_description options;
  Common::addCommandLineOption(options, DATA_DIR, "/literal");
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, DATA_DIR, "/other");
  EXPECT_EQ(capture.text(), "Argument already exists: data-dir\n");
  EXPECT_EQ(Common::getOptionValue(parse(options, {}), DATA_DIR), "/literal");
}

// The form with a run-time default makes the same duplicate check, so "/computed" is dropped along
// with its registration and the earlier default stays.
TEST(CommandLineTest, runTimeDefaultRegistrationIsCheckedForDuplicates) {
  po::options_description options;
  Common::addCommandLineOption(options, DATA_DIR, true);
  Tests::StreamCapture capture(std::cerr);
  Common::addCommandLineOption(options, DATA_DIR, std::string("/computed"), true);
  EXPECT_EQ(capture.text(), "Argument already exists: data-dir\n");
  EXPECT_EQ(Common::getOptionValue(parse(options, {}), DATA_DIR), "/first");
}

}

namespace {

// A switch that leaves no entry in the map when it is not given, though reading it then still
// yields false and does not throw.
const Common::OptionDescriptor<Common::Presence> DAEMON = {"daemon,d", "run as daemon"};

// One option of each kind: a presence switch, one with a default and one without. The unique flag
// is left at its default.
po::options_description presenceOptions() {
  po::options_description options;
  Common::addCommandLineOption(options, DAEMON);
  Common::addCommandLineOption(options, BIND_PORT);
  Common::addCommandLineOption(options, EXTERNAL_IP);
  return options;
}

// Counterpart of parse for configuration text with one "name=value" per line. The false argument
// disallows unregistered names, so an unknown key throws instead of being skipped.
po::variables_map parseFile(const po::options_description& options, const std::string& text) {
  std::istringstream file(text);
  po::variables_map values;
  po::store(po::parse_config_file(file, options, false), values);
  po::notify(values);
  return values;
}

TEST(CommandLineTest, presenceSwitchIsAbsentUntilGivenInAnyForm) {
  EXPECT_FALSE(Common::getOptionValue(parse(presenceOptions(), {}), DAEMON));
  EXPECT_EQ(parse(presenceOptions(), {}).count("daemon"), 0u);
  EXPECT_TRUE(Common::getOptionValue(parse(presenceOptions(), {"--daemon"}), DAEMON));
  EXPECT_TRUE(Common::getOptionValue(parse(presenceOptions(), {"-d"}), DAEMON));
  // In a file any value counts as given, "no" too.
  EXPECT_TRUE(Common::getOptionValue(parseFile(presenceOptions(), "daemon=no\n"), DAEMON));
  // An empty value still counts as given, since the key itself is there.
  EXPECT_TRUE(Common::isOptionGiven(parseFile(presenceOptions(), "daemon=\n"), DAEMON));
  // The command line is stricter than the file: a value attached to the switch is a syntax error.
  EXPECT_THROW(parse(presenceOptions(), {"--daemon=1"}), po::invalid_command_line_syntax);
  // The long and the short name are one option, so using both is a repetition.
  EXPECT_THROW(parse(presenceOptions(), {"--daemon", "-d"}), po::multiple_occurrences);
}

// Two questions are kept apart. hasOptionValue asks whether there is a value to read, from a
// default too; isOptionGiven asks whether the user supplied it. With no arguments the port has its
// value 34902 but is not given, while the external address is neither.
TEST(CommandLineTest, givenIsToldApartFromTheDefault) {
  const po::variables_map none = parse(presenceOptions(), {});
  EXPECT_TRUE(Common::hasOptionValue(none, BIND_PORT));
  EXPECT_FALSE(Common::isOptionGiven(none, BIND_PORT));
  EXPECT_FALSE(Common::hasOptionValue(none, EXTERNAL_IP));
  EXPECT_FALSE(Common::isOptionGiven(none, EXTERNAL_IP));

  // Given with the default's own value is still given.
  const po::variables_map given = parse(presenceOptions(), {"--p2p-bind-port", "34902", "--p2p-external-ip", ""});
  EXPECT_TRUE(Common::isOptionGiven(given, BIND_PORT));
  EXPECT_TRUE(Common::isOptionGiven(given, EXTERNAL_IP));
  EXPECT_EQ(Common::getOptionValue(given, EXTERNAL_IP), "");

  EXPECT_TRUE(Common::isOptionGiven(parseFile(presenceOptions(), "p2p-bind-port=1\n"), BIND_PORT));
  // Not registered at all.
  EXPECT_FALSE(Common::hasOptionValue(given, ADD_PEER));
  // An option that was never registered gets a plain false from both questions, not an exception.
  EXPECT_FALSE(Common::isOptionGiven(given, ADD_PEER));
}

const Common::OptionDescriptor<bool> WORD_HELP = {"help,h", "help"};
const Common::OptionDescriptor<bool> WORD_TESTNET = {"testnet", "test network"};
const Common::OptionDescriptor<std::string> WORD_FILE = {"wallet-file", "wallet", "", true};
const Common::OptionDescriptor<std::string> WORD_PASSWORD = {"password,p", "password", "", true};

// Words for parseWholeWords and what must come of them: the state of both switches, the values of
// both string options, and the options that lacked a value.
struct WholeWordsCase {
  std::vector<const char*> arguments;
  bool help;
  bool testnet;
  // Absent when null.
  const char* file;
  // Null means not given, as for file. An empty string means given with an empty value, which is a
  // different outcome.
  const char* password;
  // Long names without dashes, such as "password", of options that stood last with no word left to
  // take.
  std::vector<std::string> withoutValue;
};

// The brackets make empty words visible, which some of the cases contain.
void PrintTo(const WholeWordsCase& c, std::ostream* out) {
  for (const char* argument : c.arguments) {
    *out << '[' << argument << "] ";
  }
}

class WholeWordsTest : public ::testing::TestWithParam<WholeWordsCase> {};

TEST_P(WholeWordsTest, takeWholeWordsOnlyAndTheFirstOccurrence) {
  po::options_description options;
  Common::addCommandLineOption(options, WORD_HELP);
  Common::addCommandLineOption(options, WORD_TESTNET);
  Common::addCommandLineOption(options, WORD_FILE);
  Common::addCommandLineOption(options, WORD_PASSWORD);
  std::vector<const char*> arguments = GetParam().arguments;
  arguments.insert(arguments.begin(), "program");

  std::vector<std::string> withoutValue;
  po::variables_map values;
  // Unlike Boost's parser, this one does not throw on unknown or repeated words. Options lacking
  // their value are reported through withoutValue, which leaves the decision to the caller. The
  // result goes into the map through po::store like any other parse.
  po::store(Common::parseWholeWords(static_cast<int>(arguments.size()), arguments.data(), options, withoutValue),
            values);
  po::notify(values);

  const WholeWordsCase& c = GetParam();
  EXPECT_EQ(Common::getOptionValue(values, WORD_HELP), c.help);
  EXPECT_EQ(Common::getOptionValue(values, WORD_TESTNET), c.testnet);
  // Presence is compared first because the option has no default, and reading it when absent would
  // throw.
  EXPECT_EQ(Common::isOptionGiven(values, WORD_FILE), c.file != nullptr);
  if (c.file != nullptr) {
    EXPECT_EQ(Common::getOptionValue(values, WORD_FILE), c.file);
  }
  EXPECT_EQ(Common::isOptionGiven(values, WORD_PASSWORD), c.password != nullptr);
  if (c.password != nullptr) {
    EXPECT_EQ(Common::getOptionValue(values, WORD_PASSWORD), c.password);
  }
  EXPECT_EQ(withoutValue, c.withoutValue);
}

// A value option takes the next word whatever it looks like, and that word is then looked at again
// as an option. In "--wallet-file --password x" the file becomes "--password" and the password
// "x"; without the "x", the password is listed as lacking its value. With "=", the value starts
// after the first one, so "--wallet-file==x=y" gives "=x=y". "--pass" is not taken for
// "--password", though Boost's default style accepts unambiguous prefixes.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WholeWordsTest,
    ::testing::Values(WholeWordsCase{{}, false, false, nullptr, nullptr, {}},
                      WholeWordsCase{{"--help"}, true, false, nullptr, nullptr, {}},
                      WholeWordsCase{{"-h", "--help"}, true, false, nullptr, nullptr, {}},
                      WholeWordsCase{{"--wallet-file", "w", "-p", "pw", "--testnet"}, false, true, "w", "pw", {}},
                      WholeWordsCase{{"--wallet-file", "a", "--wallet-file", "b"}, false, false, "a", nullptr, {}},
                      // A value is read as a word of its own as well.
                      WholeWordsCase{{"--password", "--testnet"}, false, true, nullptr, "--testnet", {}},
                      WholeWordsCase{{"--wallet-file", "--password", "x"}, false, false, "--password", "x", {}},
                      WholeWordsCase{
                          {"--wallet-file", "--password"}, false, false, "--password", nullptr, {"password"}},
                      WholeWordsCase{{"--wallet-file", "", "--password", ""}, false, false, "", "", {}},
                      WholeWordsCase{{"--wallet-file"}, false, false, nullptr, nullptr, {"wallet-file"}},
                      // The last occurrence without a value does not count against the first.
                      WholeWordsCase{{"--wallet-file", "a", "--wallet-file"}, false, false, "a", nullptr, {}},
                      // A value after "=", empty too; the first occurrence counts in either form.
                      WholeWordsCase{{"--wallet-file=w", "--password="}, false, false, "w", "", {}},
                      WholeWordsCase{{"--wallet-file=a", "--wallet-file", "b"}, false, false, "a", nullptr, {}},
                      WholeWordsCase{{"--wallet-file", "a", "--wallet-file=b"}, false, false, "a", nullptr, {}},
                      WholeWordsCase{{"--wallet-file==x=y"}, false, false, "=x=y", nullptr, {}},
                      // Neither a value on a switch, nor a short name with "=", nor abbreviations, nor unknown
                      // words, nor stray values.
                      WholeWordsCase{{"--testnet=1", "--help=", "-p=x", "--pass=x", "--unknown=x", "---wallet-file=x",
                                      "--pass", "x", "---help", "-help", "--h", "-t", "--", "-", "word", "--unknown"},
                                     false,
                                     false,
                                     nullptr,
                                     nullptr,
                                     {}},
                      WholeWordsCase{{"word", "--testnet", "other"}, false, true, nullptr, nullptr, {}}));

}

namespace {

// The words left out are those that are neither an option that counts nor its value.
TEST(WholeWords, namesEveryIgnoredWordInOrder) {
  // Only two options are registered, so names such as "-z" are unknown here.
  po::options_description options;
  Common::addCommandLineOption(options, WORD_TESTNET);
  Common::addCommandLineOption(options, WORD_FILE);
  // The second of two occurrences is left out together with its value, so "--wallet-file a
  // --wallet-file b" ignores two words. In "--wallet-file --testnet" nothing is ignored, as the
  // last word serves both as value and as switch. A valueless "--wallet-file" is ignored only when
  // an earlier one already supplied the value.
  const struct {
    std::vector<const char*> arguments;
    std::vector<std::string> ignored;
  } cases[] = {
      {{"--wallet-file", "w", "--testnet"}, {}},
      {{"--no-such-option", "-z", "--wallet-file", "w"}, {"--no-such-option", "-z"}},
      {{"--wallet-file", "a", "--wallet-file", "b"}, {"--wallet-file", "b"}},
      {{"--wallet-file", "a", "--wallet-file"}, {"--wallet-file"}},
      {{"--testnet=yes", "--wallet-file", "--testnet"}, {"--testnet=yes"}},
      {{"--wallet-file=a", "--wallet-file=b", "--testnet=", "--wallet-file"},
       {"--wallet-file=b", "--testnet=", "--wallet-file"}},
      // Refused for want of a value, not ignored.
      {{"--wallet-file"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<const char*> arguments = c.arguments;
    arguments.insert(arguments.begin(), "program");
    std::vector<std::string> withoutValue;
    std::vector<std::string> ignored;
    Common::parseWholeWords(static_cast<int>(arguments.size()), arguments.data(), options, withoutValue, &ignored);
    EXPECT_EQ(c.ignored, ignored) << ::testing::PrintToString(c.arguments);
  }
}

}

namespace {

// After the default and the no-default flag come the lowest and highest accepted value and the
// unit used in texts: 5 by default, 1 to 10 seconds.
const Common::OptionDescriptor<uint32_t> RANGED = {"interval", "Seconds between looks", 5, false, 1, 10, "seconds"};
// The default 0 lies below the minimum of 100 and is still accepted. The last argument is the
// meaning shown for it, so 0 passes, 1 to 99 are refused, and 100 upwards passes.
const Common::OptionDescriptor<uint64_t> BUDGET = {"budget", "Bytes held", 0,       false,
                                                   100,      UINT64_MAX,   "bytes", "no limit"};
// Without bounds the whole range of the type is accepted, and the help text gets no suffix.
const Common::OptionDescriptor<uint16_t> WHOLE_TYPE = {"port", "Port", 80};

po::options_description rangedOptions() {
  po::options_description options;
  Common::addCommandLineOption(options, RANGED);
  Common::addCommandLineOption(options, BUDGET);
  Common::addCommandLineOption(options, WHOLE_TYPE);
  return options;
}

// The help states the range that the parse holds, on the command line and in a file alike.
TEST(RangedOptions, theHelpStatesTheRange) {
  po::options_description options = rangedOptions();
  // The false argument asks for an exact name, not a prefix. The range is already part of the
  // stored description, so it needs no separate step when help is printed.
  EXPECT_EQ("Seconds between looks (1 to 10 seconds)", options.find("interval", false).description());
  EXPECT_EQ("Bytes held (0 (no limit) or 100 to 18446744073709551615 bytes)",
            options.find("budget", false).description());
  EXPECT_EQ("Port", options.find("port", false).description());
}

// A null refusal marks a row that must be accepted. The message repeats the word as typed, hence
// "+1" and not "1". 4294967295 still fits uint32_t and fails on the range, while 4294967296 fails
// in the conversion before the range is looked at and so gets the other message.
TEST(RangedOptions, valuesOutsideAreRefusedWithTheOptionAndTheRange) {
  const struct {
    std::vector<const char*> arguments;
    const char* refusal;
  } cases[] = {
      {{"--interval", "0"}, "--interval takes 1 to 10 seconds, not 0"},
      {{"--interval=11"}, "--interval takes 1 to 10 seconds, not 11"},
      {{"--interval", "4294967295"}, "--interval takes 1 to 10 seconds, not 4294967295"},
      {{"--budget", "99"}, "--budget takes 0 (no limit) or 100 to 18446744073709551615 bytes, not 99"},
      {{"--budget", "+1"}, "--budget takes 0 (no limit) or 100 to 18446744073709551615 bytes, not +1"},
      // Beyond the type it is no number of the option at all.
      {{"--interval", "4294967296"}, "the argument ('4294967296') for option '--interval' is invalid"},
      {{"--interval", "1", "--budget", "0", "--port", "0"}, nullptr},
      {{"--interval", "10", "--budget", "100", "--port", "65535"}, nullptr},
      {{"--budget", "18446744073709551615"}, nullptr},
  };
  for (const auto& c : cases) {
    try {
      po::variables_map values = parse(rangedOptions(), c.arguments);
      // Reached only if nothing was thrown, so a row that names a refusal fails here.
      EXPECT_EQ(nullptr, c.refusal) << ::testing::PrintToString(c.arguments);
    } catch (const po::error& error) {
      // ASSERT rather than EXPECT, because the next line builds a std::string from the pointer,
      // which must not be null.
      ASSERT_NE(nullptr, c.refusal) << error.what();
      EXPECT_EQ(std::string(c.refusal), error.what());
    }
  }

  std::istringstream file("interval=12\n");
  try {
    po::variables_map values;
    // Parsing and storing stay in one expression: the parsed result points to the option set, and
    // the temporary set lives only until the expression ends.
    po::store(po::parse_config_file(file, rangedOptions()), values);
    ADD_FAILURE() << "a value out of range in a file was taken";
  } catch (const po::error& error) {
    // In a file the option is named without dashes, as the user wrote it there.
    EXPECT_EQ(std::string("interval takes 1 to 10 seconds, not 12"), error.what());
  }
}

// The given text is kept unchanged behind a fixed prefix.
TEST(RangedOptions, theErrorTextIsOneForm) {
  EXPECT_EQ("Option error: --interval takes 1 to 10 seconds, not 0",
            Common::optionErrorText("--interval takes 1 to 10 seconds, not 0"));
}

}
