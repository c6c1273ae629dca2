#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "chain/CoinParameters.h"
#include "logging/LogChannel.h"
#include "p2p/IP2pEndpoint.h"
#include "p2p/IQuorvaneProtocolHandler.h"
#include "p2p/QuorvaneProtocolMessages.h"

namespace System {
class Dispatcher;
}

namespace Quorvane {

class CachedBlock;
class ICore;
class IQuorvaneProtocolObserver;

// Peers that keep sending transactions the pool refuses are dropped after this many in a
// row; transactions the node already holds do not count.
constexpr uint32_t MAX_REFUSED_TRANSACTIONS_IN_ROW = 50;

// The chain half of the peer-to-peer node: turns chain notifications into core calls, relays
// what the core accepted, answers chain and object requests, downloads the chain from peers
// that are ahead, and publishes the network's view of the chain height. A peer's claim to a
// greater height than ours counts in that view only while the peer backs it with blocks we
// asked of it and our chain took (countedClaim).
//
// Packets, connection events and the synchronization run on the node server's dispatcher
// thread. The broadcasts, the queries and the observer list may be used from any thread:
// the observed height, the greatest announced height and the observers each have their own
// mutex, never held together, and observers are called with no lock held.
class QuorvaneProtocolHandler : public IQuorvaneProtocolHandler {
public:
  // A null endpoint attaches the built-in no-op one.
  QuorvaneProtocolHandler(const CoinParameters& currency, System::Dispatcher& dispatcher, ICore& core,
                          IP2pEndpoint* endpoint, Logging::ILogger& logger);

  void setP2pEndpoint(IP2pEndpoint* endpoint) override;

  int handleNotification(bool isNotify, uint32_t command, const BinaryArray& in, BinaryArray& out,
                         QuorvaneConnectionContext& context, bool& handled) override;
  bool process_payload_sync_data(const SyncPayload& payload, QuorvaneConnectionContext& context, bool initial) override;
  bool getSyncPayload(SyncPayload& payload) override;
  bool startSync(QuorvaneConnectionContext& context) override;
  void requestTxPool(QuorvaneConnectionContext& context) override;
  void onConnectionClosed(QuorvaneConnectionContext& context) override;
  void refreshClaims() override;
  void stop() override;
  uint64_t largestAcceptedBlockSize(uint32_t index) const override;

  void broadcastBlock(const NOTIFY_NEW_BLOCK::request& block) override;
  void broadcastTransactions(const std::vector<BinaryArray>& transactions) override;

  bool addObserver(IQuorvaneProtocolObserver* observer) override;
  bool removeObserver(IQuorvaneProtocolObserver* observer) override;
  uint32_t observedHeight() const override;
  uint32_t localHeight() const override;
  size_t peerCount() const override;
  bool isSynchronized() const override;

private:
  int onNewBlock(NOTIFY_NEW_BLOCK::request& request, QuorvaneConnectionContext& context);
  int onNewTransactions(NOTIFY_NEW_TRANSACTIONS::request& request, QuorvaneConnectionContext& context);
  int onRequestGetObjects(NOTIFY_REQUEST_GET_OBJECTS::request& request, QuorvaneConnectionContext& context);
  int onResponseGetObjects(NOTIFY_RESPONSE_GET_OBJECTS::request& request, QuorvaneConnectionContext& context);
  int onRequestChain(NOTIFY_REQUEST_CHAIN::request& request, QuorvaneConnectionContext& context);
  int onResponseChainEntry(NOTIFY_RESPONSE_CHAIN_ENTRY::request& request, QuorvaneConnectionContext& context);
  int onRequestTxPool(NOTIFY_REQUEST_TX_POOL::request& request, QuorvaneConnectionContext& context);

  template <typename Command, typename Handler>
  int decodeAndHandle(const BinaryArray& body, QuorvaneConnectionContext& context, Handler handler);
  template <typename Command>
  bool postNotify(const typename Command::request& record, const QuorvaneConnectionContext& context);
  template <typename Command>
  void relayNotify(const typename Command::request& record, const boost::uuids::uuid& except);

  // The answer's first id is a block we hold at the start height the answer gives.
  bool startsAtItsHeight(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& answer) const;
  bool request_missing_blocks(QuorvaneConnectionContext& context, bool checkHavingBlocks);
  int applyReceivedBlocks(QuorvaneConnectionContext& context, std::vector<RawBlock>& rawBlocks,
                          const std::vector<CachedBlock>& cachedBlocks);
  bool onSynchronized();
  // Tells every peer but the source of our new top, as a relayed block.
  void announceTop(const QuorvaneConnectionContext& source);
  void requestChain(QuorvaneConnectionContext& context);

  // The peer gave something this node did not have.
  static void noteNews(QuorvaneConnectionContext& context);
  // A block of the peer's went onto our main chain (added to it or switched it).
  static void noteMainChainBlock(QuorvaneConnectionContext& context);

  void updateObservedHeight(uint32_t peerHeight, const QuorvaneConnectionContext& context);
  // Called with the observed-height mutex held; peerHeight is greatestPeerHeight of the
  // others.
  void recalculateMaxObservedHeight(const QuorvaneConnectionContext& context, uint32_t peerHeight);
  // The greatest height, as it counts (countedClaim), of the connections other than the one
  // given (of all when null).
  uint32_t greatestPeerHeight(const QuorvaneConnectionContext* except);
  void publishGreatestHeight(uint32_t height);
  // Logs a changed observed height and tells the observers; outside the observed-height lock.
  void announceObservedHeight(uint32_t height);

  template <typename Call> void notifyObservers(Call call);

  Logging::LogChannel logger;
  System::Dispatcher& dispatcher;
  ICore& core;
  const CoinParameters& currency;
  p2p_endpoint_stub stub;
  IP2pEndpoint* endpoint;
  std::atomic<bool> synchronized;
  std::atomic<bool> stopped;

  mutable std::mutex observedHeightLock;
  uint32_t observedHeightValue;
  mutable std::mutex greatestHeightLock;
  uint32_t greatestAnnouncedHeight;
  std::atomic<size_t> peerCountValue;
  mutable std::mutex observersLock;
  std::vector<IQuorvaneProtocolObserver*> observers;

  // Refused transactions in a row per connection; dispatcher thread only.
  std::map<boost::uuids::uuid, uint32_t> refusedTransactions;
  // Connections counted in the peer count; dispatcher thread only. A connection ended
  // before its handshake was processed also leaves the state it was opened in, so the state
  // alone cannot tell whether it was counted.
  std::set<boost::uuids::uuid> countedPeers;
  // Connections whose download has added to our main chain or switched it since their last
  // completed download; dispatcher thread only.
  std::set<boost::uuids::uuid> mainChainChanged;
};

} // namespace Quorvane
