#pragma once

// The extra bytes of a transaction as a sequence of tagged fields: the transaction public
// key receivers need to find their outputs, a nonce carrying a payment id or a miner's
// free bytes, a merge-mining tag, and zero padding. Nothing here throws: failures are
// false results, with the fields read or the bytes written before the failure kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "chain/ChainRecords.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

constexpr uint8_t TX_EXTRA_TAG_PADDING = 0x00;
constexpr uint8_t TX_EXTRA_TAG_PUBKEY = 0x01;
constexpr uint8_t TX_EXTRA_NONCE = 0x02;
constexpr uint8_t TX_EXTRA_MERGE_MINING_TAG = 0x03;

// The padding limit counts the tag byte too.
constexpr size_t TX_EXTRA_PADDING_MAX_COUNT = 255;
constexpr size_t TX_EXTRA_NONCE_MAX_COUNT = 255;

// First byte of a nonce that carries a payment id in its 32 further bytes.
constexpr uint8_t TX_EXTRA_NONCE_PAYMENT_ID = 0x00;

// Zero bytes running to the end of the extra.
struct TransactionExtraPadding {
  size_t size = 0;
};

struct TransactionExtraPublicKey {
  Crypto::PublicKey publicKey = {};
};

struct TransactionExtraNonce {
  std::vector<uint8_t> nonce;
};

// The alternatives are in tag order: the index of a field is its tag byte.
using TransactionExtraField = std::variant<TransactionExtraPadding, TransactionExtraPublicKey, TransactionExtraNonce,
                                           TransactionExtraMergeMiningTag>;

// Unknown tag bytes are skipped one by one. A truncated field, or padding that is not
// zeros to the end or longer than its limit, makes the result false.
bool parseTransactionExtra(const std::vector<uint8_t>& extra, std::vector<TransactionExtraField>& fields);
// Appends the fields to extra. Refuses a field the parser would not give back: padding
// that is too long or not the last field, a nonce that is too long.
bool writeTransactionExtra(std::vector<uint8_t>& extra, const std::vector<TransactionExtraField>& fields);

bool addPublicKeyToExtra(std::vector<uint8_t>& extra, const Crypto::PublicKey& publicKey);
bool addNonceToExtra(std::vector<uint8_t>& extra, const std::vector<uint8_t>& nonce);
bool appendMergeMiningTagToExtra(std::vector<uint8_t>& extra, const TransactionExtraMergeMiningTag& tag);

void setPaymentIdToExtraNonce(std::vector<uint8_t>& nonce, const Crypto::Hash& paymentId);
bool getPaymentIdFromExtraNonce(const std::vector<uint8_t>& nonce, Crypto::Hash& paymentId);
// The payment id of the first nonce field; false when the extra does not parse.
bool extractPaymentId(const std::vector<uint8_t>& extra, Crypto::Hash& paymentId);

// These two take fields found before a parse error into account.
// The key of the first public-key field, or the all-zero key.
Crypto::PublicKey getTransactionPublicKeyFromExtra(const std::vector<uint8_t>& extra);
bool getMergeMiningTagFromExtra(const std::vector<uint8_t>& extra, TransactionExtraMergeMiningTag& tag);

// Appends the payment-id nonce for 64 hex digits; false for any other text.
bool createPaymentIdExtra(const std::string& paymentIdHex, std::vector<uint8_t>& extra);

} // namespace Quorvane
