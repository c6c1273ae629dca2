/*
 * Implements the stateless helpers that read a transaction prefix: checks, sums, offset
 * conversions, typed access and output key derivation. Inputs and outputs are variants, so most
 * loops pick out the key alternative and pass over the rest; a caller that must rule out other
 * inputs has to call hasOnlyKeyInputs as well. The scan in findOutputsToAccount tests each key
 * output with isOutputForKey, and deriveOutputKeysAndKeyImage then yields the secret key and key
 * image for an output found that way.
 */
#include "chain/TransactionUtils.h"

#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/TransactionExtra.h"
#include "common/StringTools.h"
#include "crypto/Hash.h"
#include "crypto/Keys.h"

namespace Quorvane {

namespace {

// Compares the amount with the room left, because sum + amount could itself wrap. With sum at the
// maximum minus 5, an amount of 5 fits and 6 is refused. On refusal sum keeps its old value.
bool addFits(uint64_t& sum, uint64_t amount) {
  if (amount > std::numeric_limits<uint64_t>::max() - sum) {
    return false;
  }

  sum += amount;
  return true;
}

} // namespace

bool hasOnlyKeyInputs(const TransactionPrefix& transaction) {
  for (const TransactionInput& input : transaction.inputs) {
    if (!std::holds_alternative<KeyInput>(input)) {
      return false;
    }
  }

  return true;
}

// Inputs that are not key inputs add nothing and cannot make this fail.
bool inputSumFits(const TransactionPrefix& transaction) {
  uint64_t sum = 0;
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      if (!addFits(sum, keyInput->amount)) {
        return false;
      }
    }
  }

  return true;
}

bool outputSumFits(const TransactionPrefix& transaction) {
  uint64_t sum = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    if (!addFits(sum, output.amount)) {
      return false;
    }
  }

  return true;
}

bool hasDistinctKeyImages(const TransactionPrefix& transaction) {
  std::unordered_set<Crypto::KeyImage> seen;
  seen.reserve(transaction.inputs.size());
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      // insert reports false in second when the key image is already in the set, so the first
      // repeat ends the check.
      if (!seen.insert(keyInput->keyImage).second) {
        return false;
      }
    }
  }

  return true;
}

// Outputs are checked in order, amount before key, so the message belongs to the first faulty
// output, and one with both faults reports the zero amount. A target that is not a KeyOutput has
// only its amount checked.
bool validateOutputTargets(const TransactionPrefix& transaction, std::string* error) {
  for (const TransactionOutput& output : transaction.outputs) {
    if (output.amount == 0) {
      if (error != nullptr) {
        *error = "Zero amount output";
      }

      return false;
    }

    if (const KeyOutput* keyOutput = std::get_if<KeyOutput>(&output.target)) {
      if (!Crypto::checkKey(keyOutput->key)) {
        if (error != nullptr) {
          *error = "Output with invalid key";
        }

        return false;
      }
    }
  }

  return true;
}

// The sum wraps modulo 2^64, so it is the real total only when inputSumFits holds for the same
// prefix.
uint64_t sumInputAmounts(const TransactionPrefix& transaction) {
  uint64_t sum = 0;
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      sum += keyInput->amount;
    }
  }

  return sum;
}

std::vector<uint64_t> keyInputAmounts(const TransactionPrefix& transaction) {
  std::vector<uint64_t> amounts;
  amounts.reserve(transaction.inputs.size());
  for (const TransactionInput& input : transaction.inputs) {
    if (const KeyInput* keyInput = std::get_if<KeyInput>(&input)) {
      amounts.push_back(keyInput->amount);
    }
  }

  return amounts;
}

uint64_t sumOutputAmounts(const TransactionPrefix& transaction) {
  uint64_t sum = 0;
  for (const TransactionOutput& output : transaction.outputs) {
    sum += output.amount;
  }

  return sum;
}

