/*
 * Supports the option templates with range texts, duplicate checks and refusals, and offers a
 * parser that matches whole words in place of the library's own command-line parser.
 * parseWholeWords tries each word as an option name first, then as a name with an attached value,
 * and hands back a parsed_options that can be stored like any other. Lookups ask for exact names,
 * so an abbreviation finds nothing.
 */
#include "common/CommandLine.h"

#include <algorithm>
#include <iostream>

#include <boost/program_options/errors.hpp>

namespace Common {

namespace CommandLineDetail {

std::string longName(const std::string& name) {
  return name.substr(0, name.find(','));
}

std::string rangeText(uint64_t lowest, uint64_t highest, uint64_t typeMaximum, const std::string& unit,
                      const std::string& zeroMeans) {
  // An unrestricted range gives an empty text even with a unit or zeroMeans. Otherwise 10 to 20
  // with the unit "seconds" and zeroMeans "no limit" gives "0 (no limit) or 10 to 20 seconds".
  if (lowest == 0 && highest == typeMaximum) {
    return std::string();
  }

  std::string text = zeroMeans.empty() ? std::string() : "0 (" + zeroMeans + ") or ";
  text += std::to_string(lowest) + " to " + std::to_string(highest);
  return unit.empty() ? text : text + " " + unit;
}

OutOfRangeValue::OutOfRangeValue(const std::string& range, const std::string& value)
    : boost::program_options::error_with_option_name("%canonical_option% takes " + range + ", not %value%") {
  set_substitute("value", value);
}

bool isRefusedDuplicate(const boost::program_options::options_description& options, const std::string& name,
                        bool unique) {
  if (!unique) {
    return false;
  }

  std::string optionName = longName(name);
  try {
    if (options.find_nothrow(optionName, false, false, false) == nullptr) {
      return false;
    }
  } catch (const boost::program_options::ambiguous_option&) {
    // Registered several times already without the check: it exists all the same.
  }

  std::cerr << "Argument already exists: " << optionName << std::endl;
  return true;
}

}

namespace {

// The option a whole word names, or none.
const boost::program_options::option_description*
optionNamedBy(const boost::program_options::options_description& options, const std::string& word) {
  const bool longForm = word.size() > 2 && word.compare(0, 2, "--") == 0 && word[2] != '-';
  const bool shortForm = word.size() == 2 && word[0] == '-' && word[1] != '-';
  if (longForm) {
    return options.find_nothrow(word.substr(2), false, false, false);
  }

  // The dash stays on here because the library keeps short names with it, while a long name is
  // looked up without its dashes.
  return shortForm ? options.find_nothrow(word, false, false, false) : nullptr;
}

// The option of a "--name=value" word when it takes a value, or none; `value` gets the text
// after the first "=", empty included.
const boost::program_options::option_description*
optionWithValueIn(const boost::program_options::options_description& options, const std::string& word,
                  std::string& value) {
  const size_t equals = word.find('=');
  if (equals == std::string::npos || word.compare(0, 2, "--") != 0) {
    return nullptr;
  }

  const boost::program_options::option_description* option = optionNamedBy(options, word.substr(0, equals));
  // A switch takes no tokens, so "=value" on it yields no option and leaves value untouched. For
  // other options the cut at the first "=" turns "--name=a=b" into "a=b".
  if (option == nullptr || option->semantic()->max_tokens() == 0) {
    return nullptr;
  }

  value = word.substr(equals + 1);
  return option;
}

}

boost::program_options::parsed_options parseWholeWords(int argc, const char* const argv[],
                                                       const boost::program_options::options_description& options,
                                                       std::vector<std::string>& withoutValue,
                                                       std::vector<std::string>* ignored) {
  boost::program_options::parsed_options parsed(&options);
  std::vector<std::string> seen;
  std::vector<bool> used(static_cast<size_t>(std::max(argc, 1)), false);
  // The index moves one word at a time, even over a value just taken. If port takes a value,
  // "--port --port 80" gives it the value "--port"; the second word is then a repeat, and 80 ends
  // up in ignored.
  for (int index = 1; index < argc; ++index) {
    std::string attached;
    const boost::program_options::option_description* option = optionNamedBy(options, argv[index]);
    const bool valueAttached = option == nullptr;
    if (valueAttached) {
      option = optionWithValueIn(options, argv[index], attached);
    }
    if (option == nullptr || std::find(seen.begin(), seen.end(), option->long_name()) != seen.end()) {
      continue;
    }

    seen.push_back(option->long_name());
    used[static_cast<size_t>(index)] = true;
    std::vector<std::string> value;
    if (valueAttached) {
      value.push_back(attached);
    } else if (option->semantic()->max_tokens() != 0) {
      // With no word left to take, nothing is added to parsed. The word is already marked used, so
      // it is reported through withoutValue and not through ignored.
      if (index + 1 == argc) {
        withoutValue.push_back(option->long_name());
        continue;
      }

      value.push_back(argv[index + 1]);
      used[static_cast<size_t>(index) + 1] = true;
    }

    parsed.options.emplace_back(option->long_name(), value);
    parsed.options.back().original_tokens.push_back(argv[index]);
  }

  if (ignored != nullptr) {
    for (int index = 1; index < argc; ++index) {
      if (!used[static_cast<size_t>(index)]) {
        ignored->push_back(argv[index]);
      }
    }
  }

  return parsed;
}

std::string optionErrorText(const std::string& refusal) {
  return "Option error: " + refusal;
}

void addCommandLineOption(boost::program_options::options_description& options,
                          const OptionDescriptor<std::string>& option, const std::string& defaultValue, bool unique) {
  // The bool as third argument selects the template overload, so this function does not call
  // itself. The range fields fall back to their defaults, which strings never use.
  addCommandLineOption(
      options, OptionDescriptor<std::string>{option.name, option.description, defaultValue, option.noDefault}, unique);
}

}
