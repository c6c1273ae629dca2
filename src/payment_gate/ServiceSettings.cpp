/*
 * Builds the configuration of the gate from two sources, the command line and an optional file.
 * ServiceSettings::init parses the command line twice over: a first map answers help and version
 * and names the file, and a second map merges both sources. The merged map is then handed to the
 * gate, peer and remote node settings in turn. Two helpers warn on standard error when a secret
 * sits where other users can read it, naming the option and never its value.
 */
#include "payment_gate/ServiceSettings.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include <boost/program_options/parsers.hpp>

#include "common/CommandLine.h"
#include "common/DirectoryTools.h"
#include "node/NodeOptions.h"

namespace PaymentService {

namespace po = boost::program_options;

namespace {

// Both warnings walk this list, comparing with long option names. An option that carries a secret
// and is missing here is passed over without a warning.
const char* const SECRET_OPTIONS[] = {"container-password", "rpc-password", "view-key", "spend-key", "mnemonic-seed"};

const Common::OptionDescriptor<std::string> CONFIG{"config,c", "configuration file", "", true};
const Common::OptionDescriptor<Common::Presence> HELP{"help,h", "produce this help message and exit"};
const Common::OptionDescriptor<bool> LOCAL{"local", "start with local node (remote is default)"};
const Common::OptionDescriptor<Common::Presence> VERSION{"version", "Output version information"};
// The default is the data directory of the user, known only at run time.
const Common::OptionDescriptor<std::string> DATA_DIR{"data-dir", "Specify data directory", ""};

// Looks at what was really typed, since parsed_options holds no defaults; a variables_map would
// also list options left at their default.
bool givenIn(const po::parsed_options& parsed, const char* name) {
  for (const po::option& option : parsed.options) {
    if (option.string_key == name) {
      return true;
    }
  }
  return false;
}

void warnAboutCommandLineSecrets(const po::parsed_options& commandLine) {
  for (const char* name : SECRET_OPTIONS) {
    if (givenIn(commandLine, name)) {
      std::cerr << "Warning: \"" << name << "\" was given on the command line, where other users of this machine "
                << "can read it; put it in the configuration file (readable by its owner only) instead." << std::endl;
    }
  }
}

// Needs the parsed file, because a readable file matters only if it holds one of the secrets.
void warnAboutReadableFile(const std::string& path, const po::parsed_options& parsed) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms permissions = fs::status(path, error).permissions();
  // Any group or other bit counts. Mode 0640 leaves the group's read bit and goes on to the
  // warnings; 0600 leaves nothing and returns. A failed status call returns as well, without a
  // warning.
  if (error || (permissions & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none) {
    return;
  }
  for (const po::option& option : parsed.options) {
    for (const char* name : SECRET_OPTIONS) {
      if (option.string_key == name) {
        std::cerr << "Warning: the configuration file \"" << path << "\" holds \"" << name
                  << "\" and can be read by other users; make it readable by its owner only (chmod 600)." << std::endl;
        // Leaves the inner loop only, so a file with two different secrets gets two warnings.
        break;
      }
    }
  }
}

} // namespace

bool ServiceSettings::init(int argc, char** argv) {
  po::options_description commonOptions("Common Options");
  po::options_description fileOptions;
  po::options_description remoteNodeOptions("Remote Node Options");
  po::options_description localNodeOptions("Local Node Options");

  std::string defaultDataDir;
  try {
    defaultDataDir = Common::defaultDataDirectory();
  } catch (const std::exception&) {
    // No home: the data directory must then be given.
  }
  using Common::addCommandLineOption;
  addCommandLineOption(commonOptions, CONFIG);
  addCommandLineOption(commonOptions, HELP);
  addCommandLineOption(commonOptions, LOCAL);
  addCommandLineOption(commonOptions, GateOptions::TESTNET);
  addCommandLineOption(commonOptions, VERSION);
  addCommandLineOption(commonOptions, DATA_DIR, defaultDataDir);
  GateSettings::addOptions(commonOptions);
  // The file's set has no help or version. As unregistered options are not allowed in the file,
  // either of them there is an error.
  addCommandLineOption(fileOptions, CONFIG);
  addCommandLineOption(fileOptions, GateOptions::TESTNET);
  addCommandLineOption(fileOptions, LOCAL);
  addCommandLineOption(fileOptions, DATA_DIR, defaultDataDir);
  GateSettings::addOptions(fileOptions);
  Quorvane::NodeOptions::addPeerOptions(localNodeOptions);
  addCommandLineOption(localNodeOptions, Quorvane::NodeOptions::MEMORY_CHAIN_DEPTH);
  RemoteNodeSettings::addOptions(remoteNodeOptions);

  po::options_description commandLineOptions;
  commandLineOptions.add(commonOptions).add(remoteNodeOptions).add(localNodeOptions);
  po::options_description configurationOptions;
  configurationOptions.add(fileOptions).add(remoteNodeOptions).add(localNodeOptions);

  // Kept as parsed options, because it is stored into two maps and also searched for secrets.
  po::parsed_options commandLine = po::parse_command_line(argc, argv, commandLineOptions);
  po::variables_map firstMap;
  po::store(commandLine, firstMap);
  po::notify(firstMap);

  // Answered before the file is opened, so help works even with a wrong configuration path.
  if (Common::getOptionValue(firstMap, HELP)) {
    std::cout << commandLineOptions << std::endl;
    return false;
  }
  if (Common::getOptionValue(firstMap, VERSION)) {
    std::cout << "paygated v" << VASTRELON_VERSION << " (linux)" << std::endl;
    return false;
  }

  warnAboutCommandLineSecrets(commandLine);

  // The command line is stored first, so its values win over the file's; the file still
  // fills every option the command line left at its default.
  po::variables_map options;
  po::store(commandLine, options);
  if (Common::isOptionGiven(firstMap, CONFIG)) {
    // The path comes from the first map, so a "config" entry inside the file does not lead to
    // another file.
    const std::string path = Common::getOptionValue(firstMap, CONFIG);
    std::ifstream file(path);
    if (!file) {
      throw ConfigurationError("Cannot open configuration file");
    }
    po::parsed_options fromFile = po::parse_config_file(file, configurationOptions, false);
    warnAboutReadableFile(path, fromFile);
    po::store(fromFile, options);
  }
  po::notify(options);

  gateSettings.init(options);
  if (!Quorvane::NodeOptions::readPeerOptions(p2pNodeSettings, options)) {
    throw ConfigurationError("Wrong peer address format");
  }
  remoteNodeSettings.init(options);
  // Assigned only when given, so that the optional stays unset otherwise.
  if (Common::isOptionGiven(options, Quorvane::NodeOptions::MEMORY_CHAIN_DEPTH)) {
    memoryChainDepth = Common::getOptionValue(options, Quorvane::NodeOptions::MEMORY_CHAIN_DEPTH);
  }
  dataDir = Common::getOptionValue(options, DATA_DIR);
  startInProcess = Common::getOptionValue(options, LOCAL);
  return true;
}

} // namespace PaymentService
