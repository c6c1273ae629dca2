// A transaction from bytes, as a peer or a wallet hands it over. What parses must be the
// canonical form (it writes back to the same bytes), and every read-only helper the node
// runs on a received transaction must answer without failing.

#include "FuzzRecords.h"
#include "chain/BinaryConversions.h"
#include "chain/CachedTransaction.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "chain/TransactionUtils.h"
#include "crypto/Hash.h"

using namespace Quorvane;
using namespace Quorvane::Fuzz;

namespace {

void checkExtra(const BinaryArray& extra) {
  std::vector<TransactionExtraField> fields;
  parseTransactionExtra(extra, fields);
  getTransactionPublicKeyFromExtra(extra);
  Crypto::Hash paymentId;
  extractPaymentId(extra, paymentId);

  // Whatever fields were read write back into bytes that read again into the same fields.
  BinaryArray written;
  if (!writeTransactionExtra(written, fields)) {
    return;
  }
  std::vector<TransactionExtraField> again;
  check(parseTransactionExtra(written, again), "written extra fields parse");
  check(again.size() == fields.size(), "written extra fields read back one for one");
  for (size_t i = 0; i < fields.size(); ++i) {
    check(again[i].index() == fields[i].index(), "written extra fields keep their kinds");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BinaryArray input(data, data + size);
  Transaction transaction;
  Crypto::Hash hash;
  Crypto::Hash prefixHash;
  if (!parseTransactionBinaryArray(input, transaction, hash, prefixHash)) {
    checkExtra(input);
    return 0;
  }

  check(makeBinaryArray(transaction) == input, "a parsed transaction writes back to its bytes");

  CachedTransaction cached{BinaryArray(input)};
  check(cached.getTransactionHash() == hash, "the cached hash is the hash of the bytes");
  check(cached.getTransactionPrefixHash() == prefixHash, "the cached prefix hash is the prefix's object hash");
  cached.getTransactionFee();

  hasOnlyKeyInputs(transaction);
  inputSumFits(transaction);
  outputSumFits(transaction);
  hasDistinctKeyImages(transaction);
  keyInputAmounts(transaction);
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      completes([&] {
        std::vector<uint32_t> absolute = relativeOutputOffsetsToAbsolute(keyInput->keyOffsets);
        check(absoluteOutputOffsetsToRelative(absolute) == keyInput->keyOffsets, "offsets convert back");
      });
    }
  }

  checkExtra(transaction.extra);
  return 0;
}
