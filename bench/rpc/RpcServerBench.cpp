// The node RPC in process: requests through RpcServer::processRequest beside parsing and
// writing the same texts with JsonValue alone (the difference is the cost of routing and of
// the core), and "getblocktemplate" beside ICore::getBlockTemplate alone.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/JsonValue.h"
#include "core/QueryTestCore.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "p2p/IP2pEndpoint.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "rpc/RpcServer.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace {

// A testnet core (every method is served) with ten blocks and a pool of paying transactions,
// and the RPC server over it; nothing listens.
struct RpcBenchNode {
  // The pool size is the only thing that varies between benchmarks: 0 where the pool does not
  // matter, up to 1,000 for block templates.
  explicit RpcBenchNode(size_t poolSize)
      : test(std::make_unique<QueryTestCore>([](CoinParametersBuilder& builder) { builder.testnet(true); })) {
    // The starting time lies ten days, or 864,000 seconds, in the past, far more than ten blocks
    // at 240 seconds need.
    test->pushMany(10, static_cast<uint64_t>(std::time(nullptr)) - 10 * 24 * 3600, 240);
    test->start();
    for (uint32_t i = 0; i < poolSize; ++i) {
      // The second argument is spread over 1 to 997 without random numbers, so every run gets the
      // same pool: i = 0 gives 1, i = 1 gives 941 and i = 2 gives 884. As 997 is prime, values
      // repeat only after 997 transactions.
      test->poolPush(spendingTransaction({i + 1}, 1 + (i * 7919) % 997, 400));
    }

    // Each object takes a reference to the ones before it, so they are built in this order. The
    // members are declared in the same order and are therefore destroyed in reverse, the server
    // first.
    protocol = std::make_unique<QuorvaneProtocolHandler>(test->parameters, test->harness.dispatcher, *test->core,
                                                         nullptr, test->logger);
    p2p = std::make_unique<NodeServer>(test->harness.dispatcher, *protocol, test->logger);
    server =
        std::make_unique<RpcServer>(test->harness.dispatcher, test->logger, *test->core, *test->core, *p2p, *protocol);
  }

  // Hands the request straight to the server, with no socket or HTTP text in between. The
  // collected log messages are dropped after each call, or they would pile up over the iterations;
  // that clearing is timed along with the request.
  std::string call(const std::string& body) {
    HttpRequest request;
    request.setUrl("/json_rpc");
    request.setBody(body);
    HttpResponse response;
    server->processRequest(request, response);
    test->logger.messages.clear();
    return response.getBody();
  }

  std::unique_ptr<QueryTestCore> test;
  std::unique_ptr<QuorvaneProtocolHandler> protocol;
  std::unique_ptr<NodeServer> p2p;
  std::unique_ptr<RpcServer> server;
};

const std::string BlockCountRequest = R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})";
const std::string LastHeaderRequest = R"({"jsonrpc":"2.0","id":1,"method":"getlastblockheader","params":{}})";

// Makes one trial call before the loop, because an error reply is also valid text and would
// otherwise be timed as if the method had worked.
void throughServer(benchmark::State& state, const std::string& body) {
  RpcBenchNode node(0);
  std::string reply = node.call(body);
  if (reply.find("\"result\"") == std::string::npos) {
    state.SkipWithError("the method failed");
    return;
  }

  for (auto _ : state) {
    benchmark::DoNotOptimize(node.call(body));
  }
}

// The same request and reply texts through JsonValue alone.
void jsonValueAlone(benchmark::State& state, const std::string& body) {
  // The node is needed only to obtain a real reply once; the loop never calls it. The reply is
  // parsed so that toString has a value to write, and that parse is timed too.
  RpcBenchNode node(0);
  const std::string reply = node.call(body);
  for (auto _ : state) {
    Common::JsonValue request = Common::JsonValue::fromString(body);
    benchmark::DoNotOptimize(request);
    Common::JsonValue answer = Common::JsonValue::fromString(reply);
    benchmark::DoNotOptimize(answer.toString());
  }
}

void getblockcountThroughServer(benchmark::State& state) {
  throughServer(state, BlockCountRequest);
}
void getblockcountJsonValueAlone(benchmark::State& state) {
  jsonValueAlone(state, BlockCountRequest);
}
void getlastblockheaderThroughServer(benchmark::State& state) {
  throughServer(state, LastHeaderRequest);
}
void getlastblockheaderJsonValueAlone(benchmark::State& state) {
  jsonValueAlone(state, LastHeaderRequest);
}

BENCHMARK(getblockcountThroughServer);
BENCHMARK(getblockcountJsonValueAlone);
BENCHMARK(getlastblockheaderThroughServer);
BENCHMARK(getlastblockheaderJsonValueAlone);

// The argument is the number of pool transactions. The request text is built once, with a miner
// address in this network's format, so its formatting is not measured.
void getblocktemplateThroughServer(benchmark::State& state) {
  RpcBenchNode node(static_cast<size_t>(state.range(0)));
  const MinerKeys miner;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getblocktemplate","params":{"reserve_size":8,)"
                           R"("wallet_address":")" +
                           node.test->parameters.formatAccountAddress(miner.keys.address) + "\"}}";
  if (node.call(body).find("\"result\"") == std::string::npos) {
    state.SkipWithError("no template");
    return;
  }

  for (auto _ : state) {
    benchmark::DoNotOptimize(node.call(body));
  }
}

// Makes the core call with the same pool size as the server variant, so the gap between the two is
// what the RPC layer adds.
void getblocktemplateCoreAlone(benchmark::State& state) {
  RpcBenchNode node(static_cast<size_t>(state.range(0)));
  const MinerKeys miner;
  for (auto _ : state) {
    BlockTemplate block;
    uint64_t difficulty = 0;
    uint32_t height = 0;
    // Eight zero bytes of extra nonce match the reserve_size of 8 in the server's request, to keep
    // the templates alike.
    if (!node.test->core->getBlockTemplate(block, miner.keys.address, BinaryArray(8, 0), difficulty, height)) {
      state.SkipWithError("no template");
      break;
    }
    benchmark::DoNotOptimize(block);
    // The log is cleared so that it does not grow from round to round, with the clock stopped
    // because this is not the core's work.
    state.PauseTiming();
    node.test->logger.messages.clear();
    state.ResumeTiming();
  }
}

// An empty pool gives the base cost of a template; 1,000 transactions add the cost of choosing
// among them.
BENCHMARK(getblocktemplateThroughServer)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(getblocktemplateCoreAlone)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}
