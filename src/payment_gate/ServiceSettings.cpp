#include "payment_gate/ServiceSettings.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include <boost/program_options/parsers.hpp>

#include "common/CommandLine.h"
#include "common/DirectoryTools.h"

namespace PaymentService {

namespace po = boost::program_options;

namespace {

const char* const SECRET_OPTIONS[] = {"container-password", "rpc-password", "view-key", "spend-key", "mnemonic-seed"};

const Common::OptionDescriptor<std::string> argDataDir = {"data-dir", "Specify data directory", "", false};

bool typed(const po::variables_map& options, const char* name) {
  auto found = options.find(name);
  return found != options.end() && !found->second.empty() && !found->second.defaulted();
}

void warnAboutCommandLineSecrets(const po::variables_map& commandLine) {
  for (const char* name : SECRET_OPTIONS) {
    if (typed(commandLine, name)) {
      std::cerr << "Warning: \"" << name << "\" was given on the command line, where other users of this machine "
                << "can read it; put it in the configuration file (readable by its owner only) instead." << std::endl;
    }
  }
}

void warnAboutReadableFile(const std::string& path, const po::parsed_options& parsed) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms permissions = fs::status(path, error).permissions();
  if (error || (permissions & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none) {
    return;
  }
  for (const po::option& option : parsed.options) {
    for (const char* name : SECRET_OPTIONS) {
      if (option.string_key == name) {
        std::cerr << "Warning: the configuration file \"" << path << "\" holds \"" << name
                  << "\" and can be read by other users; make it readable by its owner only (chmod 600)." << std::endl;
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

  commonOptions.add_options()("config,c", po::value<std::string>(), "configuration file");
  fileOptions.add_options()("config,c", po::value<std::string>(), "configuration file");
  fileOptions.add_options()("testnet", po::bool_switch(), "")("local", po::bool_switch(), "");
  commonOptions.add_options()
      ("help,h", "produce this help message and exit")
      ("local", po::bool_switch(), "start with local node (remote is default)")
      ("testnet", po::bool_switch(), "testnet mode")
      ("version", "Output version information");

  std::string defaultDataDir;
  try {
    defaultDataDir = Common::defaultDataDirectory();
  } catch (const std::exception&) {
    // No home: the data directory must then be given.
  }
  Common::addCommandLineOption(commonOptions, argDataDir, defaultDataDir);
  Common::addCommandLineOption(fileOptions, argDataDir, defaultDataDir);
  GateSettings::addOptions(commonOptions);
  GateSettings::addOptions(fileOptions);
  Quorvane::P2pNodeSettings::initOptions(localNodeOptions);
  RemoteNodeSettings::addOptions(remoteNodeOptions);

  po::options_description commandLineOptions;
  commandLineOptions.add(commonOptions).add(remoteNodeOptions).add(localNodeOptions);
  po::options_description configurationOptions;
  configurationOptions.add(fileOptions).add(remoteNodeOptions).add(localNodeOptions);

  po::parsed_options commandLine = po::parse_command_line(argc, argv, commandLineOptions);
  po::variables_map firstMap;
  po::store(commandLine, firstMap);
  po::notify(firstMap);

  if (firstMap.count("help") != 0) {
    std::cout << commandLineOptions << std::endl;
    return false;
  }
  if (firstMap.count("version") != 0) {
    std::cout << "paygated v" << VASTRELON_VERSION << " (linux)" << std::endl;
    return false;
  }

  warnAboutCommandLineSecrets(firstMap);

  // The command line is stored first, so its values win over the file's; the file still
  // fills every option the command line left at its default.
  po::variables_map options;
  po::store(commandLine, options);
  if (firstMap.count("config") != 0) {
    const std::string path = firstMap["config"].as<std::string>();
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
  if (!p2pNodeSettings.init(options)) {
    throw ConfigurationError("Wrong peer address format");
  }
  remoteNodeSettings.init(options);
  dataDir = options["data-dir"].as<std::string>();
  p2pNodeSettings.setTestnet(options["testnet"].as<bool>());
  startInProcess = options["local"].as<bool>();
  return true;
}

} // namespace PaymentService
