/*
 * Tracks owned outputs as they move between three sets: unconfirmed, available and spent.
 * addTransaction puts new outputs into the first or second and moves the outputs its inputs spend
 * into the third; markTransactionConfirmed, deleteUnconfirmedTransaction and detach later move
 * them on, back or out. Running balances are adjusted through count along with these moves, so
 * balance needs no walk over the outputs. Public operations on this state take m_mutex, which is
 * not recursive, so they must not call one another; the private helpers expect it to be held
 * already. save and load carry the sets and the height, and load rebuilds the balances.
 */
#include "transfers/TransfersContainer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <tuple>

#include "chain/BinaryInputStreamSerializer.h"
#include "chain/BinaryOutputStreamSerializer.h"
#include "chain/SerializationOverloads.h"
#include "common/StdInputStream.h"
#include "common/StdOutputStream.h"
#include "common/StreamTools.h"
#include "common/StringOutputStream.h"
#include "transfers/HexText.h"
#include "transfers/StreamSize.h"

namespace Quorvane {

using namespace Logging;

namespace {

// Outputs of other types are stored and saved as well, but the key image checks, the visibility
// rule and the balances pass over them.
bool isKeyOutput(const OutputRecord& output) {
  return output.type == KEY_OUTPUT_TYPE;
}

// Earliest in the chain first; equal positions keep their order.
template <typename Output> bool earlierInChain(const Output* left, const Output* right) {
  return std::tie(left->blockHeight, left->transactionIndex) < std::tie(right->blockHeight, right->transactionIndex);
}

OutputRecord outputRecord(const ContainerOutput& output) {
  return static_cast<const OutputRecord&>(output);
}

SpentOutputInfo spentOutputInfo(const SpentOutputRecord& output) {
  SpentOutputInfo info;
  // Copies only the OutputRecord part, so blockHeight still tells where the output was created;
  // the block that spent it goes into the separate spending fields below.
  static_cast<OutputRecord&>(info) = static_cast<const OutputRecord&>(output);
  info.spendingBlockHeight = output.spendingBlock.height;
  info.timestamp = output.spendingBlock.timestamp;
  info.spendingTransactionHash = output.spendingTransactionHash;
  info.keyImage = output.keyImage;
  info.inputInTransaction = output.inputInTransaction;
  return info;
}

// The saved form. Every record is read into a default-constructed value, so fields a record
// does not carry (the output key of other kinds) stay zero.
void serializeRecord(TransactionInfo& info, ISerializer& s) {
  // The same statements write and read, the serializer deciding the direction. Their order is
  // therefore the saved layout: moving, adding or dropping a line makes existing saves unreadable,
  // so it needs a new SAVED_FORM_VERSION.
  serialize(info.transactionHash, "", s);
  serialize(info.publicKey, "", s);
  serializeIndex32(info.blockHeight, "", s);
  s(info.timestamp, "");
  s(info.unlockTime, "");
  s(info.totalAmountIn, "");
  s(info.totalAmountOut, "");
  serialize(info.extra, "", s);
  serialize(info.paymentId, "", s);
}

void serializeRecord(ContainerOutput& output, ISerializer& s) {
  // The type has to come first: when loading, the test at the end of this function uses the value
  // just read to decide whether an output key follows.
  s(output.type, "type");
  s(output.amount, "");
  serializeIndex32(output.globalOutputIndex, "", s);
  s(output.outputInTransaction, "");
  serialize(output.transactionPublicKey, "", s);
  serialize(output.keyImage, "", s);
  s(output.unlockTime, "");
  serializeIndex32(output.blockHeight, "", s);
  s(output.transactionIndex, "");
  serialize(output.transactionHash, "", s);
  s(output.visible, "");
  if (output.type == KEY_OUTPUT_TYPE) {
    serialize(output.outputKey, "", s);
  }
}

void serializeRecord(TransactionPosition& position, ISerializer& s) {
  serializeIndex32(position.height, "height", s);
  s(position.timestamp, "timestamp");
  s(position.transactionIndex, "transactionIndex");
}

void serializeRecord(SpentOutputRecord& output, ISerializer& s) {
  // A spent record starts with the same bytes as an unspent one and adds the spending details
  // after them, so a change to the ContainerOutput layout changes this one too.
  serializeRecord(static_cast<ContainerOutput&>(output), s);
  s.beginObject("spendingBlock");
  serializeRecord(output.spendingBlock, s);
  s.endObject();
  serialize(output.spendingTransactionHash, "spendingTransactionHash", s);
  s(output.inputInTransaction, "inputInTransaction");
}

// Arrays are written in a fixed order, that of the records' own bytes, so that equal states save
// to equal bytes whatever the history of their sets; the order carries no meaning on load.
template <typename Set> void saveSet(Set& set, Common::StringSpan name, ISerializer& s, Common::IOutputStream& out) {
  std::vector<std::string> records;
  records.reserve(set.size());
  for (const auto& record : set) {
    // serializeRecord takes a non-const reference because it also serves loading, while set
    // elements are const, hence the copy.
    typename Set::value_type copy = record;
    records.emplace_back();
    Common::StringOutputStream recordStream(records.back());
    BinaryOutputStreamSerializer recordSerializer(recordStream);
    serializeRecord(copy, recordSerializer);
  }
  std::sort(records.begin(), records.end());
  size_t count = records.size();
  s.beginArray(count, name);
  // The binary form adds nothing around an element, so the records' bytes are the array's.
  for (const std::string& record : records) {
    // These bytes go past the serializer, so out must be the very stream that s writes to;
    // otherwise the records would not land right after their count.
    Common::write(out, record.data(), record.size());
  }
  s.endArray();
}

// The serializer has already refused a count that the remaining bytes cannot hold, so nothing
// is allocated ahead of the elements read.
template <typename Set> void loadSet(Set& set, Common::StringSpan name, ISerializer& s) {
  size_t count = 0;
  s.beginArray(count, name);
  for (size_t i = 0; i < count; ++i) {
    // A fresh record for every element, so that a field left unread cannot keep the value of the
    // element before.
    typename Set::value_type record;
    s.beginObject("");
    serializeRecord(record, s);
    s.endObject();
    set.insert(std::move(record));
  }
  s.endArray();
}

// load accepts exactly this number and refuses others, so a changed layout with an unchanged
// number would be misread instead of rejected.
constexpr uint32_t SAVED_FORM_VERSION = 0;

} // namespace

// Whole seconds since the system clock's epoch. The result of a Clock is compared directly with
// time-based unlock values, so another clock passed to the constructor must count in the same
// unit.
uint64_t TransfersContainer::systemClock() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TransfersContainer::TransfersContainer(const CoinParameters& coinParameters, ILogger& logger,
                                       uint64_t transferSpendableAge, Clock clock)
    : m_transferSpendableAge(transferSpendableAge), m_coinParameters(coinParameters), m_clock(std::move(clock)),
      m_logger(logger, "TransfersContainer") {
}

// Returns whether the transaction concerns this container, that is, whether it brought outputs or
// spent a held one; only then is a TransactionInfo stored. A confirmed transaction moves the
// height on even when the result is false. On an exception the transfers already entered for it
// are taken out again, so the caller sees all of the transaction or nothing of it.
bool TransfersContainer::addTransaction(const TransactionPosition& block, const ITransactionReader& transaction,
                                        const std::vector<IncomingOutput>& outputs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Crypto::Hash transactionHash = {};
  bool transactionStored = false;
  try {
    transactionHash = transaction.getTransactionHash();
    // Looked up before the checks below can throw, because the handler at the end must tell a
    // half-entered transaction from one that was already here.
    transactionStored = m_transactions.count(transactionHash) != 0;
    // An equal height is accepted, since one block can hold several transactions: after one at
    // height 100, another at 100 passes and one at 99 throws.
    if (block.height < m_currentHeight) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to add transaction: block index < m_currentHeight"
                                  << ", block " << block.height << ", m_currentHeight " << m_currentHeight;
      throw std::invalid_argument("Failed to add transaction: block index < m_currentHeight");
    }
    if (transactionStored) {
      m_logger(ERROR, BRIGHT_RED) << "Transaction is already added"
                                  << ", hash " << hexText(transactionHash);
      throw std::invalid_argument("Transaction is already added");
    }

    bool added = addTransactionOutputs(block, transaction, outputs);
    // The call stands left of the || on purpose: with added first, a transaction that brought
    // outputs would skip its inputs, and the outputs it spends would stay available.
    added = addTransactionInputs(block, transaction) || added;
    if (added) {
      TransactionInfo info;
      info.transactionHash = transactionHash;
      info.publicKey = transaction.getTransactionPublicKey();
      info.blockHeight = block.height;
      info.timestamp = block.timestamp;
      info.unlockTime = transaction.getUnlockTime();
      info.totalAmountIn = transaction.getInputTotalAmount();
      info.totalAmountOut = transaction.getOutputTotalAmount();
      info.extra = transaction.getExtra();
      if (!transaction.getPaymentId(info.paymentId)) {
        info.paymentId = {};
      }
      m_transactions.insert(std::move(info));
    }
    // An unconfirmed transaction has no place in the chain yet, so it must leave the height alone.
    if (block.height != UNCONFIRMED_TRANSACTION_HEIGHT) {
      m_currentHeight = block.height;
    }
    return added;
  } catch (...) {
    // For a transaction that was stored before this call, erasing by hash would remove the
    // transfers of that earlier, valid entry, so the rejection of a duplicate changes nothing.
    if (!transactionStored) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to add transaction, remove transaction transfers, block " << block.height
                                  << ", transaction hash " << hexText(transactionHash);
      eraseTransactionTransfers(transactionHash);
    }
    throw;
  }
}

