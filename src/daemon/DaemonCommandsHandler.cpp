/*
 * Lets the operator inspect peers, connections, blocks, transactions and the pool, change the log
 * level and stop the node. The constructor binds one handler to each command word. A handler that
 * needs the node checks its arguments on the calling thread, passes a lambda to onNode, which runs
 * it on the dispatcher, and then prints or logs the returned text back on its own thread. The
 * shared flag `released` links the two sides: stopHandling sets it before stopping the console, so
 * a command waiting in onNode gives up with an exception instead of delaying the shutdown.
 */
#include "daemon/DaemonCommandsHandler.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "chain/HashText.h"
#include "chain/TransactionUtils.h"
#include "common/StringTools.h"
#include "core/ICore.h"
#include "core/ICoreInformation.h"
#include "daemon/DaemonVersion.h"
#include "p2p/IP2pEndpoint.h"
#include "p2p/IPeerListView.h"
#include "rpc/IRpcQueries.h"
#include "rpc/RpcCarriers.h"
#include "system/Dispatcher.h"

namespace Quorvane {

namespace {

using namespace std::placeholders;

// Blocks listed by print_bc in one dispatcher turn.
const uint64_t PRINT_BLOCKCHAIN_SLICE = 100;

// A whole unsigned 32-bit number at the start of the text, as a stream reads it.
bool leadingNumber(const std::string& text, uint32_t& value) {
  // Text after the digits is ignored, so "12abc" gives 12. The minus sign is refused by hand
  // because extraction into an unsigned type accepts "-5" and wraps it to a huge value. A number
  // too large for 64 bits makes the extraction fail; one between 32 and 64 bits is caught by the
  // comparison. `value` is written only on success.
  std::istringstream stream(text);
  uint64_t number = 0;
  if (text.empty() || text[0] == '-' || !(stream >> number) || number > UINT32_MAX) {
    return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

// Only digits, with an optional sign, make a height; anything else is taken as a hash.
bool wholeHeight(const std::string& text, uint32_t& value) {
  // A leading plus is skipped, so "+12" gives 12, while a leading minus ends in false. An empty
  // text or a lone sign has no digits left and is refused as well.
  size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos || text[0] == '-') {
    return false;
  }
  uint64_t number = 0;
  for (size_t i = start; i < text.size(); ++i) {
    // The limit is tested after each digit, so `number` is at most UINT32_MAX before the
    // multiplication and the 64-bit sum cannot overflow, however long the text is. A hash that
    // happens to consist of 64 decimal digits leaves here with false and is then looked up as a
    // hash.
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > UINT32_MAX) {
      return false;
    }
  }
  value = static_cast<uint32_t>(number);
  return true;
}

// Copies the list into a vector to reach the overload that formats one; the peer list view fills
// std::list objects.
std::string peerListText(const std::list<PeerEntry>& list) {
  return peerListText(std::vector<PeerEntry>(list.begin(), list.end()));
}

// Shared by both pool commands. The fee is written as the plain integer, unlike the reward in
// print_bc, which goes through formatAmount.
std::string transactionShortInfo(const CachedTransaction& transaction) {
  std::ostringstream text;
  text << "id: " << hashText(transaction.getTransactionHash()) << "\n"
       << "fee: " << transaction.getTransactionFee() << "\n"
       << "blobSize: " << transaction.getTransactionBinaryArray().size() << "\n";
  return text.str();
}

} // namespace

DaemonCommandsHandler::DaemonCommandsHandler(const DaemonNodeView& node, Logging::LoggerManager& logManager,
                                             IRpcQueries* rpcQueries, System::Dispatcher& dispatcher)
    : core(node.core), coreInformation(node.coreInformation), connections(node.connections), peerLists(node.peerLists),
      stopNode(node.stop), logger(logManager, "daemon"), logManager(logManager), rpcQueries(rpcQueries),
      dispatcher(dispatcher), released(std::make_shared<std::atomic<bool>>(false)) {
  // The bound handlers hold a plain `this`, so they must not run once this object is destroyed;
  // the destructor stops the console for that reason.
  auto bind = [this](bool (DaemonCommandsHandler::*command)(const Words&)) { return std::bind(command, this, _1); };
  console.setHandler("exit", bind(&DaemonCommandsHandler::exitCommand), "Shutdown the daemon");
  console.setHandler("help", bind(&DaemonCommandsHandler::helpCommand), "Show this help");
  console.setHandler("print_pl", bind(&DaemonCommandsHandler::printPeerListCommand), "Print peer list");
  console.setHandler("print_pl_white", bind(&DaemonCommandsHandler::printWhitePeerListCommand),
                     "Print white peer list");
  console.setHandler("print_pl_gray", bind(&DaemonCommandsHandler::printGrayPeerListCommand), "Print gray peer list");
  console.setHandler("print_cn", bind(&DaemonCommandsHandler::printConnectionsCommand), "Print connections");
  console.setHandler("print_bc", bind(&DaemonCommandsHandler::printBlockchainCommand),
                     "Print blockchain info in a given blocks range, print_bc <begin_height> [<end_height>]");
  console.setHandler("print_block", bind(&DaemonCommandsHandler::printBlockCommand),
                     "Print block, print_block <block_hash> | <block_height>");
  console.setHandler("print_tx", bind(&DaemonCommandsHandler::printTransactionCommand),
                     "Print transaction, print_tx <transaction_hash>");
  console.setHandler("print_pool", bind(&DaemonCommandsHandler::printPoolCommand),
                     "Print transaction pool (long format)");
  console.setHandler("print_pool_sh", bind(&DaemonCommandsHandler::printPoolShortCommand),
                     "Print transaction pool (short format)");
  console.setHandler("set_log", bind(&DaemonCommandsHandler::setLogCommand),
                     "set_log <level> - Change current log level, <level> is a number 0-4");
  console.setHandler("alt_chain_info", bind(&DaemonCommandsHandler::altChainInfoCommand),
                     "alt_chain_info - Print information about alternative chains");
}

// Stopping here, before the members are destroyed, ends the command thread while the references
// and the logger its handlers use still exist.
DaemonCommandsHandler::~DaemonCommandsHandler() {
  stopHandling();
}

bool DaemonCommandsHandler::startHandling() {
  console.start(true, "", Logging::TextColor::DEFAULT);
  return true;
}

void DaemonCommandsHandler::stopHandling() {
  // The flag must be set before the console is stopped. Stopping waits for the running command,
  // and that command may be waiting in onNode for a dispatcher that no longer serves it, for
  // example because the dispatcher's own thread is the one stopping; the flag is what ends that
  // wait.
  released->store(true);
  console.stop();
}

// Not for the dispatcher's own thread when the line names a command that reads the node: onNode
// would block the very thread that has to run the work.
void DaemonCommandsHandler::runLine(const std::string& line) {
  console.handleCommand(line);
}

// Hands `work` to the dispatcher and blocks the caller until a promise is filled with its text or
// its exception. The work may outlive the call when a stop releases the waiting command, so
// lambdas passed in must capture the caller's locals by value.
std::string DaemonCommandsHandler::onNode(std::function<std::string()> work) {
  if (released->load()) {
    throw std::runtime_error("the node is stopping");
  }

  // The promise is shared because both sides need it: the waiting caller may leave first, and the
  // spawned work must still have a valid promise to fill. A promise cannot be copied either, while
  // a shared pointer to it lets the lambda be copied.
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = result->get_future();
  // A local copy of the pointer lets the lambda read the flag without going through `this`, which
  // may be gone by then.
  std::shared_ptr<std::atomic<bool>> stopFlag = released;
  dispatcher.remoteSpawn([result, stopFlag, work] {
    // Checked again on the dispatcher, since the stop may come between the hand-over and this
    // turn. `work` must not be called after that, as it usually reaches the node through `this`.
    if (stopFlag->load()) {
      result->set_exception(std::make_exception_ptr(std::runtime_error("the node is stopping")));
      return;
    }
    try {
      result->set_value(work());
    } catch (...) {
      // An exception from the work is carried to the waiting thread rather than escaping into the
      // dispatcher; answer.get() rethrows it there.
      result->set_exception(std::current_exception());
    }
  });

  // The dispatcher stops serving once the node stops; the wait must not outlive that.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // Waiting in steps of 100 ms bounds the delay after a stop: a command notices the flag at the
    // latest about one step later, even if its work is never run.
    if (released->load()) {
      throw std::runtime_error("the node is stopping");
    }
  }
  return answer.get();
}

