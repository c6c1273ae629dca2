/*
 * Joins the code that sends messages to the one writer that puts them on the socket. Pushing adds
 * to the queue and sets the event; the writer wakes, takes the whole queue as a batch and comes
 * back for more. Interrupting uses the same event, so a waiting writer also notices the stop.
 */
#include "p2p/P2pConnectionContext.h"

#include "system/TaskContext.h"

namespace Quorvane {

using namespace Logging;

P2pConnectionContext::P2pConnectionContext(System::Dispatcher& dispatcher, ILogger& logger,
                                           System::TcpConnection&& connection)
    : handlerContext(nullptr), peerId(0), connection(std::move(connection)), log(logger, "node_server"),
      writeStartTime(0), createdTime(steadyNow()), lastReadTime(createdTime), packetStartTime(0), stopped(false),
      queueEvent(dispatcher), queuedBytes(0) {
}

P2pConnectionContext::P2pConnectionContext(P2pConnectionContext&& other)
    : QuorvaneConnectionContext(std::move(other)), handlerContext(other.handlerContext), peerId(other.peerId),
      connection(std::move(other.connection)), log(other.log), writeStartTime(0), createdTime(other.createdTime),
      lastReadTime(other.lastReadTime), packetStartTime(0), claimSince(other.claimSince),
      claimDeliveries(other.claimDeliveries), stopped(other.stopped), queueEvent(std::move(other.queueEvent)),
      queuedBytes(0) {
}

bool P2pConnectionContext::pushMessage(P2pMessage&& message) {
  uint64_t size = message.buffer.size();
  // With 33000000 bytes queued, a body of 1000000 would pass the limit of 33554432, so it is
  // refused and the connection is stopped.
  if (!writeQueue.empty() && queuedBytes + size > P2P_CONNECTION_MAX_WRITE_BUFFER_SIZE) {
    log(DEBUG) << *this << "Write queue overflows. Interrupt connection";
    interrupt();
    return false;
  }
  queuedBytes += size;
  writeQueue.push_back(std::move(message));
  queueEvent.set();
  return true;
}

std::vector<P2pMessage> P2pConnectionContext::popBuffer() {
  writeStartTime = 0;
  // The queue is tested along with the flag, so messages queued before a stop are still handed
  // out.
  while (writeQueue.empty() && !stopped) {
    queueEvent.wait();
  }
  std::vector<P2pMessage> batch;
  batch.swap(writeQueue);
  queuedBytes = 0;
  writeStartTime = steadyNow();
  // Clearing loses no wake-up, because the next call tests the queue and the flag before it waits.
  queueEvent.clear();
  return batch;
}

void P2pConnectionContext::interrupt() {
  log(DEBUG) << *this << "Interrupt connection";
  stopped = true;
  queueEvent.set();
  if (handlerContext != nullptr) {
    handlerContext->interrupt();
  }
}

} // namespace Quorvane