bool TransfersContainer::addTransactionOutputs(const TransactionPosition& block, const ITransactionReader& transaction,
                                               const std::vector<IncomingOutput>& outputs) {
  Crypto::Hash transactionHash = transaction.getTransactionHash();
  bool positionUnconfirmed = block.height == UNCONFIRMED_TRANSACTION_HEIGHT;
  for (const IncomingOutput& incoming : outputs) {
    bool outputUnconfirmed = incoming.globalOutputIndex == UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX;
    // Block and output must agree: an unconfirmed transaction has no global output indexes, and a
    // confirmed one needs a real index for every owned output. A mix throws, and addTransaction
    // then removes the outputs entered by earlier rounds of this loop.
    if (positionUnconfirmed != outputUnconfirmed) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to add transaction output: globalOutputIndex is invalid"
                                  << ", globalOutputIndex " << incoming.globalOutputIndex
                                  << ", transaction is confirmed " << (positionUnconfirmed ? 0 : 1);
      throw std::invalid_argument("Failed to add transaction output: globalOutputIndex is invalid");
    }

    ContainerOutput output;
    static_cast<IncomingOutput&>(output) = incoming;
    output.transactionHash = transactionHash;
    output.unlockTime = transaction.getUnlockTime();
    output.blockHeight = block.height;
    output.transactionIndex = block.transactionIndex;
    output.visible = true;

    if (positionUnconfirmed) {
      m_unconfirmedTransfers.insert(output);
      count(m_unconfirmedTransfers, output, Count::In);
    } else {
      if (isKeyOutput(output)) {
        // Only the same output of the same transaction counts as a duplicate. Different outputs
        // may share one key image; they are stored side by side, and updateKeyImageVisibility
        // picks the one that counts.
        auto sameOutput = [&](const ContainerOutput& stored) {
          return isKeyOutput(stored) && stored.transactionHash == output.transactionHash &&
                 stored.outputInTransaction == output.outputInTransaction;
        };
        auto available = m_availableTransfers.get<ByKeyImage>().equal_range(output.keyImage);
        bool exists = std::any_of(available.first, available.second, sameOutput);
        auto spent = m_spentTransfers.get<ByKeyImage>().equal_range(output.keyImage);
        exists = exists || std::any_of(spent.first, spent.second, sameOutput);
        if (exists) {
          m_logger(ERROR, BRIGHT_RED) << "Failed to add transaction output: key output already exists"
                                      << ", transaction hash " << hexText(transactionHash) << ", output index "
                                      << output.outputInTransaction << ", key image " << hexText(output.keyImage);
          throw std::runtime_error("Failed to add transaction output: key output already exists");
        }
      }
      m_availableTransfers.insert(output);
      // Counted with visible still true, before the key image is examined. If the output turns out
      // to be hidden, updateKeyImageVisibility takes the amount back out, so the balance ends up
      // right in both cases.
      count(m_availableTransfers, output, Count::In);
    }

    if (isKeyOutput(output)) {
      updateKeyImageVisibility(output.keyImage);
    }
  }
  return !outputs.empty();
}

