// Command lines as users type them, one argument per line of the input, against options of
// every value type the programs register, read by the option library's parser and as whole
// words. A bad value is refused with the option library's error; a good one reads back as its
// type.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/program_options/parsers.hpp>

#include "FuzzRecords.h"
#include "common/CommandLine.h"

using namespace Quorvane::Fuzz;
namespace po = boost::program_options;

namespace {

// One option for each value type under test. The same descriptors register the options and read
// them back, so the type parsed and the type asked for cannot drift apart.
const Common::OptionDescriptor<uint16_t> PORT = {"port", "a port", 8080};
const Common::OptionDescriptor<uint32_t> COUNT = {"count,c", "a count", 3};
const Common::OptionDescriptor<uint64_t> AMOUNT = {"amount", "an amount", 0};
const Common::OptionDescriptor<int> LEVEL = {"level", "a level", 2};
const Common::OptionDescriptor<std::string> NAME = {"name", "a name", "x", true};
const Common::OptionDescriptor<bool> SWITCH = {"switch", "a switch"};
const Common::OptionDescriptor<std::vector<std::string>> PEERS = {"peer", "peers"};
const Common::OptionDescriptor<Common::Presence> DAEMON = {"daemon,d", "a presence switch"};

// Runs after store and notify on either parser's map. Callers catch only po::error, so any other
// exception raised here escapes the target and libFuzzer reports it.
void readBack(const po::variables_map& values) {
  Common::getOptionValue(values, PORT);
  Common::getOptionValue(values, COUNT);
  Common::getOptionValue(values, AMOUNT);
  Common::getOptionValue(values, LEVEL);
  Common::getOptionValue(values, SWITCH);
  Common::getOptionValue(values, PEERS);
  Common::getOptionValue(values, DAEMON);
  // NAME is read only when given; the other options are read on every input that parses.
  if (Common::isOptionGiven(values, NAME)) {
    Common::getOptionValue(values, NAME);
  }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  size_t start = 0;
  // The <= keeps empty lines: empty input gives one empty argument, and a final line feed adds
  // one. For "--port\n80" the ends are 6 and 9, then start is 10 and the loop stops. Lines past
  // the 64th are ignored.
  while (start <= text.size() && arguments.size() < 64) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Without this, npos + 1 would wrap start to 0 and split the text again from its beginning.
      end = text.size();
    }
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  po::options_description options;
  Common::addCommandLineOption(options, PORT);
  Common::addCommandLineOption(options, COUNT);
  Common::addCommandLineOption(options, AMOUNT);
  Common::addCommandLineOption(options, LEVEL);
  Common::addCommandLineOption(options, NAME);
  Common::addCommandLineOption(options, SWITCH);
  Common::addCommandLineOption(options, PEERS);
  Common::addCommandLineOption(options, DAEMON);
  try {
    po::variables_map values;
    po::store(po::command_line_parser(arguments).options(options).run(), values);
    po::notify(values);
    readBack(values);
  } catch (const po::error&) {
  }

  std::vector<const char*> argv{"program"};
  for (const std::string& argument : arguments) {
    // These pointers borrow from arguments, which must stay unchanged until parsing ends. A zero
    // byte cuts the argument short here, while the first parser gets the whole string.
    argv.push_back(argument.c_str());
  }
  try {
    std::vector<std::string> withoutValue;
    // A fresh map, because store keeps values already present and the first pass would mask this
    // one.
    po::variables_map values;
    po::store(Common::parseWholeWords(static_cast<int>(argv.size()), argv.data(), options, withoutValue), values);
    po::notify(values);
    readBack(values);
  } catch (const po::error&) {
  }
  return 0;
}
