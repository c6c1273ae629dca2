/*
 * Serves scripted HTTP answers from a background thread, so that a client under test talks to a
 * real socket. The constructor scripts a default status, starts the thread and returns once the
 * port is known; the destructor wakes the server through its own dispatcher and joins the thread.
 * Tests may change the script while it runs, as the answer map is shared under one mutex. A
 * request gets the answer in force when it is looked up, even if its delay ends after a change.
 */
#pragma once

// A node daemon reduced to a script, for the tests of its HTTP clients.

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/JsonValue.h"
#include "http/HttpServer.h"
#include "http/JsonRpc.h"
#include "logging/ConsoleLogger.h"
#include "rpc/RpcCarriers.h"
#include "rpc/RpcCommands.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SleepTimer.h"

namespace Quorvane {
namespace Testing {

// Repeats one hex digit 64 times, taken from the low four bits: 1 gives all '1', 26 gives all 'a',
// and 17 gives the same text as 1.
inline std::string hashText(uint8_t byte) {
  return std::string(64, "0123456789abcdef"[byte & 15]);
}

// One scripted answer: status and body, or a delay before it.
struct Answer {
  HttpStatus status = HttpStatus::Ok;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// Answers on 127.0.0.1 at a port the system chose, on a thread and dispatcher of its own;
// the status requests of a node proxy are answered from setStatus, anything unscripted with
// 404.
class StubNode {
public:
  StubNode() {
    setStatus(1, 10, 0);
    std::promise<uint16_t> started;
    auto port = started.get_future();
    thread = std::thread([this, &started] { run(started); });
    // Blocks until run has published its dispatcher and stop event, which the destructor depends
    // on.
    listenPort = port.get();
  }

  ~StubNode() {
    // The event belongs to the server thread's dispatcher, so it is set from a context spawned
    // there and not from this thread.
    dispatcher->remoteSpawn([this] { stopEvent->set(); });
    thread.join();
  }

  uint16_t port() const { return listenPort; }

  // The top block (hash byte, height) and the peer count the status requests report.
  void setStatus(uint8_t topByte, uint32_t height, uint64_t peers) {
    COMMAND_RPC_GETLASTBLOCKHEADER::response header;
    header.status = "OK";
    header.block_header.hash = hashText(topByte);
    header.block_header.prev_hash = hashText(0);
    header.block_header.height = height;
    JsonRpc::JsonRpcResponse rpc;
    rpc.setResult(header);
    COMMAND_RPC_GETINFO::response info;
    info.status = "OK";
    info.last_known_block_index = height;
    info.outgoing_connections_count = peers;
    COMMAND_RPC_GET_POOL_CHANGES_LITE::response pool;
    pool.status = "OK";
    pool.isTailBlockActual = true;
    // The bodies are built before the lock is taken and replaced together; earlier scripts for
    // these three keys are lost.
    std::lock_guard<std::mutex> lock(mutex);
    answers["getlastblockheader"] = {HttpStatus::Ok, rpc.toString()};
    answers["/getinfo"] = {HttpStatus::Ok, storeToJson(info)};
    answers["/get_pool_changes_lite.bin"] = {HttpStatus::Ok, storeToBinaryKeyValue(pool)};
  }

  void set(const std::string& key, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[key] = std::move(answer);
  }

  size_t count(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    // Unscripted requests count too; a key that was not requested gives 0.
    return seen[key];
  }

private:
  class Server : public HttpServer {
  public:
    Server(System::Dispatcher& dispatcher, Logging::ILogger& logger, StubNode& node)
        : HttpServer(dispatcher, logger), node(node) {}
    ~Server() { stop(); }

    void processRequest(const HttpRequest& request, HttpResponse& response) override {
      std::string key = request.getUrl();
      if (key == "/json_rpc") {
        // JSON-RPC calls share one URL, so they are scripted and counted by method name.
        key = Common::JsonValue::fromString(request.getBody())("method").getString();
      }
      Answer answer;
      {
        std::lock_guard<std::mutex> lock(node.mutex);
        ++node.seen[key];
        auto found = node.answers.find(key);
        if (found == node.answers.end()) {
          answer.status = HttpStatus::NotFound;
        } else {
          // Copied so that the lock ends before the delay. Held across the sleep, it would block
          // both the test's setters and other requests on this thread.
          answer = found->second;
        }
      }
      if (answer.delay.count() > 0) {
        System::SleepTimer(dispatcher).sleep(answer.delay);
      }
      response.setStatus(answer.status);
      response.setBody(answer.body);
    }

  private:
    StubNode& node;
  };

  void run(std::promise<uint16_t>& started) {
    System::Dispatcher own;
    System::Event stop(own);
    Logging::ConsoleLogger logger(Logging::FATAL);
    Server server(own, logger, *this);
    server.start("127.0.0.1", 0);
    // Both pointers refer to locals and are set before the port is published, so whoever has the
    // port can use them.
    dispatcher = &own;
    stopEvent = &stop;
    started.set_value(server.getPort());
    stop.wait();
  }

  std::thread thread;
  uint16_t listenPort = 0;
  System::Dispatcher* dispatcher = nullptr;
  System::Event* stopEvent = nullptr;
  std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::map<std::string, size_t> seen;
};

} // namespace Testing
} // namespace Quorvane