// Moves the held outputs that the transaction's key inputs spend from available to spent. An input
// whose key image matches no held output belongs to somebody else and is skipped without an error.
// Returns true when at least one output was moved.
bool TransfersContainer::addTransactionInputs(const TransactionPosition& block, const ITransactionReader& transaction) {
  Crypto::Hash transactionHash = transaction.getTransactionHash();
  bool added = false;
  for (size_t i = 0; i < transaction.getInputCount(); ++i) {
    if (transaction.getInputType(i) != InputType::Key) {
      continue;
    }
    KeyInput input;
    transaction.getInput(i, input);

    auto& spentByKeyImage = m_spentTransfers.get<ByKeyImage>();
    auto spent = spentByKeyImage.find(input.keyImage);
    // A key image can be spent once. The throw also covers a transaction that uses the same key
    // image in two of its inputs, because the first input has already placed it in the spent set.
    if (spent != spentByKeyImage.end() && isKeyOutput(*spent)) {
      m_logger(ERROR, BRIGHT_RED) << "Failed add key input: key image already spent"
                                  << ", key image " << hexText(input.keyImage) << "\n    rejected transaction"
                                  << ": hash " << hexText(transactionHash) << ", block " << block.height
                                  << ", transaction index " << block.transactionIndex << ", input " << i
                                  << "\n    spending transaction"
                                  << ": hash " << hexText(spent->spendingTransactionHash) << ", block "
                                  << spent->spendingBlock.height << ", input " << spent->inputInTransaction
                                  << "\n    spent output        "
                                  << ": hash " << hexText(spent->transactionHash) << ", block " << spent->blockHeight
                                  << ", transaction index " << spent->transactionIndex << ", output "
                                  << spent->outputInTransaction << ", amount "
                                  << m_coinParameters.formatAmount(spent->amount);
      throw std::runtime_error("Failed add key input: key image already spent");
    }

    std::vector<const ContainerOutput*> available;
    auto availableRange = m_availableTransfers.get<ByKeyImage>().equal_range(input.keyImage);
    // Hidden outputs are candidates too: visibility decides what the balance shows, not what the
    // chain may spend.
    for (auto it = availableRange.first; it != availableRange.second; ++it) {
      if (isKeyOutput(*it)) {
        available.push_back(&*it);
      }
    }
    size_t unconfirmedCount = 0;
    auto unconfirmedRange = m_unconfirmedTransfers.get<ByKeyImage>().equal_range(input.keyImage);
    for (auto it = unconfirmedRange.first; it != unconfirmedRange.second; ++it) {
      unconfirmedCount += isKeyOutput(*it) ? 1 : 0;
    }

    if (!available.empty()) {
      std::stable_sort(available.begin(), available.end(), earlierInChain<ContainerOutput>);
      // With several outputs under one key image, the amount tells which one is spent, and the
      // earliest wins among equal amounts. Say amounts 5 at height 10 and 7 at height 20 are held:
      // an input of 7 spends the second although only the first was visible, and an input of 6
      // throws.
      auto match = std::find_if(available.begin(), available.end(),
                                [&](const ContainerOutput* output) { return output->amount == input.amount; });
      if (match == available.end()) {
        m_logger(ERROR, BRIGHT_RED) << "Failed to add key input: invalid amount"
                                    << ", key image " << hexText(input.keyImage) << ", amount "
                                    << m_coinParameters.formatAmount(input.amount);
        throw std::runtime_error("Failed to add key input: invalid amount");
      }

      SpentOutputRecord spentOutput;
      static_cast<ContainerOutput&>(spentOutput) = **match;
      spentOutput.spendingBlock = block;
      spentOutput.spendingTransactionHash = transactionHash;
      spentOutput.inputInTransaction = static_cast<uint32_t>(i);

      auto& availableByKeyImage = m_availableTransfers.get<ByKeyImage>();
      // Counting out and copying both come before the erase, because **match refers to the element
      // inside the set and is gone afterwards.
      count(m_availableTransfers, **match, Count::Out);
      availableByKeyImage.erase(availableByKeyImage.iterator_to(**match));
      m_spentTransfers.insert(std::move(spentOutput));
      // With the output now in the spent set, the others that share its key image become hidden
      // and leave the balance, since they can no longer be spent.
      updateKeyImageVisibility(input.keyImage);
      added = true;
    } else if (unconfirmedCount > 0) {
      m_logger(ERROR, BRIGHT_RED) << "Failed to add key input: spend output of unconfirmed transaction"
                                  << ", key image " << hexText(input.keyImage);
      throw std::runtime_error("Failed to add key input: spend output of unconfirmed transaction");
    }
  }
  return added;
}

