/*
 * Drives the payment gate's settings parser from the outside, with a command line and optionally a
 * configuration file. The run helper builds both, captures the standard streams and the exception
 * text, and returns them with init's result. The tests then cover refusals with their exact
 * messages, help and version, the merging of file and command line, and warnings about secrets,
 * which must not repeat the secret.
 */
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "payment_gate/ServiceSettings.h"
#include "support/TemporaryFolder.h"

namespace {

using PaymentService::ServiceSettings;

// What one call of init left behind. When init throws, proceed stays false and error holds the
// text; false with an empty error means that init ended normally but the program should not go on.
struct Outcome {
  bool proceed = false;
  std::string error;
  std::string out;
  std::string err;
};

// Runs init on the words, with a configuration file of the given text and mode when the
// text is not empty; "CONFIG" in the words stands for its path.
Outcome run(ServiceSettings& settings, std::vector<std::string> words, const std::string& fileText = "",
            mode_t mode = 0600) {
  // The folder belongs to this call, so settings can be inspected after run returns but the
  // configuration path no longer serves for a second init.
  Tests::TemporaryFolder directory("gate-settings");
  std::string path = directory.pathOf("paygated.conf");
  if (!fileText.empty()) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // init reads it. The mode is set by chmod afterwards because the creation mode would depend on
    // the umask.
    std::ofstream(path) << fileText;
    ::chmod(path.c_str(), mode);
  }
  for (std::string& word : words) {
    if (word == "CONFIG") {
      word = path;
    }
  }
  // The program name takes the place of argv[0]. It has to be inserted before the pointers below
  // are gathered, because an insertion moves the strings and would leave those pointers dangling.
  words.insert(words.begin(), "paygated");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(&word[0]);
  }

  Outcome outcome;
  std::ostringstream out;
  std::ostringstream err;
  // From here until the buffers are put back, std::cout and std::cerr write into local streams.
  // The catch below keeps an exception from skipping the restore, which would leave both pointing
  // at destroyed buffers.
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  try {
    outcome.proceed = settings.init(static_cast<int>(argv.size()), argv.data());
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

TEST(ServiceSettings, Refusals) {
  // Messages are compared whole. A value from the command line is named with its dashes, as in
  // "--rpc-max-body-size", and one from the file without them. The numeric rows sit just outside
  // the ranges: 1023 and 1073741825 for 1024 to 1073741824, or 0 where the lowest value is 1.
  const struct {
    std::vector<std::string> words;
    std::string fileText;
    std::string error;
  } cases[] = {
      {{}, "", "container-file parameter are required"},
      {{"--container-file", "w"}, "", "Please specify an RPC password or use the --rpc-legacy-security flag."},
      {{"--container-file", "w", "--rpc-legacy-security", "--rpc-password", "x"},
       "",
       "Cannot use both \"rpc-legacy-security\" and \"rpc-password\""},
      {{"--container-file", "w", "--rpc-password", ""}, "", "rpc-password must not be empty"},
      {{"--container-file", "w", "--rpc-legacy-security", "--bind-address", "0.0.0.0"},
       "",
       "rpc-legacy-security needs a loopback bind-address: without a password the API must not be reachable from "
       "other machines"},
      {{"--generate-container"}, "", "container-file parameter are required"},
      {{"--view-key", "a", "--container-file", "w"}, "", "generate-container parameter is required"},
      {{"-g", "-w", "w", "--mnemonic-seed", "s", "--view-key", "a"},
       "",
       "Cannot specify import via both mnemonic seed and private keys"},
      {{"--register-service", "--unregister-service"},
       "",
       "It's impossible to use both \"register-service\" and \"unregister-service\" at the same time"},
      {{"-w", "w", "--rpc-password", "x", "--log-level", "6"}, "", "--log-level takes 0 to 5, not 6"},
      {{"--config", "/nonexistent/paygated.conf"}, "", "Cannot open configuration file"},
      {{"--config", "CONFIG"}, "help=1\n", "unrecognised option 'help'"},
      {{"-w", "w", "--rpc-password", "x", "--rpc-header-timeout", "0"},
       "",
       "--rpc-header-timeout takes 1 to 600000 milliseconds, not 0"},
      {{"-w", "w", "--rpc-password", "x", "--rpc-header-timeout", "4294967295"},
       "",
       "--rpc-header-timeout takes 1 to 600000 milliseconds, not 4294967295"},
      {{"-w", "w", "--rpc-password", "x", "--config", "CONFIG"},
       "rpc-max-body-size=0\n",
       "rpc-max-body-size takes 1024 to 1073741824 bytes, not 0"},
      {{"-w", "w", "--rpc-password", "x", "--rpc-max-body-size", "1023"},
       "",
       "--rpc-max-body-size takes 1024 to 1073741824 bytes, not 1023"},
      {{"-w", "w", "--rpc-password", "x", "--rpc-max-body-size", "1073741825"},
       "",
       "--rpc-max-body-size takes 1024 to 1073741824 bytes, not 1073741825"},
      {{"-w", "w", "--rpc-password", "x", "--local", "--p2p-sync-timeout", "0"},
       "",
       "--p2p-sync-timeout takes 1 to 604800 seconds, not 0"},
  };
  for (const auto& c : cases) {
    ServiceSettings settings;
    EXPECT_EQ(c.error, run(settings, c.words, c.fileText).error) << ::testing::PrintToString(c.words);
  }

  // 65536 is one more than a 16-bit port can hold. The test asks for some error here and leaves
  // its wording open.
  ServiceSettings badPort;
  EXPECT_NE("", run(badPort, {"-w", "w", "--rpc-password", "x", "--bind-port", "65536"}).error);
}

TEST(ServiceSettings, HelpAndVersionComeBeforeEverythingElse) {
  ServiceSettings help;
  // The missing configuration file and the two contradicting service flags would each be refused
  // by themselves; an empty error shows that help is answered before either is looked at.
  Outcome outcome = run(help, {"--help", "--config", "/nonexistent", "--register-service", "--unregister-service"});
  EXPECT_FALSE(outcome.proceed);
  EXPECT_EQ("", outcome.error);
  EXPECT_NE(std::string::npos, outcome.out.find("Common Options"));
  EXPECT_NE(std::string::npos, outcome.out.find("Remote Node Options"));
  EXPECT_NE(std::string::npos, outcome.out.find("Local Node Options"));

  ServiceSettings version;
  outcome = run(version, {"--version"});
  EXPECT_FALSE(outcome.proceed);
  // Position 0 means that the version text opens the output with nothing before it.
  EXPECT_EQ(0u, outcome.out.find("paygated v"));
}

TEST(ServiceSettings, AcceptedConfigurations) {
  ServiceSettings defaults;
  // The "config" line inside the file is accepted but leads to no second file: a file named
  // "ignored" does not exist, and opening it would end in an error.
  Outcome outcome = run(defaults, {"--config", "CONFIG"}, "container-file=w\nrpc-password=secret\nconfig=ignored\n");
  ASSERT_EQ("", outcome.error);
  EXPECT_TRUE(outcome.proceed);
  const PaymentService::GateSettings& gate = defaults.gateSettings;
  EXPECT_EQ("127.0.0.1", gate.bindAddress);
  EXPECT_EQ(8070, gate.bindPort);
  EXPECT_EQ("secret", gate.rpcPassword);
  EXPECT_EQ("w", gate.containerFile);
  EXPECT_EQ("paygated.log", gate.logFile);
  EXPECT_EQ(3u, gate.logLevel);
  EXPECT_FALSE(gate.legacySecurity);
  EXPECT_EQ(10000u, gate.rpcHeaderTimeout);
  EXPECT_EQ(1024u * 1024u, gate.rpcMaxBodySize);
  EXPECT_FALSE(defaults.startInProcess);
  EXPECT_EQ("localhost", defaults.remoteNodeSettings.daemonHost);
  EXPECT_EQ(34916, defaults.remoteNodeSettings.daemonPort);
  EXPECT_EQ("", outcome.err);

  // The command line wins over the file; the file fills what the command line left out.
  ServiceSettings both;
  outcome =
      run(both,
          {"--config", "CONFIG", "--bind-port", "9000", "--log-level", "5", "--local", "--rpc-header-timeout", "2500"},
          "container-file=w\nrpc-password=secret\nbind-port=8500\ndaemon-port=4000\ntestnet=1\n"
          "rpc-max-body-size=2048\n");
  ASSERT_EQ("", outcome.error);
  EXPECT_EQ(9000, both.gateSettings.bindPort);
  EXPECT_EQ(2500u, both.gateSettings.rpcHeaderTimeout);
  EXPECT_EQ(2048u, both.gateSettings.rpcMaxBodySize);
  EXPECT_EQ(5u, both.gateSettings.logLevel);
  EXPECT_EQ(4000, both.remoteNodeSettings.daemonPort);
  EXPECT_TRUE(both.gateSettings.testnet);
  EXPECT_TRUE(both.startInProcess);

  // The node inside keeps the node daemon's bound on the chain in memory.
  ServiceSettings local;
  ASSERT_EQ("", run(local, {"-w", "w", "--rpc-password", "x", "--local", "--memory-chain-depth", "40"}).error);
  // The depth is optional so that "not given" stays apart from a number; the run above without the
  // option leaves it empty.
  EXPECT_EQ(std::optional<uint32_t>(40), local.memoryChainDepth);
  EXPECT_EQ(std::nullopt, both.memoryChainDepth);

  ServiceSettings legacy;
  outcome = run(legacy, {"-w", "w", "--rpc-legacy-security"});
  ASSERT_EQ("", outcome.error);
  EXPECT_TRUE(legacy.gateSettings.legacySecurity);

  // Generating a container needs no RPC password; a service flag stands in for a container.
  ServiceSettings generate;
  // The keys come from the file here, and the missing RPC password draws no refusal because a run
  // that generates a container does not serve the API.
  ASSERT_EQ("", run(generate, {"-g", "-w", "w", "--config", "CONFIG"}, "view-key=abc\nspend-key=def\n").error);
  EXPECT_TRUE(generate.gateSettings.generateNewContainer);
  EXPECT_EQ("abc", generate.gateSettings.secretViewKey);
  ServiceSettings service;
  EXPECT_EQ("", run(service, {"--register-service", "--rpc-password", "x"}).error);
  EXPECT_TRUE(service.gateSettings.registerService);
}

TEST(ServiceSettings, SecretsDrawWarningsThatNeverShowThem) {
  ServiceSettings onCommandLine;
  // Both passwords are accepted, the warning being the only consequence. The searches for the two
  // values below make sure that the warning names the option and not its content.
  Outcome outcome = run(onCommandLine, {"-w", "w", "--rpc-password", "hunter2", "-p", "walletpass"});
  ASSERT_EQ("", outcome.error);
  EXPECT_NE(std::string::npos, outcome.err.find("\"rpc-password\" was given on the command line"));
  EXPECT_NE(std::string::npos, outcome.err.find("\"container-password\" was given on the command line"));
  EXPECT_EQ(std::string::npos, outcome.err.find("hunter2"));
  EXPECT_EQ(std::string::npos, outcome.err.find("walletpass"));

  ServiceSettings readable;
  // Mode 0644 lets group and others read the file. The accepted configuration with the default
  // mode 0600 also holds a password and leaves the error stream empty.
  outcome = run(readable, {"--config", "CONFIG"}, "container-file=w\nrpc-password=hunter2\n", 0644);
  ASSERT_EQ("", outcome.error);
  EXPECT_NE(std::string::npos, outcome.err.find("holds \"rpc-password\" and can be read by other users"));
  EXPECT_EQ(std::string::npos, outcome.err.find("hunter2"));

  ServiceSettings exposed;
  // With a password a non-loopback address is let through with a warning, while the same address
  // under rpc-legacy-security is one of the refusals.
  outcome = run(exposed, {"-w", "w", "--config", "CONFIG", "--bind-address", "0.0.0.0"}, "rpc-password=hunter2\n");
  ASSERT_EQ("", outcome.error);
  EXPECT_NE(std::string::npos, outcome.err.find("is not a loopback address"));
}

} // namespace