std::string DaemonCommandsHandler::commandsText() const {
  std::string usage = console.getUsage();
  // Indents the usage by two spaces after each line break as well as at the start: "a\nb" becomes
  // "  a\n  b".
  std::string indented = "  ";
  for (size_t i = 0; i < usage.size(); ++i) {
    indented += usage[i];
    if (usage[i] == '\n' && i + 1 <= usage.size()) {
      indented += "  ";
    }
  }
  return daemonVersionLine() + "\nCommands: \n" + indented + "\n";
}

bool DaemonCommandsHandler::exitCommand(const Words&) {
  // This runs on the command thread, which cannot join itself, so it only requests the stop. The
  // console is told first, so that it reads no further commands while the node shuts down.
  console.requestStop();
  stopNode();
  return true;
}

bool DaemonCommandsHandler::helpCommand(const Words&) {
  std::cout << commandsText() << std::endl;
  return true;
}

void DaemonCommandsHandler::logPeerLists(bool white, bool gray) {
  // Both lists are copied and formatted in one dispatcher turn; only finished text crosses to the
  // calling thread, where the logging is done.
  std::string text = onNode([this, white, gray] {
    std::list<PeerEntry> whiteList;
    std::list<PeerEntry> grayList;
    peerLists.copyPeerLists(whiteList, grayList);
    std::string listing;
    if (white) {
      listing += "\nPeerlist white:\n" + peerListText(whiteList);
    }
    if (gray) {
      listing += "\nPeerlist gray:\n" + peerListText(grayList);
    }
    return listing;
  });

  Logging::LogChannel nodeLog(logManager, "node_server");
  // The whole listing goes into this one message object, with breaks written between lines and
  // none after the last. The text "\nPeerlist white:\nA\n" splits into "", "Peerlist white:" and
  // "A", so two breaks are written and the heading starts on a line of its own.
  auto message = nodeLog(Logging::INFO);
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!first) {
      message << std::endl;
    }
    message << line;
    first = false;
  }
}