// Undoes what a transaction did to the three sets: first the outputs it spent return to available,
// then the outputs it created are dropped from unconfirmed and available. Its entry in
// m_transactions is left to the caller. A hash with no transfers changes nothing.
void TransfersContainer::eraseTransactionTransfers(const Crypto::Hash& transactionHash) {
  auto& spentBySpender = m_spentTransfers.get<BySpendingTransaction>();
  auto spent = spentBySpender.equal_range(transactionHash);
  std::vector<ContainerOutput> restored;
  for (auto it = spent.first; it != spent.second; ++it) {
    // Copies only the ContainerOutput part, which drops the spending details. The copies are
    // needed because the erase below destroys the records.
    restored.push_back(static_cast<const ContainerOutput&>(*it));
  }
  spentBySpender.erase(spent.first, spent.second);
  for (const ContainerOutput& output : restored) {
    m_availableTransfers.insert(output);
    // The record may come back beside others with its key image. If an 8 returns next to an
    // earlier hidden 5, the 8 is counted in here, and the visibility update then counts the 5 in
    // and the 8 out, leaving 5.
    count(m_availableTransfers, output, Count::In);
    if (isKeyOutput(output)) {
      updateKeyImageVisibility(output.keyImage);
    }
  }

  for (OutputSet* set : {&m_unconfirmedTransfers, &m_availableTransfers}) {
    auto& byTransaction = set->get<ByTransaction>();
    auto held = byTransaction.equal_range(transactionHash);
    std::vector<Crypto::KeyImage> keyImages;
    for (auto it = held.first; it != held.second; ++it) {
      count(*set, *it, Count::Out);
      if (isKeyOutput(*it)) {
        // Remembered for after the erase: visibility has to be worked out without the outputs
        // being removed, so that a remaining output with the same key image can become visible.
        keyImages.push_back(it->keyImage);
      }
    }
    byTransaction.erase(held.first, held.second);
    for (const Crypto::KeyImage& keyImage : keyImages) {
      updateKeyImageVisibility(keyImage);
    }
  }
}

// Among the outputs of all three sets that carry the key image, at most one counts: a spent one,
// else the earliest available one, else a single unconfirmed one. Several unconfirmed outputs
// with one key image are all doubtful, so none counts.
void TransfersContainer::updateKeyImageVisibility(const Crypto::KeyImage& keyImage) {
  // Spent outputs count in no balance; the other two sets keep theirs in step.
  auto setVisible = [this](OutputSet& set, auto it, bool visible) {
    // count ignores hidden outputs, so just one of the two calls around the change has an effect:
    // hiding a 7 subtracts 7 in the first, showing it adds 7 in the second. Changing the flag
    // without both calls would leave the balance wrong for good.
    if (it->visible != visible) {
      count(set, *it, Count::Out);
      set.get<ByKeyImage>().modify(it, [visible](ContainerOutput& output) { output.visible = visible; });
      count(set, *it, Count::In);
    }
  };
  auto setRangeVisible = [&](OutputSet& set, bool visible) {
    auto& byKeyImage = set.get<ByKeyImage>();
    auto range = byKeyImage.equal_range(keyImage);
    for (auto it = range.first; it != range.second; ++it) {
      if (isKeyOutput(*it)) {
        setVisible(set, it, visible);
      }
    }
  };

  auto& spentByKeyImage = m_spentTransfers.get<ByKeyImage>();
  auto spent = spentByKeyImage.find(keyImage);
  if (spent != spentByKeyImage.end() && isKeyOutput(*spent)) {
    // The spent output may have been a hidden one when its amount was matched, so the flag it
    // brought along is corrected here.
    if (!spent->visible) {
      spentByKeyImage.modify(spent, [](SpentOutputRecord& output) { output.visible = true; });
    }
    setRangeVisible(m_unconfirmedTransfers, false);
    setRangeVisible(m_availableTransfers, false);
    return;
  }

  auto& availableByKeyImage = m_availableTransfers.get<ByKeyImage>();
  auto available = availableByKeyImage.equal_range(keyImage);
  auto earliest = availableByKeyImage.end();
  for (auto it = available.first; it != available.second; ++it) {
    if (isKeyOutput(*it) && (earliest == availableByKeyImage.end() || earlierInChain(&*it, &*earliest))) {
      earliest = it;
    }
  }
  if (earliest != availableByKeyImage.end()) {
    setRangeVisible(m_unconfirmedTransfers, false);
    for (auto it = available.first; it != available.second; ++it) {
      if (isKeyOutput(*it)) {
        // Showing one and hiding the rest in a single pass also repairs the choice when an earlier
        // output has just been added or the former choice has just been removed.
        setVisible(m_availableTransfers, it, it == earliest);
      }
    }
    return;
  }

  auto& unconfirmedByKeyImage = m_unconfirmedTransfers.get<ByKeyImage>();
  auto unconfirmed = unconfirmedByKeyImage.equal_range(keyImage);
  // From here on this local hides the count methods; the lambdas above were bound to those methods
  // before it was declared.
  size_t count = 0;
  for (auto it = unconfirmed.first; it != unconfirmed.second; ++it) {
    count += isKeyOutput(*it) ? 1 : 0;
  }
  // With one output left it becomes visible, with two both are hidden, and when one of the two is
  // deleted later the other is shown again.
  setRangeVisible(m_unconfirmedTransfers, count == 1);
}

