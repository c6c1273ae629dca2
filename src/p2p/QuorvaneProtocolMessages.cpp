/*
 * Maps each chain notification, and the block entry shared by two of them, onto named fields of a
 * serializer. One function serves both directions: the serializer's type tells whether fields are
 * written out or filled in, and only the list helpers have to branch on it. The key strings are
 * what peers look up, so changing one breaks the exchange with nodes that use the old name.
 */
#include "p2p/QuorvaneProtocolMessages.h"

#include "chain/SerializationOverloads.h"

namespace Quorvane {

namespace {

// A list of byte strings as an array of strings; an absent key clears the list.
void serializeBlobList(std::vector<BinaryArray>& blobs, Common::StringSpan name, ISerializer& serializer) {
  if (serializer.type() == SerializerType::OUTPUT) {
    std::vector<std::string> strings;
    strings.reserve(blobs.size());
    for (const BinaryArray& blob : blobs) {
      strings.emplace_back(blob.begin(), blob.end());
    }
    serialize(strings, name, serializer);
    return;
  }

  // Reading goes through a fresh local list, so nothing the caller had in blobs can mix with what
  // arrives.
  std::vector<std::string> strings;
  serialize(strings, name, serializer);
  blobs.clear();
  blobs.reserve(strings.size());
  for (const std::string& text : strings) {
    blobs.emplace_back(text.begin(), text.end());
  }
}

// A block entry list: an array of block entry objects; an absent key clears the list.
void serializeBlockEntryList(std::vector<RawBlock>& blocks, Common::StringSpan name, ISerializer& serializer) {
  // count works both ways: it goes in as the number of blocks to write, and when reading
  // beginArray replaces it with the number of elements in the message.
  size_t count = blocks.size();
  if (!serializer.beginArray(count, name)) {
    if (serializer.type() == SerializerType::INPUT) {
      blocks.clear();
    }
    return;
  }

  if (serializer.type() == SerializerType::INPUT) {
    // The list grows only with the elements actually read.
    blocks.clear();
    for (size_t i = 0; i < count; ++i) {
      // The entry is added before its object is opened, so an element that cannot be opened still
      // leaves an empty block in its place and later ones keep their positions.
      blocks.emplace_back();
      if (serializer.beginObject(Common::StringSpan())) {
        serializeBlockEntry(blocks.back(), serializer);
        serializer.endObject();
      }
    }
  } else {
    for (RawBlock& block : blocks) {
      serializer.beginObject(Common::StringSpan());
      serializeBlockEntry(block, serializer);
      serializer.endObject();
    }
  }
  serializer.endArray();
}

} // namespace

void serializeBlockEntry(RawBlock& block, ISerializer& serializer) {
  serializeAsBinary(block.block, "block", serializer);
  serializeBlobList(block.transactions, "txs", serializer);
}

void serialize(NOTIFY_NEW_BLOCK::request& request, ISerializer& serializer) {
  // Without a "b" object the block keeps what it held, and the two numbers after it are still
  // processed.
  if (serializer.beginObject("b")) {
    serializeBlockEntry(request.b, serializer);
    serializer.endObject();
  }
  serializer(request.current_blockchain_height, "current_blockchain_height");
  serializer(request.hop, "hop");
}

void serialize(NOTIFY_NEW_TRANSACTIONS::request& request, ISerializer& serializer) {
  serializeBlobList(request.txs, "txs", serializer);
}

void serialize(NOTIFY_REQUEST_GET_OBJECTS::request& request, ISerializer& serializer) {
  // Both lists are packed: 100 block hashes make one blob of 3200 bytes, not an array of 100
  // elements.
  serializeAsBinary(request.txs, "txs", serializer);
  serializeAsBinary(request.blocks, "blocks", serializer);
}

void serialize(NOTIFY_RESPONSE_GET_OBJECTS::request& request, ISerializer& serializer) {
  // These transactions are already strings, so they need no conversion through serializeBlobList.
  serialize(request.txs, "txs", serializer);
  serializeBlockEntryList(request.blocks, "blocks", serializer);
  serializeAsBinary(request.missed_ids, "missed_ids", serializer);
  serializer(request.current_blockchain_height, "current_blockchain_height");
}

void serialize(NOTIFY_REQUEST_CHAIN::request& request, ISerializer& serializer) {
  serializeAsBinary(request.block_ids, "block_ids", serializer);
}

void serialize(NOTIFY_RESPONSE_CHAIN_ENTRY::request& request, ISerializer& serializer) {
  serializer(request.start_height, "start_height");
  serializer(request.total_height, "total_height");
  serializeAsBinary(request.m_block_ids, "m_block_ids", serializer);
}

void serialize(NOTIFY_REQUEST_TX_POOL::request& request, ISerializer& serializer) {
  serializeAsBinary(request.txs, "txs", serializer);
}

} // namespace Quorvane
