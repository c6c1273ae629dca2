#pragma once

// Checks, sums, offset conversions and typed access over transaction records, shared by
// the transaction object, the core and the node RPC. Checks report through their result;
// typed access and the offset conversions throw std::runtime_error with fixed texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

enum class InputType : uint8_t { Invalid = 0, Key = 1, Base = 2 };
enum class OutputType : uint8_t { Invalid = 0, Key = 1 };

// Every input spends by ring signature (an empty list passes).
bool hasOnlyKeyInputs(const TransactionPrefix& transaction);
// The sums of the key input amounts and of the output amounts do not wrap.
bool inputSumFits(const TransactionPrefix& transaction);
bool outputSumFits(const TransactionPrefix& transaction);
// No two key inputs spend with the same key image.
bool hasDistinctKeyImages(const TransactionPrefix& transaction);

// The first output of amount 0 fails with "Zero amount output", the first whose key is not
// a curve point with "Output with invalid key"; the message is stored when error is given.
bool validateOutputTargets(const TransactionPrefix& transaction, std::string* error);

// Unchecked sums; the key input amounts in input order.
uint64_t sumInputAmounts(const TransactionPrefix& transaction);
std::vector<uint64_t> keyInputAmounts(const TransactionPrefix& transaction);
uint64_t sumOutputAmounts(const TransactionPrefix& transaction);

// Relative offsets are the first global index followed by the differences to the previous
// one. Offsets that do not map onto 32-bit global indexes are refused: a running sum
// that wraps, or absolute indexes out of ascending order.
std::vector<uint32_t> relativeOutputOffsetsToAbsolute(const std::vector<uint32_t>& offsets);
std::vector<uint32_t> absoluteOutputOffsetsToRelative(const std::vector<uint32_t>& offsets);

const TransactionInput& inputAt(const TransactionPrefix& transaction, size_t index);
const TransactionInput& inputAt(const TransactionPrefix& transaction, size_t index, InputType expected);
const TransactionOutput& outputAt(const TransactionPrefix& transaction, size_t index);
const TransactionOutput& outputAt(const TransactionPrefix& transaction, size_t index, OutputType expected);
InputType inputTypeOf(const TransactionInput& input);
OutputType outputTypeOf(const OutputTarget& target);
// The ring size of a key input; other inputs need no signature.
size_t requiredSignatureCount(const TransactionInput& input);

// Whether outputKey is the one-time key of output keyIndex for this derivation and spend key.
bool isOutputForKey(const Crypto::KeyDerivation& derivation, const Crypto::PublicKey& outputKey,
                    const Crypto::PublicKey& spendPublicKey, size_t keyIndex);
// The one-time key pair of one of the account's outputs and its key image. False, with the
// outputs untouched, when the transaction key or the account's spend key does not decode.
bool deriveOutputKeysAndKeyImage(const AccountKeys& keys, const Crypto::PublicKey& transactionPublicKey,
                                 size_t outputIndex, KeyPair& ephemeralKeys, Crypto::KeyImage& keyImage);
// The same for an output already found to be the account's, whose key is outputKey: the scan has
// the transaction's derivation at hand, and the one-time public key is the output's own key.
void deriveOutputKeysAndKeyImage(const Crypto::KeyDerivation& derivation, size_t outputIndex,
                                 const Crypto::PublicKey& outputKey, const Crypto::SecretKey& spendSecretKey,
                                 KeyPair& ephemeralKeys, Crypto::KeyImage& keyImage);
// Appends the indexes of the outputs that pay the address and sets amount to their total.
// A transaction key that does not decode pays nobody. Always true.
bool findOutputsToAccount(const TransactionPrefix& transaction, const AccountAddress& address,
                          const Crypto::SecretKey& viewSecretKey, std::vector<uint32_t>& outputIndexes,
                          uint64_t& amount);
// A fresh random pair; takes the random generator's lock itself.
KeyPair generateKeyPair();

// False when the bytes are not exactly one transaction; the outputs are then unchanged.
bool parseTransactionBinaryArray(const BinaryArray& bytes, Transaction& transaction, Crypto::Hash& hash,
                                 Crypto::Hash& prefixHash);
// True only for exactly 64 hex digits.
bool hexToHash(const std::string& text, Crypto::Hash& hash);

} // namespace Quorvane
