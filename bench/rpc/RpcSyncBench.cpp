// The synchronization URLs: bytes per second of "/getblocks.bin", "/queryblocks.bin" and
// "/queryblockslite.bin" over loopback beside the same byte count through a plain loopback
// TcpConnection; "/getrandom_outs.bin" beside ICore::getRandomOutputs alone; and the time of
// hostile "secondsCount" and "timestamp" requests beside "/getheight".

#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/QueryTestCore.h"
#include "http/HttpClientSession.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcServer.h"
#include "system/SpawnGroup.h"
#include "system/TcpConnection.h"
#include "system/TcpConnector.h"
#include "system/TcpListener.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

// Sets the length of the chain and, through the start time worked out in the constructor, how far
// back it reaches.
constexpr uint32_t BlockCount = 1000;
// benchAmounts() counts to the same limit, so the amounts asked for in the random-output runs are
// the ones that exist on the chain.
constexpr uint64_t AmountCount = 10;

// A testnet core over memory segments with 1000 blocks 240 s apart (difficulty 1), each paying
// one output of each of the amounts 1..10, and the RPC server over it on 127.0.0.1.
struct SyncBenchNode {
  // Fills the chain first and starts the core after it, then builds each service on the ones
  // before it: the protocol handler on the core, the node server on the handler, the RPC server on
  // all of them.
  SyncBenchNode()
      : test(std::make_unique<QueryTestCore>([](CoinParametersBuilder& builder) { builder.testnet(true); })) {
    // Starts 1010 steps of 240 s in the past, so that the last block, number 999, lies 11 steps or
    // 2640 s before now and no timestamp is in the future.
    const uint64_t base = static_cast<uint64_t>(std::time(nullptr)) - uint64_t{BlockCount + 10} * 240;
    for (uint32_t i = 0; i < BlockCount; ++i) {
      TestBlockPlan plan;
      plan.timestamp = base + uint64_t{i} * 240;
      // Drops whatever outputs the plan starts with, so a block pays exactly the ten amounts added
      // below.
      plan.minerOutputs.clear();
      for (uint64_t amount = 1; amount <= AmountCount; ++amount) {
        plan.minerOutputs.push_back(amount);
      }
      test->push(plan);
    }
    test->start();
    protocol = std::make_unique<QuorvaneProtocolHandler>(test->parameters, test->harness.dispatcher, *test->core,
                                                         nullptr, test->logger);
    p2p = std::make_unique<NodeServer>(test->harness.dispatcher, *protocol, test->logger);
    server =
        std::make_unique<RpcServer>(test->harness.dispatcher, test->logger, *test->core, *test->core, *p2p, *protocol);
    // Port 0 lets the system pick a free port; overLoopback asks getPort() for the one it got.
    server->start("127.0.0.1", 0);
  }

  // Stops the server while the core, the handler and the dispatcher it works with still exist; the
  // members are destroyed after this body.
  ~SyncBenchNode() { server->stop(); }

  // Hands the request straight to the server's handler, without a socket, and returns the body
  // alone. The HTTP status is dropped, so a caller that must know about failure has to look into
  // the body, as getrandomOutsInProcess does.
  std::string inProcess(const std::string& url, const std::string& body) {
    HttpRequest request;
    request.setUrl(url);
    request.setBody(body);
    HttpResponse response;
    server->processRequest(request, response);
    // The test logger keeps its messages; without this they would pile up over the iterations.
    test->logger.messages.clear();
    return response.getBody();
  }

  // Runs the work in a context of the node's dispatcher, where the server answers.
  void onDispatcher(const std::function<void()>& work) {
    // The wait keeps this frame, and with it the referenced work, alive until the spawned context
    // has finished.
    System::SpawnGroup group(test->harness.dispatcher);
    group.spawn([&work] { work(); });
    group.wait();
  }

  // Declaration order matters: members are destroyed from the last to the first, so the server
  // goes before the node server, the handler and finally the core they refer to.
  std::unique_ptr<QueryTestCore> test;
  std::unique_ptr<QuorvaneProtocolHandler> protocol;
  std::unique_ptr<NodeServer> p2p;
  std::unique_ptr<RpcServer> server;
};