bool DaemonCommandsHandler::printPeerListCommand(const Words&) {
  logPeerLists(true, true);
  return true;
}

bool DaemonCommandsHandler::printWhitePeerListCommand(const Words&) {
  logPeerLists(true, false);
  return true;
}

bool DaemonCommandsHandler::printGrayPeerListCommand(const Words&) {
  logPeerLists(false, true);
  return true;
}

bool DaemonCommandsHandler::printConnectionsCommand(const Words&) {
  std::string table = onNode([this] {
    std::ostringstream text;
    text << std::left << std::setw(25) << "Remote Host" << std::setw(20) << "Peer ID" << std::setw(25) << "State"
         << std::setw(20) << "Lifetime(seconds)"
         << "\n";
    // Read once before the loop, so the lifetimes in one table are measured against the same
    // moment.
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    connections.forEachConnection([&](QuorvaneConnectionContext& context, uint64_t peerId) {
      // The peer ID is formatted in a stream of its own because std::hex stays in force; on `text`
      // it would affect later numbers too.
      std::ostringstream peer;
      peer << std::hex << peerId;
      // Built as one string because setw pads only the next insertion; streaming the parts
      // separately would pad the direction tag alone.
      std::string host = std::string(context.isIncoming ? "[INCOMING]" : "[OUTGOING]") +
                         Common::ipAddressToText(context.remoteIp) + ":" + std::to_string(context.remotePort);
      text << std::left << std::setw(25) << host << std::setw(20) << peer.str() << std::setw(25)
           << getProtocolStateString(context.state) << std::setw(20) << std::to_string(now - context.started) << "\n";
    });
    return text.str();
  });

  Logging::LogChannel protocolLog(logManager, "protocol");
  protocolLog(Logging::INFO) << "Connections: " << std::endl << table;
  return true;
}