// Works in place from the front: absolute[i - 1] is already a global index when it is added to the
// difference at i. For example, {10, 5, 3} becomes {10, 15, 18}. Empty and one-element lists come
// back unchanged.
std::vector<uint32_t> relativeOutputOffsetsToAbsolute(const std::vector<uint32_t>& offsets) {
  std::vector<uint32_t> absolute = offsets;
  for (size_t i = 1; i < absolute.size(); ++i) {
    if (absolute[i] > std::numeric_limits<uint32_t>::max() - absolute[i - 1]) {
      throw std::runtime_error("relativeOutputOffsetsToAbsolute, global index overflow");
    }

    absolute[i] += absolute[i - 1];
  }

  return absolute;
}

// The inverse of relativeOutputOffsetsToAbsolute: {10, 15, 18} becomes {10, 5, 3}. Equal
// neighbours are accepted and give a difference of 0.
std::vector<uint32_t> absoluteOutputOffsetsToRelative(const std::vector<uint32_t>& offsets) {
  std::vector<uint32_t> relative = offsets;
  for (size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1]) {
      throw std::runtime_error("absoluteOutputOffsetsToRelative, global indexes out of order");
    }

    // Both operands come from offsets, since relative[i - 1] has already been overwritten with a
    // difference.
    relative[i] = offsets[i] - offsets[i - 1];
  }

  return relative;
}

// The returned reference points into the transaction's own vector, so it must not outlive the
// transaction or a change to its inputs.
const TransactionInput& inputAt(const TransactionPrefix& transaction, size_t index) {
  if (index >= transaction.inputs.size()) {
    throw std::runtime_error("Transaction input index out of range");
  }

  return transaction.inputs[index];
}

// The index is checked before the type, so a bad index gives the range error, not the type error.
const TransactionInput& inputAt(const TransactionPrefix& transaction, size_t index, InputType expected) {
  const TransactionInput& input = inputAt(transaction, index);
  if (inputTypeOf(input) != expected) {
    throw std::runtime_error("Unexpected transaction input type");
  }

  return input;
}

const TransactionOutput& outputAt(const TransactionPrefix& transaction, size_t index) {
  if (index >= transaction.outputs.size()) {
    throw std::runtime_error("Transaction output index out of range");
  }

  return transaction.outputs[index];
}

const TransactionOutput& outputAt(const TransactionPrefix& transaction, size_t index, OutputType expected) {
  const TransactionOutput& output = outputAt(transaction, index);
  if (outputTypeOf(output.target) != expected) {
    throw std::runtime_error("Unexpected transaction output target type");
  }

  return output;
}

InputType inputTypeOf(const TransactionInput& input) {
  if (std::holds_alternative<KeyInput>(input)) {
    return InputType::Key;
  }

  if (std::holds_alternative<BaseInput>(input)) {
    return InputType::Base;
  }

  // Reached when the variant holds neither of the two types above; the typed inputAt then refuses
  // it for Key and Base alike.
  return InputType::Invalid;
}

OutputType outputTypeOf(const OutputTarget& target) {
  return std::holds_alternative<KeyOutput>(target) ? OutputType::Key : OutputType::Invalid;
}

size_t requiredSignatureCount(const TransactionInput& input) {
  const KeyInput* keyInput = std::get_if<KeyInput>(&input);
  return keyInput != nullptr ? keyInput->keyOffsets.size() : 0;
}

bool isOutputForKey(const Crypto::KeyDerivation& derivation, const Crypto::PublicKey& outputKey,
                    const Crypto::PublicKey& spendPublicKey, size_t keyIndex) {
  Crypto::PublicKey derived;
  // derived is compared only after a successful derivation; a spend key that cannot be used simply
  // yields no match.
  return Crypto::derivePublicKey(derivation, keyIndex, spendPublicKey, derived) && derived == outputKey;
}

// Starts from the account's keys alone: it computes the derivation and the output's public key,
// then leaves the rest to the overload. Both steps that can fail come before that call, which is
// the first to write to the outputs.
bool deriveOutputKeysAndKeyImage(const AccountKeys& keys, const Crypto::PublicKey& transactionPublicKey,
                                 size_t outputIndex, KeyPair& ephemeralKeys, Crypto::KeyImage& keyImage) {
  Crypto::KeyDerivation derivation;
  if (!Crypto::generateKeyDerivation(transactionPublicKey, keys.viewSecretKey, derivation)) {
    return false;
  }

  Crypto::PublicKey outputKey;
  if (!Crypto::derivePublicKey(derivation, outputIndex, keys.address.spendPublicKey, outputKey)) {
    return false;
  }

  deriveOutputKeysAndKeyImage(derivation, outputIndex, outputKey, keys.spendSecretKey, ephemeralKeys, keyImage);
  return true;
}