// Refuses confirmed and unknown transactions by returning false; confirmed ones leave through
// detach. Outputs the transaction had spent become available again.
bool TransfersContainer::deleteUnconfirmedTransaction(const Crypto::Hash& transactionHash) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_transactions.find(transactionHash);
  if (it == m_transactions.end() || it->blockHeight != UNCONFIRMED_TRANSACTION_HEIGHT) {
    return false;
  }
  eraseTransactionTransfers(transactionHash);
  m_transactions.erase(it);
  return true;
}

// Moves an unconfirmed transaction into a block: its outputs go from unconfirmed to available with
// their global indexes, and the outputs it spent get the spending block. Returns false when the
// transaction is unknown or already confirmed. m_currentHeight is neither checked nor moved.
bool TransfersContainer::markTransactionConfirmed(const TransactionPosition& block, const Crypto::Hash& transactionHash,
                                                  const std::vector<uint32_t>& globalIndices) {
  if (block.height == UNCONFIRMED_TRANSACTION_HEIGHT) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to confirm transaction: block height is unconfirmed"
                                << ", transaction hash " << hexText(transactionHash);
    throw std::invalid_argument("Failed to confirm transaction: block height is unconfirmed");
  }

  std::lock_guard<std::mutex> lock(m_mutex);
  auto transaction = m_transactions.find(transactionHash);
  if (transaction == m_transactions.end() || transaction->blockHeight != UNCONFIRMED_TRANSACTION_HEIGHT) {
    return false;
  }

  try {
    // The height is also the key of an index, so it is changed through modify, which puts the
    // entry in its new place.
    m_transactions.modify(transaction, [&](TransactionInfo& info) {
      info.blockHeight = block.height;
      info.timestamp = block.timestamp;
    });

    auto& unconfirmedByTransaction = m_unconfirmedTransfers.get<ByTransaction>();
    auto held = unconfirmedByTransaction.equal_range(transactionHash);
    for (auto it = held.first; it != held.second;) {
      // globalIndices is indexed by position in the whole transaction, not by count of owned
      // outputs. If only output 3 is owned, at least four elements are needed and the fourth is
      // used.
      if (it->outputInTransaction >= globalIndices.size()) {
        m_logger(ERROR, BRIGHT_RED) << "Failed to confirm transaction: not enough elements in globalIndices"
                                    << ", globalIndices.size() " << globalIndices.size() << ", output index "
                                    << it->outputInTransaction;
        throw std::invalid_argument("Failed to confirm transaction: not enough elements in globalIndices");
      }
      // A copy, since the stored record is erased below while its key image is still needed for
      // the visibility update.
      ContainerOutput output = *it;
      output.blockHeight = block.height;
      output.transactionIndex = block.transactionIndex;
      output.globalOutputIndex = globalIndices[output.outputInTransaction];
      m_availableTransfers.insert(output);
      count(m_availableTransfers, output, Count::In);
      count(m_unconfirmedTransfers, *it, Count::Out);
      it = unconfirmedByTransaction.erase(it);
      if (isKeyOutput(output)) {
        // Runs only after the output has left the unconfirmed set, so it is weighed once and as an
        // available output. One that was hidden among several unconfirmed outputs can become
        // visible here.
        updateKeyImageVisibility(output.keyImage);
      }
    }

    auto& spentBySpender = m_spentTransfers.get<BySpendingTransaction>();
    auto spent = spentBySpender.equal_range(transactionHash);
    for (auto it = spent.first; it != spent.second; ++it) {
      spentBySpender.modify(it, [&](SpentOutputRecord& output) { output.spendingBlock = block; });
    }
  } catch (const std::exception& error) {
    m_logger(ERROR, BRIGHT_RED) << "markTransactionConfirmed failed: " << error.what()
                                << ", rollback changes, block index " << block.height << ", tx "
                                << hexText(transactionHash);
    // A throw in the middle can leave some outputs moved and others not. The rollback brings the
    // moved ones back before the exception goes on to the caller.
    rollbackConfirmation(transactionHash);
    throw;
  }
  return true;
}

