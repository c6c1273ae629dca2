#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "chain/BinaryArray.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/VectorOutputStream.h"
#include "p2p/LevinHeader.h"
#include "p2p/P2pBodyBudget.h"

namespace System {
class TcpConnection;
}

namespace Quorvane {

// The body buffer grows by at most this much (or by what it already holds) before the
// bytes to fill it have arrived, so an announcement alone costs little.
constexpr size_t LEVIN_BODY_CHUNK_SIZE = 65536;

// One received packet.
struct LevinCommand {
  uint32_t command = 0;
  bool isNotify = false;
  bool isResponse = false;
  BinaryArray body;

  bool needReply() const { return !(isNotify || isResponse); }
};

// The body limit a reader applies to a packet, chosen from the header's command id.
using LevinBodyLimit = std::function<uint64_t(uint32_t command)>;

// Reads and writes Levin packets on one connection. It owns no state: one context may read
// while another writes, each direction having one user. Used on the connection's
// dispatcher thread only.
class LevinChannel {
public:
  explicit LevinChannel(System::TcpConnection& connection) : connection(connection) {}

  // False when the peer closed the stream, also in the middle of a packet. Throws
  // std::runtime_error "Levin signature mismatch", or "Levin packet size is too big" when
  // the body size exceeds the limit for the packet's command; the check comes before any
  // body byte is read.
  // When given, `packetStart` receives the steady-clock nanoseconds at which the packet's
  // first byte arrived, so that a caller can bound the time a packet may take.
  // When given, the body's buffer takes its bytes from `budget` as it grows, and gives them
  // back when the call returns or throws; a growth past the budget throws
  // std::runtime_error "Levin body past the receive budget" with the sizes.
  bool readPacket(LevinCommand& out, const LevinBodyLimit& bodyLimit, uint64_t* packetStart = nullptr,
                  P2pBodyBudget* budget = nullptr);
  // The same with the largest limit for every command.
  bool readPacket(LevinCommand& out);
  bool readExact(uint8_t* buffer, size_t size);

  void sendPacket(uint32_t command, const BinaryArray& body, bool wantReply);
  void sendResponse(uint32_t command, const BinaryArray& body, int32_t returnCode);

  // Client side of one exchange on a connection the caller uses alone: the next packet is
  // taken as the answer and must be a response whose body decodes.
  template <typename Request, typename Response>
  bool invoke(uint32_t command, const Request& request, Response& response, const LevinBodyLimit& bodyLimit);

private:
  System::TcpConnection& connection;

  void writePacket(const LevinHeader& header, const BinaryArray& body);
};

template <typename Record> BinaryArray encodeBody(const Record& record) {
  KVBinaryOutputStreamSerializer serializer;
  serialize(const_cast<Record&>(record), serializer);
  BinaryArray body;
  Common::VectorOutputStream stream(body);
  serializer.writeStorage(stream);
  return body;
}

// False when the bytes are not a storage the record can be read from; keys absent from
// the body leave the record's fields as they were.
template <typename Record> bool decodeBody(const BinaryArray& body, Record& record) {
  try {
    Common::MemoryInputStream stream(body.data(), body.size());
    KVBinaryInputStreamSerializer serializer(stream, body.size());
    serialize(record, serializer);
    return true;
  } catch (std::exception&) {
    return false;
  }
}

template <typename Request, typename Response> bool
LevinChannel::invoke(uint32_t command, const Request& request, Response& response, const LevinBodyLimit& bodyLimit) {
  sendPacket(command, encodeBody(request), true);
  LevinCommand answer;
  if (!readPacket(answer, bodyLimit)) {
    return false;
  }
  return answer.isResponse && decodeBody(answer.body, response);
}

// Server side of a command: decode, handle, encode. The handler's result becomes the
// reply's return code; the response is encoded whatever the result.
template <typename Command, typename Context, typename Handler>
int invokeAdaptor(uint32_t command, const BinaryArray& in, BinaryArray& out, Context& context, Handler handler) {
  typename Command::request request;
  if (!decodeBody(in, request)) {
    throw std::runtime_error("Failed to load_from_binary in command " + std::to_string(command));
  }
  typename Command::response response;
  int result = handler(command, request, response, context);
  out = encodeBody(response);
  return result;
}

} // namespace Quorvane
