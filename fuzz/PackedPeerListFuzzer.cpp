// The packed peer list of handshake and timed-sync answers: any blob gives one entry per
// whole 24 bytes, and the entries pack back to those bytes.

#include "FuzzRecords.h"
#include "chain/KVBinaryInputStreamSerializer.h"
#include "chain/KVBinaryOutputStreamSerializer.h"
#include "common/MemoryInputStream.h"
#include "common/VectorOutputStream.h"
#include "p2p/P2pCommands.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

// Sends the input through storage twice, pairing the packed list function with a plain binary
// field each time. First the raw bytes are written and read back as peers, then those peers are
// written and read back as raw bytes. Both sides must use the same field name, and the serializer
// passed in decides whether the list is read or written.
struct ListRecord {
  std::vector<PeerEntry> list;
  std::string blob;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string blob(reinterpret_cast<const char*>(data), size);
  KVBinaryOutputStreamSerializer output;
  output.binary(blob, "local_peerlist");
  BinaryArray storage;
  Common::VectorOutputStream stream(storage);
  output.writeStorage(stream);

  std::vector<PeerEntry> list;
  // Takes the vector's pointer and size, so it must come after writeStorage has filled it.
  Common::MemoryInputStream input(storage.data(), storage.size());
  KVBinaryInputStreamSerializer reader(input, storage.size());
  serializePackedPeerList(list, "local_peerlist", reader);
  // The division drops a partial tail: 50 bytes give two entries.
  check(list.size() == size / PACKED_PEER_ENTRY_SIZE, "one entry per whole 24 bytes");

  KVBinaryOutputStreamSerializer again;
  serializePackedPeerList(list, "local_peerlist", again);
  BinaryArray written;
  Common::VectorOutputStream writtenStream(written);
  again.writeStorage(writtenStream);

  std::string packed;
  Common::MemoryInputStream writtenInput(written.data(), written.size());
  KVBinaryInputStreamSerializer writtenReader(writtenInput, written.size());
  writtenReader.binary(packed, "local_peerlist");
  // The blob is cut to whole entries, so 50 bytes compare as their first 48. Below 24 bytes both
  // sides must be empty.
  check(packed == blob.substr(0, list.size() * PACKED_PEER_ENTRY_SIZE), "the entries pack back to their bytes");
  return 0;
}
