#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "daemon/ConsoleHandler.h"
#include "logging/LogChannel.h"
#include "logging/LoggerManager.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

class ICore;
class ICoreInformation;
class IP2pEndpoint;
class IPeerListView;
class IRpcQueries;

// The parts of the node the console reads, and how it asks the node to stop.
struct DaemonNodeView {
  ICore& core;
  ICoreInformation& coreInformation;
  IP2pEndpoint& connections;
  const IPeerListView& peerLists;
  // Any thread.
  std::function<void()> stop;
};

// The operator's console commands. They run on the console's command thread, while the core,
// the node server and the RPC server belong to the node's dispatcher: every command that
// reads them hands its work to the dispatcher and waits for the result. Once the node stops
// (stopHandling) waiting commands are released and nothing more is handed over.
class DaemonCommandsHandler {
public:
  DaemonCommandsHandler(const DaemonNodeView& node, Logging::LoggerManager& logManager, IRpcQueries* rpcQueries,
                        System::Dispatcher& dispatcher);
  ~DaemonCommandsHandler();

  bool startHandling();
  void stopHandling();
  std::string commandsText() const;

  // Runs one console line on the calling thread, as the command thread does.
  void runLine(const std::string& line);

private:
  using Words = std::vector<std::string>;

  bool exitCommand(const Words& arguments);
  bool helpCommand(const Words& arguments);
  bool printPeerListCommand(const Words& arguments);
  bool printWhitePeerListCommand(const Words& arguments);
  bool printGrayPeerListCommand(const Words& arguments);
  bool printConnectionsCommand(const Words& arguments);
  bool printBlockchainCommand(const Words& arguments);
  bool printBlockCommand(const Words& arguments);
  bool printTransactionCommand(const Words& arguments);
  bool printPoolCommand(const Words& arguments);
  bool printPoolShortCommand(const Words& arguments);
  bool setLogCommand(const Words& arguments);
  bool altChainInfoCommand(const Words& arguments);

  bool printBlockByHeight(uint32_t height);
  bool printBlockByHash(const std::string& text);
  void logPeerLists(bool white, bool gray);

  // Runs the work on the dispatcher and returns its text; throws when the node stops first.
  std::string onNode(std::function<std::string()> work);

  Common::ConsoleHandler console;
  ICore& core;
  ICoreInformation& coreInformation;
  IP2pEndpoint& connections;
  const IPeerListView& peerLists;
  std::function<void()> stopNode;
  Logging::LogChannel logger;
  Logging::LoggerManager& logManager;
  IRpcQueries* rpcQueries;
  System::Dispatcher& dispatcher;
  // Shared with the work handed to the dispatcher, which may run after this object is gone.
  std::shared_ptr<std::atomic<bool>> released;
};

}
