#pragma once

#include <cstdint>
#include <vector>

#include "chain/BinaryArray.h"
#include "logging/LogChannel.h"
#include "p2p/QuorvaneConnectionContext.h"
#include "system/Event.h"
#include "system/TcpConnection.h"

namespace System {
class Dispatcher;
class TaskContext;
}

namespace Quorvane {

// The most body bytes one connection may have queued for writing.
constexpr uint64_t P2P_CONNECTION_MAX_WRITE_BUFFER_SIZE = 33554432;

// One queued outgoing message.
struct P2pMessage {
  enum Type : uint32_t { COMMAND = 0, REPLY = 1, NOTIFY = 2 };

  P2pMessage(Type type, uint32_t command, const BinaryArray& buffer, int32_t returnCode = 0)
      : type(type), command(command), buffer(buffer), returnCode(returnCode) {}
  P2pMessage(Type type, uint32_t command, BinaryArray&& buffer, int32_t returnCode = 0)
      : type(type), command(command), buffer(std::move(buffer)), returnCode(returnCode) {}

  uint32_t type;
  uint32_t command;
  BinaryArray buffer;
  int32_t returnCode;
};

// One connection of the node server: the protocol state, the socket and the write queue
// that only its writer drains. Used on the node server's dispatcher thread only.
class P2pConnectionContext : public QuorvaneConnectionContext {
public:
  P2pConnectionContext(System::Dispatcher& dispatcher, Logging::ILogger& logger, System::TcpConnection&& connection);
  // Takes over the socket, the event, the protocol state, the reader and the peer id; the
  // write queue starts empty. Only while nothing waits on the event.
  P2pConnectionContext(P2pConnectionContext&& other);

  // Queues the message; false (dropping it and interrupting the connection) when the queued
  // bodies would exceed the limit. A single message is taken whatever its size when nothing
  // else is queued, so one large answer can still be served.
  bool pushMessage(P2pMessage&& message);
  // Waits for messages and takes them all; an empty batch once the connection is stopped
  // with nothing queued.
  std::vector<P2pMessage> popBuffer();
  // Stops the connection: the writer ends when its queue is empty and the reader is
  // interrupted (or, when it has not started yet, ends as soon as it starts).
  void interrupt();

  System::TaskContext* handlerContext;
  uint64_t peerId;
  System::TcpConnection connection;
  Logging::LogChannel log;
  // When the writer took its current batch; 0 while it waits for messages.
  uint64_t writeStartTime;
  // Steady times of the record's creation, of the last whole packet read and of the first
  // byte of the packet being read (0 between packets); the time limits are checked on them.
  uint64_t createdTime;
  uint64_t lastReadTime;
  uint64_t packetStartTime;
  // Since when (steady nanoseconds) the peer has claimed a greater height than ours without
  // delivering, and its deliveries then; 0 while it claims none.
  uint64_t claimSince = 0;
  uint64_t claimDeliveries = 0;
  // The claim has been counted against the address's network group.
  bool unbackedClaimNoted = false;
  bool stopped;

private:
  System::Event queueEvent;
  std::vector<P2pMessage> writeQueue;
  uint64_t queuedBytes;
};

} // namespace Quorvane
