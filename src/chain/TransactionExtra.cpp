/*
 * Converts transaction extra between raw bytes and a list of typed fields. Reading goes through
 * parseTransactionExtra, which takes a tag byte and lets readField consume what follows from the
 * same stream; the extract and get functions run this parse and pick the first field of a type
 * with findField. Writing only appends: the add functions put a tag and then the payload at the
 * end of extra, and writeTransactionExtra picks the form for each field. A payment id is not a
 * field of its own but a nonce with a marker byte in front.
 */
#include "chain/TransactionExtra.h"

#include <cstring>
#include <exception>

#include "chain/BinaryConversions.h"
#include "chain/BinaryInputStreamSerializer.h"
#include "chain/ChainSerialization.h"
#include "common/MemoryInputStream.h"
#include "common/StreamTools.h"
#include "common/StringTools.h"

namespace Quorvane {

namespace {

// Reads one field after its tag byte; false when the field is malformed. A truncated field
// throws from the stream.
bool readField(uint8_t tag, Common::MemoryInputStream& stream, std::vector<TransactionExtraField>& fields) {
  switch (tag) {
  case TX_EXTRA_TAG_PADDING: {
    // Starts at 1 because the tag byte counts: a tag followed by three zeros gives size 4.
    size_t size = 1;
    while (!stream.endOfStream()) {
      if (size > TX_EXTRA_PADDING_MAX_COUNT) {
        return false;
      }

      uint8_t byte;
      Common::read(stream, byte);
      if (byte != 0) {
        return false;
      }

      ++size;
    }

    // The check in the loop runs before a read, so it misses the last byte. With 255 zeros after
    // the tag the loop ends at size 256 and is refused here; 254 zeros give 255 and pass.
    if (size > TX_EXTRA_PADDING_MAX_COUNT) {
      return false;
    }

    fields.emplace_back(TransactionExtraPadding{size});
    return true;
  }

  case TX_EXTRA_TAG_PUBKEY: {
    TransactionExtraPublicKey field;
    Common::read(stream, field.publicKey.data, sizeof(field.publicKey.data));
    fields.emplace_back(field);
    return true;
  }

  case TX_EXTRA_NONCE: {
    uint8_t size;
    Common::read(stream, size);
    TransactionExtraNonce field;
    field.nonce.resize(size);
    if (size > 0) {
      Common::read(stream, field.nonce.data(), size);
    }

    fields.emplace_back(std::move(field));
    return true;
  }

  case TX_EXTRA_MERGE_MINING_TAG: {
    // The next tag is read from wherever this serializer leaves the shared stream.
    BinaryInputStreamSerializer serializer(stream);
    TransactionExtraMergeMiningTag field;
    serialize(field, serializer);
    fields.emplace_back(field);
    return true;
  }

  default:
    // Unknown bytes are skipped: the next byte is read as a tag.
    return true;
  }
}

// Gives the first match in extra order, or null. The pointer refers into fields and holds only
// while that vector lives unchanged.
template <typename Field> const Field* findField(const std::vector<TransactionExtraField>& fields) {
  for (const TransactionExtraField& field : fields) {
    if (const Field* found = std::get_if<Field>(&field)) {
      return found;
    }
  }

  return nullptr;
}

} // namespace

bool parseTransactionExtra(const std::vector<uint8_t>& extra, std::vector<TransactionExtraField>& fields) {
  fields.clear();
  Common::MemoryInputStream stream(extra.data(), extra.size());
  try {
    while (!stream.endOfStream()) {
      uint8_t tag;
      Common::read(stream, tag);
      if (!readField(tag, stream, fields)) {
        return false;
      }
    }
  } catch (const std::exception&) {
    return false;
  }

  return true;
}

bool writeTransactionExtra(std::vector<uint8_t>& extra, const std::vector<TransactionExtraField>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const TransactionExtraField& field = fields[i];
    if (const auto* padding = std::get_if<TransactionExtraPadding>(&field)) {
      // Padding runs to the end of the extra when read back, so nothing may follow it.
      if (padding->size > TX_EXTRA_PADDING_MAX_COUNT || i + 1 != fields.size()) {
        return false;
      }

      // The size includes the tag byte, which is itself zero, so these zeros are the whole field:
      // size 4 writes four zeros, read back as a tag and three more.
      extra.insert(extra.end(), padding->size, 0);
    } else if (const auto* publicKey = std::get_if<TransactionExtraPublicKey>(&field)) {
      addPublicKeyToExtra(extra, publicKey->publicKey);
    } else if (const auto* nonce = std::get_if<TransactionExtraNonce>(&field)) {
      if (!addNonceToExtra(extra, nonce->nonce)) {
        return false;
      }
    } else if (!appendMergeMiningTagToExtra(extra, std::get<TransactionExtraMergeMiningTag>(field))) {
      return false;
    }
  }