// While a transaction is unconfirmed its outputs are in the unconfirmed set only, so whatever it
// has in the available set was put there by the failed confirmation and can be moved back without
// further checks.
void TransfersContainer::rollbackConfirmation(const Crypto::Hash& transactionHash) {
  auto transaction = m_transactions.find(transactionHash);
  if (transaction != m_transactions.end()) {
    m_transactions.modify(transaction, [](TransactionInfo& info) {
      info.blockHeight = UNCONFIRMED_TRANSACTION_HEIGHT;
      info.timestamp = 0;
    });
  }

  auto& availableByTransaction = m_availableTransfers.get<ByTransaction>();
  auto held = availableByTransaction.equal_range(transactionHash);
  std::vector<ContainerOutput> moved(held.first, held.second);
  for (const ContainerOutput& output : moved) {
    // Must happen before the heights are rewritten below: count finds the amount by the output's
    // height and unlock time, so it has to see the values used when the amount was counted in.
    count(m_availableTransfers, output, Count::Out);
  }
  availableByTransaction.erase(held.first, held.second);
  for (ContainerOutput& output : moved) {
    output.globalOutputIndex = UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX;
    output.blockHeight = UNCONFIRMED_TRANSACTION_HEIGHT;
    output.transactionIndex = 0;
    m_unconfirmedTransfers.insert(output);
    count(m_unconfirmedTransfers, output, Count::In);
    if (isKeyOutput(output)) {
      updateKeyImageVisibility(output.keyImage);
    }
  }

  auto& spentBySpender = m_spentTransfers.get<BySpendingTransaction>();
  auto spent = spentBySpender.equal_range(transactionHash);
  for (auto it = spent.first; it != spent.second; ++it) {
    spentBySpender.modify(it, [](SpentOutputRecord& output) { output.spendingBlock = TransactionPosition{}; });
  }
}

// Drops the transactions at the given height and above, and returns their hashes. With height 100,
// transactions at 100 and 120 go, one at 99 stays, and the current height becomes 99.
std::vector<Crypto::Hash> TransfersContainer::detach(uint32_t height) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Crypto::Hash> removed;
  auto& byHeight = m_transactions.get<ByHeight>();
  // Goes from the highest height down, so a spender in a later block is undone before the
  // transaction whose output it spent: the output first returns to available, then goes with its
  // creator. Stopping at the first lower height relies on the unconfirmed height sorting above
  // real ones.
  for (auto it = byHeight.rbegin(); it != byHeight.rend(); ++it) {
    if (it->blockHeight == UNCONFIRMED_TRANSACTION_HEIGHT) {
      auto spent = m_spentTransfers.get<BySpendingTransaction>().equal_range(it->transactionHash);
      // An unconfirmed transaction normally survives a detach, but not when it spends an output
      // from a block being removed, since that output will no longer exist.
      bool spendsDetached = std::any_of(spent.first, spent.second,
                                        [&](const SpentOutputRecord& output) { return output.blockHeight >= height; });
      if (spendsDetached) {
        removed.push_back(it->transactionHash);
      }
    } else if (it->blockHeight >= height) {
      removed.push_back(it->transactionHash);
    } else {
      break;
    }
  }

  // Erasing waits until the walk is over, because removing entries during it would disturb the
  // iterator.
  for (const Crypto::Hash& transactionHash : removed) {
    eraseTransactionTransfers(transactionHash);
    m_transactions.erase(transactionHash);
  }
  // Height 0 is handled apart, as 0 - 1 would wrap around to the largest 32-bit value.
  m_currentHeight = height == 0 ? 0 : height - 1;
  return removed;
}

// Moves only forward; an equal height is accepted and changes nothing. Going back is left to
// detach, which also removes the transactions above.
bool TransfersContainer::advanceHeight(uint32_t height) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (height < m_currentHeight) {
    return false;
  }
  m_currentHeight = height;
  return true;
}

uint64_t TransfersContainer::transfersCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Counts stored records, hidden outputs and those of other types included, so it can exceed the
  // number of outputs behind the balance.
  return m_unconfirmedTransfers.size() + m_availableTransfers.size() + m_spentTransfers.size();
}

uint64_t TransfersContainer::transactionsCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_transactions.size();
}

bool TransfersContainer::isUnlockTimeReached(uint64_t unlockTime) const {
  // An unlock value below maxBlockNumber is a block height, one at or above it a time. With a
  // block delta of 1 and the current height at 100, an unlock value of 101 is reached and 102 is
  // not. The sum is made in 64 bits so that it cannot wrap at the 32-bit limit.
  if (unlockTime < m_coinParameters.maxBlockNumber()) {
    return static_cast<uint64_t>(m_currentHeight) + m_coinParameters.lockedTransactionBlockDelta() >= unlockTime;
  }
  return m_clock() + m_coinParameters.lockedTransactionTimeDelta() >= unlockTime;
}

uint32_t TransfersContainer::getTransferState(const ContainerOutput& output) const {
  // The lock is tested before the age, so an output that fails both is reported as locked, not
  // soft-locked.
  if (output.blockHeight == UNCONFIRMED_TRANSACTION_HEIGHT || !isUnlockTimeReached(output.unlockTime)) {
    return TransferFlags::StateLocked;
  }
  // An output from block 100 with a spendable age of 10 is soft-locked while the height is 109 or
  // less and unlocked from 110 on.
  if (static_cast<uint64_t>(m_currentHeight) < static_cast<uint64_t>(output.blockHeight) + m_transferSpendableAge) {
    return TransferFlags::StateSoftLocked;
  }
  return TransferFlags::StateUnlocked;
}

bool TransfersContainer::isIncluded(const ContainerOutput& output, uint32_t flags) const {
  // Does not look at visible; a caller that wants only outputs that count must test it as well, as
  // getOutputs does.
  return (flags & TransferFlags::TypeKey) != 0 && isKeyOutput(output) && (flags & getTransferState(output)) != 0;
}