bool DaemonCommandsHandler::printBlockchainCommand(const Words& arguments) {
  if (arguments.empty()) {
    std::cout << "need block index parameter" << std::endl;
    return false;
  }

  uint32_t start = 0;
  if (!leadingNumber(arguments[0], start)) {
    std::cout << "wrong starter block index parameter" << std::endl;
    return false;
  }

  uint32_t end = 0;
  if (arguments.size() > 1 && !leadingNumber(arguments[1], end)) {
    std::cout << "wrong end block index parameter" << std::endl;
    return false;
  }

  // Zero stands both for a missing end and for a typed 0, so "print_bc 5" and "print_bc 5 0" both
  // list block 5 alone, and "print_bc 0" lists block 0.
  if (end == 0) {
    end = start;
  }

  // The range is checked on the dispatcher because the top index belongs to the core. An empty
  // text means the range is accepted. The explicit std::string conversions give the lambda's
  // returns one common type.
  std::string refusal = onNode([this, start, end] {
    uint32_t top = core.getTopBlockIndex();
    if (end > top) {
      return "end block index parameter shouldn't be greater than " + std::to_string(top) + "\n";
    }
    if (end < start) {
      return std::string("end block index should be greater than or equal to starter block index\n");
    }
    return std::string();
  });
  if (!refusal.empty()) {
    std::cout << refusal << std::flush;
    return true;
  }

  // Each slice is a dispatcher turn of its own, so a wide range leaves the node serving between them.
  for (uint64_t from = start; from <= end; from += PRINT_BLOCKCHAIN_SLICE) {
    // With start 250 and end 420 the slices are 250 to 349 and 350 to 420; the next start, 450,
    // ends the loop. `from` is 64 bits wide so that adding the slice size near UINT32_MAX cannot
    // wrap and restart the listing.
    uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(end, from + PRINT_BLOCKCHAIN_SLICE - 1));
    // Shared: the work may still run after a stop released this command.
    auto answered = std::make_shared<bool>(true);
    std::string text = onNode([this, from, to, answered] {
      BlockHeadersRangeResponse response;
      JsonRpc::JsonRpcError error(0, "");
      // A null query interface, a failed query and a status other than "OK" are treated alike: the
      // refusal text is returned for printing and `answered` ends the loop afterwards.
      if (rpcQueries == nullptr ||
          !rpcQueries->getBlockHeadersInRange({static_cast<uint32_t>(from), to}, response, error) ||
          response.status != "OK") {
        *answered = false;
        return std::string("Response status not CORE_RPC_STATUS_OK\n");
      }

      std::ostringstream out;
      const CoinParameters& currency = core.getCoinParameters();
      for (const BlockHeaderResponse& header : response.headers) {
        // The versions are converted to unsigned because a byte-wide integer would be streamed as
        // a character.
        out << "height: " << header.height << ", timestamp: " << header.timestamp
            << ", difficulty: " << header.difficulty << ", size: " << header.block_size
            << ", transactions: " << header.num_txes << "\n"
            << "major version: " << unsigned(header.major_version)
            << ", minor version: " << unsigned(header.minor_version) << "\n"
            << "block id: " << header.hash << ", previous block id: " << header.prev_hash << "\n"
            << "difficulty: " << header.difficulty << ", nonce: " << header.nonce
            << ", reward: " << currency.formatAmount(header.reward) << "\n";
      }
      return out.str();
    });
    std::cout << text << std::flush;
    // The chain may have shortened between slices.
    if (!*answered) {
      break;
    }
  }
  return true;
}

bool DaemonCommandsHandler::printBlockCommand(const Words& arguments) {
  if (arguments.empty()) {
    std::cout << "expected: print_block (<block_hash> | <block_height>)" << std::endl;
    return true;
  }

  uint32_t height = 0;
  // Digits that fit 32 bits select a height; a larger number, such as 4294967296, goes to the hash
  // lookup like other text.
  if (wholeHeight(arguments[0], height)) {
    printBlockByHeight(height);
  } else {
    printBlockByHash(arguments[0]);
  }
  return true;
}

bool DaemonCommandsHandler::printBlockByHeight(uint32_t height) {
  std::cout << onNode([this, height] {
    // The bound is tested in the same piece of work that reads the block, with no second hand-over
    // in which the chain could shorten. The top block itself is a valid request.
    uint32_t top = core.getTopBlockIndex();
    if (height > top) {
      return "block wasn't found. Current block chain height: " + std::to_string(top) +
             ", requested: " + std::to_string(height) + "\n";
    }
    return "block_id: " + hashText(core.getBlockHashByIndex(height)) + "\n" +
           storeToJson(core.getBlockByIndex(height)) + "\n";
  }) << std::flush;
  return true;
}

