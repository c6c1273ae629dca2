/*
 * Builds, signs and inspects a transaction held in m_transaction, with its extra also parsed into
 * m_extraFields. Editing comes first and signing last: once signInputKey has stored a signature,
 * checkIfSigning makes the methods that change the extra, unlock time, inputs or outputs throw.
 * The ephemeral keys that addInput derives must be kept by the caller, as signInputKey needs them
 * for the same input. The hash is computed on demand and kept in m_cachedHash, which both editing
 * and signing reset.
 */
#include "chain/TransactionImpl.h"

#include <stdexcept>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/ObjectHashes.h"
#include "chain/TransactionUtils.h"
#include "crypto/Keys.h"
#include "crypto/RingSignature.h"

namespace Quorvane {

TransactionImpl::TransactionImpl() {
  KeyPair transactionKeys = generateKeyPair();
  m_transaction.version = 1;
  m_transaction.unlockTime = 0;
  m_extraFields.push_back(TransactionExtraPublicKey{transactionKeys.publicKey});
  rebuildExtra();
  m_secretKey = transactionKeys.secretKey;
}

// The extra bytes stay exactly as given and are not rebuilt from the fields, so the copy keeps the
// hash of its source.
TransactionImpl::TransactionImpl(const Transaction& transaction) : m_transaction(transaction) {
  // A broken extra keeps the fields read before the fault.
  parseTransactionExtra(m_transaction.extra, m_extraFields);
}

Crypto::Hash TransactionImpl::getTransactionHash() const {
  if (!m_cachedHash) {
    BinaryArray bytes = makeBinaryArray(m_transaction);
    m_cachedHash = computeBinaryArrayHash(bytes);
  }

  return *m_cachedHash;
}

bool TransactionImpl::getTransactionSecretKey(Crypto::SecretKey& key) const {
  if (!m_secretKey) {
    return false;
  }

  key = *m_secretKey;
  return true;
}

bool TransactionImpl::validateSignatures() const {
  if (m_transaction.signatures.size() < m_transaction.inputs.size()) {
    return false;
  }

  for (size_t i = 0; i < m_transaction.inputs.size(); ++i) {
    if (m_transaction.signatures[i].size() < requiredSignatureCount(m_transaction.inputs[i])) {
      return false;
    }
  }

  return true;
}

BinaryArray TransactionImpl::getTransactionData() const {
  return makeBinaryArray(m_transaction);
}

void TransactionImpl::setUnlockTime(uint64_t unlockTime) {
  checkIfSigning();
  m_transaction.unlockTime = unlockTime;
  m_cachedHash.reset();
}

void TransactionImpl::setPaymentId(const Crypto::Hash& paymentId) {
  checkIfSigning();
  BinaryArray nonce;
  setPaymentIdToExtraNonce(nonce, paymentId);
  // A payment id takes the nonce field, so it replaces an earlier nonce, and a later setExtraNonce
  // replaces it in turn.
  setExtraNonce(nonce);
}

void TransactionImpl::setExtraNonce(const BinaryArray& nonce) {
  checkIfSigning();
  // The length is written as one byte. Refusing here leaves both the fields and the bytes
  // unchanged.
  if (nonce.size() > 255) {
    throw std::runtime_error("Extra nonce is too long");
  }

  TransactionExtraNonce field{nonce};
  bool replaced = false;
  // Replacing in place keeps the field order. Payment id lookup takes the first nonce, so that is
  // the one to change.
  for (TransactionExtraField& existing : m_extraFields) {
    if (std::holds_alternative<TransactionExtraNonce>(existing)) {
      existing = field;
      replaced = true;
      break;
    }
  }

  if (!replaced) {
    m_extraFields.push_back(field);
  }

  rebuildExtra();
  m_cachedHash.reset();
}

void TransactionImpl::appendExtra(const BinaryArray& extraData) {
  checkIfSigning();
  m_transaction.extra.insert(m_transaction.extra.end(), extraData.begin(), extraData.end());
  // The bytes are part of the transaction, so a hash taken before no longer holds.
  m_cachedHash.reset();
}

size_t TransactionImpl::addInput(const SenderKeys& senderKeys, const RingInputInfo& info, KeyPair& ephemeralKeys) {
  checkIfSigning();
  KeyInput input;
  input.amount = info.amount;

  // Without the real output's keys the input could never be signed; refuse it now.
  if (!deriveOutputKeysAndKeyImage(senderKeys, info.realOutput.transactionPublicKey,
                                   info.realOutput.outputIndexInTransaction, ephemeralKeys, input.keyImage)) {
    throw std::runtime_error("Failed to derive the keys of the real output");
  }

  std::vector<uint32_t> globalIndexes;
  globalIndexes.reserve(info.ring.size());
  for (const RingMember& member : info.ring) {
    globalIndexes.push_back(member.globalOutputIndex);
  }

  // The input keeps its ring as relative offsets; signInputKey turns them back into global indexes
  // to compare them with the ring it is given.
  input.keyOffsets = absoluteOutputOffsetsToRelative(globalIndexes);
  return addInput(input);
}

size_t TransactionImpl::addInput(const KeyInput& input) {
  checkIfSigning();
  m_transaction.inputs.push_back(input);
  m_cachedHash.reset();
  return m_transaction.inputs.size() - 1;
}

size_t TransactionImpl::addOutput(uint64_t amount, const KeyOutput& output) {
  checkIfSigning();
  TransactionOutput transactionOutput;
  transactionOutput.amount = amount;
  transactionOutput.target = output;
  m_transaction.outputs.push_back(transactionOutput);
  m_cachedHash.reset();
  return m_transaction.outputs.size() - 1;
}

size_t TransactionImpl::addOutput(uint64_t amount, const AccountAddress& address) {
  checkIfSigning();
  if (!m_secretKey) {
    throw std::runtime_error("Operation requires transaction secret key");
  }

  // A key that does not decode would send the funds to a key nobody can spend.
  size_t outputIndex = m_transaction.outputs.size();
  // The position of the output goes into its key, so outputs must stay in the order they were
  // added: the third one uses index 2.
  Crypto::KeyDerivation derivation;
  KeyOutput output;
  if (!Crypto::generateKeyDerivation(address.viewPublicKey, *m_secretKey, derivation) ||
      !Crypto::derivePublicKey(derivation, outputIndex, address.spendPublicKey, output.key)) {
    throw std::runtime_error("Failed to derive the output key of the address");
  }

  return addOutput(amount, output);
}

void TransactionImpl::setTransactionSecretKey(const Crypto::SecretKey& key) {
  Crypto::PublicKey publicKey;
  // Receivers find their outputs through the public key in the extra, so outputs derived from a
  // secret key that does not match it would be lost to them.
  if (!Crypto::secretKeyToPublicKey(key, publicKey) || publicKey != getTransactionPublicKey()) {
    throw std::runtime_error("Secret transaction key does not match public key");
  }

  m_secretKey = key;
}

void TransactionImpl::signInputKey(size_t index, const RingInputInfo& info, const KeyPair& ephemeralKeys) {
  // There is no checkIfSigning here: inputs are signed one after another, and the signature list
  // is already non-empty after the first.
  const KeyInput& input = std::get<KeyInput>(inputAt(m_transaction, index, InputType::Key));
  // A ring other than the input's would sign for outputs the input does not reference, and a
  // list of another length would make the transaction unwritable.
  std::vector<uint32_t> globalIndexes = relativeOutputOffsetsToAbsolute(input.keyOffsets);
  // The real position is used as an index into the ring below, so it must be less than the ring
  // size; an empty ring fails this test too.
  if (info.ring.size() != globalIndexes.size() || info.realOutput.ringPosition >= info.ring.size()) {
    throw std::runtime_error("Ring does not match the input");
  }

  // Order counts as well as membership: for an input over outputs 5, 9 and 20, a ring listing 9,
  // 5, 20 is refused.
  for (size_t i = 0; i < info.ring.size(); ++i) {
    if (info.ring[i].globalOutputIndex != globalIndexes[i]) {
      throw std::runtime_error("Ring does not match the input");
    }
  }

  // Signing does not check that the secret key belongs to the real member; without this a
  // signature that can never verify would be stored as a success.
  const Crypto::PublicKey& realKey = info.ring[info.realOutput.ringPosition].targetKey;
  Crypto::PublicKey ephemeralPublicKey;
  Crypto::KeyImage keyImage;
  if (!Crypto::secretKeyToPublicKey(ephemeralKeys.secretKey, ephemeralPublicKey) || ephemeralPublicKey != realKey) {
    throw std::runtime_error("Ephemeral key does not own the real output of the ring");
  }

  // Recomputed from the checked key, since an input added as a ready KeyInput carries whatever key
  // image the caller gave it.
  Crypto::generateKeyImage(realKey, ephemeralKeys.secretKey, keyImage);
  if (keyImage != input.keyImage) {
    throw std::runtime_error("Key image of the input does not match the ephemeral key");
  }

  // The prefix leaves out the signatures, so this hash is the same for each input, whichever is
  // signed first.
  Crypto::Hash prefixHash = getTransactionPrefixHash();
  std::vector<const Crypto::PublicKey*> ring;
  ring.reserve(info.ring.size());
  for (const RingMember& member : info.ring) {
    ring.push_back(&member.targetKey);
  }

  std::vector<Crypto::Signature> signatures(ring.size());
  if (!Crypto::generateRingSignature(prefixHash, input.keyImage, ring.data(), ring.size(), ephemeralKeys.secretKey,
                                     info.realOutput.ringPosition, signatures.data())) {
    throw std::runtime_error("Failed to sign the input: a ring key does not decode");
  }

  // Grown only when short, so signatures of other inputs are kept. With two inputs, signing index
  // 0 first leaves an empty list at index 1, and validateSignatures stays false while that input
  // requires any.
  if (m_transaction.signatures.size() < m_transaction.inputs.size()) {
    m_transaction.signatures.resize(m_transaction.inputs.size());
  }

  // Stored only after signing has succeeded: a throw above leaves an unsigned transaction open to
  // editing.
  m_transaction.signatures[index] = std::move(signatures);
  m_cachedHash.reset();
}

void TransactionImpl::checkIfSigning() const {
  // One signed input is enough to lock the transaction, since its signature covers the whole
  // prefix. A signed transaction passed to the copying constructor is locked from the start.
  if (!m_transaction.signatures.empty()) {
    throw std::runtime_error("Cannot perform requested operation, since it will invalidate transaction signatures");
  }
}

void TransactionImpl::rebuildExtra() {
  // writeTransactionExtra appends, so the old bytes must go first.
  m_transaction.extra.clear();
  writeTransactionExtra(m_transaction.extra, m_extraFields);
}

std::unique_ptr<ITransaction> createTransaction() {
  return std::make_unique<TransactionImpl>();
}

std::unique_ptr<ITransaction> createTransaction(const Transaction& transaction) {
  return std::make_unique<TransactionImpl>(transaction);
}

} // namespace Quorvane