SyncBenchNode& node() {
  // Built at the first call and shared by all benchmarks here, so the 1000 blocks are pushed once
  // per process.
  static SyncBenchNode instance;
  return instance;
}

// The two query URLs share one request type, with timestamp 0; "/getblocks.bin" has its own. Each
// request names the genesis block as the only block it knows.
std::string bodyFor(const std::string& url) {
  const Crypto::Hash genesis = node().test->parameters.genesisBlockHash();
  if (url == "/getblocks.bin") {
    return storeToBinaryKeyValue(COMMAND_RPC_GETBLOCKS::request{{genesis}});
  }
  return storeToBinaryKeyValue(COMMAND_RPC_QUERYBLOCKS::request{{genesis}, 0});
}

// Client and server run as contexts of the same dispatcher, so the time holds the work of both
// sides. One session serves all iterations.
void overLoopback(benchmark::State& state, const std::string& url) {
  SyncBenchNode& bench = node();
  const std::string body = bodyFor(url);
  bench.onDispatcher([&] {
    HttpClientSession session(bench.test->harness.dispatcher, "127.0.0.1", bench.server->getPort());
    size_t bytes = 0;
    for (auto _ : state) {
      HttpRequest request;
      request.setUrl(url);
      request.setBody(body);
      HttpResponse response;
      session.request(request, response);
      // Counts body bytes only, as plainTcp does; the HTTP headers cost time but are not in the
      // rate.
      bytes += response.getBody().size();
      // Emptying the log is upkeep of the bench and stays out of the measured time.
      state.PauseTiming();
      bench.test->logger.messages.clear();
      state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
  });
}

// The answer's byte count through a plain loopback connection: the floor of the transport.
void plainTcp(benchmark::State& state, const std::string& url) {
  SyncBenchNode& bench = node();
  // A real answer gives the size, so both runs of a URL move the same number of bytes per
  // iteration.
  const size_t size = bench.inProcess(url, bodyFor(url)).size();
  System::Dispatcher& dispatcher = bench.test->harness.dispatcher;
  bench.onDispatcher([&] {
    System::TcpListener listener(dispatcher, System::Ipv4Address("127.0.0.1"), 0);
    const uint16_t port = listener.getAddress().second;
    System::SpawnGroup sender(dispatcher);
    sender.spawn([&] {
      System::TcpConnection connection = listener.accept();
      std::vector<uint8_t> chunk(64 * 1024, 0x5A);
      uint8_t request = 0;
      // One byte from the client asks for one whole answer. When the client closes, the read no
      // longer yields a byte and the context ends.
      while (connection.read(&request, 1) == 1) {
        for (size_t sent = 0; sent < size;) {
          // Advances by what write reports. If each write takes all it is given, 150000 bytes go
          // out as 65536, 65536 and 18928.
          sent += connection.write(chunk.data(), std::min(chunk.size(), size - sent));
        }
      }
    });
    size_t bytes = 0;
    {
      // The inner scope closes this connection before sender.wait() below; left open, the sender
      // would stay in its read and the wait would not return.
      System::TcpConnection connection =
          System::TcpConnector(dispatcher).connect(System::Ipv4Address("127.0.0.1"), port);
      std::vector<uint8_t> buffer(64 * 1024);
      for (auto _ : state) {
        uint8_t request = 1;
        connection.write(&request, 1);
        // A read may return any part of the answer, so the parts are added up. The next request
        // goes out after the last byte, so two answers never mix.
        for (size_t received = 0; received < size;) {
          size_t got = connection.read(buffer.data(), buffer.size());
          if (got == 0) {
            state.SkipWithError("closed");
            break;
          }
          received += got;
        }
        bytes += size;
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    sender.wait();
  });
}

void getblocksOverLoopback(benchmark::State& state) {
  overLoopback(state, "/getblocks.bin");
}
void getblocksBytesOverPlainTcp(benchmark::State& state) {
  plainTcp(state, "/getblocks.bin");
}
void queryblocksOverLoopback(benchmark::State& state) {
  overLoopback(state, "/queryblocks.bin");
}
void queryblocksBytesOverPlainTcp(benchmark::State& state) {
  plainTcp(state, "/queryblocks.bin");
}
void queryblocksliteOverLoopback(benchmark::State& state) {
  overLoopback(state, "/queryblockslite.bin");
}
void queryblocksliteBytesOverPlainTcp(benchmark::State& state) {
  plainTcp(state, "/queryblockslite.bin");
}

BENCHMARK(getblocksOverLoopback)->Unit(benchmark::kMillisecond);
BENCHMARK(getblocksBytesOverPlainTcp)->Unit(benchmark::kMillisecond);
BENCHMARK(queryblocksOverLoopback)->Unit(benchmark::kMillisecond);
BENCHMARK(queryblocksBytesOverPlainTcp)->Unit(benchmark::kMillisecond);
BENCHMARK(queryblocksliteOverLoopback)->Unit(benchmark::kMillisecond);
BENCHMARK(queryblocksliteBytesOverPlainTcp)->Unit(benchmark::kMillisecond);

std::vector<uint64_t> benchAmounts() {
  std::vector<uint64_t> amounts;
  for (uint64_t amount = 1; amount <= AmountCount; ++amount) {
    amounts.push_back(amount);
  }
  return amounts;
}

void getrandomOutsInProcess(benchmark::State& state) {
  SyncBenchNode& bench = node();
  const std::string body = storeToBinaryKeyValue(
      COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request{benchAmounts(), static_cast<uint16_t>(state.range(0))});
  // Tried once before the timing, since a refused request could be fast and pass for a good
  // figure.
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response check;
  if (!loadFromBinaryKeyValue(check, bench.inProcess("/getrandom_outs.bin", body)) || check.status != "OK") {
    state.SkipWithError("the request failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.inProcess("/getrandom_outs.bin", body));
  }
  // An item is one request for all ten amounts, the same unit as in getRandomOutputsCoreAlone, so
  // the two rates can be compared directly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void getRandomOutputsCoreAlone(benchmark::State& state) {
  SyncBenchNode& bench = node();
  const std::vector<uint64_t> amounts = benchAmounts();
  for (auto _ : state) {
    // The core takes one amount per call, so ten calls do the work of one request.
    for (uint64_t amount : amounts) {
      std::vector<uint32_t> indexes;
      std::vector<Crypto::PublicKey> keys;
      if (!bench.test->core->getRandomOutputs(amount, static_cast<uint16_t>(state.range(0)), indexes, keys)) {
        state.SkipWithError("the core refused");
        return;
      }
      benchmark::DoNotOptimize(keys);
    }
    state.PauseTiming();
    bench.test->logger.messages.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The argument is the number of outputs asked for per amount: 100 and 1000 outputs per iteration
// over the ten amounts.
BENCHMARK(getrandomOutsInProcess)->Arg(10)->Arg(100);
BENCHMARK(getRandomOutputsCoreAlone)->Arg(10)->Arg(100);

// Hostile requests: the whole range of timestamps, and a timestamp far beyond the top block.
void hostileSecondsCount(benchmark::State& state) {
  // With a start of 0 the range ends at the largest uint64_t and covers every timestamp without
  // wrapping.
  const std::string body = storeToBinaryKeyValue(
      COMMAND_RPC_GET_BLOCKS_HASHES_BY_TIMESTAMPS::request{0, std::numeric_limits<uint64_t>::max()});
  for (auto _ : state) {
    benchmark::DoNotOptimize(node().inProcess("/get_blocks_hashes_by_timestamps.bin", body));
  }
}

// The body differs from that of the ordinary query in its timestamp alone. The answer is not
// examined; the time to produce it is the result.
void hostileQueryTimestamp(benchmark::State& state) {
  const std::string body = storeToBinaryKeyValue(COMMAND_RPC_QUERYBLOCKS::request{
      {node().test->parameters.genesisBlockHash()}, std::numeric_limits<uint64_t>::max()});
  for (auto _ : state) {
    benchmark::DoNotOptimize(node().inProcess("/queryblocks.bin", body));
  }
}

// The yardstick for the two above: a request with an empty body, taken through the same inProcess
// path.
void getheightInProcess(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(node().inProcess("/getheight", ""));
  }
}

BENCHMARK(hostileSecondsCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(hostileQueryTimestamp)->Unit(benchmark::kMicrosecond);
BENCHMARK(getheightInProcess)->Unit(benchmark::kMicrosecond);

} // namespace