void TransfersContainer::count(const OutputSet& set, const ContainerOutput& output, Count direction) {
  // The set is recognized by its address, so only the member sets may be passed. load, which fills
  // local sets, calls the other overload and states the kind itself.
  count(m_balances, &set == &m_unconfirmedTransfers, output, direction);
}

// The state split mirrors getTransferState: a spendable height is block + age and an unlock
// bound is height + block delta or now + time delta, both in the same unsigned 64-bit sums.
void TransfersContainer::count(Balances& balances, bool unconfirmed, const ContainerOutput& output,
                               Count direction) const {
  if (!output.visible || !isKeyOutput(output)) {
    return;
  }
  if (unconfirmed || output.blockHeight == UNCONFIRMED_TRANSACTION_HEIGHT) {
    // Unsigned arithmetic wraps, so adding 0 - amount is a subtraction: 12 plus (0 - 5) gives 7.
    // It holds as long as the same amount was counted in before.
    balances.alwaysLocked += direction == Count::In ? output.amount : 0 - output.amount;
    return;
  }
  // Block heights and times cannot share one ordering, because they are compared with different
  // bounds. The choice depends only on the unlock value, so an amount is removed from the same
  // side it was added to.
  LockStateAmounts& byState =
      output.unlockTime < m_coinParameters.maxBlockNumber() ? balances.byBlockIndex : balances.byTimestamp;
  uint64_t spendableHeight = static_cast<uint64_t>(output.blockHeight) + m_transferSpendableAge;
  if (direction == Count::In) {
    byState.add(output.unlockTime, spendableHeight, output.amount);
  } else {
    byState.remove(output.unlockTime, spendableHeight, output.amount);
  }
}

uint64_t TransfersContainer::balance(uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if ((flags & TransferFlags::TypeKey) == 0) {
    return 0;
  }
  uint64_t height = m_currentHeight;
  // The second argument is the highest unlock value that counts as reached, the same bound
  // isUnlockTimeReached uses: height 100 with a block delta of 1 gives 101.
  LockStateAmounts::States states =
      m_balances.byBlockIndex.at(height, height + m_coinParameters.lockedTransactionBlockDelta());
  // Time locks open without any new block, so the clock is read at each query; without time-locked
  // amounts it is not read at all.
  if (!m_balances.byTimestamp.empty()) {
    LockStateAmounts::States byTime =
        m_balances.byTimestamp.at(height, m_clock() + m_coinParameters.lockedTransactionTimeDelta());
    states.locked += byTime.locked;
    states.softLocked += byTime.softLocked;
    states.unlocked += byTime.unlocked;
  }
  uint64_t amount = 0;
  if ((flags & TransferFlags::StateUnlocked) != 0) {
    amount += states.unlocked;
  }
  if ((flags & TransferFlags::StateLocked) != 0) {
    // Unconfirmed amounts are locked whatever their unlock value, as in getTransferState, so they
    // are added apart from the height and time buckets.
    amount += states.locked + m_balances.alwaysLocked;
  }
  if ((flags & TransferFlags::StateSoftLocked) != 0) {
    amount += states.softLocked;
  }
  return amount;
}

// Appends to outputs without clearing it. Hidden outputs are left out, as they are from the
// balance; unconfirmed ones come only with the locked state.
void TransfersContainer::getOutputs(std::vector<OutputRecord>& outputs, uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const ContainerOutput& output : m_availableTransfers) {
    if (output.visible && isIncluded(output, flags)) {
      outputs.push_back(outputRecord(output));
    }
  }
  if ((flags & TransferFlags::StateLocked) != 0 && (flags & TransferFlags::TypeKey) != 0) {
    for (const ContainerOutput& output : m_unconfirmedTransfers) {
      if (output.visible && isKeyOutput(output)) {
        outputs.push_back(outputRecord(output));
      }
    }
  }
}

// The optional amounts cover only outputs held here, unlike the totals inside info, which are the
// transaction's own. Either pointer may be null. For an unknown hash it returns false and writes
// nothing.
bool TransfersContainer::getTransactionInformation(const Crypto::Hash& transactionHash, TransactionInfo& info,
                                                   uint64_t* amountIn, uint64_t* amountOut) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_transactions.find(transactionHash);
  if (it == m_transactions.end()) {
    return false;
  }
  info = *it;

  if (amountOut != nullptr) {
    *amountOut = 0;
    auto sum = [&](const auto& range) {
      for (auto output = range.first; output != range.second; ++output) {
        *amountOut += output->amount;
      }
    };
    // An unconfirmed transaction has its outputs in one set, a confirmed one in the other two. If
    // it brought 5 and 7 and the 5 has since been spent, amountOut is still 12.
    if (info.blockHeight == UNCONFIRMED_TRANSACTION_HEIGHT) {
      sum(m_unconfirmedTransfers.get<ByTransaction>().equal_range(transactionHash));
    } else {
      sum(m_availableTransfers.get<ByTransaction>().equal_range(transactionHash));
      sum(m_spentTransfers.get<ByTransaction>().equal_range(transactionHash));
    }
  }

  if (amountIn != nullptr) {
    *amountIn = 0;
    auto spent = m_spentTransfers.get<BySpendingTransaction>().equal_range(transactionHash);
    for (auto output = spent.first; output != spent.second; ++output) {
      *amountIn += output->amount;
    }
  }
  return true;
}

