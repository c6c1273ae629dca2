#pragma once

// A protocol handler for node server tests: it reports a fixed chain position, puts every
// hand-shaken connection into the state the test asks for, and records what reaches it.

#include <functional>
#include <map>
#include <vector>

#include "p2p/IP2pEndpoint.h"
#include "p2p/IQuorvaneProtocolHandler.h"

namespace P2pTest {

class TestProtocolHandler : public Quorvane::IQuorvaneProtocolHandler {
public:
  struct Received {
    uint32_t command;
    bool isNotify;
    Quorvane::BinaryArray body;
  };

  // The state a connection takes at its handshake.
  Quorvane::QuorvaneConnectionContext::State stateAfterHandshake = Quorvane::QuorvaneConnectionContext::state_normal;
  Quorvane::SyncPayload payload;
  // The chain's largest block, from which the receive limits are sized.
  uint64_t largestBlock = 100000;
  // Called for every chain notification; may answer through the endpoint.
  std::function<void(uint32_t, Quorvane::QuorvaneConnectionContext&)> onNotification;

  std::vector<Received> received;
  size_t initialSyncs = 0;
  size_t timedSyncs = 0;
  size_t closed = 0;
  size_t claimRefreshes = 0;
  bool stopped = false;
  Quorvane::IP2pEndpoint* endpoint = nullptr;

  void setP2pEndpoint(Quorvane::IP2pEndpoint* value) override { endpoint = value; }

  int handleNotification(bool isNotify, uint32_t command, const Quorvane::BinaryArray& in, Quorvane::BinaryArray&,
                         Quorvane::QuorvaneConnectionContext& context, bool& handled) override {
    if (command < 2001 || command > 2008 || command == 2005) {
      handled = false;
      return 0;
    }
    handled = true;
    received.push_back({command, isNotify, in});
    if (onNotification) {
      onNotification(command, context);
    }
    return 1;
  }

  bool process_payload_sync_data(const Quorvane::SyncPayload& peer, Quorvane::QuorvaneConnectionContext& context,
                                 bool initial) override {
    context.remoteBlockchainHeight = peer.current_height;
    if (initial) {
      ++initialSyncs;
      context.state = stateAfterHandshake;
    } else {
      ++timedSyncs;
    }
    return true;
  }

  bool getSyncPayload(Quorvane::SyncPayload& out) override {
    out = payload;
    return true;
  }

  bool startSync(Quorvane::QuorvaneConnectionContext&) override { return true; }

  void requestTxPool(Quorvane::QuorvaneConnectionContext&) override {}

  void onConnectionClosed(Quorvane::QuorvaneConnectionContext&) override { ++closed; }

  void refreshClaims() override { ++claimRefreshes; }

  void stop() override { stopped = true; }

  uint64_t largestAcceptedBlockSize(uint32_t) const override { return largestBlock; }

  void broadcastBlock(const Quorvane::NOTIFY_NEW_BLOCK::request&) override {}

  void broadcastTransactions(const std::vector<Quorvane::BinaryArray>&) override {}

  bool addObserver(Quorvane::IQuorvaneProtocolObserver*) override { return false; }

  bool removeObserver(Quorvane::IQuorvaneProtocolObserver*) override { return false; }

  uint32_t observedHeight() const override { return 0; }

  uint32_t localHeight() const override { return 0; }

  size_t peerCount() const override { return 0; }

  bool isSynchronized() const override { return false; }
};

} // namespace P2pTest