bool DaemonCommandsHandler::printBlockByHash(const std::string& text) {
  Crypto::Hash hash;
  // Text that is no hash is refused before anything is handed to the dispatcher.
  if (!hexToHash(text, hash)) {
    return false;
  }

  // `text` is captured beside the hash so the answer can repeat what the operator typed.
  std::cout << onNode([this, hash, text] {
    if (!core.hasBlock(hash)) {
      return "block wasn't found: " + text + "\n";
    }
    return storeToJson(core.getBlockByHash(hash)) + "\n";
  }) << std::flush;
  return true;
}

bool DaemonCommandsHandler::printTransactionCommand(const Words& arguments) {
  if (arguments.empty()) {
    std::cout << "expected: print_tx <transaction hash>" << std::endl;
    return true;
  }

  Crypto::Hash hash;
  if (!hexToHash(arguments[0], hash)) {
    return true;
  }

  // Copied so that the work owns its text: it may run after a stop has ended this command and
  // `arguments` is gone.
  std::string argument = arguments[0];
  std::cout << onNode([this, hash, argument] {
    std::vector<BinaryArray> found;
    std::vector<Crypto::Hash> missed;
    core.getTransactions({hash}, found, missed);
    // One hash was asked for, so a single entry in `found` means success; otherwise the answer is
    // the "wasn't found" line.
    if (found.size() == 1) {
      return storeToJson(CachedTransaction(BinaryArray(found[0])).getTransaction()) + "\n";
    }
    return "transaction wasn't found: <" + argument + ">\n";
  }) << std::flush;
  return true;
}

bool DaemonCommandsHandler::printPoolCommand(const Words&) {
  std::cout << onNode([this] {
    std::string text = "Pool state: \n";
    for (const Transaction& transaction : coreInformation.getPoolTransactions()) {
      // The braces are needed: with parentheses this line would declare a function named `cached`.
      // A copy is wrapped because the original is still used for the JSON below.
      CachedTransaction cached{Transaction(transaction)};
      text += transactionShortInfo(cached) + "JSON: \n" + storeToJson(transaction) + "\n\n";
    }
    return text + "\n";
  }) << std::flush;
  return true;
}

bool DaemonCommandsHandler::printPoolShortCommand(const Words&) {
  std::cout << onNode([this] {
    std::string text = "Pool short state: \n";
    for (const Transaction& transaction : coreInformation.getPoolTransactions()) {
      // The short form is the same header lines without the JSON, so a temporary is enough here.
      text += transactionShortInfo(CachedTransaction{Transaction(transaction)}) + "\n";
    }
    return text + "\n";
  }) << std::flush;
  return true;
}

bool DaemonCommandsHandler::setLogCommand(const Words& arguments) {
  if (arguments.size() != 1) {
    std::cout << "use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }

  uint32_t level = 0;
  // Values above UINT16_MAX count as a format error and the remaining ones above 4 as a range
  // error: 70000 gives "wrong number format", 7 gives "wrong number range".
  if (!leadingNumber(arguments[0], level) || level > UINT16_MAX) {
    std::cout << "wrong number format, use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }

  if (level > 4) {
    std::cout << "wrong number range, use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }

  // The operator's 0 to 4 map to the enumeration values 1 to 5, so "set_log 2" sets the value 3.
  // The cast relies on the range check above.
  logManager.setLevelLimit(static_cast<Logging::LogLevel>(level + 1));
  return true;
}

bool DaemonCommandsHandler::altChainInfoCommand(const Words& arguments) {
  if (!arguments.empty()) {
    std::cout << "Command 'alt_chain_info' doesn't take any arguments!" << std::endl;
    return false;
  }

  // The query and the formatting of its entries share one dispatcher turn, so the count in the
  // first line matches the rows below it.
  std::cout << onNode([this] {
    COMMAND_RPC_GETALTERNATECHAINS::request request;
    COMMAND_RPC_GETALTERNATECHAINS::response response;
    if (rpcQueries == nullptr || !rpcQueries->on_getalternatechains(request, response)) {
      return response.status + "\n";
    }
    if (response.chains.empty()) {
      return std::string("No alternate chains found.\n");
    }
    std::ostringstream text;
    text << response.chains.size() << " alternate chains found:\n";
    for (const AlternateChainEntry& chain : response.chains) {
      // The handler fills the height with the chain's first block index.
      text << chain.length << " blocks long, branching at height " << chain.height << ", difficulty "
           << chain.difficulty << ": " << chain.block_hash << "\n";
    }
    return text.str();
  }) << std::flush;
  return true;
}

}
