/*
 * Runs the chain protocol with the peers: it takes in announced blocks and transactions, serves
 * requests for them and downloads a longer chain. A download goes round in a loop: requestChain
 * asks for ids, onResponseChainEntry queues the unknown ones, request_missing_blocks asks for
 * their blocks, and onResponseGetObjects checks them, has them applied and calls
 * request_missing_blocks again until nothing is left. The connection's state steers which messages
 * count, and a handler drops a peer by setting state_shutdown and returning. Alongside, the
 * heights claimed by the peers are merged into an observed and a greatest height, each under its
 * own mutex, and observers hear of changes.
 */
#include "p2p/QuorvaneProtocolHandler.h"

#include <algorithm>
#include <cstdlib>

#include <boost/uuid/uuid_io.hpp>

#include "chain/BinaryConversions.h"
#include "chain/CachedBlock.h"
#include "chain/ChainSerialization.h"
#include "chain/ObjectHashes.h"
#include "common/StringTools.h"
#include "core/AddBlockErrorCategory.h"
#include "core/AddBlockErrorConditionCategory.h"
#include "core/ICore.h"
#include "p2p/IQuorvaneProtocolObserver.h"
#include "p2p/LevinChannel.h"
#include "system/Dispatcher.h"

namespace Quorvane {

using namespace Logging;

namespace {

std::string hexOf(const Crypto::Hash& hash) {
  return Common::toHex(hash.data, sizeof(hash.data));
}

// Names the commands that need a finished handshake. It has to list the same commands as the
// switch in handleNotification: one handled there but left out here would be served to a peer that
// has not shaken hands.
bool isChainNotification(uint32_t command) {
  switch (command) {
  case NOTIFY_NEW_BLOCK::ID:
  case NOTIFY_NEW_TRANSACTIONS::ID:
  case NOTIFY_REQUEST_GET_OBJECTS::ID:
  case NOTIFY_RESPONSE_GET_OBJECTS::ID:
  case NOTIFY_REQUEST_CHAIN::ID:
  case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
  case NOTIFY_REQUEST_TX_POOL::ID:
    return true;
  default:
    return false;
  }
}

} // namespace

// A null endpoint is replaced by the built-in stub here and in setP2pEndpoint, so the other
// methods use endpoint without a null check.
QuorvaneProtocolHandler::QuorvaneProtocolHandler(const CoinParameters& currency, System::Dispatcher& dispatcher,
                                                 ICore& core, IP2pEndpoint* endpoint, ILogger& logger)
    : logger(logger, "protocol"), dispatcher(dispatcher), core(core), currency(currency),
      endpoint(endpoint != nullptr ? endpoint : &stub), synchronized(false), stopped(false), observedHeightValue(0),
      greatestAnnouncedHeight(0), peerCountValue(0) {
}

void QuorvaneProtocolHandler::setP2pEndpoint(IP2pEndpoint* newEndpoint) {
  endpoint = newEndpoint != nullptr ? newEndpoint : &stub;
}

// Decodes the body into the command's record and passes it to the member function. A body that
// cannot be decoded raises an exception instead of setting state_shutdown, so whoever calls
// handleNotification has to be ready for it.
template <typename Command, typename Handler> int
QuorvaneProtocolHandler::decodeAndHandle(const BinaryArray& body, QuorvaneConnectionContext& context, Handler handler) {
  typename Command::request record;
  if (!decodeBody(body, record)) {
    throw std::runtime_error("Failed to load_from_binary in command " + std::to_string(Command::ID));
  }
  return (this->*handler)(record, context);
}

// Sends to the one peer of the context; the result tells whether the endpoint took the message,
// and some callers stop or log on false.
template <typename Command> bool QuorvaneProtocolHandler::postNotify(const typename Command::request& record,
                                                                     const QuorvaneConnectionContext& context) {
  return endpoint->notifyPeer(Command::ID, encodeBody(record), context);
}

// Sends to the connected peers except one, normally the peer the data came from, which has it
// already.
template <typename Command>
void QuorvaneProtocolHandler::relayNotify(const typename Command::request& record, const boost::uuids::uuid& except) {
  endpoint->relayToAll(Command::ID, encodeBody(record), &except);
}

// Calls the observers on a copy of the list, after the lock is released. An observer may thus add
// or remove observers from inside its call without blocking on observersLock or upsetting the
// loop. It also means that an observer removed during a round can still get that round's call.
template <typename Call> void QuorvaneProtocolHandler::notifyObservers(Call call) {
  std::vector<IQuorvaneProtocolObserver*> copy;
  {
    std::lock_guard<std::mutex> lock(observersLock);
    copy = observers;
  }
  for (IQuorvaneProtocolObserver* observer : copy) {
    call(*observer);
  }
}

int QuorvaneProtocolHandler::handleNotification(bool, uint32_t command, const BinaryArray& in, BinaryArray&,
                                                QuorvaneConnectionContext& context, bool& handled) {
  // Assumed handled until the switch finds no case; only then does the caller learn that the
  // command belongs to someone else.
  handled = true;
  if (isChainNotification(command) && context.state == QuorvaneConnectionContext::state_befor_handshake) {
    // An honest peer sends nothing of the chain before its handshake.
    logger(DEBUG) << context << "chain notification " << command << " before the handshake, dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }

  switch (command) {
  case NOTIFY_NEW_BLOCK::ID:
    return decodeAndHandle<NOTIFY_NEW_BLOCK>(in, context, &QuorvaneProtocolHandler::onNewBlock);
  case NOTIFY_NEW_TRANSACTIONS::ID:
    return decodeAndHandle<NOTIFY_NEW_TRANSACTIONS>(in, context, &QuorvaneProtocolHandler::onNewTransactions);
  case NOTIFY_REQUEST_GET_OBJECTS::ID:
    return decodeAndHandle<NOTIFY_REQUEST_GET_OBJECTS>(in, context, &QuorvaneProtocolHandler::onRequestGetObjects);
  case NOTIFY_RESPONSE_GET_OBJECTS::ID:
    return decodeAndHandle<NOTIFY_RESPONSE_GET_OBJECTS>(in, context, &QuorvaneProtocolHandler::onResponseGetObjects);
  case NOTIFY_REQUEST_CHAIN::ID:
    return decodeAndHandle<NOTIFY_REQUEST_CHAIN>(in, context, &QuorvaneProtocolHandler::onRequestChain);
  case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
    return decodeAndHandle<NOTIFY_RESPONSE_CHAIN_ENTRY>(in, context, &QuorvaneProtocolHandler::onResponseChainEntry);
  case NOTIFY_REQUEST_TX_POOL::ID:
    return decodeAndHandle<NOTIFY_REQUEST_TX_POOL>(in, context, &QuorvaneProtocolHandler::onRequestTxPool);
  default:
    handled = false;
    return 0;
  }
}

// Takes a block a peer announces. Heights are noted in any state after the handshake, but the
// block itself is looked at only in state_normal, since a connection still downloading gets its
// blocks by request.
int QuorvaneProtocolHandler::onNewBlock(NOTIFY_NEW_BLOCK::request& request, QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "NOTIFY_NEW_BLOCK (hop " << request.hop << ")";
  // Must run before the next line: it compares the new claim with the height still stored in the
  // context, and would see no change if that were overwritten first.
  updateObservedHeight(request.current_blockchain_height, context);
  context.remoteBlockchainHeight = request.current_blockchain_height;
  if (context.state != QuorvaneConnectionContext::state_normal) {
    return 1;
  }

  // The core gets a copy, because request.b is still needed for the relay below.
  std::error_code result = core.addBlock(RawBlock(request.b));
  if (result == error::AddBlockErrorCode::NOT_STORED) {
    // Our disk, not the peer: the node is stopping.
    logger(DEBUG) << context << "Block not stored: " << result.message();
    return 1;
  }
  // A side-chain block is news too; only a block we already had is not.
  if (result == error::AddBlockErrorCondition::BLOCK_ADDED && result != error::AddBlockErrorCode::ALREADY_EXISTS) {
    noteNews(context);
  }
  if (result == error::AddBlockErrorCondition::BLOCK_ADDED) {
    if (result == error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN || result == error::AddBlockErrorCode::CHAIN_SWITCHED) {
      // This counts as a delivery but leaves lastBackingTime alone: only blocks that we asked for
      // back a claim to a greater height. Say our height is 500 and the peer announces 501: the
      // claim counts as 500 above, and once the block is in, our height is 501, the claim is no
      // longer above ours and refreshClaims counts it in full.
      ++context.deliveries;
      noteMainChainBlock(context);
      // The peer's claim was counted at our old height until the block came.
      refreshClaims();
    }
    if (result == error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN) {
      // The hop count goes up before the relay, so that the next peer sees one hop more than we
      // did.
      ++request.hop;
      relayNotify<NOTIFY_NEW_BLOCK>(request, context.connectionId);
    } else if (result == error::AddBlockErrorCode::CHAIN_SWITCHED) {
      ++request.hop;
      relayNotify<NOTIFY_NEW_BLOCK>(request, context.connectionId);
      requestTxPool(context);
    } else if (result == error::AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN) {
      logger(TRACE) << context << "Block added as alternative";
    } else {
      logger(TRACE) << context << "Block already exists";
    }
  } else if (result == error::AddBlockErrorCondition::BLOCK_REJECTED) {
    // A rejected block is no reason to drop the peer here: it may build on blocks we lack, so its
    // chain is asked for. The state has to change first, because onResponseGetObjects goes on
    // requesting blocks only while the connection is synchronizing.
    context.state = QuorvaneConnectionContext::state_synchronizing;
    requestChain(context);
  } else {
    logger(DEBUG) << context << "Block verification failed, dropping connection: " << result.message();
    context.state = QuorvaneConnectionContext::state_shutdown;
  }
  return 1;
}

// Offers each transaction to the pool and relays just the accepted ones, so that refused ones go
// no further from this node.
int QuorvaneProtocolHandler::onNewTransactions(NOTIFY_NEW_TRANSACTIONS::request& request,
                                               QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "NOTIFY_NEW_TRANSACTIONS";
  if (context.state != QuorvaneConnectionContext::state_normal) {
    return 1;
  }

  // The count is kept per connection across messages, until the connection closes. An accepted
  // transaction sets it back to 0, while one that we already hold neither raises nor resets it. If
  // the limit were 3, the fourth refusal in a row would drop the peer.
  uint32_t& refusedInRow = refusedTransactions[context.connectionId];
  std::vector<BinaryArray> accepted;
  for (BinaryArray& transaction : request.txs) {
    if (core.addTransactionToPool(transaction)) {
      refusedInRow = 0;
      accepted.push_back(std::move(transaction));
      continue;
    }
    logger(DEBUG) << context << "Tx verification failed";
    // A transaction that raced in from another peer or a block is no fault of the sender.
    if (core.hasTransaction(computeBinaryArrayHash(transaction))) {
      continue;
    }
    if (++refusedInRow > MAX_REFUSED_TRANSACTIONS_IN_ROW) {
      logger(DEBUG) << context << "sent " << refusedInRow << " refused transactions in a row, dropping connection";
      context.state = QuorvaneConnectionContext::state_shutdown;
      return 1;
    }
  }

  if (!accepted.empty()) {
    noteNews(context);
    // The request is reused as the message to relay, its list now cut down to the accepted
    // transactions.
    request.txs = std::move(accepted);
    relayNotify<NOTIFY_NEW_TRANSACTIONS>(request, context.connectionId);
  }
  return 1;
}

int QuorvaneProtocolHandler::onRequestGetObjects(NOTIFY_REQUEST_GET_OBJECTS::request& request,
                                                 QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "NOTIFY_REQUEST_GET_OBJECTS";
  // Checked before the core is asked, so that one message cannot make the node read an unbounded
  // number of blocks.
  if (request.blocks.size() > MAX_BLOCKS_PER_OBJECT_REQUEST) {
    logger(DEBUG) << context << "requested " << request.blocks.size() << " blocks, more than "
                  << MAX_BLOCKS_PER_OBJECT_REQUEST << ", dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }

  NOTIFY_RESPONSE_GET_OBJECTS::request response;
  // A height is a number of blocks, one more than the index of the top: with the top at index 999
  // it is 1000. The same conversion appears wherever our height is compared with a peer's.
  response.current_blockchain_height = core.getTopBlockIndex() + 1;
  core.getBlocks(request.blocks, response.blocks, response.missed_ids);
  // Transactions asked for by id are not served: the answer carries blocks and the ids of missing
  // ones, and the request is just logged.
  if (!request.txs.empty()) {
    logger(WARNING, BRIGHT_YELLOW) << context << "NOTIFY_RESPONSE_GET_OBJECTS: request.txs.empty() != true";
  }

  logger(TRACE) << context << "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=" << response.blocks.size()
                << ", txs.size()=" << 0 << ", rsp.m_current_blockchain_height=" << response.current_blockchain_height
                << ", missed_ids.size()=" << response.missed_ids.size();
  postNotify<NOTIFY_RESPONSE_GET_OBJECTS>(response, context);
  return 1;
}

// The peer lists the transactions in its pool and gets those it lacks. The core also reports the
// deleted ones, but the protocol message has no place for them and they are not sent.
int QuorvaneProtocolHandler::onRequestTxPool(NOTIFY_REQUEST_TX_POOL::request& request,
                                             QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "NOTIFY_REQUEST_TX_POOL: txs.size() = " << request.txs.size();
  std::vector<BinaryArray> added;
  std::vector<Crypto::Hash> deleted;
  core.getPoolChanges(core.getTopBlockHash(), request.txs, added, deleted);
  // In parts of at most one block's worth, the most a peer takes in one notification.
  const uint64_t partLimit = largestAcceptedBlockSize(0);
  size_t begin = 0;
  while (begin < added.size()) {
    NOTIFY_NEW_TRANSACTIONS::request notification;
    uint64_t partSize = 0;
    size_t end = begin;
    // The first transaction of a part goes in whatever its size, or one larger than the limit
    // would leave the part empty and the outer loop without progress. With a limit of 100 and
    // sizes 60, 30, 20 and 150 the parts are 60 + 30, then 20, then 150 alone.
    while (end < added.size() && (end == begin || partSize + added[end].size() <= partLimit)) {
      partSize += added[end].size();
      notification.txs.push_back(std::move(added[end]));
      ++end;
    }
    begin = end;
    if (!postNotify<NOTIFY_NEW_TRANSACTIONS>(notification, context)) {
      logger(WARNING, BRIGHT_YELLOW) << "Failed to post notification NOTIFY_NEW_TRANSACTIONS to "
                                     << boost::uuids::to_string(context.connectionId);
      // The connection did not take this part, so the later ones are not tried.
      break;
    }
  }
  return 1;
}

// Sends the hashes of our pool so that the peer answers with what we lack. A peer of version 0 is
// not asked.
void QuorvaneProtocolHandler::requestTxPool(QuorvaneConnectionContext& context) {
  if (context.version == 0) {
    return;
  }
  NOTIFY_REQUEST_TX_POOL::request request;
  request.txs = core.getPoolTransactionHashes();
  if (!postNotify<NOTIFY_REQUEST_TX_POOL>(request, context)) {
    logger(WARNING, BRIGHT_YELLOW) << "Failed to post notification NOTIFY_REQUEST_TX_POOL to "
                                   << boost::uuids::to_string(context.connectionId);
  }
}

// Unlike relayNotify, this and broadcastTransactions name no connection to leave out, and they
// hand the encoded message over without waiting for it to be sent.
void QuorvaneProtocolHandler::broadcastBlock(const NOTIFY_NEW_BLOCK::request& block) {
  endpoint->relayToAllAsync(NOTIFY_NEW_BLOCK::ID, encodeBody(block));
}

void QuorvaneProtocolHandler::broadcastTransactions(const std::vector<BinaryArray>& transactions) {
  NOTIFY_NEW_TRANSACTIONS::request notification;
  notification.txs = transactions;
  endpoint->relayToAllAsync(NOTIFY_NEW_TRANSACTIONS::ID, encodeBody(notification));
}

void QuorvaneProtocolHandler::requestChain(QuorvaneConnectionContext& context) {
  // Only the first unanswered request sets the time. If each repeat moved it forward, a peer that
  // keeps promising and brings nothing would start a fresh window every time, and claimUnbacked
  // would not come true. A block taken onto the main chain or a top we already hold sets it back
  // to 0.
  if (context.chainRequestTime == 0) {
    context.chainRequestTime = QuorvaneConnectionContext::steadyNow();
    context.chainRequestDeliveries = context.deliveries;
  }
  NOTIFY_REQUEST_CHAIN::request request;
  // The sparse list lets the peer find the last block we share without getting every id of our
  // chain.
  request.block_ids = core.buildSparseChain();
  logger(TRACE) << context << "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << request.block_ids.size();
  postNotify<NOTIFY_REQUEST_CHAIN>(request, context);
}

// Compares the top that a peer reports, at the handshake (initial) or in a later timed sync, with
// our chain and picks the next state. A known top means that there is nothing to fetch; an unknown
// one asks for a synchronization, which starts later through startSync.
bool QuorvaneProtocolHandler::process_payload_sync_data(const SyncPayload& payload, QuorvaneConnectionContext& context,
                                                        bool initial) {
  if (context.state == QuorvaneConnectionContext::state_befor_handshake && !initial) {
    return true;
  }

  // A running download keeps its state, as this would otherwise break into it; the heights below
  // are still updated.
  if (context.state != QuorvaneConnectionContext::state_synchronizing) {
    if (core.hasBlock(payload.top_id)) {
      // Our chain holds the peer's top, whoever brought it: no chain asked of it is still
      // owed, and a later claim gets a window of its own rather than counting as unbacked
      // from a request long answered.
      context.chainRequestTime = 0;
      if (initial) {
        onSynchronized();
        context.state = QuorvaneConnectionContext::state_pool_sync_required;
      } else {
        context.state = QuorvaneConnectionContext::state_normal;
      }
    } else {
      // Signed arithmetic is needed, since either side may be ahead: a peer at height 1500 with
      // our top at index 999 gives 500, one at 900 gives -100. The days are a rough estimate for
      // the log: with a target of 120 seconds there are 720 blocks a day, so 1500 blocks are 2
      // days. The two max calls keep both divisors from being 0, for a target of 0 and for one
      // longer than a day.
      int64_t diff = static_cast<int64_t>(payload.current_height) - (static_cast<int64_t>(core.getTopBlockIndex()) + 1);
      uint64_t blocksPerDay = 86400 / std::max<uint64_t>(currency.difficultyTarget(), 1);
      uint64_t distance = static_cast<uint64_t>(std::llabs(diff));
      uint64_t days = distance / std::max<uint64_t>(blocksPerDay, 1);
      LogLevel level = diff < 0 ? TRACE : (initial ? INFO : DEBUG);
      logger(level, BRIGHT_GREEN) << context << "Your Vastrelon node is syncing with the network. You are " << distance
                                  << " blocks (" << days << " days) " << (diff < 0 ? "ahead of" : "behind")
                                  << " the remote node. Synchronization started! " << std::endl;
      logger(DEBUG) << "Remote top block height: " << payload.current_height << ", id: " << hexOf(payload.top_id);
      logger(TRACE) << context << "requesting synchronization";
      context.state = QuorvaneConnectionContext::state_sync_required;
    }
  }

  // As in onNewBlock, this needs the earlier height in the context and so comes before the
  // assignment.
  updateObservedHeight(payload.current_height, context);
  context.remoteBlockchainHeight = payload.current_height;
  // The insert succeeds once per connection, so a repeated handshake does not raise the count
  // again. onConnectionClosed undoes it.
  if (initial && countedPeers.insert(context.connectionId).second) {
    size_t count = ++peerCountValue;
    notifyObservers([count](IQuorvaneProtocolObserver& observer) { observer.onPeerCountChanged(count); });
  }
  return true;
}

bool QuorvaneProtocolHandler::getSyncPayload(SyncPayload& payload) {
  payload.current_height = core.getTopBlockIndex() + 1;
  payload.top_id = core.getTopBlockHash();
  return true;
}

// Does something only if the state has already been moved to state_synchronizing; in other states
// the call has no effect.
bool QuorvaneProtocolHandler::startSync(QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "Starting synchronization";
  if (context.state == QuorvaneConnectionContext::state_synchronizing) {
    requestChain(context);
  }
  return true;
}

int QuorvaneProtocolHandler::onRequestChain(NOTIFY_REQUEST_CHAIN::request& request,
                                            QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << request.block_ids.size();
  if (request.block_ids.empty()) {
    logger(ERROR, BRIGHT_RED) << context << "Failed to handle NOTIFY_REQUEST_CHAIN. block_ids is empty";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  // The list runs from the newest block down to the first one. A matching last id shows that the
  // peer is on the same chain and ensures that there is at least one common block to continue
  // from.
  if (request.block_ids.back() != core.getBlockHashByIndex(0)) {
    logger(ERROR) << context << "Failed to handle NOTIFY_REQUEST_CHAIN. block_ids doesn't end with genesis block ID";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }

  NOTIFY_RESPONSE_CHAIN_ENTRY::request response;
  response.m_block_ids = core.findBlockchainSupplement(request.block_ids, MAX_BLOCK_IDS_PER_CHAIN_ENTRY,
                                                       response.total_height, response.start_height);
  logger(TRACE) << context << "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height=" << response.start_height
                << ", m_total_height=" << response.total_height
                << ", m_block_ids.size()=" << response.m_block_ids.size();
  postNotify<NOTIFY_RESPONSE_CHAIN_ENTRY>(response, context);
  return 1;
}

// Handles the ids that follow the last common block. The checks run from cheap to costly, and
// startsAtItsHeight relies on the earlier one for an empty list, because it reads the first id.
int QuorvaneProtocolHandler::onResponseChainEntry(NOTIFY_RESPONSE_CHAIN_ENTRY::request& answer,
                                                  QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "NOTIFY_RESPONSE_CHAIN_ENTRY: m_block_ids.size()=" << answer.m_block_ids.size()
                << ", m_start_height=" << answer.start_height << ", m_total_height=" << answer.total_height;
  if (answer.m_block_ids.empty()) {
    logger(ERROR) << context << "sent empty m_block_ids, dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  if (answer.m_block_ids.size() > MAX_BLOCK_IDS_PER_CHAIN_ENTRY) {
    logger(ERROR) << context << "sent " << answer.m_block_ids.size() << " block ids, more than "
                  << MAX_BLOCK_IDS_PER_CHAIN_ENTRY << ", dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  if (!core.hasBlock(answer.m_block_ids.front())) {
    logger(ERROR) << context << "sent m_block_ids starting from unknown id: " << hexOf(answer.m_block_ids.front())
                  << " , dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }
  if (!startsAtItsHeight(answer)) {
    // The height sizes the blocks the peer may send next: a made-up one would let it send
    // bodies as large as a chain of that height allows.
    logger(ERROR) << context << "sent m_start_height=" << answer.start_height
                  << " that is not the height of its first id " << hexOf(answer.m_block_ids.front())
                  << ", dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }

  context.remoteBlockchainHeight = answer.total_height;
  // The height of the last id in the answer: a start of 100 with 50 ids gives 149.
  // request_missing_blocks compares it with the peer's total to see whether more ids are to come.
  context.lastResponseHeight = answer.start_height + static_cast<uint32_t>(answer.m_block_ids.size()) - 1;
  if (answer.total_height < context.lastResponseHeight) {
    logger(ERROR) << context
                  << "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with \r\nm_total_height=" << answer.total_height
                  << "\r\nm_start_height=" << answer.start_height
                  << "\r\nm_block_ids.size()=" << answer.m_block_ids.size();
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }

  // The first ids are normally known to us, so the list is cut at the first unknown one. What
  // follows is queued as a whole, even if a later id should be known; the order has to stay, since
  // each block builds on the one before it.
  auto unknown = std::find_if(answer.m_block_ids.begin(), answer.m_block_ids.end(),
                              [this](const Crypto::Hash& id) { return !core.hasBlock(id); });
  context.neededObjects.insert(context.neededObjects.end(), unknown, answer.m_block_ids.end());
  // No second look is needed for ids that were tested just now. Later rounds pass true, since
  // other peers may have brought some of the blocks meanwhile.
  request_missing_blocks(context, false);
  return 1;
}

bool QuorvaneProtocolHandler::startsAtItsHeight(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& answer) const {
  const Crypto::Hash& first = answer.m_block_ids.front();
  uint32_t index = answer.start_height;
  // The index is compared with our top first, because the peer chose it and it may lie beyond our
  // chain.
  if (index <= core.getTopBlockIndex() && core.getBlockHashByIndex(index) == first) {
    return true;
  }
  // Our chain may have switched since we sent the request: the block then lies on a side chain.
  std::vector<Crypto::Hash> alternatives = core.getAlternativeBlockHashesAtIndex(index);
  return std::find(alternatives.begin(), alternatives.end(), first) != alternatives.end();
}

// Takes the next step of a download: it asks for queued blocks if there are any, else for more ids
// if the peer's chain goes on, else it ends the synchronization. False means that the bookkeeping
// did not add up at the end.
bool QuorvaneProtocolHandler::request_missing_blocks(QuorvaneConnectionContext& context, bool checkHavingBlocks) {
  if (!context.neededObjects.empty()) {
    NOTIFY_REQUEST_GET_OBJECTS::request request;
    // Ids move from neededObjects to requestedObjects, up to the limit for one request. If all the
    // remaining ones turn out to be known, the request goes out empty; its empty answer passes
    // onResponseGetObjects and leads back here, where the next step is taken.
    while (!context.neededObjects.empty() && request.blocks.size() < MAX_BLOCKS_PER_OBJECT_REQUEST) {
      Crypto::Hash id = context.neededObjects.front();
      context.neededObjects.pop_front();
      if (checkHavingBlocks && core.hasBlock(id)) {
        continue;
      }
      request.blocks.push_back(id);
      context.requestedObjects.insert(id);
    }
    logger(TRACE) << context << "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=" << request.blocks.size()
                  << ", txs.size()=" << 0;
    postNotify<NOTIFY_REQUEST_GET_OBJECTS>(request, context);
    return true;
  }

  uint32_t lastResponse = context.lastResponseHeight;
  uint32_t remote = context.remoteBlockchainHeight;
  // With ids received up to height 149 and a peer height of 300, 149 is below 299 and the next
  // batch of ids is asked for. At a peer height of 150 the last id was the peer's top, and the
  // final condition below holds.
  if (lastResponse < remote - 1) {
    requestChain(context);
    return true;
  }

  if (!(lastResponse + 1 == remote && context.neededObjects.empty() && context.requestedObjects.empty())) {
    logger(ERROR, BRIGHT_RED) << "request_missing_blocks final condition failed!"
                              << "\r\nm_last_response_height=" << lastResponse
                              << "\r\nm_remote_blockchain_height=" << remote
                              << "\r\nm_needed_objects.size()=" << context.neededObjects.size()
                              << "\r\nm_requested_objects.size()=" << context.requestedObjects.size()
                              << "\r\non connection [" << connectionPrefix(context) << "]";
    return false;
  }

  requestTxPool(context);
  context.state = QuorvaneConnectionContext::state_normal;
  logger(INFO, BRIGHT_GREEN) << context << "Successfully synchronized with the Vastrelon Network.";
  onSynchronized();
  // Set by applyReceivedBlocks when a block changed our main chain. Erasing the mark makes for one
  // announcement per synchronization, and a download that left the main chain as it was announces
  // nothing.
  if (mainChainChanged.erase(context.connectionId) != 0) {
    announceTop(context);
  }
  return true;
}

void QuorvaneProtocolHandler::announceTop(const QuorvaneConnectionContext& source) {
  // Peers in step with our old top would otherwise hear of the new one only at their next
  // timed sync; a peer that lacks its parent asks for our chain.
  uint32_t topIndex = core.getTopBlockIndex();
  std::vector<RawBlock> top = core.getBlocks(topIndex, 1);
  if (top.empty()) {
    return;
  }
  NOTIFY_NEW_BLOCK::request notification;
  notification.b = std::move(top.front());
  notification.current_blockchain_height = topIndex + 1;
  notification.hop = 1;
  logger(DEBUG) << source << "main chain changed by synchronization, announcing the new top " << topIndex;
  // The peer we synchronized from is left out, as the blocks came from it.
  relayNotify<NOTIFY_NEW_BLOCK>(notification, source.connectionId);
}

// Works in two passes: the whole answer is parsed and compared with the request before the first
// block reaches the core, so a malformed answer changes nothing in our chain. The answer must hold
// exactly the requested blocks, no more and no fewer.
int QuorvaneProtocolHandler::onResponseGetObjects(NOTIFY_RESPONSE_GET_OBJECTS::request& answer,
                                                  QuorvaneConnectionContext& context) {
  logger(TRACE) << context << "NOTIFY_RESPONSE_GET_OBJECTS";
  // The peer has already given us ids up to lastResponseHeight, so a smaller height now
  // contradicts its own earlier answer.
  if (answer.current_blockchain_height < context.lastResponseHeight) {
    logger(ERROR) << context << "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height="
                  << answer.current_blockchain_height << " < m_last_response_height=" << context.lastResponseHeight
                  << ", dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }

  updateObservedHeight(answer.current_blockchain_height, context);
  context.remoteBlockchainHeight = answer.current_blockchain_height;

  std::vector<RawBlock> rawBlocks = std::move(answer.blocks);
  // Kept in place: each cached block refers to its template.
  std::vector<BlockTemplate> templates(rawBlocks.size());
  std::vector<CachedBlock> cachedBlocks;
  cachedBlocks.reserve(rawBlocks.size());
  for (size_t i = 0; i < rawBlocks.size(); ++i) {
    const RawBlock& raw = rawBlocks[i];
    if (!tryParseBinaryArray(raw.block, templates[i])) {
      // The bytes are the peer's: their length and hash identify them without flooding the log.
      logger(ERROR) << context << "sent wrong block: failed to parse and validate block: " << raw.block.size()
                    << " bytes, hash " << hexOf(computeBinaryArrayHash(raw.block)) << ", dropping connection";
      context.state = QuorvaneConnectionContext::state_shutdown;
      return 1;
    }
    cachedBlocks.emplace_back(templates[i]);
    const CachedBlock& cached = cachedBlocks.back();
    const Crypto::Hash& hash = cached.getBlockHash();
    // If we already hold the second block, another peer is ahead with the same download, so this
    // one stops and the connection goes idle; nothing of this answer is applied. The test comes
    // before the one for unrequested blocks, hence the separate look at requestedObjects: a block
    // we did not ask for must not count as a lost race.
    if (i == 1 && core.hasBlock(hash)) {
      if (context.requestedObjects.count(hash) != 0) {
        context.lastOutrunBlockTime = QuorvaneConnectionContext::steadyNow();
      }
      context.state = QuorvaneConnectionContext::state_idle;
      context.neededObjects.clear();
      context.requestedObjects.clear();
      logger(DEBUG) << context << "Connection set to idle state.";
      return 1;
    }
    if (context.requestedObjects.count(hash) == 0) {
      logger(ERROR) << context << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" << hexOf(hash)
                    << " wasn't requested, dropping connection";
      context.state = QuorvaneConnectionContext::state_shutdown;
      return 1;
    }
    if (templates[i].transactionHashes.size() != raw.transactions.size()) {
      logger(ERROR) << context << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" << hexOf(hash)
                    << ", transactionHashes.size()=" << templates[i].transactionHashes.size()
                    << " mismatch with block_complete_entry.m_txs.size()=" << raw.transactions.size()
                    << ", dropping connection";
      context.state = QuorvaneConnectionContext::state_shutdown;
      return 1;
    }
    // Once erased, a second copy of the same block in this answer fails the test above as not
    // requested.
    context.requestedObjects.erase(hash);
    // Counted here on arrival and once more when the chain has taken it, so deliveries shows
    // progress and is not a number of blocks.
    ++context.deliveries;
  }

  if (!context.requestedObjects.empty()) {
    logger(ERROR, BRIGHT_RED) << context << "returned not all requested objects (context.m_requested_objects.size()="
                              << context.requestedObjects.size() << "), dropping connection";
    context.state = QuorvaneConnectionContext::state_shutdown;
    return 1;
  }

  // A result other than 0 means that the answer is finished with and the connection's state has
  // been settled; 0 means that the download may go on.
  int result = applyReceivedBlocks(context, rawBlocks, cachedBlocks);
  if (result != 0) {
    return result;
  }

  logger(DEBUG, BRIGHT_GREEN) << "Local blockchain updated, new index = " << core.getTopBlockIndex();
  // Applying blocks yields to other work in between, so the node may be stopping or the state may
  // have changed by now; both are looked at again before more is asked for.
  if (!stopped.load() && context.state == QuorvaneConnectionContext::state_synchronizing) {
    request_missing_blocks(context, true);
  }
  return 1;
}

// Adds the checked blocks in order. Both lists must have the same length and order, since entry i
// of one belongs to entry i of the other, and rawBlocks is emptied as its entries are moved into
// the core.
int QuorvaneProtocolHandler::applyReceivedBlocks(QuorvaneConnectionContext& context, std::vector<RawBlock>& rawBlocks,
                                                 const std::vector<CachedBlock>& cachedBlocks) {
  bool recounted = false;
  for (size_t i = 0; i < rawBlocks.size(); ++i) {
    // Looked at before every block, so that stop takes effect in the middle of a long answer. The
    // 0 is harmless, as the caller tests the flag again.
    if (stopped.load()) {
      return 0;
    }

    std::error_code result = core.addBlock(cachedBlocks[i], std::move(rawBlocks[i]));
    if (result == error::AddBlockErrorCode::NOT_STORED) {
      // Our disk, not the peer: the node is stopping, and the peer stays as it was.
      logger(DEBUG) << context << "Block not stored: " << result.message();
      return 1;
    }
    if (result == error::AddBlockErrorCondition::BLOCK_VALIDATION_FAILED ||
        result == error::AddBlockErrorCondition::TRANSACTION_VALIDATION_FAILED ||
        result == error::AddBlockErrorCondition::DESERIALIZATION_FAILED) {
      logger(DEBUG) << context << "Block verification failed, dropping connection: " << result.message();
      context.state = QuorvaneConnectionContext::state_shutdown;
      return 1;
    }
    // An announced block without a known parent leads to a chain request, but here the blocks were
    // asked for in chain order from a known one, so an orphan means that the answer does not fit
    // together.
    if (result == error::AddBlockErrorCondition::BLOCK_REJECTED) {
      logger(INFO) << context
                   << "Block received at sync phase was marked as orphaned, dropping connection: " << result.message();
      context.state = QuorvaneConnectionContext::state_shutdown;
      return 1;
    }
    if (result == error::AddBlockErrorCode::ALREADY_EXISTS) {
      // Asked of this peer and brought by another meanwhile.
      context.lastOutrunBlockTime = QuorvaneConnectionContext::steadyNow();
      logger(DEBUG) << context << "Block already exists, switching to idle state: " << result.message();
      context.state = QuorvaneConnectionContext::state_idle;
      // Ids left behind would be mixed with those of the next chain answer, or make the next block
      // answer look incomplete.
      context.neededObjects.clear();
      context.requestedObjects.clear();
      return 1;
    }

    if (result == error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN || result == error::AddBlockErrorCode::CHAIN_SWITCHED) {
      mainChainChanged.insert(context.connectionId);
    }
    // Side-chain blocks count as news as well, but only the main-chain ones below back the peer's
    // claim.
    noteNews(context);
    if (result == error::AddBlockErrorCode::ADDED_TO_MAIN_CHAIN || result == error::AddBlockErrorCode::CHAIN_SWITCHED) {
      noteMainChainBlock(context);
      // Blocks we asked for that our chain took: the peer's claim counts from now on.
      context.lastBackingTime = context.lastMainChainBlockTime;
      context.chainRequestTime = 0;
      // Once per answer is enough: the first block makes the claim count, and refreshClaims walks
      // over all connections. It must follow the new backing time, or the claim would still be
      // counted at our own height.
      if (!recounted) {
        recounted = true;
        refreshClaims();
      }
    }
    // A long answer keeps backing the peer's claim while it is applied.
    ++context.deliveries;
    // Gives other connections a turn between blocks, as adding a long answer would otherwise hold
    // up the dispatcher thread.
    dispatcher.yield();
  }
  return 0;
}

// Called whenever a peer is found to be in step, but the exchange lets only the first call
// through, so the tip is printed and the observers are told once.
bool QuorvaneProtocolHandler::onSynchronized() {
  bool expected = false;
  if (!synchronized.compare_exchange_strong(expected, true)) {
    return true;
  }

  logger(INFO)
      << std::endl
      << BRIGHT_MAGENTA << "===[ Vastrelon Tip! ]=============================" << std::endl
      << WHITE
      << " Always exit vastrelond and pursecli with the \"exit\" command to preserve your chain and wallet data."
      << std::endl
      << WHITE << " Use the \"help\" command to see a list of available commands." << std::endl
      << WHITE << " Use the \"export_keys\" command in pursecli to display your keys for restoring a corrupted wallet."
      << std::endl
      << WHITE << " If you need more assistance, see the help section of the project's README." << std::endl
      << BRIGHT_MAGENTA << "===================================================" << std::endl
      << std::endl;

  uint32_t topIndex = core.getTopBlockIndex();
  notifyObservers([topIndex](IQuorvaneProtocolObserver& observer) { observer.onBlockchainSynchronized(topIndex); });
  return true;
}

void QuorvaneProtocolHandler::noteNews(QuorvaneConnectionContext& context) {
  context.lastNewsTime = QuorvaneConnectionContext::steadyNow();
}

void QuorvaneProtocolHandler::noteMainChainBlock(QuorvaneConnectionContext& context) {
  ++context.mainChainBlocks;
  context.lastMainChainBlockTime = QuorvaneConnectionContext::steadyNow();
}

// Only sets the flag. A block being added is finished first; the loop in applyReceivedBlocks then
// ends.
void QuorvaneProtocolHandler::stop() {
  stopped.exchange(true);
}

// The size limit for a block at the given index, or at the one after our top if that is higher.
// With the top at 999, index 0 gives the limit for 1000 and index 5000 the limit for 5000. Adding
// 1 in 64 bits cannot wrap.
uint64_t QuorvaneProtocolHandler::largestAcceptedBlockSize(uint32_t index) const {
  // The limit grows with the index, and a new block lies one above the top.
  return currency.maxBlockCumulativeSize(std::max<uint64_t>(index, uint64_t{core.getTopBlockIndex()} + 1));
}

// The greatest height among the connected peers, each claim first put through countedClaim so that
// an unbacked one adds no more than our own height. Gives 0 if there is no other peer. The
// exception serves callers that treat one peer separately or are about to lose it.
uint32_t QuorvaneProtocolHandler::greatestPeerHeight(const QuorvaneConnectionContext* except) {
  uint32_t ours = core.getTopBlockIndex() + 1;
  uint64_t now = QuorvaneConnectionContext::steadyNow();
  uint32_t height = 0;
  endpoint->forEachConnection([&](QuorvaneConnectionContext& other, uint64_t) {
    if (except == nullptr || other.connectionId != except->connectionId) {
      height = std::max(height, countedClaim(other, other.remoteBlockchainHeight, ours, now));
    }
  });
  return height;
}

// The value may go down as well as up, for instance when a claim stops counting; only a rise is
// logged as a new top.
void QuorvaneProtocolHandler::publishGreatestHeight(uint32_t height) {
  std::lock_guard<std::mutex> lock(greatestHeightLock);
  if (height > greatestAnnouncedHeight) {
    logger(INFO, BRIGHT_GREEN) << "New Top Block Detected: " << height;
  }
  greatestAnnouncedHeight = height;
}

void QuorvaneProtocolHandler::announceObservedHeight(uint32_t height) {
  logger(TRACE) << "Observed height updated: " << height;
  notifyObservers([height](IQuorvaneProtocolObserver& observer) { observer.onObservedHeightChanged(height); });
}

// Merges a peer's new claim into the observed height. The context must still hold the previous
// claim, since the choice of branch rests on how the two differ.
void QuorvaneProtocolHandler::updateObservedHeight(uint32_t peerHeight, const QuorvaneConnectionContext& context) {
  // A claim above ours that the peer has not backed counts as our own height, in both
  // heights alike.
  uint32_t ours = core.getTopBlockIndex() + 1;
  uint64_t now = QuorvaneConnectionContext::steadyNow();
  uint32_t claim = countedClaim(context, peerHeight, ours, now);
  uint32_t remote = countedClaim(context, context.remoteBlockchainHeight, ours, now);
  // Gathered before the lock is taken, so that the walk over the connections does not run with the
  // mutex held.
  uint32_t others = greatestPeerHeight(&context);
  bool updated = false;
  uint32_t height;
  {
    std::lock_guard<std::mutex> lock(observedHeightLock);
    uint32_t previous = observedHeightValue;
    // The test for 0 keeps remote - 1 from wrapping to the largest 32-bit number. Example: our
    // height is 1000, the peer's stored height is 1200 and we have its ids up to 1099. If backed,
    // 1200 counts, 1099 is not above 1199 and the observed height becomes 1199. If unbacked, it
    // counts as 1000, 1099 is above 999 and this branch is passed over.
    if (remote != 0 && context.lastResponseHeight <= remote - 1) {
      observedHeightValue = remote - 1;
    } else if (claim > remote) {
      // A greater claim can only raise the value, so a peer lower than another does not pull it
      // down.
      observedHeightValue = std::max(previous, claim);
    } else if (claim != remote && remote == previous) {
      recalculateMaxObservedHeight(context, others);
    }
    height = observedHeightValue;
    updated = height != previous;
  }

  publishGreatestHeight(std::max(others, claim));

  // Told after the lock is released: an observer that asks for observedHeight would otherwise wait
  // for a mutex its own thread holds.
  if (updated) {
    announceObservedHeight(height);
  }
}

// Writes observedHeightValue without locking, so the caller must hold observedHeightLock, as both
// callers do. The peers' height is passed in for the same reason: it is gathered before the lock.
void QuorvaneProtocolHandler::recalculateMaxObservedHeight(const QuorvaneConnectionContext& context,
                                                           uint32_t peerHeight) {
  uint32_t localTop = core.getTopBlockIndex();
  observedHeightValue = std::max(peerHeight, localTop + 1);
  if (context.state == QuorvaneConnectionContext::state_normal) {
    observedHeightValue = localTop;
  }
}

// Recounts the claims without a new message from a peer. What a claim counts for depends on the
// clock and on our own height, so it can change while the peer is silent.
void QuorvaneProtocolHandler::refreshClaims() {
  uint32_t greatest = greatestPeerHeight(nullptr);
  uint32_t ours = core.getTopBlockIndex() + 1;
  bool updated;
  uint32_t height;
  {
    std::lock_guard<std::mutex> lock(observedHeightLock);
    uint32_t previous = observedHeightValue;
    // With our height at 1000, a claim of 1200 that becomes backed lifts an observed 1000 to 1200.
    // When its window runs out it counts as 1000 again, and the second branch brings 1200 back to
    // 1000. A value between these bounds is left alone.
    if (greatest > ours && greatest > previous) {
      // A claim above ours began to count.
      observedHeightValue = greatest;
    } else if (previous > std::max(greatest, ours)) {
      // The claim that held it up stopped counting.
      observedHeightValue = std::max(greatest, ours);
    }
    height = observedHeightValue;
    updated = height != previous;
  }

  publishGreatestHeight(greatest);

  if (updated) {
    announceObservedHeight(height);
  }
}

void QuorvaneProtocolHandler::onConnectionClosed(QuorvaneConnectionContext& context) {
  // Both records are keyed by the connection and would otherwise stay behind after it is gone.
  refusedTransactions.erase(context.connectionId);
  mainChainChanged.erase(context.connectionId);
  bool updated;
  uint32_t height;
  // Only peers still connected count: one that announced a height must not keep the node
  // looking behind once it is gone.
  uint32_t remaining = greatestPeerHeight(&context);
  {
    std::lock_guard<std::mutex> lock(observedHeightLock);
    uint32_t previous = observedHeightValue;
    recalculateMaxObservedHeight(context, remaining);
    height = observedHeightValue;
    updated = height != previous;
  }

  {
    std::lock_guard<std::mutex> lock(greatestHeightLock);
    // Set directly and not through publishGreatestHeight, so losing a peer prints no line about a
    // new top.
    greatestAnnouncedHeight = remaining;
  }

  if (updated) {
    announceObservedHeight(height);
  }

  // Only connections that were counted at their handshake are taken off; one that closed before it
  // was not in the count and must not lower it.
  if (countedPeers.erase(context.connectionId) != 0) {
    size_t count = --peerCountValue;
    notifyObservers([count](IQuorvaneProtocolObserver& observer) { observer.onPeerCountChanged(count); });
  }
}

// Refuses an observer that is already in the list, so nobody is called twice for one event. The
// pointer is kept as given and has to stay valid until removeObserver.
bool QuorvaneProtocolHandler::addObserver(IQuorvaneProtocolObserver* observer) {
  std::lock_guard<std::mutex> lock(observersLock);
  if (std::find(observers.begin(), observers.end(), observer) != observers.end()) {
    return false;
  }
  observers.push_back(observer);
  return true;
}

bool QuorvaneProtocolHandler::removeObserver(IQuorvaneProtocolObserver* observer) {
  std::lock_guard<std::mutex> lock(observersLock);
  auto found = std::find(observers.begin(), observers.end(), observer);
  if (found == observers.end()) {
    return false;
  }
  observers.erase(found);
  return true;
}

uint32_t QuorvaneProtocolHandler::observedHeight() const {
  std::lock_guard<std::mutex> lock(observedHeightLock);
  return observedHeightValue;
}

// Gives the greatest height counted for the peers, as last published, and not the height of our
// own chain.
uint32_t QuorvaneProtocolHandler::localHeight() const {
  std::lock_guard<std::mutex> lock(greatestHeightLock);
  return greatestAnnouncedHeight;
}

// Reads an atomic counter, so no lock is needed; the same goes for isSynchronized.
size_t QuorvaneProtocolHandler::peerCount() const {
  return peerCountValue.load();
}

// Stays true after the first synchronization, even if the node falls behind again, as nothing here
// sets it back.
bool QuorvaneProtocolHandler::isSynchronized() const {
  return synchronized.load();
}

} // namespace Quorvane
