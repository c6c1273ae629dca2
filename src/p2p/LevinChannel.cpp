/*
 * Frames Levin packets over a TCP connection: a 33-byte header, then the body it announces.
 * readPacket takes the header, checks it before a body byte is read, and grows the body buffer in
 * steps charged to an optional shared budget. sendPacket and sendResponse differ in the header
 * fields they set and share writePacket. The reading side returns false for a closed stream and
 * throws for a bad header or a body past its limits.
 */
#include "p2p/LevinChannel.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "p2p/P2pBodyLimits.h"
#include "system/TcpConnection.h"

namespace Quorvane {

bool LevinChannel::readPacket(LevinCommand& out) {
  return readPacket(out, [](uint32_t) { return LEVIN_MAX_BODY_SIZE; });
}

bool LevinChannel::readPacket(LevinCommand& out, const LevinBodyLimit& bodyLimit, uint64_t* packetStart,
                              P2pBodyBudget* budget) {
  uint8_t bytes[LEVIN_HEADER_SIZE];
  // The first read may bring just part of the header, so readExact below fetches the rest; with 33
  // bytes already here it is asked for 0 and returns true at once.
  size_t first = connection.read(bytes, sizeof(bytes));
  if (first == 0) {
    return false;
  }
  if (packetStart != nullptr) {
    *packetStart = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  if (!readExact(bytes + first, sizeof(bytes) - first)) {
    return false;
  }
  LevinHeader header = readLevinHeader(bytes);
  if (header.signature == LEVIN_SIGNATURE) {
    // The limit function is asked about the command once the signature matches, because other
    // bytes in that place mean nothing; the branch below then throws the mismatch.
    checkLevinHeader(header, bodyLimit(header.command));
  } else {
    checkLevinHeader(header, LEVIN_MAX_BODY_SIZE);
  }

  // The buffer grows as bytes arrive, at most doubling, so a large announcement followed by
  // a trickle costs only about what arrived. Its capacity is exactly what the budget holds
  // for it; the share goes back when the body is whole or the read ends otherwise.
  BinaryArray body;
  P2pBodyBudget::Kind kind = p2pBodyKind(header.command, header.bodySize);
  P2pBodyBudget::Share share(budget, kind);
  size_t received = 0;
  size_t bodySize = static_cast<size_t>(header.bodySize);
  while (received < bodySize) {
    // For a body of 200000 bytes the targets are 65536, 131072 and 200000.
    size_t target = std::min(bodySize, std::max(received * 2, received + LEVIN_BODY_CHUNK_SIZE));
    // The budget is charged before the buffer grows. The branch dereferences budget, so growTo
    // must not fail when none was given.
    if (!share.growTo(target)) {
      if (budget->pastPeerShare(target, kind)) {
        throw std::runtime_error("Levin body past one peer's share of the receive budget: " + std::to_string(target) +
                                 " of " + std::to_string(bodySize) + " bytes for command " +
                                 std::to_string(header.command) + ", at most " + std::to_string(budget->peerLimit()) +
                                 " bytes a peer");
      }
      throw std::runtime_error("Levin body past the receive budget: " + std::to_string(target) + " of " +
                               std::to_string(bodySize) + " bytes for command " + std::to_string(header.command) +
                               " with " + std::to_string(budget->used()) + " of " + std::to_string(budget->limit()) +
                               " bytes in use");
    }
    body.reserve(target);
    body.resize(target);
    if (!readExact(body.data() + received, target - received)) {
      return false;
    }
    received = target;
  }

  out.command = header.command;
  out.body = std::move(body);
  // sendResponse leaves returnData at 0, so a response is marked isNotify too; code telling the
  // two apart must look at isResponse first.
  out.isNotify = header.returnData == 0;
  out.isResponse = (header.flags & LEVIN_PACKET_RESPONSE) != 0;
  return true;
}

bool LevinChannel::readExact(uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    size_t count = connection.read(buffer + done, size - done);
    if (count == 0) {
      return false;
    }
    done += count;
  }
  return true;
}

void LevinChannel::sendPacket(uint32_t command, const BinaryArray& body, bool wantReply) {
  LevinHeader header;
  header.bodySize = body.size();
  header.returnData = wantReply ? 1 : 0;
  header.command = command;
  header.flags = LEVIN_PACKET_REQUEST;
  writePacket(header, body);
}

void LevinChannel::sendResponse(uint32_t command, const BinaryArray& body, int32_t returnCode) {
  LevinHeader header;
  header.bodySize = body.size();
  header.command = command;
  header.returnCode = returnCode;
  header.flags = LEVIN_PACKET_RESPONSE;
  writePacket(header, body);
}

void LevinChannel::writePacket(const LevinHeader& header, const BinaryArray& body) {
  // Header and body leave from one buffer.
  BinaryArray packet(LEVIN_HEADER_SIZE + body.size());
  writeLevinHeader(header, packet.data());
  std::copy(body.begin(), body.end(), packet.begin() + LEVIN_HEADER_SIZE);
  size_t done = 0;
  // One write may take part of the buffer, so it is repeated from the first byte not yet taken.
  while (done < packet.size()) {
    done += connection.write(packet.data() + done, packet.size() - done);
  }
}

} // namespace Quorvane