// Unlike getOutputs it also returns hidden outputs, since it describes the transaction and not the
// balance.
std::vector<OutputRecord> TransfersContainer::getTransactionOutputs(const Crypto::Hash& transactionHash,
                                                                    uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<OutputRecord> outputs;
  auto available = m_availableTransfers.get<ByTransaction>().equal_range(transactionHash);
  for (auto it = available.first; it != available.second; ++it) {
    if (isIncluded(*it, flags)) {
      outputs.push_back(outputRecord(*it));
    }
  }
  bool keyOutputs = (flags & TransferFlags::TypeKey) != 0;
  if (keyOutputs && (flags & TransferFlags::StateLocked) != 0) {
    auto unconfirmed = m_unconfirmedTransfers.get<ByTransaction>().equal_range(transactionHash);
    for (auto it = unconfirmed.first; it != unconfirmed.second; ++it) {
      if (isKeyOutput(*it)) {
        outputs.push_back(outputRecord(*it));
      }
    }
  }
  // Spent is no result of getTransferState, so isIncluded cannot select these outputs and their
  // set is read separately.
  if (keyOutputs && (flags & TransferFlags::StateSpent) != 0) {
    auto spent = m_spentTransfers.get<ByTransaction>().equal_range(transactionHash);
    for (auto it = spent.first; it != spent.second; ++it) {
      if (isKeyOutput(*it)) {
        outputs.push_back(outputRecord(*it));
      }
    }
  }
  return outputs;
}

// The held outputs that this transaction spent. Of the flags only the key type matters; state
// flags have no effect.
std::vector<OutputRecord> TransfersContainer::getTransactionInputs(const Crypto::Hash& transactionHash,
                                                                   uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<OutputRecord> inputs;
  if ((flags & TransferFlags::TypeKey) == 0) {
    return inputs;
  }
  auto spent = m_spentTransfers.get<BySpendingTransaction>().equal_range(transactionHash);
  for (auto it = spent.first; it != spent.second; ++it) {
    if (isKeyOutput(*it)) {
      inputs.push_back(outputRecord(*it));
    }
  }
  return inputs;
}

void TransfersContainer::getUnconfirmedTransactions(std::vector<Crypto::Hash>& transactions) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces the caller's list, whereas getOutputs adds to it.
  transactions.clear();
  auto unconfirmed = m_transactions.get<ByHeight>().equal_range(UNCONFIRMED_TRANSACTION_HEIGHT);
  for (auto it = unconfirmed.first; it != unconfirmed.second; ++it) {
    transactions.push_back(it->transactionHash);
  }
}

std::vector<SpentOutputInfo> TransfersContainer::getSpentOutputs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SpentOutputInfo> outputs;
  outputs.reserve(m_spentTransfers.size());
  for (const SpentOutputRecord& output : m_spentTransfers) {
    outputs.push_back(spentOutputInfo(output));
  }
  return outputs;
}

// The order written here is the order load reads. Balances are not saved, as they follow from the
// sets.
void TransfersContainer::save(std::ostream& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Common::StdOutputStream stream(out);
  BinaryOutputStreamSerializer s(stream);
  uint32_t version = SAVED_FORM_VERSION;
  s(version, "version");
  uint32_t height = m_currentHeight;
  s(height, "height");
  saveSet(m_transactions, "transactions", s, stream);
  saveSet(m_unconfirmedTransfers, "unconfirmedTransfers", s, stream);
  saveSet(m_availableTransfers, "availableTransfers", s, stream);
  saveSet(m_spentTransfers, "spentTransfers", s, stream);
}

void TransfersContainer::load(std::istream& in) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Common::StdInputStream stream(in);
  // The number of bytes left in the stream gives the serializer its limit for refusing array
  // counts that cannot be true.
  BinaryInputStreamSerializer s(stream, remainingStreamBytes(in));
  uint32_t version = 0;
  s(version, "version");
  if (version != SAVED_FORM_VERSION) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to load: unsupported version"
                                << ", version " << version << ", supported version " << SAVED_FORM_VERSION;
    throw std::runtime_error("Failed to load: unsupported version");
  }

  // Everything is read into locals first. If a read throws halfway, the container keeps its former
  // state untouched.
  TransactionSet transactions;
  OutputSet unconfirmedTransfers;
  OutputSet availableTransfers;
  SpentOutputSet spentTransfers;
  uint32_t height = 0;
  s(height, "height");
  loadSet(transactions, "transactions", s);
  loadSet(unconfirmedTransfers, "unconfirmedTransfers", s);
  loadSet(availableTransfers, "availableTransfers", s);
  loadSet(spentTransfers, "spentTransfers", s);

  // Rebuilt from the visible flags as saved, but with this container's own spendable age and coin
  // parameters, so a save made under another age is still counted by the present one.
  Balances balances;
  for (const ContainerOutput& output : unconfirmedTransfers) {
    count(balances, true, output, Count::In);
  }
  for (const ContainerOutput& output : availableTransfers) {
    count(balances, false, output, Count::In);
  }

  // From here the loaded state replaces the old one as a whole; the height, sets and balances must
  // change together, since each balance query combines them.
  m_currentHeight = height;
  m_transactions.swap(transactions);
  m_unconfirmedTransfers.swap(unconfirmedTransfers);
  m_availableTransfers.swap(availableTransfers);
  m_spentTransfers.swap(spentTransfers);
  m_balances = std::move(balances);
}

} // namespace Quorvane
