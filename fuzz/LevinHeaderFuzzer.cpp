// The Levin header decoder and its checks, with the body limits of both connection states
// for the chain size, requested blocks, synchronizing flag and requested block size in the
// bytes after the header. A header that passes is written back to the same bytes.

#include <cstring>

#include "FuzzRecords.h"
#include "p2p/LevinHeader.h"
#include "p2p/P2pBodyLimits.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < LEVIN_HEADER_SIZE) {
    return 0;
  }
  LevinHeader header = readLevinHeader(data);
  uint64_t largestBlock = 100000;
  P2pReceiveState state;
  if (size >= LEVIN_HEADER_SIZE + 11) {
    std::memcpy(&largestBlock, data + LEVIN_HEADER_SIZE, sizeof(largestBlock));
    state.requestedBlocks = data[LEVIN_HEADER_SIZE + 8] | (size_t{data[LEVIN_HEADER_SIZE + 9]} << 8);
    state.synchronizing = (data[LEVIN_HEADER_SIZE + 10] & 1) != 0;
  }
  if (size >= LEVIN_HEADER_SIZE + 19) {
    std::memcpy(&state.requestedBlockSize, data + LEVIN_HEADER_SIZE + 11, sizeof(state.requestedBlockSize));
  }
  for (bool handshaken : {false, true}) {
    state.handshaken = handshaken;
    uint64_t limit = p2pBodyLimit(header.command, state, largestBlock);
    check(limit <= LEVIN_MAX_BODY_SIZE, "no limit above the largest body");
    bool accepted = completes([&] { checkLevinHeader(header, limit); });
    check(accepted == (header.signature == LEVIN_SIGNATURE && header.bodySize <= limit),
          "the checks follow the signature and the limit");
  }
  uint8_t written[LEVIN_HEADER_SIZE];
  writeLevinHeader(header, written);
  check(std::memcmp(written, data, LEVIN_HEADER_SIZE) == 0, "a header writes back to its bytes");
  return 0;
}
