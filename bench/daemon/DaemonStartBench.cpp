// Time from starting vastrelond (testnet, loopback, empty or used data folder) to its first
// RPC answer and from SIGTERM to its exit, beside opening and closing the same database
// directly in the same run.

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "database/DataBaseConfig.h"
#include "database/RocksDBWrapper.h"
#include "logging/LoggerManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// The address leaves sin_port at zero, so bind lets the kernel pick an unused loopback port, and
// getsockname reads the pick back in network byte order. Closing the probe releases the port for
// the node to bind.
uint16_t freePort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  close(probe);
  return ntohs(address.sin_port);
}

// A completed TCP connect counts as the answer; no request is sent. Each try takes a new socket,
// since one whose connect has failed should not be used to connect again.
bool answers(uint16_t port) {
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(client);
  return connected;
}

// Both port strings are built before the fork, so the child only points execl at them. The parent
// gets the child's pid, which the caller needs for the signal and for waitpid.
pid_t startNode(const std::string& home, uint16_t rpcPort) {
  std::string rpc = std::to_string(rpcPort);
  std::string p2p = std::to_string(freePort());
  pid_t child = fork();
  if (child == 0) {
    // Set in the child alone, this moves the node's data folder under home and leaves the
    // benchmark's own environment as it was.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    // Sending stdout to /dev/null keeps the node's output out of the benchmark report. _exit ends
    // the child without running the exit handlers or flushing the stdio buffers it inherited from
    // the parent.
    if (freopen("/dev/null", "w", stdout) == nullptr || chdir(home.c_str()) != 0) {
      _exit(127);
    }
    execl(VASTRELOND_PATH, VASTRELOND_PATH, "--testnet", "--no-console", "--no-upnp", "--rpc-bind-port", rpc.c_str(),
          "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", p2p.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; the parent then sees exit status 127 and ends the run at the
    // status check.
    _exit(127);
  }
  return child;
}

void nodeStartAndStop(benchmark::State& state) {
  auto home = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vastrelon-start-%%%%%%%%");
  boost::filesystem::create_directories(home);
  double startSeconds = 0;
  double stopSeconds = 0;
  double databaseSeconds = 0;
  for (auto _ : state) {
    uint16_t port = freePort();
    auto begin = Clock::now();
    pid_t node = startNode(home.string(), port);
    auto deadline = begin + std::chrono::seconds(60);
    // Polling every 2 ms means the start time can come out about 2 ms too long. The deadline keeps
    // a node that never listens from holding the benchmark here.
    while (!answers(port) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    startSeconds += std::chrono::duration<double>(Clock::now() - begin).count();

    begin = Clock::now();
    kill(node, SIGTERM);
    int status = 0;
    // Waiting reaps the child and also orders the steps: the process must be gone before its
    // database, which RocksDB locks for one writer, can be opened below.
    waitpid(node, &status, 0);
    stopSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
    // WIFEXITED is false when the signal itself killed the node, so only a node that handles
    // SIGTERM and exits with 0 passes.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the node did not stop cleanly");
      break;
    }

    // The anchor opens the folder the node has just left, so both work on the same data. Its time
    // includes building the logger and the configuration, but not their destruction at the end of
    // the round.
    begin = Clock::now();
    Logging::LoggerManager logger;
    Quorvane::DataBaseConfig config;
    config.setDataDir((home / "Vastrelon").string());
    config.setTestnet(true);
    Quorvane::RocksDBWrapper database(logger);
    database.init(config);
    database.shutdown();
    databaseSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }

  double rounds = static_cast<double>(state.iterations());
  state.counters["start to RPC ms"] = startSeconds / rounds * 1e3;
  state.counters["stop ms"] = stopSeconds / rounds * 1e3;
  state.counters["db open+close ms"] = databaseSeconds / rounds * 1e3;
  // Both sides are sums over the same rounds, so the count cancels out and no division by rounds
  // is needed.
  state.counters["ratio (start+stop)/db"] = (startSeconds + stopSeconds) / databaseSeconds;
  boost::system::error_code ignored;
  boost::filesystem::remove_all(home, ignored);
}

// The first round starts on an empty folder; the later ones find the chain of the first.
BENCHMARK(nodeStartAndStop)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}
