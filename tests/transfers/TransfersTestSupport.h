#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/CoinParameters.h"
#include "chain/CoinParametersBuilder.h"
#include "chain/ITransaction.h"
#include "support/RecordingLogger.h"
#include "transfers/TransfersContainer.h"

namespace Quorvane {
namespace Testing {

// Distinct 32-byte values numbered by the test: byte 0 tells the kind, bytes 1 to 4 the number.
template <typename Key> Key numbered(uint32_t number, uint8_t kind) {
  Key key = {};
  key.data[0] = kind;
  for (int i = 0; i < 4; ++i) {
    key.data[1 + i] = static_cast<uint8_t>(number >> (8 * i));
  }
  return key;
}
inline Crypto::Hash hashOf(uint32_t number) {
  return numbered<Crypto::Hash>(number, 0x11);
}
inline Crypto::KeyImage keyImageOf(uint32_t number) {
  return numbered<Crypto::KeyImage>(number, 0x22);
}
inline Crypto::PublicKey keyOf(uint32_t number) {
  return numbered<Crypto::PublicKey>(number, 0x33);
}

// A hand-made transaction: key inputs by amount and key image, outputs by amount, and a
// hash of the test's choosing (readers made from a prefix take the hash they are given).
struct TestTransaction {
  TestTransaction(uint32_t number, uint64_t unlockTime, std::vector<std::pair<uint64_t, uint32_t>> keyInputs,
                  std::vector<uint64_t> outputAmounts)
      : number(number), unlockTime(unlockTime), keyInputs(std::move(keyInputs)),
        outputAmounts(std::move(outputAmounts)) {}

  uint32_t number = 0;
  uint64_t unlockTime = 0;
  std::vector<std::pair<uint64_t, uint32_t>> keyInputs;
  std::vector<uint64_t> outputAmounts;
  BinaryArray extra;

  Crypto::Hash hash() const { return hashOf(number); }

  std::unique_ptr<ITransactionReader> reader() const {
    TransactionPrefix prefix;
    prefix.version = 1;
    prefix.unlockTime = unlockTime;
    prefix.extra = extra;
    for (const auto& [amount, keyImageNumber] : keyInputs) {
      KeyInput input;
      input.amount = amount;
      input.keyOffsets = {keyImageNumber};
      input.keyImage = keyImageOf(keyImageNumber);
      prefix.inputs.push_back(input);
    }
    uint32_t index = 0;
    for (uint64_t amount : outputAmounts) {
      TransactionOutput output;
      output.amount = amount;
      output.target = KeyOutput{keyOf(number * 100 + index++)};
      prefix.outputs.push_back(output);
    }
    return createTransactionPrefix(prefix, hash());
  }
};

inline IncomingOutput incoming(uint64_t amount, uint32_t keyImageNumber, uint32_t outputInTransaction,
                               uint32_t globalOutputIndex) {
  IncomingOutput output;
  output.type = KEY_OUTPUT_TYPE;
  output.amount = amount;
  output.globalOutputIndex = globalOutputIndex;
  output.outputInTransaction = outputInTransaction;
  output.transactionPublicKey = keyOf(9000 + keyImageNumber);
  output.outputKey = keyOf(8000 + keyImageNumber);
  output.keyImage = keyImageOf(keyImageNumber);
  return output;
}

inline TransactionPosition inBlock(uint32_t height, uint32_t transactionIndex = 1, uint64_t timestamp = 0) {
  TransactionPosition position;
  position.height = height;
  position.timestamp = timestamp == 0 ? 1000000 + height : timestamp;
  position.transactionIndex = transactionIndex;
  return position;
}

inline TransactionPosition unconfirmed() {
  return TransactionPosition{};
}

// A stream that cannot tell its length, as a socket or a pipe would be.
class UnseekableBuffer : public std::streambuf {
public:
  explicit UnseekableBuffer(std::string bytes) : bytes(std::move(bytes)) {
    setg(&this->bytes[0], &this->bytes[0], &this->bytes[0] + this->bytes.size());
  }

private:
  std::string bytes;
};

inline std::string savedForm(IStreamSerializable& object) {
  std::ostringstream out;
  object.save(out);
  return out.str();
}

// One set of coin parameters for every test: building them makes the genesis block.
inline const CoinParameters& testCoinParameters() {
  static Tests::RecordingLogger logger;
  static const CoinParameters parameters = CoinParametersBuilder(logger).build();
  return parameters;
}

// Balance flag sets the wallet uses, and the two that must select nothing.
constexpr uint32_t FLAGS_UNLOCKED_NO_TYPE = 0x01;
constexpr uint32_t FLAGS_ALL_STATES_NO_TYPE = 0xff;
constexpr uint32_t FLAGS_LOCKED_KEY = 0x0102;
constexpr uint32_t FLAGS_ACTUAL = 0xff01;
constexpr uint32_t FLAGS_PENDING = 0xff06;

} // namespace Testing
} // namespace Quorvane
