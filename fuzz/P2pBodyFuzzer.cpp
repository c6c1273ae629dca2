// Every peer-to-peer command and chain notification body through decodeBody. The first
// byte picks the record; a body that decodes must encode to a storage that decodes to the
// same bytes again.

#include "FuzzRecords.h"
#include "p2p/LevinChannel.h"
#include "p2p/P2pCommands.h"
#include "p2p/QuorvaneProtocolMessages.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

// Strips the selector byte and passes the rest to one instantiation of the template, which
// decodes, encodes, decodes and encodes again. A body that the first decode turns down ends the
// run quietly; once a record has been accepted, any later failure trips a check. Nothing is kept
// between runs.
template <typename Record> void roundTrip(const BinaryArray& body) {
  Record record;
  if (!decodeBody(body, record)) {
    return;
  }
  BinaryArray written = encodeBody(record);
  Record again;
  check(decodeBody(written, again), "an encoded body decodes");
  // Compares the two encodings, not the input, so a body laid out differently from what encodeBody
  // writes still passes.
  check(encodeBody(again) == written, "an encoded body reads back the same record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector is read from data[0], so an empty input must leave first.
  if (size < 1) {
    return 0;
  }
  BinaryArray body(data + 1, data + size);
  // The divisor matches the twelve numbered cases plus the default: byte 14 gives 1, byte 25 gives
  // 12 and lands in the default. A further case needs a larger divisor to be reached.
  switch (data[0] % 13) {
  case 0:
    roundTrip<COMMAND_HANDSHAKE::request>(body);
    break;
  case 1:
    roundTrip<COMMAND_HANDSHAKE::response>(body);
    break;
  case 2:
    roundTrip<COMMAND_TIMED_SYNC::request>(body);
    break;
  case 3:
    roundTrip<COMMAND_TIMED_SYNC::response>(body);
    break;
  case 4:
    roundTrip<COMMAND_PING::request>(body);
    break;
  case 5:
    roundTrip<COMMAND_PING::response>(body);
    break;
  case 6:
    roundTrip<NOTIFY_NEW_BLOCK::request>(body);
    break;
  case 7:
    roundTrip<NOTIFY_NEW_TRANSACTIONS::request>(body);
    break;
  case 8:
    roundTrip<NOTIFY_REQUEST_GET_OBJECTS::request>(body);
    break;
  case 9:
    roundTrip<NOTIFY_RESPONSE_GET_OBJECTS::request>(body);
    break;
  case 10:
    roundTrip<NOTIFY_REQUEST_CHAIN::request>(body);
    break;
  case 11:
    roundTrip<NOTIFY_RESPONSE_CHAIN_ENTRY::request>(body);
    break;
  default:
    roundTrip<NOTIFY_REQUEST_TX_POOL::request>(body);
    break;
  }
  return 0;
}