  return true;
}

bool addPublicKeyToExtra(std::vector<uint8_t>& extra, const Crypto::PublicKey& publicKey) {
  extra.push_back(TX_EXTRA_TAG_PUBKEY);
  extra.insert(extra.end(), publicKey.data, publicKey.data + sizeof(publicKey.data));
  return true;
}

bool addNonceToExtra(std::vector<uint8_t>& extra, const std::vector<uint8_t>& nonce) {
  // The length travels in one byte, so 255 is the largest that fits. The check precedes any write
  // and leaves extra untouched on failure.
  if (nonce.size() > TX_EXTRA_NONCE_MAX_COUNT) {
    return false;
  }

  extra.push_back(TX_EXTRA_NONCE);
  extra.push_back(static_cast<uint8_t>(nonce.size()));
  extra.insert(extra.end(), nonce.begin(), nonce.end());
  return true;
}

bool appendMergeMiningTagToExtra(std::vector<uint8_t>& extra, const TransactionExtraMergeMiningTag& tag) {
  BinaryArray form;
  // Serialized into a separate buffer first, so a failure adds no stray tag byte to extra.
  if (!tryMakeBinaryArray(tag, form)) {
    return false;
  }

  extra.push_back(TX_EXTRA_MERGE_MINING_TAG);
  extra.insert(extra.end(), form.begin(), form.end());
  return true;
}

void setPaymentIdToExtraNonce(std::vector<uint8_t>& nonce, const Crypto::Hash& paymentId) {
  nonce.clear();
  nonce.push_back(TX_EXTRA_NONCE_PAYMENT_ID);
  nonce.insert(nonce.end(), paymentId.data, paymentId.data + sizeof(paymentId.data));
}

bool getPaymentIdFromExtraNonce(const std::vector<uint8_t>& nonce, Crypto::Hash& paymentId) {
  // The length test comes first, so nonce[0] is not read from an empty nonce. On failure paymentId
  // is left as it was.
  if (nonce.size() != sizeof(paymentId.data) + 1 || nonce[0] != TX_EXTRA_NONCE_PAYMENT_ID) {
    return false;
  }

  std::memcpy(paymentId.data, nonce.data() + 1, sizeof(paymentId.data));
  return true;
}

bool extractPaymentId(const std::vector<uint8_t>& extra, Crypto::Hash& paymentId) {
  std::vector<TransactionExtraField> fields;
  if (!parseTransactionExtra(extra, fields)) {
    return false;
  }

  // Only the first nonce is looked at: if it holds other bytes, a payment id in a later nonce is
  // not found.
  const TransactionExtraNonce* nonce = findField<TransactionExtraNonce>(fields);
  return nonce != nullptr && getPaymentIdFromExtraNonce(nonce->nonce, paymentId);
}

Crypto::PublicKey getTransactionPublicKeyFromExtra(const std::vector<uint8_t>& extra) {
  std::vector<TransactionExtraField> fields;
  parseTransactionExtra(extra, fields);
  const TransactionExtraPublicKey* publicKey = findField<TransactionExtraPublicKey>(fields);
  return publicKey != nullptr ? publicKey->publicKey : Crypto::NULL_PUBLIC_KEY;
}

bool getMergeMiningTagFromExtra(const std::vector<uint8_t>& extra, TransactionExtraMergeMiningTag& tag) {
  std::vector<TransactionExtraField> fields;
  parseTransactionExtra(extra, fields);
  const TransactionExtraMergeMiningTag* found = findField<TransactionExtraMergeMiningTag>(fields);
  if (found == nullptr) {
    return false;
  }

  tag = *found;
  return true;
}

bool createPaymentIdExtra(const std::string& paymentIdHex, std::vector<uint8_t>& extra) {
  std::vector<uint8_t> bytes;
  Crypto::Hash paymentId;
  if (!Common::fromHex(paymentIdHex, bytes) || bytes.size() != sizeof(paymentId.data)) {
    return false;
  }

  std::memcpy(paymentId.data, bytes.data(), sizeof(paymentId.data));
  std::vector<uint8_t> nonce;
  setPaymentIdToExtraNonce(nonce, paymentId);
  // The nonce is 33 bytes, marker plus id, so the length check passes and extra grows by 35: tag,
  // length, marker and 32 id bytes.
  return addNonceToExtra(extra, nonce);
}

} // namespace Quorvane
