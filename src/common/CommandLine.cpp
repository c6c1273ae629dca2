#include "common/CommandLine.h"

#include <iostream>

#include <boost/program_options/errors.hpp>

namespace Common {

namespace CommandLineDetail {

std::string longName(const std::string& name) {
  return name.substr(0, name.find(','));
}

bool isRefusedDuplicate(const boost::program_options::options_description& options, const std::string& name, bool unique) {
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

void addCommandLineOption(boost::program_options::options_description& options, const OptionDescriptor<std::string>& option,
  const std::string& defaultValue, bool unique) {
  addCommandLineOption(options, OptionDescriptor<std::string>{option.name, option.description, defaultValue, option.noDefault}, unique);
}

}