// outputKey is taken over without a check, so the caller must already know that it belongs to this
// derivation, index and spend key; otherwise the pair does not match. The secret key has to be
// derived first because the key image is computed from it.
void deriveOutputKeysAndKeyImage(const Crypto::KeyDerivation& derivation, size_t outputIndex,
                                 const Crypto::PublicKey& outputKey, const Crypto::SecretKey& spendSecretKey,
                                 KeyPair& ephemeralKeys, Crypto::KeyImage& keyImage) {
  ephemeralKeys.publicKey = outputKey;
  Crypto::deriveSecretKey(derivation, outputIndex, spendSecretKey, ephemeralKeys.secretKey);
  Crypto::generateKeyImage(ephemeralKeys.publicKey, ephemeralKeys.secretKey, keyImage);
}

bool findOutputsToAccount(const TransactionPrefix& transaction, const AccountAddress& address,
                          const Crypto::SecretKey& viewSecretKey, std::vector<uint32_t>& outputIndexes,
                          uint64_t& amount) {
  amount = 0;
  const Crypto::PublicKey transactionPublicKey = getTransactionPublicKeyFromExtra(transaction.extra);
  Crypto::KeyDerivation derivation;
  if (!Crypto::generateKeyDerivation(transactionPublicKey, viewSecretKey, derivation)) {
    return true;
  }

  // keyIndex counts key outputs only and enters the derivation, while outputIndex is the position
  // reported to the caller. With targets key, other, key, the last one is tested with keyIndex 1
  // and reported as 2.
  size_t keyIndex = 0;
  for (size_t outputIndex = 0; outputIndex < transaction.outputs.size(); ++outputIndex) {
    const TransactionOutput& output = transaction.outputs[outputIndex];
    if (const KeyOutput* keyOutput = std::get_if<KeyOutput>(&output.target)) {
      if (isOutputForKey(derivation, keyOutput->key, address.spendPublicKey, keyIndex)) {
        outputIndexes.push_back(static_cast<uint32_t>(outputIndex));
        amount += output.amount;
      }

      ++keyIndex;
    }
  }

  return true;
}

KeyPair generateKeyPair() {
  KeyPair pair;
  Crypto::generateKeys(pair.publicKey, pair.secretKey);
  return pair;
}

// The transaction hash covers the bytes exactly as given, while the prefix hash is computed from
// the parsed prefix. Everything is built in locals and assigned only after the last step that can
// fail.
bool parseTransactionBinaryArray(const BinaryArray& bytes, Transaction& transaction, Crypto::Hash& hash,
                                 Crypto::Hash& prefixHash) {
  Transaction parsed;
  if (!tryParseBinaryArray(bytes, parsed)) {
    return false;
  }

  Crypto::Hash parsedPrefixHash;
  // The cast makes the hash cover the prefix part alone and not the whole Transaction.
  if (!computeObjectHash(static_cast<const TransactionPrefix&>(parsed), parsedPrefixHash)) {
    return false;
  }

  hash = Crypto::fastHash(bytes.data(), bytes.size());
  prefixHash = parsedPrefixHash;
  transaction = std::move(parsed);
  return true;
}

bool hexToHash(const std::string& text, Crypto::Hash& hash) {
  Crypto::Hash decoded;
  size_t size = 0;
  // The length is tested first, two digits for each byte of the hash. Decoding goes into a local
  // so that a bad digit halfway leaves the caller's hash as it was.
  if (text.size() != 2 * sizeof(decoded.data) || !Common::fromHex(text, decoded.data, sizeof(decoded.data), size)) {
    return false;
  }

  hash = decoded;
  return true;
}

} // namespace Quorvane
