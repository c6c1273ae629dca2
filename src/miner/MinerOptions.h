#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorvane {

// The number of logical processors, read once at load: the default and the upper bound of
// the thread count.
extern const size_t hardwareConcurrency;

// The validated command line of the miner. One exists per process; the program reads no
// configuration file.
struct MinerOptions {
  MinerOptions();

  // Throws Common::OptionError with the refusal's text, and passes the option library's
  // errors through; returns at once once the help or the version switch was seen.
  void parse(int argc, char** argv);
  void printHelp() const;
  // "Vastrelon v0.4.5 Miner".
  void printVersion() const;

  std::string address;
  std::string daemonHost;
  uint16_t daemonPort;
  size_t threads;
  size_t scanTime;
  uint8_t logLevel;
  size_t limit;
  uint64_t firstBlockTimestamp;
  int64_t blockTimestampInterval;
  bool help;
  bool version;
};

// "host:port", exactly one colon and both parts non-empty; else "Wrong daemon address format".
void parseDaemonAddress(const std::string& text, std::string& host, uint16_t& port);

} // namespace Quorvane
